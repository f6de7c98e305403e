// The simulator's lines over UDP, sent by the test to 127.0.0.1: the
// variables follow, a malformed line is skipped and counted, a NaN field is
// refused alone, and a flood ends with the newest values without growing
// memory.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/error.h"
#include "host/feed/simulator_input.h"
#include "host/feed/udp_feed.h"
#include "host/sim/sim.h"

using namespace gaugehost;

namespace {

int32_t token(const char* name) { return *variable_token(name); }

// A UDP socket that sends to the feed's port.
class Sender {
  public:
    explicit Sender(int port) : socket_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    }
    ~Sender() { ::close(socket_); }
    void send(const std::string& packet) {
        EXPECT_EQ(::send(socket_, packet.data(), packet.size(), 0), ssize_t(packet.size()));
    }

  private:
    int socket_;
};

// Waits until `done` holds; gives up (and the test fails on what it then
// checks) after a long while, for a feed that never delivers.
bool wait_for(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct FeedFixture : ::testing::Test {
    Sim sim;
    std::mutex warnings_lock;
    std::vector<std::string> warnings;
    UdpFeed feed{0, [this](int32_t t, double v) { sim.set(t, v); },
                 [this](const std::string& w) {
                     std::lock_guard<std::mutex> hold(warnings_lock);
                     warnings.push_back(w);
                 }};
    Sender sender{feed.port()};

    void lines_arrive(uint64_t lines) {
        ASSERT_TRUE(wait_for([&] { return feed.counts().lines >= lines; }))
            << feed.counts().lines << " lines of " << lines;
        // The values of a batch are set after its lines are counted.
        ASSERT_TRUE(wait_for([&] {
            const FeedCounts c = feed.counts();
            return c.applied > 0 || c.malformed == c.lines;
        }));
    }
};

TEST_F(FeedFixture, the_variables_follow_the_lines) {
    sender.send("4000.5,29.92,2.5,15,90,92,100,4500,0.5\n");
    lines_arrive(1);
    ASSERT_TRUE(wait_for([&] { return sim.get(token("flaps")) == 8190; }));
    EXPECT_DOUBLE_EQ(sim.get(token("altitude")), 4000.5);
    EXPECT_DOUBLE_EQ(sim.get(token("bank")), 15);
    EXPECT_DOUBLE_EQ(sim.get(token("compass_heading")), 92);
    EXPECT_DOUBLE_EQ(sim.get(token("altitude_marker")), 4500);
    sender.send("4100,29.80,-1,-10,95,96,100,4500,0\n");
    ASSERT_TRUE(wait_for([&] { return sim.get(token("altitude")) == 4100; }));
    EXPECT_DOUBLE_EQ(sim.get(token("baro_setting")), 29.80);
    EXPECT_DOUBLE_EQ(sim.get(token("bank")), -10);
    EXPECT_DOUBLE_EQ(sim.get(token("flaps")), 0);
}

TEST_F(FeedFixture, a_malformed_line_is_skipped_counted_and_told_once) {
    sender.send("1000,29.92,0,0,0,0,0,0,0\n");
    lines_arrive(1);
    ASSERT_TRUE(wait_for([&] { return sim.get(token("altitude")) == 1000; }));
    for (int i = 0; i < 50; ++i) sender.send("2000,29.92,zero,0,0,0,0,0,0\n");
    sender.send("3000,29.92,0,0\n");
    sender.send("1500,29.92,0,0,0,0,0,0,0\n");
    ASSERT_TRUE(wait_for([&] { return sim.get(token("altitude")) == 1500; }));
    ASSERT_TRUE(wait_for([&] { return feed.counts().lines == 53; }));
    EXPECT_EQ(feed.counts().malformed, 51u);
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> hold(warnings_lock);
        return !warnings.empty();
    }));
    std::lock_guard<std::mutex> hold(warnings_lock);
    // 51 bad lines sent at once: one warning (a second one only if the
    // batch straddled a second), naming the port.
    EXPECT_LE(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("127.0.0.1:" + std::to_string(feed.port())), std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[0].find("malformed line"), std::string::npos) << warnings[0];
}

TEST_F(FeedFixture, a_nan_field_is_refused_and_the_others_apply) {
    sender.send("1000,29.92,5,5,10,10,10,1000,0\n");
    ASSERT_TRUE(wait_for([&] { return sim.get(token("altitude")) == 1000; }));
    sender.send("2000,29.92,nan,7,inf,10,10,1000,0\n");
    ASSERT_TRUE(wait_for([&] { return sim.get(token("altitude")) == 2000; }));
    EXPECT_DOUBLE_EQ(sim.get(token("pitch")), 5);     // kept
    EXPECT_DOUBLE_EQ(sim.get(token("bank")), 7);      // applied
    EXPECT_DOUBLE_EQ(sim.get(token("heading")), 10);  // kept
    EXPECT_EQ(feed.counts().refused_fields, 2u);
    EXPECT_EQ(feed.counts().malformed, 0u);
}

size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

