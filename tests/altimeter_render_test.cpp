// The altimeter as it is drawn: where the pointer and the marker point, where
// the barometric label and the drum digits stand in their windows, and how
// the knob's clicks scroll the barometric window. Everything is read back from the pictures (needle
// ends by differencing frames in which only that needle moved, strip positions from the window's
// pixels), never from the renderer's own arithmetic.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "host/live/live_gauge.h"
#include "host/render/renderer.h"
#include "support/angles.h"
#include "support/test_paths.h"

using namespace gaugehost;

namespace {

const std::string kAltimeter = testpaths::module("kestrav_altimeter.gau");

constexpr int32_t kAltitude = 74, kBaroSetting = 76, kAltitudeMarker = 109;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both needles turn about the centre of dial pixel (134, 136).
constexpr double kPivotX = 134.5, kPivotY = 136.5;

double brightness(Rgb c) { return (c.r + c.g + c.b) / 3.0; }

// The table rows both needles point along, as (x, y) dial pixels.
struct Row {
    double value;
    int x, y;
};
const Row kRows[] = {{0, 134, 16},    {100, 203, 39},  {200, 247, 98}, {300, 247, 173},
                     {400, 203, 232}, {500, 134, 254}, {600, 65, 232}, {700, 21, 173},
                     {800, 20, 98},   {900, 65, 39},   {1000, 132, 16}};

double row_direction(const Row& row) {
    return testangles::compass_degrees(row.x - 134.0, row.y - 136.0);
}

// The far end of a needle in `shown`: of the pixels between r_min and r_max
// from the pivot that differ from both other frames (where only that needle
// stands elsewhere), the direction of the centroid of the outermost ones.
struct FarEnd {
    double reach = 0;
    double direction = 0;
    size_t pixels = 0;
};

FarEnd far_end(const Frame& shown, const Frame& other_a, const Frame& other_b, double r_min,
               double r_max, double outer_band) {
    struct Spot {
        double dx, dy, r;
    };
    std::vector<Spot> spots;
    for (uint32_t y = 0; y < shown.height; ++y) {
        for (uint32_t x = 0; x < shown.width; ++x) {
            double dx = x + 0.5 - kPivotX, dy = y + 0.5 - kPivotY, r = std::hypot(dx, dy);
            if (r < r_min || r > r_max) continue;
            Rgb c = shown.at(x, y);
            if (c != other_a.at(x, y) && c != other_b.at(x, y)) spots.push_back({dx, dy, r});
        }
    }
    FarEnd end;
    end.pixels = spots.size();
    for (const Spot& s : spots) end.reach = std::max(end.reach, s.r);
    double cx = 0, cy = 0;
    for (const Spot& s : spots) {
        if (s.r < end.reach - outer_band) continue;
        cx += s.dx;
        cy += s.dy;
    }
    end.direction = testangles::compass_degrees(cx, cy);
    return end;
}

struct Window {
    uint32_t x, y, width, height;
};
constexpr Window kBaroWindow{46, 126, 59, 20};
constexpr Window kThousandsWindow{178, 113, 24, 46};
constexpr Window kTenThousandsWindow{152, 123, 25, 28};

// Runs of rows inside `columns` of a window that hold light ink, as centres
// in drawing coordinates (a run of rows a..b centres on (a + b + 1) / 2).
std::vector<double> ink_row_centres(const Frame& f, const Window& w, uint32_t first_column,
                                    uint32_t last_column) {
    std::vector<double> centres;
    int run_start = -1;
    for (uint32_t y = w.y; y <= w.y + w.height; ++y) {
        bool ink = false;
        if (y < w.y + w.height) {
            for (uint32_t x = first_column; x <= last_column; ++x)
                ink = ink || brightness(f.at(x, y)) > 128;
        }
        if (ink && run_start < 0) run_start = int(y);
        if (!ink && run_start >= 0) {
            // A run cut off by the window's edge is not a whole label or digit.
            if (run_start > int(w.y) && y < w.y + w.height)
                centres.push_back((run_start + y) / 2.0);
            run_start = -1;
        }
    }
    return centres;
}

// Heights of the runs of ink rows wholly inside a window (as ink_row_centres
// finds them).
std::vector<int> ink_run_heights(const Frame& f, const Window& w) {
    std::vector<int> heights;
    int run_start = -1;
    for (uint32_t y = w.y; y <= w.y + w.height; ++y) {
        bool ink = false;
        if (y < w.y + w.height) {
            for (uint32_t x = w.x; x < w.x + w.width; ++x)
                ink = ink || brightness(f.at(x, y)) > 128;
        }
        if (ink && run_start < 0) run_start = int(y);
        if (!ink && run_start >= 0) {
            if (run_start > int(w.y) && y < w.y + w.height) heights.push_back(int(y) - run_start);
            run_start = -1;
        }
    }
    return heights;
}

double nearest(const std::vector<double>& values, double to) {
    double best = std::numeric_limits<double>::quiet_NaN();
    for (double v : values) {
        if (std::isnan(best) || std::abs(v - to) < std::abs(best - to)) best = v;
    }
    return best;
}

class AltimeterPicture : public ::testing::Test {
  protected:
    void SetUp() override { panel.open(); }

