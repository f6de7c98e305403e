// The renderer against built modules loaded through the host: the shipped
// flap indicator's needle on its nonlinearity table, and the render
// fixture's moving images, keyed pictures, sprites and table-less needle.
// Expectations come from the modules' own records and bitmaps; where a
// picture encodes positions (the fixture's strip and sprite give every pixel
// the colour (16x + 8, 16y + 8, b)), a rendered colour says which bitmap
// position reached that pixel.

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host/error.h"
#include "host/live/live_gauge.h"
#include "host/render/dirty_rows.h"
#include "host/render/renderer.h"
#include "host/render/sampling.h"
#include "host/services/gauge_instance.h"
#include "support/angles.h"
#include "support/frames.h"
#include "support/test_paths.h"

using namespace gaugehost;
using namespace testangles;
using namespace testframes;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWindow{1, 1, 1};

// The same records cut to their first `count` elements: what lies beneath
// the ones left out.
GaugeModel without_elements_after(GaugeModel model, size_t count) {
    model.elements.resize(count);
    for (ElementModel& e : model.elements) {
        std::erase_if(e.children, [&](int child) { return child >= static_cast<int>(count); });
    }
    return model;
}

// Collects pixel expectations and reports the first miss with a count.
class PixelCheck {
  public:
    void expect(int x, int y, Rgb got, Rgb want, const std::string& what) {
        ++checked_;
        if (got == want) return;
        if (misses_++ == 0) {
            first_ =
                where(x, y) + " " + what + ": got " + describe(got) + ", want " + describe(want);
        }
    }
    std::string result() const {
        return misses_ ? std::to_string(misses_) + " of " + std::to_string(checked_) +
                             " pixels wrong, first " + first_
                       : "";
    }
    size_t checked() const { return checked_; }

  private:
    size_t checked_ = 0, misses_ = 0;
    std::string first_;
};

// The sampling rule written out plainly, one sample at a time: a bitmap
// turned clockwise by `turn` degrees about its point (cx, cy), which lands
// on frame point (px, py), is sampled 4 x 4 per pixel at (x + (i + 0.5) / 4,
// y + (j + 0.5) / 4); a sample takes the texel that contains its bitmap
// point; a keyed (pure black) texel, or a point off the bitmap unless edges
// are held, keeps the colour beneath. A pixel is the mean of its samples,
// halves rounded up. Only pixels for which `drawn` holds are drawn.
struct Placement {
    double px, py, cx, cy, turn;
    bool keyed, hold_edges;
};

