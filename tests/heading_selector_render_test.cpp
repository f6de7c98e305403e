// The heading selector as it is drawn: where the knob and the two pointers
// stand in the picture for given headings and after knob clicks. Positions
// and directions are read back from the pictures (by differencing frames in
// which one element stands elsewhere), never from the renderer's own angle
// arithmetic.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "host/live/live_gauge.h"
#include "host/panel_config/panel_window.h"
#include "host/render/renderer.h"
#include "support/angles.h"
#include "support/frames.h"
#include "support/test_paths.h"

using namespace gaugehost;
using namespace testangles;
using namespace testframes;

namespace {

const std::string kHeadingSelector = testpaths::module("QUARVEL_HDG_SEL.gau");

constexpr int32_t kSelectedHeading = 107;  // knob and single-line pointer
constexpr int32_t kHeading = 81;           // double-line pointer

// Element indices in tree order.
constexpr size_t kFace = 0, kKnob = 1, kSinglePointer = 2, kDoublePointer = 3;

// Both pointers turn about the centre of pixel (152, 152).
constexpr double kPivot = 152.5;

// A pixel centre, as an offset from the pivot's centre.
struct Spot {
    double dx, dy;
    double r() const { return std::hypot(dx, dy); }
};

// The pixels of one pointer in `shown`, between radii r_min and r_max: those
// that differ both from a frame with the pointer turned one way and from a
// frame with it turned the other way. Everything else in the three frames is
// the same, so what differs from both is the pointer where `shown` has it.
std::vector<Spot> pointer_pixels(const Frame& shown, const Frame& turned_a, const Frame& turned_b,
                                 double r_min, double r_max) {
    std::vector<Spot> spots;
    for (uint32_t y = 0; y < shown.height; ++y) {
        for (uint32_t x = 0; x < shown.width; ++x) {
            Spot s{x + 0.5 - kPivot, y + 0.5 - kPivot};
            if (s.r() < r_min || s.r() > r_max) continue;
            Rgb c = shown.at(x, y);
            if (c != turned_a.at(x, y) && c != turned_b.at(x, y)) spots.push_back(s);
        }
    }
    return spots;
}

struct PointerEnd {
    size_t head_pixels = 0;  // of which in the band where the arrowhead lies
    double reach = 0;        // distance of its farthest pixel
    double direction = 0;    // of the centroid of its outermost pixels
};

struct PointerReading {
    PointerEnd tip, tail;  // the tip is the end that carries the arrowhead
};

// Splits a pointer's far pixels along its own axis (the principal axis of
// their second moments about the pivot) into its two ends. Both pointers
// run the full width of their bitmaps, 100 pixels either side of the pivot,
// so distance alone does not tell tip from tail: the tip is the end that is
// wider where the arrowhead lies. The tip direction is that of the centroid
// of the end's outermost pixels, which for the double-line pointer lies
// midway between its two lines.
PointerReading read_pointer(const std::vector<Spot>& spots) {
    double sxx = 0, syy = 0, sxy = 0;
    for (const Spot& s : spots) {
        sxx += s.dx * s.dx;
        syy += s.dy * s.dy;
        sxy += s.dx * s.dy;
    }
    double axis = 0.5 * std::atan2(2 * sxy, sxx - syy);
    double ux = std::cos(axis), uy = std::sin(axis);
    std::vector<Spot> ends[2];
    for (const Spot& s : spots) ends[s.dx * ux + s.dy * uy >= 0 ? 0 : 1].push_back(s);

    PointerEnd read[2];
    for (int e = 0; e < 2; ++e) {
        PointerEnd& end = read[e];
        for (const Spot& s : ends[e]) {
            end.reach = std::max(end.reach, s.r());
            if (s.r() >= 78) ++end.head_pixels;
        }
        double cx = 0, cy = 0;
        size_t n = 0;
        for (const Spot& s : ends[e]) {
            if (s.r() < end.reach - 6) continue;
            cx += s.dx;
            cy += s.dy;
            ++n;
        }
        end.direction = n ? compass_degrees(cx / n, cy / n) : 0;
    }
    if (read[1].head_pixels > read[0].head_pixels) return {read[1], read[0]};
    return {read[0], read[1]};
}

// The clockwise turn, in tenths of a degree from -15 to 15, at which the
// knob bitmap, turned about its pivot (28, 28) and sampled bilinearly here,
// best matches the knob in the picture, whose pivot stands on (36, 274).
// Only the knob's face inside its rim counts: no black field there.
double knob_turn(const Frame& f, const DibBitmap& knob) {
    auto texel = [&](int x, int y, int channel) {
        Rgb c = knob.at(uint32_t(std::clamp(x, 0, int(knob.width) - 1)),
                        uint32_t(std::clamp(y, 0, int(knob.height) - 1)));
        return double(channel == 0 ? c.r : channel == 1 ? c.g : c.b);
    };
    double best_turn = 0, best_error = -1;
    for (int step = -150; step <= 150; ++step) {
        double turn = step * 0.1, rad = turn * std::numbers::pi / 180.0;
        double c = std::cos(rad), s = std::sin(rad);
        double error = 0;
        for (uint32_t y = 252; y < 298; ++y) {
            for (uint32_t x = 13; x < 60; ++x) {
                double dx = x - 36.0, dy = y - 274.0;
                if (std::hypot(dx, dy) > 22) continue;
                // The bitmap point that a clockwise turn carries here, in
                // texel-centre coordinates.
                double bx = 28 + c * dx + s * dy, by = 28 - s * dx + c * dy;
                int x0 = int(std::floor(bx)), y0 = int(std::floor(by));
                double fx = bx - x0, fy = by - y0;
                Rgb got = f.at(x, y);
                const double shown[3] = {double(got.r), double(got.g), double(got.b)};
                for (int ch = 0; ch < 3; ++ch) {
                    double want =
                        (1 - fy) * ((1 - fx) * texel(x0, y0, ch) + fx * texel(x0 + 1, y0, ch)) +
                        fy * ((1 - fx) * texel(x0, y0 + 1, ch) + fx * texel(x0 + 1, y0 + 1, ch));
                    error += (want - shown[ch]) * (want - shown[ch]);
                }
            }
        }
        if (best_error < 0 || error < best_error) best_error = error, best_turn = turn;
    }
    return best_turn;
}

class HeadingSelectorPicture : public ::testing::Test {
  protected:
    void SetUp() override { panel.open(); }

