// Whole panels as an attacker writes them, run through gauge-host panel and
// serve as a child: each ends at once in one error naming the file and the
// line that crossed a limit, or in a drawing, within bounded memory. And
// listing a gauge folder runs none of its modules: a module whose entry
// routine is slow costs a panel that does not name it nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/error.h"
#include "host/panel_config/gauge_search.h"
#include "host/pe/pe_image.h"
#include "support/host_runs.h"
#include "support/test_paths.h"

using namespace gaugehost;
using testhost::gauge_host;
using testhost::HostRun;

namespace {

namespace fs = std::filesystem;

// Under the sanitizers a run carries their shadow memory, and address
// space is theirs to reserve.
#if defined(__SANITIZE_ADDRESS__)
constexpr rlim_t kAddressSpace = RLIM_INFINITY;
// The unit is KiB, to match max_rss_kb, so a run may hold up to 400 MiB here.
constexpr long kFailFastKb = 400 * 1024;
#else
// Three GiB. The rlim_t makes the shift happen in that type; a plain int 3 shifted left by 30
// would overflow.
constexpr rlim_t kAddressSpace = rlim_t{3} << 30;
// 100 MiB in KiB. One panel below is refused for needing 1282 MiB, so a run that filled that
// memory before checking would break this bound.
constexpr long kFailFastKb = 100 * 1024;
#endif

// Binary mode writes the text byte for byte. The stream is a temporary, so it is flushed and
// closed when the statement ends, before a child run opens the file.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// `windows` windows of `lines` gauge lines each naming `gauge`, line i at
// (i, 0), or at (i, i) times `spread` when it is given.
std::string panel_of(int windows, int lines, const std::string& gauge, int spread = 0) {
    std::string text;
    for (int w = 0; w < windows; ++w) {
        text += "[Window" + std::string(w < 10 ? "0" : "") + std::to_string(w) + "]\n";
        for (int i = 0; i < lines; ++i) {
            // A spread of 0 doubles as the flag that makes x plain i, while y becomes i * 0 = 0.
            // With a spread of 4000, gauge1 lands at (4000, 4000).
            text += "gauge" + std::to_string(i) + "=" + gauge + ", " +
                    std::to_string(spread ? i * spread : i) + ", " + std::to_string(i * spread) +
                    "\n";
        }
    }
    return text;
}

// A copy of `from` in `folder` with the 32-bit word at file offset `at` set to `value`.
std::string patched_module(const std::string& from, const std::string& folder,
                           const std::string& name, uint64_t at, uint32_t value) {
    const std::string to = folder + "/" + name;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // Opening for input and output together keeps the copied bytes; output alone would empty the
    // file first.
    std::fstream f(to, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(at));
    // The low byte goes first, as PE files store their words: 60u << 20 is 0x03C00000 and is
    // written as 00 00 C0 03.
    const char bytes[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    f.write(bytes, 4);
    return to;
}

// Where in the file the pointer Linkage.gauge_table[0] lies.
uint64_t gauge_table_offset(const PeImage& image) {
    // The module must export Linkage, because the result of the lookup is dereferenced directly.
    // The first gauge_table pointer lies 24 bytes into that record.
    const uint32_t rva = image.find_export("Linkage")->rva + 24;
    const PeSection* section = image.section_at(rva);
    // A byte keeps its distance from the start of its section in memory and in the file, so moving
    // from one to the other swaps the section's virtual address for its raw offset.
    return section->raw_offset + (rva - section->virtual_address);
}

// One row of the table: the arguments for panel_of, the module to copy beside the panel, and the
// error expected from the run.
struct PanelAttack {
    const char* name;
    int windows, lines;
    const char* gauge;   // as the lines name it
    const char* module;  // put in the panel's folder
    bool screen;         // --screen 1024x768 (else --all; serve then shows the first window)
    // This is matched directly after the panel's path, so it has to begin with the line number.
    const char* error;   // what the one error says
    int spread = 0;      // see panel_of
};

const PanelAttack kPanelAttacks[] = {
    {"windows over the count together", 3, 100, "dunmo.flaps", "dunmo.flaps.gau", true,
     "line 260: gauge56 'dunmo.flaps' would bring the panel to 257 gauges; a panel holds at "
     "most 256"},
    {"40 windows of 256 lines", 40, 256, "dunmo.flaps", "dunmo.flaps.gau", false,
     "line 259: gauge0 'dunmo.flaps' would bring the panel to 257 gauges"},
    {"gauges of 2040 x 2040 pixels", 1, 256, "hostile_big_frame", "hostile_big_frame.gau", false,
     "line 9: gauge7 'hostile_big_frame' would bring the panel to 71267400 pixels of frames, "
     "bitmaps and backgrounds; a panel holds at most 67108864"},
    {"windows without bitmaps whose gauges lie far apart", 128, 2, "dunmo.flaps", "dunmo.flaps.gau",
     false,
     "line 10: [Window03] would bring the panel to 75132444 pixels of frames, bitmaps and "
     "backgrounds",
     4000},
};

}  // namespace

TEST(PanelLimits, a_panel_past_a_limit_ends_at_once_naming_the_file_and_line_in_panel_and_serve) {
    for (const PanelAttack& attack : kPanelAttacks) {
        SCOPED_TRACE(attack.name);
        const std::string folder = testpaths::empty_scratch_folder("panel_limits_attack");
        // A search backwards from position 0 can match at the very start alone, so this is a
        // prefix test: modules named hostile... come from the fixtures, others from the modules.
        const std::string module_path = std::string(attack.module).rfind("hostile", 0) == 0
                                            ? testpaths::fixture(attack.module)
                                            : testpaths::module(attack.module);
        // copy_file throws when the target exists. Three rows copy dunmo.flaps.gau into the same
        // folder name, so the folder has to start empty for each row.
        fs::copy_file(module_path, folder + "/" + attack.module);
        const std::string config = folder + "/panel.cfg";
        write_text(config, panel_of(attack.windows, attack.lines, attack.gauge, attack.spread));
        const std::string png = folder + "/panel.png";
        std::vector<std::string> shown = {"--all"};
        if (attack.screen) shown = {"--screen", "1024x768", "--all"};
        std::vector<std::vector<std::string>> commands = {
            {"panel", "--config", config, "-o", png}, {"serve", "--config", config, "--port", "0"}};
        // Without --screen a server shows the first window alone.
        if (!attack.screen && attack.windows > 1) commands.pop_back();
        for (auto& command : commands) {
            // A serve run without a screen size gets neither option, so it stays with its default
            // of one window. That happens in the row with a single window.
            if (command[0] == "panel" || attack.screen)
                command.insert(command.end(), shown.begin(), shown.end());
            SCOPED_TRACE(command[0]);
            const HostRun run = gauge_host(command, kAddressSpace);
            EXPECT_EQ(run.status, 1) << run.output;
            // The whole prefix is matched in one piece, so the path of the panel file must stand
            // directly before the line number.
            EXPECT_NE(run.output.find("gauge-host: error: " + config + ": " + attack.error),
                      std::string::npos)
                << run.output;
            EXPECT_LT(run.max_rss_kb, kFailFastKb) << "the limit is checked before loading";
            // The folder was empty at the start of the row, so a picture here could only come from
            // a run that drew in spite of the error.
            EXPECT_FALSE(fs::exists(png));
        }
    }
}

TEST(PanelLimits, a_server_of_modules_given_by_name_holds_256_at_most) {
    const std::string flaps = testpaths::module("dunmo.flaps.gau");
    std::vector<std::string> command = {"serve", "--port", "0"};
    // The same path 257 times, one over the limit: repeats of one module count as separate gauges.
    // With no panel file there is no line to name, so the error names the module.
    command.insert(command.end(), 257, flaps);
    const HostRun run = gauge_host(command, kAddressSpace);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("gauge-host: error: " + flaps +
                              ": the module would bring the panel to 257 gauges; a panel holds "
                              "at most 256"),
              std::string::npos)
        << run.output;
    EXPECT_LT(run.max_rss_kb, kFailFastKb);
}