Frame reference_turned(const Frame& beneath, const DibBitmap& bitmap, const Placement& p,
                       const std::function<bool(int, int)>& drawn) {
    Frame out = beneath;
    const double t = p.turn * std::numbers::pi / 180.0, c = std::cos(t), s = std::sin(t);
    const int w = int(bitmap.width), h = int(bitmap.height);
    for (int y = 0; y < int(out.height); ++y) {
        for (int x = 0; x < int(out.width); ++x) {
            if (!drawn(x, y)) continue;
            const Rgb under = beneath.at(x, y);
            int sum[3] = {0, 0, 0};
            for (int j = 0; j < 4; ++j) {
                for (int i = 0; i < 4; ++i) {
                    const double gx = x + (i + 0.5) / 4 - p.px, gy = y + (j + 0.5) / 4 - p.py;
                    int bx = int(std::floor(p.cx + gx * c + gy * s));
                    int by = int(std::floor(p.cy - gx * s + gy * c));
                    if (p.hold_edges) {
                        bx = std::clamp(bx, 0, w - 1);
                        by = std::clamp(by, 0, h - 1);
                    }
                    Rgb sample = under;
                    if (bx >= 0 && by >= 0 && bx < w && by < h) {
                        const Rgb texel = bitmap.at(bx, by);
                        if (!(p.keyed && texel == kBlack)) sample = texel;
                    }
                    sum[0] += sample.r;
                    sum[1] += sample.g;
                    sum[2] += sample.b;
                }
            }
            out.put(x, y,
                    {uint8_t((sum[0] + 8) / 16), uint8_t((sum[1] + 8) / 16),
                     uint8_t((sum[2] + 8) / 16)});
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Flap indicator: the needle's direction found in the picture.

// The needle bitmap as stored: its bar colour, how far its drawn pixels
// reach from the pivot, and the angle (clockwise from rightwards) of the
// centroid of its outermost `band` pixels of reach.
struct NeedleShape {
    Rgb colour;
    double reach = 0;
    double far_angle = 0;
};

NeedleShape needle_shape(const DibBitmap& bitmap, Point pivot, double band) {
    NeedleShape shape;
    std::map<uint32_t, int> counts;
    const double px = pivot.x + 0.5, py = pivot.y + 0.5;
    for (uint32_t y = 0; y < bitmap.height; ++y) {
        for (uint32_t x = 0; x < bitmap.width; ++x) {
            const Rgb c = bitmap.at(x, y);
            if (c == kBlack) continue;
            ++counts[(uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b];
            shape.reach = std::max(shape.reach, std::hypot(x + 0.5 - px, y + 0.5 - py));
        }
    }
    uint32_t most = 0;
    int most_count = 0;
    for (auto [colour, count] : counts) {
        if (count > most_count) std::tie(most, most_count) = std::tie(colour, count);
    }
    shape.colour = {uint8_t(most >> 16), uint8_t(most >> 8), uint8_t(most)};
    double sx = 0, sy = 0;
    for (uint32_t y = 0; y < bitmap.height; ++y) {
        for (uint32_t x = 0; x < bitmap.width; ++x) {
            const double dx = x + 0.5 - px, dy = y + 0.5 - py;
            if (bitmap.at(x, y) == kBlack || std::hypot(dx, dy) <= shape.reach - band) continue;
            sx += dx;
            sy += dy;
        }
    }
    shape.far_angle = std::atan2(sy, sx) * 180.0 / std::numbers::pi;
    return shape;
}

// How much of a pixel the needle covers, from how far the pixel moved from
// what lies beneath towards the needle's colour, read on the channel where
// the two differ most; nullopt where they are too alike to tell.
std::optional<double> coverage(Rgb got, Rgb beneath, Rgb needle) {
    const int dr = needle.r - beneath.r, dg = needle.g - beneath.g, db = needle.b - beneath.b;
    int d = dr, moved = got.r - beneath.r;
    if (std::abs(dg) > std::abs(d)) d = dg, moved = got.g - beneath.g;
    if (std::abs(db) > std::abs(d)) d = db, moved = got.b - beneath.b;
    if (std::abs(d) < 8) return std::nullopt;
    return std::clamp(double(moved) / d, 0.0, 1.0);
}

// Direction (clockwise from up) of the coverage-weighted centroid of the
// frame's needle pixels within the outermost `band` of the needle's reach
// from `position`; nullopt when too little of the needle is seen there.
std::optional<double> far_end_direction(const Frame& frame, const Frame& beneath, Point position,
                                        const NeedleShape& shape, double band) {
    const double cx = position.x + 0.5, cy = position.y + 0.5;
    double sx = 0, sy = 0, total = 0;
    for (uint32_t y = 0; y < frame.height; ++y) {
        for (uint32_t x = 0; x < frame.width; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy, r = std::hypot(dx, dy);
            if (r <= shape.reach - band || r > shape.reach + 2) continue;
            const std::optional<double> a =
                coverage(frame.at(x, y), beneath.at(x, y), shape.colour);
            if (!a) continue;
            sx += *a * dx;
            sy += *a * dy;
            total += *a;
        }
    }
    if (total < 10) return std::nullopt;
    return compass_degrees(sx / total, sy / total);
}

class FlapNeedle : public ::testing::Test {
  protected:
    static constexpr double kBand = 8;  // pixels of reach that count as the far end

    GaugeInstance gauge{testpaths::module("dunmo.flaps.gau")};
    GaugeModel model = gauge.read();
    const ElementModel& needle = model.elements.at(1);
    const std::vector<NonlinearityRow>& rows = needle.needle.value().nonlinearity;
    NeedleShape shape =
        needle_shape(gauge.module().bitmap(needle.resource_id), needle.offset, kBand);
    Frame beneath =
        render_gauge(gauge.module(), without_elements_after(model, 1), ElementStates(1));

    Frame at(double value, const GaugeModel& records) {
        ElementStates states(records.elements.size());
        states.at(1).needle_value = value;
        return render_gauge(gauge.module(), records, states);
    }
    Frame at(double value) { return at(value, model); }

    double row_direction(size_t i) const {
        return compass_degrees(rows.at(i).point.x - needle.position.x,
                               rows.at(i).point.y - needle.position.y);
    }

    // The direction of the needle's own axis in a frame: its far end's
    // direction less the far end's angle off the axis in the bitmap.
    std::optional<double> axis_direction(const Frame& frame) const {
        std::optional<double> far =
            far_end_direction(frame, beneath, needle.position, shape, kBand);
        if (!far) return std::nullopt;
        return std::fmod(*far - shape.far_angle + 360.0, 360.0);
    }
};

TEST_F(FlapNeedle, the_records_are_the_ones_these_tests_measure) {
    ASSERT_EQ(model.elements.size(), 2u);
    EXPECT_EQ(needle.element_type, 1u);
    EXPECT_EQ(rows.size(), 9u);
    EXPECT_EQ(shape.colour, (Rgb{247, 247, 247}));
    EXPECT_GT(shape.reach, 70.0);
}

TEST_F(FlapNeedle, at_each_row_value_points_along_that_rows_direction) {
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1) + ", value " + std::to_string(rows[i].value));
        const std::optional<double> axis = axis_direction(at(rows[i].value));
        ASSERT_TRUE(axis.has_value()) << "no needle found at its far end";
        EXPECT_NEAR(angle_difference(*axis, row_direction(i)), 0.0, 1.0)
            << "needle at " << *axis << ", row at " << row_direction(i);
    }
}

TEST_F(FlapNeedle, between_rows_turns_linearly_along_the_clockwise_step) {
    // Halfway in value is halfway along the clockwise step from row to row.
    struct Between {
        size_t lower;  // the row below; the next row is above
        double fraction;
    };
    for (Between b : {Between{0, 0.5}, Between{0, 0.25}, Between{3, 0.5}, Between{7, 0.5}}) {
        const double value =
            rows[b.lower].value + b.fraction * (rows[b.lower + 1].value - rows[b.lower].value);
        SCOPED_TRACE("value " + std::to_string(value));
        const double step = clockwise_from(row_direction(b.lower), row_direction(b.lower + 1));
        const double want = std::fmod(row_direction(b.lower) + b.fraction * step, 360.0);
        const std::optional<double> axis = axis_direction(at(value));
        ASSERT_TRUE(axis.has_value());
        EXPECT_NEAR(angle_difference(*axis, want), 0.0, 1.0)
            << "needle at " << *axis << ", want " << want;
    }
}

TEST_F(FlapNeedle, at_five_it_has_turned_clockwise_through_straight_up_towards_the_ten_row) {
    const std::optional<double> axis = axis_direction(at(5));
    ASSERT_TRUE(axis.has_value());
    const double up = row_direction(0), ten = row_direction(1);
    ASSERT_GT(up, 180.0);  // UP lies just left of straight up
    const bool left_of_up = *axis > up && *axis < 360.0;
    const bool right_of_up = *axis >= 0.0 && *axis < ten;
    EXPECT_TRUE(left_of_up || right_of_up) << "needle at " << *axis;
    EXPECT_TRUE(right_of_up) << "needle at " << *axis << " has not passed straight up";
}

TEST_F(FlapNeedle, values_beyond_the_table_hold_at_its_first_and_last_rows) {
    const Frame first = at(rows.front().value), last = at(rows.back().value);
    struct Beyond {
        double value;
        const Frame& shows;
    };
    for (Beyond b :
         {Beyond{-5, first}, Beyond{-1e6, first}, Beyond{-kInfinity, first}, Beyond{kNaN, first},
          Beyond{100.5, last}, Beyond{1e6, last}, Beyond{kInfinity, last}}) {
        SCOPED_TRACE("value " + std::to_string(b.value));
        EXPECT_EQ(frame_difference(at(b.value), b.shows).text(), "");
    }
    EXPECT_NE(frame_difference(first, last).text(), "");
}

TEST_F(FlapNeedle, keyed_black_never_darkens_the_dial_and_unkeyed_black_does) {
    // Every pixel is a blend of the dial and the needle's bar, so no channel
    // falls below the darker of the two; the needle's black tip corners would.
    auto darkest_excess = [&](const Frame& frame) {
        int worst = 0;
        for (uint32_t y = 0; y < frame.height; ++y) {
            for (uint32_t x = 0; x < frame.width; ++x) {
                const Rgb got = frame.at(x, y), under = beneath.at(x, y);
                worst = std::max({worst, std::min(under.r, shape.colour.r) - got.r,
                                  std::min(under.g, shape.colour.g) - got.g,
                                  std::min(under.b, shape.colour.b) - got.b});
            }
        }
        return worst;
    };
    for (double value : {0.0, 5.0, 10.0, 37.0, 70.0, 100.0}) {
        SCOPED_TRACE("value " + std::to_string(value));
        EXPECT_EQ(darkest_excess(at(value)), 0);
    }
    GaugeModel unkeyed = model;
    unkeyed.elements[1].image_flags &= ~0x01u;
    EXPECT_GT(darkest_excess(at(10, unkeyed)), 10);
}

TEST_F(FlapNeedle, a_turned_needle_has_blended_edges_rather_than_steps) {
    // A nearest-pixel turn would leave every pixel either dial or needle.
    const Frame frame = at(10);
    int blended = 0, covered = 0;
    for (uint32_t y = 0; y < frame.height; ++y) {
        for (uint32_t x = 0; x < frame.width; ++x) {
            const std::optional<double> a =
                coverage(frame.at(x, y), beneath.at(x, y), shape.colour);
            if (!a) continue;
            if (*a > 0.15 && *a < 0.85) ++blended;
            if (*a >= 0.85) ++covered;
        }
    }
    EXPECT_GT(blended, 100);
    EXPECT_GT(covered, 1000);
}

TEST_F(FlapNeedle, every_pixel_is_the_rounded_mean_of_sixteen_keyed_samples) {
    const DibBitmap& bitmap = gauge.module().bitmap(needle.resource_id);
    for (double value : {0.0, 1.0, 10.0, 37.3, 64.0, 100.0}) {
        SCOPED_TRACE("value " + std::to_string(value));
        const Placement placement{needle.position.x + 0.5,
                                  needle.position.y + 0.5,
                                  needle.offset.x + 0.5,
                                  needle.offset.y + 0.5,
                                  needle_turn_degrees(needle, value),
                                  true,
                                  false};
        const Frame want =
            reference_turned(beneath, bitmap, placement, [](int, int) { return true; });
        EXPECT_EQ(frame_difference(at(value), want).text(), "");
    }
}

// ---------------------------------------------------------------------------
// Render fixture: moving images, keyed pictures, sprites, a needle without table.

constexpr size_t kUprightStrip = 1, kSidewaysStrip = 2, kKeyedPicture = 3, kPlainPicture = 4,
                 kTurningSprite = 5, kShiftingSprite = 6, kDialNeedle = 7, kKeyedStrip = 8;

// A colour of the fixture's position-coded bitmaps as the bitmap position
// it names: (16x + 8, 16y + 8) is the pixel (x, y), centre (x + 0.5, y + 0.5).
double decoded_x(Rgb c) { return (c.r - 8) / 16.0 + 0.5; }
double decoded_y(Rgb c) { return (c.g - 8) / 16.0 + 0.5; }

class RenderFixture : public ::testing::Test {
  protected:
    GaugeInstance gauge{testpaths::fixture("render_fixture.gau")};
    GaugeModel model = gauge.read();
    ElementStates states = ElementStates(model.elements.size());
    const DibBitmap& background = gauge.module().bitmap(0x1000);

    Frame render() { return render_gauge(gauge.module(), model, states); }
    const ElementModel& element(size_t i) const { return model.elements.at(i); }
    const DibBitmap& bitmap(uint32_t id) { return gauge.module().bitmap(id); }
    static bool inside(const Frame& f, int x, int y) {
        return x >= 0 && y >= 0 && x < int(f.width) && y < int(f.height);
    }
};

TEST_F(RenderFixture, the_chain_is_the_one_these_tests_draw) {
    std::vector<uint32_t> kinds;
    for (const ElementModel& e : model.elements) kinds.push_back(e.element_type);
    EXPECT_EQ(kinds, (std::vector<uint32_t>{0, 5, 5, 0, 0, 6, 6, 1, 5}));
    // The masks hold every kind of pixel the tests look for.
    for (uint32_t mask_id : {0x3003u, 0x5003u, 0x6003u}) {
        const DibBitmap& mask = bitmap(mask_id);
        int window = 0, outside = 0, painted = 0;
        for (uint32_t y = 0; y < mask.height; ++y) {
            for (uint32_t x = 0; x < mask.width; ++x) {
                const Rgb c = mask.at(x, y);
                (c == kWindow ? window : c == kBlack ? outside : painted)++;
            }
        }
        EXPECT_GT(window, 0) << mask_id;
        EXPECT_GT(outside, 0) << mask_id;
        EXPECT_GT(painted, 0) << mask_id;
    }
}

TEST_F(RenderFixture, a_strip_shows_the_rows_and_columns_its_value_selects_through_its_window) {
    struct StripCase {
        const char* name;
        size_t element;
        double x, y;
        int offset_x, offset_y;
    };
    // Upright: y from 10 to 26 over 8 pixels, half a pixel a unit; x min = max = 0.
    // Sideways: x from -4 to 4 over 8 pixels; y min = max = 5.
    const StripCase cases[] = {
        {"upright strip at min shows its first rows", kUprightStrip, 0, 10, 0, 0},
        {"upright strip at max shows its last rows", kUprightStrip, 0, 26, 0, 8},
        {"upright strip halfway shows the middle rows", kUprightStrip, 0, 18, 0, 4},
        {"an offset of two and a half rounds up to three", kUprightStrip, 0, 15, 0, 3},
        {"an offset just under two and a half rounds down", kUprightStrip, 0, 14.9, 0, 2},
        {"upright strip below min holds at min", kUprightStrip, 0, -100, 0, 0},
        {"upright strip above max holds at max", kUprightStrip, 0, 1e9, 0, 8},
        {"a value that is not a number holds at min", kUprightStrip, 0, kNaN, 0, 0},
        {"an axis with min equal to max stays at offset 0", kUprightStrip, 123, 18, 0, 4},
        {"sideways strip at min shows its first columns", kSidewaysStrip, -4, 0, 0, 0},
        {"sideways strip at max shows its last columns", kSidewaysStrip, 4, 0, 8, 0},
        {"sideways strip between", kSidewaysStrip, 0, 0, 4, 0},
        {"sideways offset five and a half rounds up", kSidewaysStrip, 1.5, 0, 6, 0},
        {"sideways strip below min holds at min", kSidewaysStrip, -50, 0, 0, 0},
        {"sideways strip above max holds at max", kSidewaysStrip, 50, 0, 8, 0},
        {"its still axis stays at offset 0 whatever its value", kSidewaysStrip, 1.5, -77, 6, 0},
    };
    for (const StripCase& c : cases) {
        SCOPED_TRACE(c.name);
        states.assign(model.elements.size(), {});
        states[c.element].axis_x = c.x;
        states[c.element].axis_y = c.y;
        const Frame frame = render();
        const ElementModel& e = element(c.element);
        const DibBitmap& strip = bitmap(e.resource_id);
        const DibBitmap& mask = bitmap(e.resource_id + 3);
        PixelCheck check;
        for (uint32_t j = 0; j < mask.height; ++j) {
            for (uint32_t i = 0; i < mask.width; ++i) {
                const int x = e.position.x + int(i), y = e.position.y + int(j);
                const Rgb m = mask.at(i, j);
                if (m == kWindow) {
                    check.expect(x, y, frame.at(x, y), strip.at(i + c.offset_x, j + c.offset_y),
                                 "strip");
                } else if (m == kBlack) {
                    check.expect(x, y, frame.at(x, y), background.at(x, y), "outside the window");
                } else {
                    check.expect(x, y, frame.at(x, y), m, "painted mask pixel");
                }
            }
        }
        EXPECT_EQ(check.result(), "");
    }
}

TEST_F(RenderFixture, a_keyed_strip_shows_what_lies_beneath_through_its_black_texels) {
    // x and y each from 0 to 4 over 4 pixels: the offset is the value rounded.
    const ElementModel& e = element(kKeyedStrip);
    ASSERT_EQ(e.image_flags & 1u, 1u);
    const DibBitmap& strip = bitmap(e.resource_id);
    const DibBitmap& mask = bitmap(e.resource_id + 3);
    const Frame beneath = render_gauge(gauge.module(), without_elements_after(model, kKeyedStrip),
                                       ElementStates(kKeyedStrip));
    struct Offset {
        double x, y;
        int offset_x, offset_y;
    };
    for (const Offset& c : {Offset{0, 0, 0, 0}, Offset{1, 0, 1, 0}, Offset{2.4, 3.6, 2, 4},
                            Offset{4, 1, 4, 1}, Offset{3, 2, 3, 2}}) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        states.assign(model.elements.size(), {});
        states[kKeyedStrip].axis_x = c.x;
        states[kKeyedStrip].axis_y = c.y;
        const Frame frame = render();
        PixelCheck check;
        int keyed_seen = 0;
        for (uint32_t j = 0; j < mask.height; ++j) {
            for (uint32_t i = 0; i < mask.width; ++i) {
                const int x = e.position.x + int(i), y = e.position.y + int(j);
                const Rgb m = mask.at(i, j);
                const Rgb texel = strip.at(i + c.offset_x, j + c.offset_y);
                if (m == kWindow && !(texel == kBlack)) {
                    check.expect(x, y, frame.at(x, y), texel, "strip");
                } else if (m == kWindow) {
                    ++keyed_seen;
                    check.expect(x, y, frame.at(x, y), beneath.at(x, y), "keyed strip texel");
                } else if (m == kBlack) {
                    check.expect(x, y, frame.at(x, y), beneath.at(x, y), "outside the window");
                } else {
                    check.expect(x, y, frame.at(x, y), m, "painted mask pixel");
                }
            }
        }
        EXPECT_EQ(check.result(), "");
        EXPECT_GT(keyed_seen, 6);  // every row of the window crosses keyed texels
    }
}

