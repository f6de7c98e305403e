// Panel configuration files: the reader on small texts, the background
// bitmap reader on small files, and windows drawn with gauges placed,
// scaled, clipped and keyed as the simulator lays them out.

#include "host/panel_config/panel_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/error.h"
#include "host/panel_config/background_bitmap.h"
#include "host/panel_config/panel_drawing.h"
#include "host/panel_config/panel_window.h"
#include "support/bmp_files.h"
#include "support/test_paths.h"

using namespace gaugehost;

namespace {

namespace fs = std::filesystem;

// An accepted text gives an empty string, which equals none of the expected messages, so a missing
// error shows up as a failed comparison.
std::string error_of(const std::string& text) {
    try {
        parse_panel_config(text, "p.cfg");
    } catch (const HostError& e) {
        return e.what();
    }
    return "";
}

TEST(PanelConfigReader, reads_comments_case_and_spaces_as_panel_builders_write_them) {
    // Section names and keys match in any case, spaces around keys, values and commas are dropped,
    // and both ';' and '//' start a comment that may follow a value.
    const PanelConfig c = parse_panel_config(
        "; an aircraft's panel\n"
        "[WINDOW TITLES]\n"
        "  window00 =  Main Panel  ; the one window\n"
        "\n"
        "[Window00]\n"
        "FILE = panel.bmp // beside this file\n"
        "Size_MM= 640 , 480\n"
        "position=7\n"
        "VISIBLE=1\n"
        "ident=MAIN_PANEL\n"
        "gauge00 = dunmo.flaps , 10 , -20\n"
        "GAUGE01=QUARVEL_HDG_SEL!QUARVEL_HDG_SEL,200,20,151\n"
        "gauge02=kestrav_compass, 1, 2, 150, 60\n",
        "p.cfg");
    ASSERT_EQ(c.windows.size(), 1u);
    const PanelWindow& w = c.windows[0];
    EXPECT_EQ(w.number, 0);
    EXPECT_EQ(w.title, "Main Panel");
    EXPECT_EQ(w.file, "panel.bmp");
    EXPECT_EQ(w.size_mm_width, 640.0);
    EXPECT_EQ(w.size_mm_height, 480.0);
    EXPECT_EQ(w.position, 7);
    EXPECT_TRUE(w.visible);
    EXPECT_EQ(w.ident, "MAIN_PANEL");
    ASSERT_EQ(w.gauges.size(), 3u);
    // Without a '!' the whole name is the gauge's and the module stays empty, for the search to
    // settle later. With one, the parts before and after it are kept apart.
    EXPECT_EQ(w.gauges[0].module_name, "");
    EXPECT_EQ(w.gauges[0].gauge_name, "dunmo.flaps");
    EXPECT_EQ(w.gauges[0].x, 10);
    EXPECT_EQ(w.gauges[0].y, -20);
    // An absent size is an empty optional, not 0, so that placement can tell "not given" from a
    // number.
    EXPECT_FALSE(w.gauges[0].width);
    EXPECT_EQ(w.gauges[1].module_name, "QUARVEL_HDG_SEL");
    EXPECT_EQ(w.gauges[1].gauge_name, "QUARVEL_HDG_SEL");
    EXPECT_EQ(w.gauges[1].width, 151);
    EXPECT_FALSE(w.gauges[1].height);
    EXPECT_EQ(w.gauges[2].width, 150);
    EXPECT_EQ(w.gauges[2].height, 60);
    // Lines are counted from 1 and include comments and blank lines, which makes this the 13th.
    EXPECT_EQ(w.gauges[2].line, 13);
    EXPECT_TRUE(c.warnings.empty());
}

TEST(PanelConfigReader, windows_keep_file_order_and_untitled_ones_get_their_number) {
    // The titles come after the window they name, so they can only be matched up once the whole
    // text has been read.
    const PanelConfig c = parse_panel_config(
        "[Window01]\ngauge00=a,0,0\n[Window "
        "Titles]\nWindow01=Overhead\n[Window00]\ngauge00=b,0,0\n",
        "p.cfg");
    ASSERT_EQ(c.windows.size(), 2u);
    // Order follows the sections in the file, not their numbers: Window01 comes first here because
    // it is written first.
    EXPECT_EQ(c.windows[0].title, "Overhead");
    EXPECT_EQ(c.windows[1].title, "Window 00");
    EXPECT_FALSE(c.windows[1].file);
}

TEST(PanelConfigReader, lines_the_simulator_ignores_are_warnings_and_the_first_of_two_counts) {
    const PanelConfig c = parse_panel_config(
        "[Views]\nVIEW_FORWARD_WINDOWS=MAIN_PANEL\n"
        "[Window00]\n"
        "gauge00=first,1,2\n"
        "gauge00=second,3,4\n"
        "colour=red\n"
        "just some words\n"
        "[window00]\ngauge05=third,0,0\n",
        "p.cfg");
    ASSERT_EQ(c.windows.size(), 1u);
    // Only the first gauge00 is left. The second one is a repeated key, and gauge05 belongs to a
    // repeated section, whose lines are not merged into the first.
    ASSERT_EQ(c.windows[0].gauges.size(), 1u);
    EXPECT_EQ(c.windows[0].gauges[0].gauge_name, "first");
    const std::vector<std::string> expected{
        "p.cfg: line 1: section [Views] is not one our host reads; skipped",
        "p.cfg: line 5: 'gauge00' appears a second time in this section; skipped",
        "p.cfg: line 6: unknown key 'colour'; skipped",
        "p.cfg: line 7: 'just some words' is not a key=value line; skipped",
        "p.cfg: line 8: section [window00] appears a second time; its lines are skipped"};
    EXPECT_EQ(c.warnings, expected);
}

TEST(PanelConfigReader, each_fault_is_an_error_naming_its_line) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Numbers are parsed wider than 32 bits and then checked against the range: 99999999999 is
    // reported as out of range, while twenty nines do not fit 64 bits either and are called no
    // number. An empty field between commas still counts as a field, so the fault there is y and
    // not the number of fields.
    const Case cases[] = {
        {"gauge00=dunmo.flaps,1,2\n",
         "p.cfg: line 1: 'gauge00' lies outside any [WindowNN] section"},
        {"[Window00]\ngauge00=dunmo.flaps,1\n",
         "p.cfg: line 2: gauge00 has 2 fields; a gauge line is <gauge>, x, y[, width[, height]]"},
        {"[Window00]\ngauge00=a,1,2,3,4,5\n", "p.cfg: line 2: gauge00 has 6 fields"},
        {"[Window00]\n\ngauge07=a, 1x, 2\n", "p.cfg: line 3: gauge07 x '1x' is not a whole number"},
        {"[Window00]\ngauge00=a,1,,3\n", "p.cfg: line 2: gauge00 y '' is not a whole number"},
        {"[Window00]\ngauge00=a,1,2.5\n", "p.cfg: line 2: gauge00 y '2.5' is not a whole number"},
        {"[Window00]\ngauge00=a,99999999999,2\n",
         "p.cfg: line 2: gauge00 x 99999999999 is not within -65536..65536"},
        {"[Window00]\ngauge00=a,1,99999999999999999999\n",
         "p.cfg: line 2: gauge00 y '99999999999999999999' is not a whole number"},
        {"[Window00]\ngauge00=a,-2147483648,2\n",
         "p.cfg: line 2: gauge00 x -2147483648 is not within -65536..65536"},
        {"[Window00]\ngauge00=a,1,2,0\n", "p.cfg: line 2: gauge00 width 0 is not within 1..4096"},
        {"[Window00]\ngauge00=a,1,2,4097\n",
         "p.cfg: line 2: gauge00 width 4097 is not within 1..4096"},
        {"[Window00]\ngauge00=a,1,2,10,9000\n",
         "p.cfg: line 2: gauge00 height 9000 is not within 1..4096"},
        {"[Window00]\ngauge00=,1,2\n", "p.cfg: line 2: gauge00 names no gauge"},
        {"[Window00]\ngauge00=!g,1,2\n", "p.cfg: line 2: gauge00: no module before '!' in '!g'"},
        {"[Window00]\ngauge00=m!,1,2\n", "p.cfg: line 2: gauge00 names no gauge"},
        {"[Window00]\ngauge00=a!b!c,1,2\n",
         "p.cfg: line 2: gauge00: 'a!b!c' holds more than one '!'"},
        {"[Window00]\ngauge00\n", "p.cfg: line 2: 'gauge00' has no '=' and no gauge"},
        {"[Window00\ngauge00=a,1,2\n",
         "p.cfg: line 1: section header '[Window00' has no closing ']'"},
        {"[Window00]\nsize_mm=0\ngauge00=a,1,2\n",
         "p.cfg: line 2: size_mm width '0' is not a positive number up to 1000000"},
        {"[Window00]\nsize_mm=nan\ngauge00=a,1,2\n",
         "p.cfg: line 2: size_mm width 'nan' is not a positive number up to 1000000"},
        {"[Window00]\nsize_mm=1,2,3\ngauge00=a,1,2\n",
         "p.cfg: line 2: size_mm takes a width and an optional height"},
        {"[Window00]\nfile=\ngauge00=a,1,2\n", "p.cfg: line 2: 'file' names no bitmap"},
        {"; nothing here\n[Views]\n",
         "p.cfg: holds no [WindowNN] section: there is no panel window to draw"},
    };
    for (const Case& c : cases) {
        // Only the beginning is compared, as far as the expected text goes, so a message may
        // continue with further advice. A shorter message still fails.
        EXPECT_EQ(error_of(c.text).substr(0, std::strlen(c.error)), c.error) << c.text;
    }
    // The length is given because a string made from a plain literal would end at the NUL. The 27
    // bytes are 11 for the header line, 9 up to the NUL, the NUL itself and 6 after it.
    const std::string binary("[Window00]\ngauge00=a\0b,1,2\n", 27);
    EXPECT_EQ(error_of(binary), "p.cfg: line 2: holds a NUL byte; not a text file");
}

