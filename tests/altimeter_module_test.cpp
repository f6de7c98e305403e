// The shipped altimeter, dist/kestrav_altimeter.gau, through the host: its
// bitmaps, its records at the interface offsets, its five callbacks under
// emulation, and its knobs, whose halves name events the host sends. What
// every shipped module holds runs on this module's row at the end.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/error.h"
#include "host/live/live_gauge.h"
#include "host/pe/pe_image.h"
#include "support/dial_marks.h"
#include "support/record_offsets.h"
#include "support/record_reads.h"
#include "support/shipped_module_suite.h"
#include "support/test_paths.h"

using namespace gaugehost;
using namespace testrecords;

namespace {

const std::string kAltimeter = testpaths::module("kestrav_altimeter.gau");

// The two extremes stand apart in the cases below: an infinite altitude expects the upper ends
// 1000, 9 and 12, while NaN expects the same results as zero, which are 0, 0 and 2.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Element indices in tree order.
constexpr size_t kDial = 0, kBaroWindow = 1, kThousandsDrum = 2, kTenThousandsDrum = 3, kMarker = 4,
                 kPointer = 5;

// Each test gets its own fixture and so its own gauge, and what one test writes into emulated
// memory does not reach the next. The fixture itself does not call open(): the record and callback
// tests work without it, and the knob tests call it before their first click.
class Altimeter : public ::testing::Test {
  protected:
    LiveGauge panel{kAltimeter};
    // Bound to an object inside panel, so it must stay declared after it: members are initialised
    // in order of declaration. The read helpers below all go through this reference.
    Emulator& cpu = panel.gauge().emulator();
    uint32_t u32(uint32_t a) const { return cpu.read_u32(a); }
    int32_t i32(uint32_t a) const { return cpu.read_i32(a); }
    double f64(uint32_t a) const { return cpu.read_f64(a); }
    uint32_t header() const { return panel.gauge().module().gauge_header(); }
    // The chain as the records link it, root first, read at raw offsets.
    std::vector<uint32_t> chain() const { return testrecords::element_chain(cpu, header()); }
    uint32_t mouse_list() { return testrecords::installed_mouse_list(panel); }
    // Runs a callback on `var` holding `value`; returns ST0.
    double run_callback(uint32_t callback, uint32_t var, double value) {
        // Overwrites just the value field and leaves the token and previous value as they are. The
        // callback gets the address of the SimVar itself, not a copy, so afterwards a test can
        // read the same address to learn whether the callback stored anything back.
        cpu.write_f64(var + sim_var::kValue, value);
        return cpu.call(callback, {var}).st0;
    }
};

// Parses the file on its own, with plain TEST instead of the fixture, so a failure here concerns
// the image and its resources and not the loading or emulation of the gauge.
TEST(AltimeterFile, carries_its_nine_bitmaps_with_256_colour_palettes) {
    PeImage image = load_pe_file(kAltimeter);
    EXPECT_EQ(image.preferred_base, 0x61300000u);
    struct Bitmap {
        uint32_t id, width, height;
    };
    const Bitmap bitmaps[] = {{0x1000, 272, 274}, {0x1100, 25, 382}, {0x1103, 24, 46},
                              {0x1200, 25, 320},  {0x1203, 25, 28},  {0x1300, 116, 23},
                              {0x1400, 59, 700},  {0x1403, 59, 20},  {0x1500, 13, 19}};
    // The total matters beside the loop: nine distinct ids are each looked up below, so a count of
    // nine also proves that no further resource is in the image.
    EXPECT_EQ(image.resources.size(), 9u);
    for (const Bitmap& b : bitmaps) {
        SCOPED_TRACE(b.id);
        // In Windows resource numbering type 2 is a bitmap and language 1033 is US English. The
        // assertion stops the test before an absent resource is decoded.
        ASSERT_NE(image.find_resource(2, b.id, 1033), nullptr);
        DibBitmap dib = decode_bitmap(image, b.id, 1033);
        EXPECT_EQ(dib.width, b.width);
        EXPECT_EQ(dib.height, b.height);
        EXPECT_EQ(dib.colors_used, 256u);
    }
}

TEST_F(Altimeter, the_chain_holds_dial_three_strips_marker_and_pointer_in_tree_order) {
    struct Expected {
        uint32_t type, resource_id;
        int32_t x, y, offset_x, offset_y;
        uint32_t image_flags;
    };
    // Both needles sit on the dial's centre pixel (134, 136). The pointer's offset (10, 11) is its
    // hub, and its tip (115, 11) is 105 pixels from there. The marker's offset (-109, 9) lies
    // outside its own bitmap, 109 columns left of its apex (0, 9), so the marker rides near the
    // rim without a shaft.
    const Expected expected[] = {
        {0, 0x1000, 0, 0, 0, 0, 5},        {5, 0x1400, 46, 126, 0, 0, 6},
        {5, 0x1100, 178, 113, 0, 0, 6},    {5, 0x1200, 152, 123, 0, 0, 6},
        {1, 0x1500, 134, 136, -109, 9, 7}, {1, 0x1300, 134, 136, 10, 11, 7}};
    std::vector<uint32_t> elements = chain();
    // Must be fatal: the lines below index the vector up to 5, and a shorter chain would be read
    // out of bounds.
    ASSERT_EQ(elements.size(), 6u);
    EXPECT_EQ(u32(elements[5] + element::kNextElements), 0u) << "the pointer has no children";
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        uint32_t e = elements[i];
        const Expected& x = expected[i];
        EXPECT_EQ(u32(e + element::kType), x.type);
        EXPECT_EQ(u32(e + element::kResourceId), x.resource_id);
        EXPECT_EQ(i32(e + element::kPositionX), x.x);
        EXPECT_EQ(i32(e + element::kPositionY), x.y);
        EXPECT_EQ(i32(e + element::kOffsetX), x.offset_x);
        EXPECT_EQ(i32(e + element::kOffsetY), x.offset_y);
        EXPECT_EQ(u32(e + element::kImageFlags), x.image_flags);
    }
}

