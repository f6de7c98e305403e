// The simulator's lines over UDP (`--generic=socket,out,HZ,127.0.0.1,PORT,udp,
// gauge-host`), read on a thread of their own and handed on as variable
// values.
//
// Memory stays fixed however fast packets come: each is read into one
// buffer, its lines parsed there, and only each field's newest value kept
// (FeedLatest); the values are handed on once for every batch of packets
// read, so a flood costs reading, never storing. Malformed lines are
// counted, and told of at most once a second.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/feed/feed_watch.h"
#include "host/feed/flightgear_lines.h"

namespace gaugehost {

inline constexpr int kDefaultFeedPort = 5500;

// At most one warning in each `interval`; what was held back is counted
// into the next one.
class WarningPace {
  public:
    explicit WarningPace(std::chrono::steady_clock::duration interval = std::chrono::seconds(1))
        : interval_(interval) {}
    // Whether a warning may be given at `now`.
    bool due(std::chrono::steady_clock::time_point now);

  private:
    std::chrono::steady_clock::duration interval_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

class UdpFeed {
  public:
    using Setter = std::function<void(int32_t token, double value)>;
    using Warner = std::function<void(const std::string& text)>;
    // The feed's words (FeedWatch) each time they change, the first at once.
    using Status = std::function<void(const std::string& status)>;

    // Listens on 127.0.0.1:port (0: a free port) and starts reading; throws
    // HostError naming the port when it cannot. `set`, `warn` and `status`
    // are called on the feed's thread.
    UdpFeed(int port, Setter set, Warner warn, Status status = nullptr);
    ~UdpFeed();  // stops reading and waits for the thread
    UdpFeed(const UdpFeed&) = delete;
    UdpFeed& operator=(const UdpFeed&) = delete;

    int port() const { return port_; }
    FeedCounts counts() const;

  private:
    void run();
    // One packet's lines into `latest_` and the counts.
    void read_packet(const char* data, size_t size);

    int socket_ = -1;
    int port_ = 0;
    Setter set_;
    Warner warn_;
    Status status_;
    FeedWatch watch_;                  // the feed thread's own
    std::optional<std::string> told_;  // the status last told
    std::atomic<bool> stopping_{false};
    FeedLatest latest_;  // the feed thread's own
    WarningPace pace_;
    uint64_t unreported_ = 0;  // malformed lines not yet warned of
    mutable std::mutex counts_lock_;
    FeedCounts counts_;
    std::thread thread_;
};

}  // namespace gaugehost
