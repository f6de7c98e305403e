// A recorded flight replayed: the cursor turns replay time into the line
// due, the player brings each field to its newest value at that line, what
// the path names is read within bounds (or refused by name), and the shipped
// recording flown through the gauges draws, at three moments, exactly what
// `gauge-host render --set` draws for the same values.

#include "host/feed/feed_recording.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/error.h"
#include "host/feed/recording_replay.h"
#include "host/live/live_gauge.h"
#include "host/sim/sim.h"
#include "support/host_runs.h"
#include "support/test_paths.h"

using namespace gaugehost;

namespace {

int32_t token(const char* name) { return *variable_token(name); }

const std::string kFlight = std::string(SOURCE_DIR) + "/examples/flightgear/climbing-turn.csv";

std::string line_of(double altitude) {
    char text[128];
    std::snprintf(text, sizeof text, "%.1f,29.92,1,2,90,91,180,5000,0.5", altitude);
    return text;
}

TEST(FeedRecording, the_cursor_turns_replay_time_into_the_line_due) {
    struct Case {
        size_t lines;
        double rate, speed, seconds;
        size_t line;
        bool ended;
    };
    const Case cases[] = {
        {201, 10, 1, 0, 0, false},       {201, 10, 1, 0.05, 0, false},  // between two lines
        {201, 10, 1, 0.1, 1, false},     {201, 10, 1, 2.3, 23, false},  // due exactly then
        {201, 10, 1, 19.99, 199, false}, {201, 10, 1, 20, 200, true},   // the last line: the end
        {201, 10, 1, 500, 200, true},    {201, 10, 1, -3, 0, false},    // before the start
        {201, 10, 4, 2.3, 92, false},    {201, 10, 4, 5, 200, true},    // four times as fast
        {201, 5, 1, 2.3, 11, false},     {201, 50, 0.5, 1, 25, false},  // other rates
        {1, 10, 1, 0, 0, true},
    };
    for (const Case& c : cases) {
        const RecordingCursor cursor(c.lines, c.rate, c.speed);
        EXPECT_EQ(cursor.line_at(c.seconds), c.line)
            << c.lines << " lines at " << c.rate << " Hz x" << c.speed << ", " << c.seconds << " s";
        EXPECT_EQ(cursor.ended_at(c.seconds), c.ended) << c.seconds << " s";
    }
    EXPECT_DOUBLE_EQ(RecordingCursor(201, 10, 1).length(), 20);
    EXPECT_DOUBLE_EQ(RecordingCursor(201, 10, 4).length(), 5);
}

TEST(FeedRecording, the_player_holds_each_field_at_its_newest_value_up_to_the_line) {
    const FeedRecording r = FeedRecording::from_bytes(
        "flight.csv", line_of(1000) + "\n" + line_of(1100) + "\nnot a line\n" +
                          "nan,29.50,1,2,90,91,180,5000,0.5\r\n\n" + line_of(1400) + "\n");
    EXPECT_EQ(r.lines(), 5u) << "a blank line takes no time; a malformed one keeps its place";
    EXPECT_EQ(r.malformed(), 1u);
    EXPECT_EQ(r.refused_fields(), 1u);
    RecordingPlayer player(r);
    std::map<int32_t, double> sim;
    const auto apply = [&](int32_t t, double v) { sim[t] = v; };
    player.play_to(1, apply);
    EXPECT_EQ(sim[token("altitude")], 1100);
    player.play_to(3, apply);  // the refused altitude keeps 1100; the setting applies
    EXPECT_EQ(sim[token("altitude")], 1100);
    EXPECT_EQ(sim[token("baro_setting")], 29.5);
    player.play_to(99, apply);  // held to the last line
    EXPECT_EQ(sim[token("altitude")], 1400);
    player.play_to(0, apply);  // back to the start
    EXPECT_EQ(sim[token("altitude")], 1000);
    EXPECT_EQ(sim[token("baro_setting")], 29.92);
}

// What the path names, each read at once and in bounded memory: an error
// naming the file, or lines skipped and counted.
TEST(FeedRecording, whatever_the_path_names_is_read_within_bounds_or_refused_by_name) {
    const std::string folder = testpaths::empty_scratch_folder("feed-recordings");
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
        return folder + "/" + name;
    };
    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = folder + "/huge.csv";
    {
        std::ofstream(huge) << line_of(1) << "\n";
        std::filesystem::resize_file(huge, kRecordingBytes + 1);  // sparse: no disk taken
    }
    struct Refused {
        std::string path, says;
    };
    const Refused refused[] = {
        {write("empty.csv", ""), "is empty"},
        {write("blank.csv", "\n\r\n\n"), "is empty"},
        {folder, "is a folder, not a recorded flight"},
        {fifo, "is a FIFO, not a regular file"},
        {"/dev/zero", "is a character device, not a regular file"},
        {folder + "/missing.csv", "No such file or directory"},
        {huge, "is larger than 64 MiB"},
        {write("junk.bin", std::string("\x7f"
                                       "ELF\x01\x01\x00\xff\xfe\n\x00\x01,2\n",
                                       15)),
         "holds no line of 9 numbers separated by commas (of 2 lines)"},
        {write("eight.csv", "1,2,3,4,5,6,7,8\n"), "holds no line of 9 numbers"},
    };
    for (const Refused& r : refused) {
        try {
            FeedRecording::read(r.path);
            ADD_FAILURE() << r.path << " was read";
        } catch (const HostError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(r.path, 0), 0u) << what;
            EXPECT_NE(what.find(r.says), std::string::npos) << what;
        }
    }
    // Megabytes without a newline, then binary junk, between good lines:
    // each skipped and counted, the good lines kept in their places.
    std::string mixed = line_of(100) + "\n" + std::string(3 << 20, '7') + "\n" + line_of(200) +
                        "\n" + std::string("\x00\xff\x10,\x80", 5) + "\n" + line_of(300);
    const FeedRecording r = FeedRecording::read(write("mixed.csv", mixed));
    EXPECT_EQ(r.lines(), 5u);
    EXPECT_EQ(r.malformed(), 2u);
    EXPECT_TRUE(r.sample(1).malformed);
    EXPECT_EQ(*r.sample(4).values[0], 300) << "the last line needs no newline";
}

