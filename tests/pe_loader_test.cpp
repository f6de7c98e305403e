// The PE32 loader against small DLLs written byte by byte: a good image and
// its description, every rejection with the file and the fault in the message,
// each limit from both sides, relocation at other bases, exports, resources
// and bitmap decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/error.h"
#include "host/pe/pe_image.h"
#include "support/pe_builder.h"
#include "support/test_paths.h"

namespace gaugehost {
namespace {

using pebuild::Image;
using pebuild::Place;

// parse_pe works on bytes in memory, so no file of this name is needed; the name serves as the
// start of the expected messages.
const std::string kPath = "sample.gau";

// Sections of the sample module, by index into ImageLayout::sections.
constexpr size_t kText = 0, kData = 1, kRdata = 2;

// clang-format off
// push ebp / mov ebp, esp / mov eax, [ImportTable] / mov eax, Linkage /
// pop ebp / ret 4. The two 32-bit addresses are relocated.
const std::vector<uint8_t> kCode = {
    0x55,                          // 0  push ebp
    0x89, 0xE5,                    // 1  mov ebp, esp
    0xA1, 0, 0, 0, 0,              // 3  mov eax, [imm32]   (imm32 at 4)
    0xB8, 0, 0, 0, 0,              // 8  mov eax, imm32     (imm32 at 9)
    0x5D,                          // 13 pop ebp
    0xC2, 0x04, 0x00,              // 14 ret 4
};

// Four colours, so 3 is the highest valid index in kPixels and 4 is the first one out of range.
const std::vector<pebuild::Color> kPalette = {{0, 0, 0}, {255, 0, 0}, {0, 128, 255}, {1, 1, 1}};
// 5 x 3, top-down; the odd width pads every stored row with 3 bytes.
const std::vector<uint8_t> kPixels = {
    0, 1, 2, 3, 0,
    1, 1, 2, 2, 3,
    3, 2, 1, 0, 0,
};
// clang-format on

pebuild::Dib sample_dib() {
    // The fields left alone keep the builder's defaults, which give a bottom-up bitmap with a
    // 40-byte header. The resource is 80 bytes long: 40 of header, 4 colours of 4 bytes, and 3
    // rows of 5 pixels padded to 8. The cut lengths in the bitmap rejections count on this size.
    pebuild::Dib dib;
    dib.width = 5;
    dib.height = 3;
    dib.palette = kPalette;
    dib.pixels = kPixels;
    return dib;
}

// .text, .data (16 bytes in a two-page virtual range), .rdata (raw data longer
// than its virtual size), then the generated .edata, .rsrc and .reloc.
pebuild::ImageLayout sample_layout() {
    pebuild::ImageLayout layout;
    std::vector<uint8_t> data(16, 0);
    // Bytes 8 to 15 become 0x11, 0x22 and so on up to 0x88, which the mapping test looks for at
    // RVA 0x200f. The first eight stay zero as room for ImportTable at 0 and Linkage at 4.
    for (size_t i = 8; i < 16; ++i) data[i] = static_cast<uint8_t>(0x11 * (i - 7));
    // A virtual size of 0 stands for the length of the data: the 17 bytes of code make .text end
    // at 0x1011. The order has to match kText, kData and kRdata.
    layout.sections = {
        {".text", pebuild::kCode, kCode, 0},
        {".data", pebuild::kData, data, 0x1800},
        {".rdata", pebuild::kReadOnly, std::vector<uint8_t>(16, 0xAA), 8},
    };
    layout.entry = Place{kText, 0};
    // The third export has an empty name, so it can be reached by ordinal alone.
    layout.exports = {{"ImportTable", {kData, 0}}, {"Linkage", {kData, 4}}, {"", {kText, 0}}};
    // A pair is the place to patch and the place it points at: RVA 0x1004 holds the address of
    // 0x2000, 0x1009 that of 0x2004, and 0x2004 in .data points back to 0x1000.
    layout.fixups = {{{kText, 4}, {kData, 0}}, {{kText, 9}, {kData, 4}}, {{kData, 4}, {kText, 0}}};
    // Type 2 is a bitmap and type 10 raw data. The ids repeat across types and the languages
    // differ, so a lookup that ignored one of its three keys would find the wrong entry.
    // with_bitmap replaces the data of the first entry, so that one has to stay id 100, language
    // 1033.
    layout.resources = {
        {2, 100, 1033, pebuild::build_dib(sample_dib()), ""},
        {2, 101, 1031, pebuild::build_dib(sample_dib()), ""},
        {2, 0, 1033, pebuild::build_dib(sample_dib()), "LOGO"},
        {10, 100, 1033, {1, 2, 3, 4}, ""},
    };
    return layout;
}

// A new image is built on every call, so a test may spoil its copy without touching another's.
Image sample() { return pebuild::build(sample_layout()); }

// The message of the HostError that parsing throws, or "(accepted)".
std::string parse_error(const std::vector<uint8_t>& bytes) {
    // Only a HostError becomes a message. An exception of another type passes through and fails
    // the test, so a rejection has to be of the loader's own kind.
    try {
        parse_pe(bytes, kPath);
    } catch (const HostError& e) {
        return e.what();
    }
    return "(accepted)";
}

::testing::AssertionResult names_file_and_fault(const std::string& message,
                                                const std::string& fault) {
    // The path must open the message, while the fault may stand anywhere after it. This lets a
    // table give just the part of a long message that matters.
    if (message.rfind(kPath + ": ", 0) == 0 && message.find(fault) != std::string::npos) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "message \"" << message << "\" should start with \""
                                         << kPath << ": \" and contain \"" << fault << "\"";
}

// Resource tree navigation in the built file: the offset (inside the
// resource directory) that entry k of the directory at `dir` points to.
uint32_t resource_entry_field(const Image& image, uint32_t dir, uint32_t k) {
    // An entry is 8 bytes: its name or id, then the offset it points to, hence the 4 at the end.
    // The result is a position in the file, while `dir` counts from the start of the resource
    // directory.
    return image.resource_directory + dir + pebuild::field::resource_entries + 8 * k + 4;
}
uint32_t resource_child(const Image& image, uint32_t dir, uint32_t k) {
    // The top bit of the field says that the entry leads to another directory. It is masked off to
    // leave the plain offset.
    return image.get(resource_entry_field(image, dir, k)) & 0x7fffffffu;
}
// Type 2 is the root's first entry; its directory lists "LOGO" first, then 100 and 101.
uint32_t bitmap_type_dir(const Image& image) { return resource_child(image, 0, 0); }
uint32_t bitmap_100_dir(const Image& image) {
    // Entry 1, not 0, because named entries stand before numbered ones and "LOGO" takes the first
    // place.
    return resource_child(image, bitmap_type_dir(image), 1);
}
uint32_t bitmap_100_data_entry(const Image& image) {
    // Id 100 has a single language, so entry 0 leads to its data entry. The result is a file
    // position; the data's RVA is stored there and its size 4 bytes later.
    return image.resource_directory + resource_child(image, bitmap_100_dir(image), 0);
}

// These helpers turn an offset within one header or table into a file position, the form that
// set_u16, set_u32 and get work on.
uint32_t export_field(const Image& image, uint32_t offset) {
    return image.export_directory + offset;
}
uint32_t optional_field(const Image& image, uint32_t offset) {
    return image.optional_header + offset;
}
uint32_t file_field(const Image& image, uint32_t offset) { return image.file_header + offset; }
uint32_t section_field(const Image& image, std::string_view name, uint32_t offset) {
    return image.section(name).header + offset;
}

// --- A good image -----------------------------------------------------------

TEST(PeLoader, a_good_image_parses_into_its_description) {
    const Image built = sample();
    const PeImage image = parse_pe(built.bytes, kPath);

    EXPECT_EQ(image.path, kPath);
    EXPECT_EQ(image.machine, 0x14c);
    // 0x2102 is the sum of the flags for a DLL (0x2000), a 32-bit machine (0x100) and an
    // executable image (0x2).
    EXPECT_EQ(image.characteristics, 0x2102);
    EXPECT_EQ(image.preferred_base, 0x10000000u);
    EXPECT_EQ(image.section_alignment, 0x1000u);
    EXPECT_EQ(image.file_alignment, 0x200u);
    // Six section headers of 40 bytes end the table at 0x268, which rounds up to 0x400 at a file
    // alignment of 0x200.
    EXPECT_EQ(image.size_of_headers, 0x400u);
    EXPECT_EQ(image.size_of_image, built.size_of_image);
    EXPECT_EQ(image.entry_rva, 0x1000u);
    // The description keeps the file's bytes, which the mapping functions later read the sections
    // from.
    EXPECT_EQ(image.file, built.bytes);

    const std::vector<std::string> names = {".text",  ".data", ".rdata",
                                            ".edata", ".rsrc", ".reloc"};
    // The loop indexes both lists by the same i, so a different count must stop the test first.
    ASSERT_EQ(image.sections.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const PeSection& s = image.sections[i];
        const Image::PlacedSection& placed = built.sections[i];
        EXPECT_EQ(s.name, names[i]);
        EXPECT_EQ(s.virtual_address, placed.virtual_address);
        EXPECT_EQ(s.virtual_size, placed.virtual_size);
        EXPECT_EQ(s.raw_offset, placed.raw_offset);
        EXPECT_EQ(s.raw_size, placed.raw_size);
        EXPECT_TRUE(s.readable());
        // Of the six sections just .text may run and just .data may be written, so comparing with
        // the index covers both the set flags and the clear ones.
        EXPECT_EQ(s.executable(), i == kText);
        EXPECT_EQ(s.writable(), i == kData);
    }
    EXPECT_EQ(image.sections[kText].virtual_address, 0x1000u);
    EXPECT_EQ(image.sections[kData].virtual_address, 0x2000u);
    EXPECT_EQ(image.sections[kRdata].virtual_address, 0x4000u);  // .data spans two pages

    EXPECT_EQ(image.export_module_name, "test.module.gau");
    EXPECT_EQ(image.import_descriptor_count, 0u);
    EXPECT_TRUE(image.has_relocation_directory);
    // The fixups are listed as RVAs, in the order of the layout: two in the code page and one in
    // .data.
    EXPECT_EQ(image.relocation_rvas, (std::vector<uint32_t>{0x1004, 0x1009, 0x2004}));
    // "LOGO" is named and therefore not listed.
    ASSERT_EQ(image.resources.size(), 3u);
}

TEST(PeLoader, exports_are_found_by_name_and_by_ordinal) {
    const Image built = sample();
    const PeImage image = parse_pe(built.bytes, kPath);
    struct Case {
        const char* name;
        uint32_t ordinal;
        uint32_t rva;
    };
    // Ordinals start at 1 with the builder's default base and follow the order of the layout's
    // exports.
    const Case cases[] = {{"ImportTable", 1, built.rva({kData, 0})},
                          {"Linkage", 2, built.rva({kData, 4})},
                          {"", 3, built.rva({kText, 0})}};
    ASSERT_EQ(image.exports.size(), 3u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ordinal);
        const PeExport* by_ordinal = image.find_export_ordinal(c.ordinal);
        ASSERT_NE(by_ordinal, nullptr);
        EXPECT_EQ(by_ordinal->name, c.name);
        EXPECT_EQ(by_ordinal->rva, c.rva);
        if (*c.name) {
            // Both lookups must return the same entry, not just two with equal contents, so the
            // pointers are compared.
            EXPECT_EQ(image.find_export(c.name), by_ordinal);
        }
    }
    EXPECT_EQ(image.find_export("linkage"), nullptr);  // names are case-sensitive
    EXPECT_EQ(image.find_export(""), nullptr);         // ordinal-only exports have no name
    EXPECT_EQ(image.find_export("Missing"), nullptr);
    // Ordinals 0 and 4 lie just outside the valid range of 1 to 3, one on either side.
    EXPECT_EQ(image.find_export_ordinal(0), nullptr);
    EXPECT_EQ(image.find_export_ordinal(4), nullptr);
}

TEST(PeLoader, export_ordinals_count_from_the_directory_base) {
    pebuild::ImageLayout layout = sample_layout();
    // With a base of 7 the three exports get ordinals 7, 8 and 9, so Linkage, the second, is 8.
    // Ordinal 1 must now find nothing, which shows that the base is subtracted and that a plain
    // index is not accepted.
    layout.ordinal_base = 7;
    const PeImage image = parse_pe(pebuild::build(layout).bytes, kPath);
    ASSERT_NE(image.find_export("Linkage"), nullptr);
    EXPECT_EQ(image.find_export("Linkage")->ordinal, 8u);
    EXPECT_EQ(image.find_export_ordinal(1), nullptr);
    ASSERT_NE(image.find_export_ordinal(9), nullptr);
    EXPECT_EQ(image.find_export_ordinal(9)->name, "");
}

TEST(PeLoader, resources_are_found_by_type_id_and_language) {
    const Image built = sample();
    const PeImage image = parse_pe(built.bytes, kPath);
    struct Case {
        uint32_t type, id, language;
        bool found;
        uint32_t size;
    };
    // Taken from the builder, as the tables hold the same bitmap under two ids.
    const uint32_t bitmap_size = static_cast<uint32_t>(pebuild::build_dib(sample_dib()).size());
    const Case cases[] = {
        {2, 100, 1033, true, bitmap_size},
        {2, 100, 1031, false, 0},
        {2, 101, 1031, true, bitmap_size},
        {2, 101, 1033, false, 0},
        {10, 100, 1033, true, 4},
        {3, 100, 1033, false, 0},
        {2, 0, 1033, false, 0},  // the named "LOGO" is not found by any number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.id) + "/" +
                     std::to_string(c.language));
        const PeResource* r = image.find_resource(c.type, c.id, c.language);
        // This stops the test on a mismatch in either direction; after it, a null result can only
        // mean that the row expected none.
        ASSERT_EQ(r != nullptr, c.found);
        if (!r) continue;
        EXPECT_EQ(r->size, c.size);
        // The address counts from the start of the image, not of the resource directory, so it
        // cannot lie below the section.
        EXPECT_GE(r->data_rva, built.section(".rsrc").virtual_address);
    }
    // Type 2 and type 10 both have an id 100 in language 1033, so their data must lie in different
    // places.
    EXPECT_NE(image.find_resource(2, 100, 1033)->data_rva,
              image.find_resource(10, 100, 1033)->data_rva);
}