TEST_F(FeedFixture, a_flood_ends_with_the_newest_values_in_fixed_memory) {
    sender.send("0,29.92,0,0,0,0,0,0,0\n");
    ASSERT_TRUE(wait_for([&] { return feed.counts().applied > 0; }));
    const size_t before = resident_bytes();
    constexpr int kPackets = 100000, kSteady = 1000;
    // Written into one buffer: the test's own allocations stay out of the
    // memory measured (a sanitizer build keeps freed blocks a while).
    std::string line;
    line.reserve(64);
    for (int i = 0; i < kPackets - kSteady; ++i) {
        char text[64];
        const int n = std::snprintf(text, sizeof text, "%d,29.92,1,2,3,4,5,6,0.1\n", i);
        line.assign(text, size_t(n));
        sender.send(line);
    }
    const std::string steady = "4321,30.01,-3,12,180,181,182,5000,1\n";
    // The simulator at rest writes the same line again and again; the
    // kernel drops what a full socket cannot take, so it goes on (a line a
    // millisecond, as long as the feed is behind) until the feed has it.
    for (int i = 0; i < kSteady; ++i) sender.send(steady);
    int resent = 0;
    ASSERT_TRUE(wait_for([&] {
        if (sim.get(token("altitude")) == 4321) return true;
        if (resent < 20000) {
            sender.send(steady);
            ++resent;
        }
        return false;
    }));
    // Lines still queued behind it carry the same values.
    ASSERT_TRUE(wait_for([&] {
        const uint64_t n = feed.counts().lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return feed.counts().lines == n;
    }));
    EXPECT_DOUBLE_EQ(sim.get(token("altitude")), 4321);
    EXPECT_DOUBLE_EQ(sim.get(token("baro_setting")), 30.01);
    EXPECT_DOUBLE_EQ(sim.get(token("bank")), 12);
    EXPECT_DOUBLE_EQ(sim.get(token("flaps")), kFullFlapRaw);
    const FeedCounts c = feed.counts();
    EXPECT_LE(c.lines, uint64_t(kPackets) + 1 + uint64_t(resent));
    EXPECT_GT(c.lines, uint64_t(kSteady));
    // Fewer sets than lines: a batch of packets is applied once.
    EXPECT_LT(c.applied, c.lines);
    EXPECT_LT(resident_bytes(), before + 4 * 1024 * 1024)
        << "resident memory grew from " << before << " to " << resident_bytes() << " bytes";
}

TEST(UdpFeedErrors, a_port_in_use_is_refused_naming_it) {
    UdpFeed first(
        0, [](int32_t, double) {}, [](const std::string&) {});
    try {
        UdpFeed second(
            first.port(), [](int32_t, double) {}, [](const std::string&) {});
        FAIL() << "a second feed on one port";
    } catch (const HostError& e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(first.port())),
                  std::string::npos)
            << e.what();
    }
}

TEST(WarningPace, one_warning_a_second_at_most) {
    using namespace std::chrono;
    WarningPace pace;
    const steady_clock::time_point t0{};
    EXPECT_TRUE(pace.due(t0 + seconds(5)));
    EXPECT_FALSE(pace.due(t0 + seconds(5) + milliseconds(1)));
    EXPECT_FALSE(pace.due(t0 + seconds(5) + milliseconds(999)));
    EXPECT_TRUE(pace.due(t0 + seconds(6)));
    EXPECT_FALSE(pace.due(t0 + seconds(6) + milliseconds(500)));
    EXPECT_TRUE(pace.due(t0 + seconds(9)));
}

TEST(FeedWatch, a_second_without_a_line_is_a_lost_feed_and_a_line_ends_it) {
    using namespace std::chrono;
    FeedWatch watch;
    const steady_clock::time_point t0{};
    struct Step {
        int at_ms;
        bool line;  // a line comes at that moment
        const char* status;
    };
    const Step steps[] = {
        {0, false, kFeedWaiting}, {5000, false, kFeedWaiting},  // nothing yet: no loss
        {5000, true, ""},         {5999, false, ""},            // within a second
        {6000, false, kFeedLost}, {9000, false, kFeedLost},     // a second, and on
        {9000, true, ""},         {9100, true, ""},
        {10099, false, ""},       {10100, false, kFeedLost},
    };
    for (const Step& s : steps) {
        if (s.line) watch.line(t0 + milliseconds(s.at_ms));
        EXPECT_EQ(watch.status(t0 + milliseconds(s.at_ms)), s.status) << s.at_ms << " ms";
    }
}