TEST_F(RenderFixture, image_flag_0x01_keys_pure_black_and_without_it_black_is_drawn) {
    struct PictureCase {
        const char* name;
        size_t element;
        bool keyed;
    };
    const PictureCase cases[] = {{"flag 0x01 set: black shows the background", kKeyedPicture, true},
                                 {"flag 0x01 clear: black is drawn", kPlainPicture, false}};
    const Frame frame = render();
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ElementModel& e = element(c.element);
        ASSERT_EQ((e.image_flags & 1u) != 0, c.keyed);
        const DibBitmap& picture = bitmap(e.resource_id);
        PixelCheck check;
        int black = 0;
        for (uint32_t j = 0; j < picture.height; ++j) {
            for (uint32_t i = 0; i < picture.width; ++i) {
                const int x = e.position.x + int(i), y = e.position.y + int(j);
                const Rgb p = picture.at(i, j);
                black += p == kBlack;
                check.expect(x, y, frame.at(x, y), c.keyed && p == kBlack ? background.at(x, y) : p,
                             "");
            }
        }
        EXPECT_GT(black, 0);
        EXPECT_EQ(check.result(), "");
    }
}

// Quarter turns of a sprite in whole pixels: the window pixel m shows the
// bitmap pixel b = anchor + R(-turn) (m - anchor) - shift, held to the bitmap.
TEST_F(RenderFixture, a_sprite_shifted_and_quarter_turned_shows_the_expected_bitmap_pixels) {
    struct SpriteCase {
        const char* name;
        size_t element;
        double x, y, turn;
        int quarter_turns;  // clockwise
        int shift_x, shift_y;
    };
    const SpriteCase cases[] = {
        {"unmoved it lies pixel for pixel over its window", kTurningSprite, 0, 0, 0, 0, 0, 0},
        {"an x block with token 0 and no callback ignores its value, scale 3 or not",
         kTurningSprite, 5, 0, 0, 0, 0, 0},
        {"a positive y shift moves it down", kTurningSprite, 0, 3, 0, 0, 0, 3},
        {"a negative y shift moves it up", kTurningSprite, 0, -2, 0, 0, 0, -2},
        {"a turn of 90 turns it a quarter clockwise", kTurningSprite, 0, 0, 90, 1, 0, 0},
        {"a turn of 180 turns it half round", kTurningSprite, 0, 0, 180, 2, 0, 0},
        {"a turn of -90 turns it a quarter anticlockwise", kTurningSprite, 0, 0, -90, 3, 0, 0},
        {"a turn of 450 is a quarter clockwise", kTurningSprite, 0, 0, 450, 1, 0, 0},
        {"a y shift under a quarter turn moves along the turned bitmap's own down", kTurningSprite,
         0, 2, 90, 1, 0, 2},
        // The shifting sprite's window reaches past the background: it is clipped.
        {"an x value of 4 at scale 0.5 moves it 2 pixels right", kShiftingSprite, 4, 0, 0, 0, 2, 0},
        {"an x value of -6 at scale 0.5 moves it 3 pixels left", kShiftingSprite, -6, 0, 0, 0, -3,
         0},
    };
    for (const SpriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        states.assign(model.elements.size(), {});
        states[c.element].sprite_x = c.x;
        states[c.element].sprite_y = c.y;
        states[c.element].sprite_turn = c.turn;
        const Frame frame = render();
        const ElementModel& e = element(c.element);
        const DibBitmap& sprite = bitmap(e.resource_id);
        const DibBitmap& mask = bitmap(e.resource_id + 3);
        const int ax = e.offset.x, ay = e.offset.y;
        PixelCheck check;
        for (uint32_t j = 0; j < mask.height; ++j) {
            for (uint32_t i = 0; i < mask.width; ++i) {
                const int x = e.position.x + int(i), y = e.position.y + int(j);
                if (!inside(frame, x, y)) continue;
                const Rgb m = mask.at(i, j);
                if (m == kBlack) {
                    check.expect(x, y, frame.at(x, y), background.at(x, y), "hole or outside");
                    continue;
                }
                if (!(m == kWindow)) {
                    check.expect(x, y, frame.at(x, y), m, "painted mask pixel");
                    continue;
                }
                int dx = int(i) - ax, dy = int(j) - ay;
                for (int q = 0; q < c.quarter_turns; ++q) std::tie(dx, dy) = std::pair(dy, -dx);
                const int bx = std::clamp(ax + dx - c.shift_x, 0, int(sprite.width) - 1);
                const int by = std::clamp(ay + dy - c.shift_y, 0, int(sprite.height) - 1);
                check.expect(x, y, frame.at(x, y), sprite.at(bx, by), "sprite");
            }
        }
        EXPECT_GT(check.checked(), 200u);
        EXPECT_EQ(check.result(), "");
    }
}

