// What each mouse area of a gauge does, in words a panel builder reads
// beside it ("BARO: +0.01 inHg"), found from the module itself.
//
// An area that sends a key event says that event's label (host/sim/sim.h);
// one we do not know says "sends event 0x1234A". An area that calls a
// MouseFunction is probed: a scratch LiveGauge of the same file, with a
// simulator of its own, is opened and clicked at the area's centre, and the
// key events that click sent say what it does. A probe that faults, runs
// out of time, sends nothing or lands on another area says
// kCallsMouseFunction. Parents, and children that answer no clicks, say "".
#pragma once

#include <string>
#include <vector>

#include "host/live/live_gauge.h"

namespace gaugehost {

inline constexpr const char* kCallsMouseFunction = "calls the module's mouse function";

// One text per area of `areas`, the gauge's registered mouse list as
// MouseTree::areas gives it. Loads the file once more only when some area
// calls a function (and again after a probe that faulted, for the next).
std::vector<std::string> area_words(const std::string& path, const std::vector<MouseArea>& areas,
                                    ModuleOptions options = {});

// A key event's label, or "sends event 0x1234A" for one we do not know.
std::string key_event_words(uint32_t event_id);

}  // namespace gaugehost
