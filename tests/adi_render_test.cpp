// The attitude director indicator as it is drawn on a live gauge: where the
// ball's horizon and edges stand for given pitches, how far ball and bank
// pointer turn for given banks, and what stays fixed whatever they do.
// Positions and angles are read back from the pictures, against the
// module's own bitmaps; every picture drawn here is also checked for the
// parts that never move (the symbol through the window's hole, the orange
// bank scale).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "host/live/live_gauge.h"
#include "host/render/renderer.h"
#include "host/sim/sim.h"
#include "support/angles.h"
#include "support/frames.h"
#include "support/test_paths.h"

using namespace gaugehost;
using testangles::angle_difference;
using testangles::compass_degrees;
using testframes::frame_difference;

namespace {

const std::string kAdi = testpaths::module("ADI.gau");

constexpr int32_t kPitch = 77, kBank = 79;
constexpr size_t kBall = 1, kPointer = 2;  // element indices in tree order

// The bank pointer turns about the centre of pixel (126, 133).
constexpr double kPivotX = 126.5, kPivotY = 133.5;
// The ball turns about the centre of its pixel (125, 127), laid at (0, 0).
constexpr double kAnchorX = 125.5, kAnchorY = 127.5;

const Rgb kOrange{230, 131, 82};
const Rgb kSky{130, 130, 130}, kGround{8, 8, 8};

double luminance(Rgb c) { return (c.r + c.g + c.b) / 3.0; }

// Where, going down column x from row `from`, the picture first crosses
// `level` between two window pixels, to a fraction of a pixel (pixel centres
// at y + 0.5).
std::optional<double> first_crossing(const Frame& f, const DibBitmap& mask, uint32_t x,
                                     uint32_t from, uint32_t to, double level) {
    for (uint32_t y = from; y < to; ++y) {
        if (!(mask.at(x, y) == Rgb{1, 1, 1}) || !(mask.at(x, y + 1) == Rgb{1, 1, 1})) continue;
        const double a = luminance(f.at(x, y)), b = luminance(f.at(x, y + 1));
        if ((a - level) * (b - level) <= 0 && a != b) return y + 0.5 + (level - a) / (b - a);
    }
    return std::nullopt;
}

class AdiPicture : public ::testing::Test {
  protected:
    void SetUp() override {
        live.open();
        for (uint32_t y = 0; y < 256; ++y) {
            for (uint32_t x = 0; x < 256; ++x) {
                const Rgb m = mask.at(x, y);
                const bool in_disc = std::hypot(x + 0.5 - 128.0, y + 0.5 - 128.0) < 100.0;
                if (m == Rgb{1, 1, 1}) window.push_back({x, y});
                if (m == Rgb{0, 0, 0} && in_disc) hole.push_back({x, y});
                if (m == kOrange) scale.push_back({x, y});
            }
        }
    }

    // The picture at a pitch and a bank, checked for what never moves.
    Frame show(double pitch, double bank) {
        live.sim().set(kPitch, pitch);
        live.sim().set(kBank, bank);
        Frame f = live.frame();
        expect_fixed_parts(f, pitch, bank);
        return f;
    }

    // The same picture with the bank pointer alone turned half a turn away.
    Frame without_pointer_here() const {
        ElementStates turned = live.states();
        turned[kPointer].needle_value += 180;
        return render_gauge(live.gauge().module(), live.model(), turned);
    }

    // Whatever the ball does, the hole shows the face and the scale is
    // orange; only the bank pointer, drawn last, may lie over the scale
    // (near 90 degrees it reaches the squares).
    void expect_fixed_parts(const Frame& f, double pitch, double bank) const {
        size_t symbol = 0, orange = 0;
        std::optional<Frame> away;
        for (const Pixel& p : hole) symbol += !(f.at(p.x, p.y) == face.at(p.x, p.y));
        for (const Pixel& p : scale) {
            if (f.at(p.x, p.y) == kOrange) continue;
            if (!away) away = without_pointer_here();
            orange += !(away->at(p.x, p.y) == kOrange);
        }
        EXPECT_EQ(symbol, 0u) << "pixels of the hole not showing the face, pitch " << pitch
                              << ", bank " << bank;
        EXPECT_EQ(orange, 0u) << "bank scale pixels not orange, pitch " << pitch << ", bank "
                              << bank;
    }