TEST(PanelLimits, modules_whose_images_add_up_past_the_memory_limit_stop_at_the_line_that_crosses) {
    const std::string folder = testpaths::empty_scratch_folder("panel_limits_memory");
    // Parsed for its header offset alone. SizeOfImage lies past the 4-byte signature and the
    // 20-byte file header, 24 together, and then 56 bytes into the optional header. The 60 MiB
    // stay below the loader's own limit of 64 MiB for one image.
    const PeImage flaps = load_pe_file(testpaths::module("dunmo.flaps.gau"));
    // SizeOfImage 60 MiB: the sections stay as they are, the image grows.
    patched_module(testpaths::module("dunmo.flaps.gau"), folder, "dunmo.flaps.gau",
                   flaps.pe_header_offset + 24 + 56, 60u << 20);
    const std::string config = folder + "/panel.cfg";
    write_text(config, panel_of(1, 40, "dunmo.flaps"));
    const HostRun run =
        gauge_host({"panel", "--config", config, "-o", folder + "/out.png"}, kAddressSpace);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(config + ": line 21: gauge19 'dunmo.flaps' (a module of 60 MiB "
                                       "mapped, from a file of 97 KiB) would bring the panel's "
                                       "gauges to 1282 MiB of memory; a panel holds at most "
                                       "1280 MiB"),
              std::string::npos)
        << run.output;
    EXPECT_LT(run.max_rss_kb, kFailFastKb);
}

