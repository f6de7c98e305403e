// gauge-host render and panel: one gauge as a picture, several on a sheet,
// or a panel window as its panel.cfg lays it out.
#include <algorithm>
#include <filesystem>
#include <iostream>

#include "host/cli/commands.h"
#include "host/cli/mouse_areas.h"
#include "host/cli/sheet.h"
#include "host/error.h"
#include "host/panel_config/background_bitmap.h"
#include "host/panel_config/panel_drawing.h"
#include "host/panel_config/panel_window.h"

namespace gaugehost::cli {

namespace {

// Open, set, click in order, then one frame; with `coverage`, also how much
// of each pixel the gauge covers, for laying it over something.
Frame rendered(LiveGauge& live, const Options& o, std::vector<uint8_t>* coverage = nullptr) {
    // The settings go in before the clicks, so each click meets the variables as the options set
    // them. Coverage is read right after the frame and before close(), so the two describe the
    // same drawing.
    live.open();
    apply_settings(live, o);
    for (const Point& p : o.clicks) click_checked(live, p, "--click");
    Frame frame = live.frame();
    if (coverage) *coverage = live.coverage();
    live.close();
    return frame;
}

Frame scaled(const Frame& frame, const Options& o) {
    if (o.scale <= 1) return frame;
    // The sides are widened to 64 bits before they are multiplied, so a huge scale cannot wrap
    // round to a small size and pass the check. The check comes before scale_frame makes the
    // larger picture.
    check_picture_size(uint64_t{frame.width} * o.scale, uint64_t{frame.height} * o.scale,
                       "a " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
                           " picture scaled by " + std::to_string(o.scale),
                       o.output);
    return scale_frame(frame, o.scale);
}

// A background of `width` x `height`: one colour, or a bitmap tiled from its
// top-left corner.
Frame background_frame(const std::string& colour_or_bitmap, uint32_t width, uint32_t height) {
    // The colour reading is tried first; only text that parse_colour turns down is opened as a
    // bitmap.
    if (std::optional<Rgb> colour = parse_colour(colour_or_bitmap))
        return solid_frame(width, height, *colour);
    const Frame tile = load_background_bmp(colour_or_bitmap);
    Frame out = solid_frame(width, height, {});
    for (uint32_t y = 0; y < height; ++y) {
        // The remainder repeats the tile: with one 64 pixels wide, column 130 takes tile column
        // 130 % 64 = 2. Both sides of the tile must be at least 1.
        for (uint32_t x = 0; x < width; ++x)
            out.put(x, y, tile.at(x % tile.width, y % tile.height));
    }
    return out;
}

}  // namespace

// Draws one gauge, then works on the picture in a fixed order: fit to --width and lay on a
// background, scale, mark the mouse areas, write. The options and the output path are checked
// before the module is loaded.
int run_render(const Options& o, const Command&) {
    if (o.files.size() != 1) throw UsageError("render takes one FILE.gau");
    if (o.width && o.scale_given) throw UsageError("--width and --scale exclude each other");
    std::vector<std::string> inputs = {o.files[0]};
    // The option's reader has let through only colours and bitmap files.
    const bool background_file = !o.background.empty() && !parse_colour(o.background);
    // A background bitmap is read too, so it joins the files that the output must not replace.
    if (background_file) inputs.push_back(o.background);
    check_output(o, inputs, ".png");
    LiveGauge live(o.files[0]);
    std::vector<uint8_t> coverage;
    Frame frame = rendered(live, o, o.background.empty() ? nullptr : &coverage);
    warn_unread_settings(o, {&live.model()});

    // Without a background or --width this step is skipped, and the frame keeps the gauge's own
    // pixels and size.
    if (!o.background.empty() || o.width) {
        PlacedGauge g;
        g.coverage = std::move(coverage);
        g.size = {frame.width, frame.height};
        if (o.width) {
            g.size.width = *o.width;
            // The height follows the gauge's proportions: 200 x 100 at width 50 gives 100 * 50 /
            // 200 = 25. The lower bound keeps a very flat gauge visible: 1000 x 3 at width 100
            // would come to 0 and is drawn 1 pixel high.
            g.size.height = std::max<uint32_t>(
                1, uint32_t(uint64_t(frame.height) * *o.width / frame.width + 0.5));
        }
        // Checked before background_frame makes a picture of this size.
        check_picture_size(g.size.width, g.size.height,
                           o.files[0] + " drawn " + std::to_string(g.size.width) + " pixels wide",
                           o.output);
        // The frame can be moved only now, after its width and height were read above; the
        // composed window takes its place below.
        g.frame = std::move(frame);
        const Frame back = o.background.empty()
                               ? background_frame("#000000", g.size.width, g.size.height)
                               : background_frame(o.background, g.size.width, g.size.height);
        frame = compose_window(back, {g});
    }
    frame = scaled(frame, o);
    if (o.show_areas && live.mouse()) {
        // Comparing the final width with the gauge's own takes in both --width and --scale: a
        // gauge 100 wide that ends up 300 wide gives 3. The areas are drawn last, on the finished
        // picture, so nothing scales or covers their marks.
        const double factor = double(frame.width) / gauge_size(live).first;
        draw_mouse_areas(frame, *live.mouse(), factor);
    }
    write_png(frame, o.output);
    return 0;
}

// Works in two modes. Without --config each FILE.gau becomes one item of a sheet; with it, windows
// of the panel file are chosen, drawn, and written singly, on a sheet or laid on a screen. Each
// mode refuses the other's arguments and checks the output path before it draws.
int run_panel(const Options& o, const Command&) {
    std::vector<std::string> inputs = o.files;
    if (o.config.empty()) {
        if (!o.gauges_dirs.empty() || o.window || o.all_windows || o.screen)
            throw UsageError("--gauges, --window, --all and --screen go with --config");
        if (o.files.empty())
            throw UsageError("panel takes at least one FILE.gau, or --config PANEL.cfg");
        check_output(o, inputs, ".png");
        std::vector<SheetItem> items;
        std::vector<std::unique_ptr<LiveGauge>> gauges;
        // Points into the gauges held by the vector above, which must therefore live until the
        // settings are checked. Holding them by unique_ptr keeps these addresses valid while that
        // vector grows.
        std::vector<const GaugeModel*> models;
        uint64_t sheet_width = 0, sheet_height = 0;  // the scaled frames so far, side by side
        for (const std::string& file : o.files) {
            gauges.push_back(std::make_unique<LiveGauge>(file));
            LiveGauge& live = *gauges.back();
            std::vector<uint8_t> coverage;
            Frame frame = rendered(live, o, &coverage);
            // The sheet's size is checked as it grows, before the next frame is scaled.
            sheet_width += uint64_t{frame.width} * o.scale;
            // Widths add up and the tallest frame sets the height: 100 x 80 and 60 x 120 at scale
            // 2 give 320 x 240.
            sheet_height = std::max<uint64_t>(sheet_height, uint64_t{frame.height} * o.scale);
            check_picture_size(sheet_width, sheet_height, "a sheet of the gauges up to " + file,
                               o.output);
            // On the panel's grey, keyed as a panel window keys it: corners the
            // gauge leaves pure black show the sheet.
            PlacedGauge g;
            g.coverage = std::move(coverage);
            g.size = {frame.width, frame.height};
            g.frame = std::move(frame);
            const Frame on_grey =
                compose_window(solid_frame(g.size.width, g.size.height, kPanelGrey), {g});
            // Scaling comes after the gauge is laid on the grey, so the keying works on the
            // gauge's own pixels.
            items.push_back({live.model().header.name, scaled(on_grey, o)});
            models.push_back(&live.model());
        }
        warn_unread_settings(o, models);
        write_png(compose_sheet(items), o.output);
        return 0;
    }

    if (!o.files.empty()) throw UsageError("panel takes FILE.gau... or --config, not both");
    if (o.window && o.all_windows) throw UsageError("--window and --all exclude each other");
    if (o.window && o.screen)
        throw UsageError("--screen shows the visible windows (--all: every one), not --window");
    if (o.output.empty()) throw UsageError("needs -o OUT.png");
    const PanelConfig config = load_panel_config(o.config);
    for (const std::string& warning : config.warnings) warn(warning);
    const GaugeSearch search = find_gauges(gauge_folders(o.config, o.gauges_dirs));
    for (const std::string& warning : search.warnings) warn(warning);

    // Everything the drawing reads is an input the output must not replace.
    inputs.push_back(o.config);
    // Every gauge found is listed, also those that no chosen window uses, because the windows are
    // picked only after the output check.
    for (const FoundGauge& g : search.gauges) inputs.push_back(g.path);
    for (const PanelWindow& window : config.windows) {
        if (window.file) inputs.push_back(window_bitmap_path(config, window));
    }
    check_output(o, inputs, ".png");

    // Points into config.windows, so config must stay alive and unchanged until the drawing is
    // done.
    std::vector<const PanelWindow*> chosen;
    for (const PanelWindow& window : config.windows) {
        // With --screen, the visible windows are taken, or all of them with --all. Without it,
        // --all takes every window and --window those with that number. With none of these
        // options, chosen.empty() holds only until the first window is in, so just that one is
        // drawn.
        const bool wanted = o.screen        ? o.all_windows || window.visible
                            : o.all_windows ? true
                            : o.window      ? window.number == *o.window
                                            : chosen.empty();
        if (wanted) chosen.push_back(&window);
    }
    // The number is padded to two digits, so 3 is reported as [Window03], and the numbers the file
    // does have are listed beside it.
    if (chosen.empty() && o.window) {
        std::string numbers;
        for (const PanelWindow& window : config.windows)
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(window.number);
        fail(o.config, "has no [Window" + std::string(*o.window < 10 ? "0" : "") +
                           std::to_string(*o.window) + "] (its windows: " + numbers + ")");
    }
    if (chosen.empty()) {
        fail(o.config,
             "has no window with visible=1 to lay on the screen; --all lays every window");
    }
    // The last argument is the screen's area in pixels, multiplied in 64 bits, or 0 when no screen
    // was asked for.
    check_panel_limits(config, chosen, search,
                       o.screen ? uint64_t{o.screen->first} * o.screen->second : 0);
    std::vector<GaugeModel> models;  // copies: the live gauges close window by window
    const PrepareGauge prepare = [&](LiveGauge& live) {
        apply_settings(live, o);
        models.push_back(live.model());
    };
    std::vector<SheetItem> items;
    std::vector<ScreenWindow> on_screen;
    for (const PanelWindow* window : chosen) {
        DrawnWindow drawn = draw_panel_window(config, *window, search, prepare);
        for (const std::string& warning : drawn.warnings) warn(warning);
        if (o.screen) {
            // Frames for a screen stay unscaled here; the composed screen is scaled once, below.
            // Windows for a sheet are scaled one by one.
            on_screen.push_back({window, std::move(drawn.frame)});
        } else {
            items.push_back({window->title, scaled(drawn.frame, o)});
        }
    }
    // The pointers are taken only now that models has stopped growing, since push_back may move
    // its elements.
    std::vector<const GaugeModel*> model_pointers;
    for (const GaugeModel& m : models) model_pointers.push_back(&m);
    warn_unread_settings(o, model_pointers);
    if (o.screen) {
        write_png(scaled(compose_screen(config, on_screen, o.screen->first, o.screen->second), o),
                  o.output);
    } else {
        // Without --all the first drawn window is written by itself. The tests for an empty choice
        // above make sure there is one.
        write_png(o.all_windows ? compose_sheet(items) : items.front().frame, o.output);
    }
    return 0;
}

}  // namespace gaugehost::cli