TEST(PeLoader, loading_a_file_reads_it_and_a_missing_file_is_a_clear_error) {
    const std::string path = testpaths::scratch("pe_loader_sample.gau");
    const Image built = sample();
    {
        // The block ends with the file closed, so the buffered bytes are on disk before the loader
        // opens the same path.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(built.bytes.data(), 1, built.bytes.size(), f), built.bytes.size());
        std::fclose(f);
    }
    const PeImage image = load_pe_file(path);
    EXPECT_EQ(image.path, path);
    EXPECT_EQ(image.file, built.bytes);
    EXPECT_EQ(image.sections.size(), 6u);
    // Removing the file makes the same path serve as the missing one below.
    std::filesystem::remove(path);

    try {
        load_pe_file(path);
        ADD_FAILURE() << "a missing file loaded";
    } catch (const HostError& e) {
        // The whole message is compared, including the system's own wording for a file that does
        // not exist.
        EXPECT_EQ(std::string(e.what()),
                  path + ": cannot open the module: No such file or directory");
    }
    // Some systems open a directory and fail at the first read, others refuse to open it. The
    // check therefore asks for the path and "cannot" and leaves the rest of the message free.
    const std::string directory = std::filesystem::temp_directory_path().string();
    try {
        load_pe_file(directory);
        ADD_FAILURE() << "a directory loaded";
    } catch (const HostError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(directory + ": cannot", 0), 0u) << e.what();
    }
}

// --- Rejections ---------------------------------------------------------------

struct Rejection {
    const char* name;  // the test's name: what is wrong with the file
    // Changes the finished image in place. The recorded offsets in Image, such as pe_header, keep
    // their values even when the bytes are cut short.
    std::function<void(Image&)> spoil;
    std::string fault;  // must appear in the message, after "sample.gau: "
};

// Without this, GoogleTest would print the raw bytes of the struct when it shows a parameter.
void PrintTo(const Rejection& r, std::ostream* os) { *os << r.name; }

class ParseRejection : public ::testing::TestWithParam<Rejection> {};

TEST_P(ParseRejection, is_a_host_error_naming_the_file_and_the_fault) {
    Image built = sample();
    // The untouched sample has to parse first, or a rejection would prove nothing about the change
    // that follows.
    ASSERT_EQ(parse_error(built.bytes), "(accepted)");
    GetParam().spoil(built);
    EXPECT_TRUE(names_file_and_fault(parse_error(built.bytes), GetParam().fault));
}

// The result becomes part of the test's name, so it must be unique in its table and made of
// letters, digits and underscores.
std::string rejection_name(const ::testing::TestParamInfo<Rejection>& info) {
    return info.param.name;
}

namespace f = pebuild::field;

