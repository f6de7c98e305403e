// Whether the simulator's feed is alive: what a page says of it, worked out
// from the moments lines arrive and the moment it is now, with no clock of
// its own (the feed's thread brings the time; a test brings any).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace gaugehost {

// The words a page shows; "" while lines come.
inline constexpr const char* kFeedWaiting = "waiting for the feed";
inline constexpr const char* kFeedLost = "feed lost";

// A second without a line is a lost feed: the simulator writes ten a second.
inline constexpr std::chrono::milliseconds kFeedLostAfter{1000};

class FeedWatch {
  public:
    using Clock = std::chrono::steady_clock;

    explicit FeedWatch(Clock::duration lost_after = kFeedLostAfter) : lost_after_(lost_after) {}
    // A line (any line, a malformed one too: the simulator is there) came at `now`.
    void line(Clock::time_point now) { last_ = now; }
    // The feed's words at `now`: kFeedWaiting before the first line,
    // kFeedLost once none came for lost_after, "" otherwise.
    std::string status(Clock::time_point now) const {
        if (!last_) return kFeedWaiting;
        return now - *last_ >= lost_after_ ? kFeedLost : "";
    }

  private:
    Clock::duration lost_after_;
    std::optional<Clock::time_point> last_;
};

}  // namespace gaugehost
