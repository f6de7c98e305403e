/*
 * Carries settings changed on the panel to the simulator, and decides which of the simulator's own
 * values may overwrite them. from_feed() and check() meet in `held_`, the last value known or sent
 * for each field: the first updates it from the feed, the second sends a line when the getter's
 * answers differ from it. Both run under one recursive lock, so the setter may lead back into
 * check() on the same thread.
 */
#include "host/feed/simulator_input.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/error.h"
#include "host/sim/sim.h"

namespace gaugehost {

const std::array<InputField, kInputFields>& input_fields() {
    // The row order fixes the field order of the line and the index into `held_`, `waiting_` and
    // `sent_at_`, so a new row needs its place in the protocol as well.
    static const std::array<InputField, kInputFields> table = {{
        {"selected_heading", *variable_token("selected_heading"),
         "/instrumentation/heading-indicator/heading-bug-deg", 1},
        {"baro_setting", *variable_token("baro_setting"), "/instrumentation/altimeter/setting-inhg",
         2},
    }};
    return table;
}

// Each value is rounded to its field's decimals: 275.04 and 29.921 become "275.0,29.92" and a
// newline.
std::string input_line(const std::array<double, kInputFields>& values) {
    std::string line;
    for (size_t i = 0; i < kInputFields; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", input_fields()[i].decimals, values[i]);
        if (i) line += ',';
        line += text;
    }
    return line + "\n";
}

SimulatorInput::SimulatorInput(int port, Getter get, std::function<Clock::time_point()> now)
    : port_(port), get_(std::move(get)), now_(std::move(now)) {
    const std::string where = "the simulator's input on 127.0.0.1:" + std::to_string(port);
    if (port < 1 || port > 65535) throw HostError(where + ": no such port");
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) throw HostError(where + ": " + std::strerror(errno));
    for (size_t i = 0; i < kInputFields; ++i) held_[i] = get_(input_fields()[i].token);
}

SimulatorInput::~SimulatorInput() { ::close(socket_); }

// Tokens outside the table match no row and go straight to `set`.
void SimulatorInput::from_feed(int32_t token, double value, const Setter& set) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (size_t i = 0; i < kInputFields; ++i) {
        if (input_fields()[i].token != token) continue;
        if (waiting_[i]) {
            // The line writes the setting to its decimals: within half the
            // last one, it is ours come back.
            const double half = 0.5 * std::pow(10.0, -input_fields()[i].decimals);
            // With two decimals `half` is 0.005: a setting of 29.9213 goes out as 29.92 and comes
            // back 0.0013 off, which confirms it.
            if (std::fabs(value - held_[i]) <= half) {
                waiting_[i] = false;
            } else if (now_() - sent_at_[i] < kInputConfirmWait) {
                return;  // its old value still: ours stands
            } else {
                waiting_[i] = false;  // it did not take ours
            }
        }
        // Noted before `set` runs, so a check() called from the setter finds the new value equal
        // to `held_` and sends nothing back.
        held_[i] = value;
    }
    set(token, value);
}

bool SimulatorInput::check() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::array<double, kInputFields> ours{};
    bool differs = false;
    for (size_t i = 0; i < kInputFields; ++i) {
        ours[i] = get_(input_fields()[i].token);
        differs |= ours[i] != held_[i];
    }
    if (!differs) return false;
    const Clock::time_point now = now_();
    for (size_t i = 0; i < kInputFields; ++i) {
        // Only a changed setting starts to wait; the other one travels in the same line, but its
        // feed values are still accepted.
        if (ours[i] == held_[i]) continue;
        waiting_[i] = true;
        sent_at_[i] = now;
    }
    held_ = ours;
    const std::string line = input_line(ours);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // UDP: with no simulator listening the line is lost, as the next one
    // would be; the panel goes on either way.
    ::sendto(socket_, line.data(), line.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
    ++sent_;
    return true;
}

uint64_t SimulatorInput::sent() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return sent_;
}

}  // namespace gaugehost
