// The strip compass as it is drawn, and the strip bitmap it is drawn from:
// where the strip stands behind the window for a heading (found by matching
// the picture against the strip, never from the renderer's arithmetic),
// the lubber line over it, and the ticks and labels of the strip itself.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/live/live_gauge.h"
#include "host/render/renderer.h"
#include "support/frames.h"
#include "support/test_paths.h"

using namespace gaugehost;

namespace {

const std::string kCompass = testpaths::module("kestrav_compass.gau");
constexpr int32_t kCompassHeading = 83;

constexpr uint32_t kWindowWidth = 75, kHeight = 30, kStripWidth = 651;
constexpr uint32_t kLubberFirst = 36, kLubberLast = 38, kLubberCentre = 37;
constexpr Rgb kField{8, 8, 8};
constexpr Rgb kWhite{255, 255, 255};

bool in_lubber(uint32_t x) { return x >= kLubberFirst && x <= kLubberLast; }

// How far above the field a pixel is: the ink of a white mark on it.
double ink(Rgb c) { return (c.r + c.g + c.b) / 3.0 - kField.r; }

// The ticks of the strip, left to right, read from a row that only ticks
// reach: each a run of inked columns, centred at the ink-weighted mean of
// their column indices.
struct Tick {
    double centre = 0;
    uint32_t top_row = 0;  // the highest row its middle column reaches
};

std::vector<Tick> strip_ticks(const DibBitmap& strip) {
    const uint32_t row = kHeight - 2;
    std::vector<Tick> ticks;
    for (uint32_t x = 0; x < strip.width;) {
        if (ink(strip.at(x, row)) <= 0) {
            ++x;
            continue;
        }
        double sum = 0, weighted = 0;
        uint32_t brightest = x;
        for (; x < strip.width && ink(strip.at(x, row)) > 0; ++x) {
            sum += ink(strip.at(x, row));
            weighted += ink(strip.at(x, row)) * x;
            if (ink(strip.at(x, row)) > ink(strip.at(brightest, row))) brightest = x;
        }
        Tick tick{weighted / sum, row};
        while (tick.top_row > 0 && ink(strip.at(brightest, tick.top_row - 1)) > 0) --tick.top_row;
        ticks.push_back(tick);
    }
    return ticks;
}

// The strip column that the window's column 0 shows: the one offset at
// which every window pixel off the lubber line is the strip's own pixel.
std::optional<uint32_t> strip_offset(const Frame& f, const DibBitmap& strip) {
    std::optional<uint32_t> found;
    for (uint32_t offset = 0; offset + kWindowWidth <= strip.width; ++offset) {
        bool same = true;
        for (uint32_t y = 0; y < kHeight && same; ++y) {
            for (uint32_t x = 0; x < kWindowWidth && same; ++x) {
                same = in_lubber(x) || f.at(x, y) == strip.at(offset + x, y);
            }
        }
        if (!same) continue;
        if (found) return std::nullopt;  // not one place: the match says nothing
        found = offset;
    }
    return found;
}

class CompassPicture : public ::testing::Test {
  protected:
    void SetUp() override { panel.open(); }

    Frame show(double heading) {
        panel.sim().set(kCompassHeading, heading);
        return panel.frame();
    }
    const DibBitmap& bitmap(uint32_t id) const { return panel.gauge().module().bitmap(id); }

    LiveGauge panel{kCompass};
};

TEST_F(CompassPicture, the_lubber_line_stands_within_a_pixel_of_the_headings_own_tick) {
    const DibBitmap& strip = bitmap(0x2000);
    const std::vector<Tick> ticks = strip_ticks(strip);
    struct Case {
        double heading;
        double tick;  // where the strip's tick under the heading's label stands
        const char* label;
    };
    const Case cases[] = {{0, 612.6, "right N"},
                          {90, 468.9, "E"},
                          {180, 325.1, "S"},
                          {270, 181.4, "W"},
                          {360, 37.6, "left N"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("heading ") + std::to_string(c.heading) + ", " + c.label);
        const Tick* tick = nullptr;
        for (const Tick& t : ticks) {
            if (!tick || std::abs(t.centre - c.tick) < std::abs(tick->centre - c.tick)) tick = &t;
        }
        ASSERT_NE(tick, nullptr);
        EXPECT_NEAR(tick->centre, c.tick, 0.05) << "the strip's own tick";
        const std::optional<uint32_t> offset = strip_offset(show(c.heading), strip);
        ASSERT_TRUE(offset.has_value()) << "the window shows no single place of the strip";
        EXPECT_LE(std::abs(double(*offset + kLubberCentre) - tick->centre), 1.0)
            << "window column 37 over strip column " << *offset + kLubberCentre;
    }
}

TEST_F(CompassPicture, at_both_ends_of_its_travel_the_window_shows_exactly_an_end_of_the_strip) {
    const DibBitmap& strip = bitmap(0x2000);
    // Heading 360 puts the left end in the window, heading 0 the right end.
    for (auto [heading, first_column] : {std::pair{360.0, 0u}, {0.0, kStripWidth - kWindowWidth}}) {
        SCOPED_TRACE("heading " + std::to_string(heading));
        const Frame f = show(heading);
        size_t differ = 0;
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWindowWidth; ++x) {
                if (!in_lubber(x) && f.at(x, y) != strip.at(first_column + x, y)) ++differ;
            }
        }
        EXPECT_EQ(differ, 0u);
    }
}