TEST(PanelConfigReader,
     a_window_without_gauges_shows_its_bitmap_and_one_without_either_is_skipped) {
    const PanelConfig c = parse_panel_config(
        "[Window Titles]\nWINDOW00=Main\nWindow07=Gone\n[Window00]\nfile=x.bmp\n[Window01]\n"
        "ident=5\n[Window02]\ngauge00=a,0,0\n",
        "p.cfg");
    // Window00 stays because it has a bitmap to show. Window01 has neither gauge nor bitmap and is
    // dropped, so Window02 moves up to index 1.
    ASSERT_EQ(c.windows.size(), 2u);
    EXPECT_EQ(c.windows[0].title, "Main");
    EXPECT_EQ(c.windows[1].section, "Window02");
    const std::vector<std::string> expected{
        "p.cfg: line 3: title Window07 names no [Window07] section",
        "p.cfg: line 4: [Window00] places no gauge; its bitmap is drawn alone",
        "p.cfg: line 6: [Window01] places no gauge and has no bitmap; skipped"};
    EXPECT_EQ(c.warnings, expected);
    // Unknown keys warn once per name, however many windows repeat them.
    const PanelConfig r = parse_panel_config(
        "[Window00]\nzorder=1\ngauge00=a,0,0\n[Window01]\nZORDER=2\ngauge00=a,0,0\n", "p.cfg");
    // Both spellings are one name. The warning keeps the line and spelling of the first and adds
    // the total.
    EXPECT_EQ(r.warnings, std::vector<std::string>{
                              "p.cfg: line 2: unknown key 'zorder'; skipped (2 lines in all)"});
}