    Frame show(double selected_heading, double heading) {
        panel.sim().set(kSelectedHeading, selected_heading);
        panel.sim().set(kHeading, heading);
        return panel.frame();
    }

    // One pointer read from the pictures: the pointer of `token` at
    // `heading`, the other pointer a quarter turn away so that it crosses
    // the first only near the pivot.
    PointerReading read_at(int32_t token, double heading) {
        double other = heading + 90;
        auto frame_with = [&](double h) {
            return token == kSelectedHeading ? show(h, other) : show(other, h);
        };
        Frame shown = frame_with(heading);
        Frame turned_a = frame_with(heading + 45);
        Frame turned_b = frame_with(heading - 45);
        return read_pointer(pointer_pixels(shown, turned_a, turned_b, 60, 110));
    }

    const GaugeModule& module() const { return panel.gauge().module(); }

    LiveGauge panel{kHeadingSelector};
};

// The picture expected when every needle stands at a whole number of
// quarter turns: the face, then each needle's non-black pixels moved so that
// its pivot lands on its position, turned about it pixel for pixel.
Frame drawn_at_quarter_turns(const GaugeModule& module, const GaugeModel& model,
                             const std::vector<int>& quarter_turns) {
    const DibBitmap& face = module.bitmap(model.elements[kFace].resource_id);
    Frame expected;
    expected.width = face.width;
    expected.height = face.height;
    expected.pixels.resize(size_t{face.width} * face.height);
    for (uint32_t y = 0; y < face.height; ++y) {
        for (uint32_t x = 0; x < face.width; ++x) expected.put(x, y, face.at(x, y));
    }
    for (size_t i = kKnob; i <= kDoublePointer; ++i) {
        const ElementModel& e = model.elements[i];
        const DibBitmap& b = module.bitmap(e.resource_id);
        int q = ((quarter_turns[i] % 4) + 4) % 4;
        for (uint32_t y = 0; y < b.height; ++y) {
            for (uint32_t x = 0; x < b.width; ++x) {
                Rgb c = b.at(x, y);
                if (c == Rgb{}) continue;
                int dx = int(x) - e.offset.x, dy = int(y) - e.offset.y;
                // Clockwise quarter turns on a screen whose y runs down.
                for (int k = 0; k < q; ++k) {
                    int t = dx;
                    dx = -dy;
                    dy = t;
                }
                int fx = e.position.x + dx, fy = e.position.y + dy;
                if (fx < 0 || fy < 0 || fx >= int(face.width) || fy >= int(face.height)) continue;
                expected.put(uint32_t(fx), uint32_t(fy), c);
            }
        }
    }
    return expected;
}

TEST_F(HeadingSelectorPicture,
       needles_at_whole_quarter_turns_are_drawn_pixel_for_pixel_from_their_bitmaps) {
    struct Case {
        double selected_heading, heading;
    };
    // Heading 90 leaves a needle as drawn; 450 and -270 are whole turns from
    // it, the others quarter turns.
    const Case cases[] = {{90, 90}, {450, 90},  {90, -270}, {90, 0},
                          {0, 180}, {180, 270}, {270, -90}};
    for (const Case& c : cases) {
        SCOPED_TRACE("selected heading " + std::to_string(c.selected_heading) + ", heading " +
                     std::to_string(c.heading));
        Frame shown = show(c.selected_heading, c.heading);
        auto quarters = [](double h) { return int(std::lround((h - 90) / 90)); };
        int single = quarters(c.selected_heading), twin = quarters(c.heading);
        Frame expected = drawn_at_quarter_turns(module(), panel.model(), {0, single, single, twin});
        FrameDifference m = frame_difference(shown, expected);
        EXPECT_EQ(m.count, 0u) << "first: " << m.first;
    }
}

TEST_F(HeadingSelectorPicture, each_pointer_points_at_its_heading_on_the_rose) {
    // Headings beyond a full turn or below zero wrap on the rose.
    const double headings[] = {0, 45, 90, 135, 180, 225, 270, 300, 359, 450, -90, 17.5};
    double worst = 0;
    for (int32_t token : {kSelectedHeading, kHeading}) {
        for (double h : headings) {
            SCOPED_TRACE("token " + std::to_string(token) + " at heading " + std::to_string(h));
            PointerReading p = read_at(token, h);
            double tip_error = angle_difference(p.tip.direction, h);
            double tail_error = angle_difference(p.tail.direction, h + 180);
            worst = std::max(worst, std::abs(tip_error));
            EXPECT_LE(std::abs(tip_error), 1.0) << "tip points at " << p.tip.direction;
            // The shaft runs straight through the pivot, out to 100 pixels.
            EXPECT_LE(std::abs(tail_error), 1.0) << "tail points at " << p.tail.direction;
            EXPECT_NEAR(p.tip.reach, 100.5, 1.5);
            EXPECT_NEAR(p.tail.reach, 100.5, 1.5);
            EXPECT_GT(p.tip.head_pixels, p.tail.head_pixels + 10)
                << "the arrowhead end is no wider than the tail";
        }
    }
    RecordProperty("worst_tip_error_degrees", std::to_string(worst));
}

TEST_F(HeadingSelectorPicture,
       at_equal_headings_the_single_line_pointer_runs_between_the_two_lines) {
    for (double h : {0.0, 45.0, 90.0, 200.0, 333.0}) {
        SCOPED_TRACE("both at heading " + std::to_string(h));
        Frame both = show(h, h);
        Frame single_away = show(h + 90, h);
        Frame double_away = show(h, h + 90);
        // Across-offsets, positive to the right of the pointer, of each
        // pointer's pixels along the shafts (clear of the pivot, where the
        // turned-away pointer crosses, and of the arrowheads).
        double rad = h * std::numbers::pi / 180.0;
        double ux = std::sin(rad), uy = -std::cos(rad);  // along the pointer
        double nx = -uy, ny = ux;                        // to its right
        std::vector<double> single, left, right;
        for (uint32_t y = 0; y < both.height; ++y) {
            for (uint32_t x = 0; x < both.width; ++x) {
                double dx = x + 0.5 - kPivot, dy = y + 0.5 - kPivot;
                double along = std::abs(dx * ux + dy * uy), across = dx * nx + dy * ny;
                if (along < 25 || along > 74 || std::abs(across) > 24) continue;
                Rgb c = both.at(x, y);
                if (c != single_away.at(x, y)) single.push_back(across);
                if (c != double_away.at(x, y)) (across < 0 ? left : right).push_back(across);
            }
        }
        auto mean = [](const std::vector<double>& v) {
            double s = 0;
            for (double a : v) s += a;
            return v.empty() ? 0.0 : s / double(v.size());
        };
        ASSERT_FALSE(single.empty());
        ASSERT_FALSE(left.empty());
        ASSERT_FALSE(right.empty());
        EXPECT_NEAR(mean(single), 0.0, 1.0);
        EXPECT_NEAR(mean(left), -12.0, 1.5);
        EXPECT_NEAR(mean(right), 12.0, 1.5);
        double single_extent = 0;
        for (double a : single) single_extent = std::max(single_extent, std::abs(a));
        double inner_left = -24, inner_right = 24;
        for (double a : left) inner_left = std::max(inner_left, a);
        for (double a : right) inner_right = std::min(inner_right, a);
        EXPECT_LT(single_extent, -inner_left) << "single-line pointer reaches the left line";
        EXPECT_LT(single_extent, inner_right) << "single-line pointer reaches the right line";
    }
}

TEST_F(HeadingSelectorPicture,
       five_clicks_on_the_knobs_left_half_turn_knob_and_single_line_pointer_back_five_degrees) {
    // The double-line pointer stands at a quarter turn, drawn without
    // blending, so its pixels cannot pick up what moves beneath them.
    Frame before = show(90, 0);
    ElementStates states_before = panel.states();
    for (int i = 0; i < 5; ++i) {
        ClickResult click = panel.click(20, 270);
        ASSERT_TRUE(click.clicked);
        ASSERT_EQ(click.events.size(), 1u);
        EXPECT_EQ(click.events[0].event_id, 0x10158u);
    }
    Frame after = panel.frame();
    EXPECT_DOUBLE_EQ(panel.sim().get(kSelectedHeading), 85.0);

    // The whole picture is the one with knob and single-line pointer five
    // degrees back and nothing else moved.
    ElementStates expected_states = states_before;
    expected_states[kKnob].needle_value -= 5;
    expected_states[kSinglePointer].needle_value -= 5;
    FrameDifference m =
        frame_difference(after, render_gauge(module(), panel.model(), expected_states));
    EXPECT_EQ(m.count, 0u) << "first: " << m.first;

    // The double-line pointer's own pixels are the same in both pictures.
    ElementStates turned = panel.states();
    turned[kDoublePointer].needle_value += 45;
    Frame double_a = render_gauge(module(), panel.model(), turned);
    turned[kDoublePointer].needle_value -= 90;
    Frame double_b = render_gauge(module(), panel.model(), turned);
    // Clear of the pivot, where the two turned copies overlap each other.
    std::vector<Spot> twin = pointer_pixels(after, double_a, double_b, 30, 110);
    ASSERT_GT(twin.size(), 500u);
    size_t moved = 0;
    for (const Spot& s : twin) {
        uint32_t x = uint32_t(s.dx + kPivot), y = uint32_t(s.dy + kPivot);
        if (before.at(x, y) != after.at(x, y)) ++moved;
    }
    EXPECT_EQ(moved, 0u) << "of " << twin.size() << " double-line pointer pixels";

    // The knob picture, matched against the knob bitmap turned here, stands
    // five degrees anticlockwise of where it stood.
    const DibBitmap& knob = module().bitmap(panel.model().elements[kKnob].resource_id);
    double knob_before = knob_turn(before, knob), knob_after = knob_turn(after, knob);
    EXPECT_NEAR(knob_before, 0.0, 0.5);
    EXPECT_NEAR(knob_after, -5.0, 0.5);

    // The single-line pointer, read from the pictures, turns from 90 to 85.
    PointerReading single_before =
        read_pointer(pointer_pixels(before, show(135, 0), show(45, 0), 60, 110));
    PointerReading single_after =
        read_pointer(pointer_pixels(after, show(130, 0), show(40, 0), 60, 110));
    EXPECT_LE(std::abs(angle_difference(single_before.tip.direction, 90)), 1.0)
        << single_before.tip.direction;
    EXPECT_LE(std::abs(angle_difference(single_after.tip.direction, 85)), 1.0)
        << single_after.tip.direction;
    EXPECT_NEAR(angle_difference(single_after.tip.direction, single_before.tip.direction), -5.0,
                1.0);
}

}  // namespace

