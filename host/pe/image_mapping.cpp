// Mapping: PeImage -> a relocated copy of the image at a chosen base, with
// the page protections the emulator should give each part. The PeImage is
// plain data that callers may build or edit, so the fixups are checked again.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// Whether the image needs its fixups applied at `base`, after the checks
// that it can have them: false when it loads at its preferred base.
bool needs_fixups(const PeImage& image, uint32_t base) {
    if (base == image.preferred_base) return false;  // modulo 2^32, as the CPU adds
    const std::string move = "loading at base " + hex(base) + " instead of the preferred " +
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
    }
    return true;
}

// Where Windows leaves the actual base in the mapped header, so that code
// that reads its own header finds where it really is; none when the field
// lies past the headers.
std::optional<uint32_t> image_base_field(const PeImage& image) {
    const uint64_t field = uint64_t{image.pe_header_offset} + 4 + 20 + 28;
    if (field + 4 > image.size_of_headers) return std::nullopt;
    return static_cast<uint32_t>(field);
}

// Applies every fixup in the image's order, then the base field, to the
// image's bytes in `memory`, where page p starts at offset_of_page[p]; the
// pages a fixup's four bytes touch lie one after the other there.
void relocate(const PeImage& image, uint32_t base, std::vector<uint8_t>& memory,
              const std::vector<uint32_t>& offset_of_page) {
    const uint32_t delta = base - image.preferred_base;
    const auto at = [&](uint32_t rva) {
        return offset_of_page[rva / kPePageSize] + rva % kPePageSize;
    };
    for (const uint32_t rva : image.relocation_rvas) {
        const uint32_t i = at(rva);  // its four bytes follow in `memory`: see page_image
        store_u32(memory, i, load_u32(memory, i) + delta);
    }
    if (const std::optional<uint32_t> field = image_base_field(image))
        store_u32(memory, at(*field), base);
}

// The checks on a base and the image's size that both layouts make; returns
// the mapped size.
uint32_t check_base(const PeImage& image, uint32_t base) {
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
    return mapped_size;
}

std::vector<MappedRegion> image_regions(const PeImage& image) {
    std::vector<MappedRegion> regions;
    regions.push_back({0, page_align(image.size_of_headers), true, false, false});
    for (const PeSection& s : image.sections) {
        if (s.span() == 0) continue;
        if (s.virtual_address % kPePageSize != 0 ||
            uint64_t{s.virtual_address} + s.span() > image.size_of_image) {
            fail(image.path, "cannot map section " + s.name + " at RVA " + hex(s.virtual_address) +
                                 "+" + hex(s.span()) + ": not page-aligned inside the image");
        }
        const MappedRegion& previous = regions.back();
        if (s.virtual_address < uint64_t{previous.rva} + previous.size) {
            fail(image.path, "cannot map section " + s.name + " at RVA " + hex(s.virtual_address) +
                                 ": it overlaps the pages before it, which end at " +
                                 hex(uint64_t{previous.rva} + previous.size));
        }
        regions.push_back(
            {s.virtual_address, page_align(s.span()), s.readable(), s.writable(), s.executable()});
    }
    return regions;
}

}  // namespace

MappedImage map_image(const PeImage& image, uint32_t base) {
    const uint32_t mapped_size = check_base(image, base);
    MappedImage mapped;
    mapped.base = base;
    mapped.memory.assign(mapped_size, 0);
    pe_detail::ImageReader(image).copy(0, image.size_of_image, mapped.memory.data(), "image");
    if (needs_fixups(image, base)) {
        std::vector<uint32_t> offset_of_page(mapped_size / kPePageSize);
        for (size_t page = 0; page < offset_of_page.size(); ++page)
            offset_of_page[page] = static_cast<uint32_t>(page * kPePageSize);
        relocate(image, base, mapped.memory, offset_of_page);
    }
    mapped.regions = image_regions(image);
    return mapped;
}

PagedImage page_image(const PeImage& image, uint32_t base) {
    const uint32_t mapped_size = check_base(image, base);
    PagedImage paged;
    paged.base = base;
    paged.size = mapped_size;
    const bool fixups = needs_fixups(image, base);
    paged.regions = image_regions(image);
    // Which pages differ from the file: those a fixup (any of its four
    // bytes) or the base field writes, the last page where it runs past the
    // image, and any the file does not hold whole in one run.
    const uint32_t pages = mapped_size / kPePageSize;
    std::vector<uint8_t> laid_out(pages, 0);
    const auto touch = [&](uint32_t rva) {
        laid_out[rva / kPePageSize] = 1;
        laid_out[(rva + 3) / kPePageSize] = 1;  // inside: fixups end within the image
    };
    if (fixups) {
        for (const uint32_t rva : image.relocation_rvas) touch(rva);
        if (const std::optional<uint32_t> field = image_base_field(image)) touch(*field);
    }
    const pe_detail::ImageReader reader(image);
    paged.pages.assign(pages, nullptr);
    for (uint32_t page = 0; page < pages; ++page) {
        const uint32_t rva = page * kPePageSize;
        if (laid_out[page] || uint64_t{rva} + kPePageSize > image.size_of_image) {
            laid_out[page] = 1;
            continue;
        }
        const std::span<const uint8_t> run = reader.file_run(rva, kPePageSize, "image");
        if (run.size() == kPePageSize) {
            paged.pages[page] = run.data();
        } else {
            laid_out[page] = 1;
        }
    }
    // The rest laid out in page order, so that a fixup across two pages
    // finds its four bytes together.
    std::vector<uint32_t> offset_of_page(pages, 0);
    size_t count = 0;
    for (uint32_t page = 0; page < pages; ++page) {
        if (laid_out[page]) offset_of_page[page] = static_cast<uint32_t>(count++ * kPePageSize);
    }
    paged.memory.assign(count * kPePageSize, 0);
    for (uint32_t page = 0; page < pages; ++page) {
        if (!laid_out[page]) continue;
        const uint32_t rva = page * kPePageSize;
        const uint32_t inside = std::min<uint32_t>(kPePageSize, image.size_of_image - rva);
        reader.copy(rva, inside, paged.memory.data() + offset_of_page[page], "image");
    }
    if (fixups) relocate(image, base, paged.memory, offset_of_page);
    for (uint32_t page = 0; page < pages; ++page) {
        if (laid_out[page]) paged.pages[page] = paged.memory.data() + offset_of_page[page];
    }
    return paged;
}

}  // namespace gaugehost
