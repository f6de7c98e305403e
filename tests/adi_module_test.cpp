// The shipped attitude director indicator, dist/ADI.gau, loaded through the
// host: its records byte by byte at the interface offsets, its pitch
// callback under emulation, and its four bitmaps; and, on this module's row,
// the suite every shipped module passes (support/shipped_module_suite.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "host/module/gauge_model.h"
#include "host/services/gauge_instance.h"
#include "support/record_offsets.h"
#include "support/shipped_module_suite.h"
#include "support/test_paths.h"

using namespace gaugehost;
using namespace testrecords;

namespace {

const std::string kAdi = testpaths::module_under_test("ADI.gau");

class AdiModule : public ::testing::Test {
  protected:
    // The gauge must be declared before `cpu`, which is bound to its emulator during construction.
    // googletest makes a new fixture for every test, so a test that writes to emulated memory
    // starts from an instance of its own.
    GaugeInstance gauge{kAdi};
    const Emulator& cpu = gauge.emulator();
    uint32_t u32(uint32_t a) const { return cpu.read_u32(a); }
    int32_t i32(uint32_t a) const { return cpu.read_i32(a); }
    double f64(uint32_t a) const { return cpu.read_f64(a); }
    float f32(uint32_t a) const { return cpu.read_f32(a); }

    uint32_t header() const { return gauge.module().gauge_header(); }
    // Two reads: the header word holds the address of a table of element addresses, and entry 0 of
    // that table is the root. Nothing is cached, so each call follows the pointers as they stand
    // in emulated memory at that moment.
    uint32_t root() const { return u32(u32(header() + gauge_header::kElements)); }
    uint32_t child_of(uint32_t element) const { return u32(u32(element + element::kNextElements)); }
    uint32_t ball() const { return child_of(root()); }
    uint32_t pointer() const { return child_of(ball()); }

    // The 60-byte element header, field by field.
    void expect_element_header(uint32_t e, uint32_t type, uint32_t resource, Point position,
                               Point offset, uint32_t flags) const {
        EXPECT_EQ(u32(e + element::kType), type);
        EXPECT_EQ(u32(e + element::kResourceId), resource);
        EXPECT_EQ(i32(e + element::kPositionX), position.x);
        EXPECT_EQ(i32(e + element::kPositionY), position.y);
        EXPECT_EQ(i32(e + element::kPreviousPositionX), 0);
        EXPECT_EQ(i32(e + element::kPreviousPositionY), 0);
        EXPECT_EQ(i32(e + element::kOffsetX), offset.x);
        EXPECT_EQ(i32(e + element::kOffsetY), offset.y);
        // Each element points back at the gauge header, while its link to the previous element is
        // zero although the elements do form a chain.
        EXPECT_EQ(u32(e + element::kGauge), header());
        EXPECT_EQ(u32(e + element::kPreviousElement), 0u);
        EXPECT_EQ(u32(e + element::kImageFlags), flags);
        EXPECT_EQ(u32(e + element::kSpecialFlags), 0u);
        EXPECT_EQ(u32(e + element::kReserved), 0u);
    }

