// The shipped strip compass, dist/kestrav_compass.gau, through the host:
// its two elements and the strip's axes byte by byte at the interface
// offsets, the failure list on the strip alone, a gauge with nothing to
// click, and its two callbacks run under emulation. What every shipped
// module holds runs here too, on the compass's row of facts (below).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "host/live/live_gauge.h"
#include "host/pe/pe_image.h"
#include "support/record_offsets.h"
#include "support/shipped_module_suite.h"
#include "support/test_paths.h"

using namespace gaugehost;
using namespace testrecords;

namespace {

const std::string kCompass = testpaths::module_under_test("kestrav_compass.gau");

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// GoogleTest builds a new fixture for each test, so SimVar values one test writes into emulated
// memory never reach the next. The members depend on their order: panel must stay declared before
// cpu, which is bound to the emulator inside it.
class Compass : public ::testing::Test {
  protected:
    LiveGauge panel{kCompass};
    Emulator& cpu = panel.gauge().emulator();
    uint32_t u32(uint32_t a) const { return cpu.read_u32(a); }
    int32_t i32(uint32_t a) const { return cpu.read_i32(a); }
    double f64(uint32_t a) const { return cpu.read_f64(a); }
    uint32_t header() const { return panel.gauge().module().gauge_header(); }
    // Two reads are needed because the header field holds the address of a list of element
    // pointers. The inner read gives the list, the outer one its first entry, the frame. strip()
    // repeats the same two steps from the frame's own child list.
    uint32_t frame() const { return u32(u32(header() + gauge_header::kElements)); }
    uint32_t strip() const { return u32(u32(frame() + element::kNextElements)); }