TEST_F(Altimeter, the_strips_move_on_y_only_with_their_tokens_callbacks_and_bounds) {
    struct Expected {
        size_t element;
        int32_t token;
        double min_y, max_y;
    };
    // The bounds of the barometric window, 28.1 to 31.5, and of the ten-thousands drum, 0 to 9,
    // equal the limits their callbacks hold, so a change to one of these needs the same change in
    // the other. Both drums read token 74, the pointer's token too, and differ in callback and
    // bounds.
    const Expected expected[] = {{kBaroWindow, 76, 28.1, 31.5},
                                 {kThousandsDrum, 74, 1.05, 11.85},
                                 {kTenThousandsDrum, 74, 0.0, 9.0}};
    std::vector<uint32_t> elements = chain();
    ASSERT_EQ(elements.size(), 6u);
    std::vector<uint32_t> callbacks;
    for (const Expected& x : expected) {
        SCOPED_TRACE(x.element);
        uint32_t e = elements[x.element];
        // The x axis: token 0, no callback, min = max = 0, reserved 0.
        for (uint32_t word = moving_image::kSourceX; word < moving_image::kSourceY; word += 4)
            EXPECT_EQ(u32(e + word), 0u) << word;
        EXPECT_EQ(i32(e + moving_image::kSourceY), x.token);
        for (uint32_t word = moving_image::kSourceY + sim_var::kValuePointer;
             word < moving_image::kCallbackY; word += 4)
            EXPECT_EQ(u32(e + word), 0u) << word;
        // The callback must point into the loaded module; it is collected here so that the three
        // can be compared after the loop.
        EXPECT_TRUE(panel.gauge().module().contains(u32(e + moving_image::kCallbackY), 1));
        callbacks.push_back(u32(e + moving_image::kCallbackY));
        // Compared bit for bit, which works because a stored bound and the literal here are the
        // same decimal rounded to the same double. A bound computed at run time could miss by the
        // last bit.
        EXPECT_EQ(f64(e + moving_image::kMinY), x.min_y);
        EXPECT_EQ(f64(e + moving_image::kMaxY), x.max_y);
        for (uint32_t word = moving_image::kReservedY; word < moving_image::kSize; word += 4)
            EXPECT_EQ(u32(e + word), 0u) << word;
    }
    // Inequality does not carry over from pair to pair, so three callbacks need three comparisons.
    EXPECT_NE(callbacks[0], callbacks[1]);
    EXPECT_NE(callbacks[1], callbacks[2]);
    EXPECT_NE(callbacks[0], callbacks[2]);
}

