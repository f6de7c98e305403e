// Mapping: PeImage -> a relocated copy of the image at a chosen base, with
// the page protections the emulator should give each part. The PeImage is
// plain data that callers may build or edit, so the fixups are checked again.
#include <string>

#include "host/error.h"
#include "host/pe/pe_image.h"
#include "host/pe/pe_reader.h"

namespace gaugehost {

using pe_detail::hex;

namespace {

uint32_t page_align(uint64_t value) {
    return static_cast<uint32_t>((value + kPePageSize - 1) / kPePageSize * kPePageSize);
}

uint32_t load_u32(const std::vector<uint8_t>& memory, uint32_t at) {
    return static_cast<uint32_t>(memory[at]) | static_cast<uint32_t>(memory[at + 1]) << 8 |
           static_cast<uint32_t>(memory[at + 2]) << 16 |
           static_cast<uint32_t>(memory[at + 3]) << 24;
}

void store_u32(std::vector<uint8_t>& memory, uint32_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) memory[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void relocate(const PeImage& image, MappedImage& mapped) {
    const uint32_t delta = mapped.base - image.preferred_base;  // modulo 2^32, as the CPU adds
    if (delta == 0) return;
    const std::string move = "loading at base " + hex(mapped.base) + " instead of the preferred " +
                             hex(image.preferred_base) + " needs relocations, ";
    if (image.characteristics & kPeFileRelocsStripped) {
        fail(image.path, move + "but they are stripped (IMAGE_FILE_RELOCS_STRIPPED)");
    }
    if (!image.has_relocation_directory) {
        fail(image.path, move + "but the image has no relocation directory");
    }
    for (const uint32_t rva : image.relocation_rvas) {
        if (uint64_t{rva} + 4 > image.size_of_image) {
            fail(image.path, "relocation fixup at RVA " + hex(rva) +
                                 " lies outside the image (size of image " +
                                 hex(image.size_of_image) + ")");
        }
        store_u32(mapped.memory, rva, load_u32(mapped.memory, rva) + delta);
    }
    // Windows leaves the actual base in the mapped header; code that reads
    // its own header finds where it really is.
    const uint64_t image_base_field = uint64_t{image.pe_header_offset} + 4 + 20 + 28;
    if (image_base_field + 4 <= image.size_of_headers) {
        store_u32(mapped.memory, static_cast<uint32_t>(image_base_field), mapped.base);
    }
}

}  // namespace

MappedImage map_image(const PeImage& image, uint32_t base) {
    if (base == 0 || base % 0x10000 != 0) {
        fail(image.path,
             "cannot map at base " + hex(base) + ": the base must be non-zero and 64 KiB aligned");
    }
    if (image.size_of_image == 0 || image.size_of_image > kPeMaxImageSize) {
        fail(image.path, "cannot map an image of size " + hex(image.size_of_image));
    }
    const uint32_t mapped_size = page_align(image.size_of_image);
    if (uint64_t{base} + mapped_size > (uint64_t{1} << 32)) {
        fail(image.path, "cannot map at base " + hex(base) + ": the image of size " +
                             hex(mapped_size) + " does not fit below 4 GiB");
    }

    MappedImage mapped;
    mapped.base = base;
    mapped.memory.assign(mapped_size, 0);
    pe_detail::ImageReader(image).copy(0, image.size_of_image, mapped.memory.data(), "image");
    relocate(image, mapped);

    mapped.regions.push_back({0, page_align(image.size_of_headers), true, false, false});
    for (const PeSection& s : image.sections) {
        if (s.span() == 0) continue;
        if (s.virtual_address % kPePageSize != 0 ||
            uint64_t{s.virtual_address} + s.span() > image.size_of_image) {
            fail(image.path, "cannot map section " + s.name + " at RVA " + hex(s.virtual_address) +
                                 "+" + hex(s.span()) + ": not page-aligned inside the image");
        }
        const MappedRegion& previous = mapped.regions.back();
        if (s.virtual_address < uint64_t{previous.rva} + previous.size) {
            fail(image.path, "cannot map section " + s.name + " at RVA " + hex(s.virtual_address) +
                                 ": it overlaps the pages before it, which end at " +
                                 hex(uint64_t{previous.rva} + previous.size));
        }
        mapped.regions.push_back(
            {s.virtual_address, page_align(s.span()), s.readable(), s.writable(), s.executable()});
    }
    return mapped;
}

}  // namespace gaugehost
