/*
 * Runs one set of parameterized checks on every gauge module a suite names, holding the loaded
 * module against a row of expected facts. Each test starts from its own GaugeInstance, made in
 * SetUp, so the calls one test records don't reach another. Tests of fixed layout read memory at
 * the testrecords offsets. Tests of behaviour drive routines such as install and kill, then
 * compare the recorded service calls, in order, with a list built from the same instance's
 * addresses.
 */
#include "support/shipped_module_suite.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "host/error.h"
#include "host/module/gauge_reader.h"
#include "host/pe/pe_image.h"
#include "support/record_offsets.h"
#include "support/test_paths.h"

using namespace gaugehost;
using namespace testrecords;

namespace shipped {

namespace {

// Drops arguments and tables, which hold addresses, so runs at different load bases can be
// compared by name and order alone.
std::vector<std::string> services_of(const std::vector<ServiceCall>& calls) {
    std::vector<std::string> names;
    for (const ServiceCall& call : calls) names.push_back(call.service);
    return names;
}

}  // namespace

// GoogleTest takes only letters, digits and underscores in parameter names, and each must be
// unique within a suite. A file "fuel-flow.gau" gives "fuel_flow"; two files that differ only in
// punctuation would clash.
std::string test_name(const ::testing::TestParamInfo<ShippedGauge>& info) {
    std::string name = info.param.module_file;
    // The length test keeps a bare ".gau" from becoming an empty name, which GoogleTest refuses.
    if (name.size() > 4 && name.ends_with(".gau")) name.resize(name.size() - 4);
    for (char& c : name) {
        // isalnum is undefined for negative values, which a plain char may hold, hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

void ShippedModule::SetUp() { gauge = std::make_unique<GaugeInstance>(path()); }
// A row with a folder is found there; a null folder leaves the lookup to testpaths.
std::string ShippedModule::path() const {
    if (facts().folder) return std::string(facts().folder) + "/" + facts().module_file;
    return testpaths::module(facts().module_file);
}
uint32_t ShippedModule::u32(uint32_t a) const { return gauge->emulator().read_u32(a); }
int32_t ShippedModule::i32(uint32_t a) const { return gauge->emulator().read_i32(a); }
uint32_t ShippedModule::header() const { return gauge->module().gauge_header(); }
// Two reads: the header's elements field holds the address of an array, and the first entry of
// that array is the root's address.
uint32_t ShippedModule::root() const { return u32(u32(header() + gauge_header::kElements)); }
// Tests one byte only: the address lies inside the module, which does not show that a whole record
// fits there.
bool ShippedModule::in_module(uint32_t address) const {
    return gauge->module().contains(address, 1);
}

// The calls one Install should make, in order. The list address has no expected value of its own,
// so callers pass in the one taken from a recorded call; this still ties InstallMouseRects and
// RegisterMouseRects to the same list.
std::vector<ServiceCall> ShippedModule::expected_install(uint32_t argument, uint32_t list) const {
    const uint32_t table = gauge->services().table();
    std::vector<ServiceCall> calls{
        {"InstallElements", {root(), argument}, table},
        {"InstallMouseRects", {list, header(), gauge->services().host_record() + 4}, table},
        {"RegisterMouseRects", {list, header()}, table}};
    // A row's key events come after the three fixed calls, in the row's order.
    for (const KeyEvent& event : facts().after_install)
        calls.push_back({"SendKeyEvent", {event.event_id, event.value}, table});
    return calls;
}

// Compares position by position, so order counts as much as content.
void ShippedModule::expect_calls(const std::vector<ServiceCall>& actual,
                                 const std::vector<ServiceCall>& expected) const {
    // Equal name lists also mean equal lengths, which keeps expected[i] in range below. A mismatch
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(services_of(actual), services_of(expected));
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].args, expected[i].args) << i << ": " << actual[i].service;
        EXPECT_EQ(actual[i].table, expected[i].table) << i << ": " << actual[i].service;
    }
}

TEST_P(ShippedModule, is_the_module_of_the_gauge_whose_suite_runs_it) {
    const SuiteTarget& target = suite_target();
    // A non-null described_files marks a suite of several modules, listed with commas between
    // them; otherwise the target names a single module.
    if (target.described_files) {
        // The described examples' suite: every row one of the modules built
        // from examples/builder/, in their folder.
        const std::string files = std::string(",") + target.described_files + ",";
        // Commas on both sides make the search match whole names: ",a.gau," is not found in
        // ",ba.gau,", though "a.gau" would be.
        std::string wanted = ",";
        wanted.append(facts().module_file).append(",");
        EXPECT_NE(files.find(wanted), std::string::npos) << facts().module_file;
        EXPECT_STREQ(facts().folder, target.described_dir);
    } else {
        ASSERT_NE(target.module_file, nullptr);
        EXPECT_STREQ(facts().module_file, target.module_file);
        EXPECT_EQ(facts().folder, nullptr);
    }
}