// Under any turn each window pixel shows, as the mean of its samples, the
// bitmap around the point the turn takes its centre to; the position-coded
// colours give that mean position back to within half a pixel.
TEST_F(RenderFixture, a_sprite_at_an_arbitrary_turn_or_fractional_shift_shows_the_turned_bitmap) {
    struct TurnCase {
        const char* name;
        size_t element;
        double x, y, turn;
    };
    const TurnCase cases[] = {
        {"a turn of 30 degrees", kTurningSprite, 0, 0, 30},
        {"a turn of -137.5 degrees with a y shift of 1.25", kTurningSprite, 0, 1.25, -137.5},
        {"an x shift of 1.5 pixels", kShiftingSprite, 3, 0, 0},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        states.assign(model.elements.size(), {});
        states[c.element].sprite_x = c.x;
        states[c.element].sprite_y = c.y;
        states[c.element].sprite_turn = c.turn;
        const Frame frame = render();
        const ElementModel& e = element(c.element);
        const SpriteFields& fields = e.sprite.value();
        const double sx = (fields.x.source.token || fields.x.callback ? c.x * fields.x.scale : 0);
        const double sy = (fields.y.source.token || fields.y.callback ? c.y * fields.y.scale : 0);
        const DibBitmap& sprite = bitmap(e.resource_id);
        const DibBitmap& mask = bitmap(e.resource_id + 3);
        const double ax = e.offset.x + 0.5, ay = e.offset.y + 0.5;
        const double t = c.turn * std::numbers::pi / 180.0;
        int checked = 0;
        PixelCheck fixed;
        for (uint32_t j = 0; j < mask.height; ++j) {
            for (uint32_t i = 0; i < mask.width; ++i) {
                const int x = e.position.x + int(i), y = e.position.y + int(j);
                if (!inside(frame, x, y)) continue;
                const Rgb m = mask.at(i, j), got = frame.at(x, y);
                if (m == kBlack) fixed.expect(x, y, got, background.at(x, y), "hole or outside");
                if (!(m == kWindow) && !(m == kBlack)) fixed.expect(x, y, got, m, "painted");
                if (!(m == kWindow)) continue;
                // Inverse of position + a + R(turn) (b - a + shift) at the pixel centre.
                const double dx = i + 0.5 - ax, dy = j + 0.5 - ay;
                const double bx = ax + dx * std::cos(t) + dy * std::sin(t) - sx;
                const double by = ay - dx * std::sin(t) + dy * std::cos(t) - sy;
                if (bx < 0.6 || by < 0.6 || bx > sprite.width - 0.6 || by > sprite.height - 0.6)
                    continue;
                ++checked;
                EXPECT_NEAR(decoded_x(got), bx, 0.5) << "pixel (" << x << ", " << y << ")";
                EXPECT_NEAR(decoded_y(got), by, 0.5) << "pixel (" << x << ", " << y << ")";
                EXPECT_EQ(got.b, sprite.at(0, 0).b) << "pixel (" << x << ", " << y << ")";
            }
        }
        EXPECT_GT(checked, 80);
        EXPECT_EQ(fixed.result(), "");
    }
}

