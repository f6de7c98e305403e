/*
 * Indexes the lines of a recording, then replays them by elapsed time. from_bytes walks the bytes
 * once, counts what is bad and stores offsets, not values; sample parses a line again when it is
 * asked for. RecordingCursor turns seconds into a line number, and RecordingPlayer::take folds the
 * samples into the newest value of each field.
 */
#include "host/feed/feed_recording.h"

#include <algorithm>
#include <cmath>

#include "host/error.h"
#include "host/input_file.h"

namespace gaugehost {

FeedRecording FeedRecording::read(const std::string& path) {
    InputWords words;
    words.folder = "is a folder, not a recorded flight";
    const std::vector<uint8_t> bytes = read_input_file(path, kRecordingBytes, words);
    return from_bytes(path, std::string(bytes.begin(), bytes.end()));
}

FeedRecording FeedRecording::from_bytes(std::string path, std::string bytes) {
    // The bound also keeps the offsets within the 32 bits of starts_ and ends_.
    if (bytes.size() > kRecordingBytes) {
        fail(path, "is larger than " + std::to_string(kRecordingBytes >> 20) +
                       " MiB, more than a recorded flight should be");
    }
    FeedRecording r;
    r.path_ = std::move(path);
    r.bytes_ = std::move(bytes);
    const std::string_view all(r.bytes_);
    uint64_t good = 0;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\n', at);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view line = all.substr(at, end - at);
        // Blank lines (a file's last newline, or a hand-written gap) take no time.
        if (!line.empty() && line != "\r") {
            // Offsets, unlike views, stay right when the recording is moved and its bytes change
            // address.
            r.starts_.push_back(uint32_t(at));
            r.ends_.push_back(uint32_t(end));
            // An overlong line keeps its place in the index, or the lines after it would be due
            // too early.
            if (line.size() > kRecordingLineBytes) {
                ++r.malformed_;
            } else {
                const FeedSample s = parse_feed_line(line);
                r.malformed_ += s.malformed;
                r.refused_ += s.refused;
                good += !s.malformed;
            }
        }
        at = end + 1;
    }
    if (r.starts_.empty()) fail(r.path_, "is empty: a recorded flight holds lines of numbers");
    // A line whose nine fields were all refused still counts as good.
    if (good == 0) {
        fail(r.path_, "holds no line of " + std::to_string(kFeedFields) +
                          " numbers separated by commas (of " + std::to_string(r.lines()) +
                          (r.lines() == 1 ? " line" : " lines") +
                          "), which is what examples/flightgear/gauge-host.xml writes");
    }
    return r;
}

FeedSample FeedRecording::sample(size_t line) const {
    const std::string_view text =
        std::string_view(bytes_).substr(starts_.at(line), ends_.at(line) - starts_.at(line));
    if (text.size() > kRecordingLineBytes) {
        FeedSample s;
        s.malformed = true;
        return s;
    }
    return parse_feed_line(text);
}

void RecordingPlayer::take(const FeedSample& sample) {
    if (sample.malformed) return;
    for (size_t i = 0; i < kFeedFields; ++i) {
        if (!sample.values[i]) continue;
        values_[i] = *sample.values[i];
        pending_[i] = true;
    }
}

RecordingCursor::RecordingCursor(size_t lines, double rate, double speed) : lines_(lines) {
    // NaN, infinity, zero and below fall back to 1; a finite value over the bound is held to it.
    // Rate 10 at speed 2 gives 20 lines a second.
    const auto bounded = [](double v, double most) {
        return std::isfinite(v) && v > 0 ? std::min(v, most) : 1.0;
    };
    lines_per_second_ = bounded(rate, kMaxRecordingRate) * bounded(speed, kMaxReplaySpeed);
}

size_t RecordingCursor::line_at(double seconds) const {
    // Written as a negation so that NaN also gives the first line.
    if (lines_ == 0 || !(seconds > 0)) return 0;
    // A hair over, so that the moment a line is due (i / rate, as a double)
    // lands on it and not on the line before.
    const double line = std::floor(seconds * lines_per_second_ + 1e-9);
    // Compared as doubles before the cast, since converting a double too large for size_t is
    // undefined.
    return line >= double(lines_ - 1) ? lines_ - 1 : size_t(line);
}

bool RecordingCursor::ended_at(double seconds) const { return lines_ == 0 || seconds >= length(); }

double RecordingCursor::length() const {
    // Eleven lines at 10 a second last 1 second: there is one gap fewer than lines.
    return lines_ == 0 ? 0 : double(lines_ - 1) / lines_per_second_;
}

}  // namespace gaugehost