// A row spoils one thing in a valid image, so the message also shows which check comes first. A
// file cut 20 bytes into the section table, at 0x18c, is reported through the size of headers,
// 0x400, which no longer fits. Many values sit close to the valid ones: the section table ends at
// 0x268, 16 directories need 96 + 16 * 8 = 224 bytes where 0xd8 gives 216, and an entry point of
// 0x8000 is the first address past the image.
const Rejection kHeaderRejections[] = {
    {"a_file_without_mz", [](Image& i) { i.bytes[0] = 'X'; }, "not a PE file: no MZ signature"},
    {"an_empty_file", [](Image& i) { i.bytes.clear(); }, "not a PE file: no MZ signature"},
    {"an_e_lfanew_inside_the_dos_header", [](Image& i) { i.set_u32(f::e_lfanew, 0x20); },
     "bad e_lfanew 0x20: the PE header must start after the 64-byte DOS header"},
    {"an_e_lfanew_past_the_end_of_the_file",
     [](Image& i) { i.set_u32(f::e_lfanew, static_cast<uint32_t>(i.bytes.size() - 2)); },
     "bad e_lfanew"},
    {"a_missing_pe_signature", [](Image& i) { i.bytes[i.pe_header + 1] = 'X'; },
     "not a PE file: no \"PE\\0\\0\" signature at e_lfanew 0x80"},
    {"an_x8664_machine", [](Image& i) { i.set_u16(file_field(i, f::machine), 0x8664); },
     "machine 0x8664 (x86-64) is not i386 (0x14c)"},
    {"an_arm_machine", [](Image& i) { i.set_u16(file_field(i, f::machine), 0x1c0); },
     "machine 0x1c0 (ARM) is not i386 (0x14c)"},
    {"an_unknown_machine", [](Image& i) { i.set_u16(file_field(i, f::machine), 0x1234); },
     "machine 0x1234 (unknown) is not i386"},
    {"a_pe32_plus_optional_header", [](Image& i) { i.set_u16(optional_field(i, f::magic), 0x20b); },
     "optional header magic 0x20b (PE32+) is not PE32 (0x10b)"},
    {"a_program_rather_than_a_dll",
     [](Image& i) { i.set_u16(file_field(i, f::characteristics), 0x0102); },
     "not a DLL (IMAGE_FILE_DLL not set in characteristics 0x102)"},
    {"a_non_executable_image",
     [](Image& i) { i.set_u16(file_field(i, f::characteristics), 0x2100); },
     "not an executable image (IMAGE_FILE_EXECUTABLE_IMAGE not set"},
    {"no_sections", [](Image& i) { i.set_u16(file_field(i, f::number_of_sections), 0); },
     "the image has no sections"},
    {"an_optional_header_shorter_than_its_fixed_fields",
     [](Image& i) { i.set_u16(file_field(i, f::size_of_optional_header), 0x5e); },
     "optional header size 0x5e is smaller than the PE32 fixed fields"},
    {"an_optional_header_too_short_for_its_directories",
     [](Image& i) { i.set_u16(file_field(i, f::size_of_optional_header), 0xd8); },
     "optional header size 0xd8 is too small for its 16 data directories"},
    {"a_section_alignment_below_a_page",
     [](Image& i) { i.set_u32(optional_field(i, f::section_alignment), 0x800); },
     "section alignment 0x800 is not a power of two of at least one 4 KiB page"},
    {"a_section_alignment_that_is_no_power_of_two",
     [](Image& i) { i.set_u32(optional_field(i, f::section_alignment), 0x3000); },
     "section alignment 0x3000"},
    {"a_file_alignment_below_512",
     [](Image& i) { i.set_u32(optional_field(i, f::file_alignment), 0x100); },
     "file alignment 0x100 is not a power of two from 0x200 to 0x10000"},
    {"a_file_alignment_above_the_section_alignment",
     [](Image& i) { i.set_u32(optional_field(i, f::file_alignment), 0x2000); },
     "file alignment 0x2000"},
    {"a_preferred_base_off_a_64_kib_boundary",
     [](Image& i) { i.set_u32(optional_field(i, f::image_base), 0x10001000); },
     "preferred base 0x10001000 is not 64 KiB aligned"},
    {"a_size_of_image_of_0", [](Image& i) { i.set_u32(optional_field(i, f::size_of_image), 0); },
     "size of image is 0"},
    {"headers_that_do_not_cover_the_section_table",
     [](Image& i) { i.set_u32(optional_field(i, f::size_of_headers), 0x200); },
     "size of headers 0x200 does not cover the section table, which ends at 0x268"},
    {"headers_larger_than_the_file",
     [](Image& i) { i.set_u32(optional_field(i, f::size_of_headers), 0x100000); },
     "truncated: the headers (size of headers 0x100000) run past the end of the file"},
    {"headers_larger_than_the_image",
     [](Image& i) { i.set_u32(optional_field(i, f::size_of_image), 0x300); },
     "size of headers 0x400 exceeds the size of image 0x300"},
    {"an_entry_point_outside_the_image",
     [](Image& i) { i.set_u32(optional_field(i, f::entry_point), 0x8000); },
     "entry point RVA 0x8000 lies outside the image (size of image 0x8000)"},
    {"raw_data_overlapping_the_headers",
     [](Image& i) { i.set_u32(section_field(i, ".text", f::raw_offset), 0x200); },
     "section .text raw data at file offset 0x200 overlaps the headers (size of headers 0x400)"},
    {"raw_data_outside_the_file",
     [](Image& i) { i.set_u32(section_field(i, ".text", f::raw_offset), 0x10000); },
     "section .text raw data 0x10000+0x200 lies outside the file"},
    {"a_section_mapped_over_the_headers",
     [](Image& i) { i.set_u32(section_field(i, ".text", f::virtual_address), 0); },
     "section .text virtual address 0x0 overlaps the headers, mapped up to 0x1000"},
    {"a_misaligned_section",
     [](Image& i) { i.set_u32(section_field(i, ".data", f::virtual_address), 0x1800); },
     "section .data virtual address 0x1800 is not a multiple of the section alignment 0x1000"},
    {"overlapping_sections",
     [](Image& i) { i.set_u32(section_field(i, ".data", f::virtual_address), 0x1000); },
     "section .data at virtual address 0x1000 starts before the end of section .text (0x1011)"},
    {"a_section_beyond_the_size_of_image",
     [](Image& i) { i.set_u32(section_field(i, ".reloc", f::virtual_size), 0x10000); },
     "section .reloc virtual range 0x7000+0x10000 lies outside the image (size of image 0x8000)"},
    {"a_file_cut_inside_the_dos_header", [](Image& i) { i.bytes.resize(0x30); },
     "truncated: 4 bytes of DOS header (e_lfanew) at offset 0x3c run past the end of the file "
     "(size 0x30)"},
    {"a_file_cut_inside_the_file_header", [](Image& i) { i.bytes.resize(i.file_header + 10); },
     "truncated: 20 bytes of COFF file header at offset 0x84"},
    {"a_file_cut_inside_the_optional_header",
     [](Image& i) { i.bytes.resize(i.optional_header + 100); },
     "truncated: 224 bytes of optional header at offset 0x98"},
    {"a_file_cut_inside_the_section_table", [](Image& i) { i.bytes.resize(i.section_table + 20); },
     "truncated: the headers (size of headers 0x400) run past the end of the file (size 0x18c)"},
    {"a_file_cut_inside_the_last_section",
     [](Image& i) { i.bytes.resize(i.section(".reloc").raw_offset + 1); },
     "section .reloc raw data"},
};
// Every row becomes a test of its own, so one failing rejection does not hide the others.
INSTANTIATE_TEST_SUITE_P(Headers, ParseRejection, ::testing::ValuesIn(kHeaderRejections),
                         rejection_name);