TEST_F(RenderFixture, window_pixels_the_moved_sprite_no_longer_covers_take_its_nearest_edge_pixel) {
    states[kTurningSprite].sprite_y = 40;  // far below its window: only its top row is left
    const Frame frame = render();
    const ElementModel& e = element(kTurningSprite);
    const DibBitmap& sprite = bitmap(e.resource_id);
    const DibBitmap& mask = bitmap(e.resource_id + 3);
    PixelCheck check;
    for (uint32_t j = 0; j < mask.height; ++j) {
        for (uint32_t i = 0; i < mask.width; ++i) {
            if (!(mask.at(i, j) == kWindow)) continue;
            const int x = e.position.x + int(i), y = e.position.y + int(j);
            check.expect(x, y, frame.at(x, y), sprite.at(i, 0), "top edge");
        }
    }
    EXPECT_EQ(check.result(), "");
}

TEST_F(RenderFixture, a_needle_without_a_table_turns_clockwise_by_its_value_in_degrees) {
    struct QuarterCase {
        const char* name;
        double value;
        int quarter_turns;
    };
    const QuarterCase cases[] = {{"0 leaves it as drawn", 0, 0},
                                 {"90 turns it a quarter clockwise", 90, 1},
                                 {"180 turns it half round", 180, 2},
                                 {"-90 turns it a quarter anticlockwise", -90, 3},
                                 {"450 is a quarter clockwise", 450, 1}};
    const ElementModel& e = element(kDialNeedle);
    ASSERT_TRUE(e.needle->nonlinearity.empty());
    const DibBitmap& picture = bitmap(e.resource_id);
    for (const QuarterCase& c : cases) {
        SCOPED_TRACE(c.name);
        states.assign(model.elements.size(), {});
        states[kDialNeedle].needle_value = c.value;
        const Frame frame = render();
        PixelCheck check;
        for (uint32_t j = 0; j < picture.height; ++j) {
            for (uint32_t i = 0; i < picture.width; ++i) {
                // gauge = position + R(turn) (bitmap - pivot); R(90) (x, y) = (-y, x).
                int dx = int(i) - e.offset.x, dy = int(j) - e.offset.y;
                for (int q = 0; q < c.quarter_turns; ++q) std::tie(dx, dy) = std::pair(-dy, dx);
                const int x = e.position.x + dx, y = e.position.y + dy;
                check.expect(x, y, frame.at(x, y), picture.at(i, j), "needle");
            }
        }
        EXPECT_EQ(check.result(), "");
    }
}

TEST_F(RenderFixture, a_needle_at_an_arbitrary_turn_shows_its_turned_bitmap_and_nothing_beyond) {
    const ElementModel& e = element(kDialNeedle);
    const DibBitmap& picture = bitmap(e.resource_id);
    const GaugeModel without_needle = without_elements_after(model, kDialNeedle);
    for (double value : {30.0, 200.25}) {
        SCOPED_TRACE("value " + std::to_string(value));
        states.assign(model.elements.size(), {});
        states[kDialNeedle].needle_value = value;
        const Frame frame = render();
        const Frame beneath =
            render_gauge(gauge.module(), without_needle, ElementStates(kDialNeedle));
        const double t = value * std::numbers::pi / 180.0;
        const double px = e.position.x + 0.5, py = e.position.y + 0.5;
        const double cx = e.offset.x + 0.5, cy = e.offset.y + 0.5;
        int inner = 0, outer = 0;
        PixelCheck beyond;
        for (int y = e.position.y - 14; y <= e.position.y + 14; ++y) {
            for (int x = e.position.x - 14; x <= e.position.x + 14; ++x) {
                const double gx = x + 0.5 - px, gy = y + 0.5 - py;
                const double bx = cx + gx * std::cos(t) + gy * std::sin(t);
                const double by = cy - gx * std::sin(t) + gy * std::cos(t);
                const Rgb got = frame.at(x, y);
                if (bx > 0.6 && by > 0.6 && bx < picture.width - 0.6 && by < picture.height - 0.6) {
                    ++inner;
                    EXPECT_NEAR(decoded_x(got), bx, 0.5) << "pixel (" << x << ", " << y << ")";
                    EXPECT_NEAR(decoded_y(got), by, 0.5) << "pixel (" << x << ", " << y << ")";
                } else if (bx < -0.6 || by < -0.6 || bx > picture.width + 0.6 ||
                           by > picture.height + 0.6) {
                    ++outer;
                    beyond.expect(x, y, got, beneath.at(x, y), "beyond the bitmap");
                }
            }
        }
        EXPECT_GT(inner, 150);
        EXPECT_GT(outer, 150);
        EXPECT_EQ(beyond.result(), "");
    }
}

// Element `index` of a gauge drawn in `state` over the elements before it,
// by the sampling rule written out plainly (a needle through the renderer's
// own turn for its value, a sprite by its blocks' motion), and as the
// renderer draws it.
struct SampledPair {
    Frame want, got;
};
SampledPair sampled_element(const GaugeModule& module, const GaugeModel& model, size_t index,
                            const ElementState& state) {
    const ElementModel& e = model.elements.at(index);
    const DibBitmap& picture = module.bitmap(e.resource_id);
    const Frame beneath =
        render_gauge(module, without_elements_after(model, index), ElementStates(index));
    ElementStates states(index + 1);
    states[index] = state;
    SampledPair pair;
    // Drawn up to this element only: the elements after it would cover it.
    pair.got = render_gauge(module, without_elements_after(model, index + 1), states);
    const bool keyed = (e.image_flags & 1u) != 0;
    if (e.element_type == 1) {
        pair.want = reference_turned(
            beneath, picture,
            {e.position.x + 0.5, e.position.y + 0.5, e.offset.x + 0.5, e.offset.y + 0.5,
             needle_turn_degrees(e, state.needle_value), keyed, false},
            [](int, int) { return true; });
        return pair;
    }
    const SpriteFields& f = e.sprite.value();
    auto motion = [](const SpriteBlock& b, double v) {
        return b.source.token || b.callback ? v * b.scale : 0;
    };
    const double sx = motion(f.x, state.sprite_x), sy = motion(f.y, state.sprite_y);
    const double turn = motion(f.turn, state.sprite_turn);
    const DibBitmap& mask = module.bitmap(e.resource_id + 3);
    auto mask_at = [&](int x, int y) {
        const int i = x - e.position.x, j = y - e.position.y;
        if (i < 0 || j < 0 || i >= int(mask.width) || j >= int(mask.height)) return kBlack;
        return mask.at(i, j);
    };
    const double ax = e.offset.x + 0.5, ay = e.offset.y + 0.5;
    pair.want = reference_turned(
        beneath, picture,
        {e.position.x + ax, e.position.y + ay, ax - sx, ay - sy, turn, keyed, true},
        [&](int x, int y) { return mask_at(x, y) == kWindow; });
    for (uint32_t y = 0; y < pair.want.height; ++y) {
        for (uint32_t x = 0; x < pair.want.width; ++x) {
            const Rgb m = mask_at(x, y);
            if (!(m == kWindow) && !(m == kBlack)) pair.want.put(x, y, m);
        }
    }
    return pair;
}