    Frame show(double altitude, double baro, double marker) {
        panel.sim().set(kAltitude, altitude);
        panel.sim().set(kBaroSetting, baro);
        panel.sim().set(kAltitudeMarker, marker);
        return panel.frame();
    }

    // How many window pixels differ from the strip's rows from `first_row` on.
    size_t window_mismatches(const Frame& f, const Window& w, uint32_t strip_id,
                             uint32_t first_row) {
        const DibBitmap& strip = panel.gauge().module().bitmap(strip_id);
        size_t mismatches = 0;
        for (uint32_t y = 0; y < w.height; ++y) {
            for (uint32_t x = 0; x < w.width; ++x) {
                if (f.at(w.x + x, w.y + y) != strip.at(x, first_row + y)) ++mismatches;
            }
        }
        return mismatches;
    }

    LiveGauge panel{kAltimeter};
};

TEST_F(AltimeterPicture, the_pointer_tip_points_along_each_table_row) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.value);
        // 1000 comes only from an infinite altitude; the others are feet.
        double altitude = row.value == 1000 ? kInf : row.value;
        double a = std::fmod(row.value + 300, 1000), b = std::fmod(row.value + 600, 1000);
        // The marker stays put; radii from 75 out leave out the drums' windows.
        Frame shown = show(altitude, 29.92, 500);
        FarEnd tip = far_end(shown, show(a, 29.92, 500), show(b, 29.92, 500), 75, 125, 4);
        ASSERT_GT(tip.pixels, 20u);
        EXPECT_NEAR(tip.reach, 105, 1.5) << "the tip reaches 105 pixels from the centre";
        EXPECT_NEAR(testangles::angle_difference(tip.direction, row_direction(row)), 0, 1.0)
            << "found " << tip.direction << ", row points " << row_direction(row);
    }
}

TEST_F(AltimeterPicture, the_marker_points_along_each_table_row_over_the_tick_ring) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.value);
        double marker = row.value == 1000 ? kInf : row.value;
        double a = std::fmod(row.value + 300, 1000), b = std::fmod(row.value + 600, 1000);
        Frame shown = show(5000, 29.92, marker);
        FarEnd edge = far_end(shown, show(5000, 29.92, a), show(5000, 29.92, b), 100, 130, 2);
        ASSERT_GT(edge.pixels, 20u);
        EXPECT_NEAR(edge.reach, 121.5, 1.5) << "the triangle's base lies 121 pixels out";
        EXPECT_NEAR(testangles::angle_difference(edge.direction, row_direction(row)), 0, 1.0)
            << "found " << edge.direction << ", row points " << row_direction(row);
    }
}

TEST_F(AltimeterPicture, the_baro_label_of_the_setting_stands_on_the_index_line) {
    for (double setting : {28.1, 28.5, 29.9, 30.0, 30.5, 31.5}) {
        SCOPED_TRACE(setting);
        Frame f = show(0, setting, 0);
        // The window shows the strip 200 pixels per inch down from 28.1.
        uint32_t offset = uint32_t(std::lround((setting - 28.1) * 200));
        EXPECT_EQ(window_mismatches(f, kBaroWindow, 0x1400, offset), 0u);
        // The label's ink, right of the tick scale, centres on y 136.
        std::vector<double> labels = ink_row_centres(f, kBaroWindow, 58, 104);
        ASSERT_FALSE(labels.empty());
        EXPECT_NEAR(nearest(labels, 136), 136, 1.0);
    }
}

