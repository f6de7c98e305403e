// Editing a window's gauge lines in place: every panel file of the corpus
// comes back byte for byte when its own lists are applied, a moved gauge
// changes its line alone, and added and deleted gauges change only their
// lines, in the style of the file around them.

#include "host/panel_config/panel_edit.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host/panel_config/panel_config.h"

using namespace gaugehost;

namespace {

namespace fs = std::filesystem;

// Gathers the example panel and the panel files at any depth under the fixtures, so a file added
// there is picked up by the tests that walk the corpus. Directory order is not fixed, so callers
// must not rely on the position of a file.
std::vector<std::string> corpus() {
    std::vector<std::string> files = {std::string(SOURCE_DIR) + "/examples/panel/panel.cfg"};
    for (const auto& entry :
         fs::recursive_directory_iterator(std::string(SOURCE_DIR) + "/tests/fixtures/panels")) {
        // Only these two spellings match; a file ending in .Cfg would be passed over.
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".cfg" || ext == ".CFG"))
            files.push_back(entry.path().string());
    }
    return files;
}

// Turns a parsed window into the list an editor would hand back unchanged. Each gauge keeps its
// key, which ties it to its line in the file; an entry without a key is a gauge to be added.
std::vector<EditedGauge> listed(const PanelWindow& window) {
    std::vector<EditedGauge> list;
    for (const PanelGaugeLine& g : window.gauges)
        list.push_back({g.key, written_name(g), g.x, g.y, g.width, g.height});
    return list;
}

