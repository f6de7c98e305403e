// The shipped heading selector, dist/QUARVEL_HDG_SEL.gau, through the host:
// records at their interface offsets, the heading callback, the nested
// mouse list and the knob's two mouse functions.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/error.h"
#include "host/live/live_gauge.h"
#include "host/mouse/mouse_list.h"
#include "host/pe/pe_image.h"
#include "support/dial_marks.h"
#include "support/record_offsets.h"
#include "support/record_reads.h"
#include "support/shipped_module_suite.h"
#include "support/test_paths.h"

using namespace gaugehost;
using namespace testrecords;

namespace {

// Checks the module at several depths: its bitmap resources, the records it keeps in emulated
// memory, its callback and mouse functions called directly, and the same functions reached through
// clicks. Records are found by walking from the gauge header or the installed mouse list and
// adding the offsets from the support headers. Tests that click call open() first, and a changed
// variable shows in the element states after update(). The last part measures the tick marks
// painted on the face and enters the module in the suite shared by shipped modules.
const std::string kHeadingSelector = testpaths::module("QUARVEL_HDG_SEL.gau");

class HeadingSelector : public ::testing::Test {
  protected:
    // Must be declared before cpu, which is bound to the emulator inside it. Each test gets a
    // fresh fixture, so values set or events sent in one test do not reach another.
    LiveGauge panel{kHeadingSelector};
    // A read-only view. Tests that write memory or call functions take their own mutable reference
    // to the same emulator, and their changes are seen through this one.
    const Emulator& cpu = panel.gauge().emulator();
    // Addresses here and below are those of the emulated process, not host pointers.
    uint32_t u32(uint32_t a) const { return cpu.read_u32(a); }
    int32_t i32(uint32_t a) const { return cpu.read_i32(a); }
    uint32_t header() const { return panel.gauge().module().gauge_header(); }
    // The chain, root first: face, knob, single-line, double-line pointer.
    std::vector<uint32_t> chain() const { return testrecords::element_chain(cpu, header()); }
    uint32_t mouse_list() { return testrecords::installed_mouse_list(panel); }
};

TEST(HeadingSelectorFile, carries_its_four_bitmaps) {
    PeImage image = load_pe_file(kHeadingSelector);
    // With the four ids found below, this count leaves no room for a resource of another kind.
    EXPECT_EQ(image.resources.size(), 4u);
    for (uint32_t id : {0x00FFu, 0x2000u, 0x1500u, 0x1000u}) {
        // Resource type 2 is a bitmap in the Windows resource format, and 1033 is the language id
        // for US English.
        EXPECT_NE(image.find_resource(2, id, 1033), nullptr) << std::hex << id;
    }
}

TEST_F(HeadingSelector, the_chain_holds_face_knob_and_two_pointers) {
    // Type 0 is the static face and type 1 a needle. The face's token is a filler, as the loop
    // moves on before comparing it.
    struct Expected {
        uint32_t type, resource_id;
        int32_t x, y, pivot_x, pivot_y;
        int32_t token;
    };
    // Rows follow the chain order, so index i serves both lists. The knob and the single-line
    // pointer share token 107; the double-line pointer reads 81.
    const Expected expected[] = {{0, 0x00FF, 0, 0, 0, 0, 0},
                                 {1, 0x2000, 36, 274, 28, 28, 107},
                                 {1, 0x1500, 152, 152, 100, 4, 107},
                                 {1, 0x1000, 152, 152, 100, 17, 81}};
    std::vector<uint32_t> elements = chain();
    ASSERT_EQ(elements.size(), 4u);
    // A zero link ends the chain at the fourth element.
    EXPECT_EQ(u32(elements[3] + element::kNextElements), 0u);
    // Taken from one element and compared with the others below: what counts is that the address
    // is shared, not what it is.
    uint32_t failures = u32(elements[0] + element::kFailures);
    uint32_t callback = u32(elements[1] + needle::kCallback);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        uint32_t e = elements[i];
        const Expected& x = expected[i];
        EXPECT_EQ(u32(e + element::kType), x.type);
        EXPECT_EQ(u32(e + element::kResourceId), x.resource_id);
        EXPECT_EQ(i32(e + element::kPositionX), x.x);
        EXPECT_EQ(i32(e + element::kPositionY), x.y);
        EXPECT_EQ(u32(e + element::kPreviousPositionX), 0u);
        EXPECT_EQ(u32(e + element::kPreviousPositionY), 0u);
        EXPECT_EQ(i32(e + element::kOffsetX), x.pivot_x);
        EXPECT_EQ(i32(e + element::kOffsetY), x.pivot_y);
        EXPECT_EQ(u32(e + element::kGauge), header());
        EXPECT_EQ(u32(e + element::kPreviousElement), 0u);
        EXPECT_EQ(u32(e + element::kFailures), failures) << "one list for all four";
        EXPECT_EQ(u32(e + element::kImageFlags), i == 0 ? 1u : 3u);
        EXPECT_EQ(u32(e + element::kSpecialFlags), 0u);
        EXPECT_EQ(u32(e + element::kReserved), 0u);
        if (i == 0) {
            // Steps through the rest of the face's record one 32-bit word at a time; these words
            // must be zero.
            for (uint32_t word = static_image::kHostRecord; word < static_image::kSize; word += 4)
                EXPECT_EQ(u32(e + word), 0u);
            // The offsets below belong to needle records and do not apply to the face.
            continue;
        }
        EXPECT_EQ(i32(e + needle::kSource), x.token);
        // Covers what follows the token in the source record, from the value pointer up to the
        // callback.
        for (uint32_t word = needle::kSource + sim_var::kValuePointer; word < needle::kCallback;
             word += 4)
            EXPECT_EQ(u32(e + word), 0u);
        EXPECT_EQ(u32(e + needle::kCallback), callback) << "one callback for the three needles";
        for (uint32_t word = needle::kInnerWords; word < needle::kAuxPointX; word += 4)
            EXPECT_EQ(u32(e + word), 0u);
        EXPECT_EQ(i32(e + needle::kAuxPointX), 15);
        EXPECT_EQ(i32(e + needle::kAuxPointY), 15);
        EXPECT_EQ(u32(e + needle::kNonlinearity), 0u);
        EXPECT_EQ(u32(e + needle::kNonlinearityCount), 0u);
        EXPECT_EQ(u32(e + needle::kAuxWord), 0u);
        for (uint32_t word = needle::kHostWords; word < needle::kSize; word += 4)
            EXPECT_EQ(u32(e + word), 0u);
    }
    // The failure list has one real entry. The loop below runs on from its reserved word to the
    // end of a second record, which must be zero throughout.
    EXPECT_EQ(i32(failures + failure::kKey), 1);
    EXPECT_EQ(i32(failures + failure::kAction), 2);
    for (uint32_t word = failure::kReserved; word < 2 * failure::kSize; word += 4)
        EXPECT_EQ(u32(failures + word), 0u);
}