// ------------------------------------------------------------ as lit

// The knob turns about the centre of face pixel (36, 274).
constexpr double kKnobX = 36.5, kKnobY = 274.5;

double brightness(Rgb c) { return (c.r + c.g + c.b) / 3.0; }

TEST_F(HeadingSelectorPicture, the_knob_is_lit_alike_all_round_at_every_quarter_turn) {
    // The light on a panel stays put while the knob turns: its rim, as bright
    // in each quadrant as in the others, whichever way the knob stands.
    for (double selected : {90.0, 180.0, 270.0, 0.0}) {
        SCOPED_TRACE(selected);
        const Frame f = show(selected, 0);
        double sum[4] = {}, count[4] = {};
        for (uint32_t y = 240; y < 311; ++y) {
            for (uint32_t x = 0; x < 75; ++x) {
                const double dx = x + 0.5 - kKnobX, dy = y + 0.5 - kKnobY;
                const double r = std::hypot(dx, dy);
                if (r < 20.5 || r > 24.5) continue;
                const int quadrant = (dx < 0 ? 0 : 1) + (dy < 0 ? 0 : 2);
                sum[quadrant] += brightness(f.at(x, y));
                ++count[quadrant];
            }
        }
        double low = 255, high = 0;
        for (int q = 0; q < 4; ++q) {
            ASSERT_GT(count[q], 50);
            low = std::min(low, sum[q] / count[q]);
            high = std::max(high, sum[q] / count[q]);
        }
        EXPECT_LE(high - low, 2.0) << "quadrant means from " << low << " to " << high;
    }
}