TEST(PanelConfigReader, a_window_holds_at_most_256_gauges_and_a_file_one_mebibyte) {
    std::string text = "[Window00]\n";
    for (int i = 0; i < 257; ++i) text += "gauge" + std::to_string(i) + "=a,0,0\n";
    EXPECT_EQ(error_of(text), "p.cfg: line 258: more than 256 gauges in one window");
    // The spaces alone fill the limit and the two lines before them go over it. They also form one
    // overlong line, so the file's size has to be checked before the length of its lines.
    std::string big = "[Window00]\ngauge00=a,0,0\n" + std::string(kMaxPanelConfigBytes, ' ');
    EXPECT_NE(error_of(big).find("is larger than 1048576 bytes"), std::string::npos);
}

TEST(PanelConfigReader, a_line_holds_at_most_4096_bytes) {
    const std::string head = "[Window00]\ngauge00=a,0,0\n; ";
    // The "; " at the start of the line counts: 2 + 4094 letters make exactly 4096 bytes, which is
    // accepted. The longer text has one letter more and must fail.
    const std::string longest = head + std::string(kMaxPanelLineLength - 2, 'x') + "\n";
    EXPECT_EQ(parse_panel_config(longest, "p.cfg").windows.size(), 1u);
    const std::string longer = head + std::string(kMaxPanelLineLength - 1, 'x') + "\r\n";
    EXPECT_EQ(error_of(longer),
              "p.cfg: line 3: is longer than 4096 bytes; a panel file's lines are short");
}

