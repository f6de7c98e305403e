// The shipped flap indicator, dist/dunmo.flaps.gau, loaded through the host:
// its records byte by byte at the interface offsets, its callback and its
// bitmaps. What every module shares (file, header, routines, mouse list) is
// checked in shipped_modules_test.cpp.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "host/error.h"
#include "host/module/gauge_model.h"
#include "host/pe/pe_image.h"
#include "host/services/gauge_instance.h"
#include "support/record_offsets.h"
#include "support/shipped_module_suite.h"
#include "support/test_paths.h"

using namespace gaugehost;
using namespace testrecords;

namespace {

const std::string kFlaps = testpaths::module_under_test("dunmo.flaps.gau");

// Raw reads at interface offsets: the test does not share the host's
// layout constants, so a wrong constant there shows up here.
struct Bytes {
    // Held by reference, so the emulator must outlive this reader. The methods add no bounds
    // checks of their own, and the addresses are guest addresses, not host pointers.
    const Emulator& cpu;
    uint32_t u32(uint32_t a) const { return cpu.read_u32(a); }
    int32_t i32(uint32_t a) const { return cpu.read_i32(a); }
    double f64(uint32_t a) const { return cpu.read_f64(a); }
};

class FlapsModule : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so the values one test writes into guest
    // memory are not seen by the next.
    GaugeInstance gauge{kFlaps};
    // Must stay declared after gauge: members are initialised in declaration order, and this one
    // takes its emulator from the gauge.
    Bytes bytes{gauge.emulator()};
    uint32_t header() const { return gauge.module().gauge_header(); }
    // Two reads: the header word holds the address of a list of element pointers, and the first
    // word of that list is the root's address.
    uint32_t root() const { return bytes.u32(bytes.u32(header() + gauge_header::kElements)); }
    // The same double step from the root: its next-elements word points to a list, whose first
    // entry is the needle.
    uint32_t needle() const { return bytes.u32(bytes.u32(root() + element::kNextElements)); }
};

TEST_F(FlapsModule, background_record_holds_its_fields) {
    uint32_t r = root();
    EXPECT_EQ(bytes.u32(r + element::kType), 0u);  // static image
    // The id is the key of the picture: the dial test fetches bitmap 0x1000, and the needle's
    // 0x2000 is fetched in the same way.
    EXPECT_EQ(bytes.u32(r + element::kResourceId), 0x1000u);
    // Covers every word from the X position up to, but not including, the gauge pointer, so a
    // stray value in any of them fails with its offset printed.
    for (uint32_t word = element::kPositionX; word < element::kGauge; word += 4)
        EXPECT_EQ(bytes.u32(r + word), 0u) << word;
    EXPECT_EQ(bytes.u32(r + element::kGauge), header());
    EXPECT_EQ(bytes.u32(r + element::kPreviousElement), 0u);
    uint32_t children = bytes.u32(r + element::kNextElements);
    // The child list ends with a zero word: one non-zero pointer followed by zero means exactly
    // one child, the needle.
    EXPECT_NE(bytes.u32(children), 0u);
    EXPECT_EQ(bytes.u32(children + 4), 0u);
    EXPECT_EQ(bytes.u32(r + element::kImageFlags), 0x01u);
    EXPECT_EQ(bytes.u32(r + element::kSpecialFlags), 0u);
    EXPECT_EQ(bytes.u32(r + element::kReserved), 0u);
    for (uint32_t word = static_image::kHostRecord; word < static_image::kSize; word += 4)
        EXPECT_EQ(bytes.u32(r + word), 0u) << word;
}