TEST_F(Altimeter, each_needle_has_its_own_writable_table_of_eleven_rows) {
    struct Row {
        int32_t x, y;
        double value;
    };
    // The points run clockwise round the centre (134, 136), 36 degrees for each hundred. Row 200
    // is (113, -38) from the centre, about 71.4 degrees from straight up against a nominal 72. Row
    // 1000 stands two pixels left of row 0, roughly one degree short of a full turn, so the two
    // ends of the scale remain different directions.
    const Row rows[] = {{134, 16, 0},    {203, 39, 100},  {247, 98, 200}, {247, 173, 300},
                        {203, 232, 400}, {134, 254, 500}, {65, 232, 600}, {21, 173, 700},
                        {20, 98, 800},   {65, 39, 900},   {132, 16, 1000}};
    struct Expected {
        size_t element;
        int32_t token, aux_x, aux_y;
    };
    // In both bitmaps the auxiliary point shares a row with the element's offset: (10, 11) to
    // (115, 11) for the pointer, (-109, 9) to (12, 9) for the marker. The line from offset to
    // auxiliary point thus runs straight to the right in the picture as drawn.
    const Expected needles[] = {{kMarker, 109, 12, 9}, {kPointer, 74, 115, 11}};
    std::vector<uint32_t> elements = chain();
    ASSERT_EQ(elements.size(), 6u);
    std::vector<uint32_t> tables, callbacks;
    for (const Expected& x : needles) {
        SCOPED_TRACE(x.element);
        uint32_t e = elements[x.element];
        EXPECT_EQ(i32(e + needle::kSource), x.token);
        for (uint32_t word = needle::kSource + sim_var::kValuePointer; word < needle::kCallback;
             word += 4)
            EXPECT_EQ(u32(e + word), 0u);
        callbacks.push_back(u32(e + needle::kCallback));
        EXPECT_TRUE(panel.gauge().module().contains(callbacks.back(), 1));
        for (uint32_t word = needle::kInnerWords; word < needle::kAuxPointX; word += 4)
            EXPECT_EQ(u32(e + word), 0u);
        EXPECT_EQ(i32(e + needle::kAuxPointX), x.aux_x);
        EXPECT_EQ(i32(e + needle::kAuxPointY), x.aux_y);
        uint32_t table = u32(e + needle::kNonlinearity);
        tables.push_back(table);
        EXPECT_EQ(u32(e + needle::kNonlinearityCount), 11u);
        EXPECT_EQ(i32(e + needle::kAuxWord), 0);
        for (uint32_t word = needle::kHostWords; word < needle::kSize; word += 4)
            EXPECT_EQ(u32(e + word), 0u);
        // A row is 24 bytes: two 32-bit coordinates, a double and two host words. The whole table
        // of 264 bytes has to be writable, since a table in a constant section would read back
        // correctly below and still be of no use to the host.
        EXPECT_TRUE(panel.gauge().module().writable(table, 11 * 24)) << "the host fills its rows";
        for (uint32_t i = 0; i < 11; ++i) {
            uint32_t row = table + table_row::kSize * i;
            EXPECT_EQ(i32(row + table_row::kPointX), rows[i].x) << "row " << i;
            EXPECT_EQ(i32(row + table_row::kPointY), rows[i].y) << "row " << i;
            EXPECT_EQ(f64(row + table_row::kValue), rows[i].value) << "row " << i;
            EXPECT_EQ(u32(row + table_row::kHostWords), 0u);
            EXPECT_EQ(u32(row + table_row::kHostWords + 4), 0u);
        }
    }
    // The addresses are unsigned, so the smaller is taken from the larger; the other order would
    // wrap to a huge number and pass even for overlapping tables. Eleven rows apart, 264 bytes, is
    // the least distance at which neither reaches into the other.
    EXPECT_GE(tables[1] > tables[0] ? tables[1] - tables[0] : tables[0] - tables[1], 11u * 24)
        << "two tables that do not overlap";
    EXPECT_NE(callbacks[0], callbacks[1]);
}