    // The 28-byte SimVar at `at`: only the token is set.
    void expect_sim_var(uint32_t at, int32_t token) const {
        EXPECT_EQ(i32(at + sim_var::kToken), token);
        // Steps through the record in 32-bit words, so a double in it is covered as two halves and
        // a stray bit in either is reported with its byte offset.
        for (uint32_t word = sim_var::kValuePointer; word < sim_var::kSize; word += 4)
            EXPECT_EQ(u32(at + word), 0u) << word;
    }
};

// Entry 1 of the table is overwritten with a word that is no element's address, then all seven
// routines run. One that took its element from anywhere but entry 0 would show up in the recorded
// service calls.
TEST_F(AdiModule, elements_holds_the_background_alone_and_the_routines_never_look_past_it) {
    const uint32_t elements = u32(header() + gauge_header::kElements);
    EXPECT_EQ(u32(root() + element::kType), 0u);
    EXPECT_EQ(u32(root() + element::kResourceId), 0x1000u);
    // Whatever lies after entry 0, every routine still hands over entry 0.
    gauge.emulator().write_u32(elements + 4, 0xDEADBEEF);
    gauge.query();
    gauge.install(0);
    gauge.initialize();
    gauge.update();
    gauge.generate(0);
    gauge.draw();
    gauge.kill();
    for (const ServiceCall& call : gauge.services().calls()) {
        // Calls with MouseRects in their name are passed over: their first argument is the mouse
        // list, not an element.
        if (call.service.find("MouseRects") != std::string::npos) continue;
        EXPECT_EQ(call.args.at(0), root()) << call.service;
    }
}

// The types go with the record layouts used in these tests: type 0 is read with the static image
// offsets, 6 with the sprite's and 1 with the needle's. The 60-byte header is common to all three.
TEST_F(AdiModule, the_chain_is_background_then_ball_then_bank_pointer) {
    expect_element_header(root(), 0, 0x1000, {0, 0}, {0, 0}, 0x15);
    expect_element_header(ball(), 6, 0x2000, {0, 0}, {125, 127}, 0x05);
    expect_element_header(pointer(), 1, 0x1200, {126, 133}, {7, 100}, 0x07);
    // A child table ends with a zero word, so a zero in entry 1 means exactly one child. The
    // pointer has no table at all: its link word itself is zero.
    for (uint32_t e : {root(), ball()})
        EXPECT_EQ(u32(u32(e + element::kNextElements) + 4), 0u) << "one child";
    EXPECT_EQ(u32(pointer() + element::kNextElements), 0u) << "the pointer ends the chain";
    for (uint32_t word = static_image::kHostRecord; word < static_image::kSize; word += 4)
        EXPECT_EQ(u32(root() + word), 0u) << word;
}

// The ball has three inputs, each a SimVar with its own callback and scale. Only y has a callback;
// as that holds pitch to 43, the scale of 2.7 allows at most 43 x 2.7 = 116.1 pixels of travel
// either way.
TEST_F(AdiModule, the_ball_moves_by_pitch_through_its_clamp_and_turns_against_the_bank) {
    const uint32_t b = ball();
    // x: no variable, no callback, scale 1.
    expect_sim_var(b + sprite::kSourceX, 0);
    EXPECT_EQ(f64(b + sprite::kSourceX + sim_var::kValue), 0.0);
    EXPECT_EQ(u32(b + sprite::kCallbackX), 0u);
    EXPECT_EQ(f64(b + sprite::kScaleX), 1.0);
    // y: pitch through BallPitchClamp, 2.7 pixels per unit.
    expect_sim_var(b + sprite::kSourceY, 77);
    EXPECT_EQ(f64(b + sprite::kSourceY + sim_var::kValue), 0.0);
    EXPECT_TRUE(gauge.module().contains(u32(b + sprite::kCallbackY), 1));
    EXPECT_EQ(f64(b + sprite::kScaleY), 2.7);
    // turn: bank, no callback, -1 degree per unit.
    expect_sim_var(b + sprite::kSourceTurn, 79);
    EXPECT_EQ(f64(b + sprite::kSourceTurn + sim_var::kValue), 0.0);
    EXPECT_EQ(u32(b + sprite::kCallbackTurn), 0u);
    EXPECT_EQ(f64(b + sprite::kScaleTurn), -1.0);
    EXPECT_EQ(f32(b + sprite::kImageFactorX), 0.45f);
    EXPECT_EQ(f32(b + sprite::kImageFactorY), 0.45f);
    // The bits spell the same number: the exponent field 125 gives 2^-2 = 0.25, the fraction bits
    // give 0.8, and 0.25 x 1.8 = 0.45.
    EXPECT_EQ(u32(b + sprite::kImageFactorX), 0x3EE66666u) << "0.45 as a 32-bit float";
    EXPECT_EQ(u32(b + sprite::kImageFactorY), 0x3EE66666u);
    EXPECT_EQ(i32(b + sprite::kAuxWord1), 74);
    EXPECT_EQ(i32(b + sprite::kAuxWord2), 86);
    for (uint32_t word = sprite::kHostWords; word < sprite::kSize; word += 4)
        EXPECT_EQ(u32(b + word), 0u) << word;
}

// Token 79 is also the source of the ball's turn, so pointer and ball follow the same variable.
// Every word that could bend the reading must be zero: the callback, the table's address and its
// count.
TEST_F(AdiModule, the_bank_pointer_takes_the_bank_in_degrees_without_callback_or_table) {
    const uint32_t n = pointer();
    expect_sim_var(n + needle::kSource, 79);
    EXPECT_EQ(u32(n + needle::kCallback), 0u);
    for (uint32_t word = needle::kInnerWords; word < needle::kAuxPointX; word += 4)
        EXPECT_EQ(u32(n + word), 0u) << word;
    EXPECT_EQ(i32(n + needle::kAuxPointX), 30);
    EXPECT_EQ(i32(n + needle::kAuxPointY), 133);
    EXPECT_EQ(u32(n + needle::kNonlinearity), 0u);
    EXPECT_EQ(u32(n + needle::kNonlinearityCount), 0u);
    EXPECT_EQ(i32(n + needle::kAuxWord), 0);
    for (uint32_t word = needle::kHostWords; word < needle::kSize; word += 4)
        EXPECT_EQ(u32(n + word), 0u) << word;
}

// The three elements must share one list by address; equal copies would fail. The record after the
// first is all zero, which ends the list.
TEST_F(AdiModule, all_three_elements_name_one_failure_list_of_key_8_action_0) {
    const uint32_t list = u32(root() + element::kFailures);
    EXPECT_EQ(u32(ball() + element::kFailures), list);
    EXPECT_EQ(u32(pointer() + element::kFailures), list);
    EXPECT_EQ(i32(list + failure::kKey), 8);
    EXPECT_EQ(i32(list + failure::kAction), 0);
    EXPECT_EQ(u32(list + failure::kReserved), 0u);
    for (uint32_t word = failure::kSize; word < 2 * failure::kSize; word += 4)
        EXPECT_EQ(u32(list + word), 0u) << word;
}

// install() hands the list over: its second recorded call has the list's address as first
// argument, so the test depends on the order of those calls. The three records are one area, the
// end of its parent and the end of the list.
TEST_F(AdiModule, the_mouse_list_is_the_whole_gauge_with_help_a004_and_nothing_to_click) {
    gauge.install(0);
    const uint32_t list = gauge.services().calls().at(1).args.at(0);
    const int32_t types[] = {1, 3, 0};
    const uint32_t help[] = {0xA004, 0, 0};
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t rect = list + mouse_rect::kSize * i;
        EXPECT_EQ(i32(rect + mouse_rect::kType), types[i]) << i;
        for (uint32_t field = mouse_rect::kX; field < mouse_rect::kCursor; field += 4)
            EXPECT_EQ(i32(rect + field), 0) << i;
        EXPECT_EQ(i32(rect + mouse_rect::kCursor), -1) << i;
        EXPECT_EQ(u32(rect + mouse_rect::kHelpId), help[i]) << i;
        for (uint32_t field = mouse_rect::kMouseFlags; field < mouse_rect::kSize; field += 4)
            EXPECT_EQ(u32(rect + field), 0u) << i;
    }
}

