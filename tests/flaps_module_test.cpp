// The shipped flap indicator, dist/dunmo.flaps.gau, loaded through the host:
// its file, its records byte by byte at the interface offsets, its routines'
// calls into the service table and its callback.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "host/error.h"
#include "host/module/gauge_model.h"
#include "host/pe/pe_image.h"
#include "host/services/gauge_instance.h"
#include "support/test_paths.h"

using namespace gaugehost;

namespace {

const std::string kFlaps = testpaths::module("dunmo.flaps.gau");

// Raw reads at interface offsets: the test does not share the host's
// layout constants, so a wrong constant there shows up here.
struct Bytes {
    const Emulator& cpu;
    uint32_t u32(uint32_t a) const { return cpu.read_u32(a); }
    int32_t i32(uint32_t a) const { return cpu.read_i32(a); }
    double f64(uint32_t a) const { return cpu.read_f64(a); }
};

std::vector<std::string> services_of(const std::vector<ServiceCall>& calls) {
    std::vector<std::string> names;
    for (const ServiceCall& call : calls) names.push_back(call.service);
    return names;
}

class FlapsModule : public ::testing::Test {
  protected:
    GaugeInstance gauge{kFlaps};
    Bytes bytes{gauge.emulator()};
    uint32_t header() const { return gauge.module().gauge_header(); }
    uint32_t root() const { return bytes.u32(bytes.u32(header() + 8)); }
    uint32_t needle() const { return bytes.u32(bytes.u32(root() + 40)); }
};

TEST(FlapsFile, exports_exactly_import_table_and_linkage_by_ordinal_and_imports_nothing) {
    PeImage image = load_pe_file(kFlaps);
    ASSERT_EQ(image.exports.size(), 2u);
    ASSERT_NE(image.find_export("ImportTable"), nullptr);
    ASSERT_NE(image.find_export("Linkage"), nullptr);
    EXPECT_EQ(image.find_export("ImportTable")->ordinal, 1u);
    EXPECT_EQ(image.find_export("Linkage")->ordinal, 2u);
    EXPECT_EQ(image.export_module_name, "dunmo.flaps.gau");
    EXPECT_EQ(image.import_descriptor_count, 0u);
    EXPECT_EQ(image.machine, 0x14c);
    EXPECT_TRUE(image.has_relocation_directory);
    EXPECT_FALSE(image.relocation_rvas.empty());
}

TEST(FlapsFile, is_no_larger_than_its_bitmaps_plus_six_kib) {
    PeImage image = load_pe_file(kFlaps);
    const PeResource* dial = image.find_resource(2, 0x1000, 1033);
    const PeResource* needle = image.find_resource(2, 0x2000, 1033);
    ASSERT_NE(dial, nullptr);
    ASSERT_NE(needle, nullptr);
    EXPECT_LE(image.file.size(), dial->size + needle->size + 6 * 1024);
}

TEST(FlapsFile, works_the_same_at_two_bases_other_than_the_preferred_one) {
    PeImage image = load_pe_file(kFlaps);
    for (uint32_t base : {0x20000000u, 0x41230000u}) {
        ASSERT_NE(base, image.preferred_base);
        GaugeInstance gauge(kFlaps, {.base = base});
        GaugeModel model = gauge.read();
        EXPECT_EQ(model.header.name, "dunmo.flaps") << std::hex << base;
        ASSERT_EQ(model.elements.size(), 2u);
        EXPECT_EQ(model.elements[1].gauge, model.header.address);
        EXPECT_TRUE(gauge.module().contains(model.elements[1].needle->callback, 1));
        gauge.install(0);
        ASSERT_EQ(gauge.services().calls().back().service, "SendKeyEvent");
    }
}

TEST_F(FlapsModule, linkage_and_import_table_hold_their_fixed_values) {
    uint32_t l = gauge.module().linkage();
    EXPECT_EQ(bytes.u32(l + 0), 0x13u);
    EXPECT_TRUE(gauge.module().contains(bytes.u32(l + 4), 1));
    EXPECT_TRUE(gauge.module().contains(bytes.u32(l + 8), 1));
    EXPECT_EQ(bytes.u32(l + 12), 0u);
    EXPECT_EQ(bytes.u32(l + 16), 0u);
    EXPECT_EQ(bytes.u32(l + 20), 0u);
    EXPECT_EQ(bytes.u32(l + 24), header());
    EXPECT_EQ(bytes.u32(l + 28), 0u);

    // As shipped, before the host stores its table.
    PeImage image = load_pe_file(kFlaps);
    MappedImage mapped = map_image(image, 0x20000000);
    uint32_t it = image.find_export("ImportTable")->rva;
    uint32_t words[4];
    std::memcpy(words, mapped.memory.data() + it, sizeof words);
    EXPECT_EQ(words[0], 0x0Fu);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(words[3], 0u);
    // Once loaded, the host's table is in entry 0.
    EXPECT_EQ(bytes.u32(gauge.module().import_table() + 4), gauge.services().table());
}

TEST_F(FlapsModule, header_names_the_gauge_and_its_routines) {
    uint32_t h = header();
    EXPECT_EQ(bytes.u32(h + 0), 610u);
    EXPECT_EQ(gauge.emulator().read_string(bytes.u32(h + 4), 64), "dunmo.flaps");
    for (uint32_t routine = 12; routine <= 36; routine += 4) {
        EXPECT_TRUE(gauge.module().contains(bytes.u32(h + routine), 1)) << routine;
    }
    EXPECT_EQ(bytes.u32(h + 40), 0u);
    EXPECT_EQ(bytes.u32(h + 44), 80u);
    for (uint32_t word = 48; word < 88; word += 4) EXPECT_EQ(bytes.u32(h + word), 0u) << word;
}

TEST_F(FlapsModule, background_record_holds_its_fields) {
    uint32_t r = root();
    EXPECT_EQ(bytes.u32(r + 0), 0u);  // static image
    EXPECT_EQ(bytes.u32(r + 4), 0x1000u);
    for (uint32_t word = 8; word < 32; word += 4) EXPECT_EQ(bytes.u32(r + word), 0u) << word;
    EXPECT_EQ(bytes.u32(r + 32), header());
    EXPECT_EQ(bytes.u32(r + 36), 0u);
    uint32_t children = bytes.u32(r + 40);
    EXPECT_NE(bytes.u32(children), 0u);
    EXPECT_EQ(bytes.u32(children + 4), 0u);
    EXPECT_EQ(bytes.u32(r + 48), 0x01u);
    EXPECT_EQ(bytes.u32(r + 52), 0u);
    EXPECT_EQ(bytes.u32(r + 56), 0u);
    for (uint32_t word = 60; word < 80; word += 4) EXPECT_EQ(bytes.u32(r + word), 0u) << word;
}

TEST_F(FlapsModule, needle_record_holds_its_fields) {
    uint32_t n = needle();
    EXPECT_EQ(bytes.u32(n + 0), 1u);
    EXPECT_EQ(bytes.u32(n + 4), 0x2000u);
    EXPECT_EQ(bytes.i32(n + 8), 152);
    EXPECT_EQ(bytes.i32(n + 12), 152);
    EXPECT_EQ(bytes.i32(n + 16), 0);
    EXPECT_EQ(bytes.i32(n + 20), 0);
    EXPECT_EQ(bytes.i32(n + 24), 9);
    EXPECT_EQ(bytes.i32(n + 28), 5);
    EXPECT_EQ(bytes.u32(n + 32), header());
    EXPECT_EQ(bytes.u32(n + 36), 0u);
    EXPECT_EQ(bytes.u32(n + 40), 0u);  // last in the chain
    EXPECT_EQ(bytes.u32(n + 48), 0x03u);
    EXPECT_EQ(bytes.i32(n + 60), 329);
    for (uint32_t word = 64; word < 88; word += 4) EXPECT_EQ(bytes.u32(n + word), 0u) << word;
    EXPECT_TRUE(gauge.module().contains(bytes.u32(n + 88), 1));
    for (uint32_t word = 92; word < 104; word += 4) EXPECT_EQ(bytes.u32(n + word), 0u) << word;
    EXPECT_EQ(bytes.i32(n + 104), 15);
    EXPECT_EQ(bytes.i32(n + 108), 15);
    EXPECT_EQ(bytes.u32(n + 116), 9u);
    EXPECT_EQ(bytes.i32(n + 120), 2);
    for (uint32_t word = 124; word < 224; word += 4) EXPECT_EQ(bytes.u32(n + word), 0u) << word;
}

TEST_F(FlapsModule, nonlinearity_table_has_the_nine_rows) {
    struct Row {
        int32_t x, y;
        double value;
    };
    const Row expected[] = {{147, 14, 0},   {269, 72, 10},  {289, 148, 20},
                            {267, 224, 30}, {229, 275, 40}, {153, 292, 50},
                            {77, 273, 60},  {29, 222, 70},  {29, 200, 100}};
    uint32_t table = bytes.u32(needle() + 112);
    ASSERT_TRUE(gauge.module().contains(table, 9 * 24));
    for (int i = 0; i < 9; ++i) {
        uint32_t row = table + 24 * i;
        EXPECT_EQ(bytes.i32(row + 0), expected[i].x) << "row " << i;
        EXPECT_EQ(bytes.i32(row + 4), expected[i].y) << "row " << i;
        EXPECT_EQ(bytes.f64(row + 8), expected[i].value) << "row " << i;
        EXPECT_EQ(bytes.u32(row + 16), 0u);
        EXPECT_EQ(bytes.u32(row + 20), 0u);
    }
}

TEST_F(FlapsModule, both_elements_share_one_failure_list_of_one_entry) {
    uint32_t list = bytes.u32(root() + 44);
    EXPECT_EQ(bytes.u32(needle() + 44), list);
    EXPECT_EQ(bytes.i32(list + 0), 1);
    EXPECT_EQ(bytes.i32(list + 4), 2);
    EXPECT_EQ(bytes.u32(list + 8), 0u);
    for (uint32_t word = 12; word < 24; word += 4) EXPECT_EQ(bytes.u32(list + word), 0u);
    GaugeModel model = gauge.read();
    EXPECT_EQ(model.elements[0].failures, (std::vector<FailureEntry>{{1, 2}}));
}

TEST_F(FlapsModule, mouse_list_is_one_empty_parent_closed_at_once) {
    gauge.install(0);
    uint32_t list = gauge.services().calls().at(1).args.at(0);
    const int32_t types[] = {1, 3, 0};
    for (int i = 0; i < 3; ++i) {
        uint32_t rect = list + 44 * i;
        EXPECT_EQ(bytes.i32(rect + 0), types[i]) << i;
        for (uint32_t field = 4; field < 20; field += 4) EXPECT_EQ(bytes.i32(rect + field), 0);
        EXPECT_EQ(bytes.i32(rect + 20), -1) << i;
        for (uint32_t field = 24; field < 44; field += 4) EXPECT_EQ(bytes.u32(rect + field), 0u);
    }
    EXPECT_EQ(read_mouse_records(gauge.module(), list).size(), 3u);
}

TEST_F(FlapsModule, install_hands_over_the_root_then_installs_and_registers_the_mouse_list) {
    for (uint32_t argument : {0u, 0xDEADBEEFu}) {
        gauge.services().clear_calls();
        gauge.install(argument);
        const auto& calls = gauge.services().calls();
        ASSERT_EQ(services_of(calls),
                  (std::vector<std::string>{"InstallElements", "InstallMouseRects",
                                            "RegisterMouseRects", "SendKeyEvent"}));
        EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{root(), argument}));
        uint32_t list = calls[1].args[0];
        EXPECT_EQ(calls[1].args,
                  (std::vector<uint32_t>{list, header(), gauge.services().host_record() + 4}));
        EXPECT_EQ(calls[2].args, (std::vector<uint32_t>{list, header()}));
        EXPECT_EQ(calls[3].args, (std::vector<uint32_t>{0x100E0, 8}));
        EXPECT_EQ(bytes.u32(root() + 60), gauge.services().host_record());
    }
}

