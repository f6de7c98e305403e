// gauge-host as a user runs it: each command on the built gauges, with good
// and bad input, judged by exit status, what it prints and what it writes.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/test_paths.h"

namespace {

struct Outcome {
    int status = -1;
    std::string output;  // stdout and stderr together
};

Outcome gauge_host(const std::string& arguments) {
    std::string command = std::string(GAUGE_HOST) + " " + arguments + " 2>&1";
    Outcome run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.output.append(buffer.data(), n);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

const std::string kFlaps = testpaths::module("dunmo.flaps.gau");
const std::string kHeading = testpaths::module("QUARVEL_HDG_SEL.gau");

// Width and height from a PNG's IHDR chunk, or {0, 0} when it is no PNG.
std::pair<uint32_t, uint32_t> png_size(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    if (!in || head[1] != 'P' || head[2] != 'N' || head[3] != 'G') return {0, 0};
    auto be = [&](int at) {
        return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 |
               uint32_t(head[at + 2]) << 8 | head[at + 3];
    };
    return {be(16), be(20)};
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(Cli, info_reports_the_gauge_from_its_records) {
    Outcome run = gauge_host("info " + kFlaps);
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* part : {"dunmo.flaps", "302 x 302", "needle 0x2000", "329 (flaps)",
                             "9-row table", "key 1 action 2", "0x100E0"}) {
        EXPECT_TRUE(contains(run.output, part)) << part << " in:\n" << run.output;
    }
    Outcome heading = gauge_host("info " + kHeading);
    ASSERT_EQ(heading.status, 0) << heading.output;
    EXPECT_TRUE(contains(heading.output, "help 0xA02D")) << heading.output;
    EXPECT_TRUE(contains(heading.output, "x 2..31, y 242..301")) << heading.output;
}

TEST(Cli, render_writes_a_png_of_the_gauge_at_its_size_and_scale) {
    std::string out = testpaths::scratch("cli-flaps.png");
    std::remove(out.c_str());
    Outcome run = gauge_host("render " + kFlaps + " --set flaps=2340 -o " + out);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(png_size(out), std::make_pair(302u, 302u));
    run = gauge_host("render " + kFlaps + " --set 329=2340 --scale 2 -o " + out);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(png_size(out), std::make_pair(604u, 604u));
}

TEST(Cli, click_reports_the_event_and_the_changed_heading) {
    Outcome run = gauge_host("click " + kHeading + " 20,270 --set selected_heading=10");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "0x10158")) << run.output;
    EXPECT_TRUE(contains(run.output, "107 (selected_heading) = 9   (was 10)")) << run.output;
    Outcome miss = gauge_host("click " + kHeading + " 32,270");
    ASSERT_EQ(miss.status, 0) << miss.output;
    EXPECT_TRUE(contains(miss.output, "nothing sent")) << miss.output;
}

TEST(Cli, trace_lists_the_host_calls_of_a_life_cycle_in_order) {
    Outcome run = gauge_host("trace " + kFlaps);
    ASSERT_EQ(run.status, 0) << run.output;
    const char* order[] = {"QueryElements",
                           "InstallElements",
                           "InstallMouseRects",
                           "RegisterMouseRects",
                           "SendKeyEvent(0x000100E0, 0x00000008)",
                           "InitializeElements",
                           "UpdateElements",
                           "GenerateElements",
                           "PlotElements",
                           "UnregisterMouseRects",
                           "KillElements"};
    size_t at = 0;
    for (const char* call : order) {
        size_t found = run.output.find(call, at);
        ASSERT_NE(found, std::string::npos) << call << " after position " << at << " in:\n"
                                            << run.output;
        at = found;
    }
}

TEST(Cli, panel_puts_several_gauges_on_one_sheet) {
    std::string out = testpaths::scratch("cli-panel.png");
    std::remove(out.c_str());
    Outcome run = gauge_host("panel " + kFlaps + " " + kHeading + " -o " + out);
    ASSERT_EQ(run.status, 0) << run.output;
    auto [width, height] = png_size(out);
    EXPECT_GT(width, 302u + 307u);
    EXPECT_GT(height, 311u);
}

TEST(Cli, panel_widens_the_column_of_a_gauge_narrower_than_its_name) {
    std::string out = testpaths::scratch("cli-panel-compass.png");
    std::remove(out.c_str());
    Outcome run = gauge_host("panel " + testpaths::module("kestrav_compass.gau") + " -o " + out);
    ASSERT_EQ(run.status, 0) << run.output;
    auto [width, height] = png_size(out);
    // The gauge is 75 pixels wide; its 15-letter name in 15-pixel bold
    // letters needs well over 100, with the 16-pixel margins either side.
    EXPECT_GT(width, 16u + 100u + 16u);
    EXPECT_GT(height, 30u);
}