// Reads the file afresh, apart from the loaded instance, to check it as it lies on disk.
TEST_P(ShippedModule, exports_exactly_import_table_one_and_linkage_two_and_imports_nothing) {
    PeImage image = load_pe_file(path());
    // 0x14c is the PE machine code for 32-bit x86.
    EXPECT_EQ(image.machine, 0x14c);
    ASSERT_EQ(image.exports.size(), 2u);
    // These must stop the test on failure, since the ordinals are read through the returned
    // pointers.
    ASSERT_NE(image.find_export("ImportTable"), nullptr);
    ASSERT_NE(image.find_export("Linkage"), nullptr);
    EXPECT_EQ(image.find_export("ImportTable")->ordinal, 1u);
    EXPECT_EQ(image.find_export("Linkage")->ordinal, 2u);
    EXPECT_EQ(image.export_module_name, facts().module_file);
    EXPECT_EQ(image.import_descriptor_count, 0u);
    EXPECT_EQ(image.directories[1].rva, 0u) << "no import directory at all";
    // Loading at any base but the preferred one depends on these relocations.
    EXPECT_TRUE(image.has_relocation_directory);
    EXPECT_FALSE(image.relocation_rvas.empty());
}

TEST_P(ShippedModule, holds_only_8_bit_uncompressed_bottom_up_bitmaps_in_language_1033) {
    const PeImage& image = gauge->module().image();
    ASSERT_FALSE(image.resources.empty());
    for (const PeResource& resource : image.resources) {
        // Resource type 2 is RT_BITMAP, and language 1033 is US English.
        EXPECT_EQ(resource.type, 2u) << std::hex << resource.id;
        EXPECT_EQ(resource.language, 1033u) << std::hex << resource.id;
        const DibBitmap& bitmap = gauge->module().bitmap(resource.id);
        EXPECT_EQ(bitmap.bits_per_pixel, 8) << std::hex << resource.id;
        EXPECT_EQ(bitmap.compression, 0u) << std::hex << resource.id;
        EXPECT_TRUE(bitmap.bottom_up) << std::hex << resource.id;
    }
}

// The limit grows with the artwork: with 10000 bytes of bitmaps and an allowance of 8000, a file
// of 18000 bytes passes and one of 18001 fails.
TEST_P(ShippedModule, is_no_larger_than_its_bitmaps_and_its_allowance) {
    const PeImage& image = gauge->module().image();
    uint64_t bitmaps = 0;
    for (const PeResource& resource : image.resources) bitmaps += resource.size;
    EXPECT_LE(image.file.size(), bitmaps + facts().allowance)
        << image.file.size() - bitmaps << " bytes beside the bitmaps";
}

TEST_P(ShippedModule, works_the_same_at_two_bases_other_than_the_preferred_one) {
    const uint32_t preferred = gauge->module().image().preferred_base;
    for (uint32_t base : {0x20000000u, 0x41230000u}) {
        // At the preferred base no address needs adjusting, so the run would prove nothing about
        // relocation.
        ASSERT_NE(base, preferred);
        GaugeInstance moved(path(), {.base = base});
        EXPECT_EQ(moved.module().base(), base);
        GaugeModel model = moved.read();
        EXPECT_EQ(model.header.name, facts().name) << std::hex << base;
        // Each element's gauge pointer must have moved along with the header it points to.
        for (const ElementModel& element : model.elements)
            EXPECT_EQ(element.gauge, model.header.address) << std::hex << base;
        moved.install(0);
        // Only names are compared, because expected_install takes its addresses from the fixture's
        // instance at another base. The zero list is therefore never looked at.
        EXPECT_EQ(services_of(moved.services().calls()), services_of(expected_install(0, 0)))
            << std::hex << base;
    }
}