TEST_F(CompassPicture, the_lubber_line_keeps_the_frames_own_colours_in_every_picture) {
    const DibBitmap& frame = bitmap(0x1000);
    for (double heading : {0.0, 17.3, 45.0, 90.0, 180.0, 270.0, 359.0, 360.0, 400.0}) {
        SCOPED_TRACE("heading " + std::to_string(heading));
        const Frame f = show(heading);
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = kLubberFirst; x <= kLubberLast; ++x) {
                ASSERT_EQ(f.at(x, y), frame.at(x, y)) << x << ", " << y;
            }
        }
    }
}

TEST_F(CompassPicture, headings_outside_0_to_360_or_no_number_draw_what_360_draws) {
    const Frame north = show(360);
    for (double heading : {360.5, -0.5, 720.0, -90.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE("heading " + std::to_string(heading));
        EXPECT_FALSE(testframes::frame_difference(show(heading), north))
            << testframes::frame_difference(show(heading), north).text();
    }
    EXPECT_TRUE(testframes::frame_difference(show(359.5), north))
        << "a heading inside the range moves the strip";
}

TEST(CompassBitmaps, strip_ticks_stand_every_8_pixels_with_every_second_one_long) {
    LiveGauge panel{kCompass};
    const DibBitmap& strip = panel.gauge().module().bitmap(0x2000);
    ASSERT_EQ(strip.width, kStripWidth);
    ASSERT_EQ(strip.height, kHeight);
    const std::vector<Tick> ticks = strip_ticks(strip);
    ASSERT_EQ(ticks.size(), 81u);
    EXPECT_NEAR(ticks[0].centre, 5.6, 0.05);
    for (size_t k = 0; k < ticks.size(); ++k) {
        SCOPED_TRACE("tick " + std::to_string(k));
        // 1.6 pixels per degree to within a pixel, over the columns the
        // lubber line passes over (37 to 613): ticks 4, the left N, to 76.
        const double column = 5.6 + 8.0 * k;
        if (column >= 37 && column <= 614) {
            EXPECT_LE(std::abs(ticks[k].centre - column), 1.0);
        }
        if (k > 0) {
            EXPECT_NEAR(ticks[k].centre - ticks[k - 1].centre, 8.0, 0.05);
        }
        // Even ticks are long, as the labels' are (the left N is tick 4).
        EXPECT_EQ(ticks[k].top_row, ticks[k % 2].top_row);
    }
    EXPECT_LT(ticks[0].top_row, ticks[1].top_row) << "the long ticks reach higher";
    // Nothing is pure black: the whole strip shows through its window.
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kStripWidth; ++x)
            ASSERT_NE(strip.at(x, y), Rgb{}) << x << ", " << y;
    }
    // The label past the right N shows its first two columns at the edge.
    auto label_ink = [&](uint32_t x) {
        double sum = 0;
        for (uint32_t y = 0; y < 17; ++y) sum += ink(strip.at(x, y));
        return sum;
    };
    for (uint32_t x = 630; x <= 648; ++x) EXPECT_EQ(label_ink(x), 0.0) << "column " << x;
    EXPECT_GT(label_ink(649), 0.0);
    EXPECT_GT(label_ink(650), 0.0);
}

TEST(CompassBitmaps,
     frame_is_a_dark_field_with_the_lubber_line_and_the_mask_is_the_frame_on_the_window_colour) {
    LiveGauge panel{kCompass};
    const DibBitmap& frame = panel.gauge().module().bitmap(0x1000);
    const DibBitmap& mask = panel.gauge().module().bitmap(0x2003);
    ASSERT_EQ(frame.width, kWindowWidth);
    ASSERT_EQ(frame.height, kHeight);
    ASSERT_EQ(mask.width, kWindowWidth);
    ASSERT_EQ(mask.height, kHeight);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWindowWidth; ++x) {
            SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
            const Rgb c = frame.at(x, y);
            if (!in_lubber(x)) {
                ASSERT_EQ(c, kField);
                ASSERT_EQ(mask.at(x, y), (Rgb{1, 1, 1}));
                continue;
            }
            ASSERT_EQ(mask.at(x, y), c);
            if (y >= 17) {
                ASSERT_EQ(c, kWhite);
            } else {
                // Light grey: a neutral grey well above the field, short of white.
                ASSERT_TRUE(c.r == c.g && c.g == c.b && c.r >= 160 && c.r < 255);
            }
        }
    }
}

}  // namespace