TEST_F(RenderFixture, turned_sprites_and_needles_are_the_rounded_mean_of_sixteen_samples) {
    struct SampledCase {
        const char* name;
        size_t element;
        double x, y, turn_or_value;
    };
    const SampledCase cases[] = {
        {"a sprite turned 30 degrees", kTurningSprite, 0, 0, 30},
        {"a sprite turned -137.5 degrees and shifted 1.25 down", kTurningSprite, 0, 1.25, -137.5},
        {"a sprite shifted half a pixel", kShiftingSprite, 1, 0, 0},
        {"a sprite turned 10 degrees and shifted far past its edge", kTurningSprite, 0, 30, 10},
        {"a needle turned 30 degrees", kDialNeedle, 0, 0, 30},
        {"a needle turned 200.25 degrees", kDialNeedle, 0, 0, 200.25},
        // Nearly level or upright: a row meets a long side over many pixels,
        // and its span reaches far past the needle's ends.
        {"a needle turned 0.4 degrees", kDialNeedle, 0, 0, 0.4},
        {"a needle turned 89.7 degrees", kDialNeedle, 0, 0, 89.7},
        {"a needle turned -179.85 degrees", kDialNeedle, 0, 0, -179.85},
    };
    for (const SampledCase& c : cases) {
        SCOPED_TRACE(c.name);
        ElementState state;
        state.needle_value = c.turn_or_value;
        state.sprite_x = c.x;
        state.sprite_y = c.y;
        state.sprite_turn = c.turn_or_value;
        const SampledPair pair = sampled_element(gauge.module(), model, c.element, state);
        EXPECT_EQ(frame_difference(pair.got, pair.want).text(), "");
    }
}

// A blended pixel's sixteen samples are counted over the texels round its
// centre's by where their thresholds put them, and the order of those
// thresholds changes as the turn does: a turn in uneven steps round the
// whole circle, and the turns where samples line up (whole multiples of 45
// degrees, moved off texel centres), each drawn against the plain rule.
// (Moved half a pixel at an odd multiple of 45 degrees, samples fall on
// texel edges, where the rule's floating-point sine and the renderer's
// fixed point may round apart: those turns are left out.)
TEST_F(RenderFixture,
       at_every_turn_round_the_circle_each_pixel_is_the_rounded_mean_of_sixteen_samples) {
    std::vector<std::tuple<size_t, double, double>> cases;  // element, turn, shift down
    for (double turn = -180.3; turn < 180; turn += 7.7) {
        cases.emplace_back(kDialNeedle, turn, 0);
        cases.emplace_back(kTurningSprite, turn + 3.1, 0.37);
    }
    for (double turn = -180; turn < 180; turn += 45) {
        cases.emplace_back(kTurningSprite, turn, 0.25);
        cases.emplace_back(kTurningSprite, turn, 1.75);
        cases.emplace_back(kDialNeedle, turn + 45, 0);
    }
    for (const auto& [element, turn, shift] : cases) {
        SCOPED_TRACE("element " + std::to_string(element) + " turned " + std::to_string(turn) +
                     ", shifted " + std::to_string(shift));
        ElementState state;
        state.needle_value = turn;
        state.sprite_turn = turn;
        state.sprite_y = shift;
        const SampledPair pair = sampled_element(gauge.module(), model, element, state);
        EXPECT_EQ(frame_difference(pair.got, pair.want).text(), "");
    }
}

// A needle drawn to its very edges (no keyed margin), so that a pixel whose
// centre lies just off the bitmap still takes some samples from it: the
// renderer leaves out of each row the pixels none of whose samples can reach
// the bitmap, and must leave out no other. Nearly level and upright turns
// make rows that meet a long side over many pixels; the pivot's place in its
// pixel moves the edges across pixel centres.
TEST(EdgeToEdgeNeedle, every_pixel_round_its_edges_is_the_rounded_mean_of_sixteen_samples) {
    DibBitmap bar;
    bar.width = 23;
    bar.height = 5;
    bar.palette = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {230, 230, 90}};
    bar.colors_used = static_cast<uint32_t>(bar.palette.size());
    for (uint32_t y = 0; y < bar.height; ++y) {
        for (uint32_t x = 0; x < bar.width; ++x)
            bar.pixels.push_back(static_cast<uint8_t>((x / 3 + y) % bar.palette.size()));
    }
    const render::Texture texture = render::make_texture(bar, false, render::Edge::kTransparent);
    Frame beneath{48, 48, {}};
    beneath.pixels.assign(size_t{48} * 48, pixel_of({90, 90, 90}));
    struct TurnCase {
        double turn, px, py;
    };
    const TurnCase cases[] = {{0.3, 24.5, 24.5},  {-0.45, 24.2, 24.9}, {2.9, 24.75, 23.6},
                              {89.8, 24.5, 24.3}, {-90.6, 23.9, 24.5}, {179.7, 24.1, 24.6},
                              {33.3, 24.6, 24.4}, {-136.9, 24.3, 24.8}};
    for (const TurnCase& c : cases) {
        SCOPED_TRACE("turned " + std::to_string(c.turn) + " at " + std::to_string(c.px) + ", " +
                     std::to_string(c.py));
        Frame got = beneath;
        const render::FrameView view{got.pixels.data(), 48, 48};
        render::draw_turned(view, texture, render::turned_placement(c.px, c.py, 11.5, 2.5, c.turn));
        const Frame want =
            reference_turned(beneath, bar, {c.px, c.py, 11.5, 2.5, c.turn, false, false},
                             [](int, int) { return true; });
        EXPECT_EQ(frame_difference(got, want).text(), "");
        EXPECT_NE(frame_difference(got, beneath).text(), "");  // the needle is there
    }
}

// The shipped gauges' big turned bitmaps: wide fields of one colour, which
// the renderer fills a run at a time, thin bars and lettering, and a ball
// moved so far that much of its window takes the bitmap's edge pixels.
TEST(
    ShippedSampling,
    every_turned_pixel_of_the_ball_and_the_heading_needles_is_the_rounded_mean_of_sixteen_samples) {
    struct ShippedCase {
        const char* module;
        size_t element;
        double value_or_bank, pitch;
    };
    const ShippedCase cases[] = {
        {"ADI.gau", 1, 0, 0},
        {"ADI.gau", 1, 23.7, 7.3},
        {"ADI.gau", 1, -61.1, -43},
        {"ADI.gau", 1, 178.9, 43},
        {"ADI.gau", 1, 45, 25.5},
        {"ADI.gau", 1, -90, -12.25},
        {"ADI.gau", 2, -33.3, 0},
        {"QUARVEL_HDG_SEL.gau", 3, 33.3, 0},
        {"QUARVEL_HDG_SEL.gau", 3, 137.9, 0},
        {"QUARVEL_HDG_SEL.gau", 3, 271.4, 0},
        {"QUARVEL_HDG_SEL.gau", 2, 359.6, 0},
        {"QUARVEL_HDG_SEL.gau", 1, 201.7, 0},
        {"kestrav_altimeter.gau", 5, 4321, 0},
        {"kestrav_altimeter.gau", 4, 1234, 0},
    };
    for (const ShippedCase& c : cases) {
        SCOPED_TRACE(std::string(c.module) + " element " + std::to_string(c.element) + " at " +
                     std::to_string(c.value_or_bank) + ", " + std::to_string(c.pitch));
        GaugeInstance gauge(testpaths::module(c.module));
        const GaugeModel model = gauge.read();
        ElementState state;
        state.needle_value = c.value_or_bank;
        state.sprite_turn = c.value_or_bank;
        state.sprite_y = c.pitch;
        const SampledPair pair = sampled_element(gauge.module(), model, c.element, state);
        EXPECT_EQ(frame_difference(pair.got, pair.want).text(), "");
    }
}

TEST_F(RenderFixture, a_kept_renderer_draws_the_same_frames_as_render_gauge_frame_after_frame) {
    const GaugeRenderer renderer(gauge.module(), model);
    EXPECT_EQ(renderer.width(), background.width);
    EXPECT_EQ(renderer.height(), background.height);
    Frame reused;
    for (int step = 0; step < 6; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        states.assign(model.elements.size(), {});
        states[kUprightStrip].axis_y = 10 + 3 * step;
        states[kSidewaysStrip].axis_x = -4 + 1.7 * step;
        states[kTurningSprite].sprite_turn = 37.0 * step;
        states[kTurningSprite].sprite_y = 0.6 * step;
        states[kShiftingSprite].sprite_x = -2.5 * step;
        states[kDialNeedle].needle_value = -71.0 * step;
        renderer.render(states, reused);
        EXPECT_EQ(frame_difference(reused, render()).text(), "");
    }
}