TEST_F(HeadingSelectorPicture, the_turned_knob_shows_no_dark_ring_over_a_light_panel) {
    // Where the knob overhangs the face's keyed corner, its smoothed edge
    // blends with the panel beneath, as the host lays the gauge on one: no
    // pixel round it, over that corner, is darker than both the knob's rim
    // and the panel.
    const Rgb panel_colour{216, 216, 216};
    for (double selected : {30.0, 45.0, 60.0, 100.0}) {
        SCOPED_TRACE(selected);
        show(selected, 0);
        PlacedGauge g;
        g.frame = panel.frame_drawn();
        g.coverage = panel.coverage();
        ASSERT_FALSE(g.coverage.empty());
        g.size = {g.frame.width, g.frame.height};
        const Frame laid =
            compose_window(solid_frame(g.size.width, g.size.height, panel_colour), {g});
        const DibBitmap& face = module().bitmap(panel.model().elements[kFace].resource_id);
        double rim_darkest = 255;
        for (uint32_t y = 240; y < 311; ++y) {
            for (uint32_t x = 0; x < 75; ++x) {
                const double r = std::hypot(x + 0.5 - kKnobX, y + 0.5 - kKnobY);
                if (r >= 20.5 && r <= 23.5)
                    rim_darkest = std::min(rim_darkest, brightness(laid.at(x, y)));
            }
        }
        size_t dark = 0;
        for (uint32_t y = 240; y < 311; ++y) {
            for (uint32_t x = 0; x < 75; ++x) {
                const double r = std::hypot(x + 0.5 - kKnobX, y + 0.5 - kKnobY);
                if (r < 24 || r > 28.5 || face.at(x, y) != Rgb{}) continue;
                if (brightness(laid.at(x, y)) < std::min(rim_darkest, brightness(panel_colour)) - 1)
                    ++dark;
            }
        }
        EXPECT_EQ(dark, 0u) << "rim's darkest " << rim_darkest;
    }
}