TEST_P(ShippedModule, linkage_and_import_table_hold_their_fixed_values) {
    const uint32_t l = gauge->module().linkage();
    EXPECT_EQ(u32(l + linkage::kId), 0x13u);
    EXPECT_TRUE(in_module(u32(l + linkage::kInit)));
    EXPECT_TRUE(in_module(u32(l + linkage::kDeinit)));
    // Covers flags, status and version, at offsets 12, 16 and 20.
    for (uint32_t word = linkage::kFlags; word < linkage::kGaugeTable; word += 4)
        EXPECT_EQ(u32(l + word), 0u) << word;
    EXPECT_EQ(u32(l + linkage::kGaugeTable), header());
    // The null after the gauge ends the table, so the module holds one gauge.
    EXPECT_EQ(u32(l + linkage::kGaugeTable + 4), 0u);

    // As shipped, before the host stores its table.
    PeImage image = load_pe_file(path());
    // A separate mapping is needed because loading has already written the host's table into the
    // fixture's copy.
    MappedImage mapped = map_image(image, 0x20000000);
    // Two entries of an id and a pointer: the first has its id and a null pointer, the second is
    // all zero.
    uint32_t words[4];
    std::memcpy(words, mapped.memory.data() + image.find_export("ImportTable")->rva, sizeof words);
    EXPECT_EQ(words[0], 0x0Fu);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(words[3], 0u);
    // Once loaded, the host's table is in entry 0.
    EXPECT_EQ(u32(gauge->module().import_table() + import_entry::kPointer),
              gauge->services().table());
}

TEST_P(ShippedModule, header_names_the_gauge_its_routines_and_its_width_hint) {
    const uint32_t h = header();
    EXPECT_EQ(u32(h + gauge_header::kVersion), 610u);
    EXPECT_EQ(gauge->emulator().read_string(u32(h + gauge_header::kName), 64), facts().name);
    EXPECT_TRUE(gauge->module().contains(u32(h + gauge_header::kElements), 4)) << "elements array";
    // Steps through the seven routine pointers, from query at 12 to kill at 36.
    for (uint32_t routine = gauge_header::kQuery; routine <= gauge_header::kKill; routine += 4)
        EXPECT_TRUE(in_module(u32(h + routine))) << routine;
    EXPECT_EQ(u32(h + gauge_header::kReserved), 0u);
    EXPECT_EQ(u32(h + gauge_header::kWidthHint), facts().width_hint);
    // Ten words, from 48 to 84, must still be zero; no routine has been called yet in this test.
    for (uint32_t word = gauge_header::kHostWords; word < gauge_header::kSize; word += 4)
        EXPECT_EQ(u32(h + word), 0u) << word;
}

TEST_P(ShippedModule, the_root_is_a_static_background_and_the_tree_a_chain_of_one_child_each) {
    const uint32_t r = root();
    EXPECT_EQ(u32(r + element::kType), 0u) << "static image";
    // Six words from 8 to 28: position, previous position and offset, each as x and y.
    for (uint32_t word = element::kPositionX; word < element::kGauge; word += 4)
        EXPECT_EQ(i32(r + word), 0) << word;
    // The host record word must start empty; it is Install that gets it filled.
    for (uint32_t word = static_image::kHostRecord; word < static_image::kSize; word += 4)
        EXPECT_EQ(u32(r + word), 0u) << word;
    size_t length = 0;
    for (uint32_t element = r; element; ++length) {
        // Bounds the walk, so a chain that loops back on itself fails instead of running forever.
        ASSERT_LT(length, 16u) << "the chain does not end";
        EXPECT_EQ(u32(element + element::kPreviousPositionX), 0u)
            << "previous_position x, element " << length;
        EXPECT_EQ(u32(element + element::kPreviousPositionY), 0u)
            << "previous_position y, element " << length;
        EXPECT_EQ(u32(element + element::kGauge), header()) << "gauge, element " << length;
        EXPECT_EQ(u32(element + element::kPreviousElement), 0u)
            << "previous_element, element " << length;
        EXPECT_EQ(u32(element + element::kSpecialFlags), 0u) << "special_flags, element " << length;
        EXPECT_EQ(u32(element + element::kReserved), 0u) << "reserved, element " << length;
        const uint32_t children = u32(element + element::kNextElements);
        if (!children) break;
        EXPECT_EQ(u32(children + 4), 0u) << "one child, then null: element " << length;
        element = u32(children);
    }
    // The break above skips the increment, so length counts the links followed, not the elements.
    // A root with null next_elements leaves 0 and fails; a root with one child gives 1.
    EXPECT_GE(length, 1u);
}

