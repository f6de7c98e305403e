// Finding the modules a panel names. A gauge line names a gauge by the name
// its module's header holds (or module!gauge); the modules are looked for
// among the .gau files of a list of folders, in order:
//
//   1. each --gauges DIR, as given;
//   2. the panel file's own folder;
//   3. the simulator's Gauges folder as its layout places it from a panel
//      folder (..\..\..\Gauges, found case-insensitively);
//   4. dist/ beside the program's build folder (a checkout's build);
//   5. the modules installed beside the program (PREFIX/share/panel-gauges
//      for PREFIX/bin/gauge-host).
//
// Folders that do not exist are passed over, except a --gauges folder,
// which is an error; the first folder holding a gauge wins. Searching runs
// no module's code: names are read from each file's records as they stand
// (host/module/unloaded_records.h), and only a module a line names is ever
// loaded and run.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/panel_config/panel_config.h"
#include "host/panel_config/panel_limits.h"

namespace gaugehost {

// One module found on the search path, by the gauge name its header holds.
struct FoundGauge {
    std::string path;         // the .gau file
    std::string module_name;  // file name without .gau, as the '!' form names it
    std::string gauge_name;   // from the module's header
    size_t folder = 0;        // index into the folders searched
    // As the file states them: its root bitmap's size (0 x 0 when that
    // cannot be read) and width_hint, for laying out before anything loads.
    uint32_t width = 0, height = 0, width_hint = 0;
    ModuleCost cost;  // what a gauge of it will hold, from the file
};

struct GaugeSearch {
    std::vector<std::string> folders;   // searched, in order
    std::vector<FoundGauge> gauges;     // in folder order, then file name order
    std::vector<std::string> warnings;  // modules that could not be read, skipped
};

// The .gau files of a folder (the extension in any case), in name order;
// none when the folder is missing.
std::vector<std::string> gauge_module_files(const std::string& folder);

// Where the running program keeps its own modules: dist/ of the checkout it
// was built in, then its installed share/panel-gauges; those that exist.
std::vector<std::string> program_gauge_folders();

// The folders a panel's gauges are looked for in, in the order above,
// without repeats. `config` is the panel file, `given` the --gauges folders
// (each an error naming it when it is no folder).
std::vector<std::string> gauge_folders(const std::string& config,
                                       const std::vector<std::string>& given);

// Every .gau in each folder, read without running any of it. A module
// whose file or records cannot be read (among them one that fills its
// records only as it runs) is a warning naming it, and skipped: a panel
// folder may hold modules no line names.
GaugeSearch find_gauges(const std::vector<std::string>& folders);

// The module a gauge line names: the first folder holding it wins; two
// modules of one folder that both match are an error, and so is a gauge
// found nowhere (the message names the folders tried, the nearest name found
// and suggests --gauges). `config` names the file and line in messages.
const FoundGauge& resolve_gauge(const PanelGaugeLine& line, const GaugeSearch& search,
                                const std::string& config);

}  // namespace gaugehost