// The feed's own clock this once: it says "feed lost" when the lines stop,
// and takes it back when they come again (its words, in order; not when).
TEST(UdpFeedStatus, the_feed_says_it_is_lost_when_lines_stop_and_found_when_they_come) {
    std::mutex lock;
    std::vector<std::string> told;
    Sim sim;
    UdpFeed feed(
        0, [&](int32_t t, double v) { sim.set(t, v); }, [](const std::string&) {},
        [&](const std::string& s) {
            std::lock_guard<std::mutex> hold(lock);
            told.push_back(s);
        });
    const auto told_count = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return told.size();
    };
    Sender sender(feed.port());
    ASSERT_TRUE(wait_for([&] { return told_count() >= 1; }));
    sender.send("4000,29.92,0,0,90,90,90,4000,0\n");
    ASSERT_TRUE(wait_for([&] { return told_count() >= 3; })) << "found, then lost";
    EXPECT_EQ(sim.get(token("altitude")), 4000) << "the last values stay";
    sender.send("4100,29.92,0,0,90,90,90,4000,0\n");
    ASSERT_TRUE(wait_for([&] { return told_count() >= 4; }));
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(told, (std::vector<std::string>{kFeedWaiting, "", kFeedLost, ""}));
}

// A UDP socket on a free port of 127.0.0.1 that the simulator's input is
// sent to: what came, line by line.
class InputListener {
  public:
    InputListener() : socket_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        socklen_t size = sizeof at;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&at), &size);
        port_ = ntohs(at.sin_port);
        timeval wait{20, 0};  // a line that never comes fails the test, not the run
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~InputListener() { ::close(socket_); }
    int port() const { return port_; }
    std::string next() {
        char buffer[512];
        const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
        return n < 0 ? "(nothing)" : std::string(buffer, size_t(n));
    }

  private:
    int socket_;
    int port_ = 0;
};

TEST(SimulatorInput, our_settings_go_back_and_the_simulators_own_do_not) {
    InputListener listener;
    Sim sim;
    const int32_t bug = token("selected_heading"), baro = token("baro_setting");
    SimulatorInput input(listener.port(), [&](int32_t t) { return sim.get(t); });
    const auto set = [&](int32_t t, double v) {
        sim.set(t, v);
        input.check();  // as every change of the served panel does
    };
    EXPECT_FALSE(input.check()) << "nothing turned yet";
    // The simulator's own values, through the feed: never sent back.
    input.from_feed(bug, 270, set);
    input.from_feed(baro, 30.12, set);
    input.from_feed(token("altitude"), 4000, set);
    EXPECT_EQ(input.sent(), 0u);
    // Turned on our side: both settings, in the protocol's order.
    set(bug, 271);
    EXPECT_EQ(listener.next(), "271.0,30.12\n");
    set(baro, 30.13);
    EXPECT_EQ(listener.next(), "271.0,30.13\n");
    set(token("altitude"), 4100);  // not a setting the simulator takes
    EXPECT_EQ(input.sent(), 2u);
    // The simulator follows, and says so: nothing goes back.
    input.from_feed(bug, 271, set);
    input.from_feed(baro, 30.13, set);
    EXPECT_EQ(input.sent(), 2u);
    EXPECT_EQ(input_line({5.25, 29.921}), "5.2,29.92\n");
}

// The simulator's lines lag behind ours: its old setting, written after
// ours went, does not undo our clicks; once it writes ours back (to the
// line's decimals) it is its own again; one it keeps writing past the wait
// wins.
TEST(SimulatorInput, a_setting_sent_stands_until_the_simulator_writes_it_back_or_the_wait_ends) {
    InputListener listener;
    Sim sim;
    const int32_t bug = token("selected_heading"), baro = token("baro_setting");
    SimulatorInput::Clock::time_point now{};
    SimulatorInput input(
        listener.port(), [&](int32_t t) { return sim.get(t); }, [&] { return now; });
    const auto set = [&](int32_t t, double v) {
        sim.set(t, v);
        input.check();
    };
    input.from_feed(bug, 300, set);
    set(bug, 299);  // two clicks in quick succession
    set(bug, 298);
    EXPECT_EQ(listener.next(), "299.0,29.92\n");
    EXPECT_EQ(listener.next(), "298.0,29.92\n");
    now += std::chrono::milliseconds(100);
    input.from_feed(bug, 300, set);  // its lines from before our clicks
    input.from_feed(bug, 299, set);
    EXPECT_EQ(sim.get(bug), 298) << "both clicks count";
    input.from_feed(bug, 298, set);  // it took ours
    now += std::chrono::seconds(5);
    input.from_feed(bug, 250, set);  // and then turned its bug itself
    EXPECT_EQ(sim.get(bug), 250);
    // 29.92 + 0.01 is not 29.93 to the last bit; written back as "29.93" it is ours.
    set(baro, sim.get(baro) + 0.01);
    EXPECT_EQ(listener.next(), "250.0,29.93\n");
    input.from_feed(baro, 29.93, set);
    EXPECT_EQ(input.sent(), 3u) << "what came back is not sent again";
    // A setting the simulator does not take: past the wait, its own wins.
    set(baro, 30.5);
    EXPECT_EQ(listener.next(), "250.0,30.50\n");
    now += kInputConfirmWait - std::chrono::milliseconds(1);
    input.from_feed(baro, 29.93, set);
    EXPECT_EQ(sim.get(baro), 30.5);
    now += std::chrono::milliseconds(1);
    input.from_feed(baro, 29.93, set);
    EXPECT_EQ(sim.get(baro), 29.93);
    EXPECT_EQ(input.sent(), 4u);
}

}  // namespace