TEST_F(AdiModule, ball_pitch_clamp_holds_pitch_to_43_either_way_and_writes_nothing_back) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double in, out;
    };
    const Case cases[] = {{43, 43},    {43.5, 43},       {-100, -43}, {-43, -43},
                          {0, 0},      {10.4, 10.4},     {nan, -43},  {inf, 43},
                          {-inf, -43}, {-42.99, -42.99}, {-nan, -43}};
    const uint32_t var = ball() + sprite::kSourceY;
    const uint32_t callback = u32(ball() + sprite::kCallbackY);
    for (const Case& c : cases) {
        gauge.emulator().write_f64(var + sim_var::kValue, c.in);
        const CallResult result = gauge.emulator().call(callback, {var});
        EXPECT_EQ(result.st0, c.out) << c.in;
        const double after = f64(var + sim_var::kValue);
        // NaN does not equal itself, so EXPECT_EQ would fail even with the value untouched; isnan
        // takes its place.
        if (std::isnan(c.in)) {
            EXPECT_TRUE(std::isnan(after)) << "value written back for NaN";
        } else {
            EXPECT_EQ(after, c.in) << "value written back for " << c.in;
        }
        // Nor anything else of the record.
        EXPECT_EQ(i32(var + sim_var::kToken), 77);
        for (uint32_t word : {sim_var::kValuePointer, sim_var::kValueType, sim_var::kPreviousValue,
                              sim_var::kPreviousValue + 4})
            EXPECT_EQ(u32(var + word), 0u) << word;
    }
}