TEST_F(HeadingSelectorPicture,
       the_double_line_pointers_head_stands_wider_than_its_tail_at_panel_size) {
    // Drawn 150 pixels wide, as a panel shows it: the half-arrowheads stand
    // four rows above the upper line and two below the lower one, about
    // three pixels at this size, so the head reads apart from the plain tail.
    show(45, 0);  // the double-line pointer straight up, its head at the top
    const Frame small = resized_frame(panel.frame_drawn(), 150, 152);
    const double scale = 150.0 / 307.0, reach = 100 * scale;
    const double pivot_x = kPivot * scale, pivot_y = kPivot * scale;
    double width[2] = {};  // head, tail
    for (int end = 0; end < 2; ++end) {
        double left = 1e9, right = -1e9;
        for (uint32_t y = 0; y < small.height; ++y) {
            for (uint32_t x = 0; x < small.width; ++x) {
                const double dx = x + 0.5 - pivot_x, dy = y + 0.5 - pivot_y;
                if ((dy < 0) != (end == 0) || std::abs(dx) > 12) continue;
                if (std::abs(dy) < 0.8 * reach || std::abs(dy) > 0.98 * reach) continue;
                if (brightness(small.at(x, y)) <= 90) continue;  // the dial, not a line
                left = std::min(left, dx);
                right = std::max(right, dx);
            }
        }
        ASSERT_LT(left, right);
        width[end] = right - left;
    }
    EXPECT_GE(width[0] - width[1], 3.0) << "head " << width[0] << ", tail " << width[1];
}