// The directories are picked by their PE index: 0 exports, 1 imports, 2 resources, 5 relocations.
// An entry is an RVA followed by a size, so adding 4 reaches the size. The relocation block starts
// with its page and its size, and its first fixup word is at offset 8: 0xA004 there means type 10
// at page offset 4.
const Rejection kDirectoryRejections[] = {
    {"an_export_directory_outside_the_image",
     [](Image& i) { i.set_u32(i.directory_entry(0), 0x7ff0); },
     "export directory 0x7ff0+0x64 lies outside the image (size of image 0x8000)"},
    {"an_export_address_table_outside_the_image",
     [](Image& i) { i.set_u32(export_field(i, f::export_functions), 0x7fff0000); },
     "export address table at RVA 0x7fff0000+0xc lies outside the image"},
    {"an_exported_function_outside_the_image",
     [](Image& i) {
         // The field holds the RVA of the function table, which file_offset turns into a file
         // position. The first slot belongs to ordinal 1, and 0x8000 is the first RVA past the
         // image.
         i.set_u32(i.file_offset(i.get(export_field(i, f::export_functions))), 0x8000);
     },
     "export ordinal 1 RVA 0x8000 lies outside the image"},
    {"an_export_name_for_an_unused_slot",
     [](Image& i) { i.set_u32(i.file_offset(i.get(export_field(i, f::export_functions))) + 4, 0); },
     "export \"Linkage\" names unused ordinal 2"},
    {"a_forwarded_export",
     [](Image& i) {
         // The third slot is 8 bytes in. A function RVA that points into the export directory
         // itself marks a forwarder, whose target is the text found there. Aiming it at the
         // module's name gives the message a known target to show.
         i.set_u32(i.file_offset(i.get(export_field(i, f::export_functions))) + 8,
                   i.get(export_field(i, f::export_name)));
     },
     "export ordinal 3 is forwarded to \"test.module.gau\"; forwarded exports are not supported"},
    {"an_export_module_name_outside_the_image",
     [](Image& i) { i.set_u32(export_field(i, f::export_name), 0x8000); },
     "export directory name at RVA 0x8000+0x1 lies outside the image"},
    {"more_exported_names_than_the_loader_accepts",
     [](Image& i) { i.set_u32(export_field(i, f::export_name_count), 65537); },
     "export directory lists 65537 names; the loader accepts at most 65536"},
    {"an_import_directory_outside_the_image",
     [](Image& i) {
         // The sample has no import directory, so both its address and its size are set here. The
         // 20 bytes from 0x7ff0 would end at 0x8004, four bytes past the image.
         i.set_u32(i.directory_entry(1), 0x7ff0);
         i.set_u32(i.directory_entry(1) + 4, 20);
     },
     "import directory 0x7ff0+0x14 lies outside the image"},
    {"a_relocation_directory_outside_the_image",
     [](Image& i) { i.set_u32(i.directory_entry(5) + 4, 0x2000); },
     "relocation directory 0x7000+0x2000 lies outside the image (size of image 0x8000)"},
    {"a_relocation_block_smaller_than_its_header",
     [](Image& i) { i.set_u32(i.relocation_directory + 4, 4); },
     "relocation block at RVA 0x7000 (page 0x1000) has size 0x4; it must be even, at least 8"},
    {"a_relocation_block_of_odd_size", [](Image& i) { i.set_u32(i.relocation_directory + 4, 11); },
     "relocation block at RVA 0x7000 (page 0x1000) has size 0xb"},
    {"a_relocation_directory_ending_inside_a_block_header",
     [](Image& i) { i.set_u32(i.directory_entry(5) + 4, i.get(i.directory_entry(5) + 4) + 4); },
     "relocation block at RVA 0x7018 is truncated: 4 bytes left in the directory"},
    {"a_relocation_page_outside_the_image",
     [](Image& i) { i.set_u32(i.relocation_directory, 0x8000); },
     "relocation block at RVA 0x7000: page 0x8000 lies outside the image"},
    {"a_dir64_relocation", [](Image& i) { i.set_u16(i.relocation_directory + 8, 0xA004); },
     "relocation type 10 (DIR64) at RVA 0x1004 is not supported; only HIGHLOW (3) and ABSOLUTE "
     "(0) are"},
    {"a_high_relocation", [](Image& i) { i.set_u16(i.relocation_directory + 8, 0x1004); },
     "relocation type 1 (HIGH) at RVA 0x1004 is not supported"},
    {"a_resource_directory_outside_the_image",
     [](Image& i) { i.set_u32(i.directory_entry(2) + 4, 0x10000); },
     "resource directory 0x6000+0x10000 lies outside the image"},
    {"a_resource_directory_with_too_many_entries",
     [](Image& i) { i.set_u16(i.resource_directory + f::resource_id_count, 4097); },
     "resource directory at offset 0x0 has 4097 entries; the loader accepts at most 4096"},
    {"resource_entries_running_past_the_directory",
     [](Image& i) { i.set_u16(i.resource_directory + f::resource_id_count, 400); },
     "resource directory entries at offset 0x10+0xc80 lies outside the resource directory"},
    {"a_resource_subdirectory_outside_the_directory",
     [](Image& i) { i.set_u32(resource_entry_field(i, 0, 0), 0x80000000u | 0x7000); },
     "resource type 2 directory at offset 0x7000+0x10 lies outside the resource directory"},
    {"a_resource_tree_with_a_cycle",
     [](Image& i) { i.set_u32(resource_entry_field(i, bitmap_type_dir(i), 1), 0x80000000u); },
     "resource type 2 id 100 directory at offset 0x0 is reached twice"},
    {"a_resource_tree_four_levels_deep",
     [](Image& i) {
         // Setting the top bit turns the language's data entry into a directory, which would add a
         // fourth level to the tree.
         const uint32_t at = resource_entry_field(i, bitmap_100_dir(i), 0);
         i.set_u32(at, i.get(at) | 0x80000000u);
     },
     "resource type 2 id 100 language 1033 is a directory; resource trees have exactly three "
     "levels"},
    {"a_resource_type_that_is_data",
     [](Image& i) {
         // Clearing the top bit does the reverse one level up: the bitmap type now claims to lead
         // straight to data.
         const uint32_t at = resource_entry_field(i, 0, 0);
         i.set_u32(at, i.get(at) & 0x7fffffffu);
     },
     "resource type 2 is a data entry where a directory of ids was expected"},
    {"resource_data_outside_the_image",
     [](Image& i) { i.set_u32(bitmap_100_data_entry(i) + 4, 0x10000); },
     "resource type 2 id 100 language 1033 data 0x"},
};
// The same test body runs for this second table; the prefix keeps its test names apart from those
// of the headers.
INSTANTIATE_TEST_SUITE_P(Directories, ParseRejection, ::testing::ValuesIn(kDirectoryRejections),
                         rejection_name);

// --- Limits, from both sides ------------------------------------------------

struct Limit {
    const char* name;
    // The file at the limit (beyond = false) or one step past it.
    std::function<std::vector<uint8_t>(bool beyond)> file;
    // Compared with the message for the file past the limit; the one at the limit has to be
    // accepted.
    std::string fault;  // for the step past
};

void PrintTo(const Limit& l, std::ostream* os) { *os << l.name; }

class ParseLimit : public ::testing::TestWithParam<Limit> {};

TEST_P(ParseLimit, holds_at_the_limit_and_fails_one_step_beyond) {
    // Both sides are needed: a check that is one too strict fails here, and one that is too loose
    // fails on the next line.
    EXPECT_EQ(parse_error(GetParam().file(false)), "(accepted)");
    EXPECT_TRUE(names_file_and_fault(parse_error(GetParam().file(true)), GetParam().fault));
}

std::string limit_name(const ::testing::TestParamInfo<Limit>& info) { return info.param.name; }

// Returns the bytes alone, which is all the limit table needs; the offsets in Image are of use
// inside `spoil`.
std::vector<uint8_t> spoiled(const std::function<void(Image&)>& spoil) {
    Image built = sample();
    spoil(built);
    return built.bytes;
}

std::vector<uint8_t> with_sections(size_t count) {
    // This starts from an empty layout, not from the sample, so the sections counted are the ones
    // added here. An entry point, exports and fixups would bring in more.
    pebuild::ImageLayout layout;
    for (size_t i = 0; i < count; ++i) {
        layout.sections.push_back({".s" + std::to_string(i), pebuild::kData, {1, 2, 3, 4}, 0});
    }
    return pebuild::build(layout).bytes;
}

std::vector<uint8_t> with_exports(size_t count) {
    pebuild::ImageLayout layout = sample_layout();
    // The exports have no names, so the limit on functions is reached without touching the
    // separate limit on names. Sharing one target is allowed and keeps the image small.
    layout.exports.assign(count, pebuild::Export{"", {kText, 0}});
    return pebuild::build(layout).bytes;
}

std::vector<uint8_t> with_resource_types(uint32_t count) {
    pebuild::ImageLayout layout = sample_layout();
    // The sample's own resources are dropped, so the root directory gets exactly one entry for
    // each number from 1 to `count`.
    layout.resources.clear();
    for (uint32_t t = 1; t <= count; ++t)
        layout.resources.push_back({t, 1, 1033, {1, 2, 3, 4}, ""});
    return pebuild::build(layout).bytes;
}