// ---- Bitmaps ---------------------------------------------------------------

bool same(Rgb a, Rgb b) { return a == b; }

TEST_F(AdiModule, the_face_is_a_dark_disc_on_black_with_the_fixed_pointer_and_the_symbol_in_white) {
    const DibBitmap& face = gauge.module().bitmap(0x1000);
    ASSERT_EQ(face.width, 256u);
    ASSERT_EQ(face.height, 256u);
    EXPECT_EQ(face.palette.size(), 256u);
    const Rgb black{0, 0, 0}, disc{16, 16, 16}, white{238, 238, 238};
    // The disc spans x 18..236 on its middle row and y 20..238 on its middle column.
    for (uint32_t x = 0; x < 256; ++x) {
        // Both sides are conditions, so one line checks that a pixel is black outside the span and
        // not black inside it. The span 18..236 is 219 pixels, centred on 127.5.
        EXPECT_EQ(same(face.at(x, 129), black), x < 18 || x > 236) << x;
    }
    for (uint32_t y = 0; y < 256; ++y) {
        EXPECT_EQ(same(face.at(127, y), black), y < 20 || y > 238) << y;
    }
    // Black only outside the disc.
    for (uint32_t y = 0; y < 256; ++y) {
        for (uint32_t x = 0; x < 256; ++x) {
            // Distances run to pixel centres, hence the added halves. The disc's radius is 109.5,
            // half of 219 pixels; the ring from 109 to 110 is left unchecked because an edge pixel
            // there may fall either way.
            const double r = std::hypot(x + 0.5 - 127.5, y + 0.5 - 129.5);
            if (r < 109) {
                ASSERT_FALSE(same(face.at(x, y), black)) << x << "," << y;
            }
            if (r > 110) {
                ASSERT_TRUE(same(face.at(x, y), black)) << x << "," << y;
            }
        }
    }
    // The fixed pointer, row by row: its white columns.
    struct Step {
        uint32_t first_row, last_row, left, right;
    };
    // Each step widens the pointer by one column on each side, from 2 columns (127..128) to 10
    // (123..132), and the rows run on without a gap from 47 to 72.
    const Step steps[] = {{47, 50, 127, 128},
                          {51, 56, 126, 129},
                          {57, 62, 125, 130},
                          {63, 68, 124, 131},
                          {69, 72, 123, 132}};
    for (const Step& s : steps) {
        for (uint32_t y = s.first_row; y <= s.last_row; ++y) {
            for (uint32_t x = 110; x < 146; ++x)
                EXPECT_EQ(same(face.at(x, y), white), x >= s.left && x <= s.right) << x << "," << y;
        }
    }
    for (uint32_t x = 110; x < 146; ++x) {
        EXPECT_TRUE(same(face.at(x, 46), disc)) << x;
        EXPECT_TRUE(same(face.at(x, 73), disc)) << x;
    }
    // Wing bars on rows 127..133, x 58..104 and 150..196, their ends rounded.
    for (uint32_t y = 127; y <= 133; ++y) {
        for (uint32_t x : {64u, 81u, 100u, 155u, 173u, 192u})
            EXPECT_TRUE(same(face.at(x, y), white));
    }
    for (uint32_t x : {58u, 104u, 150u, 196u}) {
        EXPECT_TRUE(same(face.at(x, 130), white)) << x;
        EXPECT_FALSE(same(face.at(x, 127), white)) << "square end at " << x;
    }
    for (uint32_t x : {57u, 197u}) EXPECT_TRUE(same(face.at(x, 130), disc)) << x;
    for (uint32_t x = 40; x < 216; ++x) {
        EXPECT_FALSE(same(face.at(x, 126), white)) << x;
        EXPECT_FALSE(same(face.at(x, 151), white)) << x;
    }
    // The ring: x 122..132, rows 127..136, open at (127, 132) only.
    EXPECT_TRUE(same(face.at(127, 132), disc));
    for (uint32_t y = 128; y <= 135; ++y) {
        for (uint32_t x = 124; x <= 130; ++x) {
            if (x == 127 && y == 132) continue;
            EXPECT_TRUE(same(face.at(x, y), white)) << x << "," << y;
        }
    }
    EXPECT_TRUE(same(face.at(122, 131), white));
    EXPECT_TRUE(same(face.at(132, 131), white));
    EXPECT_TRUE(same(face.at(127, 127), white));
    EXPECT_TRUE(same(face.at(127, 136), white));
    EXPECT_FALSE(same(face.at(127, 137), white));
    // The struts reach row 150 below each bar; the symbol is its own mirror
    // image about column 127, but for the ring's open pixel.
    bool left_strut = false, right_strut = false;
    for (uint32_t x = 60; x < 196; ++x) {
        // The conditional picks which flag to set, so one bright pixel on a side is enough. The
        // threshold is 100 rather than full white because the struts' edges are antialiased.
        if (face.at(x, 150).r > 100) (x < 127 ? left_strut : right_strut) = true;
        EXPECT_TRUE(same(face.at(x, 151), disc)) << x;
    }
    EXPECT_TRUE(left_strut);
    EXPECT_TRUE(right_strut);
    // Column x is compared with column 254 - x: the left bar's 58..104 falls on 196..150, the
    // right bar's columns.
    for (uint32_t y = 120; y <= 152; ++y) {
        for (uint32_t x = 50; x <= 127; ++x) {
            if (y == 132 && x == 127) continue;
            // Exact but for the struts' antialiased edges.
            EXPECT_NEAR(face.at(x, y).r, face.at(254 - x, y).r, 40) << x << "," << y;
        }
    }
}

