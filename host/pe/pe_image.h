// The PE32 loader: parse a 32-bit Windows DLL into a plain description
// (PeImage), lay it out and relocate it into a copy at a chosen base
// (map_image), or page by page with only the pages that differ from the file
// copied (page_image), and decode its bitmap resources (decode_bitmap).
// Writing the pages into the emulator is the module's (host/module).
//
// Policy for malformed input. A gauge module is untrusted input, so the loader
// is stricter than Windows and stops at the first fault with a HostError of
// the form "<file>: <what is wrong>". It rejects:
//   - a file without "MZ", an e_lfanew inside the 64-byte DOS header or past
//     the end of the file, a missing "PE\0\0" signature, and any header,
//     table or string that runs past the end of the file or of the image;
//   - a machine other than i386 (0x14c), an optional header that is not PE32
//     (magic 0x10b), an image that is not IMAGE_FILE_EXECUTABLE_IMAGE or not
//     IMAGE_FILE_DLL. Windows refuses the first three in a 32-bit process
//     (ERROR_BAD_EXE_FORMAT); LoadLibrary maps a program without the DLL flag
//     but never calls its entry point, and we want a library;
//   - no sections or more than 96 (the section limit of Windows XP; newer
//     Windows allows 65535), a section alignment that is not a power of two of
//     at least a 4 KiB page, a file alignment outside 512..64 KiB or above the
//     section alignment. Windows also loads "low-alignment" images whose
//     sections share pages; we need every section to own its pages so that it
//     can get its own protection;
//   - a preferred base that is not 64 KiB aligned or an image that does not
//     fit below 4 GiB, a size of image of 0 or above 64 MiB (our own cap);
//   - section raw data outside the file or overlapping the headers, a
//     section's virtual range outside SizeOfImage, overlapping the headers,
//     not aligned, or not after the previous section. Windows requires the
//     sections to be contiguous as well; we require only ascending order;
//   - export, import, relocation and resource directories, and every RVA
//     inside them, that point outside the image; more than 65536 exported
//     functions or names; export names that point at unused slots; forwarded
//     exports (a gauge module imports nothing, so nothing could resolve them);
//   - relocation blocks smaller than their header or running past the
//     directory, fixups outside the image, and relocation types other than
//     HIGHLOW (3) and ABSOLUTE (0, padding). Windows knows more types, none of
//     which an i386 image should carry;
//   - resource trees that are not exactly type / id / language deep, that
//     reach a directory twice (cycles, shared subtrees), that have more than
//     4096 entries in one directory or 65536 resources in all, or whose data
//     lies outside the image. Named entries are skipped: the modules name
//     their bitmaps by number.
// Relocation: map_image applies HIGHLOW fixups for base - preferred_base and
// writes the actual base into the mapped header's ImageBase, as Windows does.
// Unlike Windows (which may refuse or, for EXEs, fall back to the preferred
// base) we fail when a move is needed and the image has no relocations.
// Raw data past a section's virtual size is not mapped; the rest of the
// section's virtual range and all gaps read as zero.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/rgb.h"

namespace gaugehost {

// Loader caps; every loop over file data is bounded by one of these.
inline constexpr uint32_t kPeMaxSections = 96;
inline constexpr uint32_t kPeMaxExports = 65536;
inline constexpr uint32_t kPeMaxImageSize = 64u << 20;
inline constexpr uint64_t kPeMaxFileSize = 64u << 20;  // as large as the image it may map
inline constexpr uint32_t kPeMaxImportDescriptors = 4096;
inline constexpr uint32_t kPeMaxResourceDirectoryEntries = 4096;
inline constexpr uint32_t kPeMaxResources = 65536;
inline constexpr uint32_t kPeMaxNameLength = 512;
inline constexpr uint32_t kPePageSize = 4096;

// IMAGE_FILE_* characteristics the loader looks at.
inline constexpr uint16_t kPeFileRelocsStripped = 0x0001;
inline constexpr uint16_t kPeFileExecutableImage = 0x0002;
inline constexpr uint16_t kPeFileDll = 0x2000;

// Data directory indices.
inline constexpr uint32_t kPeDirectoryExport = 0;
inline constexpr uint32_t kPeDirectoryImport = 1;
inline constexpr uint32_t kPeDirectoryResource = 2;
inline constexpr uint32_t kPeDirectoryBaseReloc = 5;

inline constexpr uint32_t kPeResourceBitmap = 2;  // RT_BITMAP

struct PeSection {
    std::string name;  // up to 8 characters, NULs stripped; "/4"-style long names kept as is
    uint32_t virtual_address = 0, virtual_size = 0, raw_offset = 0, raw_size = 0,
             characteristics = 0;
    bool readable() const { return (characteristics & 0x40000000u) != 0; }    // MEM_READ
    bool writable() const { return (characteristics & 0x80000000u) != 0; }    // MEM_WRITE
    bool executable() const { return (characteristics & 0x20000000u) != 0; }  // MEM_EXECUTE
    // Bytes the section occupies in the image: its virtual size, or its raw
    // size when the virtual size is 0 (as Windows reads it).
    uint32_t span() const { return virtual_size != 0 ? virtual_size : raw_size; }
    // Bytes copied from the file: raw data beyond the span is not mapped.
    uint32_t loaded_raw_size() const { return raw_size < span() ? raw_size : span(); }
};

struct PeExport {
    std::string name;      // empty if exported by ordinal only
    uint32_t ordinal = 0;  // biased: the export directory's base + index
    uint32_t rva = 0;
};

// One leaf of the resource tree. Numeric ids only; named entries are skipped.
struct PeResource {
    uint32_t type = 0, id = 0, language = 0;
    uint32_t data_rva = 0, size = 0;
};

struct PeDataDirectory {
    uint32_t rva = 0, size = 0;
};

struct PeImage {
    std::string path;  // used in every error message
    uint16_t machine = 0, characteristics = 0;
    uint32_t pe_header_offset = 0;  // e_lfanew: where "PE\0\0" starts
    uint32_t preferred_base = 0, size_of_image = 0, size_of_headers = 0,
             entry_rva = 0;  // entry 0 = none
    uint32_t section_alignment = 0, file_alignment = 0;
    std::array<PeDataDirectory, 16> directories{};  // absent ones are {0, 0}
    std::vector<PeSection> sections;
    std::string export_module_name;  // name field of the export directory ("" if no exports)
    std::vector<PeExport>
        exports;  // by ordinal; a function with several names appears once per name
    uint32_t import_descriptor_count = 0;  // 0 when there is no import directory
    std::vector<uint32_t>
        relocation_rvas;  // IMAGE_REL_BASED_HIGHLOW fixups (ABSOLUTE padding skipped)
    bool has_relocation_directory = false;
    std::vector<PeResource> resources;
    std::vector<uint8_t> file;  // the whole file

