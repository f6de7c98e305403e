/*
 * Draws one window of a parsed panel configuration, after a separate pass that only counts what
 * the panel would cost. check_panel_limits resolves the gauges and sums pixels and costs without
 * opening a gauge or loading a background picture. LiveWindow then finds the gauges, loads the
 * bitmap and opens one LiveGauge per gauge line; its draw collects their frames, has
 * lay_out_window place them and compose_window paint them. draw_panel_window does this once and
 * closes the gauges. Found gauges, shapes and places are matched by index, in the order of the
 * window's gauge lines.
 */
#include "host/panel_config/panel_drawing.h"

#include <filesystem>

#include "host/error.h"
#include "host/panel_config/background_bitmap.h"
#include "host/panel_config/windows_path.h"

namespace gaugehost {

namespace fs = std::filesystem;

namespace {

std::string config_folder(const PanelConfig& config) {
    // A bare "panel.cfg" has an empty parent path, so "." makes the search start in the current
    // folder; "panels/panel.cfg" gives "panels".
    const std::string folder = fs::path(config.path).parent_path().string();
    return folder.empty() ? "." : folder;
}

}  // namespace

std::string window_bitmap_path(const PanelConfig& config, const PanelWindow& window) {
    if (!window.file) return "";
    const WindowsPathLookup found = find_windows_path(config_folder(config), *window.file);
    return found.path.empty() ? (fs::path(config_folder(config)) / *window.file).string()
                              : found.path;
}

Frame window_bitmap(const PanelConfig& config, const PanelWindow& window) {
    if (!window.file) return {};
    const std::string where = "line " + std::to_string(window.file_line) + ": " +
                              section_label(window) + " file=" + *window.file + ": ";
    const WindowsPathLookup found = find_windows_path(config_folder(config), *window.file);
    if (found.path.empty()) fail(config.path, where + describe_missing(found));
    try {
        return load_background_bmp(found.path);
    } catch (const HostError& e) {
        // The loader's own message is wrapped so that the error also names the configuration file,
        // the line and the file= value.
        fail(config.path, where + e.what());
    }
}

PanelLimits check_panel_limits(const PanelConfig& config,
                               const std::vector<const PanelWindow*>& windows,
                               const GaugeSearch& search, uint64_t screen_pixels) {
    PanelLimits limits;
    if (screen_pixels) limits.add_picture(config.path, "the screen", screen_pixels);
    for (const PanelWindow* window : windows) {
        std::vector<const FoundGauge*> found;
        for (const PanelGaugeLine& line : window->gauges)
            found.push_back(&resolve_gauge(line, search, config.path));
        // The background: the bitmap's header, or the grey box its gauges
        // need; window_size_ratio stretches it into a second copy.
        uint64_t pixels = 0;
        std::string what = "line " + std::to_string(window->line) + ": " + section_label(*window);
        if (window->file) {
            pixels = background_bmp_pixels(window_bitmap_path(config, *window));
            what = "line " + std::to_string(window->file_line) + ": " + section_label(*window) +
                   " file=" + *window->file;
        } else {
            std::vector<GaugeShape> shapes;
            for (const FoundGauge* gauge : found) {
                // A size the file does not state is the layout's stand-in for
                // a gauge that failed to load.
                shapes.push_back(
                    {gauge->width ? GaugeSize{gauge->width, gauge->height} : GaugeSize{64, 64},
                     gauge->width_hint});
            }
            const GaugeSize box = gauges_box(*window, shapes);
            // The width is widened first so that the product is taken in 64 bits.
            pixels = uint64_t{box.width} * box.height;
        }
        // The stretched copy is added to the original: 640 x 480 at ratio 1.5 counts 307200 +
        // 460800 = 768000 pixels.
        if (window->size_ratio != 1) pixels += uint64_t(double(pixels) * window->size_ratio);
        limits.add_picture(config.path, what, pixels);
        for (size_t i = 0; i < window->gauges.size(); ++i)
            limits.add_gauge(config.path, gauge_line_label(window->gauges[i]), found[i]->cost);
    }
    return limits;
}

DrawnWindow draw_panel_window(const PanelConfig& config, const PanelWindow& window,
                              const GaugeSearch& search, const PrepareGauge& prepare) {
    LiveWindow live(config, window, search);
    DrawnWindow drawn = live.draw(prepare);
    for (const auto& gauge : live.gauges()) gauge->close();
    return drawn;
}

// Holds references to config and window, not copies, so both must outlive this object.
LiveWindow::LiveWindow(const PanelConfig& config, const PanelWindow& window,
                       const GaugeSearch& search)
    : config_(config), window_(window) {
    // Every gauge is found before anything is drawn: a bad line draws nothing.
    std::vector<const FoundGauge*> modules;
    for (const PanelGaugeLine& line : window.gauges)
        modules.push_back(&resolve_gauge(line, search, config.path));
    // Loaded before a gauge is opened, so a missing bitmap throws without having started any
    // module.
    bitmap_ = window_bitmap(config, window);
    for (const FoundGauge* module : modules) {
        gauges_.push_back(std::make_unique<LiveGauge>(module->path));
        gauges_.back()->open();
    }
}

DrawnWindow LiveWindow::draw(const PrepareGauge& prepare) {
    std::vector<PlacedGauge> placed;
    std::vector<GaugeShape> shapes;
    for (const auto& live : gauges_) {
        // An empty function is allowed and skipped. The call comes before frame() so that the
        // picture shows the variables it sets.
        if (prepare) prepare(*live);
        PlacedGauge g;
        g.frame = live->frame();
        g.coverage = live->coverage();
        shapes.push_back({{g.frame.width, g.frame.height}, live->model().header.width_hint});
        placed.push_back(std::move(g));
    }
    // The layout takes the shapes of all gauges at once, so positions are filled in by a second
    // loop after every frame exists.
    WindowLayout layout = lay_out_window(config_, window_, bitmap_, shapes);
    for (size_t i = 0; i < placed.size(); ++i) {
        placed[i].x = layout.places[i].x;
        placed[i].y = layout.places[i].y;
        placed[i].size = layout.places[i].size;
    }
    return {compose_window(layout.background, placed), std::move(layout.warnings)};
}

}  // namespace gaugehost