    // What the picture must be at bank 0 with the ball moved down by a whole
    // number of pixels: the face; over it, on the window, the ball's pixel
    // from `shift` rows above (its edge row beyond its ends), unless that
    // pixel is pure black, which the ball's flags key out; the orange scale;
    // the bank pointer as drawn, its pivot on (126, 133).
    Frame level_picture(int shift) const {
        Frame want;
        want.width = want.height = 256;
        want.pixels.resize(256 * 256);
        for (uint32_t y = 0; y < 256; ++y) {
            for (uint32_t x = 0; x < 256; ++x) want.put(x, y, face.at(x, y));
        }
        for (const Pixel& p : window) {
            const int from = std::clamp(int(p.y) - shift, 0, 255);
            const Rgb c = ball.at(p.x, uint32_t(from));
            if (!(c == Rgb{0, 0, 0})) want.put(p.x, p.y, c);
        }
        for (const Pixel& p : scale) want.put(p.x, p.y, kOrange);
        for (uint32_t y = 0; y < pointer.height; ++y) {
            for (uint32_t x = 0; x < pointer.width; ++x) {
                if (!(pointer.at(x, y) == Rgb{0, 0, 0}))
                    want.put(126 - 7 + x, 133 - 100 + y, pointer.at(x, y));
            }
        }
        return want;
    }

    // The bank pointer's apex direction from its pivot, in compass degrees:
    // the pointer's pixels are those that differ both from the picture with
    // the pointer alone turned 45 degrees one way and 45 the other; the apex
    // is the centroid of the farthest of them.
    double pointer_apex_direction(const Frame& shown) const {
        ElementStates turned = live.states();
        turned[kPointer].needle_value += 45;
        const Frame a = render_gauge(live.gauge().module(), live.model(), turned);
        turned[kPointer].needle_value -= 90;
        const Frame b = render_gauge(live.gauge().module(), live.model(), turned);
        struct Spot {
            double dx, dy, r;
        };
        std::vector<Spot> spots;
        double reach = 0;
        for (uint32_t y = 0; y < 256; ++y) {
            for (uint32_t x = 0; x < 256; ++x) {
                const Rgb c = shown.at(x, y);
                if (c == a.at(x, y) || c == b.at(x, y)) continue;
                const double dx = x + 0.5 - kPivotX, dy = y + 0.5 - kPivotY;
                spots.push_back({dx, dy, std::hypot(dx, dy)});
                reach = std::max(reach, spots.back().r);
            }
        }
        EXPECT_NEAR(reach, 100, 1.5) << "the pointer reaches 100 pixels from its pivot";
        double cx = 0, cy = 0;
        size_t n = 0;
        for (const Spot& s : spots) {
            if (s.r < reach - 4) continue;
            cx += s.dx, cy += s.dy, ++n;
        }
        EXPECT_GT(n, 2u);
        return compass_degrees(cx / double(n), cy / double(n));
    }

    // The horizon's turn in the picture, degrees clockwise: the line fitted
    // through, column by column, the middle between the lowest plain sky
    // pixel and the highest plain ground pixel below it; fitted again
    // without the columns more than 10, then 5, then 3 pixels off the last
    // fit (where the hole, the pointer or the centre line hide the edges).
    double horizon_turn(const Frame& f, double bank) const {
        const double most_gap = 2 / std::cos(bank * std::numbers::pi / 180) + 6;
        std::vector<uint8_t> in_window(256 * 256, 0);
        for (const Pixel& p : window) in_window[p.y * 256 + p.x] = 1;
        std::vector<std::pair<double, double>> points;
        for (uint32_t x = 30; x < 226; ++x) {
            int lowest_sky = -1, highest_ground = -1;
            for (uint32_t y = 28; y < 228; ++y) {
                if (!in_window[y * 256 + x]) continue;
                const Rgb c = f.at(x, y);
                if (c == kSky) lowest_sky = int(y);
                if (c == kGround && highest_ground < 0 && lowest_sky >= 0) highest_ground = int(y);
            }
            if (lowest_sky < 0 || highest_ground < 0 || highest_ground - lowest_sky > most_gap)
                continue;
            points.push_back({x + 0.5, (lowest_sky + highest_ground) / 2.0 + 0.5});
        }
        double slope = 0, offset = 0;
        for (double tolerance : {1e9, 10.0, 5.0, 3.0}) {
            double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
            for (const auto& [x, y] : points) {
                if (std::abs(y - (offset + slope * x)) > tolerance) continue;
                sx += x, sy += y, sxx += x * x, sxy += x * y, ++n;
            }
            EXPECT_GT(n, 50) << "columns showing the horizon at bank " << bank;
            slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
            offset = (sy - slope * sx) / n;
        }
        return std::atan(slope) * 180 / std::numbers::pi;
    }