TEST_F(FlapsModule, install_reads_host_record_only_after_install_elements_filled_it) {
    // A host record that moves on every Install: the gauge must pass the new one.
    uint32_t moved = gauge.emulator().allocate(64, kProtRead | kProtWrite);
    gauge.services().handlers.install = [&](uint32_t root_element, uint32_t) {
        gauge.emulator().write_u32(root_element + 60, moved);
    };
    gauge.install(7);
    EXPECT_EQ(gauge.services().calls().at(1).args.at(2), moved + 4);
}

TEST_F(FlapsModule, a_second_install_repeats_every_step_and_sends_the_event_once_more) {
    gauge.install(1);
    gauge.install(2);
    std::vector<std::string> once{"InstallElements", "InstallMouseRects", "RegisterMouseRects",
                                  "SendKeyEvent"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(services_of(gauge.services().calls()), twice);
}

TEST_F(FlapsModule, kill_unregisters_before_killing_elements_even_with_nothing_installed) {
    gauge.kill();
    gauge.install(0);
    gauge.kill();
    const auto& calls = gauge.services().calls();
    std::vector<std::string> kill{"UnregisterMouseRects", "KillElements"};
    ASSERT_EQ(calls.size(), 8u);
    std::vector<std::string> names = services_of(calls);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 2), kill);
    EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()), kill);
    // The same list and header as registered.
    EXPECT_EQ(calls[0].args, calls[4].args);
    EXPECT_EQ(calls[6].args, calls[4].args);
    EXPECT_EQ(calls[0].args.at(1), header());
    EXPECT_EQ(calls[1].args, (std::vector<uint32_t>{root()}));
}