TEST_F(FlapsModule, needle_record_holds_its_fields) {
    uint32_t n = needle();
    EXPECT_EQ(bytes.u32(n + element::kType), 1u);
    EXPECT_EQ(bytes.u32(n + element::kResourceId), 0x2000u);
    // The point 152, 152 is also the centre from which the dial test measures its mark angles.
    EXPECT_EQ(bytes.i32(n + element::kPositionX), 152);
    EXPECT_EQ(bytes.i32(n + element::kPositionY), 152);
    EXPECT_EQ(bytes.i32(n + element::kPreviousPositionX), 0);
    EXPECT_EQ(bytes.i32(n + element::kPreviousPositionY), 0);
    EXPECT_EQ(bytes.i32(n + element::kOffsetX), 9);
    EXPECT_EQ(bytes.i32(n + element::kOffsetY), 5);
    EXPECT_EQ(bytes.u32(n + element::kGauge), header());
    EXPECT_EQ(bytes.u32(n + element::kPreviousElement), 0u);
    EXPECT_EQ(bytes.u32(n + element::kNextElements), 0u);  // last in the chain
    EXPECT_EQ(bytes.u32(n + element::kImageFlags), 0x03u);
    EXPECT_EQ(bytes.i32(n + needle::kSource), 329);
    // Starts past the variable's number, checked just above, and runs up to the callback pointer:
    // the rest of the embedded variable record is zero in a gauge that has not been opened.
    for (uint32_t word = needle::kSource + sim_var::kValuePointer; word < needle::kCallback;
         word += 4)
        EXPECT_EQ(bytes.u32(n + word), 0u) << word;
    // A length of 1 asks just whether the callback's first byte lies inside the module; the
    // routine itself is run in the division test.
    EXPECT_TRUE(gauge.module().contains(bytes.u32(n + needle::kCallback), 1));
    for (uint32_t word = needle::kInnerWords; word < needle::kAuxPointX; word += 4)
        EXPECT_EQ(bytes.u32(n + word), 0u) << word;
    EXPECT_EQ(bytes.i32(n + needle::kAuxPointX), 15);
    EXPECT_EQ(bytes.i32(n + needle::kAuxPointY), 15);
    // Has to agree with the nine rows read in the table test, since the count is stored apart from
    // the table.
    EXPECT_EQ(bytes.u32(n + needle::kNonlinearityCount), 9u);
    EXPECT_EQ(bytes.i32(n + needle::kAuxWord), 2);
    for (uint32_t word = needle::kHostWords; word < needle::kSize; word += 4)
        EXPECT_EQ(bytes.u32(n + word), 0u) << word;
}

TEST_F(FlapsModule, nonlinearity_table_has_the_nine_rows) {
    struct Row {
        int32_t x, y;
        double value;
    };
    // Each row ties a point on the dial, in pixels, to a flap value. The values rise in even steps
    // of 10 up to 70, then jump to 100 in the last row.
    const Row expected[] = {{147, 14, 0},   {269, 72, 10},  {289, 148, 20},
                            {267, 224, 30}, {229, 275, 40}, {153, 292, 50},
                            {77, 273, 60},  {29, 222, 70},  {29, 200, 100}};
    uint32_t table = bytes.u32(needle() + needle::kNonlinearity);
    // A row is 24 bytes: two 4-byte coordinates, an 8-byte value and two 4-byte host words. ASSERT
    // stops here if the table runs outside the module, before the loop reads it.
    ASSERT_TRUE(gauge.module().contains(table, 9 * 24));
    EXPECT_TRUE(gauge.module().writable(table, 9 * 24)) << "the host fills the rows' host words";
    for (int i = 0; i < 9; ++i) {
        uint32_t row = table + table_row::kSize * i;
        EXPECT_EQ(bytes.i32(row + table_row::kPointX), expected[i].x) << "row " << i;
        EXPECT_EQ(bytes.i32(row + table_row::kPointY), expected[i].y) << "row " << i;
        EXPECT_EQ(bytes.f64(row + table_row::kValue), expected[i].value) << "row " << i;
        EXPECT_EQ(bytes.u32(row + table_row::kHostWords), 0u);
        EXPECT_EQ(bytes.u32(row + table_row::kHostWords + 4), 0u);
    }
}

TEST_F(FlapsModule, both_elements_share_one_failure_list_of_one_entry) {
    uint32_t list = bytes.u32(root() + element::kFailures);
    // Compares the pointers, not the contents: both elements must name the same list in memory.
    EXPECT_EQ(bytes.u32(needle() + element::kFailures), list);
    EXPECT_EQ(bytes.i32(list + failure::kKey), 1);
    EXPECT_EQ(bytes.i32(list + failure::kAction), 2);
    EXPECT_EQ(bytes.u32(list + failure::kReserved), 0u);
    // A whole zero entry after the first one ends the list. The host's own reader must then come
    // to the same answer, a single entry of key 1 and action 2.
    for (uint32_t word = failure::kSize; word < 2 * failure::kSize; word += 4)
        EXPECT_EQ(bytes.u32(list + word), 0u);
    GaugeModel model = gauge.read();
    EXPECT_EQ(model.elements[0].failures, (std::vector<FailureEntry>{{1, 2}}));
}

