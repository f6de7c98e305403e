// The simulator's lines, as our output protocol (examples/flightgear/
// gauge-host.xml) makes it write them: one line a sample, nine numbers
// separated by commas, in the order of feed_fields(). This file reads one
// line into values of our variables; it knows nothing of sockets or files.
//
// Policy for bad input, so that a glitch never stops a panel: a line that
// is not nine numbers is skipped whole (and counted); a field that reads as
// NaN or an infinity is refused alone, the others of its line apply.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace gaugehost {

// One field of the line: where the simulator reads it and which of our
// variables it sets.
struct FeedField {
    const char* property;    // the simulator's property path, as gauge-host.xml names it
    const char* unit;        // the unit the simulator writes it in
    const char* variable;    // our variable's name (gauge-host variables)
    int32_t token;           // our variable's token
    const char* conversion;  // the conversion, in words, for the README and help
    double (*convert)(double);
};

inline constexpr size_t kFeedFields = 9;

// The one table of the mapping, in the order of the line's fields.
const std::array<FeedField, kFeedFields>& feed_fields();

// The flap indicator's raw value at full flap (LDG): 70 units of 234.
inline constexpr double kFullFlapRaw = 16380;

// One line read: the value of each field for our variable (converted), or
// none where the field was refused.
struct FeedSample {
    bool malformed = false;  // not nine numbers: nothing of it applies
    std::array<std::optional<double>, kFeedFields> values;
    size_t refused = 0;  // fields that were NaN or infinite
};

// `line` without its line end (a trailing "\r" is allowed).
FeedSample parse_feed_line(std::string_view line);

// The newest value of each field, in a fixed record: however many lines
// arrive between two applications, what is applied is each field's newest.
class FeedLatest {
  public:
    void take(const FeedSample& sample);
    // Each field that changed since the last call, as (token, value), in the
    // order of feed_fields(): at most kFeedFields calls of apply(token, value).
    template <typename Apply>
    void drain(Apply&& apply) {
        for (size_t i = 0; i < kFeedFields; ++i) {
            if (!pending_[i]) continue;
            apply(feed_fields()[i].token, *pending_[i]);
            pending_[i].reset();
        }
    }
    bool empty() const;

  private:
    std::array<std::optional<double>, kFeedFields> pending_;
};

// What a feed has seen, counted from its start.
struct FeedCounts {
    uint64_t lines = 0;           // lines read, malformed ones among them
    uint64_t malformed = 0;       // lines skipped
    uint64_t refused_fields = 0;  // NaN or infinite fields refused
    uint64_t applied = 0;         // times the newest values were set
};

}  // namespace gaugehost