TEST(PanelConfigReader, warnings_past_twenty_are_counted_in_one_last_line) {
    // 30 lines without '=' and a second [Window00]: the first 20 are kept
    // word for word, whatever their kind, the rest counted.
    std::string text = "[Window00]\ngauge00=a,0,0\n";
    for (int i = 0; i < 30; ++i) text += "junk" + std::to_string(i) + "\n";
    text += "[Window00]\n";
    const PanelConfig c = parse_panel_config(text, "p.cfg");
    // 30 junk lines and the repeated section make 31 warnings: 20 are kept, and the last line
    // counts the other 11.
    ASSERT_EQ(c.warnings.size(), 21u);
    EXPECT_EQ(c.warnings.front(), "p.cfg: line 3: 'junk0' is not a key=value line; skipped");
    EXPECT_EQ(c.warnings[19], "p.cfg: line 22: 'junk19' is not a key=value line; skipped");
    EXPECT_EQ(c.warnings.back(), "p.cfg: ... and 11 more warnings like these");

    // A key unknown on 25 lines counts them on its one warning while it is
    // kept, and counts once among the rest when it comes past the twentieth.
    std::string repeated;
    // Every window gets a gauge so that the unknown key is the only thing to warn about.
    for (int i = 0; i < 25; ++i)
        repeated += "[Window" + std::to_string(10 + i) + "]\ngauge00=a,0,0\ncolour=1\n";
    const PanelConfig r = parse_panel_config(repeated, "p.cfg");
    EXPECT_EQ(r.warnings, std::vector<std::string>{
                              "p.cfg: line 3: unknown key 'colour'; skipped (25 lines in all)"});
    const PanelConfig late = parse_panel_config(text + repeated, "p.cfg");
    // The 31 warnings from before plus one for 'colour', whose 25 lines share a single entry, make
    // 32; less the 20 kept, that leaves 12.
    ASSERT_EQ(late.warnings.size(), 21u);
    EXPECT_EQ(late.warnings[19], c.warnings[19]);
    EXPECT_EQ(late.warnings.back(), "p.cfg: ... and 12 more warnings like these");
}

TEST(PanelConfigReader, a_missing_file_or_a_folder_is_an_error_naming_it) {
    try {
        load_panel_config("/nonexistent/panel.cfg");
        // Leaves the test at once; it is reached only when no error was thrown.
        FAIL();
    } catch (const HostError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "/nonexistent/panel.cfg: cannot be opened: No such file or directory");
    }
    try {
        // On Unix-like systems a folder can often be opened like a file and fails only when read,
        // so it needs a message of its own.
        load_panel_config("/tmp");
        FAIL();
    } catch (const HostError& e) {
        EXPECT_EQ(std::string(e.what()), "/tmp: is a folder, not a panel file");
    }
}

// ------------------------------------------------------------ placement

