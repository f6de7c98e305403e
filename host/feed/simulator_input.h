// The way back: the settings a panel builder turns on our page (the SEL
// knob's heading bug, the BARO knob's altimeter setting) sent to the
// simulator as lines of our input protocol (examples/flightgear/
// gauge-host-in.xml, `--generic=socket,in,10,127.0.0.1,PORT,udp,gauge-host-in`),
// over UDP to 127.0.0.1.
//
// A value that came from the simulator is never sent back to it: the feed
// hands its values through from_feed(), which notes them as what the
// simulator holds before they are set, under the same lock that check()
// compares under. So only a value our side changed differs from what the
// simulator holds, and only then does a line go out. A line carries both
// settings, as the protocol reads them; the one not turned is the
// simulator's own.
//
// The simulator's lines lag behind ours: for a moment after a setting went
// out, it still writes the old one. So a setting sent stands until the
// simulator writes it back (to the line's decimals), for kInputConfirmWait
// at most; its old values meanwhile are not set, and knob clicks in quick
// succession all count. Past that wait the simulator's value wins (it did
// not take ours).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace gaugehost {

inline constexpr int kDefaultInputPort = 5501;
inline constexpr std::chrono::milliseconds kInputConfirmWait{1000};

// One field of the input line: our variable, the simulator's property.
struct InputField {
    const char* variable;  // our variable's name
    int32_t token;
    const char* property;  // the simulator's property path, as gauge-host-in.xml names it
    int decimals;          // as the line writes it
};

inline constexpr size_t kInputFields = 2;

// The one table of the input protocol, in the order of the line's fields.
const std::array<InputField, kInputFields>& input_fields();

// The line for these values of input_fields(), with its newline:
// "275.0,29.92\n".
std::string input_line(const std::array<double, kInputFields>& values);

class SimulatorInput {
  public:
    using Getter = std::function<double(int32_t token)>;
    using Setter = std::function<void(int32_t token, double value)>;
    using Clock = std::chrono::steady_clock;

    // Sends to 127.0.0.1:port; what `get` answers now is taken as what the
    // simulator holds (nothing is sent until a setting changes). `now` is
    // the clock the confirmation wait runs on. Throws HostError naming the
    // port when no socket can be had.
    SimulatorInput(int port, Getter get, std::function<Clock::time_point()> now = Clock::now);
    ~SimulatorInput();
    SimulatorInput(const SimulatorInput&) = delete;
    SimulatorInput& operator=(const SimulatorInput&) = delete;

    int port() const { return port_; }
    // A value from the simulator: noted as its own, then set through `set`;
    // but not while a setting we sent waits for the simulator to take it.
    void from_feed(int32_t token, double value, const Setter& set);
    // Sends a line if either setting differs from what the simulator holds;
    // from any thread, after any change. Whether a line went.
    bool check();
    uint64_t sent() const;

  private:
    int socket_ = -1;
    int port_ = 0;
    Getter get_;
    std::function<Clock::time_point()> now_;
    // Recursive: a set in from_feed() calls check() back on the same thread.
    mutable std::recursive_mutex lock_;
    std::array<double, kInputFields> held_{};  // what the simulator holds, as we know it
    // A setting sent and not yet written back by the simulator, and when.
    std::array<bool, kInputFields> waiting_{};
    std::array<Clock::time_point, kInputFields> sent_at_{};
    uint64_t sent_ = 0;
};

}  // namespace gaugehost