TEST_F(FlapsModule, flap_position_divides_by_234_and_writes_nothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double in, out;
    };
    // The negative and the huge input show that the callback does not clamp: -468 gives -2, and
    // 1e9 comes back as the plain quotient. The comparison is exact, with no tolerance.
    const Case cases[] = {{0, 0},     {5 * 234.0, 5},     {70 * 234.0, 70}, {100 * 234.0, 100},
                          {-468, -2}, {1e9, 1e9 / 234.0}, {117, 0.5},       {1, 1.0 / 234.0}};
    // The variable record sits inside the needle record, and its address is the callback's one
    // argument.
    uint32_t var = needle() + needle::kSource;
    uint32_t callback = bytes.u32(needle() + needle::kCallback);
    for (const Case& c : cases) {
        gauge.emulator().write_f64(var + sim_var::kValue, c.in);
        CallResult result = gauge.emulator().call(callback, {var});
        EXPECT_EQ(result.st0, c.out) << c.in;
        EXPECT_EQ(bytes.f64(var + sim_var::kValue), c.in) << "value written back for " << c.in;
    }
    // NaN is kept out of the table because it never equals itself, so EXPECT_EQ would fail even on
    // a correct result.
    gauge.emulator().write_f64(var + sim_var::kValue, nan);
    EXPECT_TRUE(std::isnan(gauge.emulator().call(callback, {var}).st0));
    // The record's first word, the variable's number, must also survive all the calls.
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
            // Measures from the pixel's middle, hence the added 0.5, to a centre at 152.5. Pixels
            // at radius 140 or more are not tested for black.
            double r = std::hypot(x + 0.5 - 152.5, y + 0.5 - 152.5);
            Rgb c = dial.at(x, y);
            if (r < 140) {
                // ASSERT ends the test at the first black pixel; EXPECT could print tens of
                // thousands of failures.
                ASSERT_FALSE(c == black) << x << "," << y;
            }
            if (c == face) ++face_pixels;
        }
    }
    EXPECT_GT(face_pixels, 30000);
    // The middle of the left edge, then of the top edge: both lie about 152 from the centre,
    // beyond the tested circle.
    EXPECT_TRUE(dial.at(0, 151) == black);
    EXPECT_TRUE(dial.at(151, 0) == black);
    // A white mark bar at each of the eight angles, at radius 120.
    for (double angle : {358.0, 60.0, 90.0, 121.5, 148.0, 180.0, 210.5, 239.5}) {
        // Angles run clockwise from the top, and y grows downwards, hence the minus before the
        // cosine. For 121.5 degrees the pixel is x 254, y 214.
        double a = angle * std::numbers::pi / 180;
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
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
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
    // With the symmetry checked below, this means 30 black pixels in the upper nine rows and 30 in
    // the lower nine.
    EXPECT_EQ(black, 60);
    // The full height at the left end; the point at x 84 between rows 8 and 9.
    for (uint32_t y = 0; y < 18; ++y) EXPECT_EQ(bar.index_at(0, y), 1) << y;
    EXPECT_EQ(bar.index_at(84, 8), 1);
    EXPECT_EQ(bar.index_at(84, 9), 1);
    EXPECT_EQ(bar.index_at(84, 0), 2);
    EXPECT_EQ(bar.index_at(84, 17), 2);
    // Symmetric about the line between rows 8 and 9.
    for (uint32_t y = 0; y < 9; ++y) {
        // Row 0 pairs with 17 and row 8 with 9, so nine passes cover all 18 rows.
        for (uint32_t x = 0; x < 85; ++x) EXPECT_EQ(bar.index_at(x, y), bar.index_at(x, 17 - y));
    }
}

using shipped::kEndOfList;
using shipped::kEndOfParent;
using shipped::ShippedGauge;
using shipped::ShippedModule;

// One parent the size of nothing, closed at once: the gauge takes no clicks.
// Install ends by telling the simulator the dial shows 8 flap positions.
INSTANTIATE_TEST_SUITE_P(
    Flaps, ShippedModule,
    ::testing::Values(ShippedGauge{
        .module_file = "dunmo.flaps.gau",
        .name = "dunmo.flaps",
        .width_hint = 80,
        .allowance = 6 * 1024,
        .mouse = {{1, 0, 0, 0, 0, -1, 0, 0, 0, false}, kEndOfParent, kEndOfList},
        .after_install = {{0x100E0, 8}}}),
    shipped::test_name);

}  // namespace