TEST_F(FlapsModule, the_other_routines_pass_the_root_and_generate_its_argument) {
    gauge.query();
    gauge.initialize();
    gauge.update();
    gauge.generate(0x12345678);
    gauge.generate(0);
    gauge.draw();
    const auto& calls = gauge.services().calls();
    ASSERT_EQ(services_of(calls),
              (std::vector<std::string>{"QueryElements", "InitializeElements", "UpdateElements",
                                        "GenerateElements", "GenerateElements", "PlotElements"}));
    for (const ServiceCall& call : calls) EXPECT_EQ(call.args.at(0), root()) << call.service;
    EXPECT_EQ(calls[3].args.at(1), 0x12345678u);
    EXPECT_EQ(calls[4].args.at(1), 0u);
}

TEST_F(FlapsModule, a_replaced_service_table_serves_from_the_next_call_on) {
    uint32_t first = gauge.services().table();
    uint32_t second = gauge.services().add_table();
    gauge.update();
    gauge.services().set_import_pointer(second);
    gauge.update();
    gauge.install(0);
    const auto& calls = gauge.services().calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].table, first);
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].table, second) << i;
}

TEST_F(FlapsModule, entry_routine_returns_one_for_every_reason) {
    for (uint32_t reason : {1u, 2u, 3u, 0u, 77u}) EXPECT_EQ(gauge.module().call_entry(reason), 1u);
}

