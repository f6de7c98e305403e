// A panel configuration drawn from real modules: each gauge line is matched
// to a .gau file by its gauge name (or module!gauge), run live under
// emulation (Install, Initialize, the caller's settings and clicks, Update,
// Draw) and placed on its window.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/panel_config/panel_config.h"
#include "host/panel_config/panel_window.h"
#include "host/live/live_gauge.h"

namespace gaugehost {

// One module found on the search path, by the gauge name its header holds.
struct FoundGauge {
    std::string path;         // the .gau file
    std::string module_name;  // file name without .gau, as the '!' form names it
    std::string gauge_name;   // from the module's header
};

struct GaugeSearch {
    std::vector<FoundGauge> gauges;     // in folder order, then file name order
    std::vector<std::string> warnings;  // modules that could not be read, skipped
};

// The .gau files of a folder (the extension in any case), in name order;
// none when the folder is missing.
std::vector<std::string> gauge_module_files(const std::string& folder);

// Where a panel configuration's gauges are looked for: `gauges_dir` when one
// is given, else the configuration file's own folder, then dist/.
std::vector<std::string> gauge_folders(const std::string& config, const std::string& gauges_dir);

// Every .gau in each folder (missing folders are skipped). A module that
// fails to load is a warning: a panel folder may hold modules we need not run.
GaugeSearch find_gauges(const std::vector<std::string>& folders);

// The module a gauge line names: the first folder holding it wins; two
// modules of one folder that both match are an error, and so is a gauge
// found nowhere (the message lists what was found). `config` names the file
// and line in messages.
const FoundGauge& resolve_gauge(const PanelGaugeLine& line, const GaugeSearch& search,
                                const std::vector<std::string>& folders,
                                const std::string& config);

// The root bitmap at 1:1 as RGB, and which pixels of a frame the gauge
// drew lets a background show through (opaque_pixels on its root bitmap).
Frame root_bitmap(const LiveGauge& live);
std::vector<uint8_t> see_through_pixels(const LiveGauge& live, const Frame& frame);

// A window's background bitmap, named by its file= line and read beside the
// configuration file: its path, and the picture (an empty frame for a
// window without file=; an error naming the window and the file when the
// bitmap cannot be read).
std::string window_bitmap_path(const PanelConfig& config, const PanelWindow& window);
Frame window_bitmap(const PanelConfig& config, const PanelWindow& window);

// Sets variables (and may click) on each live gauge before it is drawn.
using PrepareGauge = std::function<void(LiveGauge&)>;

// The window as the simulator lays it out; the background bitmap is read
// beside the configuration file.
Frame draw_panel_window(const PanelConfig& config, const PanelWindow& window,
                        const GaugeSearch& search, const std::vector<std::string>& folders,
                        const PrepareGauge& prepare);

}  // namespace gaugehost
