// Parsing: file bytes -> PeImage. Each step validates what it reads and
// fails with the file name first; nothing here allocates by a size taken from
// the file without a cap.
#include "host/pe/pe_image.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "host/error.h"
#include "host/input_file.h"
#include "host/pe/pe_reader.h"

namespace gaugehost {

using pe_detail::ByteReader;
using pe_detail::hex;
using pe_detail::ImageReader;

namespace {

constexpr uint32_t kDosHeaderSize = 64;
constexpr uint16_t kDosSignature = 0x5A4D;  // "MZ", little-endian
constexpr uint32_t kFileHeaderSize = 20;
// NumberOfRvaAndSizes sits at offset 92 and takes four bytes, so the data directories begin at 96,
// counted from the start of the optional header.
constexpr uint32_t kOptionalHeaderFixedSize = 96;  // PE32, up to NumberOfRvaAndSizes
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kExportDirectorySize = 40;
constexpr uint32_t kImportDescriptorSize = 20;
constexpr uint16_t kMachineI386 = 0x14c;
constexpr uint16_t kMagicPe32 = 0x10b;

// Used for the refusal message alone: parse_headers accepts i386 and names what it found instead.
const char* machine_name(uint16_t machine) {
    switch (machine) {
        case 0x14c:
            return "i386";
        case 0x8664:
            return "x86-64";
        case 0x200:
            return "IA-64";
        case 0x1c0:
            return "ARM";
        case 0x1c2:
            return "ARM Thumb";
        case 0x1c4:
            return "ARM Thumb-2";
        case 0xaa64:
            return "ARM64";
        case 0x166:
            return "MIPS R4000";
        case 0x1f0:
            return "PowerPC";
        case 0x184:
            return "Alpha";
        default:
            return "unknown";
    }
}

const char* magic_name(uint16_t magic) {
    switch (magic) {
        case 0x10b:
            return "PE32";
        case 0x20b:
            return "PE32+";
        case 0x107:
            return "ROM image";
        default:
            return "unknown";
    }
}

// The type is the top four bits of a relocation entry, so values run from 0 to 15. Types 5 and 7
// mean different things on different machines; parse_relocations refuses them, so the text serves
// only its message.
const char* relocation_type_name(uint32_t type) {
    switch (type) {
        case 0:
            return "ABSOLUTE";
        case 1:
            return "HIGH";
        case 2:
            return "LOW";
        case 3:
            return "HIGHLOW";
        case 4:
            return "HIGHADJ";
        case 5:
            return "MIPS_JMPADDR or ARM_MOV32";
        case 7:
            return "THUMB_MOV32";
        case 9:
            return "MIPS_JMPADDR16";
        case 10:
            return "DIR64";
        default:
            return "reserved";
    }
}

// A power of two has one bit set, and subtracting 1 clears it: 0x1000 & 0xfff is 0, while 12 & 11
// is 8. Zero would pass that test too, so it is ruled out first.
bool is_power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Rounds up to a multiple: 0x1234 by 0x1000 gives 0x2000, and 0x1000 stays as it is. The alignment
// must not be 0; check_sections passes the section alignment, which parse_headers has already
// found to be a power of two.
uint64_t align_up(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// The second number is a length, not an end.
std::string range(uint64_t start, uint64_t size) { return hex(start) + "+" + hex(size); }

// The directory's own extent must lie inside the image; the RVAs it holds
// are checked as they are read.
void check_directory_in_image(const PeImage& image, const PeDataDirectory& directory,
                              const std::string& what) {
    // The sum is made in 64 bits. In 32 bits, RVA 0xfffff000 with size 0x2000 would wrap to 0x1000
    // and pass. A directory that ends exactly at the image's end is accepted.
    if (uint64_t{directory.rva} + directory.size > image.size_of_image) {
        fail(image.path, what + " " + range(directory.rva, directory.size) +
                             " lies outside the image (size of image " + hex(image.size_of_image) +
                             ")");
    }
}

// Fills in the header fields and the section list. It has to run before the other steps: they
// divide by the section alignment, bound RVAs by size_of_image and take their directories from
// here. The checks inside are ordered too, since each later read relies on counts and sizes
// already tested.
void parse_headers(PeImage& image, const ByteReader& in) {
    // The length is asked first, so that an empty or one-byte file is reported as not being a PE
    // file rather than as a failed read.
    if (!in.holds(0, 2) || in.u16(0, "DOS signature") != kDosSignature) {
        fail(image.path, "not a PE file: no MZ signature");
    }
    // These four bytes end at offset 64, so once they are read the whole DOS header is known to be
    // in the file.
    const uint32_t lfanew = in.u32(0x3c, "DOS header (e_lfanew)");
    if (lfanew < kDosHeaderSize || uint64_t{lfanew} + 4 > in.size()) {
        fail(image.path, "bad e_lfanew " + hex(lfanew) +
                             ": the PE header must start after the 64-byte DOS header and "
                             "inside the file (size " +
                             hex(in.size()) + ")");
    }
    image.pe_header_offset = lfanew;
    if (in.u32(lfanew, "PE signature") != 0x00004550) {
        fail(image.path, "not a PE file: no \"PE\\0\\0\" signature at e_lfanew " + hex(lfanew));
    }

    // The COFF file header follows the four signature bytes. With e_lfanew 0x80 it starts at 0x84,
    // and the optional header at 0x98.
    const uint64_t fh = uint64_t{lfanew} + 4;
    in.need(fh, kFileHeaderSize, "COFF file header");
    image.machine = in.u16(fh + 0, "machine");
    const uint16_t section_count = in.u16(fh + 2, "number of sections");
    const uint16_t optional_size = in.u16(fh + 16, "size of optional header");
    image.characteristics = in.u16(fh + 18, "characteristics");
    if (image.machine != kMachineI386) {
        fail(image.path, "machine " + hex(image.machine) + " (" + machine_name(image.machine) +
                             ") is not i386 (0x14c)");
    }

    const uint64_t oh = fh + kFileHeaderSize;
    // The magic is checked before other optional header fields are read because it decides their
    // layout: PE32+ has an eight-byte image base and starts its directories at 112 instead of 96.
    const uint16_t magic = in.u16(oh, "optional header magic");
    if (magic != kMagicPe32) {
        fail(image.path, "optional header magic " + hex(magic) + " (" + magic_name(magic) +
                             ") is not PE32 (0x10b)");
    }
    if ((image.characteristics & kPeFileExecutableImage) == 0) {
        fail(image.path,
             "not an executable image (IMAGE_FILE_EXECUTABLE_IMAGE not set in "
             "characteristics " +
                 hex(image.characteristics) + ")");
    }
    // A program file has the executable flag as well, so that flag does not tell a DLL; this one
    // does.
    if ((image.characteristics & kPeFileDll) == 0) {
        fail(image.path, "not a DLL (IMAGE_FILE_DLL not set in characteristics " +
                             hex(image.characteristics) + ")");
    }
    if (section_count == 0) fail(image.path, "the image has no sections");
    // The cap also bounds the reserve for the section list further down.
    if (section_count > kPeMaxSections) {
        fail(image.path, "the image has " + std::to_string(section_count) +
                             " sections; the loader accepts at most " +
                             std::to_string(kPeMaxSections));
    }
    // The fixed fields are read up to offset 96 below, and the section table is found from this
    // size, so a shorter header would let the two overlap.
    if (optional_size < kOptionalHeaderFixedSize) {
        fail(image.path, "optional header size " + hex(optional_size) +
                             " is smaller than the PE32 fixed fields (0x60)");
    }
    in.need(oh, optional_size, "optional header");

    image.entry_rva = in.u32(oh + 16, "entry point");
    image.preferred_base = in.u32(oh + 28, "image base");
    image.section_alignment = in.u32(oh + 32, "section alignment");
    image.file_alignment = in.u32(oh + 36, "file alignment");
    image.size_of_image = in.u32(oh + 56, "size of image");
    image.size_of_headers = in.u32(oh + 60, "size of headers");
    const uint32_t directory_count_field = in.u32(oh + 92, "number of data directories");
    // Windows reads at most 16 directories whatever the field says.
    const uint32_t directory_count = std::min<uint32_t>(directory_count_field, 16);
    // Reckoned with the capped count: 16 directories need 96 + 128 = 224 bytes, 2 need 112. The
    // cap also keeps the product from overflowing.
    if (optional_size < kOptionalHeaderFixedSize + 8 * directory_count) {
        fail(image.path, "optional header size " + hex(optional_size) + " is too small for its " +
                             std::to_string(directory_count) + " data directories");
    }
    // Each directory is an RVA and a size of four bytes each: directory 1 has its RVA at 104 and
    // its size at 108 of the optional header.
    for (uint32_t i = 0; i < directory_count; ++i) {
        image.directories[i].rva = in.u32(oh + 96 + 8 * i, "data directory");
        image.directories[i].size = in.u32(oh + 100 + 8 * i, "data directory");
    }

    // With sections starting on page boundaries, no two share a page, so image_regions can give
    // each its own protection.
    if (!is_power_of_two(image.section_alignment) || image.section_alignment < kPePageSize) {
        fail(image.path, "section alignment " + hex(image.section_alignment) +
                             " is not a power of two of at least one 4 KiB page");
    }
    if (!is_power_of_two(image.file_alignment) || image.file_alignment < 0x200 ||
        image.file_alignment > 0x10000 || image.file_alignment > image.section_alignment) {
        fail(image.path, "file alignment " + hex(image.file_alignment) +
                             " is not a power of two from 0x200 to 0x10000 and at most the "
                             "section alignment " +
                             hex(image.section_alignment));
    }
    // The same alignment check_base asks of any base. A preferred base of 0 passes here but cannot
    // be mapped at, so such an image has to be relocated.
    if (image.preferred_base % 0x10000 != 0) {
        fail(image.path, "preferred base " + hex(image.preferred_base) + " is not 64 KiB aligned");
    }
    if (image.size_of_image == 0) fail(image.path, "size of image is 0");
    // Mapping allocates a buffer of about this size, so the limit bounds that memory, whatever the
    // size of the file.
    if (image.size_of_image > kPeMaxImageSize) {
        fail(image.path,
             "size of image " + hex(image.size_of_image) + " exceeds the loader's limit of 64 MiB");
    }
    // Ending exactly at 4 GiB is allowed: base 0xffff0000 with size 0x10000 gives 2^32, which is
    // not above the limit.
    if (uint64_t{image.preferred_base} + image.size_of_image > (uint64_t{1} << 32)) {
        fail(image.path, "image at preferred base " + hex(image.preferred_base) + " of size " +
                             hex(image.size_of_image) + " does not fit below 4 GiB");
    }
    // The table follows the optional header at its stated size, not at the end of the directories
    // that were read. An optional header at 0x98 of size 0xe0 puts it at 0x178, and three section
    // headers then end at 0x1f0.
    const uint64_t section_table = oh + optional_size;
    const uint64_t headers_end = section_table + uint64_t{kSectionHeaderSize} * section_count;
    if (image.size_of_headers < headers_end) {
        fail(image.path, "size of headers " + hex(image.size_of_headers) +
                             " does not cover the section table, which ends at " +
                             hex(headers_end));
    }
    // Together with the check before it, this puts the whole section table inside the file: its
    // end is at most size_of_headers, which is at most the file's size.
    if (image.size_of_headers > in.size()) {
        fail(image.path, "truncated: the headers (size of headers " + hex(image.size_of_headers) +
                             ") run past the end of the file (size " + hex(in.size()) + ")");
    }
    if (image.size_of_headers > image.size_of_image) {
        fail(image.path, "size of headers " + hex(image.size_of_headers) +
                             " exceeds the size of image " + hex(image.size_of_image));
    }
    // An entry RVA of 0 passes; in a DLL it means that there is no entry point.
    if (image.entry_rva >= image.size_of_image) {
        fail(image.path, "entry point RVA " + hex(image.entry_rva) +
                             " lies outside the image (size of image " + hex(image.size_of_image) +
                             ")");
    }

    image.sections.reserve(section_count);
    for (uint32_t i = 0; i < section_count; ++i) {
        const uint64_t sh = section_table + uint64_t{kSectionHeaderSize} * i;
        PeSection section;
        // The name field is eight bytes padded with zeros. A name of exactly eight characters has
        // no terminator, hence the fixed bound besides the test for zero.
        for (uint32_t k = 0; k < 8; ++k) {
            const uint8_t c = in.u8(sh + k, "section name");
            if (c == 0) break;
            section.name.push_back(static_cast<char>(c));
        }
        section.virtual_size = in.u32(sh + 8, "section virtual size");
        section.virtual_address = in.u32(sh + 12, "section virtual address");
        section.raw_size = in.u32(sh + 16, "section raw size");
        section.raw_offset = in.u32(sh + 20, "section raw offset");
        section.characteristics = in.u32(sh + 36, "section characteristics");
        image.sections.push_back(std::move(section));
    }
}

// Checks each section against the file, the image and the section before it. Sections must be
// listed by rising address, which makes comparing neighbours enough to find overlaps. ImageReader
// is made after this in parse_pe.
void check_sections(const PeImage& image, uint64_t file_size) {
    // The headers take up address space in whole alignment units: 0x400 bytes of headers at
    // alignment 0x1000 keep sections out of everything below 0x1000.
    const uint64_t headers_mapped = align_up(image.size_of_headers, image.section_alignment);
    uint64_t previous_end = headers_mapped;
    std::string previous = "the headers";
    for (const PeSection& s : image.sections) {
        const std::string name = "section " + (s.name.empty() ? std::string("(unnamed)") : s.name);
        // A section of uninitialised data has no bytes in the file, so its raw offset means
        // nothing and is not checked.
        if (s.raw_size != 0) {
            if (uint64_t{s.raw_offset} + s.raw_size > file_size) {
                fail(image.path, name + " raw data " + range(s.raw_offset, s.raw_size) +
                                     " lies outside the file (size " + hex(file_size) + ")");
            }
            if (s.raw_offset < image.size_of_headers) {
                fail(image.path, name + " raw data at file offset " + hex(s.raw_offset) +
                                     " overlaps the headers (size of headers " +
                                     hex(image.size_of_headers) + ")");
            }
        }
        if (s.virtual_address % image.section_alignment != 0) {
            fail(image.path, name + " virtual address " + hex(s.virtual_address) +
                                 " is not a multiple of the section alignment " +
                                 hex(image.section_alignment));
        }
        if (s.virtual_address < headers_mapped) {
            fail(image.path, name + " virtual address " + hex(s.virtual_address) +
                                 " overlaps the headers, mapped up to " + hex(headers_mapped));
        }
        if (uint64_t{s.virtual_address} + s.span() > image.size_of_image) {
            fail(image.path, name + " virtual range " + range(s.virtual_address, s.span()) +
                                 " lies outside the image (size of image " +
                                 hex(image.size_of_image) + ")");
        }
        if (s.virtual_address < previous_end) {
            fail(image.path, name + " at virtual address " + hex(s.virtual_address) +
                                 " starts before the end of " + previous + " (" +
                                 hex(previous_end) + ")");
        }
        // The end is left unrounded because the next address must be a multiple of the alignment
        // anyway: after an end of 0x1234, at alignment 0x1000, the first address that passes is
        // 0x2000.
        previous_end = uint64_t{s.virtual_address} + s.span();
        previous = name;
    }
}

// Joins three tables: addresses by function index, names, and for each name the index it belongs
// to. Addresses are read and checked first, names are then gathered under their index, and the
// list is written last, in ordinal order. A module without an export directory leaves the list as
// it was.
void parse_exports(PeImage& image, const ImageReader& view) {
    const PeDataDirectory& dir = image.directories[kPeDirectoryExport];
    if (dir.rva == 0 || dir.size == 0) return;
    check_directory_in_image(image, dir, "export directory");
    view.need(dir.rva, kExportDirectorySize, "export directory");

    image.export_module_name =
        view.c_string(view.u32(dir.rva + 12, "export directory"), "export directory name");
    const uint32_t base = view.u32(dir.rva + 16, "export directory");
    const uint32_t function_count = view.u32(dir.rva + 20, "export directory");
    const uint32_t name_count = view.u32(dir.rva + 24, "export directory");
    const uint32_t functions = view.u32(dir.rva + 28, "export directory");
    const uint32_t names = view.u32(dir.rva + 32, "export directory");
    const uint32_t name_ordinals = view.u32(dir.rva + 36, "export directory");
    // Both counts are capped before they size anything; rvas and names_of below are allocated from
    // the function count.
    if (function_count > kPeMaxExports) {
        fail(image.path, "export directory lists " + std::to_string(function_count) +
                             " functions; the loader accepts at most " +
                             std::to_string(kPeMaxExports));
    }
    if (name_count > kPeMaxExports) {
        fail(image.path, "export directory lists " + std::to_string(name_count) +
                             " names; the loader accepts at most " + std::to_string(kPeMaxExports));
    }
    // Whole tables are checked once, with 64-bit lengths, before the loops read them entry by
    // entry.
    view.need(functions, uint64_t{function_count} * 4, "export address table");
    view.need(names, uint64_t{name_count} * 4, "export name pointer table");
    view.need(name_ordinals, uint64_t{name_count} * 2, "export ordinal table");

    std::vector<uint32_t> rvas(function_count);
    for (uint32_t i = 0; i < function_count; ++i) {
        // Ordinals count from the directory's base: with base 5, index 2 is ordinal 7.
        const uint32_t ordinal = base + i;
        rvas[i] = view.u32(functions + uint64_t{i} * 4, "export address table");
        if (rvas[i] == 0) continue;  // an unused slot in the ordinal range
        // An address inside the export directory itself is not code but the text naming another
        // module's export. For a directory at 0x3000 of size 0x100, 0x3050 is a forwarder and
        // 0x3100 is not. Subtracting after the first test avoids a sum that could wrap.
        if (rvas[i] >= dir.rva && rvas[i] - dir.rva < dir.size) {
            fail(image.path, "export ordinal " + std::to_string(ordinal) + " is forwarded to \"" +
                                 view.c_string(rvas[i], "export forwarder") +
                                 "\"; forwarded exports are not supported");
        }
        if (rvas[i] >= image.size_of_image) {
            fail(image.path, "export ordinal " + std::to_string(ordinal) + " RVA " + hex(rvas[i]) +
                                 " lies outside the image (size of image " +
                                 hex(image.size_of_image) + ")");
        }
    }
    // A list for each function, since one function may have several names and the name table does
    // not follow the ordinals.
    std::vector<std::vector<std::string>> names_of(function_count);
    for (uint32_t j = 0; j < name_count; ++j) {
        const std::string name =
            view.c_string(view.u32(names + uint64_t{j} * 4, "export name pointer table"),
                          "export name " + std::to_string(j));
        // The ordinal table holds indexes into the address table, without the base added, so it
        // can be used on rvas directly.
        const uint16_t index = view.u16(name_ordinals + uint64_t{j} * 2, "export ordinal table");
        // In image.exports an empty name marks a function exported by ordinal alone, so a name
        // from the file must not be empty.
        if (name.empty()) fail(image.path, "export name " + std::to_string(j) + " is empty");
        if (index >= function_count) {
            fail(image.path, "export \"" + name + "\" refers to function index " +
                                 std::to_string(index) + ", beyond the " +
                                 std::to_string(function_count) + " exported functions");
        }
        // The last loop passes over unused slots, so a name given to one would vanish without this
        // check.
        if (rvas[index] == 0) {
            fail(image.path,
                 "export \"" + name + "\" names unused ordinal " + std::to_string(base + index));
        }
        names_of[index].push_back(name);
    }
    for (uint32_t i = 0; i < function_count; ++i) {
        if (rvas[i] == 0) continue;
        // A function without names gets one entry, and one with two names gets two entries of the
        // same ordinal and RVA.
        if (names_of[i].empty()) image.exports.push_back({"", base + i, rvas[i]});
        for (std::string& name : names_of[i]) {
            image.exports.push_back({std::move(name), base + i, rvas[i]});
        }
    }
}

// Counted as Windows walks them: up to the first descriptor without a name
// or an import address table.
void parse_imports(PeImage& image, const ImageReader& view) {
    const PeDataDirectory& dir = image.directories[kPeDirectoryImport];
    // Unlike the other directories, a size of 0 is not taken as absence here: the walk ends at a
    // descriptor and does not use the size.
    if (dir.rva == 0) return;
    check_directory_in_image(image, dir, "import directory");
    for (uint32_t i = 0;; ++i) {
        // Tested before the descriptor is read, so the terminator must be among the first
        // kPeMaxImportDescriptors entries; that many full descriptors are already refused.
        if (i == kPeMaxImportDescriptors) {
            fail(image.path, "import directory has no terminating descriptor within " +
                                 std::to_string(kPeMaxImportDescriptors) + " entries");
        }
        const uint64_t at = dir.rva + uint64_t{i} * kImportDescriptorSize;
        const uint32_t name = view.u32(at + 12, "import descriptor");
        const uint32_t address_table = view.u32(at + 16, "import descriptor");
        if (name == 0 || address_table == 0) break;
        image.import_descriptor_count = i + 1;
    }
}

// The directory is a run of blocks, each an eight-byte header of page RVA and block size followed
// by 16-bit entries. The fixups are gathered in file order with repeats kept, and relocate adds
// the move once for each occurrence.
void parse_relocations(PeImage& image, const ImageReader& view) {
    const PeDataDirectory& dir = image.directories[kPeDirectoryBaseReloc];
    if (dir.rva == 0 || dir.size == 0) return;
    check_directory_in_image(image, dir, "relocation directory");
    // Set even when the blocks hold no fixups. needs_fixups asks for it before letting the image
    // move, so a module with nothing to fix can still be relocated if it has the directory.
    image.has_relocation_directory = true;
    // Each block takes at least 8 bytes of the directory, so this ends.
    for (uint64_t offset = 0; offset < dir.size;) {
        const uint64_t left = dir.size - offset;
        const uint64_t at = dir.rva + offset;
        if (left < 8) {
            fail(image.path, "relocation block at RVA " + hex(at) +
                                 " is truncated: " + std::to_string(left) +
                                 " bytes left in the directory, a block header needs 8");
        }
        const uint32_t page = view.u32(at, "relocation block");
        const uint32_t block_size = view.u32(at + 4, "relocation block");
        // At least 8 makes the loop advance, an even size leaves no half entry, and staying within
        // what is left keeps the entries inside the directory.
        if (block_size < 8 || block_size % 2 != 0 || block_size > left) {
            fail(image.path, "relocation block at RVA " + hex(at) + " (page " + hex(page) +
                                 ") has size " + hex(block_size) +
                                 "; it must be even, at least 8 and within the " + hex(left) +
                                 " bytes left in the directory");
        }
        if (page >= image.size_of_image) {
            fail(image.path, "relocation block at RVA " + hex(at) + ": page " + hex(page) +
                                 " lies outside the image (size of image " +
                                 hex(image.size_of_image) + ")");
        }
        // A block of 12 bytes has (12 - 8) / 2 = 2 entries.
        const uint32_t entries = (block_size - 8) / 2;
        for (uint32_t k = 0; k < entries; ++k) {
            const uint16_t entry = view.u16(at + 8 + 2 * k, "relocation entry");
            const uint32_t type = entry >> 12;
            // The top four bits are the type and the low twelve the place in the page: entry
            // 0x3a10 in page 0x1000 is a HIGHLOW fixup at 0x1a10.
            const uint64_t fixup = uint64_t{page} + (entry & 0xfff);
            if (type == 0) continue;  // ABSOLUTE: padding to a 4-byte block size
            if (type != 3) {
                fail(image.path, "relocation type " + std::to_string(type) + " (" +
                                     relocation_type_name(type) + ") at RVA " + hex(fixup) +
                                     " is not supported; only HIGHLOW (3) and ABSOLUTE (0) are");
            }
            // All four bytes must be inside: in an image of size 0x5000 the last RVA accepted is
            // 0x4ffc. A fixup may cross into the next page, which page_image allows for.
            if (fixup + 4 > image.size_of_image) {
                fail(image.path, "relocation fixup at RVA " + hex(fixup) + " (block page " +
                                     hex(page) + ", entry " + std::to_string(k) +
                                     ") lies outside the image (size of image " +
                                     hex(image.size_of_image) + ")");
            }
            image.relocation_rvas.push_back(static_cast<uint32_t>(fixup));
        }
        offset += block_size;
    }
}

// Resource tree: type -> id -> language -> data entry. Offsets inside the
// tree are relative to the directory's start and must stay inside it.
class ResourceWalker {
  public:
    // Keeps references to the image, the reader and the directory entry, so it must not outlive
    // them. The walk changes only the image's resource list, which leaves the referenced directory
    // in place.
    ResourceWalker(PeImage& image, const ImageReader& view)
        : image_(image), view_(view), dir_(image.directories[kPeDirectoryResource]) {}

    void walk() {
        check_directory_in_image(image_, dir_, "resource directory");
        walk_directory(0, 0, {});
    }

  private:
    static constexpr const char* kLevelNames[3] = {"type", "id", "language"};

    // Names the place in the tree reached so far, using the first `level` numbers of the path:
    // level 2 with 2 and 130 gives "resource type 2 id 130", level 0 just "resource".
    std::string where(uint32_t level, const std::array<uint32_t, 3>& path) const {
        std::string text = "resource";
        for (uint32_t i = 0; i < level; ++i) {
            text += std::string(" ") + kLevelNames[i] + " " + std::to_string(path[i]);
        }
        return text;
    }

    void need_inside(uint64_t offset, uint64_t count, const std::string& what) const {
        // The first test keeps the subtraction from wrapping. In a directory of size 0x100, 16
        // bytes at 0xf8 fail, because only 8 are left.
        if (offset > dir_.size || count > dir_.size - offset) {
            fail(image_.path, what + " at offset " + range(offset, count) +
                                  " lies outside the resource directory (size " + hex(dir_.size) +
                                  ")");
        }
    }

    // Reads one directory and goes down into its entries. The path is passed by value, so numbers
    // set for one branch do not reach the caller's copy. Recursion stops at level 2, so at most
    // three calls are nested.
    void walk_directory(uint32_t offset, uint32_t level, std::array<uint32_t, 3> path) {
        const std::string here = where(level, path);
        need_inside(offset, 16, here + " directory");
        // The three levels bound the depth but not the work: many entries pointing at one subtree
        // would have it walked again for each. Offsets already seen are kept for the whole walk,
        // across branches.
        if (!visited_.insert(offset).second) {
            fail(image_.path, here + " directory at offset " + hex(offset) +
                                  " is reached twice (a cycle or a shared subtree)");
        }
        const uint64_t at = uint64_t{dir_.rva} + offset;
        const uint32_t named = view_.u16(at + 12, "resource directory");
        const uint32_t ids = view_.u16(at + 14, "resource directory");
        if (named + ids > kPeMaxResourceDirectoryEntries) {
            fail(image_.path, here + " directory at offset " + hex(offset) + " has " +
                                  std::to_string(named + ids) +
                                  " entries; the loader accepts at most " +
                                  std::to_string(kPeMaxResourceDirectoryEntries));
        }
        need_inside(uint64_t{offset} + 16, uint64_t{named + ids} * 8, here + " directory entries");
        // Named entries and numbered ones lie in one table, so a single loop covers both.
        for (uint32_t k = 0; k < named + ids; ++k) {
            const uint64_t entry = at + 16 + uint64_t{k} * 8;
            const uint32_t name_field = view_.u32(entry, "resource directory entry");
            const uint32_t data_field = view_.u32(entry + 4, "resource directory entry");
            // The top bit says that the field is the offset of a string instead of a number. Such
            // an entry is passed over with all that lies under it, which therefore is not checked
            // either.
            if (name_field & 0x80000000u) continue;  // named: the modules number their resources
            path[level] = name_field;
            const std::string child = where(level + 1, path);
            // The top bit tells a subdirectory from a data entry, and the other 31 bits are the
            // offset from the directory's start: 0x80000050 is a directory at 0x50.
            const bool is_directory = (data_field & 0x80000000u) != 0;
            const uint32_t child_offset = data_field & 0x7fffffffu;
            if (level < 2) {
                if (!is_directory) {
                    fail(image_.path, child + " is a data entry where a directory of " +
                                          kLevelNames[level + 1] + "s was expected");
                }
                walk_directory(child_offset, level + 1, path);
            } else {
                if (is_directory) {
                    fail(image_.path, child +
                                          " is a directory; resource trees have exactly "
                                          "three levels (type, id, language)");
                }
                read_data_entry(child_offset, path, child);
            }
        }
    }

    void read_data_entry(uint32_t offset, const std::array<uint32_t, 3>& path,
                         const std::string& here) {
        need_inside(offset, 16, here + " data entry");
        const uint64_t at = uint64_t{dir_.rva} + offset;
        // The entry itself was found by an offset within the directory, but the address it holds
        // is an RVA of the image. The data may thus lie outside the resource directory, and its
        // bound is size_of_image.
        PeResource resource{path[0], path[1], path[2], view_.u32(at, "resource data entry"),
                            view_.u32(at + 4, "resource data entry")};
        if (uint64_t{resource.data_rva} + resource.size > image_.size_of_image) {
            fail(image_.path, here + " data " + range(resource.data_rva, resource.size) +
                                  " lies outside the image (size of image " +
                                  hex(image_.size_of_image) + ")");
        }
        // Tested before adding, so the list can reach the limit but not pass it.
        if (image_.resources.size() == kPeMaxResources) {
            fail(image_.path, "the resource tree holds more than " +
                                  std::to_string(kPeMaxResources) + " resources");
        }
        image_.resources.push_back(resource);
    }

    PeImage& image_;
    const ImageReader& view_;
    const PeDataDirectory& dir_;
    std::set<uint32_t> visited_;
};

void parse_resources(PeImage& image, const ImageReader& view) {
    const PeDataDirectory& dir = image.directories[kPeDirectoryResource];
    if (dir.rva == 0 || dir.size == 0) return;
    ResourceWalker(image, view).walk();
}

}  // namespace

// Compares names exactly, case included. An empty name finds nothing, rather than the first export
// that has an ordinal alone. The pointer leads into `exports` and holds until that list changes or
// the image goes away.
const PeExport* PeImage::find_export(std::string_view name) const {
    for (const PeExport& e : exports) {
        if (!e.name.empty() && e.name == name) return &e;
    }
    return nullptr;
}

// Where a function has several names, this finds the entry of the name listed first in the file.
const PeExport* PeImage::find_export_ordinal(uint32_t ordinal) const {
    for (const PeExport& e : exports) {
        if (e.ordinal == ordinal) return &e;
    }
    return nullptr;
}

// All three numbers must match; there is no falling back to another language.
const PeResource* PeImage::find_resource(uint32_t type, uint32_t id, uint32_t language) const {
    for (const PeResource& r : resources) {
        if (r.type == type && r.id == id && r.language == language) return &r;
    }
    return nullptr;
}

// The end is exclusive: a section at 0x1000 spanning 0x234 holds 0x1233 but not 0x1234. RVAs in
// the headers or in gaps between sections give null.
const PeSection* PeImage::section_at(uint32_t rva) const {
    for (const PeSection& s : sections) {
        if (rva >= s.virtual_address && rva - s.virtual_address < s.span()) return &s;
    }
    return nullptr;
}

// The order matters. The bytes are moved into the image before `in` is made over them, and the
// headers and sections are checked before `view` reads by RVA through them. The four directory
// steps then work on an image whose layout is known to hold together.
PeImage parse_pe(std::vector<uint8_t> file, std::string path) {
    PeImage image;
    image.path = std::move(path);
    image.file = std::move(file);
    const ByteReader in(image.file, image.path);
    parse_headers(image, in);
    check_sections(image, in.size());
    const ImageReader view(image);
    parse_exports(image, view);
    parse_imports(image, view);
    parse_relocations(image, view);
    parse_resources(image, view);
    return image;
}

PeImage load_pe_file(const std::string& path) {
    // At most the limit plus one byte is read: one byte past the limit tells
    // an oversized file. Only a regular file is read (a FIFO or a device is
    // refused before it could block).
    std::vector<uint8_t> bytes =
        read_input_file(path, kPeMaxFileSize, {"cannot open the module", "cannot read the module"});
    if (bytes.size() > kPeMaxFileSize) {
        fail(path, "the file is larger than the loader's limit of " +
                       std::to_string(kPeMaxFileSize >> 20) + " MiB");
    }
    return parse_pe(std::move(bytes), path);
}

}  // namespace gaugehost