// An .idata section holding these (name, import address table) descriptors
// and a null one after them, named by the import directory.
std::vector<uint8_t> with_imports(const std::vector<std::pair<uint32_t, uint32_t>>& descriptors) {
    pebuild::ImageLayout layout = sample_layout();
    // A descriptor is 20 bytes. One more than given is reserved and stays zero, to end the list.
    std::vector<uint8_t> idata(20 * (descriptors.size() + 1), 0);
    for (size_t d = 0; d < descriptors.size(); ++d) {
        // The name's RVA lies 12 bytes into a descriptor and that of the import address table 16
        // bytes in, the two fields that decide where the list ends.
        pebuild::put_u32(idata, 20 * d + 12, descriptors[d].first);
        pebuild::put_u32(idata, 20 * d + 16, descriptors[d].second);
    }
    // Added behind the three sample sections, so kText, kData and kRdata still index the right
    // ones for the exports and fixups.
    layout.sections.push_back({".idata", pebuild::kData, idata, 0});
    Image built = pebuild::build(layout);
    // The directory can be filled in after the build alone, when the section has been given its
    // address.
    built.set_u32(built.directory_entry(1), built.section(".idata").virtual_address);
    built.set_u32(built.directory_entry(1) + 4, static_cast<uint32_t>(idata.size()));
    return built.bytes;
}

std::vector<uint8_t> with_import_descriptors(uint32_t count) {
    // The zero descriptor that with_imports adds also counts towards the cap: 4095 and the
    // terminator make 4096 and pass, while 4096 push the terminator out of reach.
    return with_imports(std::vector<std::pair<uint32_t, uint32_t>>(count, {0x1000, 0x2000}));
}

TEST(PeLoader, import_descriptors_are_counted_up_to_one_without_a_name_or_an_address_table) {
    struct Case {
        std::vector<std::pair<uint32_t, uint32_t>> descriptors;
        uint32_t count;
    };
    const Case cases[] = {
        {{}, 0},  // the terminator alone, as MinGW writes it
        {{{0x1000, 0x2000}, {0x1000, 0x2000}}, 2},
        {{{0x1000, 0x2000}, {0, 0x2000}, {0x1000, 0x2000}}, 1},  // no name ends the list
        {{{0x1000, 0x2000}, {0x1000, 0}, {0x1000, 0x2000}}, 1},  // no address table ends it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.descriptors.size());
        // In the last two cases a complete descriptor follows the broken one, so a count that
        // merely skipped the gap would give 2.
        EXPECT_EQ(parse_pe(with_imports(c.descriptors), kPath).import_descriptor_count, c.count);
    }
}

// A row builds its file twice, at the limit and one step past it. The step is mostly a single byte
// or entry; where a value must stay even or in a certain form, it is the next one that breaks the
// rule.
const Limit kLimits[] = {
    {"ninety_six_sections", [](bool beyond) { return with_sections(beyond ? 97 : 96); },
     "the image has 97 sections; the loader accepts at most 96"},
    {"an_e_lfanew_right_after_the_dos_header",
     [](bool beyond) {
         // 0x40 puts the PE header directly behind the 64-byte DOS header.
         pebuild::ImageLayout layout = sample_layout();
         layout.e_lfanew = 0x40;
         Image built = pebuild::build(layout);
         // The headers stay where they were built and just the pointer moves, to an offset inside
         // the DOS header.
         if (beyond) built.set_u32(f::e_lfanew, 0x3c);
         return built.bytes;
     },
     "bad e_lfanew 0x3c"},
    {"raw_data_ending_at_the_end_of_the_file",
     [](bool beyond) {
         // .reloc is last in the file: it starts at 0x1000 and its 0x200 bytes end at 0x1200, the
         // size of the file. One byte more runs past it.
         return spoiled([beyond](Image& i) {
             const uint32_t at = section_field(i, ".reloc", f::raw_size);
             i.set_u32(at, i.get(at) + (beyond ? 1 : 0));
         });
     },
     "section .reloc raw data 0x1000+0x201 lies outside the file (size 0x1200)"},
    {"a_section_ending_at_the_size_of_image",
     [](bool beyond) {
         // .reloc is also last in memory, with 0x18 bytes from 0x7000. A size of image of 0x7018
         // just covers it, though it is not a multiple of the section alignment, and 0x7017 does
         // not.
         return spoiled([beyond](Image& i) {
             const auto& reloc = i.section(".reloc");
             i.set_u32(optional_field(i, f::size_of_image),
                       reloc.virtual_address + reloc.virtual_size - (beyond ? 1 : 0));
         });
     },
     "section .reloc virtual range 0x7000+0x18 lies outside the image (size of image 0x7017)"},
    {"an_image_ending_at_4_gib",
     [](bool beyond) {
         // 0xffff0000 + 0x10000 is exactly 2 to the 32nd, which is still allowed. That sum does
         // not fit in 32 bits, so a check made in 32-bit arithmetic would see 0.
         return spoiled([beyond](Image& i) {
             i.set_u32(optional_field(i, f::image_base), 0xffff0000);
             i.set_u32(optional_field(i, f::size_of_image), 0x10000 + (beyond ? 1 : 0));
         });
     },
     "image at preferred base 0xffff0000 of size 0x10001 does not fit below 4 GiB"},
    {"a_size_of_image_of_64_mib",
     [](bool beyond) {
         // Raising the size of image just leaves unused address space behind the last section, so
         // no other check is affected.
         return spoiled([beyond](Image& i) {
             i.set_u32(optional_field(i, f::size_of_image), (64u << 20) + (beyond ? 1 : 0));
         });
     },
     "size of image 0x4000001 exceeds the loader's limit of 64 MiB"},
    {"an_export_directory_ending_at_the_size_of_image",
     [](bool beyond) {
         // The export directory starts at 0x5000, so a size of 0x3000 takes it exactly to 0x8000,
         // across the sections that follow.
         return spoiled([beyond](Image& i) {
             const uint32_t rva = i.get(i.directory_entry(0));
             i.set_u32(i.directory_entry(0) + 4, i.size_of_image - rva + (beyond ? 1 : 0));
         });
     },
     "export directory 0x5000+0x3001 lies outside the image (size of image 0x8000)"},
    {"an_export_name_for_the_last_function",
     [](bool beyond) {
         return spoiled([beyond](Image& i) {
             // The table of 16-bit words ties a name to a function by index, counted from 0
             // without the ordinal base. Its first word belongs to "ImportTable".
             const uint32_t ordinals =
                 i.file_offset(i.get(export_field(i, f::export_name_ordinals)));
             // Index 2 is the last of three functions. Two names may share a function, so pointing
             // this one there is accepted.
             i.set_u16(ordinals, beyond ? 3 : 2);
         });
     },
     "export \"ImportTable\" refers to function index 3, beyond the 3 exported functions"},
    {"sixty_five_thousand_five_hundred_thirty_six_exports",
     [](bool beyond) { return with_exports(beyond ? 65537 : 65536); },
     "export directory lists 65537 functions; the loader accepts at most 65536"},
    {"a_relocation_block_filling_its_directory",
     [](bool beyond) {
         return spoiled([beyond](Image& i) {
             // The directory holds two blocks of 12 bytes, 0x18 in all. Taking 2 off leaves 0x16,
             // of which the second block, starting at 0xc, can have just 0xa.
             if (beyond) i.set_u32(i.directory_entry(5) + 4, i.get(i.directory_entry(5) + 4) - 2);
         });
     },
     "relocation block at RVA 0x700c (page 0x2000) has size 0xc; it must be even, at least 8 and "
     "within the 0xa bytes left in the directory"},
    {"a_fixup_in_the_last_four_bytes_of_the_image",
     [](bool beyond) {
         return spoiled([beyond](Image& i) {
             // This moves the first block to the last page, 0x7000. The top four bits of an entry
             // are the type, 3 for HIGHLOW, and the rest is the offset in the page: 0x3ffc patches
             // 0x7ffc to 0x7fff, the last four bytes, and 0x3ffd would need one more.
             i.set_u32(i.relocation_directory, i.size_of_image - 0x1000);
             i.set_u16(i.relocation_directory + 8, beyond ? 0x3ffd : 0x3ffc);
         });
     },
     "relocation fixup at RVA 0x7ffd (block page 0x7000, entry 0) lies outside the image (size "
     "of image 0x8000)"},
    {"a_resource_directory_of_4096_entries",
     [](bool beyond) { return with_resource_types(beyond ? 4097 : 4096); },
     "resource directory at offset 0x0 has 4097 entries; the loader accepts at most 4096"},
    {"resource_data_ending_at_the_size_of_image",
     [](bool beyond) {
         return spoiled([beyond](Image& i) {
             // The data entry holds an RVA and then a size, so the image's end minus the RVA is
             // the largest size that still fits.
             const uint32_t entry = bitmap_100_data_entry(i);
             i.set_u32(entry + 4, i.size_of_image - i.get(entry) + (beyond ? 1 : 0));
         });
     },
     "resource type 2 id 100 language 1033 data 0x6"},
    {"import_descriptors_up_to_the_cap",
     [](bool beyond) { return with_import_descriptors(beyond ? 4096 : 4095); },
     "import directory has no terminating descriptor within 4096 entries"},
};
INSTANTIATE_TEST_SUITE_P(Limits, ParseLimit, ::testing::ValuesIn(kLimits), limit_name);