TEST_F(HeadingSelector, heading_pointer_angle_subtracts_90_and_writes_nothing) {
    uint32_t knob = chain()[1];
    // The source record lies inside the knob's own record, and its address is the callback's one
    // argument.
    uint32_t var = knob + needle::kSource;
    uint32_t callback = u32(knob + needle::kCallback);
    struct Case {
        double heading, angle;
    };
    // No wrapping takes place: 450 gives 360 and -90 gives -180. The values and their results are
    // exact in binary, so they can be compared without a tolerance.
    const Case cases[] = {{0, -90},   {90, 0},    {180, 90},   {270, 180},
                          {360, 270}, {450, 360}, {-90, -180}, {12.25, -77.75}};
    Emulator& emulator = panel.gauge().emulator();
    for (const Case& c : cases) {
        emulator.write_f64(var + sim_var::kValue, c.heading);
        // A floating-point result comes back in st0, the top of the x87 stack.
        EXPECT_EQ(emulator.call(callback, {var}).st0, c.angle) << c.heading;
        EXPECT_EQ(cpu.read_f64(var + sim_var::kValue), c.heading)
            << "written back for " << c.heading;
    }
    // NaN is not equal even to itself, so it needs isnan and cannot be a row of the table.
    emulator.write_f64(var + sim_var::kValue, std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(std::isnan(emulator.call(callback, {var}).st0));
    // The token is the first word of the source record; after all the calls it must still be the
    // same.
    EXPECT_EQ(i32(var), 107);
}

TEST_F(HeadingSelector, mouse_list_nests_the_knob_parent_and_names_two_functions) {
    // The records field by field are in shipped_modules_test.cpp.
    uint32_t list = mouse_list();
    // Records 2 and 3 are the knob's left and right halves, and each must name a function of its
    // own.
    EXPECT_NE(u32(list + 2 * mouse_rect::kSize + mouse_rect::kFunction),
              u32(list + 3 * mouse_rect::kSize + mouse_rect::kFunction));

    // As the host reads it: knob-relative boxes become face pixels.
    ASSERT_TRUE(panel.mouse().has_value());
    const auto& areas = panel.mouse()->areas();
    // The end markers in the list do not become areas.
    ASSERT_EQ(areas.size(), 4u);
    EXPECT_EQ(areas[1].depth, 1);
    // The knob's parent stands at (1, 241) and the left half at (1, 1) within it, which gives (2,
    // 242). The right half starts at 32 within the parent, so its face column is 33.
    EXPECT_EQ(areas[2].x, 2);
    EXPECT_EQ(areas[2].y, 242);
    EXPECT_EQ(areas[3].x, 33);
    // The parent is given as an index into areas, here the knob's group.
    EXPECT_EQ(areas[3].parent, 1);
}

TEST_F(HeadingSelector, clicks_on_the_knob_halves_send_one_event_each_through_its_function) {
    panel.open();
    struct Case {
        int32_t x, y;
        uint32_t event;  // 0: nothing is sent
        const char* where;
    };
    // Each half is 30 x 60, so the left covers columns 2 to 31, the right 33 to 62, and both rows
    // 242 to 301. The points test the corners and the first pixel beyond them.
    const Case cases[] = {
        {2, 242, 0x10158, "left half, top-left corner"},
        {31, 301, 0x10158, "left half, bottom-right corner"},
        {20, 270, 0x10158, "left half, middle"},
        {33, 242, 0x10157, "right half, top-left corner"},
        {62, 301, 0x10157, "right half, bottom-right corner"},
        {32, 270, 0, "face column 32, between the halves"},
        {1, 270, 0, "left of the left half (knob parent's own column)"},
        {63, 270, 0, "right of the right half"},
        {20, 241, 0, "above the halves"},
        {20, 302, 0, "below the knob"},
        {152, 152, 0, "the dial centre"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        ClickResult r = panel.click(c.x, c.y);
        if (!c.event) {
            EXPECT_FALSE(r.clicked);
            EXPECT_TRUE(r.events.empty());
            continue;
        }
        ASSERT_TRUE(r.clicked);
        // The area sends no event by itself; the one in events comes from the mouse function that
        // the click called.
        EXPECT_EQ(r.event_sent, 0u);
        EXPECT_NE(r.function, 0u);
        EXPECT_EQ(r.function_result, 0u);
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.events[0].event_id, c.event);
        EXPECT_EQ(r.events[0].value, 0u);
    }
    // The help id of the knob group covers its column 32 too.
    EXPECT_EQ(panel.hit(32, 270).help_id, 0xA02Du);
    // No clickable area lies here, though the group around it still supplies a help id.
    EXPECT_EQ(panel.hit(32, 270).area, -1);
    EXPECT_EQ(panel.hit(100, 100).help_id, 0u);
}

TEST_F(HeadingSelector, knob_functions_ignore_their_arguments_and_pop_both) {
    uint32_t list = mouse_list();
    Emulator& emulator = panel.gauge().emulator();
    // Calls the functions directly, without a click, so their arguments can be chosen freely.
    for (uint32_t function : {u32(list + 2 * mouse_rect::kSize + mouse_rect::kFunction),
                              u32(list + 3 * mouse_rect::kSize + mouse_rect::kFunction)}) {
        // Zeros and then arbitrary bits: the result and the number of events must be the same for
        // both.
        for (auto [a, b] : {std::pair{0u, 0u}, {0xFFFFFFFFu, 0x12345678u}}) {
            // Events pile up in the simulator over the four calls, so the count is taken afresh
            // before each one.
            size_t before = panel.sim().events().size();
            // call() fails unless the function pops exactly its two arguments.
            EXPECT_EQ(emulator.call(function, {a, b}).eax, 0u);
            EXPECT_EQ(panel.sim().events().size(), before + 1);
        }
    }
}

TEST_F(HeadingSelector, knob_clicks_step_the_selected_heading_that_the_knob_shows) {
    panel.open();
    // Starting from 0 makes the first step cross north: left takes it to 359, then two steps right
    // bring it through 0 to 1.
    panel.sim().set(107, 0);
    panel.click(20, 270);
    EXPECT_EQ(panel.sim().get(107), 359);
    panel.click(40, 270);
    panel.click(40, 270);
    EXPECT_EQ(panel.sim().get(107), 1);
    // The states follow the variable only once the gauge has been updated.
    panel.update();
    // The needle value is the callback's result, so a heading of 1 gives -89, for the knob and the
    // single-line pointer alike.
    EXPECT_EQ(panel.states()[1].needle_value, 1 - 90.0);
    EXPECT_EQ(panel.states()[2].needle_value, 1 - 90.0);
}

}  // namespace

