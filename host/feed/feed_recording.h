// A recorded flight: the file the simulator writes with
// `--generic=file,out,HZ,FILE,gauge-host`, our output protocol's lines one
// after another. The lines carry no time: line i was written i / HZ seconds
// after the first, so a replay needs the rate the recording was made at
// (RecordingCursor), 10 lines a second unless told.
//
// Bounds, so that whatever the path names a replay starts within a second
// and in bounded memory: only a regular file is read (a folder, a FIFO,
// /dev/zero are refused by name), at most kRecordingBytes of it; a line
// longer than kRecordingLineBytes, binary junk, anything that is not nine
// numbers is skipped and counted, keeping its place in time; a file with no
// line of nine numbers is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/feed/flightgear_lines.h"

namespace gaugehost {

// 64 MiB: a day of lines at 10 a second, and few enough that the file sits
// in memory beside its line index.
inline constexpr size_t kRecordingBytes = size_t{64} << 20;
// Our lines are under 100 bytes; a "line" much longer is junk.
inline constexpr size_t kRecordingLineBytes = 4096;

class FeedRecording {
  public:
    // Throws HostError naming the file: unreadable, not a regular file,
    // over kRecordingBytes, empty, or without one line of nine numbers.
    static FeedRecording read(const std::string& path);
    // The same rules on bytes already in memory, `path` naming them in errors.
    static FeedRecording from_bytes(std::string path, std::string bytes);

    const std::string& path() const { return path_; }
    size_t lines() const { return starts_.size(); }  // malformed ones among them
    uint64_t malformed() const { return malformed_; }
    uint64_t refused_fields() const { return refused_; }
    FeedSample sample(size_t line) const;

  private:
    std::string path_;
    std::string bytes_;
    // Where each line starts and ends in bytes_ (its end before the "\n").
    std::vector<uint32_t> starts_, ends_;
    uint64_t malformed_ = 0, refused_ = 0;
};

// The rates a recording may be replayed at: its lines a second, and how
// much faster than it was recorded.
inline constexpr double kMaxRecordingRate = 1000;
inline constexpr double kMaxReplaySpeed = 1000;

// Elapsed replay time onto the line then due: line i at i / (rate * speed)
// seconds. No clock of its own, so a replay is tested at any moment.
class RecordingCursor {
  public:
    // rate in lines a second, speed > 0 (1: as recorded); both held to
    // their bounds (the command line refuses what lies outside them).
    RecordingCursor(size_t lines, double rate, double speed);
    // The line due `seconds` after the replay started; the last once the
    // recording has run out (and before the start, the first).
    size_t line_at(double seconds) const;
    // Whether the recording has run out at `seconds`.
    bool ended_at(double seconds) const;
    // The replay's length in seconds: when its last line is due.
    double length() const;

  private:
    size_t lines_;
    double lines_per_second_;
};

// Plays a recording forward line by line into our variables: every line up
// to the one asked for is read, so each field holds its newest value at or
// before that line, whatever lines were skipped or refused between.
class RecordingPlayer {
  public:
    explicit RecordingPlayer(const FeedRecording& recording) : recording_(recording) {}
    // Brings the values to `line` (held to the last line); each field that
    // changed goes to apply(token, value). Going back starts again at the
    // first line.
    template <typename Apply>
    void play_to(size_t line, Apply&& apply) {
        if (recording_.lines() == 0) return;
        line = std::min(line, recording_.lines() - 1);
        if (next_ > line + 1) next_ = 0;
        for (; next_ <= line; ++next_) take(recording_.sample(next_));
        for (size_t i = 0; i < kFeedFields; ++i) {
            if (!pending_[i]) continue;
            pending_[i] = false;
            apply(feed_fields()[i].token, values_[i]);
        }
    }

  private:
    void take(const FeedSample& sample);

    const FeedRecording& recording_;
    size_t next_ = 0;  // the first line not yet read
    // Each field's newest value, and whether it is yet to be applied.
    std::array<double, kFeedFields> values_{};
    std::array<bool, kFeedFields> pending_{};
};

}  // namespace gaugehost