TEST_F(AdiModule, the_ball_has_thirteen_colours_sky_horizon_ground_and_its_ladder_rows) {
    const DibBitmap& ball = gauge.module().bitmap(0x2000);
    ASSERT_EQ(ball.width, 256u);
    ASSERT_EQ(ball.height, 256u);
    EXPECT_EQ(ball.colors_used, 13u);
    EXPECT_EQ(ball.palette.size(), 13u);
    const Rgb sky{130, 130, 130}, horizon{231, 231, 231}, ground{8, 8, 8}, black{0, 0, 0};
    // Away from the centre line and the ladder: plain sky, horizon, ground.
    for (uint32_t y = 0; y < 256; ++y) {
        // Three bands: rows 0..127 sky, 128 and 129 horizon, 130 and below ground. Columns 90 and
        // 165 are also the outermost columns of the label search further down, so the labels must
        // stop short of them.
        const Rgb want = y <= 127 ? sky : y <= 129 ? horizon : ground;
        for (uint32_t x : {0u, 40u, 90u, 165u, 215u, 255u})
            EXPECT_TRUE(same(ball.at(x, y), want)) << x << "," << y;
    }
    for (uint32_t x = 0; x < 256; ++x) {
        EXPECT_TRUE(same(ball.at(x, 128), horizon)) << x;
        EXPECT_TRUE(same(ball.at(x, 129), horizon)) << x;
        // Row 0: sky but for two dark pixels on the centre line.
        const Rgb top = ball.at(x, 0);
        if (x == 127 || x == 128) {
            EXPECT_LT(top.r, 40) << x;
            EXPECT_FALSE(same(top, black)) << x;
        } else {
            EXPECT_TRUE(same(top, sky)) << x;
        }
        // Row 255: ground crossed only by the centre line.
        EXPECT_TRUE(same(ball.at(x, 255), x == 127 || x == 128 ? horizon : ground)) << x;
    }
    // The centre line, white from row 1 down, edged dark in the sky.
    for (uint32_t y = 1; y < 256; ++y) {
        EXPECT_TRUE(same(ball.at(127, y), horizon)) << y;
        EXPECT_TRUE(same(ball.at(128, y), horizon)) << y;
        // The dark edges belong to the sky, so the check stops at row 127; lower down column 126
        // even turns white, on row 254 where the V meets the line.
        if (y < 128) {
            EXPECT_LT(ball.at(126, y).r, 40) << y;
            EXPECT_LT(ball.at(129, y).r, 40) << y;
            EXPECT_FALSE(same(ball.at(126, y), black)) << y;
        }
    }
    // The ladder: two rows every 7, 16 marks each way, at 2.8 pixels a unit
    // from row 128; the widest at every fourth (10 units), symmetric about
    // the centre line. Column 122 lies in the long and medium marks only,
    // column 124 in every mark.
    for (int step = 1; step <= 16; ++step) {
        for (int sign : {-1, 1}) {
            // Step 4 upwards gives 128 - 28 = row 100 and step 16 gives row 16; downwards they
            // give 156 and 240. The sum stays positive for every mark, so the cast to unsigned
            // cannot wrap.
            const uint32_t top = uint32_t(128 + sign * 7 * step);
            const Rgb plain = sign < 0 ? sky : ground;
            for (uint32_t y : {top, top + 1}) {
                EXPECT_FALSE(same(ball.at(124, y), plain)) << "mark row " << y;
                EXPECT_FALSE(same(ball.at(131, y), plain)) << "mark row " << y;
                // Presence must match the step both ways: column 122 is inked at even steps and
                // plain at odd ones, column 117 inked only at steps 4, 8, 12 and 16. A mark that
                // is too long fails just as one that is too short.
                EXPECT_EQ(!same(ball.at(122, y), plain), step % 2 == 0) << "mark row " << y;
                EXPECT_EQ(!same(ball.at(117, y), plain), step % 4 == 0) << "mark row " << y;
                EXPECT_TRUE(same(ball.at(124, y), ball.at(131, y))) << y;
                EXPECT_TRUE(same(ball.at(117, y), ball.at(138, y))) << y;
            }
            // A plain row directly above and below makes each mark exactly two rows thick.
            EXPECT_TRUE(same(ball.at(124, top - 1), plain)) << top;
            EXPECT_TRUE(same(ball.at(124, top + 2), plain)) << top;
        }
    }
    // Tens at rows 100, 72, 44, 16 and 156, 184, 212, 240: the marks' colours,
    // dark in the sky and white on the ground.
    for (uint32_t y : {100u, 72u, 44u, 16u}) EXPECT_LT(ball.at(117, y).r, 40) << y;
    for (uint32_t y : {156u, 184u, 212u, 240u}) EXPECT_TRUE(same(ball.at(117, y), horizon)) << y;
    // Labels beside the tens, both sides: ink left and right of the marks.
    for (uint32_t y : {100u, 72u, 44u, 16u, 156u, 184u, 212u, 240u}) {
        const Rgb plain = y < 128 ? sky : ground;
        size_t left = 0, right = 0;
        // Ten rows: the mark's own two with four above and four below. Around row 16 that is
        // 12..21, which starts just under the arrowhead's last row, 11. With 25 columns a side,
        // more than 20 of 250 pixels must be ink.
        for (uint32_t row = y - 4; row <= y + 5; ++row) {
            for (uint32_t x = 90; x < 115; ++x) left += !same(ball.at(x, row), plain);
            for (uint32_t x = 141; x < 166; ++x) right += !same(ball.at(x, row), plain);
        }
        EXPECT_GT(left, 20u) << "label left of row " << y;
        EXPECT_GT(right, 20u) << "label right of row " << y;
    }
    // No pure black anywhere: the host would key it out and show the face.
    for (uint32_t y = 0; y < 256; ++y) {
        for (uint32_t x = 0; x < 256; ++x) {
            ASSERT_FALSE(same(ball.at(x, y), black)) << x << "," << y;
        }
    }
    // Arrowhead on rows 1..11, V on rows 244..254, nothing else near them.
    EXPECT_LT(ball.at(122, 11).r, 40);
    EXPECT_LT(ball.at(125, 1).r, 40);
    EXPECT_LT(ball.at(130, 1).r, 40);
    EXPECT_TRUE(same(ball.at(122, 12), sky));
    EXPECT_TRUE(same(ball.at(125, 12), sky));
    EXPECT_TRUE(same(ball.at(122, 2), sky));
    EXPECT_TRUE(same(ball.at(117, 244), horizon));
    EXPECT_TRUE(same(ball.at(138, 244), horizon));
    EXPECT_TRUE(same(ball.at(126, 254), horizon));
    EXPECT_TRUE(same(ball.at(117, 243), ground));
}