// --- Mapping and relocation -------------------------------------------------

TEST(PeMapping, at_the_preferred_base_the_memory_holds_headers_and_sections_and_zeros_elsewhere) {
    const Image built = sample();
    const PeImage image = parse_pe(built.bytes, kPath);
    const MappedImage mapped = map_image(image, image.preferred_base);
    ASSERT_EQ(mapped.memory.size(), 0x8000u);
    EXPECT_EQ(mapped.base, 0x10000000u);

    // The expected memory is put together by hand from zeros, the headers and the sections, so the
    // comparison covers the gaps as well as the contents.
    std::vector<uint8_t> expected(0x8000, 0);
    std::copy_n(built.bytes.begin(), 0x400, expected.begin());
    for (const PeSection& s : image.sections) {
        // loaded_raw_size is used instead of raw_size because file bytes past a section's virtual
        // size must not be mapped, as for .rdata, where 8 of its 16 bytes count.
        std::copy_n(built.bytes.begin() + s.raw_offset, s.loaded_raw_size(),
                    expected.begin() + s.virtual_address);
    }
    EXPECT_EQ(mapped.memory, expected);
    // .rdata has 16 bytes of 0xAA in the file but a virtual size of 8.
    EXPECT_EQ(mapped.memory[0x4007], 0xAA);
    // The byte before this one is the last within the virtual size of 8; this one has 0xAA in the
    // file and must still be zero in memory.
    EXPECT_EQ(mapped.memory[0x4008], 0x00);
    // .data holds 16 bytes and spans 0x1800; the file's padding is not the source of the zeros.
    EXPECT_EQ(mapped.memory[0x200f], 0x88);
    // Byte 0x200f above is the last of the 16 that .data brings along. From here to the end of its
    // two pages there is nothing but zeros.
    EXPECT_EQ(mapped.memory[0x2010], 0x00);
}

TEST(PeMapping, regions_follow_the_headers_and_each_sections_characteristics) {
    // The parsed image is a temporary, gone after this line. That is fine because map_image makes
    // a copy; page_image refers to the image's own bytes and could not be used this way.
    const MappedImage mapped = map_image(parse_pe(sample().bytes, kPath), 0x10000000);
    struct Expected {
        uint32_t rva, size;
        bool read, write, execute;
    };
    const Expected expected[] = {
        {0x0000, 0x1000, true, false, false},  // headers
        {0x1000, 0x1000, true, false, true},   // .text
        {0x2000, 0x2000, true, true, false},   // .data, two pages for 0x1800
        {0x4000, 0x1000, true, false, false},  // .rdata
        {0x5000, 0x1000, true, false, false},  // .edata
        {0x6000, 0x1000, true, false, false},  // .rsrc
        {0x7000, 0x1000, true, false, false},  // .reloc
    };
    // The regions cover the image from 0 to 0x8000 without a gap, in whole pages, so the 0x1800
    // bytes of .data appear as 0x2000.
    ASSERT_EQ(mapped.regions.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mapped.regions[i].rva, expected[i].rva);
        EXPECT_EQ(mapped.regions[i].size, expected[i].size);
        EXPECT_EQ(mapped.regions[i].read, expected[i].read);
        EXPECT_EQ(mapped.regions[i].write, expected[i].write);
        EXPECT_EQ(mapped.regions[i].execute, expected[i].execute);
    }
}

class RelocatedMapping : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RelocatedMapping, patches_each_fixup_by_the_delta_and_leaves_other_bytes_alone) {
    const Image built = sample();
    const PeImage image = parse_pe(built.bytes, kPath);
    const uint32_t base = GetParam();
    // The subtraction is unsigned and may wrap: 0x00400000 - 0x10000000 gives 0xF0400000. Adding
    // that to an address wraps back, so 0x10002000 becomes 0x00402000 as it should.
    const uint32_t delta = base - image.preferred_base;
    // The mapping at the preferred base needs no fixups and serves as the reference for every byte
    // below.
    const MappedImage at_home = map_image(image, image.preferred_base);
    const MappedImage moved = map_image(image, base);
    ASSERT_EQ(moved.base, base);
    ASSERT_EQ(moved.memory.size(), at_home.memory.size());

    // Marks the bytes that are allowed to differ, so that the rest can be compared one by one
    // afterwards.
    std::vector<bool> patched(moved.memory.size(), false);
    for (uint32_t rva : image.relocation_rvas) {
        // A HIGHLOW fixup patches a whole 32-bit word, so four bytes are marked for each address.
        for (uint32_t k = 0; k < 4; ++k) patched[rva + k] = true;
        EXPECT_EQ(pebuild::get_u32(moved.memory, rva),
                  pebuild::get_u32(at_home.memory, rva) + delta)
            << "fixup at " << rva;
    }
    // The headers are mapped at RVA 0, so a file position inside them is also an index into the
    // memory.
    const uint32_t image_base_field = built.optional_header + f::image_base;
    for (uint32_t k = 0; k < 4; ++k) patched[image_base_field + k] = true;
    // The base stored in the mapped headers has to follow the move too. No fixup covers it, hence
    // its own check.
    EXPECT_EQ(pebuild::get_u32(moved.memory, image_base_field), base);

    size_t changed_elsewhere = 0;
    for (size_t i = 0; i < moved.memory.size(); ++i) {
        // Differences are counted and checked once at the end, since a check per byte could print
        // thousands of failures.
        if (!patched[i] && moved.memory[i] != at_home.memory[i]) ++changed_elsewhere;
    }
    EXPECT_EQ(changed_elsewhere, 0u);
    // The code's operands now point at the moved data, the data at the moved code.
    EXPECT_EQ(pebuild::get_u32(moved.memory, 0x1004), base + 0x2000);
    // Linkage lies 4 bytes into .data, so the second operand is 4 above the first.
    EXPECT_EQ(pebuild::get_u32(moved.memory, 0x1009), base + 0x2004);
    EXPECT_EQ(pebuild::get_u32(moved.memory, 0x2004), base + 0x1000);
}

INSTANTIATE_TEST_SUITE_P(Bases, RelocatedMapping,
                         ::testing::Values(0x20000000u,   // above the preferred base
                                           0x00400000u,   // below: the delta wraps
                                           0x10010000u,   // one 64 KiB step away
                                           0xffff0000u),  // the highest 64 KiB-aligned base
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             char name[32];
                             // The prefix and eight hex digits take 16 characters, and the ending
                             // zero makes 17, so 32 are enough.
                             std::snprintf(name, sizeof name, "at_base_%08x", info.param);
                             return std::string(name);
                         });

// The message both layouts give (map_image's copy and page_image's pages),
// or what each gave where they differ.
std::string map_error(const PeImage& image, uint32_t base) {
    // Turns either mapping call into text: the message of its HostError, or "(mapped)" when it
    // succeeds.
    const auto error_of = [](const std::function<void()>& map) -> std::string {
        try {
            map();
        } catch (const HostError& e) {
            return e.what();
        }
        return "(mapped)";
    };
    const std::string copied = error_of([&] { map_image(image, base); });
    const std::string paged = error_of([&] { page_image(image, base); });
    // When the two disagree, the result starts with "map_image: " and not with the file's name, so
    // it matches none of the texts that callers expect and the test fails with both messages
    // shown.
    if (paged != copied) return "map_image: " + copied + " / page_image: " + paged;
    return copied;
}

// Every page of the paged layout against the copy, and the regions.
void expect_same_layout(const PeImage& image, uint32_t base) {
    // The copy is the reference. Both are built from the same description and base, so a
    // difference comes from the paging.
    const MappedImage copied = map_image(image, base);
    // Pages may point straight into image.file, so `image` has to outlive `paged`; here both last
    // to the end of the function.
    const PagedImage paged = page_image(image, base);
    EXPECT_EQ(paged.base, base);
    // The loop reads a whole page from the copy for every entry of `pages`, so the sizes must
    // agree before it starts.
    ASSERT_EQ(paged.size, copied.memory.size());
    ASSERT_EQ(paged.pages.size(), copied.memory.size() / kPePageSize);
    for (size_t p = 0; p < paged.pages.size(); ++p) {
        // Comparing page by page lets a failure name the page that is wrong.
        EXPECT_EQ(std::memcmp(paged.pages[p], copied.memory.data() + p * kPePageSize, kPePageSize),
                  0)
            << "page " << p;
    }
    ASSERT_EQ(paged.regions.size(), copied.regions.size());
    for (size_t i = 0; i < paged.regions.size(); ++i) {
        EXPECT_EQ(paged.regions[i].rva, copied.regions[i].rva);
        EXPECT_EQ(paged.regions[i].size, copied.regions[i].size);
        EXPECT_EQ(paged.regions[i].write, copied.regions[i].write);
        EXPECT_EQ(paged.regions[i].execute, copied.regions[i].execute);
    }
}