namespace {

// The rose is painted about the centre of face pixel (155, 150): a tick
// every 2 degrees reaching in to radius 121, every fifth one long, to 113.
constexpr double kRoseX = 155.5, kRoseY = 150.5;

TEST(HeadingSelectorFace, the_rose_has_a_tick_every_two_degrees_and_a_long_one_every_ten) {
    // Loads the module alone, with no live gauge, since only the face bitmap is needed.
    GaugeModule module(kHeadingSelector);
    const DibBitmap& face = module.bitmap(0x00FF);
    struct Ring {
        double radius, spacing;
        size_t count;
    };
    // The circle at 124.5 lies outside the inner end of the short ticks, at 121, and so crosses
    // all 180. The one at 117 lies between 121 and 113 and meets only the 36 long ones.
    for (const Ring& ring : {Ring{124.5, 2.0, 180}, Ring{117.0, 10.0, 36}}) {
        SCOPED_TRACE("radius " + std::to_string(ring.radius));
        const std::vector<double> ticks =
            testdials::marks_around(face, kRoseX, kRoseY, ring.radius, testdials::is_light);
        // Stops here on a wrong count, since one missing or extra tick would put the later ones
        // out of step with their index.
        ASSERT_EQ(ticks.size(), ring.count);
        for (size_t i = 0; i < ticks.size(); ++i) {
            // Tick i is expected at i times the spacing, so the first must stand at 0 and, on the
            // outer circle, the tenth after it at 20 degrees.
            EXPECT_NEAR(ticks[i], i * ring.spacing, 0.5) << "tick " << i;
        }
    }
}

using shipped::kClick;
using shipped::kEndOfList;
using shipped::kEndOfParent;
using shipped::ShippedGauge;
using shipped::ShippedModule;

// The top-level parent holds the knob's parent (help 0xA02D), whose two
// halves, knob-relative boxes with one column between them, each name a
// MouseFunction. Install sends no key event.
INSTANTIATE_TEST_SUITE_P(HeadingSelector, ShippedModule,
                         ::testing::Values(ShippedGauge{
                             .module_file = "QUARVEL_HDG_SEL.gau",
                             .name = "QUARVEL_HDG_SEL",
                             .width_hint = 100,
                             .allowance = 6 * 1024,
                             .mouse = {{1, 0, 0, 0, 0, -1, 0, 0, 0, false},
                                       {1, 1, 241, 60, 60, -1, 0xA02D, 0, 0, false},
                                       {2, 1, 1, 30, 60, 1, 0, kClick, 0, true},
                                       {2, 32, 1, 30, 60, 2, 0, kClick, 0, true},
                                       kEndOfParent,
                                       kEndOfParent,
                                       kEndOfList},
                             .after_install = {}}),
                         shipped::test_name);

}  // namespace