TEST_F(AdiModule, the_window_mask_is_a_holed_disc_with_the_orange_bank_scale_around_it) {
    const DibBitmap& mask = gauge.module().bitmap(0x2003);
    const DibBitmap& face = gauge.module().bitmap(0x1000);
    ASSERT_EQ(mask.width, 256u);
    ASSERT_EQ(mask.height, 256u);
    EXPECT_EQ(mask.palette.size(), 256u);
    const Rgb black{0, 0, 0}, window{1, 1, 1}, orange{230, 131, 82};
    // The box starts inside out, so the first hole pixel sets all four sides. With no hole pixel
    // at all it would stay that way and fail the comparisons below.
    uint32_t hole_left = 255, hole_right = 0, hole_top = 255, hole_bottom = 0;
    for (uint32_t y = 0; y < 256; ++y) {
        for (uint32_t x = 0; x < 256; ++x) {
            const Rgb c = mask.at(x, y);
            ASSERT_TRUE(same(c, black) || same(c, window) || same(c, orange)) << x << "," << y;
            // On row 128 the centre of column 28 lies about 99.5 from the middle, inside the
            // radius of 100, and that of column 27 about 100.5, outside it. That is how the window
            // comes to span 28..227, 200 pixels.
            const double r = std::hypot(x + 0.5 - 128.0, y + 0.5 - 128.0);
            if (same(c, window)) {
                ASSERT_LT(r, 100.0) << x << "," << y;
            }
            if (same(c, orange)) {
                ASSERT_GE(r, 100.0) << x << "," << y;
            }
            if (r < 100.0 && same(c, black)) {
                hole_left = std::min(hole_left, x), hole_right = std::max(hole_right, x);
                hole_top = std::min(hole_top, y), hole_bottom = std::max(hole_bottom, y);
            }
        }
    }
    // The window: x 28..227 on its middle row, y 28..227 on its middle column.
    uint32_t row_first = 255, row_last = 0, column_first = 255, column_last = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        if (same(mask.at(i, 128), window)) row_first = std::min(row_first, i), row_last = i;
        if (same(mask.at(128, i), window))
            column_first = std::min(column_first, i), column_last = i;
    }
    EXPECT_EQ(row_first, 28u);
    EXPECT_EQ(row_last, 227u);
    EXPECT_EQ(column_first, 28u);
    EXPECT_EQ(column_last, 227u);
    EXPECT_EQ(hole_left, 57u);
    EXPECT_EQ(hole_right, 195u);
    EXPECT_EQ(hole_top, 127u);
    EXPECT_EQ(hole_bottom, 150u);
    // The hole holds the face's symbol with a border round it: every white
    // symbol pixel within it, every hole pixel next to a symbol pixel.
    for (uint32_t y = 120; y <= 152; ++y) {
        for (uint32_t x = 57; x <= 195; ++x) {
            // The disc behind the symbol has a red of 16, so anything above that counts as symbol,
            // including antialiased strut pixels that are not full white.
            if (face.at(x, y).r > 16) {
                EXPECT_TRUE(same(mask.at(x, y), black)) << x << "," << y;
            }
            if (!same(mask.at(x, y), black)) continue;
            bool near_symbol = false;
            // Looks at the pixel itself and its eight neighbours. x starts at 57 and y at 120, so
            // subtracting one from these unsigned values cannot wrap.
            for (uint32_t ny = y - 1; ny <= y + 1; ++ny) {
                for (uint32_t nx = x - 1; nx <= x + 1; ++nx) near_symbol |= face.at(nx, ny).r > 16;
            }
            EXPECT_TRUE(near_symbol) << "hole pixel " << x << "," << y << " is no border";
        }
    }
    // The squares at 90 degrees, and the wedge at the top.
    for (uint32_t y = 120; y <= 140; ++y) {
        for (uint32_t x = 15; x <= 240; ++x) {
            if (x >= 28 && x <= 227) continue;
            // The squares mirror each other by 255 - x, columns 22..27 onto 228..233, and both
            // touch the window's edge. Every other pixel of these rows outside the window must not
            // be orange.
            const bool square =
                y >= 127 && y <= 133 && ((x >= 22 && x <= 27) || (x >= 228 && x <= 233));
            EXPECT_EQ(same(mask.at(x, y), orange), square) << x << "," << y;
        }
    }
    for (uint32_t y = 10; y <= 24; ++y) {
        EXPECT_TRUE(same(mask.at(127, y), orange)) << y;
        EXPECT_TRUE(same(mask.at(128, y), orange)) << y;
    }
    EXPECT_TRUE(same(mask.at(127, 5), black));  // past radius 121
    // A mark on the ray at each of 10, 20, 30, 60 either side, reaching 116
    // (10, 20) or 121 (30, 60), and none at 45.
    auto on_ray = [&](double angle, double radius) {
        const double a = angle * M_PI / 180;
        return mask.at(uint32_t(std::floor(128 + radius * std::sin(a))),
                       uint32_t(std::floor(128 - radius * std::cos(a))));
    };
    for (double side : {-1.0, 1.0}) {
        for (double angle : {10.0, 20.0, 30.0, 60.0}) {
            // Short marks are probed at radius 115 and 118, long ones at 120 and 123: one inside
            // the outer end and two beyond it, which leaves slack for rounding to whole pixels.
            const double reach = angle < 25 ? 116 : 121;
            EXPECT_TRUE(same(on_ray(side * angle, 102), orange)) << side * angle;
            EXPECT_TRUE(same(on_ray(side * angle, reach - 1), orange)) << side * angle;
            EXPECT_TRUE(same(on_ray(side * angle, reach + 2), black)) << side * angle;
        }
        EXPECT_TRUE(same(on_ray(side * 45, 105), black));
    }
}