TEST(PanelPlacement, width_height_size_mm_and_none_give_the_sizes_panels_expect) {
    PanelWindow plain, sized;
    // Only the width in millimetres is set; it alone gives the scale for gauges that have no width
    // on their line.
    sized.size_mm_width = 500;
    struct Case {
        std::optional<int32_t> width, height;
        const PanelWindow* window;
        uint32_t background_width;
        GaugeSize expected;
    };
    // A 302 x 302 gauge whose width_hint is 80; a 300 x 150 one below.
    const Case cases[] = {
        {151, std::nullopt, &plain, 640, {151, 151}},            // half size, square by its aspect
        {151, 40, &plain, 640, {151, 40}},                       // both given: stretched
        {std::nullopt, std::nullopt, &plain, 640, {302, 302}},   // 1:1
        {std::nullopt, std::nullopt, &sized, 1000, {160, 160}},  // 80 units of 500 on 1000 px
        {std::nullopt, std::nullopt, &sized, 250, {40, 40}},
        {std::nullopt, 10, &sized, 1000, {160, 10}},
    };
    // A width on the line wins. Without one, the hint is scaled by the background: 80 / 500 x 1000
    // = 160 pixels, or 40 on a background 250 wide. With no size_mm either, the gauge keeps its
    // 302 pixels. A missing height follows the gauge's aspect, a given one is taken as it stands.
    for (const Case& c : cases) {
        PanelGaugeLine line;
        line.width = c.width;
        line.height = c.height;
        const GaugeSize got = placed_size(line, {302, 302}, 80, *c.window, c.background_width);
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
    }
    // An oblong gauge shows that the height is scaled and not set equal to the width: 150 x 100 /
    // 300 = 50.
    PanelGaugeLine wide;
    wide.width = 100;
    const GaugeSize got = placed_size(wide, {300, 150}, 40, plain, 640);
    EXPECT_EQ(got.width, 100u);
    EXPECT_EQ(got.height, 50u);
}

constexpr Rgb kBackground{40, 80, 120};

TEST(PanelWindowDrawing, a_gauge_at_one_to_one_is_copied_exactly_and_clipped_at_the_edges) {
    // Red encodes the column and green the row, so every pixel differs and a shift by even one
    // shows up.
    Frame gauge = solid_frame(4, 3, {0, 0, 0});
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            gauge.put(x, y, Rgb{uint8_t(10 * x + 1), uint8_t(y + 1), 7});
    const Frame background = solid_frame(10, 8, kBackground);
    // The empty coverage means that the gauge hides everything beneath it. The second copy covers
    // columns 8 to 11 and rows -1 to 1, of which columns 8 and 9 and rows 0 and 1 lie inside the
    // 10 x 8 window.
    const Frame out =
        compose_window(background, {{gauge, {}, 2, 3, {4, 3}}, {gauge, {}, 8, -1, {4, 3}}});
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(out.at(2 + x, 3 + y), gauge.at(x, y)) << x << y;
    EXPECT_EQ(out.at(1, 3), kBackground);
    EXPECT_EQ(out.at(6, 3), kBackground);
    // The second one reaches past the right and top edges: what fits is drawn.
    EXPECT_EQ(out.at(8, 0), gauge.at(0, 1));
    // Window position less the gauge's origin: 9 - 8 = 1 and 1 - (-1) = 2.
    EXPECT_EQ(out.at(9, 1), gauge.at(1, 2));
    // The clipped gauge ends at row -1 + 3 = 2, so that row is background again; clipping must cut
    // the gauge, not push it down.
    EXPECT_EQ(out.at(9, 2), kBackground);
}

TEST(PanelWindowDrawing, keyed_pixels_show_the_background_and_half_size_averages) {
    Frame gauge = solid_frame(8, 8, {200, 100, 50});
    // One byte for each of the 8 x 8 pixels, row after row, where 255 is solid and 0 lets the
    // background through. Indexes 0 to 7 are therefore the top row.
    std::vector<uint8_t> coverage(64, 255);
    for (uint32_t x = 0; x < 8; ++x) coverage[x] = 0;  // the top row is see-through
    const Frame out =
        compose_window(solid_frame(20, 20, kBackground), {{gauge, coverage, 5, 5, {4, 4}}});
    // Halving averages 2 x 2 blocks: the top row of the result is half
    // background, half gauge; the rest is the gauge's colour.
    const Rgb top = out.at(6, 5);
    // The source rows 0 and 1 merge here, one see-through and one solid: red comes to 120 and
    // green to 90, with 3 allowed for rounding.
    EXPECT_NEAR(top.r, (40 + 200) / 2, 3);
    EXPECT_NEAR(top.g, (80 + 100) / 2, 3);
    // These rows come from source rows 2 to 7, which are solid throughout, so averaging must leave
    // the colour exactly as it was.
    for (uint32_t y = 6; y < 9; ++y)
        for (uint32_t x = 5; x < 9; ++x) EXPECT_EQ(out.at(x, y), (Rgb{200, 100, 50})) << x << y;
    EXPECT_EQ(out.at(4, 6), kBackground);
    EXPECT_EQ(out.at(9, 6), kBackground);
    EXPECT_EQ(out.at(6, 9), kBackground);
}