TEST(Cli, every_command_has_help) {
    for (const char* command :
         {"", "info ", "render ", "click ", "trace ", "panel ", "variables "}) {
        Outcome run = gauge_host(std::string(command) + "--help");
        EXPECT_EQ(run.status, 0) << command << run.output;
        EXPECT_TRUE(contains(run.output, "usage: gauge-host")) << command << run.output;
    }
    Outcome vars = gauge_host("variables");
    EXPECT_EQ(vars.status, 0);
    EXPECT_TRUE(contains(vars.output, "altitude")) << vars.output;
}

TEST(Cli, bad_input_gives_usage_status_2_and_failures_status_1) {
    std::string text = testpaths::scratch("not-a-gauge.gau");
    std::ofstream(text) << "gauge00=dunmo.flaps, 10, 10\n";
    std::string out = testpaths::scratch("cli-bad.png");
    struct Case {
        std::string arguments;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"", 2, "usage"},
        {"fly " + kFlaps, 2, "unknown command 'fly'"},
        {"render " + kFlaps + " --set wind=3 -o " + out, 2, "unknown variable 'wind'"},
        {"render " + kFlaps + " --set flaps -o " + out, 2, "NAME=VALUE"},
        {"render " + kFlaps + " --set flaps=lots -o " + out, 2, "not a number"},
        {"render " + kFlaps, 2, "-o OUT.png"},
        {"render " + kFlaps + " --scale 0 -o " + out, 2, "--scale"},
        {"click " + kHeading + " 20:270", 2, "not a point"},
        {"info", 2, "one FILE.gau"},
        {"info " + kFlaps + " --colour", 2, "unknown option '--colour'"},
        {"info /no/such/gauge.gau", 1, "gauge-host: error: /no/such/gauge.gau"},
        {"render " + text + " -o " + out, 1, "not a PE file"},
        {"render " + kFlaps + " -o /no/such/folder/x.png", 1, "/no/such/folder/x.png"},
        {"render " + testpaths::fixture("faulty_callbacks.gau") + " -o " + out, 1,
         "faulty_callbacks.gau: function at 0x"},
        {"render " + testpaths::fixture("faulty_callbacks.gau") + " -o " + out, 1,
         "did not return within"},
        {"info " + testpaths::fixture("cyclic_chain.gau"), 1,
         "cyclic_chain.gau: element chain has a cycle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome run = gauge_host(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(contains(run.output, c.says))
            << "expected '" << c.says << "' in: " << run.output;
        if (c.status == 1) {
            EXPECT_TRUE(contains(run.output, "gauge-host: error: ")) << run.output;
        }
    }
}

TEST(Cli, panel_config_draws_the_sample_panel_window_at_its_background_size) {
    const std::string out = testpaths::scratch("sample-panel.png");
    std::remove(out.c_str());
    Outcome run = gauge_host("panel --config " + std::string(SOURCE_DIR) +
                             "/examples/panel/panel.cfg --gauges " + std::string(DIST_DIR) +
                             " --set altitude=3500 -o " + out);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(png_size(out), std::make_pair(820u, 400u));
}

TEST(Cli, panel_config_errors_name_the_line_and_draw_nothing) {
    const std::string dir = testpaths::scratch("cli-panel-config");
    std::system(("mkdir -p " + dir).c_str());
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"[Window00]\ngauge00=dunmo.flops, 1, 2\n",
         "panel.cfg: line 2: gauge00 'dunmo.flops': no such gauge in"},
        {"[Window00]\ngauge00=dunmo.flaps, 1, two\n",
         "panel.cfg: line 2: gauge00 y 'two' is not a whole number"},
        {"[Window00]\nfile=missing.bmp\ngauge00=dunmo.flaps, 1, 2\n",
         "panel.cfg: [window00] file=missing.bmp: "},
    };
    const std::string out = dir + "/out.png";
    for (const Case& c : cases) {
        std::ofstream(dir + "/panel.cfg") << c.text;
        std::remove(out.c_str());
        Outcome run = gauge_host("panel --config " + dir + "/panel.cfg --gauges " +
                                 std::string(DIST_DIR) + " -o " + out);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(contains(run.output, "gauge-host: error: ")) << run.output;
        EXPECT_TRUE(contains(run.output, c.says)) << run.output;
        EXPECT_EQ(png_size(out), std::make_pair(0u, 0u)) << "nothing drawn for " << c.text;
    }
    // A key the simulator ignores is a warning, and the window is drawn.
    std::ofstream(dir + "/panel.cfg") << "[Window00]\ncolour=red\ngauge00=dunmo.flaps, 1, 2, 40\n";
    Outcome run = gauge_host("panel --config " + dir + "/panel.cfg --gauges " +
                             std::string(DIST_DIR) + " -o " + out);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "gauge-host: warning: ")) << run.output;
    EXPECT_TRUE(contains(run.output, "line 2: unknown key 'colour'; skipped")) << run.output;
    EXPECT_EQ(png_size(out), std::make_pair(57u, 58u));
    // --window and --all need --config; a window that is not there is named.
    EXPECT_EQ(gauge_host("panel " + kFlaps + " --all -o " + out).status, 2);
    run = gauge_host("panel --config " + dir + "/panel.cfg --window 3 -o " + out);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "has no [Window03] (its windows: 0)")) << run.output;
}

}  // namespace
