// A served panel under attack, the way a hostile module or client would
// try it: concurrent clients against gauges that flood the simulator from
// Draw, that are slow, that fault after replacing their mouse list, and
// clients that send their requests a byte at a time. The server answers
// everyone else throughout.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/served_panel.h"
#include "support/test_paths.h"

using namespace gaugehost;
using nlohmann::json;
using testserve::Answer;
using testserve::send;
using testserve::Served;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kFlapFrame = "/api/frame/dunmo.flaps.png";

// A TCP connection from a given loopback address, or -1.
int connect_from(const std::string& source, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What the server sends within `milliseconds`, up to its close.
std::string read_for(int fd, int milliseconds) {
    std::string got;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, size_t(n));
    }
    return got;
}

}  // namespace

// Two copies of a gauge whose Draw sends 9,000 key events, their frames
// fetched at once, while its knob is clicked: each click reports its own
// event and change, and none of the simulator's changes is lost.
TEST(WebHostile, draws_that_flood_key_events_and_knob_clicks_at_once_lose_nothing) {
    Served served(
        {testpaths::fixture("hostile_key_draw.gau"), testpaths::fixture("hostile_key_draw.gau")});
    const std::vector<std::string> frames = {"/api/frame/hostile_key_draw.png",
                                             "/api/frame/hostile_key_draw-2.png"};
    constexpr int kFrames = 12, kClicks = 40;
    std::atomic<int> bad_frames{0}, bad_clicks{0};
    std::vector<std::thread> clients;
    for (const std::string& frame : frames) {
        for (int copy = 0; copy < 2; ++copy) {
            clients.emplace_back([&, frame] {
                httplib::Client c = served.client();
                for (int i = 0; i < kFrames; ++i) {
                    if (send(c, "GET", frame).status != 200) ++bad_frames;
                }
            });
        }
    }
    for (const char* gauge : {"hostile_key_draw", "hostile_key_draw-2"}) {
        clients.emplace_back([&, gauge] {
            httplib::Client c = served.client();
            for (int i = 0; i < kClicks; ++i) {
                // A gauge busy past its wait refuses the click, untouched,
                // and says to try again (503): a loaded machine (a sanitizer
                // build beside other suites) may see that, and tries again.
                Answer a;
                for (int tries = 0; tries < 20; ++tries) {
                    a = send(c, "POST", "/api/click",
                             json{{"gauge", gauge}, {"x", 5}, {"y", 5}}.dump());
                    if (a.status != 503) break;
                }
                const json body = json::parse(a.body, nullptr, false);
                // Its own event and its own change of the selected heading,
                // whatever the Draws sent meanwhile.
                const bool own = a.status == 200 && body["events"].size() == 1 &&
                                 body["events"][0]["event_id"] == 0x10158 &&
                                 body["changed"].size() == 1 && body["changed"][0]["token"] == 107;
                if (!own) {
                    ++bad_clicks;
                    continue;
                }
                const double before = body["changed"][0]["before"];
                const double after = body["changed"][0]["after"];
                if (after != std::fmod(before + 359, 360)) ++bad_clicks;
            }
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(bad_frames, 0);
    EXPECT_EQ(bad_clicks, 0);
    // Every Draw turns the heading 9,000 steps right (25 turns: back where it
    // was); every click one step left.
    EXPECT_DOUBLE_EQ(served.panel().get(107), double((360 - (2 * kClicks) % 360) % 360));
}

// Six copies of a gauge whose every frame runs 15,000 `fnsave` (about
// 0.25 s here), each fetched again and again, while another client asks for
// the flap indicator's frames, sets a variable and lists the gauges: each of
// those is answered as if the slow gauges were not there. The gauges may run
// far past the usual time limit of a routine call, so that a slower machine
// than this one tries the server's sharing, not the limit.
TEST(WebHostile, slow_gauges_hold_up_only_their_own_requests) {
    constexpr int kSlow = 6, kSlowFrames = 4;
    std::vector<std::string> files(kSlow, testpaths::fixture("hostile_slow.gau"));
    files.push_back(testpaths::module("dunmo.flaps.gau"));
    ModuleOptions patient;
    patient.time_limit = 20 * kDefaultRoutineTimeLimit;
    Served served(files, {}, patient);
    served.panel().set(900, 15'000);

    std::atomic<int> slow_running{kSlow};
    std::mutex slow_lock;
    std::vector<std::string> slow_failures;  // under slow_lock
    std::vector<std::thread> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.emplace_back([&, i] {
            httplib::Client c = served.client();
            // The cards' ids: the gauge name, then "-2", "-3" ... for the copies.
            std::string path = "/api/frame/hostile_slow";
            if (i > 0) path += '-' + std::to_string(i + 1);
            path += ".png";
            for (int k = 0; k < kSlowFrames; ++k) {
                const Answer a = send(c, "GET", path);
                if (a.status == 200) continue;
                std::lock_guard<std::mutex> hold(slow_lock);
                slow_failures.push_back(path + ": " + std::to_string(a.status) + " " +
                                        a.body.substr(0, 200));
            }
            --slow_running;
        });
    }
    httplib::Client c = served.client();
    int answered = 0;
    Clock::duration longest{};
    std::vector<std::string> failures;
    for (int k = 0; slow_running > 0 && k < 3000; ++k) {
        const Clock::time_point asked = Clock::now();
        const Answer a =
            k % 3 == 0   ? send(c, "GET", kFlapFrame)
            : k % 3 == 1 ? send(c, "POST", "/api/set", json{{"name", "flaps"}, {"value", k}}.dump())
                         : send(c, "GET", "/api/gauges");
        longest = std::max(longest, Clock::now() - asked);
        if (a.status == 200) {
            ++answered;
        } else if (failures.size() < 5) {
            failures.push_back(std::to_string(a.status) + " " + a.body.substr(0, 200));
        }
    }
    for (std::thread& t : slow) t.join();
    EXPECT_TRUE(slow_failures.empty())
        << slow_failures.size() << " slow frames failed; the first: " << slow_failures.front();
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_GT(answered, 0);
    // A generous margin: these answers take milliseconds; behind the slow
    // gauges they waited for several of their frames.
    EXPECT_LT(longest, std::chrono::seconds(1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
}

// A mouse function that installs another mouse list, freeing the one the
// click came through, and then faults: the click's error names the mouse
// function and the module, the gauge keeps its card with the error, and
// the other gauge goes on.
TEST(WebHostile, a_mouse_function_that_replaces_its_list_and_faults_fails_only_its_gauge) {
    Served served(
        {testpaths::fixture("hostile_reinstall_fault.gau"), testpaths::module("dunmo.flaps.gau")});
    httplib::Client c = served.client();
    const Answer click =
        send(c, "POST", "/api/click", R"({"gauge": "hostile_reinstall_fault", "x": 5, "y": 5})");
    EXPECT_EQ(click.status, 500);
    EXPECT_NE(click.body.find("hostile_reinstall_fault.gau"), std::string::npos) << click.body;
    EXPECT_NE(click.body.find("mouse function"), std::string::npos) << click.body;
    EXPECT_EQ(send(c, "GET", "/api/frame/hostile_reinstall_fault.png").status, 500);
    EXPECT_EQ(send(c, "GET", kFlapFrame).status, 200);
}

// A client sending its request's head a byte every 100 ms would take 20 s;
// the server waits for one request a second here, then answers 408 and
// closes.
TEST(WebHostile, a_request_sent_a_byte_at_a_time_is_cut_off_with_408) {
    ListenLimits limits;
    limits.request_time = std::chrono::milliseconds(1000);
    Served served({testpaths::module("dunmo.flaps.gau")}, limits);
    const int fd = connect_from("127.0.0.1", served.port());
    ASSERT_GE(fd, 0);
    std::string head = "GET /api/gauges HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    head.append(150, 'a');
    head.append("\r\n\r\n");
    std::string answer;
    size_t sent = 0;
    for (; sent < head.size(); ++sent) {
        if (::send(fd, &head[sent], 1, MSG_NOSIGNAL) != 1) break;
        answer += read_for(fd, 100);
        if (!answer.empty()) break;
    }
    answer += read_for(fd, 500);
    close(fd);
    EXPECT_LT(sent, head.size()) << "the whole head was taken";
    EXPECT_EQ(answer.rfind("HTTP/1.1 408", 0), 0u) << answer;
}

// 100 connections that send a few bytes of a head and then a byte every
// half second, from one address and from 100: a normal request, from the
// same address as the slow ones and from another, is answered within a
// second each time.
TEST(WebHostile, requests_are_answered_while_a_hundred_slow_connections_are_open) {
    Served served({testpaths::module("dunmo.flaps.gau")});
    for (const bool many_addresses : {false, true}) {
        SCOPED_TRACE(many_addresses ? "from 100 addresses" : "from one address");
        std::vector<int> slow;
        for (int i = 0; i < 100; ++i) {
            const std::string source =
                many_addresses ? "127.0.1." + std::to_string(i + 1) : "127.0.0.1";
            const int fd = connect_from(source, served.port());
            ASSERT_GE(fd, 0) << source;
            ::send(fd, "GET /api/gauges HTTP/1.1\r\nX-", 28, MSG_NOSIGNAL);
            slow.push_back(fd);
        }
        std::atomic<bool> done{false};
        std::thread trickle([&] {
            while (!done) {
                for (int fd : slow) ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                for (int i = 0; i < 10 && !done; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        for (const char* source : {"127.0.0.1", "127.0.2.1"}) {
            for (int k = 0; k < 3; ++k) {
                const int fd = connect_from(source, served.port());
                ASSERT_GE(fd, 0);
                const std::string request =
                    "GET /api/variables HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
                ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                const std::string answer = read_for(fd, 1000);
                close(fd);
                EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u)
                    << source << " request " << k << ": " << answer.substr(0, 200);
            }
        }
        done = true;
        trickle.join();
        for (int fd : slow) close(fd);
    }
}
