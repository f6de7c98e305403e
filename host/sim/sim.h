// The simulator as our gauges see it: variables by token number, and key
// events that change them. Unknown variables read 0; unknown events are
// logged and otherwise ignored, as a simulator ignores keys it does not bind.
//
// One Sim is shared by every gauge of a served panel, whose requests run on
// many threads at once, and guest code reaches it from inside emulation
// (UpdateElements reads variables, SendKeyEvent changes them). So every
// member takes the Sim's own lock for as long as it reads or writes, never
// longer, and what it hands out is a copy: no caller holds the lock while
// guest code runs, and no caller reads a record another thread changes.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gaugehost {

// A variable the five gauges read, with the name the CLI and README use.
struct VariableInfo {
    int32_t token;
    const char* name;
    const char* unit;
    const char* meaning;
    double initial;
    // The range a panel builder sweeps it over, and a sensible step.
    double min, max, step;
};

// A key event the gauges send, and what it does to the variables.
struct KeyEventInfo {
    uint32_t event_id;
    const char* name;
    const char* effect;
    // What a panel builder reads beside the knob that sends it: the
    // simulator's own short words ("BARO: +0.01 inHg").
    const char* label;
};

const std::vector<VariableInfo>& known_variables();
const std::vector<KeyEventInfo>& known_key_events();

// "altitude" -> 74; a decimal or 0x token number is taken as it is.
// Returns nullopt for a name we do not know.
std::optional<int32_t> variable_token(const std::string& name_or_number);
// 74 -> "altitude"; "" for a token without a name.
std::string variable_name(int32_t token);
// 74 -> "altitude"; a token without a name by its number, "1234".
std::string variable_label(int32_t token);
// The row of a key event we know, or null.
const KeyEventInfo* key_event_info(uint32_t event_id);

// Key events a Sim keeps at least (see Sim::events).
inline constexpr size_t kKeptEvents = 4096;

struct KeyEventRecord {
    uint32_t event_id = 0;
    uint32_t value = 0;
    bool known = false;
};

// A variable a key event changed: its value before and after.
struct VariableChange {
    int32_t token = 0;
    double before = 0, after = 0;
};

class Sim {
  public:
    Sim();  // every known variable at its initial value

    double get(int32_t token) const;
    void set(int32_t token, double value);

    // Applies one key event; returns false (and logs it) for an event we
    // have no meaning for. The variable it changed, if any, goes to
    // `changed`: read and written in one step, so another thread's event
    // cannot fall between the two.
    bool send_key_event(uint32_t event_id, uint32_t value,
                        std::optional<VariableChange>* changed = nullptr);

    // The latest key events, oldest first: at least the last kKeptEvents of
    // them (all of them until then), never more than twice as many.
    std::vector<KeyEventRecord> events() const;
    // Every key event sent so far, counting those no longer kept.
    uint64_t events_sent() const;
    // The latest unknown events, kept as events() is.
    std::vector<std::string> log() const;
    std::map<int32_t, double> variables() const;

    // What the flap indicator told the simulator at install: how many flap
    // positions its dial shows. No gauge reads it back.
    std::optional<uint32_t> flap_positions_shown() const;

  private:
    double value_of(int32_t token) const;  // lock_ held

    mutable std::mutex lock_;  // guards everything below
    std::map<int32_t, double> values_;
    std::vector<KeyEventRecord> events_;
    std::vector<std::string> log_;
    uint64_t events_sent_ = 0;
    std::optional<uint32_t> flap_positions_shown_;
};

}  // namespace gaugehost