TEST(PeMapping, the_paged_layout_holds_the_same_bytes_as_the_copy) {
    const PeImage image = parse_pe(sample().bytes, kPath);
    for (const uint32_t base : {0x10000000u, 0x20000000u, 0x00400000u, 0xffff0000u}) {
        SCOPED_TRACE(base);
        expect_same_layout(image, base);
    }
    // Fixups that cross a page boundary, and ones that overlap (applied in
    // the image's order, each on what the one before left).
    PeImage edited = image;
    // 0x1ffe patches 0x1ffe to 0x2001, across the border of .text and .data; 0x2000 and 0x1fff
    // overlap it and each other, so a different order would give different bytes. 0x3ffd reaches
    // one byte into .rdata.
    edited.relocation_rvas.insert(edited.relocation_rvas.end(), {0x1ffe, 0x2000, 0x1fff, 0x3ffd});
    // One base above the preferred one and one below, so the carries between overlapping fixups
    // are tried with two different deltas.
    expect_same_layout(edited, 0x20000000);
    expect_same_layout(edited, 0x00400000);
}

TEST(PeMapping, a_shipped_module_pages_its_resources_from_the_file_in_place) {
    for (const char* module : {"ADI.gau", "dunmo.flaps.gau"}) {
        SCOPED_TRACE(module);
        const PeImage image = load_pe_file(testpaths::module(module));
        expect_same_layout(image, 0x20000000);
        // The resources are most of the module: their pages are the file's own.
        const PagedImage paged = page_image(image, 0x20000000);
        // Counts the pages that point into the loaded file's buffer and were therefore not copied.
        size_t in_file = 0;
        for (const uint8_t* page : paged.pages) {
            in_file += page >= image.file.data() && page < image.file.data() + image.file.size();
        }
        EXPECT_GT(in_file, paged.pages.size() / 2);
        // The pages not taken from the file are laid out in the image's own memory, one page each,
        // so the two counts must add up to the total.
        EXPECT_EQ(paged.memory.size(), (paged.pages.size() - in_file) * kPePageSize);
    }
    // Fixups added across the boundary of two resource pages, which the
    // file holds whole: both pages are laid out, and the fixups applied in order.
    PeImage edited = load_pe_file(testpaths::module("ADI.gau"));
    const auto resources = std::find_if(edited.sections.begin(), edited.sections.end(),
                                        [](const PeSection& s) { return s.name == ".rsrc"; });
    // The iterator is dereferenced on the next line, so a module without a .rsrc section has to
    // stop the test here.
    ASSERT_NE(resources, edited.sections.end());
    // The last fixup below starts 0x2ffd bytes into the section, in its third page, so the file
    // must hold at least three pages of it.
    ASSERT_GE(resources->loaded_raw_size(), 3 * kPePageSize);
    // The edge between the first and second page of the resources. Fixups at 2 and 1 bytes before
    // it straddle the edge, and the one at 0x1ffd past it starts 3 bytes before a later edge and
    // puts its last byte beyond.
    const uint32_t boundary = resources->virtual_address + kPePageSize;
    edited.relocation_rvas.insert(edited.relocation_rvas.end(),
                                  {boundary - 2, boundary, boundary - 1, boundary + 0x1ffd});
    expect_same_layout(edited, 0x20000000);
}

TEST(PeMapping, a_relocation_free_image_maps_only_at_its_preferred_base) {
    pebuild::ImageLayout layout = sample_layout();
    // Without fixups the builder writes no relocation directory, which the assertion below
    // confirms before the mapping is tried.
    layout.fixups.clear();
    const PeImage without = parse_pe(pebuild::build(layout).bytes, kPath);
    ASSERT_FALSE(without.has_relocation_directory);
    // At the preferred base the addresses are already right, so the lack of relocations does no
    // harm.
    EXPECT_EQ(map_error(without, 0x10000000), "(mapped)");
    EXPECT_TRUE(names_file_and_fault(
        map_error(without, 0x20000000),
        "loading at base 0x20000000 instead of the preferred 0x10000000 needs relocations, but "
        "the image has no relocation directory"));

    Image stripped = sample();
    // 0x2103 is the usual 0x2102 with the lowest bit added, the flag for stripped relocations. The
    // directory itself is still there, so this shows that the flag alone forbids a move.
    stripped.set_u16(file_field(stripped, f::characteristics), 0x2103);
    const PeImage flagged = parse_pe(stripped.bytes, kPath);
    EXPECT_EQ(map_error(flagged, 0x10000000), "(mapped)");
    EXPECT_TRUE(names_file_and_fault(map_error(flagged, 0x20000000),
                                     "needs relocations, but they are stripped "
                                     "(IMAGE_FILE_RELOCS_STRIPPED)"));
}