TEST_F(AltimeterPicture, drum_digits_stand_where_the_travel_puts_them_about_the_centre_line) {
    // Cells lie 32 pixels apart, the ink of cell k centred on strip row
    // 15 + 32 k (y 15.5 + 32 k); the strip travels (v - min) / (max - min)
    // of its travel. Thousands: 31.11 pixels per unit, so the digit sits
    // about 5 pixels above the centre line at 2 (0), on it at 8 (6), 2.4
    // below at 11 (9) and 8 below at 12 (the last 0, shown as 11.85).
    // Ten-thousands: 32.44 pixels per unit, every cell within 3 pixels.
    struct Case {
        double altitude;
        const Window* window;
        double value, min, max, travel;
        int cell;
    };
    const Case cases[] = {
        {0, &kThousandsWindow, 2, 1.05, 11.85, 336, 1},
        {6000, &kThousandsWindow, 8, 1.05, 11.85, 336, 7},
        {9000, &kThousandsWindow, 11, 1.05, 11.85, 336, 10},
        {kInf, &kThousandsWindow, 11.85, 1.05, 11.85, 336, 11},
        {0, &kTenThousandsWindow, 0, 0, 9, 292, 0},
        {10000, &kTenThousandsWindow, 1, 0, 9, 292, 1},
        {50000, &kTenThousandsWindow, 5, 0, 9, 292, 5},
        {90000, &kTenThousandsWindow, 9, 0, 9, 292, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.altitude);
        const Window& w = *c.window;
        Frame f = show(c.altitude, 29.92, 0);
        double centre_line = w.y + w.height / 2.0;
        double offset = (c.value - c.min) / (c.max - c.min) * c.travel;
        double expected = 15.5 + 32 * c.cell - offset - w.height / 2.0;
        EXPECT_LE(std::abs(expected), c.window == &kThousandsWindow ? 9.0 : 3.0);
        std::vector<double> digits = ink_row_centres(f, w, w.x, w.x + w.width - 1);
        ASSERT_FALSE(digits.empty());
        EXPECT_NEAR(nearest(digits, centre_line) - centre_line, expected, 1.0);
    }
}

TEST_F(AltimeterPicture, both_drums_show_their_digits_at_one_size) {
    // At 11,000 feet both drums show a 1 whole, near their centre lines.
    const Frame f = show(11000, 29.92, 0);
    const std::vector<int> thousands = ink_run_heights(f, kThousandsWindow);
    const std::vector<int> ten_thousands = ink_run_heights(f, kTenThousandsWindow);
    ASSERT_EQ(thousands.size(), 1u);
    ASSERT_EQ(ten_thousands.size(), 1u);
    EXPECT_EQ(thousands[0], ten_thousands[0]);
    EXPECT_GE(thousands[0], 20);
}

TEST_F(AltimeterPicture, strips_never_show_beyond_their_ends) {
    struct Case {
        double altitude, baro;
        const Window* window;
        uint32_t strip, first_row;
    };
    const Case cases[] = {
        {9999, 29.92, &kThousandsWindow, 0x1100, 382 - 46},  // 11.999 past max 11.85
        {kInf, 29.92, &kThousandsWindow, 0x1100, 382 - 46},  // 12
        {0, 29.92, &kTenThousandsWindow, 0x1200, 0},
        {100000, 29.92, &kTenThousandsWindow, 0x1200, 320 - 28},
        {0, 27.0, &kBaroWindow, 0x1400, 0},
        {0, 32.0, &kBaroWindow, 0x1400, 700 - 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.altitude);
        SCOPED_TRACE(c.baro);
        Frame f = show(c.altitude, c.baro, 0);
        EXPECT_EQ(window_mismatches(f, *c.window, c.strip, c.first_row), 0u);
    }
}

TEST_F(AltimeterPicture, three_clicks_on_the_right_of_the_baro_knob_scroll_the_window_three_steps) {
    Frame before = show(0, 29.92, 0);
    for (int i = 0; i < 3; ++i) panel.click(45, 242);
    Frame after = panel.frame();
    EXPECT_EQ(window_mismatches(before, kBaroWindow, 0x1400, 364), 0u);
    EXPECT_EQ(window_mismatches(after, kBaroWindow, 0x1400, 370), 0u) << "29.95: 6 pixels on";
}

}  // namespace
