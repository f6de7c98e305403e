// What gauge-host's commands share: each command's entry point, and the
// checks and wording every command uses the same way (settings, clicks,
// output files, labels for variables and events).
#pragma once

#include <string>
#include <vector>

#include "host/cli/command_line.h"
#include "host/live/live_gauge.h"

namespace gaugehost::cli {

int run_info(const Options& o, const Command& c);
int run_render(const Options& o, const Command& c);
int run_click(const Options& o, const Command& c);
int run_trace(const Options& o, const Command& c);
int run_animate(const Options& o, const Command& c);
int run_panel(const Options& o, const Command& c);
int run_variables(const Options& o, const Command& c);
int run_help(const Options& o, const Command& c);
int run_serve(const Options& o, const Command& c);
int run_list(const Options& o, const Command& c);

// The --set values, into the gauge's simulator.
void apply_settings(LiveGauge& live, const Options& o);

// Warns about each --set variable that none of the gauges reads, naming
// those they do read.
void warn_unread_settings(const Options& o, const std::vector<const GaugeModel*>& gauges);

// The tokens a gauge's elements read, in token order.

// The gauge's size in pixels (its root bitmap).
std::pair<uint32_t, uint32_t> gauge_size(const LiveGauge& live);

// A UsageError unless the point lies on the gauge.
void check_on_gauge(const LiveGauge& live, Point p, const std::string& what);

// A click as the user asked it: refused off the gauge, a warning when it
// hits nothing clickable. The gauge is updated first, as each frame is.
ClickResult click_checked(LiveGauge& live, Point p, const std::string& what);

// The output path: required, never one of the inputs; a warning when its
// name does not end in `extension` (".png").
void check_output(const Options& o, const std::vector<std::string>& inputs,
                  const std::string& extension);

// --feed: whether it names the live simulator (flightgear[:PORT]) rather
// than a recording's file; and the feed options that go with each
// (UsageError otherwise), for serve or for animate.
bool is_udp_feed(const std::string& source);
void check_feed_options(const Options& o, bool serving);

std::string number(double v);
std::string token_label(int32_t token);  // "329 (flaps)", "none"
std::string event_label(const KeyEventRecord& e);
// What our host shows for a mouse area's cursor code.
std::string cursor_meaning(int32_t cursor);

}  // namespace gaugehost::cli