TEST_F(FlapsModule, module_routines_do_nothing_in_any_order) {
    GaugeModel before = gauge.read();
    gauge.module_deinit();
    gauge.module_init();
    gauge.module_init();
    gauge.module_deinit();
    GaugeModel after = gauge.read();
    EXPECT_TRUE(gauge.services().calls().empty());
    EXPECT_EQ(after.elements[1].needle->source.value, before.elements[1].needle->source.value);
    EXPECT_EQ(bytes.u32(gauge.module().import_table() + 4), gauge.services().table());
}

TEST_F(FlapsModule, flap_position_divides_by_234_and_writes_nothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double in, out;
    };
    const Case cases[] = {{0, 0},     {5 * 234.0, 5},     {70 * 234.0, 70}, {100 * 234.0, 100},
                          {-468, -2}, {1e9, 1e9 / 234.0}, {117, 0.5},       {1, 1.0 / 234.0}};
    uint32_t var = needle() + 60;
    uint32_t callback = bytes.u32(needle() + 88);
    for (const Case& c : cases) {
        gauge.emulator().write_f64(var + 12, c.in);
        CallResult result = gauge.emulator().call(callback, {var});
        EXPECT_EQ(result.st0, c.out) << c.in;
        EXPECT_EQ(bytes.f64(var + 12), c.in) << "value written back for " << c.in;
    }
    gauge.emulator().write_f64(var + 12, nan);
    EXPECT_TRUE(std::isnan(gauge.emulator().call(callback, {var}).st0));
    EXPECT_EQ(bytes.i32(var), 329);
}