TEST_F(Altimeter, the_pointer_and_drums_share_one_failure_list_the_marker_and_baro_window_another) {
    std::vector<uint32_t> elements = chain();
    ASSERT_EQ(elements.size(), 6u);
    EXPECT_EQ(u32(elements[kDial] + element::kFailures), 0u) << "the dial has none";
    // Sharing is tested by address, not by content: the drums must hold the very pointer the
    // altimeter needle holds, and the barometric window the marker's.
    uint32_t altimeter_failures = u32(elements[kPointer] + element::kFailures);
    uint32_t empty_failures = u32(elements[kMarker] + element::kFailures);
    EXPECT_EQ(u32(elements[kThousandsDrum] + element::kFailures), altimeter_failures);
    EXPECT_EQ(u32(elements[kTenThousandsDrum] + element::kFailures), altimeter_failures);
    EXPECT_EQ(u32(elements[kBaroWindow] + element::kFailures), empty_failures);
    // Three words make an entry and an entry of zeros ends the list, so nine words are {7, 3, 0},
    // {3, 1, 0} and the end. The empty list is the end entry alone, hence the three words read
    // from it.
    const int32_t two_entries[] = {7, 3, 0, 3, 1, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(i32(altimeter_failures + 4 * i), two_entries[i]) << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(i32(empty_failures + 4 * i), 0) << i;
    // An empty list is still a record with an address, unlike the dial, whose failure field is 0.
    ASSERT_NE(empty_failures, 0u);
    EXPECT_NE(empty_failures, altimeter_failures);
}

// ---- Bitmaps -----------------------------------------------------------------

// Rows of a bitmap region holding pixels brighter than the ground, as runs'
// centres in row numbers ((first + last) / 2).
std::vector<double> light_runs(const DibBitmap& b, uint32_t x0, uint32_t x1) {
    // Walks down the rows and treats a row as light if one pixel between x0 and x1, both included,
    // is light. Neighbouring light rows merge into one run, so two labels must have at least one
    // dark row between them to count as two.
    std::vector<double> centres;
    int start = -1;
    // Goes one row past the bottom on purpose. That row reads no pixel and counts as dark, which
    // closes a run that reaches the last row; without it such a run would be lost.
    for (uint32_t y = 0; y <= b.height; ++y) {
        bool light = false;
        for (uint32_t x = x0; y < b.height && x <= x1; ++x) {
            Rgb c = b.at(x, y);
            // The sum must exceed 384. The marks' (235, 235, 235) gives 705 and the grounds 72 or
            // 48, so the threshold leaves wide room on both sides for shaded edge pixels.
            light = light || c.r + c.g + c.b > 3 * 128;
        }
        if (light && start < 0) start = int(y);
        if (!light && start >= 0) {
            // At this point y is the first dark row after the run, so the last light row is y - 1.
            // Light rows 9 and 10 close at y 11 and give (9 + 10) / 2 = 9.5.
            centres.push_back((start + int(y) - 1) / 2.0);
            start = -1;
        }
    }
    return centres;
}

TEST_F(Altimeter, strips_and_masks_hold_no_pure_black_and_the_masks_are_solid_windows) {
    // The two look alike on a screen, but the test turns on the difference: (1, 1, 1) marks a
    // mask's window and (0, 0, 0) is forbidden in these six bitmaps.
    const Rgb black{0, 0, 0}, window{1, 1, 1};
    struct Expected {
        uint32_t id;
        Rgb ground;  // the most common colour; (1, 1, 1) for a mask
    };
    const Expected bitmaps[] = {{0x1100, {24, 24, 24}}, {0x1200, {24, 24, 24}},
                                {0x1400, {16, 16, 16}}, {0x1103, window},
                                {0x1203, window},       {0x1403, window}};
    for (const Expected& x : bitmaps) {
        SCOPED_TRACE(x.id);
        const DibBitmap& b = panel.gauge().module().bitmap(x.id);
        size_t ground = 0, marks = 0;
        for (uint32_t y = 0; y < b.height; ++y) {
            for (uint32_t col = 0; col < b.width; ++col) {
                Rgb c = b.at(col, y);
                ASSERT_FALSE(c == black) << col << "," << y;
                ground += c == x.ground;
                marks += c == Rgb{235, 235, 235};
            }
        }
        if (x.ground == window) {
            // A count equal to the area means that the window colour fills the mask without a
            // single exception. Strips need just more than half of their area in the ground
            // colour.
            EXPECT_EQ(ground, size_t{b.width} * b.height);
        } else {
            EXPECT_GT(ground, size_t{b.width} * b.height / 2);
            EXPECT_GT(marks, 100u) << "light marks of (235, 235, 235)";
        }
    }
}

TEST_F(Altimeter, strip_cells_and_labels_centre_on_their_stated_rows) {
    // Drums: cells 32 rows apart from row 15 (the ten-thousands' first is the
    // hatching); barometric strip: 35 labels right of the ticks from row 9.5.
    struct Expected {
        uint32_t id, x0, x1;
        size_t count;
        double first, pitch;
    };
    // The last centres follow from first and pitch: 15 + 11 * 32 = 367, 15 + 9 * 32 = 303 and 9.5
    // + 34 * 20 = 689.5. The barometric strip is read from column 12 because its ticks are up to
    // 11 columns long; with them included, light rows would recur every four rows and hide the
    // labels.
    const Expected strips[] = {
        {0x1100, 0, 23, 12, 15, 32}, {0x1200, 0, 24, 10, 15, 32}, {0x1400, 12, 58, 35, 9.5, 20}};
    for (const Expected& x : strips) {
        SCOPED_TRACE(x.id);
        std::vector<double> runs = light_runs(panel.gauge().module().bitmap(x.id), x.x0, x.x1);
        ASSERT_EQ(runs.size(), x.count);
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_NEAR(runs[i], x.first + x.pitch * double(i), 0.5) << "cell " << i;
        }
    }
    // The tick scale: two rows every four, 11 long on each label's centre
    // line, 6 long between.
    const DibBitmap& baro = panel.gauge().module().bitmap(0x1400);
    const Rgb ground{16, 16, 16};
    // The last tick starts on row 697, so row + 2 is 699, the strip's bottom row, and the reads
    // stay inside the bitmap.
    for (uint32_t row = 1; row < 700; row += 4) {
        SCOPED_TRACE(row);
        const bool on_label = (row + 11) % 20 == 0;  // rows 9, 29, ... and the row after
        // The length is pinned from both sides: column length - 1 must still differ from the
        // ground and column length must already be ground. A tick one pixel too long or too short
        // fails one of the two.
        const uint32_t length = on_label ? 11 : 6;
        for (uint32_t y : {row, row + 1}) {
            EXPECT_FALSE(baro.at(0, y) == ground);
            EXPECT_FALSE(baro.at(length - 1, y) == ground);
            EXPECT_TRUE(baro.at(length, y) == ground);
        }
        EXPECT_TRUE(baro.at(0, row + 2) == ground);
    }
}