TEST(FeedRecording, a_replay_sets_the_lines_and_says_when_the_recording_ended) {
    const FeedRecording r = FeedRecording::from_bytes(
        "flight.csv", line_of(1000) + "\n" + line_of(2000) + "\n" + line_of(3000) + "\n");
    std::mutex lock;
    std::condition_variable told;
    std::vector<std::string> statuses;
    std::map<int32_t, double> sim;
    {
        ReplayPace pace;
        pace.rate = 10;
        pace.speed = 100;  // the three lines in 20 ms
        RecordingReplay replay(
            r, pace,
            [&](int32_t t, double v) {
                std::lock_guard<std::mutex> hold(lock);
                sim[t] = v;
            },
            [&](const std::string& s) {
                std::lock_guard<std::mutex> hold(lock);
                statuses.push_back(s);
                told.notify_all();
            });
        std::unique_lock<std::mutex> hold(lock);
        told.wait_for(hold, std::chrono::seconds(20), [&] { return statuses.size() == 2; });
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"", kRecordingEnded}));
    EXPECT_EQ(sim[token("altitude")], 3000) << "the last values stay";
}

// A PNG read back through Cairo, as 0xRRGGBB; empty when it is no PNG.
std::vector<uint32_t> read_png(const std::string& path, int& width, int& height) {
    std::vector<uint32_t> pixels;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    width = height = 0;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(s);
        width = cairo_image_surface_get_width(s);
        height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < height; ++y) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
            for (int x = 0; x < width; ++x) pixels.push_back(row[x] & 0xFFFFFF);
        }
    }
    cairo_surface_destroy(s);
    return pixels;
}

std::vector<uint32_t> frame_pixels(const Frame& f) {
    std::vector<uint32_t> out;
    for (uint32_t y = 0; y < f.height; ++y) {
        for (uint32_t x = 0; x < f.width; ++x) {
            const Rgb c = f.at(x, y);
            out.push_back(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
        }
    }
    return out;
}

// The shipped recording (a climbing right turn, flaps running up) flown
// through each gauge to three moments of its replay: each frame is, pixel
// for pixel, what `gauge-host render --set` draws for that moment's line.
TEST(FeedRecording, the_recorded_flight_draws_at_three_moments_what_render_set_draws) {
    const FeedRecording flight = FeedRecording::read(kFlight);
    ASSERT_EQ(flight.malformed(), 0u);
    ASSERT_GE(flight.lines(), 100u);
    const RecordingCursor cursor(flight.lines(), 10, 2);  // replayed twice as fast
    const std::vector<std::string> gauges = {"kestrav_altimeter.gau", "ADI.gau",
                                             "QUARVEL_HDG_SEL.gau", "kestrav_compass.gau",
                                             "dunmo.flaps.gau"};
    const double moments[] = {1.2, 3.05, 7.5};  // seconds of the replay
    for (const std::string& file : gauges) {
        LiveGauge live(testpaths::module(file));
        live.open();
        RecordingPlayer player(flight);
        std::vector<uint32_t> first;
        for (const double at : moments) {
            const size_t line = cursor.line_at(at);
            player.play_to(line, [&](int32_t t, double v) { live.sim().set(t, v); });
            const std::vector<uint32_t> flown = frame_pixels(live.frame());
            // The same line's values as --set takes them.
            std::vector<std::string> args = {"render", testpaths::module(file)};
            const FeedSample s = flight.sample(line);
            for (size_t i = 0; i < kFeedFields; ++i) {
                char value[64];
                std::snprintf(value, sizeof value, "%.17g", *s.values[i]);
                args.push_back("--set");
                args.push_back(std::string(feed_fields()[i].variable) + "=" + value);
            }
            const std::string png = testpaths::scratch("feed-moment-" + file + ".png");
            args.insert(args.end(), {"-o", png});
            const testhost::HostRun run = testhost::gauge_host(args);
            ASSERT_EQ(run.status, 0) << run.output;
            int w = 0, h = 0;
            const std::vector<uint32_t> rendered = read_png(png, w, h);
            ASSERT_EQ(uint32_t(w), live.frame_drawn().width) << file;
            ASSERT_EQ(uint32_t(h), live.frame_drawn().height) << file;
            size_t differ = 0;
            for (size_t i = 0; i < rendered.size(); ++i) differ += rendered[i] != flown[i];
            EXPECT_EQ(differ, 0u) << file << " at " << at << " s (line " << line << ")";
            if (first.empty()) {
                first = flown;
            } else {
                EXPECT_NE(flown, first) << file << ": the flight moves it by " << at << " s";
            }
        }
    }
}

}  // namespace