TEST_F(FlapsModule, the_dial_bitmap_is_302_square_with_black_only_outside_the_bezel) {
    const DibBitmap& dial = gauge.module().bitmap(0x1000);
    EXPECT_EQ(dial.width, 302u);
    EXPECT_EQ(dial.height, 302u);
    EXPECT_EQ(dial.bits_per_pixel, 8);
    EXPECT_EQ(dial.compression, 0u);
    EXPECT_TRUE(dial.bottom_up);
    EXPECT_EQ(dial.palette.size(), 256u);
    const Rgb black{0, 0, 0}, face{24, 33, 33}, white{255, 255, 255};
    int face_pixels = 0;
    for (uint32_t y = 0; y < 302; ++y) {
        for (uint32_t x = 0; x < 302; ++x) {
            double r = std::hypot(x + 0.5 - 152.5, y + 0.5 - 152.5);
            Rgb c = dial.at(x, y);
            if (r < 140) {
                ASSERT_FALSE(c == black) << x << "," << y;
            }
            if (c == face) ++face_pixels;
        }
    }
    EXPECT_GT(face_pixels, 30000);
    EXPECT_TRUE(dial.at(0, 151) == black);
    EXPECT_TRUE(dial.at(151, 0) == black);
    // A white mark bar at each of the eight angles, at radius 120.
    for (double angle : {358.0, 60.0, 90.0, 121.5, 148.0, 180.0, 210.5, 239.5}) {
        double a = angle * M_PI / 180;
        int x = int(std::floor(152 + 120 * std::sin(a)));
        int y = int(std::floor(152 - 120 * std::cos(a)));
        EXPECT_TRUE(dial.at(x, y) == white) << "mark at " << angle;
    }
}

TEST_F(FlapsModule, the_needle_bitmap_has_three_palette_entries_and_a_cut_tip) {
    const DibBitmap& bar = gauge.module().bitmap(0x2000);
    EXPECT_EQ(bar.width, 85u);
    EXPECT_EQ(bar.height, 18u);
    EXPECT_EQ(bar.colors_used, 3u);
    ASSERT_EQ(bar.palette.size(), 3u);
    EXPECT_TRUE((bar.palette[0] == Rgb{255, 255, 255}));
    EXPECT_TRUE((bar.palette[1] == Rgb{247, 247, 247}));
    EXPECT_TRUE((bar.palette[2] == Rgb{0, 0, 0}));
    int black = 0;
    for (uint32_t y = 0; y < 18; ++y) {
        for (uint32_t x = 0; x < 85; ++x) {
            uint8_t index = bar.index_at(x, y);
            ASSERT_NE(index, 0) << "the first entry is used by no pixel";
            if (index == 2) {
                ++black;
                // Corners only: right of the bar's body, never on the tip rows.
                EXPECT_GT(x, 60u);
            }
        }
    }
    EXPECT_EQ(black, 60);
    // The full height at the left end; the point at x 84 between rows 8 and 9.
    for (uint32_t y = 0; y < 18; ++y) EXPECT_EQ(bar.index_at(0, y), 1) << y;
    EXPECT_EQ(bar.index_at(84, 8), 1);
    EXPECT_EQ(bar.index_at(84, 9), 1);
    EXPECT_EQ(bar.index_at(84, 0), 2);
    EXPECT_EQ(bar.index_at(84, 17), 2);
    // Symmetric about the line between rows 8 and 9.
    for (uint32_t y = 0; y < 9; ++y) {
        for (uint32_t x = 0; x < 85; ++x) EXPECT_EQ(bar.index_at(x, y), bar.index_at(x, 17 - y));
    }
}

}  // namespace