TEST_F(Altimeter, the_dial_pointer_and_marker_keep_black_outside_their_shapes) {
    const Rgb black{0, 0, 0};
    const DibBitmap& dial = panel.gauge().module().bitmap(0x1000);
    size_t face = 0;
    for (uint32_t y = 0; y < 274; ++y) {
        for (uint32_t x = 0; x < 272; ++x) {
            Rgb c = dial.at(x, y);
            // Distances are taken between pixel centres, so the centre pixel (134, 136) becomes
            // (134.5, 136.5). Pixels within 133 of it must not be black, while the corners checked
            // below must be.
            if (std::hypot(x + 0.5 - 134.5, y + 0.5 - 136.5) < 133) {
                ASSERT_FALSE(c == black) << x << "," << y;
            }
            face += c == Rgb{24, 24, 24};
        }
    }
    // A disc of radius 133 covers about 55,600 pixels, so this asks for a little under half of it
    // in the plain face colour and leaves the rest to ticks, figures and shading.
    EXPECT_GT(face, 25000u);
    EXPECT_TRUE(dial.at(0, 0) == black);
    EXPECT_TRUE(dial.at(271, 0) == black);
    // The index triangles, x 29..41 and 206..218: white on both rows of the index line.
    for (uint32_t x : {29u, 35u, 41u, 206u, 212u, 218u}) {
        // Rows 135 and 136 meet at the middle of a 20-row mask laid at y 126 and of a 46-row mask
        // laid at y 113, which are the heights and positions belonging to the barometric and
        // thousands strips.
        EXPECT_TRUE(dial.at(x, 135) == (Rgb{255, 255, 255})) << x;
        EXPECT_TRUE(dial.at(x, 136) == (Rgb{255, 255, 255})) << x;
    }

    // The pointer: its tip is the pixel (115, 11), alone in the last column.
    const DibBitmap& pointer = panel.gauge().module().bitmap(0x1300);
    // The right-hand side is true for each row but 11, so one comparison demands both things:
    // black above and below the tip, and a drawn pixel at the tip itself.
    for (uint32_t y = 0; y < 23; ++y) EXPECT_EQ(pointer.at(115, y) == black, y != 11) << y;
    EXPECT_FALSE(pointer.at(10, 11) == black) << "the hub";
    EXPECT_TRUE(pointer.at(0, 0) == black);
    EXPECT_TRUE(pointer.at(60, 0) == black);

    // The marker: apex at (0, 9), base along column 12, orange inside.
    const DibBitmap& marker = panel.gauge().module().bitmap(0x1500);
    EXPECT_FALSE(marker.at(0, 9) == black);
    EXPECT_TRUE(marker.at(0, 0) == black);
    EXPECT_TRUE(marker.at(0, 18) == black);
    for (uint32_t y = 1; y < 18; ++y) EXPECT_FALSE(marker.at(12, y) == black) << y;
    EXPECT_TRUE(marker.at(9, 9) == (Rgb{240, 132, 36}));
}

