/*
 * Turns a line of text into converted values for our variables and merges such samples until they
 * are applied. parse_feed_line splits at commas and uses a field's position to pick its row, and
 * so its convert function, in feed_fields(). FeedLatest keeps the newest pending value per row,
 * which drain hands on under the row's token.
 */
#include "host/feed/flightgear_lines.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "host/sim/sim.h"

namespace gaugehost {

namespace {

double same(double v) { return v; }
// Half flap, 0.5, gives 8190; 1.2 is held to 16380.
double flap_raw(double norm) { return std::clamp(norm, 0.0, 1.0) * kFullFlapRaw; }
double wrapped_degrees(double v) {  // the simulator may write -5 or 360 for north-west of north
    // fmod keeps the sign of v: -5 stays -5 and becomes 355, while 360 gives 0.
    const double w = std::fmod(v, 360.0);
    return w < 0 ? w + 360 : w;
}

// The result is dereferenced untested, so a name in the table must be one variable_token knows.
int32_t token_of(const char* name) { return *variable_token(name); }

}  // namespace

// The index is the sole link between a number and its variable, so moving a row sends values to
// the wrong one. The table is built on the first call, and the token lookups run then.
const std::array<FeedField, kFeedFields>& feed_fields() {
    // Positive roll is the right wing down; our ADI shows a positive bank as
    // a right bank (the ball turned anticlockwise), so the sign is kept.
    static const std::array<FeedField, kFeedFields> table = {{
        {"/instrumentation/altimeter/indicated-altitude-ft", "ft", "altitude", token_of("altitude"),
         "as it is (feet)", same},
        {"/instrumentation/altimeter/setting-inhg", "inHg", "baro_setting",
         token_of("baro_setting"), "as it is (inches of mercury)", same},
        {"/orientation/pitch-deg", "deg", "pitch", token_of("pitch"),
         "as it is (degrees, nose up positive: our ladder units)", same},
        {"/orientation/roll-deg", "deg", "bank", token_of("bank"),
         "as it is (degrees, right wing down positive: a right bank on our ADI)", same},
        {"/orientation/heading-magnetic-deg", "deg", "heading", token_of("heading"),
         "degrees, wrapped to 0..360", wrapped_degrees},
        {"/instrumentation/magnetic-compass/indicated-heading-deg", "deg", "compass_heading",
         token_of("compass_heading"), "degrees, wrapped to 0..360", wrapped_degrees},
        {"/instrumentation/heading-indicator/heading-bug-deg", "deg", "selected_heading",
         token_of("selected_heading"), "degrees, wrapped to 0..360", wrapped_degrees},
        {"/autopilot/KAP140/settings/target-alt-ft", "ft", "altitude_marker",
         token_of("altitude_marker"), "as it is (feet)", same},
        {"/surface-positions/flap-pos-norm", "0..1", "flaps", token_of("flaps"),
         "0..1 held to 0..1, times 16380 (0 UP, 16380 LDG)", flap_raw},
    }};
    return table;
}

FeedSample parse_feed_line(std::string_view line) {
    FeedSample sample;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t field = 0;
    size_t start = 0;
    while (true) {
        const size_t comma = line.find(',', start);
        const std::string_view text = line.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // A tenth field, or an empty one such as after a trailing comma, spoils the line; the
        // length limit leaves room in buffer for the terminator.
        if (field == kFeedFields || text.empty() || text.size() > 64) {
            sample.malformed = true;
            break;
        }
        // strtod wants a terminated string; a field is short, so a copy on
        // the stack does.
        char buffer[65];
        text.copy(buffer, text.size());
        buffer[text.size()] = '\0';
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(buffer, &end);
        // Spaces around a number are allowed (a hand-written file may have
        // them); anything else is no number.
        while (*end == ' ' || *end == '\t') ++end;
        if (end == buffer || *end != '\0') {
            sample.malformed = true;
            break;
        }
        // Text such as 1e999 overflows to infinity and is refused here, yet it still counts as one
        // of the nine fields.
        if (std::isfinite(v)) {
            sample.values[field] = feed_fields()[field].convert(v);
        } else {
            ++sample.refused;
        }
        ++field;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // The loop also ends when the commas run out early: "1,2,3" leaves field at 3.
    if (!sample.malformed && field != kFeedFields) sample.malformed = true;
    if (sample.malformed) {
        // Fields before the bad one may be stored already, and FeedRecording::from_bytes adds up
        // refused for malformed lines too, so both are cleared.
        sample.values = {};
        sample.refused = 0;
    }
    return sample;
}

void FeedLatest::take(const FeedSample& sample) {
    if (sample.malformed) return;
    for (size_t i = 0; i < kFeedFields; ++i) {
        // A field this sample lacks keeps its pending value from an earlier line.
        if (sample.values[i]) pending_[i] = sample.values[i];
    }
}

bool FeedLatest::empty() const {
    for (const auto& v : pending_) {
        if (v) return false;
    }
    return true;
}

}  // namespace gaugehost