    struct Pixel {
        uint32_t x, y;
    };

    LiveGauge live{kAdi};
    const DibBitmap& face = live.gauge().module().bitmap(0x1000);
    const DibBitmap& ball = live.gauge().module().bitmap(0x2000);
    const DibBitmap& mask = live.gauge().module().bitmap(0x2003);
    const DibBitmap& pointer = live.gauge().module().bitmap(0x1200);
    std::vector<Pixel> window, hole, scale;
};

TEST_F(AdiPicture,
       at_whole_pixel_pitches_the_window_shows_the_ball_moved_straight_down_pixel_for_pixel) {
    // Pitch 0 shows the ball as drawn; 10 units is 27 pixels. Nothing but
    // pitch and bank moves the ball, whatever the other variables hold.
    for (const VariableInfo& v : known_variables()) live.sim().set(v.token, 1234.5);
    live.sim().set(0, 1234.5);
    for (double pitch : {0.0, 10.0, -10.0, 20.0, -30.0, 40.0}) {
        SCOPED_TRACE("pitch " + std::to_string(pitch));
        const Frame shown = show(pitch, 0);
        const auto difference =
            frame_difference(shown, level_picture(int(std::lround(2.7 * pitch))));
        EXPECT_FALSE(difference) << difference.text();
    }
}

TEST_F(AdiPicture,
       the_horizon_along_the_centre_column_lies_2_7_pixels_a_unit_from_its_level_place) {
    // Column 130, beside the centre line: sky, then the two white horizon
    // rows (their middle at y 129.0 when level), then ground.
    for (double pitch : {-35.0, -20.0, -7.5, -3.0, 5.0, 12.5, 15.0, 25.0, 33.0}) {
        SCOPED_TRACE("pitch " + std::to_string(pitch));
        const Frame f = show(pitch, 0);
        const auto top = first_crossing(f, mask, 130, 28, 227, (130 + 231) / 2.0);
        ASSERT_TRUE(top.has_value());
        const auto bottom = first_crossing(f, mask, 130, uint32_t(*top), 227, (231 + 8) / 2.0);
        ASSERT_TRUE(bottom.has_value());
        EXPECT_NEAR((*top + *bottom) / 2, 129.0 + 2.7 * pitch, 1.0);
        EXPECT_NEAR(*bottom - *top, 2.0, 0.5) << "the horizon line is two rows";
    }
}

TEST_F(AdiPicture, past_43_units_the_ball_stays_where_43_puts_it_116_1_pixels_away) {
    const double inf = std::numeric_limits<double>::infinity();
    const Frame up = show(43, 0);
    for (double pitch : {43.5, 60.0, 1e9, inf}) {
        const auto difference = frame_difference(show(pitch, 0), up);
        EXPECT_FALSE(difference) << "pitch " << pitch << ": " << difference.text();
    }
    const Frame down = show(-43, 0);
    for (double pitch : {-43.5, -60.0, -inf, std::numeric_limits<double>::quiet_NaN()}) {
        const auto difference = frame_difference(show(pitch, 0), down);
        EXPECT_FALSE(difference) << "pitch " << pitch << ": " << difference.text();
    }
    // Up: the ball's top row (dark on the centre line, which is white below
    // it) now stands on y 116.1, its lower edge on 117.1.
    const auto edge = first_crossing(up, mask, 127, 60, 126, (24 + 231) / 2.0);
    ASSERT_TRUE(edge.has_value());
    EXPECT_NEAR(*edge, 1.0 + 116.1, 1.0);
    // Down: the ground's 40 mark, rows 240 and 241 of the ball (middle
    // 241.0), stands 116.1 pixels higher.
    const auto mark_top = first_crossing(down, mask, 120, 100, 126, (8 + 231) / 2.0);
    ASSERT_TRUE(mark_top.has_value());
    const auto mark_bottom =
        first_crossing(down, mask, 120, uint32_t(*mark_top) + 1, 126, (8 + 231) / 2.0);
    ASSERT_TRUE(mark_bottom.has_value());
    EXPECT_NEAR((*mark_top + *mark_bottom) / 2, 241.0 - 116.1, 1.0);
}

TEST_F(AdiPicture, at_the_pitch_limits_every_window_pixel_the_ball_no_longer_covers_is_painted) {
    // Painted with the ball's edge pixels, none of which is a colour of the
    // face inside the window (its dark disc or its white fixed pointer).
    for (double pitch : {43.0, -43.0}) {
        for (double bank : {0.0, 60.0, -60.0, 135.0}) {
            SCOPED_TRACE("pitch " + std::to_string(pitch) + ", bank " + std::to_string(bank));
            const Frame f = show(pitch, bank);
            // Its white is the face's white.
            const Frame g = without_pointer_here();
            const double t = -bank * std::numbers::pi / 180, c = std::cos(t), s = std::sin(t);
            size_t uncovered = 0, unpainted = 0;
            for (const Pixel& p : window) {
                // The ball's point under this pixel's centre.
                const double gx = p.x + 0.5 - kAnchorX, gy = p.y + 0.5 - kAnchorY;
                const double bx = kAnchorX + c * gx + s * gy;
                const double by = kAnchorY - s * gx + c * gy - 2.7 * pitch;
                if (bx > -1.5 && bx < 257.5 && by > -1.5 && by < 257.5) continue;
                ++uncovered;
                unpainted +=
                    f.at(p.x, p.y) == face.at(p.x, p.y) && g.at(p.x, p.y) == face.at(p.x, p.y);
            }
            EXPECT_GT(uncovered, 1000u);
            EXPECT_EQ(unpainted, 0u);
        }
    }
}

TEST_F(AdiPicture, the_window_shows_the_ball_alone_whatever_lies_beneath_it) {
    // Drawn once more over another background (the window mask's own
    // picture instead of the face), the window must not change: the ball
    // has no pixel the host keys out, so the face, and its fixed pointer
    // inside the window, never show through it.
    GaugeModel elsewhere = live.model();
    elsewhere.elements[0].resource_id = 0x2003;
    for (double pitch : {0.0, 15.0, -25.0, 43.0}) {
        for (double bank = -90; bank <= 90; bank += 3) {
            const Frame f = show(pitch, bank);
            const Frame g = render_gauge(live.gauge().module(), elsewhere, live.states());
            size_t changed = 0;
            for (const Pixel& p : window) changed += !(f.at(p.x, p.y) == g.at(p.x, p.y));
            EXPECT_EQ(changed, 0u) << "pitch " << pitch << ", bank " << bank;
        }
    }
}

TEST_F(AdiPicture, bank_turns_the_pointer_by_its_value_and_the_horizon_by_minus_its_value) {
    // As drawn, the apex (124, 33) lies 1.15 degrees left of straight up
    // from the pivot.
    const double drawn = pointer_apex_direction(show(0, 0));
    EXPECT_NEAR(angle_difference(drawn, compass_degrees(124.5 - kPivotX, 33.5 - kPivotY)), 0, 1.0);
    EXPECT_NEAR(horizon_turn(show(0, 0), 0), 0, 1.0);
    for (double bank : {-60.0, -30.0, -20.0, -5.0, 10.0, 30.0, 45.0, 60.0}) {
        SCOPED_TRACE("bank " + std::to_string(bank));
        const Frame f = show(0, bank);
        EXPECT_NEAR(angle_difference(pointer_apex_direction(f), drawn), bank, 1.0);
        EXPECT_NEAR(horizon_turn(f, bank), -bank, 1.0);
    }
    // Pitch and bank together: the horizon still turns against the bank.
    EXPECT_NEAR(horizon_turn(show(15, -20), -20), 20, 1.0);
}

}  // namespace