TEST_F(Altimeter, the_dial_has_fifty_ticks_every_7_2_degrees_long_at_every_fifth) {
    // Ticks reach from 110 (long ones from 106) to 119 pixels out from the
    // centre of pixel (134, 136): radius 114 crosses all, 108 the long ones.
    const DibBitmap& dial = panel.gauge().module().bitmap(0x1000);
    struct Ring {
        double radius, spacing;
        size_t count;
    };
    // Fifty ticks over 360 degrees stand 7.2 apart, and every fifth gives 36. A radius of 108 lies
    // between 106, where the long ticks begin, and 110, where the short ones do, so the second
    // ring meets ten marks.
    for (const Ring& ring : {Ring{114, 7.2, 50}, Ring{108, 36, 10}}) {
        SCOPED_TRACE(ring.radius);
        const std::vector<double> ticks =
            testdials::marks_around(dial, 134.5, 136.5, ring.radius, testdials::is_light);
        ASSERT_EQ(ticks.size(), ring.count);
        for (size_t i = 0; i < ticks.size(); ++i) {
            EXPECT_NEAR(ticks[i], double(i) * ring.spacing, 0.5) << "tick " << i;
        }
    }
}

// ---- Callbacks ---------------------------------------------------------------

TEST_F(Altimeter, altitude_callbacks_split_the_altitude_over_pointer_marker_and_drums) {
    struct Case {
        double altitude, hundreds, ten_thousands, thousands;
    };
    // 12345 splits into 1 ten-thousand, a remainder of 2345 and 345 feet within the thousand. The
    // thousands drum adds 2 to its share, so 2.345 becomes 4.345 and zero feet shows as 2. At
    // 100000 the count of ten-thousands would be 10 and is held at 9. Negative altitudes give the
    // same results as zero.
    const Case cases[] = {
        {0, 0, 0, 2},           {999, 999, 0, 2.999}, {1000, 0, 0, 3},        {3500, 500, 0, 5.5},
        {9999, 999, 0, 11.999}, {10000, 0, 1, 2},     {12345, 345, 1, 4.345}, {100000, 0, 9, 2},
        {-500, 0, 0, 2},        {-12345, 0, 0, 2},    {kInf, 1000, 9, 12},    {-kInf, 0, 0, 2},
        {kNaN, 0, 0, 2},
    };
    std::vector<uint32_t> elements = chain();
    ASSERT_EQ(elements.size(), 6u);
    const uint32_t pointer_var = elements[kPointer] + needle::kSource,
                   marker_var = elements[kMarker] + needle::kSource;
    const uint32_t thousands_var = elements[kThousandsDrum] + moving_image::kSourceY;
    const uint32_t ten_thousands_var = elements[kTenThousandsDrum] + moving_image::kSourceY;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.altitude);
        // The feet within a thousand come out of a division and a multiplication:
        // exact to within rounding, not bit for bit.
        const double pointer =
            run_callback(u32(elements[kPointer] + needle::kCallback), pointer_var, c.altitude);
        const double marker =
            run_callback(u32(elements[kMarker] + needle::kCallback), marker_var, c.altitude);
        EXPECT_NEAR(pointer, c.hundreds, 1e-9);
        // Exact equality is fair here although the line above allows rounding: the same steps on
        // the same input round the same way. The two SimVars carry different tokens, 109 and 74,
        // and that must make no difference.
        EXPECT_EQ(marker, pointer) << "the marker reads its variable as the pointer does";
        EXPECT_EQ(run_callback(u32(elements[kTenThousandsDrum] + moving_image::kCallbackY),
                               ten_thousands_var, c.altitude),
                  c.ten_thousands);
        EXPECT_NEAR(run_callback(u32(elements[kThousandsDrum] + moving_image::kCallbackY),
                                 thousands_var, c.altitude),
                    c.thousands, 1e-9);
        // None of them writes its SimVar back.
        for (uint32_t var : {pointer_var, marker_var, thousands_var, ten_thousands_var}) {
            // NaN is unequal to itself, so a plain comparison would fail even when the value was
            // left alone.
            if (std::isnan(c.altitude))
                EXPECT_TRUE(std::isnan(f64(var + sim_var::kValue)));
            else
                EXPECT_EQ(f64(var + sim_var::kValue), c.altitude);
        }
    }
}

TEST_F(Altimeter, pointer_shows_feet_within_the_thousand_and_holds_its_ends) {
    // The cases where the fraction's edges decide: just below and above a thousand.
    uint32_t pointer = chain()[kPointer];
    const uint32_t callback = u32(pointer + needle::kCallback), var = pointer + needle::kSource;
    // 1999.5 / 1000 is 1.9995, and its fraction times 1000 is 999.5. The tolerance absorbs the
    // rounding of those two steps.
    EXPECT_NEAR(run_callback(callback, var, 1999.5), 999.5, 1e-9);
    EXPECT_NEAR(run_callback(callback, var, 2000.25), 0.25, 1e-9);
    EXPECT_NEAR(run_callback(callback, var, 950), 950, 1e-9);
    EXPECT_EQ(run_callback(callback, var, -0.25), 0.0) << "a negative fraction shows 0";
    // A double this large has no fractional part, even after division by 1000, so the result is
    // exactly 0. The case also catches a callback that takes the whole part through an integer,
    // since no machine integer holds 1e297.
    EXPECT_EQ(run_callback(callback, var, 1e300), 0.0) << "a whole number of thousands";
}

