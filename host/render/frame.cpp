/*
 * Builds, enlarges and encodes frames, reporting failures as errors that carry sizes or
 * coordinates. Pixel access is checked against the frame's sides, and scaling passes through the
 * shared picture limit before it allocates. Encoding lends the pixel array to Cairo without
 * converting it and collects the PNG in memory; write_png then hands the finished bytes to the
 * output writer and adds the path to errors that lack it.
 */
#include "host/render/frame.h"

#include <cairo.h>

#include <algorithm>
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
    // Both sides are tested, not just the index: in a frame 10 wide, (10, 0) would otherwise
    // quietly reach pixel (0, 1).
    if (x >= width || y >= height) outside_frame(x, y, width, height);
    return rgb_of(pixels[size_t{y} * width + x]);
}

void Frame::put(uint32_t x, uint32_t y, Rgb c) {
    if (x >= width || y >= height) outside_frame(x, y, width, height);
    pixels[size_t{y} * width + x] = pixel_of(c);
}

void check_picture_size(uint64_t width, uint64_t height, const std::string& what,
                        const std::string& file) {
    // The sides are tested first, so the product is at most 2^28 when it is reached and cannot
    // wrap. 16384 x 2048 is exactly 2^25 and passes; 8192 x 8192 is 2^26 and throws.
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
    frame.pixels.assign(size_t{width} * height, pixel_of(colour));
    return frame;
}

Frame scale_frame(const Frame& frame, uint32_t scale) {
    if (scale == 0) fail("", "a frame cannot be scaled by 0");
    // Widened to 64 bits, so the product of two 32-bit values is exact and the limit check sees
    // the true size.
    const uint64_t out_w = uint64_t{frame.width} * scale, out_h = uint64_t{frame.height} * scale;
    check_picture_size(out_w, out_h,
                       "a " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
                           " frame scaled by " + std::to_string(scale));
    Frame out;
    out.width = static_cast<uint32_t>(out_w);
    out.height = static_cast<uint32_t>(out_h);
    out.pixels.resize(size_t(out_w) * out_h);
    const size_t out_stride = size_t(out_w);
    for (uint32_t y = 0; y < frame.height; ++y) {
        // Start of the first of the scale output rows that this source row fills.
        uint32_t* row = &out.pixels[size_t{y} * scale * out_stride];
        const uint32_t* src = &frame.pixels[size_t{y} * frame.width];
        uint32_t* d = row;
        // With scale 3, source pixels A B become A A A B B B.
        for (uint32_t x = 0; x < frame.width; ++x, d += scale) std::fill_n(d, scale, src[x]);
        // The widened row is then copied to the rows below it; k starts at 1 because row 0 is the
        // original.
        for (uint32_t k = 1; k < scale; ++k) std::copy_n(row, out_stride, row + k * out_stride);
    }
    return out;
}

std::vector<uint8_t> encode_png(const Frame& frame) {
    const std::string path;  // errors here concern the frame, not a file
    if (frame.width == 0 || frame.height == 0) fail(path, "cannot write an empty frame as PNG");
    // Tested before the sides are narrowed to int for Cairo.
    if (frame.width > 32767 || frame.height > 32767) {
        fail(path, "a " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
                       " frame is larger than a Cairo image surface can be");
    }
    // Cairo gets a bare pointer and trusts the dimensions, so a short vector would be read past
    // its end.
    if (frame.pixels.size() != size_t{frame.width} * frame.height) {
        fail(path, "frame holds " + std::to_string(frame.pixels.size()) + " pixels, not " +
                       std::to_string(frame.width) + " x " + std::to_string(frame.height));
    }
    // CAIRO_FORMAT_RGB24 is the frame's own layout (the top byte unused), and
    // its stride for a width is 4 x width: Cairo reads the pixels in place.
    const int w = static_cast<int>(frame.width), h = static_cast<int>(frame.height);
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, w);
    if (stride != 4 * w)
        fail(path, "Cairo lays out a " + std::to_string(w) + "-pixel row in " +
                       std::to_string(stride) + " bytes, not " + std::to_string(4 * w));
    // Cairo only reads a surface it writes to PNG.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(frame.pixels.data())),
            CAIRO_FORMAT_RGB24, w, h, stride),
        cairo_surface_destroy);
    std::vector<uint8_t> bytes;
    // Cairo delivers the PNG in chunks through a C callback. The lambda captures nothing, so that
    // it converts to a function pointer, and reaches the vector through closure.
    cairo_write_func_t append = [](void* closure, const unsigned char* data, unsigned int length) {
        auto* out = static_cast<std::vector<uint8_t>*>(closure);
        out->insert(out->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    };
    // Cairo reports a failed creation through the surface's status rather than a null pointer, so
    // that is asked before writing. Either failure ends in the same error below.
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
        // Encoding finishes before write_output_file is called, so a frame that cannot be encoded
        // never reaches the output.
        write_output_file(path, encode_png(frame));
    } catch (const HostError& error) {
        // Errors about the frame itself name the file it was meant for.
        const std::string what = error.what();
        // Searching from position 0 only tests the start of the message. One that already begins
        // with the path is rethrown as it is, so the path does not appear twice; encode_png raises
        // its errors with an empty path, and they gain it below.
        if (what.rfind(path + ": ", 0) == 0) throw;
        fail(path, what);
    }
}

}  // namespace gaugehost
