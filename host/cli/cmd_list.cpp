// gauge-host list: every gauge of some folders, by the names a panel line
// takes, read from the module files without running any of them.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/cli/commands.h"
#include "host/error.h"
#include "host/panel_config/gauge_search.h"

namespace gaugehost::cli {

namespace fs = std::filesystem;
using nlohmann::json;

// Prints what find_gauges returns, as one JSON document or as a text table grouped by folder.
// Finding nothing is a normal result in both forms and returns 0.
int run_list(const Options& o, const Command&) {
    std::vector<std::string> folders = o.files;
    for (const std::string& folder : folders) {
        std::error_code code;
        // The error_code overload does not throw, so a missing path and a plain file end in the
        // same message naming the argument.
        if (!fs::is_directory(folder, code)) fail(folder, "is no folder");
    }
    if (folders.empty()) folders = program_gauge_folders();
    const GaugeSearch search = find_gauges(folders);
    for (const std::string& warning : search.warnings) warn(warning);

    // The JSON branch comes before the test for an empty search, so finding nothing still gives a
    // whole document, with an empty "gauges" array.
    if (o.json) {
        json gauges = json::array();
        for (const FoundGauge& g : search.gauges) {
            gauges.push_back({{"line_name", g.module_name + "!" + g.gauge_name},
                              {"module", g.module_name},
                              {"gauge", g.gauge_name},
                              {"file", g.path},
                              {"width", g.width},
                              {"height", g.height},
                              {"width_hint", g.width_hint}});
        }
        std::cout << json{{"folders", search.folders}, {"gauges", gauges}}.dump(2) << "\n";
        return 0;
    }
    if (search.gauges.empty()) {
        std::string tried;
        for (const std::string& f : search.folders) tried += (tried.empty() ? "" : ", ") + f;
        std::cout << "no gauges found" << (tried.empty() ? "" : " in " + tried) << "\n";
        return 0;
    }
    // Columns as wide as their widest entry: name, size, width hint, file.
    size_t name_width = 0, size_width = 0;
    // A width of 0 is shown as "?"; the JSON form passes the raw numbers on.
    auto size_text = [](const FoundGauge& g) {
        return g.width ? std::to_string(g.width) + " x " + std::to_string(g.height)
                       : std::string("?");
    };
    for (const FoundGauge& g : search.gauges) {
        name_width = std::max(name_width, g.module_name.size() + 1 + g.gauge_name.size());
        size_width = std::max(size_width, size_text(g).size());
    }
    // Starts one past the first gauge's folder index, so the two differ and the first pass prints
    // a heading.
    size_t folder = search.gauges.front().folder + 1;
    for (const FoundGauge& g : search.gauges) {
        if (g.folder != folder) {
            folder = g.folder;
            std::cout << search.folders[folder] << ":\n";
        }
        const std::string line_name = g.module_name + "!" + g.gauge_name;
        const std::string size = size_text(g);
        // Names are padded on the right, sizes on the left. With a longest name of 12, a name of 9
        // gets 12 - 9 + 2 = 5 spaces. The unsigned subtractions cannot wrap, since both widths are
        // maxima over these same gauges.
        std::cout << "  " << line_name << std::string(name_width - line_name.size() + 2, ' ')
                  << std::string(size_width - size.size(), ' ') << size << "  width hint "
                  << g.width_hint << "  " << fs::path(g.path).filename().string() << "\n";
    }
    return 0;
}

}  // namespace gaugehost::cli