TEST_F(Altimeter, baro_clamp_holds_the_setting_and_leaves_the_held_value_in_its_simvar) {
    struct Case {
        double setting, result;
    };
    // NaN has to end at the lower bound and not pass through, which plain less-than and
    // greater-than tests would let it do. 28.0999 and 31.5001 lie just outside and must land
    // exactly on the bounds.
    const Case cases[] = {{27.0, 28.1},    {28.1, 28.1},   {29.92, 29.92}, {31.5, 31.5},
                          {32.0, 31.5},    {kNaN, 28.1},   {kInf, 31.5},   {-kInf, 28.1},
                          {28.0999, 28.1}, {31.5001, 31.5}};
    uint32_t baro = chain()[kBaroWindow];
    const uint32_t callback = u32(baro + moving_image::kCallbackY),
                   var = baro + moving_image::kSourceY;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(run_callback(callback, var, c.setting), c.result);
        // Covers both outcomes: a held setting must have been stored, and one in range must be
        // found as it was written. This cannot tell whether an in-range value was stored again
        // unchanged; the next test does.
        EXPECT_EQ(f64(var + sim_var::kValue), c.result);
        EXPECT_EQ(i32(var), 76) << "only the value changes";
        for (uint32_t word = sim_var::kValuePointer; word < sim_var::kValue; word += 4)
            EXPECT_EQ(u32(var + word), 0u);
        EXPECT_EQ(f64(var + sim_var::kPreviousValue), 0.0);
    }
}

TEST_F(Altimeter, baro_clamp_writes_back_only_when_it_clamps) {
    // A SimVar in memory the guest may read but not write: a setting in
    // range must come back without a store, one out of range must store.
    uint32_t callback = u32(chain()[kBaroWindow] + moving_image::kCallbackY);
    // The protection binds emulated code, while the test's own writes through cpu still go in, so
    // the token and each setting can be placed here although the callback cannot store.
    uint32_t read_only = cpu.allocate(sim_var::kSize, kProtRead);
    cpu.write_u32(read_only, 76);
    // The two bounds themselves are included, so the callback must treat a setting equal to a
    // bound as in range and leave it without a store.
    for (double in_range : {28.1, 29.92, 31.5}) {
        SCOPED_TRACE(in_range);
        cpu.write_f64(read_only + sim_var::kValue, in_range);
        EXPECT_EQ(cpu.call(callback, {read_only}).st0, in_range);
    }
    for (double out_of_range : {27.0, 32.0, kNaN}) {
        SCOPED_TRACE(out_of_range);
        cpu.write_f64(read_only + sim_var::kValue, out_of_range);
        // The forbidden store surfaces as a HostError. Together with the loop above, this shows
        // that the store depends on the setting: a callback that wrote back each time would throw
        // there, and one that did not write would not throw here.
        EXPECT_THROW(cpu.call(callback, {read_only}), HostError);
    }
}

// ---- Knobs -------------------------------------------------------------------