TEST_P(ShippedModule, mouse_list_holds_its_records_field_by_field) {
    gauge->install(0);
    // The list address is known only from Install's second call, InstallMouseRects, whose first
    // argument it is.
    const uint32_t list = gauge->services().calls().at(1).args.at(0);
    for (size_t i = 0; i < facts().mouse.size(); ++i) {
        const MouseRow& row = facts().mouse[i];
        // Records lie end to end, 44 bytes each: record 2 starts at list + 88 and its x is at list
        // + 92.
        const uint32_t rect = list + mouse_rect::kSize * static_cast<uint32_t>(i);
        EXPECT_EQ(i32(rect + mouse_rect::kType), row.rect_type) << "record " << i;
        EXPECT_EQ(i32(rect + mouse_rect::kX), row.x) << "record " << i;
        EXPECT_EQ(i32(rect + mouse_rect::kY), row.y) << "record " << i;
        EXPECT_EQ(i32(rect + mouse_rect::kWidth), row.width) << "record " << i;
        EXPECT_EQ(i32(rect + mouse_rect::kHeight), row.height) << "record " << i;
        EXPECT_EQ(i32(rect + mouse_rect::kCursor), row.cursor) << "record " << i;
        EXPECT_EQ(u32(rect + mouse_rect::kHelpId), row.help_id) << "record " << i;
        EXPECT_EQ(u32(rect + mouse_rect::kMouseFlags), row.mouse_flags) << "record " << i;
        EXPECT_EQ(u32(rect + mouse_rect::kEventId), row.event_id) << "record " << i;
        // The row says only whether there is a function; its address depends on the build, so
        // lying in the module is enough.
        if (row.function) {
            EXPECT_TRUE(in_module(u32(rect + mouse_rect::kFunction))) << "record " << i;
        } else {
            EXPECT_EQ(u32(rect + mouse_rect::kFunction), 0u) << "record " << i;
        }
        EXPECT_EQ(u32(rect + mouse_rect::kFunctionData), 0u) << "function_data, record " << i;
    }
    // The loop would miss a record beyond the row's last; the count catches it.
    EXPECT_EQ(read_mouse_records(gauge->module(), list).size(), facts().mouse.size());
}

TEST_P(ShippedModule, install_hands_over_the_root_then_installs_and_registers_the_mouse_list) {
    for (uint32_t argument : {0u, 0xDEADBEEFu}) {
        // Without clearing, calls[1] would still be the first round's on the second pass.
        gauge->services().clear_calls();
        gauge->install(argument);
        const auto& calls = gauge->services().calls();
        ASSERT_GE(calls.size(), 2u);
        expect_calls(calls, expected_install(argument, calls[1].args.at(0)));
        // The root now carries the host record that the third argument of InstallMouseRects was
        // computed from.
        EXPECT_EQ(u32(root() + static_image::kHostRecord), gauge->services().host_record());
    }
}

TEST_P(ShippedModule, install_reads_the_host_record_only_after_install_elements_filled_it) {
    // A host record that moves on every Install: the gauge must pass the new one.
    const uint32_t moved = gauge->emulator().allocate(64, kProtRead | kProtWrite);
    // Writes a different address into the root while the install service is handled. A gauge that
    // read the field before that call, or kept an earlier value, would pass something other than
    // moved + 4.
    gauge->services().handlers.install = [&](uint32_t root_element, uint32_t) {
        gauge->emulator().write_u32(root_element + static_image::kHostRecord, moved);
    };
    gauge->install(7);
    EXPECT_EQ(gauge->services().calls().at(1).args.at(2), moved + 4);
}

TEST_P(ShippedModule, a_second_install_repeats_every_step) {
    gauge->install(1);
    const size_t once = gauge->services().calls().size();
    gauge->install(2);
    const auto& calls = gauge->services().calls();
    ASSERT_EQ(calls.size(), 2 * once);
    // With no key events once is 3, so the second run starts at index 3. The list comes from the
    // first run, so the second must pass the same address.
    expect_calls({calls.begin() + once, calls.end()}, expected_install(2, calls[1].args.at(0)));
}

TEST_P(ShippedModule, kill_unregisters_before_killing_elements_even_with_nothing_installed) {
    // Nothing is installed yet, and the same two calls are still expected.
    gauge->kill();
    gauge->install(0);
    const size_t installed = gauge->services().calls().size();
    gauge->kill();
    const auto& calls = gauge->services().calls();
    ASSERT_EQ(calls.size(), installed + 2);
    // Calls 0 and 1 belong to the first kill and 2 is InstallElements, which puts
    // InstallMouseRects at 3.
    const uint32_t list = calls[3].args.at(0);  // as InstallMouseRects got it
    const uint32_t table = gauge->services().table();
    const std::vector<ServiceCall> kill{{"UnregisterMouseRects", {list, header()}, table},
                                        {"KillElements", {root()}, table}};
    expect_calls({calls.begin(), calls.begin() + 2}, kill);
    expect_calls({calls.end() - 2, calls.end()}, kill);
}