TEST_F(RenderFixture, drawing_only_what_changed_equals_a_full_redraw_over_a_sweep) {
    GaugeRenderer renderer(gauge.module(), model);
    const double nan = std::nan("");
    // Each step changes some elements and keeps the rest: one element alone,
    // several at once, nothing at all, values that are not numbers, a sprite
    // shifted out of its window and back, a needle turned in small steps and
    // in one jump.
    const std::vector<std::function<void(ElementStates&)>> steps = {
        [](ElementStates&) {},
        [](ElementStates& s) { s[kDialNeedle].needle_value = 1.5; },
        [](ElementStates& s) { s[kDialNeedle].needle_value = 3.25; },
        [](ElementStates&) {},
        [](ElementStates& s) { s[kDialNeedle].needle_value = 181; },
        [](ElementStates& s) { s[kUprightStrip].axis_y = 17; },
        [](ElementStates& s) { s[kSidewaysStrip].axis_x = 3.3; },
        [](ElementStates& s) { s[kTurningSprite].sprite_turn = 30; },
        [](ElementStates& s) {
            s[kTurningSprite].sprite_turn = 31.7;
            s[kTurningSprite].sprite_y = 0.4;
            s[kDialNeedle].needle_value = 179.9;
        },
        [](ElementStates& s) { s[kShiftingSprite].sprite_x = -40; },
        [](ElementStates& s) { s[kShiftingSprite].sprite_x = 2.5; },
        [&](ElementStates& s) { s[kDialNeedle].needle_value = nan; },
        [&](ElementStates& s) { s[kDialNeedle].needle_value = nan; },
        [](ElementStates& s) { s[kDialNeedle].needle_value = -1e300; },
        [](ElementStates& s) {
            s[kUprightStrip].axis_y = -5;
            s[kSidewaysStrip].axis_x = 1e9;
        },
        [](ElementStates& s) { s[kKeyedStrip].axis_x = 2.6; },
        [](ElementStates& s) {
            s[kKeyedStrip].axis_y = 1;
            s[kDialNeedle].needle_value = 40;
        },
        [](ElementStates& s) { s = ElementStates(s.size()); },
    };
    for (size_t step = 0; step < steps.size(); ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        steps[step](states);
        const Frame& drawn = renderer.draw(states);
        EXPECT_EQ(&drawn, &renderer.frame());
        EXPECT_EQ(frame_difference(drawn, render()).text(), "");
    }
    // A turn in fine steps all the way round, with the sprite turning the
    // other way: every angle's edges land on other pixels.
    for (int step = 0; step < 90; ++step) {
        SCOPED_TRACE("turn step " + std::to_string(step));
        states[kDialNeedle].needle_value = 4.1 * step;
        states[kTurningSprite].sprite_turn = -7.3 * step;
        EXPECT_EQ(frame_difference(renderer.draw(states), render()).text(), "");
    }
}

// ---------------------------------------------------------------------------
// Faults: clear errors naming the file, the element and what is wrong.

