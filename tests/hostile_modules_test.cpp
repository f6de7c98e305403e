// Gauges that attack the host (tests/fixtures/hostile.cpp), each run through
// gauge-host render, click and info as a user would: each ends in a correct
// picture or one clear error line naming the file and the cause, and never
// in a crash, a hang or a host that grows without bound.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/live/live_gauge.h"
#include "support/host_runs.h"
#include "support/test_paths.h"

using namespace gaugehost;

namespace {

using testhost::gauge_host;
using testhost::HostRun;

struct Attack {
    const char* module;
    const char* error;  // what the one error line says, or null for a clean run
};

const Attack kAttacks[] = {
    {"hostile_far_positions.gau", nullptr},
    {"hostile_update_loop.gau",
     "used up its budget of 40000000 units (guest instructions, host "
     "calls and drawing) on nested calls"},
    {"hostile_reentrant.gau",
     "of one routine call; the limit is 10000 [in a value callback of the "
     "needle 0x5000 at 0x"},
    {"hostile_install_loop.gau",
     "used up its budget of 40000000 units (guest instructions, host "
     "calls and drawing) on reading the mouse list [in Install]"},
    {"hostile_key_flood.gau", "called SendKeyEvent as host call number 10001"},
    {"hostile_many_sprites.gau",
     "draw from 133171552 bitmap pixels in all; the host draws from "
     "at most 4194304"},
    {"hostile_privileged.gau", "privileged instruction in at 0x"},
    {"hostile_trace_flood.gau", nullptr},
    {"hostile_self_modifying.gau", "writes into its own code at 0x"},
    {"hostile_slow_draw.gau",
     "did not return within the routine call's time limit; it ran out of time: over "},
    {"hostile_code_flood.gau", "translated more than 32 KiB of distinct code in one routine call"},
    {"hostile_readonly_stack.gau",
     "lies in read-only memory: the host would write a nested call's frame at 0x"},
};

// Under the sanitizers a run carries their shadow memory too.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMemoryLimitKb = 400 * 1024;
#else
constexpr long kMemoryLimitKb = 100 * 1024;
#endif

TEST(HostileModules, each_ends_in_a_picture_or_one_clear_error_line_within_bounded_memory) {
    const std::string png = testpaths::scratch("hostile_" + std::to_string(getpid()) + ".png");
    for (const Attack& attack : kAttacks) {
        const std::string path = testpaths::fixture(attack.module);
        const std::vector<std::vector<std::string>> commands = {
            {"render", path, "-o", png}, {"click", path, "20,20"}, {"info", path}};
        for (const auto& command : commands) {
            const HostRun run = gauge_host(command);
            const std::string what = command[0] + " " + attack.module + ":\n" + run.output;
            EXPECT_LT(run.max_rss_kb, kMemoryLimitKb) << what;
            // render runs every routine, so an attack shows there; click and
            // info run fewer (info no Draw, click no Draw) and may end cleanly.
            if (!attack.error || (command[0] != "render" && run.status == 0)) {
                EXPECT_EQ(run.status, 0) << what;
                continue;
            }
            EXPECT_EQ(run.status, 1) << what;
            EXPECT_EQ(run.output.rfind("gauge-host: error: " + path + ": ", 0), 0u) << what;
            EXPECT_NE(run.output.find(attack.error), std::string::npos) << what;
            EXPECT_LT(run.output.size(), 400u) << "a short line: " << what;
            EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << what;
        }
    }
}

// What a streamed report held: its line count, first and last lines, and
// how many lines start with each of some prefixes.
struct StreamedReport {
    int status = -1;
    long max_rss_kb = 0;
    std::string errors;  // standard error
    size_t lines = 0;
    std::string first, last;
    std::vector<size_t> starting_with;
};

// gauge-host `args` with its report read through a pipe as it comes, so
// that neither the test nor a file holds it, under an address space of
// `address_space` bytes and gauge_host's other limits.
StreamedReport streamed_report(const std::vector<std::string>& args,
                               const std::vector<std::string>& prefixes, rlim_t address_space) {
    const std::string err = testpaths::scratch("streamed_errors_" + std::to_string(getpid()));
    StreamedReport report;
    report.starting_with.assign(prefixes.size(), 0);
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return report;
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        if (!std::freopen(err.c_str(), "w", stderr)) _exit(126);
        testhost::become_gauge_host(args, address_space);
    }
    close(pipe_ends[1]);
    std::string line;
    auto take = [&] {
        ++report.lines;
        if (report.lines == 1) report.first = line;
        report.last = line;
        for (size_t i = 0; i < prefixes.size(); ++i)
            report.starting_with[i] += line.rfind(prefixes[i], 0) == 0;
        line.clear();
    };
    char buffer[65536];
    ssize_t n;
    while ((n = read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                take();
            } else {
                line += buffer[i];
            }
        }
    }
    if (!line.empty()) take();
    close(pipe_ends[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    report.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    report.max_rss_kb = usage.ru_maxrss;
    if (FILE* f = std::fopen(err.c_str(), "r")) {
        while ((n = ssize_t(std::fread(buffer, 1, sizeof buffer, f))) > 0)
            report.errors.append(buffer, size_t(n));
        std::fclose(f);
    }
    return report;
}

TEST(HostileModules, a_trace_of_thousands_of_updates_streams_in_bounded_memory) {
    // 9,990 UpdateElements over 255 needles: 5.1 million lines, which a
    // trace that held its report needed gigabytes for. The emulator's
    // translation buffer alone takes 1 GiB of address space.
#if defined(__SANITIZE_ADDRESS__)
    const rlim_t space = RLIM_INFINITY;
#else
    const rlim_t space = rlim_t{3} << 29;
#endif
    const StreamedReport run =
        streamed_report({"trace", testpaths::fixture("hostile_trace_flood.gau")},
                        {"  UpdateElements(", "    element 256 needle 0x5000 at ",
                         "    element 256 needle points "},
                        space);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.first, "ModuleInit");
    EXPECT_EQ(run.last, "ModuleDeinit");
    // Each UpdateElements with its own 255 values read and 255 needles placed.
    EXPECT_EQ(run.starting_with, (std::vector<size_t>{9'990, 9'990, 9'990}));
    // Nine steps and nine other host calls around them.
    EXPECT_EQ(run.lines, 9u + 9u + 9'990u * (1 + 2 * 255));
    EXPECT_LT(run.max_rss_kb, kMemoryLimitKb);
}

TEST(HostileModules, a_sheet_too_large_is_refused_before_its_next_frame_is_scaled) {
    const std::string flaps = testpaths::module("dunmo.flaps.gau");
    // Two flap indicators at 16 x: 9664 x 4832 pixels, past 2^25.
    const HostRun run =
        gauge_host({"panel", flaps, flaps, "--scale", "16", "-o", testpaths::scratch("big.png")});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("would be 9664 x 4832 pixels; pictures are at most 16384 pixels "
                              "a side and 33554432 pixels in all"),
              std::string::npos)
        << run.output;
    // One scaled frame (4832 x 4832 x 3 bytes, 70 MB) at most, never the second.
    EXPECT_LT(run.max_rss_kb, kMemoryLimitKb + 60 * 1024) << run.output;
}

TEST(HostileModules, a_picture_too_large_for_its_width_is_refused_before_it_is_drawn) {
    const HostRun run = gauge_host({"render", testpaths::module("ADI.gau"), "--width", "8192", "-o",
                                    testpaths::scratch("wide.png")});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("would be 8192 x 8192 pixels"), std::string::npos) << run.output;
    EXPECT_LT(run.max_rss_kb, kMemoryLimitKb) << run.output;
}

TEST(HostileModules, an_address_space_too_small_for_the_emulator_is_one_error_line_of_ours) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than any limit";
#endif
    const HostRun run = gauge_host({"info", testpaths::module("dunmo.flaps.gau")}, 600u << 20);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output.rfind("gauge-host: error: ", 0), 0u) << run.output;
    EXPECT_NE(run.output.find("cannot start the x86 emulator"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
}

TEST(HostileModules, a_picture_that_cannot_be_written_says_why) {
    const HostRun run = gauge_host({"render", testpaths::module("dunmo.flaps.gau"), "-o",
                                    testpaths::scratch("no-such-folder/x.png")});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("No such file or directory"), std::string::npos) << run.output;
}

TEST(BoundedRecords, the_call_record_and_the_key_events_keep_the_latest_thousands_only) {
    LiveGauge live(testpaths::module("QUARVEL_HDG_SEL.gau"));
    live.open();
    for (int i = 0; i < 5000; ++i) live.frame();  // two calls a frame
    const auto& calls = live.gauge().services().calls();
    EXPECT_GE(calls.size(), kKeptCalls);
    EXPECT_LE(calls.size(), 2 * kKeptCalls);
    EXPECT_EQ(calls.back().service, "PlotElements");
    for (uint32_t i = 0; i < 20'000; ++i) live.sim().send_key_event(0x12345, i);
    EXPECT_EQ(live.sim().events_sent(), 20'000u);
    EXPECT_LE(live.sim().events().size(), 2 * kKeptEvents);
    EXPECT_LE(live.sim().log().size(), 2 * kKeptEvents);
    EXPECT_EQ(live.sim().events().back().value, 19'999u);
    // A click still reports its own event, however many came before it.
    const ClickResult click = live.click(20, 270);  // the SEL knob's left half
    ASSERT_EQ(click.events.size(), 1u);
    EXPECT_EQ(click.events[0].event_id, 0x10158u);
    live.gauge().services().keep_calls(0);
    live.frame();
    EXPECT_TRUE(live.gauge().services().calls().empty());
    live.close();
}

TEST(HostileModules, elements_and_mouse_boxes_at_the_ends_of_int32_leave_the_gauge_alone) {
    LiveGauge live(testpaths::fixture("hostile_far_positions.gau"));
    live.open();
    const Frame& frame = live.frame();
    ASSERT_EQ(frame.width, 60u);
    ASSERT_EQ(frame.height, 40u);
    // Only the sprite on the gauge (16 x 16 at 30, 10) covers the background.
    const DibBitmap& background = live.gauge().module().bitmap(0x1000);
    size_t differing = 0;
    for (uint32_t y = 0; y < 40; ++y) {
        for (uint32_t x = 0; x < 60; ++x) {
            const bool sprite = x >= 30 && x < 46 && y >= 10 && y < 26;
            if (!sprite && !(frame.at(x, y) == background.at(x, y))) ++differing;
        }
    }
    EXPECT_EQ(differing, 0u);
    // Its window's own orange pixel at (12, 3) shows through at (42, 13).
    EXPECT_EQ(frame.at(42, 13), (Rgb{255, 128, 0}));
    // The far boxes hold no gauge pixel, whatever their offsets add up to.
    for (auto [x, y] : {std::pair{0, 0}, {5, 5}, {59, 39}, {-2, -2}}) {
        const ClickResult click = live.click(x, y);
        EXPECT_FALSE(click.clicked) << x << "," << y;
        EXPECT_TRUE(click.events.empty());
    }
    live.close();
}

}  // namespace