TEST_P(ShippedModule, the_other_routines_pass_the_root_and_generate_its_argument) {
    gauge->query();
    gauge->initialize();
    gauge->update();
    // Two different arguments show that the value is passed through and not fixed in the gauge.
    gauge->generate(0x12345678);
    gauge->generate(0);
    gauge->draw();
    const uint32_t table = gauge->services().table();
    expect_calls(gauge->services().calls(), {{"QueryElements", {root()}, table},
                                             {"InitializeElements", {root()}, table},
                                             {"UpdateElements", {root()}, table},
                                             {"GenerateElements", {root(), 0x12345678}, table},
                                             {"GenerateElements", {root(), 0}, table},
                                             {"PlotElements", {root()}, table}});
}

TEST_P(ShippedModule, a_replaced_service_table_serves_from_the_next_call_on) {
    const uint32_t first = gauge->services().table();
    // Adding a table must not switch to it: the update that follows is still expected through the
    // first.
    const uint32_t second = gauge->services().add_table();
    gauge->update();
    // From here a gauge that had kept its own copy of the pointer would go on calling through the
    // first table.
    gauge->services().set_import_pointer(second);
    gauge->update();
    gauge->install(0);
    gauge->kill();
    const auto& calls = gauge->services().calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0].table, first);
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].table, second) << i;
}

TEST_P(ShippedModule, entry_routine_returns_one_for_every_reason) {
    // 0 to 3 are the reasons Windows gives a DLL's entry point, with 0 for process detach; 77 is
    // none of them.
    for (uint32_t reason : {1u, 2u, 3u, 0u, 77u})
        EXPECT_EQ(gauge->module().call_entry(reason), 1u) << reason;
}

TEST_P(ShippedModule, module_routines_do_nothing_in_any_order) {
    const PeImage& image = gauge->module().image();
    // Joins the bytes of all sections as they stand in emulated memory, at their virtual size, so
    // zero-filled data beyond the file's contents is compared too.
    auto data_bytes = [&] {
        std::vector<uint8_t> bytes;
        for (const PeSection& section : image.sections) {
            std::vector<uint8_t> part(section.virtual_size);
            gauge->emulator().read(gauge->module().base() + section.virtual_address, part.data(),
                                   part.size());
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
        return bytes;
    };
    const std::vector<uint8_t> before = data_bytes();
    // Deinit comes first and init runs twice, so neither may rely on the other having run.
    gauge->module_deinit();
    gauge->module_init();
    gauge->module_init();
    gauge->module_deinit();
    EXPECT_TRUE(gauge->services().calls().empty());
    EXPECT_EQ(data_bytes(), before) << "the module's memory changed";
}

TEST_P(ShippedModule, runs_on_a_pentium_no_later_instruction_in_its_code) {
    // The simulator's players ran Pentium-class processors: the P6 additions
    // (conditional moves, fcomi and fcmov) or any SSE would fault there.
    const std::string command =
        std::string(MODULE_OBJDUMP) + " -d --no-show-raw-insn '" + path() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) listing.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << listing;
    ASSERT_NE(listing.find("<.text>:"), std::string::npos) << listing;
    size_t instructions = 0;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(start, end - start);
        start = end + 1;
        const size_t tab = line.find('\t');
        // An instruction line has its address and a colon before the first tab, as in "401000:",
        // tab, "push %ebp". Headings and blank lines fail this test and are not counted.
        if (tab == std::string::npos || line.find(':') > tab) continue;
        ++instructions;
        // For an instruction without operands, such as "ret", find gives npos; the huge length
        // that results is cut by substr at the end of the line.
        const std::string op = line.substr(tab + 1, line.find(' ', tab + 1) - tab - 1);
        // Many SSE mnemonics, such as movaps, do not contain "xmm", so the operands are searched
        // for the registers as well.
        const bool later = op.starts_with("cmov") || op.starts_with("fcmov") ||
                           op.starts_with("fcomi") || op.starts_with("fucomi") ||
                           op.find("xmm") != std::string::npos ||
                           line.find("%xmm") != std::string::npos;
        EXPECT_FALSE(later) << line;
    }
    // Guards against passing on a listing in which hardly any line was recognized as an
    // instruction.
    EXPECT_GT(instructions, 20u);
}

}  // namespace shipped