TEST(RenderFaults, broken_records_are_reported_by_file_element_and_fault) {
    struct Broken {
        const char* name;
        std::string module;
        std::function<void(GaugeModel&, ElementStates&)> breaks;
        std::vector<std::string> message_has;
    };
    const std::string flaps = testpaths::module("dunmo.flaps.gau");
    const std::string fixture = testpaths::fixture("render_fixture.gau");
    const Broken cases[] = {
        {"a needle naming a bitmap the module lacks",
         flaps,
         [](GaugeModel& m, ElementStates&) { m.elements[1].resource_id = 0x2F00; },
         {flaps, "needle 0x2F00", "bitmap 0x2F00", "not among"}},
        {"a moving image without its window mask",
         fixture,
         [](GaugeModel& m, ElementStates&) { m.elements[kUprightStrip].resource_id = 0x1000; },
         {fixture, "moving image 0x1000", "window mask", "0x1003"}},
        {"a sprite without its window mask",
         fixture,
         [](GaugeModel& m, ElementStates&) { m.elements[kTurningSprite].resource_id = 0x3003; },
         {fixture, "sprite 0x3003", "window mask", "0x3006"}},
        {"a strip smaller than its window mask",
         fixture,
         [](GaugeModel& m, ElementStates&) { m.elements[kUprightStrip].resource_id = 0x4000; },
         {fixture, "moving image 0x4000", "6 x 6", "smaller than its window mask 0x4003", "8 x 8"}},
        {"a table row that points at the needle's own position",
         flaps,
         [](GaugeModel& m, ElementStates&) {
             m.elements[1].needle->nonlinearity[3].point = m.elements[1].position;
         },
         {flaps, "needle 0x2000", "row 4", "own position"}},
        {"table rows out of ascending order",
         flaps,
         [](GaugeModel& m, ElementStates&) { m.elements[1].needle->nonlinearity[2].value = 5; },
         {flaps, "needle 0x2000", "row 3", "ascend"}},
        {"fewer element states than elements",
         fixture,
         [](GaugeModel&, ElementStates& s) { s.pop_back(); },
         {fixture, "8 element states", "9 elements"}},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        GaugeInstance gauge(c.module);
        GaugeModel model = gauge.read();
        ElementStates states(model.elements.size());
        c.breaks(model, states);
        try {
            render_gauge(gauge.module(), model, states);
            ADD_FAILURE() << "no error";
        } catch (const HostError& error) {
            const std::string message = error.what();
            for (const std::string& part : c.message_has) {
                EXPECT_NE(message.find(part), std::string::npos)
                    << "'" << part << "' not in: " << message;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Output: enlarging and PNG files.

Frame small_frame() {
    Frame f;
    f.width = 3;
    f.height = 2;
    f.pixels.resize(3 * 2);
    const Rgb colours[] = {{255, 0, 0}, {0, 255, 0},   {0, 0, 255},
                           {1, 2, 3},   {250, 128, 7}, {0, 0, 0}};
    for (uint32_t i = 0; i < 6; ++i) f.put(i % 3, i / 3, colours[i]);
    return f;
}

TEST(FrameOutput, scaling_repeats_each_pixel_in_a_square) {
    const Frame f = small_frame();
    const Frame big = scale_frame(f, 3);
    ASSERT_EQ(big.width, 9u);
    ASSERT_EQ(big.height, 6u);
    PixelCheck check;
    for (uint32_t y = 0; y < big.height; ++y) {
        for (uint32_t x = 0; x < big.width; ++x)
            check.expect(x, y, big.at(x, y), f.at(x / 3, y / 3), "");
    }
    EXPECT_EQ(check.result(), "");
    EXPECT_THROW(scale_frame(f, 0), HostError);
}

TEST(FrameOutput, a_png_reads_back_with_the_frames_pixels) {
    const Frame f = small_frame();
    const std::string path = testpaths::scratch("render_small.png");
    write_png(f, path);
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(png), 3);
    ASSERT_EQ(cairo_image_surface_get_height(png), 2);
    cairo_surface_flush(png);
    const unsigned char* data = cairo_image_surface_get_data(png);
    const int stride = cairo_image_surface_get_stride(png);
    PixelCheck check;
    for (uint32_t y = 0; y < 2; ++y) {
        for (uint32_t x = 0; x < 3; ++x) {
            uint32_t word;
            std::memcpy(&word, data + y * stride + x * 4, 4);
            check.expect(x, y, Rgb{uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)},
                         f.at(x, y), "");
        }
    }
    cairo_surface_destroy(png);
    EXPECT_EQ(check.result(), "");
}

TEST(FrameOutput, a_png_that_cannot_be_written_is_an_error_naming_its_path) {
    const std::string path = testpaths::scratch("no-such-folder") + "/x/frame.png";
    try {
        write_png(small_frame(), path);
        ADD_FAILURE() << "no error";
    } catch (const HostError& error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
}

// ---------------------------------------------------------------------------
// Pixels as words, and the partial redraw's account of what changed.

TEST(FramePixels, a_pixel_is_the_word_0xFFRRGGBB_and_reads_back_as_its_colour) {
    Frame f = solid_frame(2, 1, {1, 2, 3});
    f.put(1, 0, {250, 128, 7});
    EXPECT_EQ(f.pixels, (std::vector<uint32_t>{0xFF010203u, 0xFFFA8007u}));
    EXPECT_EQ(f.at(1, 0), (Rgb{250, 128, 7}));
    const Frame big = scale_frame(f, 2);
    EXPECT_EQ(big.pixels,
              (std::vector<uint32_t>{0xFF010203u, 0xFF010203u, 0xFFFA8007u, 0xFFFA8007u,
                                     0xFF010203u, 0xFF010203u, 0xFFFA8007u, 0xFFFA8007u}));
}

// Every shipped gauge, swept: each pixel drawn (blended edges, strips,
// sprites, needles) is opaque, as a frame's pixels are, kept frame or not.
TEST(FramePixels, every_pixel_a_shipped_gauge_draws_is_opaque) {
    for (const char* module : {"dunmo.flaps.gau", "QUARVEL_HDG_SEL.gau", "kestrav_altimeter.gau",
                               "kestrav_compass.gau", "ADI.gau"}) {
        SCOPED_TRACE(module);
        LiveGauge live(testpaths::module(module));
        live.open();
        for (int frame = 0; frame < 6; ++frame) {
            for (const int32_t token : {74, 77, 79, 81, 83, 107, 329})
                live.sim().set(token, live.sim().get(token) + 13.7 * (token % 7 + 1));
            const Frame& drawn = live.frame();
            const size_t clear = size_t(std::count_if(drawn.pixels.begin(), drawn.pixels.end(),
                                                      [](uint32_t p) { return p >> 24 != 0xFF; }));
            ASSERT_EQ(clear, 0u) << "frame " << frame;
            const Frame full = render_gauge(live.gauge().module(), live.model(), live.states());
            ASSERT_EQ(full.pixels, drawn.pixels) << "frame " << frame;
        }
    }
}

struct Marks {
    const char* what;
    std::vector<std::array<int64_t, 4>> boxes;  // x, y, w, h
    int32_t top, bottom;
    std::vector<std::array<int32_t, 3>> rows;  // y, x0, x1 of every marked row
};

// An 8 x 6 frame.
TEST(DirtyRows, a_row_holds_the_hull_of_what_is_marked_in_it_clipped_to_the_frame) {
    const Marks cases[] = {
        {"nothing", {}, 6, 0, {}},
        {"one box", {{2, 1, 3, 2}}, 1, 3, {{1, 2, 5}, {2, 2, 5}}},
        {"two boxes in one row make their hull", {{0, 4, 1, 1}, {6, 4, 1, 1}}, 4, 5, {{4, 0, 7}}},
        {"a box over the corner is clipped", {{-3, -2, 5, 3}}, 0, 1, {{0, 0, 2}}},
        {"a box far off the frame marks nothing",
         {{int64_t{1} << 40, 2, 5, 5}, {2, -(int64_t{1} << 40), 3, 4}},
         6,
         0,
         {}},
        {"a box as large as the range covers the frame",
         {{-(int64_t{1} << 40), -(int64_t{1} << 40), int64_t{1} << 41, int64_t{1} << 41}},
         0,
         6,
         {{0, 0, 8}, {1, 0, 8}, {2, 0, 8}, {3, 0, 8}, {4, 0, 8}, {5, 0, 8}}},
        {"an empty box marks nothing", {{3, 3, 0, 2}}, 6, 0, {}},
    };
    for (const Marks& c : cases) {
        SCOPED_TRACE(c.what);
        render::DirtyRows dirty;
        dirty.reset(8, 6);
        for (const auto& b : c.boxes) dirty.mark_box(b[0], b[1], b[2], b[3]);
        EXPECT_EQ(dirty.empty(), c.rows.empty());
        if (!c.rows.empty()) {
            EXPECT_EQ(dirty.top(), c.top);
            EXPECT_EQ(dirty.bottom(), c.bottom);
        }
        std::vector<std::array<int32_t, 3>> rows;
        for (int32_t y = 0; y < 6; ++y) {
            const render::RowSpan r = dirty.rows()[y];
            if (r.x0 < r.x1) rows.push_back({y, r.x0, r.x1});
        }
        EXPECT_EQ(rows, c.rows);
    }
}

TEST(DirtyRows, restoring_copies_the_marked_spans_of_the_base_and_nothing_else) {
    std::vector<uint32_t> base(8 * 6), frame(8 * 6, 7);
    for (size_t i = 0; i < base.size(); ++i) base[i] = 100 + uint32_t(i);
    render::DirtyRows dirty;
    dirty.reset(8, 6);
    dirty.mark(1, 2, 5);
    render::TurnedRows turned;
    turned.y0 = 3;
    turned.y1 = 5;
    turned.spans = {{6, 8}, {0, 0}};  // row 4 reaches nothing
    dirty.mark_rows(turned);
    dirty.restore(frame.data(), base.data());
    for (int32_t y = 0; y < 6; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            const bool marked = (y == 1 && x >= 2 && x < 5) || (y == 3 && x >= 6);
            EXPECT_EQ(frame[size_t(y) * 8 + x], marked ? base[size_t(y) * 8 + x] : 7u)
                << x << ", " << y;
        }
    }
}

// The kept coverage, worked out again over what was marked, equals the
// coverage of the new frames worked out whole.
TEST(KeptCoverage, updated_where_the_frames_changed_it_equals_a_whole_count) {
    const uint32_t black = 0xFF000000u, white = 0xFFFFFFFFu, grey = 0xFF808080u;
    std::vector<uint32_t> on_black(4 * 3, grey), on_white(4 * 3, grey);
    render::KeptCoverage kept;
    kept.whole(on_black.data(), on_white.data(), 4, 3);
    EXPECT_TRUE(kept.coverage().empty()) << "every pixel covered";
    // Pixel (1, 2) now lets the field through wholly, (2, 2) by half.
    on_black[9] = black;
    on_white[9] = white;
    on_black[10] = 0xFF404040u;
    on_white[10] = 0xFFBFBFBFu;
    render::DirtyRows dirty;
    dirty.reset(4, 3);
    dirty.mark(2, 1, 3);
    kept.update(dirty, on_black.data(), on_white.data());
    render::KeptCoverage whole;
    whole.whole(on_black.data(), on_white.data(), 4, 3);
    EXPECT_EQ(kept.coverage(), whole.coverage());
    ASSERT_EQ(kept.coverage().size(), 12u);
    EXPECT_EQ(kept.coverage()[9], 0);
    EXPECT_EQ(kept.coverage()[10], 255 - 0x7F);
    // Covered again: nothing lets it through any more.
    on_black[9] = on_white[9] = on_black[10] = on_white[10] = grey;
    kept.update(dirty, on_black.data(), on_white.data());
    EXPECT_TRUE(kept.coverage().empty());
}

}  // namespace