    const PeExport* find_export(
        std::string_view name) const;  // exact, case-sensitive; null if absent
    const PeExport* find_export_ordinal(uint32_t ordinal) const;
    const PeResource* find_resource(uint32_t type, uint32_t id, uint32_t language) const;
    const PeSection* section_at(uint32_t rva) const;  // the section whose span holds rva, or null
};

// Validates everything the policy above lists; throws HostError.
PeImage parse_pe(std::vector<uint8_t> file, std::string path);
// Reads the file (clear error if missing, unreadable or over 64 MiB) and parses it.
PeImage load_pe_file(const std::string& path);

// A run of pages with one protection. rva and size are page-aligned.
struct MappedRegion {
    uint32_t rva = 0, size = 0;
    bool read = false, write = false, execute = false;
};

struct MappedImage {
    uint32_t base = 0;
    std::vector<uint8_t> memory;  // size_of_image rounded up to 4096; memory[0] sits at base
    std::vector<MappedRegion>
        regions;  // headers (read-only) + one per non-empty section, by its characteristics
};

// Lays the headers and sections out at `base` (any non-zero 64 KiB-aligned
// base with room for the image below 4 GiB) and applies base relocations for
// base - preferred_base, checking that each fixup lies inside the image.
// Throws if relocation is needed but the image has none
// (IMAGE_FILE_RELOCS_STRIPPED or no relocation directory).
MappedImage map_image(const PeImage& image, uint32_t base);

// The same layout page by page, without a copy of what the file holds as it
// stands: a page the file holds whole in one run, and no fixup or the base
// field writes, is read from the file in place; the others (the headers,
// pages with fixups, a section's last page with its zeros, pages past the
// raw data) are laid out in `memory`. It reads the image's file, so the
// image must outlive it; the same checks and errors as map_image.
struct PagedImage {
    uint32_t base = 0, size = 0;        // size_of_image rounded up to 4096
    std::vector<MappedRegion> regions;  // as MappedImage::regions
    // Page p's 4096 bytes (at RVA p * 4096), in the file or in `memory`.
    std::vector<const uint8_t*> pages;
    std::vector<uint8_t> memory;

    PagedImage() = default;
    PagedImage(PagedImage&&) = default;  // `pages` keep pointing into the moved buffers
    PagedImage& operator=(PagedImage&&) = default;
    PagedImage(const PagedImage&) = delete;
    PagedImage& operator=(const PagedImage&) = delete;
};
PagedImage page_image(const PeImage& image, uint32_t base);

// An 8-bpp device-independent bitmap, rows top-down.
struct DibBitmap {
    std::string path;  // the module it came from, for error messages
    uint32_t id = 0;   // its resource id
    uint32_t width = 0, height = 0;
    uint16_t bits_per_pixel = 0;
    uint32_t compression = 0;
    uint32_t colors_used = 0;     // palette entries (256 when biClrUsed is 0)
    bool bottom_up = true;        // how the rows were stored (positive biHeight)
    std::vector<Rgb> palette;     // colors_used entries
    std::vector<uint8_t> pixels;  // top-down, width * height palette indices, no padding
    // (x, y) from the top-left corner; throws if outside the bitmap.
    uint8_t index_at(uint32_t x, uint32_t y) const;
    Rgb at(uint32_t x, uint32_t y) const;
};

// RT_BITMAP resource `id` in `language`: BITMAPINFOHEADER + RGBQUAD palette +
// pixel rows padded to 4 bytes (no BITMAPFILEHEADER, as Windows stores bitmap
// resources). Only 8 bpp BI_RGB is accepted; anything else, data that runs
// past the resource, or a pixel whose index is beyond the palette is an error
// naming the file and the bitmap id.
DibBitmap decode_bitmap(const PeImage& image, uint32_t id, uint32_t language);
// The pixels (width x height) the header of bitmap `id` claims, without
// decoding it, so a caller can refuse work before it allocates; 0 when there
// is no such bitmap or its header is unreadable (decode_bitmap then says why).
uint64_t bitmap_pixel_count(const PeImage& image, uint32_t id, uint32_t language);
// Its width and height as the header claims them (each at most 2^31); 0 x 0
// when bitmap_pixel_count is 0.
struct BitmapExtent {
    uint32_t width = 0, height = 0;
};
BitmapExtent bitmap_extent(const PeImage& image, uint32_t id, uint32_t language);

}  // namespace gaugehost