TEST_F(AdiModule, the_bank_pointer_is_a_white_triangle_with_its_apex_on_column_5) {
    const DibBitmap& p = gauge.module().bitmap(0x1200);
    ASSERT_EQ(p.width, 11u);
    ASSERT_EQ(p.height, 21u);
    EXPECT_EQ(p.palette.size(), 256u);
    const Rgb black{0, 0, 0}, white{238, 238, 238};
    uint32_t previous = 0;
    for (uint32_t y = 0; y < 21; ++y) {
        uint32_t width = 0;
        for (uint32_t x = 0; x < 11; ++x) {
            const Rgb c = p.at(x, y);
            ASSERT_TRUE(same(c, black) || same(c, white)) << x << "," << y;
            width += same(c, white);
            EXPECT_TRUE(same(c, p.at(10 - x, y))) << "symmetric about column 5: " << x << "," << y;
        }
        EXPECT_GE(width, previous) << y;
        // Full width from row 17 on and on no row before it: of the 21 rows, the last four,
        // 17..20, form a solid base.
        EXPECT_EQ(width == 11, y >= 17) << y;
        previous = width;
    }
    EXPECT_TRUE(same(p.at(5, 0), white));
    EXPECT_TRUE(same(p.at(4, 0), black));
}

using shipped::kEndOfList;
using shipped::kEndOfParent;
using shipped::ShippedGauge;
using shipped::ShippedModule;

// No clickable area; the whole gauge carries help id 0xA004. The file holds
// 4,656 bytes beside its bitmaps as built: 1,024 of headers, one 512-byte
// block each for code, constants, exports and relocations, two for the
// records, and 640 of resource directory and padding.
INSTANTIATE_TEST_SUITE_P(
    Adi, ShippedModule,
    ::testing::Values(ShippedGauge{
        .module_file = "ADI.gau",
        .name = "Zantrel.ADI",
        .width_hint = 256,
        .allowance = 5 * 1024,
        .mouse = {{1, 0, 0, 0, 0, -1, 0xA004, 0, 0, false}, kEndOfParent, kEndOfList},
        .after_install = {}}),
    shipped::test_name);

}  // namespace
