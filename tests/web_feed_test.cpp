// The simulator's lines reach a served panel as serve --feed wires them:
// through LivePanel::set, so the variables' answer and every page's stream
// (which moves with the panel's version) show them.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "host/feed/udp_feed.h"
#include "host/web/web_api.h"
#include "support/served_panel.h"
#include "support/test_paths.h"

using namespace gaugehost;

namespace {

// Sends the line as a single UDP datagram over loopback. Nothing acknowledges it, so a caller has
// to wait for its effect.
void send_line(int port, const std::string& line) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A datagram is taken whole or not at all, so the full length back means it was handed to the
    // system, not that the feed has read it.
    EXPECT_EQ(::sendto(s, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              ssize_t(line.size()));
    ::close(s);
}

// Asks over HTTP instead of reading the panel, so the served JSON is tested too. A missing name
// fails the test and returns 0.
double served_value(testserve::Served& served, const std::string& name) {
    httplib::Client c = served.client();
    const testserve::Answer a = testserve::send(c, "GET", "/api/variables");
    EXPECT_EQ(a.status, 200) << a.body;
    const nlohmann::json answer = nlohmann::json::parse(a.body);
    for (const auto& v : answer["variables"]) {
        if (v["name"] == name) return v["value"];
    }
    ADD_FAILURE() << "no variable " << name << " served";
    return 0;
}

TEST(WebFeed, the_simulator_lines_set_the_served_variables) {
    testserve::Served served({testpaths::module("kestrav_altimeter.gau"),
                              testpaths::module("dunmo.flaps.gau"), testpaths::module("ADI.gau")});
    LivePanel& panel = served.panel();
    // Port 0 lets the system pick a free port, which feed.port() then reports. The callback holds
    // panel by reference, so the feed is declared after served and destroyed before it.
    UdpFeed feed(
        0, [&](int32_t token, double value) { panel.set(token, value); },
        [](const std::string&) {});
    const uint64_t version = panel.version();
    send_line(feed.port(), "4200,29.50,4,-15,270,268,275,5000,0.25\n");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The line's last field, 0.25, shows up in flaps as 4095. If it never does, the loop ends
    // after 20 seconds and the expectations below fail instead of the test hanging.
    while (panel.get(*variable_token("flaps")) != 4095 &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_DOUBLE_EQ(served_value(served, "altitude"), 4200);
    EXPECT_DOUBLE_EQ(served_value(served, "baro_setting"), 29.5);
    EXPECT_DOUBLE_EQ(served_value(served, "bank"), -15);
    EXPECT_DOUBLE_EQ(served_value(served, "flaps"), 4095);
    EXPECT_GT(panel.version(), version);  // what the pages' stream follows
}

TEST(WebFeed, the_feeds_words_go_to_each_page_once_when_they_change) {
    LivePanel panel({testpaths::module("dunmo.flaps.gau")});
    // Differs from the empty status, so even the first call has something to tell. Each call
    // leaves in told what the page has now heard, which keeps a repeat silent.
    std::string told = "\n";  // what a new page's stream starts from
    EXPECT_EQ(feed_message(panel, told), R"({"feed":""})") << "a new page hears of no loss";
    EXPECT_EQ(feed_message(panel, told), "");
    const uint64_t version = panel.version();
    panel.set_feed_status(kFeedLost);
    EXPECT_GT(panel.version(), version) << "the stream's pages are offered it";
    EXPECT_EQ(feed_message(panel, told), R"({"feed":"feed lost"})");
    EXPECT_EQ(feed_message(panel, told), "");
    // Clearing the status is a change as well, so the page gets the empty text again.
    panel.set_feed_status("");
    EXPECT_EQ(feed_message(panel, told), R"({"feed":""})");
}

}  // namespace
