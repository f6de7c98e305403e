// Bitmap resources: a packed DIB (BITMAPINFOHEADER, RGBQUAD palette, pixel
// rows each padded to 4 bytes), 8 bpp BI_RGB only. Rows are stored bottom-up
// when biHeight > 0 and top-down when it is negative; we hand out top-down.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "host/error.h"
#include "host/pe/pe_image.h"
#include "host/pe/pe_reader.h"

namespace gaugehost {

using pe_detail::ByteReader;

namespace {

// A gauge's bitmaps are at most 4096 pixels a side, far above any gauge
// (the largest of ours is a few hundred pixels); the limit keeps one bitmap
// within 16 MiB however its header lies.
constexpr uint32_t kMaxBitmapSide = 4096;
// The header, a full palette and 4096 rows of 4096 pixels.
constexpr uint64_t kMaxBitmapBytes = 124 + 256 * 4 + uint64_t{kMaxBitmapSide} * kMaxBitmapSide;

const char* compression_name(uint32_t compression) {
    switch (compression) {
        case 0:
            return "BI_RGB";
        case 1:
            return "BI_RLE8";
        case 2:
            return "BI_RLE4";
        case 3:
            return "BI_BITFIELDS";
        case 4:
            return "BI_JPEG";
        case 5:
            return "BI_PNG";
        default:
            return "unknown";
    }
}

std::string bitmap_name(uint32_t id) { return "bitmap " + hex32(id, 4); }

}  // namespace

uint8_t DibBitmap::index_at(uint32_t x, uint32_t y) const {
    if (x >= width || y >= height) {
        fail(path, bitmap_name(id) + ": pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                       ") lies outside its " + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels");
    }
    return pixels[size_t{y} * width + x];
}

Rgb DibBitmap::at(uint32_t x, uint32_t y) const { return palette[index_at(x, y)]; }

DibBitmap decode_bitmap(const PeImage& image, uint32_t id, uint32_t language) {
    const std::string name = bitmap_name(id);
    const PeResource* resource = image.find_resource(kPeResourceBitmap, id, language);
    if (!resource) {
        fail(image.path, name + " (language " + std::to_string(language) + ") not found");
    }
    if (resource->size > kMaxBitmapBytes) {
        fail(image.path, name + ": its resource holds " + std::to_string(resource->size) +
                             " bytes, more than any bitmap of at most " +
                             std::to_string(kMaxBitmapSide) + " x " +
                             std::to_string(kMaxBitmapSide) + " pixels");
    }
    // Read in place where the file holds the resource whole, as it does
    // when the resource lies inside the raw data of its section.
    const pe_detail::ImageReader reader(image);
    std::span<const uint8_t> data =
        reader.file_run(resource->data_rva, resource->size, name + " data");
    std::vector<uint8_t> copied;
    if (data.size() != resource->size) {
        copied = reader.bytes(resource->data_rva, resource->size, name + " data");
        data = copied;
    }
    const ByteReader in(data, image.path, name + ": ", "resource");

    DibBitmap bitmap;
    bitmap.path = image.path;
    bitmap.id = id;
    const uint32_t header_size = in.u32(0, "info header");
    // BITMAPINFOHEADER and its V4 and V5 extensions; the palette follows the header.
    if (header_size != 40 && header_size != 108 && header_size != 124) {
        in.fail("info header size " + std::to_string(header_size) +
                " is not a BITMAPINFOHEADER (40, 108 or 124 bytes)");
    }
    in.need(0, header_size, "info header");
    const int32_t width = in.i32(4, "info header");
    const int32_t height = in.i32(8, "info header");
    const uint16_t planes = in.u16(12, "info header");
    bitmap.bits_per_pixel = in.u16(14, "info header");
    bitmap.compression = in.u32(16, "info header");
    const uint32_t colors_field = in.u32(32, "info header");

    if (bitmap.bits_per_pixel != 8) {
        in.fail(std::to_string(bitmap.bits_per_pixel) +
                " bits per pixel; only 8 bpp bitmaps are supported");
    }
    if (bitmap.compression != 0) {
        in.fail("compression " + std::to_string(bitmap.compression) + " (" +
                compression_name(bitmap.compression) +
                "); only uncompressed BI_RGB bitmaps are supported");
    }
    if (planes != 1) in.fail(std::to_string(planes) + " planes; a DIB has 1");
    const uint32_t rows = pe_detail::dib_rows(in, width, height, kMaxBitmapSide);
    if (colors_field > 256) {
        in.fail("palette of " + std::to_string(colors_field) + " colours exceeds 256 for 8 bpp");
    }
    bitmap.width = static_cast<uint32_t>(width);
    bitmap.height = rows;
    bitmap.bottom_up = height > 0;
    bitmap.colors_used = colors_field == 0 ? 256 : colors_field;

    const uint64_t palette_at = header_size;
    bitmap.palette = pe_detail::dib_palette(in, palette_at, bitmap.colors_used);

    const uint64_t pixels_at = palette_at + uint64_t{bitmap.colors_used} * 4;
    const uint64_t stride = (uint64_t{bitmap.width} + 3) / 4 * 4;
    in.need(pixels_at, stride * bitmap.height, "pixel rows");
    bitmap.pixels.resize(size_t{bitmap.width} * bitmap.height);
    for (uint32_t y = 0; y < bitmap.height; ++y) {
        const uint32_t stored_row = bitmap.bottom_up ? bitmap.height - 1 - y : y;
        uint8_t* row = bitmap.pixels.data() + size_t{y} * bitmap.width;
        in.copy(pixels_at + stride * stored_row, bitmap.width, row, "pixel rows");
        // Any index fits a full palette; for a shorter one the row's largest
        // says whether one is past it (a loop without an early exit, which
        // the compiler does many bytes at a time).
        if (bitmap.colors_used >= 256) continue;
        uint8_t largest = 0;
        for (uint32_t x = 0; x < bitmap.width; ++x) largest = std::max(largest, row[x]);
        if (largest < bitmap.colors_used) continue;
        for (uint32_t x = 0; x < bitmap.width; ++x) {
            if (row[x] >= bitmap.colors_used) {
                in.fail("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                        ") has palette index " + std::to_string(row[x]) + " beyond its " +
                        std::to_string(bitmap.colors_used) + " colours");
            }
        }
    }
    return bitmap;
}

BitmapExtent bitmap_extent(const PeImage& image, uint32_t id, uint32_t language) {
    const PeResource* resource = image.find_resource(kPeResourceBitmap, id, language);
    if (!resource || resource->size < 12) return {};
    try {
        const std::vector<uint8_t> head =
            pe_detail::ImageReader(image).bytes(resource->data_rva, 12, "bitmap header");
        const ByteReader in(head, image.path, bitmap_name(id) + ": ", "resource");
        const int64_t width = in.i32(4, "info header"), height = in.i32(8, "info header");
        return {uint32_t(width < 0 ? -width : width), uint32_t(height < 0 ? -height : height)};
    } catch (const HostError&) {
        return {};
    }
}

uint64_t bitmap_pixel_count(const PeImage& image, uint32_t id, uint32_t language) {
    const BitmapExtent extent = bitmap_extent(image, id, language);
    return uint64_t{extent.width} * extent.height;
}

}  // namespace gaugehost