TEST(PeMapping, bad_bases_and_fixups_outside_the_image_are_rejected) {
    PeImage image = parse_pe(sample().bytes, kPath);
    struct Case {
        uint32_t base;
        std::string fault;
    };
    const Case cases[] = {
        {0x10001000, "cannot map at base 0x10001000: the base must be non-zero and 64 KiB aligned"},
        {0, "cannot map at base 0x0: the base must be non-zero and 64 KiB aligned"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(names_file_and_fault(map_error(image, c.base), c.fault));
    PeImage larger = image;
    // One byte over 64 KiB is rounded up to whole pages, 0x11000. From 0xfffe0000 that ends at
    // 0xffff1000 and fits; from 0xffff0000 it would pass 4 GiB. The change is made on a copy, so
    // `image` keeps its size for the checks below.
    larger.size_of_image = 0x10001;
    EXPECT_EQ(map_error(larger, 0xfffe0000), "(mapped)");
    EXPECT_TRUE(names_file_and_fault(
        map_error(larger, 0xffff0000),
        "cannot map at base 0xffff0000: the image of size 0x11000 does not fit below 4 GiB"));

    // A description edited after parsing is checked again.
    image.relocation_rvas.push_back(0x8000 - 3);
    EXPECT_EQ(map_error(image, image.preferred_base), "(mapped)");  // no move, no fixups applied
    // 0x8000 - 3 is 0x7ffd, where a 4-byte patch needs one byte past the image. The parser would
    // have refused it, but it was added afterwards, so the check has to be made again when the
    // fixups are applied.
    EXPECT_TRUE(names_file_and_fault(map_error(image, 0x20000000),
                                     "relocation fixup at RVA 0x7ffd lies outside the image"));
}

// --- Bitmaps ----------------------------------------------------------------

PeImage with_bitmap(const std::vector<uint8_t>& data) {
    pebuild::ImageLayout layout = sample_layout();
    // The first resource is type 2, id 100, language 1033, so tests decode the data given here
    // under those numbers.
    layout.resources[0].data = data;
    return parse_pe(pebuild::build(layout).bytes, kPath);
}

TEST(PeBitmap, a_bottom_up_bitmap_with_odd_width_decodes_top_down_with_its_palette) {
    const DibBitmap bitmap = decode_bitmap(parse_pe(sample().bytes, kPath), 100, 1033);
    EXPECT_EQ(bitmap.width, 5u);
    EXPECT_EQ(bitmap.height, 3u);
    EXPECT_EQ(bitmap.bits_per_pixel, 8);
    EXPECT_EQ(bitmap.compression, 0u);
    EXPECT_TRUE(bitmap.bottom_up);
    EXPECT_EQ(bitmap.colors_used, 4u);
    EXPECT_EQ(bitmap.palette, (std::vector<Rgb>{{0, 0, 0}, {255, 0, 0}, {0, 128, 255}, {1, 1, 1}}));
    // The file stores the rows from the bottom up, each padded to 8 bytes. The decoder has to
    // reverse them and drop the padding to match kPixels.
    EXPECT_EQ(bitmap.pixels, kPixels);
    // The arguments are x, then y: (3, 0) is the fourth pixel of the top row, and (0, 2) the first
    // of the bottom row. Both hold 3, while the swapped pair (0, 3) would lie outside.
    EXPECT_EQ(bitmap.index_at(3, 0), 3);
    EXPECT_EQ(bitmap.index_at(0, 2), 3);
    // The pixel at (2, 0) has index 2, whose palette entry is this blue; (0, 1) below has index 1,
    // which is red.
    EXPECT_EQ(bitmap.at(2, 0), (Rgb{0, 128, 255}));
    EXPECT_EQ(bitmap.at(0, 1), (Rgb{255, 0, 0}));
}

TEST(PeBitmap, top_down_rows_and_longer_info_headers_decode_to_the_same_pixels) {
    struct Case {
        const char* name;
        bool top_down;
        uint32_t header_size;  // 40 BITMAPINFOHEADER, 108 V4, 124 V5: the palette follows it
    };
    const Case cases[] = {
        {"top-down", true, 40}, {"V4 header", false, 108}, {"V5 header", false, 124}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pebuild::Dib dib = sample_dib();
        dib.top_down = c.top_down;
        // The palette starts where the header ends, so a decoder that assumed 40 bytes would read
        // header fields as colours for 108 and 124.
        dib.header_size = c.header_size;
        const DibBitmap bitmap = decode_bitmap(with_bitmap(pebuild::build_dib(dib)), 100, 1033);
        // Only this flag tells how the rows were stored; the pixels come out top-down in either
        // case.
        EXPECT_EQ(bitmap.bottom_up, !c.top_down);
        EXPECT_EQ(bitmap.palette[2], (Rgb{0, 128, 255}));
        EXPECT_EQ(bitmap.pixels, kPixels);
    }
}

TEST(PeBitmap, a_zero_colour_count_means_a_full_256_entry_palette) {
    pebuild::Dib dib = sample_dib();
    // For 8 bits per pixel, a count of 0 in the header stands for the full 2 to the 8th, or 256,
    // colours.
    dib.colors_used = 0;
    // Growing the vector keeps the first four colours and fills 4 to 255 with the new one, so both
    // ends of the palette can be told apart.
    dib.palette.resize(256, {9, 8, 7});
    const DibBitmap bitmap = decode_bitmap(with_bitmap(pebuild::build_dib(dib)), 100, 1033);
    // The decoded bitmap reports the number in effect, not the 0 that the header holds.
    EXPECT_EQ(bitmap.colors_used, 256u);
    ASSERT_EQ(bitmap.palette.size(), 256u);
    EXPECT_EQ(bitmap.palette[255], (Rgb{9, 8, 7}));
    EXPECT_EQ(bitmap.palette[2], (Rgb{0, 128, 255}));
}

TEST(PeBitmap, a_pixel_outside_the_bitmap_is_an_error) {
    const DibBitmap bitmap = decode_bitmap(parse_pe(sample().bytes, kPath), 100, 1033);
    try {
        // Column 5 is the first past a width of 5, since columns count from 0; row 3 below is
        // likewise the first past a height of 3.
        bitmap.index_at(5, 0);
        ADD_FAILURE() << "read past the right edge";
    } catch (const HostError& e) {
        EXPECT_TRUE(
            names_file_and_fault(e.what(), "bitmap 0x0064: pixel (5, 0) lies outside its 5 x 3"));
    }
    EXPECT_THROW(bitmap.at(0, 3), HostError);
}

struct BitmapRejection {
    const char* name;
    std::function<void(pebuild::Dib&)> change;
    // The header goes on promising the full size, so a cut is seen as missing data and not as a
    // smaller bitmap.
    size_t cut;  // bytes taken off the end of the resource
    std::string fault;
};

void PrintTo(const BitmapRejection& b, std::ostream* os) { *os << b.name; }

class BitmapDecoding : public ::testing::TestWithParam<BitmapRejection> {};

TEST_P(BitmapDecoding, rejects_with_the_file_and_the_bitmap_id) {
    pebuild::Dib dib = sample_dib();
    // `change` works on the description before it is turned into bytes, and the cut on the bytes
    // afterwards, so a row can spoil either one.
    GetParam().change(dib);
    std::vector<uint8_t> data = pebuild::build_dib(dib);
    // The cut must not exceed the built size, or the unsigned subtraction would wrap; the largest
    // one in the table is 60 of 80 bytes.
    data.resize(data.size() - GetParam().cut);
    const PeImage image = with_bitmap(data);
    try {
        decode_bitmap(image, 100, 1033);
        ADD_FAILURE() << "decoded";
    } catch (const HostError& e) {
        EXPECT_TRUE(names_file_and_fault(e.what(), "bitmap 0x0064: " + GetParam().fault));
    }
}

// The cuts are counted from the 80 bytes of the sample. Taking 1 leaves 0x4f, so the 24 bytes of
// rows at 40 + 16 = 0x38 are short by one. Taking 24 + 10 leaves 46, or 0x2e, inside the palette
// at 0x28. Taking 80 - 20 leaves 20, or 0x14, half of the header. In the palette row, pixels[6] is
// column 1 of row 1, as a row has 5 pixels.
const BitmapRejection kBitmapRejections[] = {
    {"twenty_four_bits_per_pixel",
     [](pebuild::Dib& d) {
         d.bits_per_pixel = 24;
         // Bitmaps of 24 bits hold colours directly and need no palette.
         d.palette.clear();
     },
     0, "24 bits per pixel; only 8 bpp bitmaps are supported"},
    {"four_bits_per_pixel", [](pebuild::Dib& d) { d.bits_per_pixel = 4; }, 0, "4 bits per pixel"},
    {"rle8_compression", [](pebuild::Dib& d) { d.compression = 1; }, 0,
     "compression 1 (BI_RLE8); only uncompressed BI_RGB bitmaps are supported"},
    {"bitfields_compression", [](pebuild::Dib& d) { d.compression = 3; }, 0,
     "compression 3 (BI_BITFIELDS)"},
    {"a_core_header", [](pebuild::Dib& d) { d.header_size = 12; }, 0,
     "info header size 12 is not a BITMAPINFOHEADER"},
    {"a_zero_width",
     [](pebuild::Dib& d) {
         d.width = 0;
         // The pixel list is emptied together with the width, because the sample's 15 pixels would
         // no longer fit the dimensions.
         d.pixels.clear();
     },
     0, "width 0 is not within 1..4096"},
    {"a_width_past_the_limit_of_4096",
     [](pebuild::Dib& d) {
         // One past the limit of 4096. No rows are supplied, yet the message is about the width,
         // so the dimensions are checked before the pixel data.
         d.width = 4097;
         d.pixels.clear();
     },
     0, "width 4097 is not within 1..4096"},
    {"a_zero_height",
     [](pebuild::Dib& d) {
         d.height = 0;
         d.pixels.clear();
     },
     0, "height 0 is not within 1..4096 rows"},
    {"a_palette_over_256_colours", [](pebuild::Dib& d) { d.colors_used = 300; }, 0,
     "palette of 300 colours exceeds 256 for 8 bpp"},
    {"a_pixel_just_beyond_the_palette", [](pebuild::Dib& d) { d.pixels[6] = 4; }, 0,
     "pixel (1, 1) has palette index 4 beyond its 4 colours"},
    {"pixel_rows_cut_short_by_one_byte", [](pebuild::Dib&) {}, 1,
     "truncated: 24 bytes of pixel rows at offset 0x38 run past the end of the resource (size "
     "0x4f)"},
    {"a_palette_cut_short", [](pebuild::Dib&) {}, 24 + 10,
     "truncated: 16 bytes of palette at offset 0x28 run past the end of the resource (size 0x2e)"},
    {"an_info_header_cut_short", [](pebuild::Dib&) {}, 80 - 20,
     "truncated: 40 bytes of info header at offset 0x0 run past the end of the resource (size "
     "0x14)"},
};
INSTANTIATE_TEST_SUITE_P(Malformed, BitmapDecoding, ::testing::ValuesIn(kBitmapRejections),
                         [](const ::testing::TestParamInfo<BitmapRejection>& info) {
                             return std::string(info.param.name);
                         });

TEST(PeBitmap, a_bitmap_is_looked_up_by_id_and_language) {
    const PeImage image = parse_pe(sample().bytes, kPath);
    // This bitmap differs from the first in both id and language, so it is found only when both
    // numbers are passed on.
    EXPECT_EQ(decode_bitmap(image, 101, 1031).pixels, kPixels);
    struct Case {
        uint32_t id, language;
        std::string fault;
    };
    // The message gives the id as four hexadecimal digits, so 999 appears as 0x03E7 and 101 as
    // 0x0065, and the language in decimal. The last two rows use ids that exist, but each with the
    // other's language.
    const Case cases[] = {{999, 1033, "bitmap 0x03E7 (language 1033) not found"},
                          {101, 1033, "bitmap 0x0065 (language 1033) not found"},
                          {100, 1031, "bitmap 0x0064 (language 1031) not found"}};
    for (const Case& c : cases) {
        try {
            decode_bitmap(image, c.id, c.language);
            ADD_FAILURE() << "found bitmap " << c.id << " in language " << c.language;
        } catch (const HostError& e) {
            EXPECT_TRUE(names_file_and_fault(e.what(), c.fault));
        }
    }
}

}  // namespace
}  // namespace gaugehost