// The lines of a file, their ends left on.
std::vector<std::string> lines_of(const std::string& bytes) {
    // Cuts after each '\n', so a '\r' stays with its line and the pieces joined together give the
    // input again. "a\r\nb" gives "a\r\n" and "b", "a\n" gives one line and not an empty second
    // one, and empty input gives none.
    std::vector<std::string> lines;
    for (size_t start = 0; start < bytes.size();) {
        const size_t nl = bytes.find('\n', start);
        const size_t end = nl == std::string::npos ? bytes.size() : nl + 1;
        lines.push_back(bytes.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Returns the raw bytes, because line ends, tabs and spacing are what the edits have to preserve.
std::string fixture(const std::string& name) {
    return read_panel_bytes(std::string(SOURCE_DIR) + "/tests/fixtures/panels/edit/" + name);
}

TEST(PanelEdit, every_corpus_file_comes_back_byte_for_byte_from_its_own_lists) {
    const std::vector<std::string> files = corpus();
    // Guards against a corpus that was not found: with few or no files the loop below would pass
    // without checking much.
    ASSERT_GE(files.size(), 6u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string bytes = read_panel_bytes(file);
        const PanelConfig config = parse_panel_config(bytes, file);
        for (const PanelWindow& window : config.windows) {
            // Handing back a window's own list must be a complete no-op: the same bytes, no
            // changed lines, and the keys in list order.
            const PanelEdit edit = edit_window_gauges(bytes, file, window.section, listed(window));
            EXPECT_EQ(edit.bytes, bytes) << window.section;
            EXPECT_TRUE(edit.lines.empty());
            // The sizes must agree before the loop indexes both lists.
            ASSERT_EQ(edit.keys.size(), window.gauges.size());
            for (size_t i = 0; i < window.gauges.size(); ++i)
                EXPECT_EQ(edit.keys[i], window.gauges[i].key);
        }
    }
}

TEST(PanelEdit, a_moved_gauge_changes_its_own_line_and_no_other) {
    for (const std::string& file : corpus()) {
        const std::string bytes = read_panel_bytes(file);
        const PanelConfig config = parse_panel_config(bytes, file);
        for (const PanelWindow& window : config.windows) {
            // Moves one gauge at a time, each time starting from the original bytes, so a fault
            // shows up against a single line.
            for (size_t moved = 0; moved < window.gauges.size(); ++moved) {
                SCOPED_TRACE(file + " " + window.gauges[moved].key);
                std::vector<EditedGauge> list = listed(window);
                // Adding 7 changes x whatever it was, so the line must differ even if y was
                // already -3. The negative y also shows that a place left of or above the window
                // can be written and read back.
                list[moved].x += 7;
                list[moved].y = -3;
                const PanelEdit edit = edit_window_gauges(bytes, file, window.section, list);
                // The parser's line number and the numbers in edit.lines both count from 1 over
                // the whole file, while the vectors below count from 0.
                const int line = window.gauges[moved].line;
                EXPECT_EQ(edit.lines, std::vector<int>{line});
                const std::vector<std::string> before = lines_of(bytes),
                                               after = lines_of(edit.bytes);
                // A move may neither add nor remove a line; only then can the two files be
                // compared line by line.
                ASSERT_EQ(before.size(), after.size());
                for (size_t i = 0; i < before.size(); ++i) {
                    if (int(i) + 1 == line) {
                        EXPECT_NE(after[i], before[i]);
                    } else {
                        EXPECT_EQ(after[i], before[i]) << "line " << i + 1;
                    }
                }
                // Parses the result once more, to show that the new line not only differs but also
                // reads back as the place asked for, under the same key.
                const PanelConfig again = parse_panel_config(edit.bytes, file);
                for (const PanelWindow& w : again.windows) {
                    if (w.section != window.section) continue;
                    EXPECT_EQ(w.gauges[moved].x, window.gauges[moved].x + 7);
                    EXPECT_EQ(w.gauges[moved].y, -3);
                    EXPECT_EQ(w.gauges[moved].key, window.gauges[moved].key);
                }
            }
        }
    }
}

TEST(PanelEdit, changed_added_and_deleted_gauges_keep_the_style_around_them) {
    // SOURCE_DIR is joined to the path as adjacent string literals, so it has to be defined as a
    // literal.
    const std::string example = read_panel_bytes(SOURCE_DIR "/examples/panel/panel.cfg");
    struct Case {
        const char* what;
        // The file's bytes before the edit and the section to edit. The gauges that follow are the
        // complete wanted list: a gauge line whose key is not in it is deleted.
        std::string bytes, section;
        std::vector<EditedGauge> gauges;
        std::vector<std::string> lines;  // the new file's lines that differ, in order
        // The key of each gauge in the order of the list given, with the new keys filled in,
        // whereas lines follows the order of the file.
        std::vector<std::string> keys;
    };
    // Sections and keys match in any case, and a kept line retains its own spelling, as gauge03
    // and Gauge03 show. A new number is one above the highest in the section, not the first gap:
    // 07 and 02 lead to 08. In the CR LF case gauge01 is listed as changed because it needs a line
    // end once another line follows it.
    const Case cases[] = {
        {"CR LF, no end on the last line: the new line comes last, without one too",
         fixture("crlf.cfg"),
         "window00",
         {{"gauge00", "dunmo.flaps", 10, 10, {}, {}},
          {"gauge01", "kestrav_compass", 100, 10, 120, 48},
          {{}, "ADI!Zantrel.ADI", 1, 2, 30, {}}},
         {"gauge01=kestrav_compass, 100, 10, 120, 48\r\n", "gauge02=ADI!Zantrel.ADI, 1, 2, 30"},
         {"gauge00", "gauge01", "gauge02"}},
        {"capitalised keys: the new key is spelt like the last, with its separators",
         fixture("spacing.cfg"),
         "Window00",
         {{"Gauge00", "dunmo.flaps", 10, 20, {}, {}},
          {"Gauge01", "ADI!Zantrel.ADI", 30, 40, 150, {}},
          {"Gauge03", "kestrav_compass", 5, 6, 7, 8},
          {{}, "dunmo.flaps", 1, 2, {}, {}}},
         {"Gauge04=dunmo.flaps,1,2\n"},
         {"Gauge00", "Gauge01", "Gauge03", "Gauge04"}},
        {"fields gained take the line's last separator; fields lost go; comments stay",
         fixture("spacing.cfg"),
         "Window00",
         {{"gauge03", "kestrav_compass", 5, 6, {}, {}},
          {"Gauge00", "dunmo.flaps", 10, 20, 100, 90}},
         {"Gauge00 =  dunmo.flaps ,10,   20,   100,   90\t\t// tabs before this comment\n",
          "Gauge03=kestrav_compass,5,6;packed\n"},
         {"gauge03", "Gauge00"}},
        {"a window without gauges: after its last non-blank line; numbers start at 00",
         fixture("comments.cfg"),
         "Window00",
         {{{}, "dunmo.flaps", 4, 5, {}, {}}},
         {"gauge00=dunmo.flaps, 4, 5\n"},
         {"gauge00"}},
        {"a window whose lines count from 07: the next is 08, after its last gauge line",
         fixture("comments.cfg"),
         "Window01",
         {{"gauge07", "kestrav_compass", 0, 0, {}, {}},
          {"gauge02", "dunmo.flaps", 200, 0, {}, {}},
          {{}, "kestrav_compass", 9, 9, {}, {}}},
         {"gauge08=kestrav_compass, 9, 9\n"},
         {"gauge07", "gauge02", "gauge08"}},
        {"a comment after spaces keeps its column",
         example,
         "Window00",
         {{"gauge00", "kestrav_compass", 335, 20, 150, 60},
          {"gauge01", "Kestrav_altimeter", 2000, 110, {}, {}},
          {"gauge02", "ADI!Zantrel.ADI", 220, 111, 180, {}},
          {"gauge03", "QUARVEL_HDG_SEL", 420, 110, 180, {}},
          {"gauge04", "dunmo.flaps", 636, 127, {}, {}}},
         {"gauge01=Kestrav_altimeter, 2000, 110               ; width from its width_hint\n"},
         {"gauge00", "gauge01", "gauge02", "gauge03", "gauge04"}},
        {"a deleted line goes whole; one added in the same save takes the number after it",
         example,
         "Window00",
         {{"gauge00", "kestrav_compass", 335, 20, 150, 60},
          {"gauge01", "Kestrav_altimeter", 20, 110, {}, {}},
          {"gauge02", "ADI!Zantrel.ADI", 220, 111, 180, {}},
          {"gauge03", "QUARVEL_HDG_SEL", 420, 110, 180, {}},
          {{}, "dunmo.flaps", 600, 100, {}, {}}},
         {"gauge05=dunmo.flaps, 600, 100\n"},
         {"gauge00", "gauge01", "gauge02", "gauge03", "gauge05"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const PanelEdit edit = edit_window_gauges(k.bytes, "panel.cfg", k.section, k.gauges);
        EXPECT_EQ(edit.keys, k.keys);
        const std::vector<std::string> after = lines_of(edit.bytes);
        std::vector<std::string> changed;
        // The numbers count from 1, so 1 is taken off. at() throws on a number past the end of the
        // new file instead of reading beyond it.
        for (int line : edit.lines) changed.push_back(after.at(size_t(line) - 1));
        EXPECT_EQ(changed, k.lines);
        // Every other line is one of the old file's, in the old order.
        std::vector<std::string> rest;
        // Collects the lines the edit does not claim to have touched; these must come from the old
        // file.
        for (size_t i = 0; i < after.size(); ++i) {
            if (std::find(edit.lines.begin(), edit.lines.end(), int(i) + 1) == edit.lines.end())
                rest.push_back(after[i]);
        }
        std::vector<std::string> before = lines_of(k.bytes);
        size_t at = 0;
        // One forward walk through the old lines: at never goes back, so a line that was altered
        // or moved ahead of its place is not found. With A, B, C before and A, C after, A matches
        // at 0, B is skipped as deleted and C matches at 2.
        for (const std::string& line : rest) {
            while (at < before.size() && before[at] != line) ++at;
            EXPECT_LT(at, before.size()) << "not an old line in its place: " << line;
            ++at;
        }
        EXPECT_NO_THROW(parse_panel_config(edit.bytes, "panel.cfg"));
    }
}

TEST(PanelEdit, after_a_delete_the_next_added_gauge_takes_the_number_freed_at_the_top) {
    std::string bytes = read_panel_bytes(SOURCE_DIR "/examples/panel/panel.cfg");
    const PanelConfig config = parse_panel_config(bytes, "panel.cfg");
    std::vector<EditedGauge> list = listed(config.windows[0]);
    // The higher index goes first; erasing index 1 first would shift gauge04 down to index 3.
    list.erase(list.begin() + 4);  // gauge04
    list.erase(list.begin() + 1);  // gauge01
    // The result replaces bytes, so the second edit starts from a file that no longer holds the
    // deleted lines, like a second save.
    bytes = edit_window_gauges(bytes, "panel.cfg", "Window00", list).bytes;
    EXPECT_EQ(bytes.find("gauge04="), std::string::npos);
    EXPECT_EQ(bytes.find("gauge01="), std::string::npos);
    list.push_back({{}, "dunmo.flaps", 1, 1, {}, {}});
    const PanelEdit edit = edit_window_gauges(bytes, "panel.cfg", "Window00", list);
    // The highest number left is 03, so the new gauge gets 04, and the gap at 01 stays open. When
    // the delete and the addition come in one save, as in the last case of the test above, gauge04
    // still counts and the new gauge becomes gauge05.
    EXPECT_EQ(edit.keys, (std::vector<std::string>{"gauge00", "gauge02", "gauge03", "gauge04"}));
    const PanelConfig again = parse_panel_config(edit.bytes, "panel.cfg");
    ASSERT_EQ(again.windows[0].gauges.size(), 4u);
    EXPECT_EQ(again.windows[0].gauges[3].key, "gauge04");
    EXPECT_EQ(again.windows[0].gauges[2].key, "gauge03");  // nothing renumbered
}

TEST(PanelEdit, a_list_the_file_cannot_take_is_an_error_naming_the_file) {
    const std::string bytes = fixture("spacing.cfg");
    struct Case {
        // Each case asks for one gauge in the given section, and says is a piece of the message
        // expected.
        std::string section;
        EditedGauge gauge;
        const char* says;
    };
    // The first two cases name a section that cannot be edited, the next two a key that is not a
    // gauge line there, and the rest values the line format cannot carry. Fields are told apart by
    // place, so a height needs a width before it; a comma would start a new field and // a
    // comment, and a single '!' parts module from gauge.
    const Case cases[] = {
        {"Window07", {"Gauge00", "dunmo.flaps", 0, 0, {}, {}}, "has no [Window07] section"},
        {"Vcockpit01", {"gauge00", "dunmo.flaps", 0, 0, {}, {}}, "has no [Vcockpit01]"},
        {"Window00", {"Gauge02", "dunmo.flaps", 0, 0, {}, {}}, "no gauge line 'Gauge02'"},
        {"Window00", {"colour", "dunmo.flaps", 0, 0, {}, {}}, "no gauge line 'colour'"},
        {"Window00", {{}, "dunmo.flaps", 0, 0, {}, 20}, "a height without a width"},
        {"Window00", {{}, "a,b", 0, 0, {}, {}}, "cannot stand on a gauge line"},
        {"Window00", {{}, "a // b", 0, 0, {}, {}}, "cannot stand on a gauge line"},
        {"Window00", {{}, "line\nbreak", 0, 0, {}, {}}, "control character"},
        {"Window00", {{}, " padded", 0, 0, {}, {}}, "begins or ends with a space"},
        {"Window00", {{}, "a!b!c", 0, 0, {}, {}}, "one '!'"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.says);
        try {
            edit_window_gauges(bytes, "spacing.cfg", k.section, {k.gauge});
            // Reached only if the call above returned, so an edit that is wrongly accepted fails
            // the case.
            ADD_FAILURE() << "no error";
        } catch (const HostError& e) {
            // The message must name the file as it was passed in, as well as the reason. Only
            // HostError is caught, so an exception of some unrelated type still fails the test.
            EXPECT_NE(std::string(e.what()).find("spacing.cfg: "), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(k.says), std::string::npos) << e.what();
        }
    }
    // Two entries with the same key would both claim one line, so the list is refused as a whole,
    // even though the two are identical.
    const EditedGauge twice = {"Gauge00", "dunmo.flaps", 0, 0, {}, {}};
    EXPECT_THROW(edit_window_gauges(bytes, "spacing.cfg", "Window00", {twice, twice}), HostError);
}

}  // namespace