TEST(PanelLimits, a_file_of_junk_lines_prints_twenty_warnings_and_one_count) {
    const std::string folder = testpaths::empty_scratch_folder("panel_limits_junk");
    fs::copy_file(testpaths::module("dunmo.flaps.gau"), folder + "/dunmo.flaps.gau");
    std::string text = "[Window00]\ngauge00=dunmo.flaps, 0, 0\n";
    for (int i = 0; i < 500'000; ++i) text += "x\n";
    const std::string config = folder + "/panel.cfg";
    write_text(config, text);
    const HostRun run = gauge_host({"panel", "--config", config, "-o", folder + "/out.png"});
    // On failure the output is cut to 2000 characters, since a run that printed every warning
    // would flood the log.
    EXPECT_EQ(run.status, 0) << run.output.substr(0, 2000);
    EXPECT_EQ(testhost::line_count(run.output), 21u) << run.output.substr(0, 2000);
    EXPECT_NE(run.output.find(config + ": line 22: 'x' is not a key=value line; skipped"),
              std::string::npos)
        << run.output.substr(0, 2000);
    EXPECT_EQ(run.output.find("line 23:"), std::string::npos);
    EXPECT_NE(run.output.find("gauge-host: warning: " + config +
                              ": ... and 499980 more warnings like these"),
              std::string::npos)
        << run.output.substr(0, 2000);
    EXPECT_TRUE(fs::exists(folder + "/out.png"));
}

TEST(PanelLimits, a_slow_entry_routine_in_the_gauge_folder_delays_no_panel_that_does_not_name_it) {
    const std::string folder = testpaths::empty_scratch_folder("panel_limits_slow_entry");
    for (const char* module : {"dunmo.flaps.gau", "kestrav_compass.gau"})
        fs::copy_file(testpaths::module(module), folder + "/" + module);
    fs::copy_file(testpaths::fixture("hostile_slow_entry.gau"), folder + "/hostile_slow_entry.gau");
    const std::string config = folder + "/panel.cfg";
    write_text(config, "[Window00]\ngauge00=dunmo.flaps, 0, 0\ngauge01=kestrav_compass, 310, 0\n");
    const std::string png = folder + "/out.png";
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"panel", "--config", config, "-o", png},
          std::vector<std::string>{"panel", "--config", config, "--screen", "800x600", "-o",
                                   png}}) {
        // Both commands draw to the same path. Without this, the picture from the first would
        // satisfy the check after the second.
        fs::remove(png);
        const HostRun run = gauge_host(command, kAddressSpace);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output, "") << "nothing to say of a module no line names";
        EXPECT_TRUE(fs::exists(png));
    }
}

