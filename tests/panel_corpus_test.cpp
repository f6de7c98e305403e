// Panel files written in the simulator's own style (tests/fixtures/panels/),
// laid out in the simulator's folders with the built modules in its Gauges
// folder: each is read and drawn, and the placements, the warnings with
// their lines and the screen are checked on the pictures and the messages.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/error.h"
#include "host/panel_config/panel_config.h"
#include "host/panel_config/panel_drawing.h"
#include "host/panel_config/windows_path.h"
#include "support/bmp_files.h"
#include "support/test_paths.h"

using namespace gaugehost;

namespace {

namespace fs = std::filesystem;

// Colours are packed as 0xRRGGBB. Background and gauge pixels are told apart by exact comparison
// with these values, so a new background colour must not be one that a gauge over it is painted
// in.
constexpr uint32_t kMain = 0x285078;      // Main.bmp, 640 x 240
constexpr uint32_t kRadioTop = 0x804020;  // Radio.bmp, 320 x 100: the top half
constexpr uint32_t kRadioLow = 0x206040;  // and the bottom half

// Each cast keeps the low eight bits of the shifted value, so 0x285078 becomes {40, 80, 120}.
Rgb rgb(uint32_t v) { return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// The simulator's tree in scratch: FS98/Aircraft/Kestrel/Panel/panel.cfg
// with its bitmaps, and the shipped modules in FS98/Gauges.
class Fs98Panel : public ::testing::Test {
  protected:
    // Runs anew before each test of the fixture. The order matters: the folders must exist before
    // files are copied into them, the panel folder comes with the copied Aircraft tree, and the
    // config is loaded only once its bitmaps and modules are in place.
    void SetUp() override {
        // The running test's name goes into the folder name, so one test's files cannot stand in
        // for another's.
        root = testpaths::empty_scratch_folder(
            std::string("fs98-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // copy_file below does not create folders, so Gauges has to be made first.
        fs::create_directories(root + "/Gauges");
        fs::copy(std::string(SOURCE_DIR) + "/tests/fixtures/panels/fs98/Aircraft",
                 root + "/Aircraft", fs::copy_options::recursive);
        panel = root + "/Aircraft/Kestrel/Panel";
        // The panel file spells this name main.BMP and the next one RADIO.bmp. The difference in
        // case is part of what the path lookups are tested on.
        write_bmp(panel + "/Main.bmp", 640, 240, [](int, int) { return kMain; });
        // y counts from the top: rows 0 to 49 take the first colour and rows 50 to 99 the second,
        // which gives the stretching test a seam to look for.
        write_bmp(panel + "/Radio.bmp", 320, 100,
                  [](int, int y) { return y < 50 ? kRadioTop : kRadioLow; });
        for (const char* module : {"dunmo.flaps.gau", "ADI.gau", "QUARVEL_HDG_SEL.gau",
                                   "kestrav_altimeter.gau", "kestrav_compass.gau"})
            fs::copy_file(testpaths::module(module), root + "/Gauges/" + module);
        // The config has to be loaded first, because the gauge folders are worked out from
        // config.path.
        config = load_panel_config(panel + "/panel.cfg");
        search = find_gauges(gauge_folders(config.path, {}));
    }
    // Looks a window up by the number in its section name, not by its index in the list. A missing
    // number throws, which fails the test instead of drawing some other window.
    DrawnWindow draw(int number) {
        for (const PanelWindow& w : config.windows) {
            if (w.number == number) return draw_panel_window(config, w, search, {});
        }
        throw std::runtime_error("no such window");
    }
    std::string root, panel;
    PanelConfig config;
    GaugeSearch search;
};

TEST_F(Fs98Panel, every_key_and_section_reads_cleanly) {
    // The streamed front() is evaluated only when the check fails, that is when there is a first
    // warning, so it never runs on an empty list.
    EXPECT_TRUE(config.warnings.empty()) << config.warnings.front();
    // ASSERT, not EXPECT: the references below index the list and must not be bound if it is
    // shorter.
    ASSERT_EQ(config.windows.size(), 3u);
    const PanelWindow &main = config.windows[0], &radio = config.windows[1],
                      &flaps = config.windows[2];
    EXPECT_EQ(main.title, "Main Panel");
    EXPECT_EQ(radio.title, "Radio Stack");
    EXPECT_EQ(flaps.title, "Flaps");
    EXPECT_EQ(main.section, "Window00");
    // The file name is held as the panel writes it, case and backslashes included. It is turned
    // into a real path only by window_bitmap_path.
    EXPECT_EQ(main.file, "main.BMP");
    // Positions count along the rows of a three by three grid from the upper left, so 7 = 2 * 3 +
    // 1 is lower centre, 2 is upper right and 4 is the middle.
    EXPECT_EQ(main.position, 7);
    EXPECT_TRUE(main.visible);
    EXPECT_EQ(main.ident, "MAIN_PANEL");
    EXPECT_EQ(radio.file, "..\\panel\\RADIO.bmp");
    EXPECT_EQ(radio.size_ratio, 1.5);
    EXPECT_EQ(radio.position, 2);
    EXPECT_EQ(radio.ident, "10");
    EXPECT_FALSE(flaps.file);
    EXPECT_FALSE(flaps.visible);
    EXPECT_EQ(flaps.position, 4);
    ASSERT_EQ(main.gauges.size(), 4u);
    EXPECT_EQ(main.gauges[1].module_name, "ADI");
    EXPECT_EQ(main.gauges[1].gauge_name, "Zantrel.ADI");
    EXPECT_EQ(main.gauges[1].width, 120);
    EXPECT_EQ(main.gauges[0].line, 15);
    ASSERT_EQ(config.colours.size(), 3u);
    EXPECT_EQ(config.colours[2].number, 2);
    // The outer parentheses keep the preprocessor from splitting the braced value at its commas.
    EXPECT_EQ(config.colours[2].colour, (Rgb{58, 62, 66}));
    ASSERT_TRUE(config.default_view);
    EXPECT_EQ(config.default_view->width, 8192);
    EXPECT_EQ(config.default_view->height, 4000);
}

TEST_F(Fs98Panel, gauges_are_found_in_the_simulators_gauges_folder_and_bitmaps_in_any_case) {
    // The panel folder first, then ..\..\..\Gauges.
    ASSERT_GE(search.folders.size(), 2u);
    // Both sides are made canonical, because a folder reached through ..\..\.. and the one built
    // from root can be the same folder spelt differently.
    EXPECT_EQ(fs::weakly_canonical(search.folders[1]), fs::weakly_canonical(root + "/Gauges"));
    const FoundGauge& adi = resolve_gauge(config.windows[0].gauges[1], search, config.path);
    EXPECT_EQ(fs::path(adi.path).filename(), "ADI.gau");
    EXPECT_EQ(fs::weakly_canonical(window_bitmap_path(config, config.windows[0])),
              fs::weakly_canonical(panel + "/Main.bmp"));
    EXPECT_EQ(fs::weakly_canonical(window_bitmap_path(config, config.windows[1])),
              fs::weakly_canonical(panel + "/Radio.bmp"));
}

TEST_F(Fs98Panel, the_main_window_places_its_gauges_and_names_those_its_edge_cuts) {
    const DrawnWindow w = draw(0);
    ASSERT_EQ(w.frame.width, 640u);
    ASSERT_EQ(w.frame.height, 240u);
    // 600 + 75 - 640 gives the 35 pixels cut off, and 700 - 640 the 60 pixels of distance. The
    // whole list is compared, so an extra warning about the two gauges that fit would fail as
    // well.
    const std::vector<std::string> expected = {
        config.path +
            ": line 17: gauge02 'kestrav_compass' at 600, 10 (75 x 30) reaches 35 pixels past "
            "the right edge of the 640 x 240 background of [Window00]; that part is cut off",
        config.path +
            ": line 18: gauge03 'dunmo.flaps' at 700, 50 (60 x 60) lies wholly outside the "
            "640 x 240 background of [Window00], 60 pixels right of its right edge; nothing of "
            "it shows"};
    EXPECT_EQ(w.warnings, expected);
    // The altimeter without a width: width_hint 98 of size_mm 640 on 640 pixels.
    int altimeter = 0, background_inside = 0;
    // Walks the altimeter's box, columns 10 to 107 and rows 20 to 118, and counts each pixel as
    // either background or gauge. At least three quarters must be gauge, more than 7276 of 9702,
    // yet some background has to show through.
    for (uint32_t y = 20; y < 20 + 99; ++y) {
        for (uint32_t x = 10; x < 10 + 98; ++x) {
            altimeter += w.frame.at(x, y) != rgb(kMain);
            background_inside += w.frame.at(x, y) == rgb(kMain);
        }
    }
    EXPECT_GT(altimeter, 98 * 99 * 3 / 4);
    EXPECT_GT(background_inside, 0);  // its keyed corners
    // Column 109 lies just right of the box, whose last column is 107, and column 5 lies left of
    // its start at 10. A gauge drawn too wide or too far left would colour one of them.
    EXPECT_EQ(w.frame.at(109, 70), rgb(kMain));
    EXPECT_EQ(w.frame.at(5, 70), rgb(kMain));
    // The compass is drawn up to the edge.
    EXPECT_NE(w.frame.at(639, 25), rgb(kMain));
    // The compass starts at column 600, so 599 is still background, while 639 is the last column
    // of the frame.
    EXPECT_EQ(w.frame.at(599, 25), rgb(kMain));
}

TEST_F(Fs98Panel, window_size_ratio_stretches_the_background_and_its_gauges_places) {
    const DrawnWindow w = draw(1);
    EXPECT_TRUE(w.warnings.empty());
    // The ratio acts on the height alone: 100 * 1.5 = 150 rows, with the width left at 320.
    ASSERT_EQ(w.frame.width, 320u);
    ASSERT_EQ(w.frame.height, 150u);
    // The bitmap's halves meet at row 50, stretched to row 75.
    EXPECT_EQ(w.frame.at(300, 72), rgb(kRadioTop));
    // Rows 72 and 78 each keep three rows away from the seam, so colours blended right at row 75
    // do not matter. Column 300 is well clear of the gauge, which ends at column 99.
    EXPECT_EQ(w.frame.at(300, 78), rgb(kRadioLow));
    // The heading selector at 10, 5, 90 wide (91 high by its aspect) stands
    // at y 8 and is 137 rows high.
    auto covered = [&](uint32_t y) {
        // Counts the columns of the gauge's 90 pixel width that show neither background colour on
        // row y. Both colours are tested because the gauge stands across the seam.
        int n = 0;
        for (uint32_t x = 10; x < 100; ++x)
            n += w.frame.at(x, y) != rgb(kRadioTop) && w.frame.at(x, y) != rgb(kRadioLow);
        return n;
    };
    // The top 5 * 1.5 = 7.5 rounds to 8 and the height 91 * 1.5 = 136.5 to 137, so the gauge fills
    // rows 8 to 144. Rows 5 and 148 lie outside it, row 76 crosses its middle and row 138 is near
    // its foot.
    EXPECT_EQ(covered(5), 0);
    EXPECT_GT(covered(8 + 68), 80);
    EXPECT_GT(covered(8 + 130), 10);
    EXPECT_EQ(covered(8 + 140), 0);
}

TEST_F(Fs98Panel, a_window_without_a_bitmap_is_the_box_of_its_gauges_none_cut) {
    const DrawnWindow w = draw(2);
    EXPECT_TRUE(w.warnings.empty());
    // The flap indicator at its width_hint (80 pixels: size_mm 100 counts
    // as 100 pixels), the compass 75 x 30 at 10, 85.
    EXPECT_EQ(w.frame.width, 85u);
    // The box runs from the window's origin to the farthest gauge edges: 10 + 75 = 85 across and
    // 85 + 30 = 115 down, both set by the compass.
    EXPECT_EQ(w.frame.height, 115u);
    EXPECT_NE(w.frame.at(84, 100), kPanelGrey);  // the compass reaches the right edge
    EXPECT_EQ(w.frame.at(84, 20), kPanelGrey);   // beside the flap indicator
    EXPECT_NE(w.frame.at(40, 40), kPanelGrey);   // the flap indicator's face
}

TEST_F(Fs98Panel, the_screen_lays_each_visible_window_by_its_position_and_size_mm) {
    std::vector<ScreenWindow> windows;
    std::vector<DrawnWindow> drawn;
    for (int n : {0, 1}) drawn.push_back(draw(n));
    windows.push_back({&config.windows[0], drawn[0].frame});
    windows.push_back({&config.windows[1], drawn[1].frame});
    // Main: size_mm 640 of 640 -> the whole 1024 width, 384 high, lower
    // centre. Radio: size_mm 320 -> 512 wide, 150 / 320 of that high (240),
    // upper right.
    const GaugePlace main = screen_place(config.windows[0], drawn[0].frame, 1024, 768);
    EXPECT_EQ(main.x, 0);
    EXPECT_EQ(main.y, 384);
    EXPECT_EQ(main.size.width, 1024u);
    EXPECT_EQ(main.size.height, 384u);
    // The frame passed in is already stretched to 150 rows, so window_size_ratio is not applied
    // again here: 512 * 150 / 320 = 240.
    const GaugePlace radio = screen_place(config.windows[1], drawn[1].frame, 1024, 768);
    EXPECT_EQ(radio.x, 512);
    EXPECT_EQ(radio.y, 0);
    EXPECT_EQ(radio.size.width, 512u);
    EXPECT_EQ(radio.size.height, 240u);
    const Frame screen = compose_screen(config, windows, 1024, 768);
    ASSERT_EQ(screen.width, 1024u);
    ASSERT_EQ(screen.height, 768u);
    const Rgb outline{250, 210, 40}, outside{112, 150, 190};
    // The default view, 8192 x 4000 units: 1024 x 500 pixels from the top left.
    EXPECT_EQ(screen.at(300, 0), outline);
    // 4000 * 1024 / 8192 = 500 rows, so the lower line is row 499. The main window covers that row
    // from 384 down, and the radio covers column 1023 at row 200, so these points also show that
    // the outline lies on top of the windows.
    EXPECT_EQ(screen.at(300, 499), outline);
    EXPECT_EQ(screen.at(0, 200), outline);
    EXPECT_EQ(screen.at(1023, 200), outline);
    EXPECT_EQ(screen.at(300, 200), outside);
    EXPECT_EQ(screen.at(300, 600), rgb(kMain));
    // The radio's seam, row 75 of 150, lands on screen row 120 of 240, which puts row 100 above it
    // and row 200 below.
    EXPECT_EQ(screen.at(1000, 100), rgb(kRadioTop));
    EXPECT_EQ(screen.at(1000, 200), rgb(kRadioLow));
    EXPECT_EQ(screen.at(300, 300), outside);  // the hidden pop-up is not on it
}

TEST(PanelCorpus, every_bad_value_is_a_warning_naming_its_line_and_the_window_still_draws) {
    const std::string dir = testpaths::empty_scratch_folder("panel-bad-values");
    fs::copy_file(std::string(SOURCE_DIR) + "/tests/fixtures/panels/bad_values/panel.cfg",
                  dir + "/panel.cfg");
    write_bmp(dir + "/back.bmp", 200, 150, [](int, int) { return kMain; });
    const PanelConfig config = load_panel_config(dir + "/panel.cfg");
    const std::string p = config.path + ": ";
    const std::vector<std::string> expected = {
        p + "line 8: position '12' is not 0 to 8 (0 upper left .. 8 lower right); the window "
            "is placed upper left",
        p + "line 9: visible 'yes' is neither 0 nor 1; the window is shown",
        p + "line 10: window_size_ratio '0' is not a number above 0 and up to 16; the "
            "background keeps its height",
        p + "line 11: 'ident' names no ident; skipped",
        p + "line 12: unknown key 'colour'; skipped",
        p + "line 14: unknown key 'Gauge_01' (did you mean 'gauge01'?); skipped",
        p + "line 15: 'colour' appears a second time in this section; skipped",
        p + "line 18: color00 '0, 0, 256' is not r, g, b, each 0 to 255; skipped",
        p + "line 19: color300: an 8-bit palette has colours 0 to 255; skipped",
        p + "line 20: color01 '1, 2' is not r, g, b, each 0 to 255; skipped",
        p + "line 28: section [Vcockpit01] is not one our host reads; skipped",
        p + "line 31: section [Windows03] is not one our host reads (did you mean "
            "'Window03'?); skipped",
        p + "line 25: [Default View] X + SIZE_X is 8292, past the screen's 8192 units across; "
            "no view is outlined"};
    EXPECT_EQ(config.warnings, expected);
    ASSERT_EQ(config.windows.size(), 1u);
    const PanelWindow& w = config.windows[0];
    // A refused value falls back to its default and does not drop the window: position 0, shown,
    // ratio 1.0.
    EXPECT_EQ(w.position, 0);
    EXPECT_TRUE(w.visible);
    EXPECT_EQ(w.size_ratio, 1.0);
    EXPECT_FALSE(config.default_view);
    // Only the parent folder of this path is used, so "x" need not be a module.
    const std::vector<std::string> folders{fs::path(testpaths::module("x")).parent_path()};
    const DrawnWindow drawn = draw_panel_window(config, w, find_gauges(folders), {});
    EXPECT_EQ(drawn.frame.width, 200u);
    EXPECT_EQ(drawn.frame.height, 150u);
    EXPECT_NE(drawn.frame.at(60, 60), rgb(kMain));
}

TEST(WindowsPath, names_match_in_any_case_both_separators_separate_and_dot_dot_climbs) {
    const std::string dir = testpaths::empty_scratch_folder("windows-path");
    fs::create_directories(dir + "/Aircraft/Panel");
    // The unnamed stream is closed at the end of the statement, so the file is complete before the
    // lookups.
    std::ofstream(dir + "/Aircraft/Panel/Main.bmp") << "x";
    struct Case {
        const char* written;
        const char* found;  // relative to dir, "" when not found
    };
    // Paths start from Aircraft/Panel, so "..\\..\\aircraft" climbs to dir and comes down again,
    // and a doubled slash counts as one. The misspelt name is the only miss, and the expected
    // message below quotes it; another miss would need its own message.
    const Case cases[] = {
        {"main.BMP", "Aircraft/Panel/Main.bmp"},
        {"..\\PANEL\\main.bmp", "Aircraft/Panel/Main.bmp"},
        {".\\Main.bmp", "Aircraft/Panel/Main.bmp"},
        {"../panel//MAIN.bmp", "Aircraft/Panel/Main.bmp"},
        {"..\\..\\aircraft", "Aircraft"},
        {"mian.bmp", ""},
    };
    for (const Case& c : cases) {
        const WindowsPathLookup got = find_windows_path(dir + "/Aircraft/Panel", c.written);
        // Tests the first character, which is the terminating zero for an entry that must not be
        // found.
        if (*c.found) {
            EXPECT_EQ(fs::weakly_canonical(got.path), fs::weakly_canonical(dir + "/" + c.found))
                << c.written;
        } else {
            EXPECT_EQ(got.path, "") << c.written;
            EXPECT_EQ(describe_missing(got), "no such file or folder 'mian.bmp' in " + dir +
                                                 "/Aircraft/Panel (nearest there: 'Main.bmp')");
        }
    }
    // A path with a drive letter and one that starts at the root are refused without a search, and
    // the reason is given in refused instead of in a list of near names.
    for (const char* refused : {"C:\\FS98\\Main.bmp", "\\Main.bmp"}) {
        const WindowsPathLookup got = find_windows_path(dir, refused);
        EXPECT_EQ(got.path, "");
        EXPECT_NE(got.refused.find("relative to its folder"), std::string::npos) << refused;
    }
}

}  // namespace
