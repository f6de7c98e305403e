/*
 * Holds the simulated variables and applies key events to them. Two constant tables describe the
 * known variables and events; the lookup functions search them by name, token or event id, and the
 * Sim constructor takes its starting values from the first. send_key_event() turns a known event
 * into a change of one variable or of the flap position count, and records every event, known or
 * not. value_of() expects its caller to hold lock_, while the public members after the constructor
 * take it themselves.
 */
#include "host/sim/sim.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/angles.h"

namespace gaugehost {

namespace {

// Appends to a record that keeps at least the last kKeptEvents entries and
// at most twice as many: the oldest half goes at once, so appending stays
// cheap and the record's memory flat however long the gauge runs.
template <typename T>
void keep_last(std::vector<T>& record, T entry) {
    // The append that finds 8192 entries drops the oldest 4096 and leaves 4097, so the next erase
    // comes 4096 appends later.
    if (record.size() >= 2 * kKeptEvents) {
        record.erase(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(kKeptEvents));
    }
    record.push_back(std::move(entry));
}

}  // namespace

namespace {

constexpr int32_t kAltitude = 74;
constexpr int32_t kBaroSetting = 76;
constexpr int32_t kPitch = 77;
constexpr int32_t kBank = 79;
constexpr int32_t kHeading = 81;
constexpr int32_t kCompassHeading = 83;
constexpr int32_t kSelectedHeading = 107;
constexpr int32_t kAltitudeMarker = 109;
constexpr int32_t kFlaps = 329;

constexpr uint32_t kBaroDown = 0x1015C, kBaroUp = 0x1015B;
constexpr uint32_t kMarkerDown = 0x10165, kMarkerUp = 0x10164;
constexpr uint32_t kHeadingLeft = 0x10158, kHeadingRight = 0x10157;
constexpr uint32_t kFlapPositionsShown = 0x100E0;

// One knob click: a hundredth of an inch of mercury, 100 feet, 1 degree.
constexpr double kBaroStep = 0.01;
constexpr double kMarkerStep = 100;
constexpr double kHeadingStep = 1;

}  // namespace

const std::vector<VariableInfo>& known_variables() {
    // Built on the first call and never changed, so references to its rows stay valid. Sim does
    // not apply min and max: set() and send_key_event() store values outside them as they come.
    // The flaps maximum is 70 units times 234, which is 16380.
    static const std::vector<VariableInfo> table = {
        {kAltitude, "altitude", "feet", "altitude: altimeter pointer and drums", 0, -1000, 50000,
         1},
        {kBaroSetting, "baro_setting", "inches of mercury", "altimeter's barometric setting", 29.92,
         28.1, 31.5, 0.01},
        {kPitch, "pitch", "ladder units (degrees)", "attitude: pitch, moves the ADI ball", 0, -43,
         43, 0.1},
        {kBank, "bank", "degrees", "attitude: bank, turns the ADI ball and bank pointer", 0, -180,
         180, 0.1},
        {kHeading, "heading", "degrees", "heading shown by the selector's double-line pointer", 0,
         0, 360, 1},
        {kCompassHeading, "compass_heading", "degrees", "heading on the strip compass", 0, 0, 360,
         1},
        {kSelectedHeading, "selected_heading", "degrees",
         "selected heading: the selector's knob and single-line pointer", 0, 0, 360, 1},
        {kAltitudeMarker, "altitude_marker", "feet", "altitude marker on the altimeter's rim", 0, 0,
         50000, 100},
        {kFlaps, "flaps", "1/234 of a flap unit", "flap position: 234 per unit, 0 UP to 70 LDG", 0,
         0, 16380, 1},
    };
    return table;
}

const std::vector<KeyEventInfo>& known_key_events() {
    // effect and label are only text. What an event does is in the switch of
    // Sim::send_key_event(), so a new event needs a row here and a case there.
    static const std::vector<KeyEventInfo> table = {
        {kBaroDown, "baro_down", "baro_setting - 0.01 (left half of the BARO knob)",
         "BARO: −0.01 inHg"},
        {kBaroUp, "baro_up", "baro_setting + 0.01 (right half of the BARO knob)",
         "BARO: +0.01 inHg"},
        {kMarkerDown, "altitude_marker_down",
         "altitude_marker - 100 (left half of the marker knob)", "Altitude marker: −100 ft"},
        {kMarkerUp, "altitude_marker_up", "altitude_marker + 100 (right half of the marker knob)",
         "Altitude marker: +100 ft"},
        {kHeadingLeft, "selected_heading_left",
         "selected_heading - 1, wrapped to 0..360 (left half of the SEL knob)",
         "SEL: heading bug −1°"},
        {kHeadingRight, "selected_heading_right",
         "selected_heading + 1, wrapped to 0..360 (right half of the SEL knob)",
         "SEL: heading bug +1°"},
        {kFlapPositionsShown, "flap_positions_shown",
         "records the number of flap positions a panel shows (the flap indicator sends 8 at "
         "install); changes no variable",
         "Flap positions shown"},
    };
    return table;
}

std::optional<int32_t> variable_token(const std::string& text) {
    for (const VariableInfo& v : known_variables()) {
        if (text == v.name) return v.token;
    }
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // Base 0 lets strtol pick the base from the prefix: 0x4A gives 74, and a leading 0 means
    // octal, so 010 gives 8.
    long number = std::strtol(text.c_str(), &end, 0);
    // Any leftover character refuses the text, so 74ft is no token, and neither is a misspelt name
    // such as altitud, of which strtol reads nothing. The upper bound makes the cast to int32_t
    // exact.
    if (*end != '\0' || number <= 0 || number > 0x7FFFFFFF) return std::nullopt;
    return int32_t(number);
}

std::string variable_name(int32_t token) {
    for (const VariableInfo& v : known_variables()) {
        if (v.token == token) return v.name;
    }
    return "";
}

std::string variable_label(int32_t token) {
    const std::string name = variable_name(token);
    return name.empty() ? std::to_string(token) : name;
}

const KeyEventInfo* key_event_info(uint32_t event_id) {
    for (const KeyEventInfo& info : known_key_events()) {
        if (info.event_id == event_id) return &info;
    }
    return nullptr;
}

Sim::Sim() {
    for (const VariableInfo& v : known_variables()) values_[v.token] = v.initial;
}

double Sim::value_of(int32_t token) const {
    // find() instead of operator[], so reading an unknown token adds no entry to what variables()
    // returns. No lock is taken here because send_key_event() calls this with lock_ held, and one
    // thread cannot lock a std::mutex twice.
    auto found = values_.find(token);
    return found == values_.end() ? 0.0 : found->second;
}

double Sim::get(int32_t token) const {
    std::lock_guard<std::mutex> hold(lock_);
    return value_of(token);
}

void Sim::set(int32_t token, double value) {
    std::lock_guard<std::mutex> hold(lock_);
    // Any token is accepted, known or not, and shows up in variables() from then on.
    values_[token] = value;
}

std::vector<KeyEventRecord> Sim::events() const {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
}

uint64_t Sim::events_sent() const {
    std::lock_guard<std::mutex> hold(lock_);
    return events_sent_;
}

std::vector<std::string> Sim::log() const {
    std::lock_guard<std::mutex> hold(lock_);
    return log_;
}

std::map<int32_t, double> Sim::variables() const {
    std::lock_guard<std::mutex> hold(lock_);
    return values_;
}

std::optional<uint32_t> Sim::flap_positions_shown() const {
    std::lock_guard<std::mutex> hold(lock_);
    return flap_positions_shown_;
}

bool Sim::send_key_event(uint32_t event_id, uint32_t value,
                         std::optional<VariableChange>* changed) {
    std::lock_guard<std::mutex> hold(lock_);
    // Cleared first, so the caller's old content does not survive an event that changes no
    // variable, such as an unknown one or kFlapPositionsShown.
    if (changed) changed->reset();
    auto step = [&](int32_t token, double after) {
        const double before = value_of(token);
        values_[token] = after;
        if (changed) *changed = VariableChange{token, before, after};
    };
    bool known = true;
    switch (event_id) {
        // Kept on the hundredths so many clicks do not drift.
        case kBaroDown:
            // From 29.92 one click down gives about 29.91; times 100 that rounds to 2991, and
            // dividing gives the double nearest 29.91.
            step(kBaroSetting, std::round((value_of(kBaroSetting) - kBaroStep) * 100) / 100);
            break;
        case kBaroUp:
            step(kBaroSetting, std::round((value_of(kBaroSetting) + kBaroStep) * 100) / 100);
            break;
        case kMarkerDown:
            step(kAltitudeMarker, value_of(kAltitudeMarker) - kMarkerStep);
            break;
        case kMarkerUp:
            step(kAltitudeMarker, value_of(kAltitudeMarker) + kMarkerStep);
            break;
        case kHeadingLeft:
            // At 0 a click to the left gives -1, which wraps to 359.
            step(kSelectedHeading, wrap_degrees(value_of(kSelectedHeading) - kHeadingStep));
            break;
        case kHeadingRight:
            step(kSelectedHeading, wrap_degrees(value_of(kSelectedHeading) + kHeadingStep));
            break;
        case kFlapPositionsShown:
            flap_positions_shown_ = value;
            break;
        default: {
            known = false;
            char line[96];
            // The longest line has 55 characters, with eight hex digits and a ten-digit value, so
            // it fits.
            std::snprintf(line, sizeof line, "unknown key event 0x%05X (value %u) ignored",
                          event_id, value);
            keep_last(log_, std::string(line));
        }
    }
    // Unknown events are recorded too, with known false. The log is trimmed by its own length, so
    // it can reach further back than events_.
    keep_last(events_, KeyEventRecord{event_id, value, known});
    ++events_sent_;
    return known;
}

}  // namespace gaugehost