TEST(GaugeSearchUnloaded, lists_every_module_by_its_records_without_running_one) {
    const std::string folder = testpaths::empty_scratch_folder("gauge_search_unloaded");
    for (const char* module : {"hostile_slow_entry.gau", "hostile_big_frame.gau"})
        fs::copy_file(testpaths::fixture(module), folder + "/" + module);
    fs::copy_file(testpaths::module("dunmo.flaps.gau"), folder + "/dunmo.flaps.gau");
    const GaugeSearch search = find_gauges({folder});
    // The streamed text is evaluated on failure alone, so front() is not called on an empty list.
    EXPECT_TRUE(search.warnings.empty()) << search.warnings.front();
    // The entries are indexed next, so a wrong count has to end the test here. They are expected
    // in order of name, not in the order the files were copied.
    ASSERT_EQ(search.gauges.size(), 3u);
    EXPECT_EQ(search.gauges[0].gauge_name, "dunmo.flaps");
    EXPECT_EQ(search.gauges[1].gauge_name, "hostile_big_frame");
    EXPECT_EQ(search.gauges[1].cost.frame_pixels, 2040u * 2040u);
    EXPECT_EQ(search.gauges[1].cost.bitmap_pixels, 2040u * 2040u);
    EXPECT_EQ(search.gauges[2].gauge_name, "hostile_slow_entry");
    EXPECT_EQ(search.gauges[2].cost.file_bytes, fs::file_size(folder + "/hostile_slow_entry.gau"));
}

// One pointer in a copy of a working module is changed per case, and a good module lies beside it
// to show that the search goes on.
TEST(GaugeSearchUnloaded, a_module_whose_records_cannot_be_read_from_its_file_is_skipped_by_name) {
    const std::string flaps = testpaths::module("dunmo.flaps.gau");
    const PeImage image = load_pe_file(flaps);
    // The table holds addresses, not RVAs, hence the preferred base in the last case. That one
    // starts 40 bytes before the end of the image, so the first bytes of its 88-byte record are
    // inside and the rest are not.
    const struct {
        uint32_t gauge_table;
        const char* warning;
    } cases[] = {
        {0,
         "Linkage.gauge_table[0] is null in the file (a module that fills it as it runs "
         "cannot be listed without running it); skipped"},
        {0x7FFF0000, "Linkage.gauge_table[0] at 0x7FFF0000 (88 bytes) lies outside the image "},
        {image.preferred_base + image.size_of_image - 40, "(88 bytes) lies outside the image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        const std::string folder = testpaths::empty_scratch_folder("gauge_search_unreadable");
        const std::string broken =
            patched_module(flaps, folder, "broken.gau", gauge_table_offset(image), c.gauge_table);
        fs::copy_file(testpaths::module("kestrav_compass.gau"), folder + "/kestrav_compass.gau");
        const GaugeSearch search = find_gauges({folder});
        ASSERT_EQ(search.gauges.size(), 1u);
        EXPECT_EQ(search.gauges[0].gauge_name, "kestrav_compass");
        ASSERT_EQ(search.warnings.size(), 1u);
        // The warning has to open with the full path of the changed copy, which patched_module
        // returned.
        EXPECT_EQ(search.warnings[0].rfind(broken + ": ", 0), 0u) << search.warnings[0];
        EXPECT_NE(search.warnings[0].find(c.warning), std::string::npos) << search.warnings[0];
    }
}
