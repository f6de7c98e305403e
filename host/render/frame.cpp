#include "host/render/frame.h"

#include <cairo.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "host/error.h"
#include "host/output_file.h"

namespace gaugehost {

namespace {

[[noreturn]] void outside_frame(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    fail("", "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") lies outside the " +
                 std::to_string(width) + " x " + std::to_string(height) + " frame");
}

}  // namespace

Rgb Frame::at(uint32_t x, uint32_t y) const {
    if (x >= width || y >= height) outside_frame(x, y, width, height);
    const uint8_t* p = &rgb[(size_t{y} * width + x) * 3];
    return {p[0], p[1], p[2]};
}

void Frame::put(uint32_t x, uint32_t y, Rgb c) {
    if (x >= width || y >= height) outside_frame(x, y, width, height);
    uint8_t* p = &rgb[(size_t{y} * width + x) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

void check_picture_size(uint64_t width, uint64_t height, const std::string& what,
                        const std::string& file) {
    if (width > kMaxPictureSide || height > kMaxPictureSide || width * height > kMaxPicturePixels) {
        fail(file, what + " would be " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels; pictures are at most " + std::to_string(kMaxPictureSide) +
                       " pixels a side and " + std::to_string(kMaxPicturePixels) +
                       " pixels in all");
    }
}

Frame solid_frame(uint32_t width, uint32_t height, Rgb colour) {
    Frame frame;
    frame.width = width;
    frame.height = height;
    frame.rgb.resize(size_t{width} * height * 3);
    for (size_t i = 0; i < frame.rgb.size(); i += 3) {
        frame.rgb[i] = colour.r;
        frame.rgb[i + 1] = colour.g;
        frame.rgb[i + 2] = colour.b;
    }
    return frame;
}

Frame scale_frame(const Frame& frame, uint32_t scale) {
    if (scale == 0) fail("", "a frame cannot be scaled by 0");
    const uint64_t out_w = uint64_t{frame.width} * scale, out_h = uint64_t{frame.height} * scale;
    check_picture_size(out_w, out_h,
                       "a " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
                           " frame scaled by " + std::to_string(scale));
    Frame out;
    out.width = static_cast<uint32_t>(out_w);
    out.height = static_cast<uint32_t>(out_h);
    out.rgb.resize(size_t(out_w) * out_h * 3);
    const size_t out_stride = size_t(out_w) * 3;
    for (uint32_t y = 0; y < frame.height; ++y) {
        uint8_t* row = &out.rgb[size_t{y} * scale * out_stride];
        const uint8_t* src = &frame.rgb[size_t{y} * frame.width * 3];
        uint8_t* d = row;
        for (uint32_t x = 0; x < frame.width; ++x, src += 3) {
            for (uint32_t k = 0; k < scale; ++k, d += 3) std::memcpy(d, src, 3);
        }
        for (uint32_t k = 1; k < scale; ++k) std::memcpy(row + k * out_stride, row, out_stride);
    }
    return out;
}

std::vector<uint8_t> encode_png(const Frame& frame) {
    const std::string path;  // errors here concern the frame, not a file
    if (frame.width == 0 || frame.height == 0) fail(path, "cannot write an empty frame as PNG");
    if (frame.width > 32767 || frame.height > 32767) {
        fail(path, "a " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
                       " frame is larger than a Cairo image surface can be");
    }
    if (frame.rgb.size() != size_t{frame.width} * frame.height * 3) {
        fail(path, "frame holds " + std::to_string(frame.rgb.size()) + " bytes, not 3 x " +
                       std::to_string(frame.width) + " x " + std::to_string(frame.height));
    }
    // CAIRO_FORMAT_RGB24: one native-endian 32-bit word a pixel, 0x00RRGGBB
    // (bytes B, G, R, unused on little-endian machines), rows `stride` apart.
    const int w = static_cast<int>(frame.width), h = static_cast<int>(frame.height);
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, w);
    std::vector<uint32_t> words(size_t(stride / 4) * h, 0);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = &frame.rgb[size_t(y) * w * 3];
        uint32_t* dst = &words[size_t(y) * (stride / 4)];
        for (int x = 0; x < w; ++x, src += 3) {
            dst[x] = (uint32_t{src[0]} << 16) | (uint32_t{src[1]} << 8) | src[2];
        }
    }
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(words.data()),
                                            CAIRO_FORMAT_RGB24, w, h, stride),
        cairo_surface_destroy);
    std::vector<uint8_t> bytes;
    cairo_write_func_t append = [](void* closure, const unsigned char* data, unsigned int length) {
        auto* out = static_cast<std::vector<uint8_t>*>(closure);
        out->insert(out->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_status_t status = cairo_surface_status(surface.get());
    if (status == CAIRO_STATUS_SUCCESS)
        status = cairo_surface_write_to_png_stream(surface.get(), append, &bytes);
    if (status != CAIRO_STATUS_SUCCESS) {
        fail(path, std::string("cannot encode PNG: ") + cairo_status_to_string(status));
    }
    return bytes;
}

void write_png(const Frame& frame, const std::string& path) {
    try {
        write_output_file(path, encode_png(frame));
    } catch (const HostError& error) {
        // Errors about the frame itself name the file it was meant for.
        const std::string what = error.what();
        if (what.rfind(path + ": ", 0) == 0) throw;
        fail(path, what);
    }
}

}  // namespace gaugehost
