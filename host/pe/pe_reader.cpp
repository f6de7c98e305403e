/*
 * Turns file offsets and RVAs into bytes, numbers, strings and colours, throwing an error that
 * names the item when a range does not fit. ByteReader is the lower layer: its reads pass through
 * need before they touch the buffer. ImageReader checks an RVA against the image size, then finds
 * whether headers, a section's raw data or zero fill supplies it, and takes file bytes through its
 * own ByteReader. Its numeric and string reads are built on copy, while file_run makes the same
 * choice of source but hands back a view. Neither reader changes after construction.
 */
#include "host/pe/pe_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/error.h"

namespace gaugehost::pe_detail {

// The path is kept by reference and the bytes as a view, so both must outlive the reader; prefix
// and container are owned.
ByteReader::ByteReader(std::span<const uint8_t> bytes, const std::string& path, std::string prefix,
                       std::string container)
    : bytes_(bytes), path_(path), prefix_(std::move(prefix)), container_(std::move(container)) {}

void ByteReader::fail(const std::string& what) const { gaugehost::fail(path_, prefix_ + what); }

void ByteReader::need(uint64_t offset, uint64_t count, std::string_view what) const {
    if (!holds(offset, count)) {
        fail("truncated: " + std::to_string(count) + " bytes of " + std::string(what) +
             " at offset " + hex(offset) + " run past the end of the " + container_ + " (size " +
             hex(bytes_.size()) + ")");
    }
}

uint8_t ByteReader::u8(uint64_t offset, std::string_view what) const {
    need(offset, 1, what);
    return bytes_[offset];
}

uint16_t ByteReader::u16(uint64_t offset, std::string_view what) const {
    need(offset, 2, what);
    // Little-endian: bytes 34 12 give 0x1234.
    return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
}

uint32_t ByteReader::u32(uint64_t offset, std::string_view what) const {
    need(offset, 4, what);
    // Each byte is widened before its shift, because a plain uint8_t promotes to signed int and a
    // high byte of 0x80 or more would reach the sign bit.
    return static_cast<uint32_t>(bytes_[offset]) | static_cast<uint32_t>(bytes_[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes_[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes_[offset + 3]) << 24;
}

void ByteReader::copy(uint64_t offset, uint64_t count, uint8_t* out, std::string_view what) const {
    need(offset, count, what);
    // An empty buffer may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count != 0) std::memcpy(out, bytes_.data() + offset, count);
}

uint32_t dib_rows(const ByteReader& in, int32_t width, int32_t height, uint32_t max_side) {
    // The sign is tested first, so the cast only sees positive widths.
    if (width <= 0 || static_cast<uint32_t>(width) > max_side) {
        in.fail("width " + std::to_string(width) + " is not within 1.." + std::to_string(max_side));
    }
    // INT32_MIN has no magnitude; it fails the range check with the rest.
    const int64_t rows = height < 0 ? -int64_t{height} : int64_t{height};
    if (rows == 0 || rows > max_side) {
        in.fail("height " + std::to_string(height) + " is not within 1.." +
                std::to_string(max_side) + " rows (negative for top-down)");
    }
    // The sign is lost here; a caller that needs the row order must look at height itself.
    return static_cast<uint32_t>(rows);
}

std::vector<Rgb> dib_palette(const ByteReader& in, uint64_t at, uint32_t count) {
    // The whole table is checked before reserve, so an absurd count fails without allocating. The
    // product is taken in 64 bits: 0x40000000 entries would wrap to 0 bytes in 32.
    in.need(at, uint64_t{count} * 4, "palette");
    std::vector<Rgb> palette;
    palette.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t quad = at + uint64_t{i} * 4;
        // Bytes 10 20 30 00 become red 30, green 20, blue 10; the fourth is skipped.
        palette.push_back(
            {in.u8(quad + 2, "palette"), in.u8(quad + 1, "palette"), in.u8(quad, "palette")});
    }
    return palette;
}

// The view of image.file is taken once, here, so that buffer must not be resized or replaced while
// the reader is in use.
ImageReader::ImageReader(const PeImage& image) : image_(image), file_(image.file, image.path) {}

void ImageReader::need(uint64_t rva, uint64_t count, std::string_view what) const {
    // Subtracting instead of adding keeps a huge count from wrapping. With an image of 0x3000, RVA
    // 0x2ff0 leaves 0x10 bytes, so a count of 0x20 throws.
    if (rva > image_.size_of_image || count > image_.size_of_image - rva) {
        gaugehost::fail(image_.path, std::string(what) + " at RVA " + hex(rva) + "+" + hex(count) +
                                         " lies outside the image (size of image " +
                                         hex(image_.size_of_image) + ")");
    }
}

// Piece by piece: the headers, each section's raw data, and zeros for the
// rest of a section's span and for any gap.
void ImageReader::copy(uint64_t rva, uint64_t count, uint8_t* out, std::string_view what) const {
    // This check also guarantees progress: while bytes remain, rva is below size_of_image, so each
    // branch below yields a run of at least 1.
    need(rva, count, what);
    // Say headers end at 0x400, a section at 0x1000 has 0x200 raw bytes and the next starts at
    // 0x2000. Reading 0x20 bytes at 0x11f0 takes 0x10 from the file, then 0x10 zeros.
    while (count != 0) {
        uint64_t run = 0;
        if (rva < image_.size_of_headers) {
            run = std::min<uint64_t>(count, image_.size_of_headers - rva);
            file_.copy(rva, run, out, "headers");
        } else {
            const PeSection* section = image_.section_at(static_cast<uint32_t>(rva));
            const uint64_t into = section ? rva - section->virtual_address : 0;
            if (section && into < section->loaded_raw_size()) {
                run = std::min<uint64_t>(count, section->loaded_raw_size() - into);
                // The section table may point past the end of the file, so file_ checks the range
                // again and throws if it does.
                file_.copy(uint64_t{section->raw_offset} + into, run, out,
                           "section " + section->name + " raw data");
            } else {
                // Zeros run to the nearest section start above rva, or to the image end. The scan
                // takes the minimum, so sections need not be sorted.
                uint64_t next = image_.size_of_image;
                for (const PeSection& other : image_.sections) {
                    if (other.virtual_address > rva)
                        next = std::min<uint64_t>(next, other.virtual_address);
                }
                run = std::min<uint64_t>(count, next - rva);
                std::memset(out, 0, run);
            }
        }
        out += run;
        rva += run;
        count -= run;
    }
}

uint16_t ImageReader::u16(uint64_t rva, std::string_view what) const {
    uint8_t b[2];
    // Going through copy lets a value straddle two sources, such as the last raw byte of a section
    // and the zero after it.
    copy(rva, 2, b, what);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t ImageReader::u32(uint64_t rva, std::string_view what) const {
    uint8_t b[4];
    copy(rva, 4, b, what);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

std::vector<uint8_t> ImageReader::bytes(uint64_t rva, uint64_t count, std::string_view what) const {
    // Checked ahead of the allocation, so a bad count cannot request a huge vector.
    need(rva, count, what);
    std::vector<uint8_t> out(count);
    copy(rva, count, out.data(), what);
    return out;
}

// A range outside the image throws, but one that is merely not contiguous in the file returns an
// empty span, telling the caller to use copy or bytes instead.
std::span<const uint8_t> ImageReader::file_run(uint64_t rva, uint64_t count,
                                               std::string_view what) const {
    need(rva, count, what);
    uint64_t offset = 0, available = 0;
    if (rva < image_.size_of_headers) {
        offset = rva;
        available = image_.size_of_headers - rva;
    } else if (const PeSection* section = image_.section_at(static_cast<uint32_t>(rva))) {
        const uint64_t into = rva - section->virtual_address;
        if (into >= section->loaded_raw_size()) return {};
        offset = uint64_t{section->raw_offset} + into;
        available = section->loaded_raw_size() - into;
    } else {
        return {};
    }
    // A run cut short by the file's end also gives an empty span here, where copy would throw. A
    // zero count looks the same as no run.
    if (count == 0 || count > available || !file_.holds(offset, count)) return {};
    return std::span<const uint8_t>(image_.file).subspan(offset, count);
}

std::string ImageReader::c_string(uint64_t rva, std::string_view what) const {
    need(rva, 1, what);
    // One byte beyond the longest name leaves room for its NUL; near the image end the window
    // shrinks to what is left.
    const uint64_t available = std::min<uint64_t>(image_.size_of_image - rva, kPeMaxNameLength + 1);
    std::vector<uint8_t> text(available);
    copy(rva, available, text.data(), what);
    const auto end = std::find(text.begin(), text.end(), uint8_t{0});
    if (end == text.end()) {
        gaugehost::fail(image_.path, std::string(what) + " at RVA " + hex(rva) +
                                         " is not NUL-terminated within " +
                                         std::to_string(kPeMaxNameLength) +
                                         " characters or before the end of the image");
    }
    return std::string(text.begin(), end);
}

}  // namespace gaugehost::pe_detail
