/*
 * Works out where the gauges of a panel window go and how large they are, and draws windows and
 * whole screens into frames. lay_out_window turns a window's lines and its gauges' shapes into
 * places, a background and warnings; compose_window paints frames over a background with cairo,
 * and resized_frame and compose_screen draw through it too. Gauge shapes are matched to the
 * window's gauge lines by index, so both lists must be in the same order. No state is kept between
 * calls.
 */
#include "host/panel_config/panel_window.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "host/error.h"

namespace gaugehost {

namespace {

// Rounds to whole pixels within 1 to kMaxPanelGaugeSide: 0.4 gives 1. The negated test also sends
// NaN to 1, and the cap comes before the cast because converting a double too large for uint32_t
// is undefined.
uint32_t side(double value) {
    const double rounded = std::round(value);
    if (!(rounded >= 1)) return 1;
    return uint32_t(std::min<double>(rounded, kMaxPanelGaugeSide));
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// Cairo reports a failed creation through the surface's status, not a null pointer, so the status
// must be asked before the pixels are touched.
Surface make_surface(cairo_format_t format, uint32_t width, uint32_t height) {
    Surface surface(cairo_image_surface_create(format, int(width), int(height)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        fail("", "cannot make a picture of " + std::to_string(width) + " x " +
                     std::to_string(height) + " pixels");
    }
    return surface;
}

// What part of a gauge at `place` the width x height `background` cuts
// off, or that it lies wholly outside; "" when it lies wholly inside.
std::string outside_of(const GaugePlace& place, uint32_t width, uint32_t height,
                       const std::string& background) {
    // In 64 bits, x plus a width cannot overflow, and the unsigned sizes compare correctly with
    // negative positions.
    const int64_t left = place.x, top = place.y;
    const int64_t right = left + place.size.width, bottom = top + place.size.height;
    std::vector<std::string> beyond;
    // Takes the signed distance past an edge and keeps it when positive, so the calls below can
    // pass every edge without testing first.
    auto add = [&](int64_t by, const char* side) {
        if (by > 0) beyond.push_back(std::to_string(by) + " pixels " + side);
    };
    // Touching an edge counts as outside: x = -50 with a width of 50 gives right = 0, so no pixel
    // shows. The distance is then 0 and the message names no edge.
    if (right <= 0 || bottom <= 0 || left >= int64_t{width} || top >= int64_t{height}) {
        add(-right, "left of its left edge");
        add(left - int64_t{width}, "right of its right edge");
        add(-bottom, "above its top edge");
        add(top - int64_t{height}, "below its bottom edge");
        std::string where;
        for (const std::string& b : beyond) where += (where.empty() ? ", " : " and ") + b;
        return "lies wholly outside " + background + where + "; nothing of it shows";
    }
    add(-left, "past the left edge");
    add(right - int64_t{width}, "past the right edge");
    add(-top, "past the top edge");
    add(bottom - int64_t{height}, "past the bottom edge");
    if (beyond.empty()) return "";
    std::string where;
    // Joins as "a, b and c": nothing before the first, " and " before the last, commas between.
    for (size_t i = 0; i < beyond.size(); ++i)
        where += (i == 0 ? "" : i + 1 == beyond.size() ? " and " : ", ") + beyond[i];
    return "reaches " + where + " of " + background + "; that part is cut off";
}

// Without a bitmap, sizes are reckoned as on a background size_mm pixels
// wide: a gauge is then its width_hint in pixels.
uint32_t reckoned_width(const PanelWindow& window, const Frame& bitmap) {
    // With no size_mm either, the fallback of 1 has no effect, since placed_size reads the
    // background width only when size_mm_width is set.
    if (bitmap.width > 0) return bitmap.width;
    return uint32_t(
        std::lround(std::min<double>(window.size_mm_width.value_or(1), kMaxPanelGaugeSide)));
}

std::vector<GaugePlace> places_of(const PanelWindow& window, uint32_t reckoned,
                                  const std::vector<GaugeShape>& gauges) {
    std::vector<GaugePlace> places;
    // Stops at the shorter list, so place i belongs to gauge line i and there are never more
    // places than lines.
    for (size_t i = 0; i < window.gauges.size() && i < gauges.size(); ++i) {
        const PanelGaugeLine& line = window.gauges[i];
        places.push_back(
            {line.x, line.y,
             placed_size(line, gauges[i].size, gauges[i].width_hint, window, reckoned)});
    }
    return places;
}

// The smallest box holding every gauge, from the window's origin or the
// gauge furthest up and left of it.
struct Box {
    int64_t left = 0, top = 0, right = 1, bottom = 1;
};

// The box starts as 0, 0 to 1, 1 and only grows, so an empty list still gives 1 x 1. A 50 x 40
// gauge at 30, 20 gives 80 x 60, keeping the space between the origin and the gauge.
Box box_of(const std::vector<GaugePlace>& places) {
    Box box;
    for (const GaugePlace& p : places) {
        box.left = std::min<int64_t>(box.left, p.x);
        box.top = std::min<int64_t>(box.top, p.y);
        box.right = std::max<int64_t>(box.right, int64_t{p.x} + p.size.width);
        box.bottom = std::max<int64_t>(box.bottom, int64_t{p.y} + p.size.height);
    }
    return box;
}

}  // namespace

// Gives the size lay_out_window makes a window without a bitmap, before size_ratio stretches it;
// both use the same places and box.
GaugeSize gauges_box(const PanelWindow& window, const std::vector<GaugeShape>& gauges) {
    const Box box = box_of(places_of(window, reckoned_width(window, {}), gauges));
    return {uint32_t(box.right - box.left), uint32_t(box.bottom - box.top)};
}

// The line's own width wins, then the width hint scaled by the background's pixels per size_mm,
// then the gauge's own width. For a 200 x 100 gauge with hint 50, size_mm 400 and a background 800
// wide, the width is 50 * 800 / 400 = 100 and the height follows the aspect, 50.
GaugeSize placed_size(const PanelGaugeLine& line, GaugeSize gauge, uint32_t width_hint,
                      const PanelWindow& window, uint32_t background_width) {
    const double aspect = double(gauge.height) / double(gauge.width);
    double width = gauge.width;
    if (line.width) {
        width = *line.width;
    } else if (window.size_mm_width && width_hint > 0) {
        width = width_hint * double(background_width) / *window.size_mm_width;
    }
    // A height on the line is taken as it is, so the gauge's aspect no longer counts.
    if (line.height) return {side(width), side(*line.height)};
    // With nothing to scale by, the gauge keeps its exact size, without the rounding and cap of
    // side().
    if (!line.width && !window.size_mm_width) return {gauge.width, gauge.height};
    return {side(width), side(width * aspect)};
}

// A bitmap of width 0 means the window has none. With a bitmap, gauges stay where their lines put
// them and overhang is warned about; without one, a grey background is made to fit them all. The
// vertical stretch comes last, so it acts on the finished background and places alike.
WindowLayout lay_out_window(const PanelConfig& config, const PanelWindow& window, Frame bitmap,
                            const std::vector<GaugeShape>& gauges) {
    WindowLayout layout;
    const bool has_bitmap = bitmap.width > 0;
    layout.places = places_of(window, reckoned_width(window, bitmap), gauges);
    const std::string label = section_label(window) + " of " + config.path;
    if (has_bitmap) {
        // Runs before the stretch, so the warnings quote positions and sizes in the bitmap's own
        // pixels.
        for (size_t i = 0; i < layout.places.size(); ++i) {
            const GaugePlace& p = layout.places[i];
            const std::string out = outside_of(p, bitmap.width, bitmap.height,
                                               "the " + std::to_string(bitmap.width) + " x " +
                                                   std::to_string(bitmap.height) +
                                                   " background of " + section_label(window));
            if (out.empty()) continue;
            layout.warnings.push_back(config.path + ": " + gauge_line_label(window.gauges[i]) +
                                      " at " + std::to_string(p.x) + ", " + std::to_string(p.y) +
                                      " (" + std::to_string(p.size.width) + " x " +
                                      std::to_string(p.size.height) + ") " + out);
        }
        // Must follow the loop, which still reads the bitmap's size.
        layout.background = std::move(bitmap);
    } else {
        // The names bind in the order of Box's fields. The size is checked before solid_frame
        // allocates the pixels.
        const auto [left, top, right, bottom] = box_of(layout.places);
        check_picture_size(uint64_t(right - left), uint64_t(bottom - top),
                           "the window holding the gauges of " + label);
        // Moves the box's corner to 0, 0. Left and top are never above 0, so gauges move right or
        // down or stay: with one gauge at x = -10, another at 30 goes to 40.
        for (GaugePlace& p : layout.places) {
            p.x = int32_t(p.x - left);
            p.y = int32_t(p.y - top);
        }
        layout.background = solid_frame(uint32_t(right - left), uint32_t(bottom - top), kPanelGrey);
    }
    // Stretches heights alone; x and widths stay. At a ratio of 0.75 a background 600 high becomes
    // 450, and a gauge at y = 200, 80 high, goes to y = 150, 60 high.
    if (window.size_ratio != 1) {
        const double ratio = window.size_ratio;
        const double height = std::max(1.0, std::round(layout.background.height * ratio));
        check_picture_size(layout.background.width, uint64_t(height),
                           "the background stretched by window_size_ratio " +
                               std::to_string(ratio) + " in " + label);
        layout.background =
            resized_frame(layout.background, layout.background.width, uint32_t(height));
        for (GaugePlace& p : layout.places) {
            p.y = int32_t(std::lround(p.y * ratio));
            p.size.height = side(p.size.height * ratio);
        }
    }
    return layout;
}

// Sizes a window for the screen, keeping the proportions of its drawn frame, and sets it by its
// position in a grid of three columns and three rows, counted from the top left. Position 7 is
// column 1, row 2: centred at the bottom.
GaugePlace screen_place(const PanelWindow& window, const Frame& drawn, uint32_t screen_width,
                        uint32_t screen_height) {
    const double per_unit = screen_width / kScreenReckonedWidth;
    const double width = window.file && window.size_mm_width ? *window.size_mm_width * per_unit
                                                             : drawn.width * per_unit;
    const double height = width * drawn.height / std::max<uint32_t>(1, drawn.width);
    GaugePlace place;
    place.size = {uint32_t(std::clamp(std::round(width), 1.0, double(kMaxPictureSide))),
                  uint32_t(std::clamp(std::round(height), 1.0, double(kMaxPictureSide)))};
    const int column = window.position % 3, row = window.position / 3;
    // The free space is shared out in halves: a window 600 wide on a 1024 screen gets x = 0, 212
    // or 424. A window wider than the screen gets a negative x in columns 1 and 2 and is cut off
    // by the drawing.
    place.x = int32_t(std::lround((double(screen_width) - place.size.width) * column / 2));
    place.y = int32_t(std::lround((double(screen_height) - place.size.height) * row / 2));
    return place;
}

// Windows are painted in list order, later ones over earlier ones, and the default view's outline
// goes over them all. Each entry's window pointer must be set, as it is dereferenced without a
// test.
Frame compose_screen(const PanelConfig& config, const std::vector<ScreenWindow>& windows,
                     uint32_t screen_width, uint32_t screen_height) {
    check_picture_size(screen_width, screen_height, "a screen of " + config.path);
    constexpr Rgb kOutsideView{112, 150, 190};
    constexpr Rgb kViewOutline{250, 210, 40};
    std::vector<PlacedGauge> placed;
    for (const ScreenWindow& w : windows) {
        const GaugePlace place = screen_place(*w.window, w.drawn, screen_width, screen_height);
        placed.push_back({w.drawn, {}, place.x, place.y, place.size});
    }
    Frame screen = compose_window(solid_frame(screen_width, screen_height, kOutsideView), placed);
    if (config.default_view) {
        // Screen units are square: 8192 across the screen, the same unit down.
        const double unit = screen_width / double(kScreenUnitsAcross);
        const PanelView& v = *config.default_view;
        const int64_t left = std::lround(v.x * unit), top = std::lround(v.y * unit);
        // The far edge is scaled from x + width, not from a rounded width, so views that adjoin in
        // units adjoin in pixels. The - 1 makes it the last pixel inside: a view of all 8192 units
        // on a 1024 screen runs from 0 to 1023.
        const int64_t right = std::lround((int64_t{v.x} + v.width) * unit) - 1;
        const int64_t bottom = std::lround((int64_t{v.y} + v.height) * unit) - 1;
        // The view may reach past the screen, so each pixel is tested before it is written to the
        // frame.
        auto put = [&](int64_t x, int64_t y) {
            if (x >= 0 && y >= 0 && x < screen_width && y < screen_height)
                screen.put(uint32_t(x), uint32_t(y), kViewOutline);
        };
        for (int64_t t = 0; t < 2; ++t) {  // two pixels thick, inside the rectangle
            for (int64_t x = left; x <= right; ++x) put(x, top + t), put(x, bottom - t);
            for (int64_t y = top; y <= bottom; ++y) put(left + t, y), put(right - t, y);
        }
    }
    return screen;
}

Frame resized_frame(const Frame& frame, uint32_t width, uint32_t height) {
    // An equal size returns a plain copy, so the pixels are not resampled.
    if (frame.width == width && frame.height == height) return frame;
    return compose_window(solid_frame(width, height, {}), {{frame, {}, 0, 0, {width, height}}});
}

// Paints the gauges in order over a copy of the background, each scaled from its frame's size to
// its placed size. An empty coverage means a fully opaque frame; otherwise it holds one byte per
// pixel, in the frame's row order.
Frame compose_window(const Frame& background, const std::vector<PlacedGauge>& gauges) {
    Surface window = make_surface(CAIRO_FORMAT_RGB24, background.width, background.height);
    {
        uint8_t* data = cairo_image_surface_get_data(window.get());
        const int stride = cairo_image_surface_get_stride(window.get());
        for (uint32_t y = 0; y < background.height; ++y) {
            // Rows are addressed by cairo's stride, in bytes, which may be wider than the pixels
            // of a row; the frame's own rows have no padding.
            auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
            std::copy_n(background.pixels.data() + size_t{y} * background.width, background.width,
                        row);
        }
        // Cairo must be told that the pixels were written directly, or it may draw from what it
        // held before.
        cairo_surface_mark_dirty(window.get());
    }
    cairo_t* cr = cairo_create(window.get());
    for (const PlacedGauge& g : gauges) {
        // Premultiplied ARGB, as the frame's colours are over its keyed field.
        Surface gauge = make_surface(CAIRO_FORMAT_ARGB32, g.frame.width, g.frame.height);
        uint8_t* data = cairo_image_surface_get_data(gauge.get());
        const int stride = cairo_image_surface_get_stride(gauge.get());
        for (uint32_t y = 0; y < g.frame.height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
            const uint32_t* src = g.frame.pixels.data() + size_t{y} * g.frame.width;
            for (uint32_t x = 0; x < g.frame.width; ++x) {
                const uint8_t a =
                    g.coverage.empty() ? 255 : g.coverage[size_t{y} * g.frame.width + x];
                // Each channel is capped at the coverage, not multiplied by it: with coverage 128,
                // a red of 200 becomes 128 and a red of 50 stays 50.
                const Rgb c = rgb_of(src[x]);
                // Premultiplied, so no channel exceeds the coverage.
                row[x] = uint32_t{a} << 24 | uint32_t(std::min(c.r, a)) << 16 |
                         uint32_t(std::min(c.g, a)) << 8 | std::min(c.b, a);
            }
        }
        cairo_surface_mark_dirty(gauge.get());
        // The save and restore pair keeps one gauge's offset and scale from adding to the next
        // one's.
        cairo_save(cr);
        // Translating before scaling keeps the offset in window pixels. A 100 x 100 frame placed
        // at 30, 20 as 50 x 50 is scaled by 0.5, so its far corner lands at 80, 70.
        cairo_translate(cr, g.x, g.y);
        cairo_scale(cr, double(g.size.width) / g.frame.width,
                    double(g.size.height) / g.frame.height);
        cairo_set_source_surface(cr, gauge.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        // No smearing of the edge pixels past the gauge's own rectangle.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_NONE);
        // Given in the frame's own pixels, since the scale is in force; on the window it covers
        // exactly the placed size.
        cairo_rectangle(cr, 0, 0, g.frame.width, g.frame.height);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    // A cairo context keeps its first error and ignores later drawing, so one check covers the
    // whole loop. The status is read before the context is destroyed, and the context is destroyed
    // before the throw so that it is not leaked.
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status != CAIRO_STATUS_SUCCESS)
        fail("", std::string("drawing the panel window: ") + cairo_status_to_string(status));
    // Pending drawing must reach the surface's memory before the pixels are read directly below.
    cairo_surface_flush(window.get());

    Frame out;
    out.width = background.width;
    out.height = background.height;
    out.pixels.resize(background.pixels.size());
    const uint8_t* data = cairo_image_surface_get_data(window.get());
    const int stride = cairo_image_surface_get_stride(window.get());
    for (uint32_t y = 0; y < out.height; ++y) {
        auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        uint32_t* dst = out.pixels.data() + size_t{y} * out.width;
        // Cairo leaves RGB24's top byte undefined; a frame's is opaque.
        for (uint32_t x = 0; x < out.width; ++x) dst[x] = row[x] | kOpaquePixel;
    }
    return out;
}

}  // namespace gaugehost