// ------------------------------------------------------------ bitmaps

TEST(BackgroundBitmap, palette_and_true_colour_files_read_the_same_either_way_up) {
    auto value = [](int x, int y) { return uint32_t((x + 3 * y) % 2); };
    // Five pixels take 1, 3, 5 or 15 bytes at these depths, and bitmap rows are padded to a
    // multiple of four. No depth fills its row exactly, so a reader that ignored the padding would
    // go wrong from the second row on.
    for (int bits : {1, 4, 8, 24}) {
        for (bool top_down : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (top_down ? " top-down" : " bottom-up"));
            const std::vector<uint8_t> file = bmp_file(5, 3, bits, top_down, [&](int x, int y) {
                const uint32_t v = value(x, y);
                // A 24-bit pixel is given as its colour, the others as a palette index. Red and
                // blue differ in both colours, so reading the file's blue-green-red order the
                // wrong way round would be noticed.
                return bits == 24 ? (v ? 0x02FE07u : 0x00FF07u) : v;
            });
            const Frame f = decode_background_bmp(file, "bg.bmp");
            ASSERT_EQ(f.width, 5u);
            ASSERT_EQ(f.height, 3u);
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < 5; ++x) {
                    // The colours that palette entries 0 and 1 are expected to decode to; the
                    // 24-bit colour for value 1 has red 2 instead, and so is checked separately.
                    const Rgb want = value(x, y) ? Rgb{1, 254, 7} : Rgb{0, 255, 7};
                    if (bits == 24) {
                        EXPECT_EQ(f.at(x, y), (value(x, y) ? Rgb{2, 254, 7} : Rgb{0, 255, 7}));
                    } else {
                        EXPECT_EQ(f.at(x, y), want) << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(BackgroundBitmap, files_it_cannot_read_are_errors_naming_them) {
    // Every pixel uses palette index 1, which lets the last case break the file merely by cutting
    // the palette to one entry.
    const std::vector<uint8_t> good = bmp_file(4, 4, 8, false, [](int, int) { return 1u; });
    struct Case {
        std::function<void(std::vector<uint8_t>&)> edit;
        const char* error;
    };
    // Each edit spoils one thing in a good file, mostly a field at its fixed place in the standard
    // bitmap header. A negative height is normal and means top-down rows, but -2147483648 has no
    // positive counterpart in 32 bits, so it must be refused before its sign is turned.
    const Case cases[] = {
        {[](auto& b) { b[0] = 'P'; },
         "bg.bmp: bitmap: does not start with \"BM\"; not a .bmp file"},
        {[](auto& b) { b.resize(b.size() - 1); }, "bg.bmp: bitmap: truncated"},
        {[](auto& b) { b.resize(20); }, "bg.bmp: bitmap: truncated"},
        {[](auto& b) { put_u32(b, 30, 1); }, "bg.bmp: bitmap: compression 1; only uncompressed"},
        {[](auto& b) { put_u16(b, 28, 16); }, "bg.bmp: bitmap: 16 bits per pixel"},
        {[](auto& b) { put_u32(b, 18, 0); }, "bg.bmp: bitmap: width 0 is not within 1..4096"},
        {[](auto& b) { put_u32(b, 22, 0x80000000u); },
         "bg.bmp: bitmap: height -2147483648 is not within 1..4096"},
        {[](auto& b) { put_u32(b, 18, 8193); }, "bg.bmp: bitmap: width 8193"},
        {[](auto& b) { put_u32(b, 46, 300); },
         "bg.bmp: bitmap: palette of 300 colours exceeds 256"},
        {[](auto& b) { put_u32(b, 46, 1); },
         "bg.bmp: bitmap: pixel (0, 0) has palette index 1 beyond"},
    };
    for (const Case& c : cases) {
        // A new copy for each case, so that the edits do not add up.
        std::vector<uint8_t> file = good;
        c.edit(file);
        try {
            decode_background_bmp(file, "bg.bmp");
            ADD_FAILURE() << "no error for: " << c.error;
        } catch (const HostError& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, std::strlen(c.error)), c.error);
        }
    }
}

// ------------------------------------------------------------ live windows

class LiveWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // One folder per test: ctest runs them side by side.
        dir = testpaths::empty_scratch_folder(
            std::string("panel_window-") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The colour is (40, 80, 120) in decimal. The tests below look for it wherever no gauge
        // should have been drawn.
        write_bmp(dir + "/bg.bmp", 400, 300, [](int, int) { return 0x285078u; });
    }
    // Goes the whole way from a file on disk to the drawn window. A HostError from reading,
    // finding the gauge or drawing passes straight through to the test.
    Frame draw(const std::string& text) {
        const std::string path = dir + "/panel.cfg";
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // written out and the file closed before it is loaded below.
        std::ofstream(path) << text;
        const PanelConfig config = load_panel_config(path);
        // Only the folder part of the path is used, so no module named "x" needs to exist.
        const std::vector<std::string> folders{fs::path(testpaths::module("x")).parent_path()};
        return draw_panel_window(config, config.windows.at(0), find_gauges(folders), {}).frame;
    }
    std::string dir;
};

