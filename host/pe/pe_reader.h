// Bounds-checked little-endian reads, the only way the loader touches file
// bytes. ByteReader reads a byte buffer by offset (the file, or one resource's
// data); ImageReader reads the image by RVA as map_image lays it out, taking
// every byte it needs from a ByteReader over the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/error.h"
#include "host/pe/pe_image.h"

namespace gaugehost::pe_detail {

// Offsets, sizes and RVAs as the loader's messages write them: "0x1f".
inline std::string hex(uint64_t value) { return hex32(value, 0, HexCase::kLower); }

class ByteReader {
  public:
    // `prefix` goes before every message ("bitmap 100: "), `container` names
    // what the offsets count in ("file", "resource").
    ByteReader(std::span<const uint8_t> bytes, const std::string& path, std::string prefix = {},
               std::string container = "file");

    uint64_t size() const { return bytes_.size(); }
    bool holds(uint64_t offset, uint64_t count) const {
        return offset <= bytes_.size() && count <= bytes_.size() - offset;
    }
    // Throws "truncated: N bytes of <what> at offset 0x.. run past the end of the <container> (size
    // 0x..)".
    void need(uint64_t offset, uint64_t count, std::string_view what) const;

    uint8_t u8(uint64_t offset, std::string_view what) const;
    uint16_t u16(uint64_t offset, std::string_view what) const;
    uint32_t u32(uint64_t offset, std::string_view what) const;
    int32_t i32(uint64_t offset, std::string_view what) const {
        return static_cast<int32_t>(u32(offset, what));
    }
    void copy(uint64_t offset, uint64_t count, uint8_t* out, std::string_view what) const;
    [[noreturn]] void fail(const std::string& what) const;

  private:
    std::span<const uint8_t> bytes_;
    const std::string& path_;
    std::string prefix_;
    std::string container_;
};

// The pieces of a device-independent bitmap that the resource decoder and
// the panel background reader both take apart:
// a width and a height (negative for top-down) checked to lie within
// 1..max_side; returns the number of rows.
uint32_t dib_rows(const ByteReader& in, int32_t width, int32_t height, uint32_t max_side);
// `count` RGBQUADs (blue, green, red, reserved) from `at`, as colours.
std::vector<Rgb> dib_palette(const ByteReader& in, uint64_t at, uint32_t count);

class ImageReader {
  public:
    // The image must outlive the reader; its headers and sections fields
    // decide where each RVA comes from.
    explicit ImageReader(const PeImage& image);

    // Throws "<what> at RVA 0x..+0x.. lies outside the image (size of image 0x..)".
    void need(uint64_t rva, uint64_t count, std::string_view what) const;
    uint16_t u16(uint64_t rva, std::string_view what) const;
    uint32_t u32(uint64_t rva, std::string_view what) const;
    void copy(uint64_t rva, uint64_t count, uint8_t* out, std::string_view what) const;
    std::vector<uint8_t> bytes(uint64_t rva, uint64_t count, std::string_view what) const;
    // The same bytes where the file holds them all in one run (the headers,
    // or one section's raw data), without a copy; empty when they come from
    // several places or are zeros the file leaves out.
    std::span<const uint8_t> file_run(uint64_t rva, uint64_t count, std::string_view what) const;
    // A NUL-terminated string of at most kPeMaxNameLength characters.
    std::string c_string(uint64_t rva, std::string_view what) const;

  private:
    const PeImage& image_;
    ByteReader file_;
};

}  // namespace gaugehost::pe_detail
