#include "host/panel_config/panel_window.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "host/error.h"

namespace gaugehost {

namespace {

constexpr int64_t kNeutralMargin = 16;

uint32_t side(double value) {
    const double rounded = std::round(value);
    if (!(rounded >= 1)) return 1;
    return uint32_t(std::min<double>(rounded, kMaxPanelGaugeSide));
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

Surface make_surface(cairo_format_t format, uint32_t width, uint32_t height) {
    Surface surface(cairo_image_surface_create(format, int(width), int(height)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        fail("", "cannot make a picture of " + std::to_string(width) + " x " +
                     std::to_string(height) + " pixels");
    }
    return surface;
}

}  // namespace

GaugeSize placed_size(const PanelGaugeLine& line, GaugeSize gauge, uint32_t width_hint,
                      const PanelWindow& window, uint32_t background_width) {
    const double aspect = double(gauge.height) / double(gauge.width);
    double width = gauge.width;
    if (line.width) {
        width = *line.width;
    } else if (window.size_mm_width && width_hint > 0) {
        width = width_hint * double(background_width) / *window.size_mm_width;
    }
    if (line.height) return {side(width), side(*line.height)};
    if (!line.width && !window.size_mm_width) return {gauge.width, gauge.height};
    return {side(width), side(width * aspect)};
}

std::vector<uint8_t> opaque_pixels(const Frame& frame, const Frame& root_bitmap, bool keyed) {
    std::vector<uint8_t> opaque(size_t{frame.width} * frame.height, 1);
    if (!keyed || root_bitmap.width != frame.width || root_bitmap.height != frame.height)
        return opaque;
    for (size_t i = 0; i < opaque.size(); ++i) {
        const uint8_t* f = &frame.rgb[i * 3];
        const uint8_t* r = &root_bitmap.rgb[i * 3];
        if ((f[0] | f[1] | f[2] | r[0] | r[1] | r[2]) == 0) opaque[i] = 0;
    }
    return opaque;
}

Frame neutral_background(const PanelWindow& window, const std::vector<PlacedGauge>& gauges) {
    int64_t width = 1, height = 1;
    for (const PlacedGauge& g : gauges) {
        width = std::max(width, int64_t{g.x} + g.size.width + kNeutralMargin);
        height = std::max(height, int64_t{g.y} + g.size.height + kNeutralMargin);
    }
    if (window.size_mm_width) width = int64_t(std::lround(*window.size_mm_width));
    if (window.size_mm_height) height = int64_t(std::lround(*window.size_mm_height));
    width = std::clamp<int64_t>(width, 1, kMaxPanelGaugeSide);
    height = std::clamp<int64_t>(height, 1, kMaxPanelGaugeSide);
    return solid_frame(uint32_t(width), uint32_t(height), kPanelGrey);
}

Frame compose_window(const Frame& background, const std::vector<PlacedGauge>& gauges) {
    Surface window = make_surface(CAIRO_FORMAT_RGB24, background.width, background.height);
    {
        uint8_t* data = cairo_image_surface_get_data(window.get());
        const int stride = cairo_image_surface_get_stride(window.get());
        for (uint32_t y = 0; y < background.height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
            const uint8_t* src = background.rgb.data() + size_t{y} * background.width * 3;
            for (uint32_t x = 0; x < background.width; ++x, src += 3)
                row[x] = uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | src[2];
        }
        cairo_surface_mark_dirty(window.get());
    }
    cairo_t* cr = cairo_create(window.get());
    for (const PlacedGauge& g : gauges) {
        // Premultiplied ARGB: a see-through pixel is all zero.
        Surface gauge = make_surface(CAIRO_FORMAT_ARGB32, g.frame.width, g.frame.height);
        uint8_t* data = cairo_image_surface_get_data(gauge.get());
        const int stride = cairo_image_surface_get_stride(gauge.get());
        for (uint32_t y = 0; y < g.frame.height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
            const uint8_t* src = g.frame.rgb.data() + size_t{y} * g.frame.width * 3;
            for (uint32_t x = 0; x < g.frame.width; ++x, src += 3) {
                const bool shown = g.opaque.empty() || g.opaque[size_t{y} * g.frame.width + x];
                row[x] = shown ? 0xFF000000u | uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 |
                                     src[2]
                               : 0;
            }
        }
        cairo_surface_mark_dirty(gauge.get());
        cairo_save(cr);
        cairo_translate(cr, g.x, g.y);
        cairo_scale(cr, double(g.size.width) / g.frame.width,
                    double(g.size.height) / g.frame.height);
        cairo_set_source_surface(cr, gauge.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        // No smearing of the edge pixels past the gauge's own rectangle.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_NONE);
        cairo_rectangle(cr, 0, 0, g.frame.width, g.frame.height);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status != CAIRO_STATUS_SUCCESS)
        fail("", std::string("drawing the panel window: ") + cairo_status_to_string(status));
    cairo_surface_flush(window.get());

    Frame out;
    out.width = background.width;
    out.height = background.height;
    out.rgb.resize(background.rgb.size());
    const uint8_t* data = cairo_image_surface_get_data(window.get());
    const int stride = cairo_image_surface_get_stride(window.get());
    for (uint32_t y = 0; y < out.height; ++y) {
        auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        uint8_t* dst = out.rgb.data() + size_t{y} * out.width * 3;
        for (uint32_t x = 0; x < out.width; ++x, dst += 3) {
            dst[0] = uint8_t(row[x] >> 16);
            dst[1] = uint8_t(row[x] >> 8);
            dst[2] = uint8_t(row[x]);
        }
    }
    return out;
}

}  // namespace gaugehost