TEST_F(Altimeter, each_knob_half_sends_its_event_through_the_host_and_nothing_else) {
    panel.open();
    struct Case {
        int32_t x, y;
        uint32_t event;  // 0: nothing is sent
        int32_t cursor;
        const char* where;
    };
    // Each half is 31 columns by 64 rows: the BARO knob has columns 0 to 30 and 31 to 61, on rows
    // 210 to 273, and the marker knob starts at 206 and 237. The points take corners, both sides
    // of a seam and the first pixel outside, where an area off by one would show.
    const Case cases[] = {
        {0, 210, 0x1015C, 2, "BARO knob, left half, top-left corner"},
        {30, 273, 0x1015C, 2, "BARO knob, left half, bottom-right corner"},
        {31, 242, 0x1015B, 1, "BARO knob, seam column 31"},
        {61, 273, 0x1015B, 1, "BARO knob, right half, bottom-right corner"},
        {206, 210, 0x10165, 2, "marker knob, left half, top-left corner"},
        {236, 242, 0x10165, 2, "marker knob, left half, last column"},
        {237, 242, 0x10164, 1, "marker knob, seam column 237"},
        {267, 273, 0x10164, 1, "marker knob, right half, bottom-right corner"},
        {62, 242, 0, -1, "right of the BARO knob"},
        {205, 242, 0, -1, "left of the marker knob"},
        {31, 209, 0, -1, "above the BARO knob"},
        {237, 209, 0, -1, "above the marker knob"},
        {134, 136, 0, -1, "the dial centre"},
        {268, 242, 0, -1, "right of the marker knob"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // The log may already hold calls from opening the gauge or from earlier clicks, so its
        // growth is checked and not its size.
        size_t calls_before = panel.gauge().services().calls().size();
        ClickResult r = panel.click(c.x, c.y);
        EXPECT_EQ(panel.gauge().services().calls().size(), calls_before) << "no gauge code runs";
        if (!c.event) {
            EXPECT_FALSE(r.clicked);
            EXPECT_TRUE(r.events.empty());
            continue;
        }
        ASSERT_TRUE(r.clicked);
        EXPECT_EQ(r.cursor, c.cursor);
        EXPECT_EQ(r.event_sent, c.event);
        EXPECT_EQ(r.function, 0u);
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.events[0].event_id, c.event);
        EXPECT_TRUE(r.events[0].known);
    }
    // The dial's centre takes no click, as the case above shows, yet it still answers with the
    // help id of the whole gauge.
    EXPECT_EQ(panel.hit(134, 136).help_id, 0xA400u);
}

TEST_F(Altimeter, knob_halves_step_the_setting_the_next_frame_shows) {
    // Left halves step down, right halves up: baro by 0.01, the marker by 100 feet.
    panel.open();
    struct Case {
        int32_t x, y;
        int32_t token;
        double after;
        size_t element;
    };
    // The order of the cases matters, as one panel carries its state through them. The setting
    // starts at 29.92 and goes to 29.93, 29.92 and 29.91; the marker starts at 0 and goes to 100,
    // 200 and back to 100. Moving or removing a case changes what the later ones must expect.
    const Case cases[] = {{45, 242, 76, 29.93, kBaroWindow}, {15, 242, 76, 29.92, kBaroWindow},
                          {15, 242, 76, 29.91, kBaroWindow}, {250, 242, 109, 100, kMarker},
                          {250, 242, 109, 200, kMarker},     {220, 242, 109, 100, kMarker}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        panel.click(c.x, c.y);
        // The simulated variable has already changed when the click returns, before a frame is
        // drawn. The tolerance is needed because steps of 0.01 are not exact in binary.
        EXPECT_NEAR(panel.sim().get(c.token), c.after, 1e-9);
        // The element states read next belong to the last frame drawn, so a new one must be drawn
        // first.
        panel.frame();
        const ElementState& state = panel.states()[c.element];
        // The marker is a needle and reports needle_value; the barometric strip moves on y and
        // reports axis_y. Both can be compared with the raw setting because their callbacks return
        // these values unchanged: the marker stays below 1000 and the setting within 28.1 to 31.5.
        EXPECT_NEAR(c.element == kMarker ? state.needle_value : state.axis_y, c.after, 1e-9);
    }
}

using shipped::kClick;
using shipped::kEndOfList;
using shipped::kEndOfParent;
using shipped::ShippedGauge;
using shipped::ShippedModule;

// The suite every shipped module passes, on the altimeter's row: the whole
// gauge carries help 0xA400; each knob's halves name the key events the host
// sends, with no MouseFunction. Install sends no key event. Beyond the
// bitmaps the file holds six sections in 512-byte file blocks (headers and
// records two blocks each, code three (Pentium instructions only),
// constants, exports and relocations one each) and the resource directory of
// nine bitmaps.
INSTANTIATE_TEST_SUITE_P(Altimeter, ShippedModule,
                         ::testing::Values(ShippedGauge{
                             .module_file = "kestrav_altimeter.gau",
                             .name = "Kestrav_altimeter",
                             .width_hint = 98,
                             .allowance = 7 * 1024,
                             .mouse = {{1, 0, 0, 0, 0, -1, 0xA400, 0, 0, false},
                                       {2, 0, 210, 31, 64, 2, 0, kClick, 0x1015C, false},
                                       {2, 31, 210, 31, 64, 1, 0, kClick, 0x1015B, false},
                                       {2, 206, 210, 31, 64, 2, 0, kClick, 0x10165, false},
                                       {2, 237, 210, 31, 64, 1, 0, kClick, 0x10164, false},
                                       kEndOfParent,
                                       kEndOfList},
                             .after_install = {}}),
                         shipped::test_name);

}  // namespace
