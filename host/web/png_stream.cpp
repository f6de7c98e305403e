#include "host/web/png_stream.h"

#include <cairo.h>

#include <memory>

#include "host/error.h"

namespace gaugehost {

namespace {

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string encode_png(const Frame& frame, uint32_t scale, const std::vector<uint8_t>& clear) {
    if (scale == 0 || frame.width == 0 || frame.height == 0)
        fail("png", "nothing to encode (" + std::to_string(frame.width) + " x " +
                        std::to_string(frame.height) + " at scale " + std::to_string(scale) + ")");
    const bool alpha = !clear.empty();
    if (alpha && clear.size() != size_t{frame.width} * frame.height)
        fail("png", "the transparency mask does not match the frame");
    const int width = int(frame.width * scale), height = int(frame.height * scale);
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height),
        cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        fail("png", "Cairo could not make a " + std::to_string(width) + " x " +
                        std::to_string(height) + " surface");
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (uint32_t y = 0; y < frame.height; ++y) {
        for (uint32_t x = 0; x < frame.width; ++x) {
            const size_t i = size_t{y} * frame.width + x;
            const uint8_t* p = &frame.rgb[i * 3];
            // Native-endian 0xAARRGGBB; a clear pixel is premultiplied to 0.
            const uint32_t pixel = alpha && clear[i]
                                       ? 0u
                                       : 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            for (uint32_t dy = 0; dy < scale; ++dy) {
                auto* row = reinterpret_cast<uint32_t*>(data + size_t(y * scale + dy) * stride);
                for (uint32_t dx = 0; dx < scale; ++dx) row[x * scale + dx] = pixel;
            }
        }
    }
    cairo_surface_mark_dirty(surface.get());
    std::string png;
    if (cairo_surface_write_to_png_stream(surface.get(), append, &png) != CAIRO_STATUS_SUCCESS)
        fail("png", "Cairo could not encode the frame");
    return png;
}

}  // namespace gaugehost