TEST_F(LiveWindow, the_flap_indicator_at_width_151_is_drawn_at_half_size_in_its_place) {
    // 151 is half of 302, and the missing height follows, so the gauge covers x 10 to 160 and y 20
    // to 170. The name is in capitals to show that gauges are found in any case.
    const Frame out = draw("[Window00]\nfile=bg.bmp\ngauge00=DUNMO.FLAPS, 10, 20, 151\n");
    ASSERT_EQ(out.width, 400u);
    ASSERT_EQ(out.height, 300u);
    const Rgb bg{0x28, 0x50, 0x78};
    // Outside the gauge's square and in its keyed corners: the background.
    EXPECT_EQ(out.at(9, 95), bg);
    EXPECT_EQ(out.at(162, 95), bg);
    // This point and the next lie just inside two opposite corners of the square, where the round
    // gauge is keyed out.
    EXPECT_EQ(out.at(11, 21), bg);
    EXPECT_EQ(out.at(159, 169), bg);
    // The face, (24, 33, 33) on the dial, is drawn inside the square.
    int face = 0;
    // Counts the pixels in the square that have exactly the face's colour; each comparison adds 0
    // or 1.
    for (uint32_t y = 20; y < 171; ++y)
        for (uint32_t x = 10; x < 161; ++x) face += out.at(x, y) == Rgb{24, 33, 33};
    // Half size leaves about 30,000 / 4 = 7,500 face pixels. The limit is lower because pixels
    // along edges are blended and no longer match exactly.
    EXPECT_GT(face, 6000);  // a quarter of the 1:1 face's 30,000 and more
    EXPECT_EQ(out.at(200, 200), bg);
}

TEST_F(LiveWindow, an_unknown_gauge_is_an_error_naming_the_line_and_what_was_found) {
    try {
        draw("[Window00]\nfile=bg.bmp\n\ngauge00=dunmo.flops, 10, 20\n");
        FAIL();
    } catch (const HostError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("panel.cfg: line 4: gauge00 'dunmo.flops': no such gauge (did you mean "
                            "'dunmo.flaps'?) in"),
                  std::string::npos)
            << what;
        // Besides the near match, the message lists the gauges that were found, each as
        // module!gauge.
        EXPECT_NE(what.find("dunmo.flaps!dunmo.flaps"), std::string::npos) << what;
    }
}

TEST_F(LiveWindow, a_missing_background_is_an_error_naming_the_window_and_the_file) {
    try {
        draw("[Window00]\nfile=nothere.bmp\ngauge00=dunmo.flaps, 10, 20\n");
        FAIL();
    } catch (const HostError& e) {
        const std::string what = e.what();
        // The error points at the file= line and not at the gauge's, and names the folder
        // searched, which is the one holding the panel file.
        EXPECT_NE(what.find("panel.cfg: line 2: [Window00] file=nothere.bmp: no such file or "
                            "folder 'nothere.bmp' in " +
                            dir),
                  std::string::npos)
            << what;
    }
}

}  // namespace