    // The 28 bytes of a SimVar, to show that a call left them as they were.
    std::array<uint8_t, 28> sim_var_bytes(uint32_t var) const {
        std::array<uint8_t, 28> bytes{};
        // Callers compare raw bytes instead of doubles because a NaN never equals itself, so an
        // untouched NaN would look like a change.
        cpu.read(var, bytes.data(), bytes.size());
        return bytes;
    }
};

TEST(CompassFile, carries_its_three_bitmaps_and_prefers_its_own_base) {
    PeImage image = load_pe_file(kCompass);
    EXPECT_EQ(image.resources.size(), 3u);
    for (uint32_t id : {0x1000u, 0x2000u, 0x2003u}) {
        // In Windows resources, type 2 is a bitmap and language 1033 is US English.
        EXPECT_NE(image.find_resource(2, id, 1033), nullptr) << std::hex << id;
    }
    EXPECT_EQ(image.preferred_base, 0x61400000u);
}

TEST_F(Compass, frame_is_a_static_image_without_failures_whose_one_child_is_the_strip) {
    const uint32_t e = frame();
    EXPECT_EQ(u32(e + element::kType), 0u);
    EXPECT_EQ(u32(e + element::kResourceId), 0x1000u);
    const uint32_t children = u32(e + element::kNextElements);
    // An assertion that stops the test, since the next lines read through this pointer.
    ASSERT_NE(children, 0u);
    EXPECT_EQ(u32(u32(children) + element::kType), 5u) << "the strip alone";
    // The list is an array of 4-byte pointers closed by a null one, so a zero second entry means
    // there is exactly one child.
    EXPECT_EQ(u32(children + 4), 0u);
    EXPECT_EQ(u32(e + element::kFailures), 0u) << "no failure list at all";
    EXPECT_EQ(u32(e + element::kImageFlags), 1u);
}

TEST_F(Compass, strip_is_a_moving_image_on_token_83_along_x_and_still_along_y) {
    const uint32_t e = strip();
    EXPECT_EQ(u32(e + element::kType), 5u);
    EXPECT_EQ(u32(e + element::kResourceId), 0x2000u);
    // Walks the words from kPositionX up to kGauge; the word at kGauge itself is not checked.
    for (uint32_t word = element::kPositionX; word < element::kGauge; word += 4)
        EXPECT_EQ(u32(e + word), 0u) << word;
    EXPECT_EQ(u32(e + element::kNextElements), 0u) << "the last element";
    EXPECT_EQ(u32(e + element::kImageFlags), 3u);

    // The failure list: (12, 1), then the all-zero end record.
    const uint32_t failures = u32(e + element::kFailures);
    ASSERT_NE(failures, 0u);
    EXPECT_EQ(i32(failures + failure::kKey), 12);
    EXPECT_EQ(i32(failures + failure::kAction), 1);
    // Starts at the first record's reserved words and runs to the end of the second record, so one
    // loop covers both the unused tail of (12, 1) and the whole end record.
    for (uint32_t word = failure::kReserved; word < 2 * failure::kSize; word += 4)
        EXPECT_EQ(u32(failures + word), 0u) << word;

    // x axis: token 83, its callback, 0 .. 360.
    EXPECT_EQ(i32(e + moving_image::kSourceX), 83);
    // Starts after the token checked above and stops short of the callback pointer, which must not
    // be zero.
    for (uint32_t word = moving_image::kSourceX + sim_var::kValuePointer;
         word < moving_image::kCallbackX; word += 4)
        EXPECT_EQ(u32(e + word), 0u) << word;
    const uint32_t callback_x = u32(e + moving_image::kCallbackX);
    // The callback has to point into the module's own image; its address is not fixed here, only
    // that it lies inside.
    EXPECT_TRUE(panel.gauge().module().contains(callback_x, 1));
    EXPECT_EQ(f64(e + moving_image::kMinX), 0.0);
    EXPECT_EQ(f64(e + moving_image::kMaxX), 360.0);
    EXPECT_EQ(u32(e + moving_image::kReservedX), 0u);

    // y axis: no variable, a callback of its own, 0 .. 0.
    EXPECT_EQ(i32(e + moving_image::kSourceY), 0);
    for (uint32_t word = moving_image::kSourceY + sim_var::kValuePointer;
         word < moving_image::kCallbackY; word += 4)
        EXPECT_EQ(u32(e + word), 0u) << word;
    const uint32_t callback_y = u32(e + moving_image::kCallbackY);
    EXPECT_TRUE(panel.gauge().module().contains(callback_y, 1));
    EXPECT_NE(callback_y, callback_x);
    EXPECT_EQ(f64(e + moving_image::kMinY), 0.0);
    EXPECT_EQ(f64(e + moving_image::kMaxY), 0.0);
    EXPECT_EQ(u32(e + moving_image::kReservedY), 0u);
    for (uint32_t word = moving_image::kHostWords; word < moving_image::kSize; word += 4)
        EXPECT_EQ(u32(e + word), 0u) << word;
}

TEST_F(Compass, nothing_is_clickable_and_the_whole_gauge_carries_help_0xA50E) {
    panel.open();
    // The first entry spells out std::pair so that the list's type can be deduced; the bare braces
    // after it take the same type.
    for (auto [x, y] : {std::pair{0, 0}, {37, 15}, {74, 29}, {36, 0}}) {
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
        ClickResult click = panel.click(x, y);
        EXPECT_FALSE(click.clicked);
        EXPECT_TRUE(click.events.empty());
        EXPECT_EQ(panel.hit(x, y).help_id, 0xA50Eu);
    }
    // The loop looks at what each click reports; this looks at what reached the simulator, so it
    // also covers events sent by opening the panel.
    EXPECT_TRUE(panel.sim().events().empty());
}

TEST_F(Compass, strip_x_gives_360_less_the_heading_in_range_and_0_outside_it_or_for_no_number) {
    const uint32_t var = strip() + moving_image::kSourceX;
    const uint32_t callback = u32(strip() + moving_image::kCallbackX);
    struct Case {
        double heading, result;
    };
    // In range the result is 360 - heading, so 90 gives 270. Both ends count as in range: 0 gives
    // 360 and 360 gives 0. Just past them, 360.5 gives 0 and not -0.5, and -0.5 gives 0 and not
    // 360.5. Negative zero compares equal to zero, so it gives 360.
    const Case cases[] = {
        {0.0, 360.0}, {0.5, 359.5}, {90.0, 270.0}, {180.0, 180.0}, {270.0, 90.0},
        {359.5, 0.5}, {360.0, 0.0}, {360.5, 0.0},  {-0.5, 0.0},    {-0.0, 360.0},
        {kNaN, 0.0},  {kInf, 0.0},  {-kInf, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("heading " + std::to_string(c.heading));
        // Writes the heading straight into the strip's own SimVar, so the callback can be run
        // alone, without the simulator or an update.
        cpu.write_f64(var + sim_var::kValue, c.heading);
        const std::array<uint8_t, 28> before = sim_var_bytes(var);
        // The callback takes the SimVar's address and returns its double in the x87 register
        // ST(0), as 32-bit x86 calling conventions do.
        const double result = cpu.call(callback, {var}).st0;
        EXPECT_EQ(result, c.result);
        // Needed beside the equality check, because -0.0 == 0.0 would pass there.
        EXPECT_FALSE(std::signbit(result)) << "no negative zero";
        EXPECT_EQ(sim_var_bytes(var), before) << "the SimVar is not written";
    }
}

TEST_F(Compass, strip_y_gives_1_whatever_its_sim_var_holds_and_reads_nothing) {
    const uint32_t var = strip() + moving_image::kSourceY;
    const uint32_t callback = u32(strip() + moving_image::kCallbackY);
    for (double value : {0.0, 1.0, -7.25, 360.0, 1e300, kInf, -kInf, kNaN}) {
        SCOPED_TRACE("value " + std::to_string(value));
        cpu.write_f64(var + sim_var::kValue, value);
        const std::array<uint8_t, 28> before = sim_var_bytes(var);
        EXPECT_EQ(cpu.call(callback, {var}).st0, 1.0);
        EXPECT_EQ(sim_var_bytes(var), before);
    }
    // Handed an address where nothing is mapped, it still answers: it never
    // touches its argument.
    ASSERT_FALSE(cpu.is_mapped(0x10, 28));
    EXPECT_EQ(cpu.call(callback, {0x10}).st0, 1.0);
}

TEST_F(Compass, update_gives_the_strip_its_two_axis_values_from_variable_83) {
    panel.open();
    panel.sim().set(83, 90);
    panel.update();
    // Index 1 is the strip, after the frame at 0. The 90 set in the simulator goes into the
    // strip's SimVar during update, and the x callback turns it into 360 - 90 = 270.
    EXPECT_EQ(panel.states()[1].axis_x, 270.0);
    EXPECT_EQ(panel.states()[1].axis_y, 1.0);
    EXPECT_EQ(f64(strip() + moving_image::kSourceX + sim_var::kValue), 90.0)
        << "the host stored the heading";
    // The 270 stays in the panel's state: the simulator's variable still holds the heading that
    // was set.
    EXPECT_EQ(panel.sim().get(83), 90.0);
}

using shipped::kEndOfList;
using shipped::kEndOfParent;
using shipped::ShippedGauge;
using shipped::ShippedModule;

// The top-level parent alone, with the gauge's help text; no child, so
// nothing to click. Install sends no key event.
INSTANTIATE_TEST_SUITE_P(
    Compass, ShippedModule,
    ::testing::Values(ShippedGauge{
        .module_file = "kestrav_compass.gau",
        .name = "kestrav_compass",
        .width_hint = 40,
        .allowance = 4 * 1024,
        .mouse = {{1, 0, 0, 0, 0, -1, 0xA50E, 0, 0, false}, kEndOfParent, kEndOfList},
        .after_install = {}}),
    shipped::test_name);

}  // namespace
