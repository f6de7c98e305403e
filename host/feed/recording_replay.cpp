/*
 * Plays a recording from one background thread: each pass turns the time since `start` into a
 * line, has the player set the values due by then, and sleeps one step on `wake_`. `lock_` guards
 * `stopping_` and `ends_` alone and is released around the setter and status calls. The destructor
 * raises `stopping_`, wakes the sleeper and joins, so no callback runs once it has returned.
 */
#include "host/feed/recording_replay.h"

#include <algorithm>
#include <chrono>

namespace gaugehost {

RecordingReplay::RecordingReplay(const FeedRecording& recording, ReplayPace pace, Setter set,
                                 Status status)
    : recording_(recording), pace_(pace), set_(std::move(set)), status_(std::move(status)) {
    thread_ = std::thread([this] { run(); });
}

RecordingReplay::~RecordingReplay() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

uint64_t RecordingReplay::ends() const {
    std::lock_guard<std::mutex> hold(lock_);
    return ends_;
}

void RecordingReplay::run() {
    using Clock = std::chrono::steady_clock;
    const RecordingCursor cursor(recording_.lines(), pace_.rate, pace_.speed);
    // Half a line's time between looks, within 5 to 50 ms: a line is set
    // soon after it falls due, and a fast replay does not spin.
    const double line_seconds =
        cursor.length() / double(std::max<size_t>(recording_.lines() - 1, 1));
    const auto step = std::clamp(std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(line_seconds / 2)),
                                 Clock::duration(std::chrono::milliseconds(5)),
                                 Clock::duration(std::chrono::milliseconds(50)));
    RecordingPlayer player(recording_);
    Clock::time_point start = Clock::now();
    bool ended = false;
    if (status_) status_("");
    std::unique_lock<std::mutex> hold(lock_);
    while (!stopping_) {
        hold.unlock();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        player.play_to(cursor.line_at(seconds), set_);
        const bool at_end = cursor.ended_at(seconds);
        hold.lock();
        if (at_end && !ended) {
            ++ends_;
            // Looping only moves `start`: the next pass measures from about zero again, and
            // `ended` stays false so the next end counts too. Otherwise `ended` keeps later passes
            // from counting or telling the same end again.
            if (pace_.loop) {
                start = Clock::now();
            } else {
                ended = true;
                hold.unlock();
                if (status_) status_(kRecordingEnded);
                hold.lock();
            }
        }
        wake_.wait_for(hold, step, [&] { return stopping_; });
    }
}

}  // namespace gaugehost
