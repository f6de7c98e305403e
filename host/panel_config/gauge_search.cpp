/*
 * Builds the ordered list of folders to search, reads the header data of the modules in them, and
 * picks the module a gauge line means. gauge_folders sets the order, find_gauges stores that order
 * as an index in each FoundGauge, and resolve_gauge walks the indexes upward so that the earliest
 * folder wins. A module that cannot be read costs a warning, while a gauge that cannot be
 * resolved, or a bad --gauges folder, ends the work with an error.
 */
#include "host/panel_config/gauge_search.h"

#include <algorithm>
#include <filesystem>

#include "host/error.h"
#include "host/module/record_layout.h"
#include "host/module/unloaded_records.h"
#include "host/panel_config/windows_path.h"
#include "host/pe/pe_image.h"

namespace gaugehost {

namespace fs = std::filesystem;

namespace {

// The gauge name must match in either form; the module name counts only when the line was written
// as module!gauge.
bool matches(const PanelGaugeLine& line, const FoundGauge& found) {
    if (!same_name(line.gauge_name, found.gauge_name)) return false;
    return line.module_name.empty() || same_name(line.module_name, found.module_name);
}

// Follows the system's link to the running executable, so the answer does not depend on the
// current folder or on how the program was started. Returns "" when the link cannot be read.
std::string program_folder() {
    std::error_code code;
    const fs::path self = fs::read_symlink("/proc/self/exe", code);
    return code ? "" : self.parent_path().string();
}

// Appends `folder` unless it is missing or already listed (by any name).
void add_folder(std::vector<std::string>& folders, std::vector<fs::path>& seen,
                const std::string& folder) {
    std::error_code code;
    if (folder.empty() || !fs::is_directory(folder, code)) return;
    // Comparing resolved paths makes "panel", "./panel" and a symbolic link to it one folder. The
    // list keeps the first spelling, which is the one messages show. Listing a folder twice would
    // read its modules twice.
    const fs::path canonical = fs::weakly_canonical(folder, code);
    if (std::find(seen.begin(), seen.end(), canonical) != seen.end()) return;
    seen.push_back(canonical);
    folders.push_back(folder);
}

}  // namespace

std::vector<std::string> gauge_module_files(const std::string& folder) {
    std::error_code code;
    std::vector<std::string> files;
    if (!fs::is_directory(folder, code)) return files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, code)) {
        // The name test comes first, and the file test then leaves out a folder that happens to be
        // called something.gau.
        if (same_name(entry.path().extension().string(), ".gau") && entry.is_regular_file(code))
            files.push_back(entry.path().string());
    }
    // A directory is listed in no fixed order. Sorting keeps the gauges, the warnings and the
    // error texts the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> program_gauge_folders() {
    std::vector<std::string> folders;
    std::vector<fs::path> seen;
    const std::string self = program_folder();
    if (self.empty()) return folders;
    // Both folders hang from the parent of the executable's folder: a program in /opt/x/bin looks
    // in /opt/x/dist and then /opt/x/share/panel-gauges.
    const fs::path above = fs::path(self).parent_path();
    add_folder(folders, seen, (above / "dist").string());
    add_folder(folders, seen, (above / "share" / "panel-gauges").string());
    return folders;
}

std::vector<std::string> gauge_folders(const std::string& config,
                                       const std::vector<std::string>& given) {
    std::vector<std::string> folders;
    std::vector<fs::path> seen;
    for (const std::string& folder : given) {
        std::error_code code;
        // These checks must come before add_folder, which drops a missing folder without a word. A
        // folder the user named should be reported instead.
        if (!fs::exists(folder, code)) fail(folder, "no such folder (given with --gauges)");
        if (!fs::is_directory(folder, code))
            fail(folder, "is not a folder (--gauges names the folder of the .gau files)");
        add_folder(folders, seen, folder);
    }
    const std::string beside = fs::path(config).parent_path().string();
    // A bare file name such as "panel.cfg" has no parent part, so the current folder stands in for
    // it.
    const std::string panel_folder = beside.empty() ? "." : beside;
    add_folder(folders, seen, panel_folder);
    // From /sim/Aircraft/Plane/panel the three steps up lead to /sim, and so to /sim/Gauges.
    const WindowsPathLookup simulator = find_windows_path(panel_folder, "..\\..\\..\\Gauges");
    add_folder(folders, seen, simulator.path);
    // These were compared only with each other so far; passing them through add_folder again drops
    // one that is already listed, for example through --gauges.
    for (const std::string& own : program_gauge_folders()) add_folder(folders, seen, own);
    return folders;
}

GaugeSearch find_gauges(const std::vector<std::string>& folders) {
    GaugeSearch search;
    search.folders = folders;
    for (size_t i = 0; i < folders.size(); ++i) {
        for (const fs::path file : gauge_module_files(folders[i])) {
            // The try block covers one module, so a damaged file does not stop the search. The
            // entry is added only after all its parts were read, so a failure midway leaves a
            // warning and no partial gauge.
            try {
                const PeImage image = load_pe_file(file.string());
                const UnloadedGauge gauge = read_unloaded_gauge(image);
                const BitmapExtent root =
                    bitmap_extent(image, gauge.root_resource_id, layout::kBitmapLanguage);
                search.gauges.push_back({file.string(), file.stem().string(), gauge.name, i,
                                         root.width, root.height, gauge.width_hint,
                                         module_cost(image, gauge.root_resource_id)});
            } catch (const HostError& e) {
                search.warnings.push_back(std::string(e.what()) + "; skipped");
            }
        }
    }
    return search;
}

// The result refers to an element of search.gauges, so the search must outlive it and its list
// must not change while the reference is in use.
const FoundGauge& resolve_gauge(const PanelGaugeLine& line, const GaugeSearch& search,
                                const std::string& config) {
    for (size_t folder = 0; folder < search.folders.size(); ++folder) {
        const FoundGauge* found = nullptr;
        for (const FoundGauge& gauge : search.gauges) {
            if (gauge.folder != folder || !matches(line, gauge)) continue;
            // Two matches clash only within one folder. A gauge in folder 0 is returned before
            // folder 1 is looked at, even if folder 1 holds it twice.
            if (found) {
                fail(config, gauge_line_label(line) + " is in two modules: " + found->path +
                                 " and " + gauge.path);
            }
            found = &gauge;
        }
        if (found) return *found;
    }
    std::string known;
    std::vector<std::string> names;
    for (const FoundGauge& gauge : search.gauges) {
        const std::string full = gauge.module_name + "!" + gauge.gauge_name;
        known += (known.empty() ? "" : ", ") + full;
        // Suggestions are compared in the form the line used: gauge names alone for a plain name,
        // module!gauge when the line names a module.
        names.push_back(line.module_name.empty() ? gauge.gauge_name : full);
    }
    std::string searched;
    for (const std::string& folder : search.folders)
        searched += (searched.empty() ? "" : ", ") + folder;
    const std::string near = closest(written_name(line), names);
    fail(config, gauge_line_label(line) + ": no such gauge" +
                     (near.empty() ? "" : " (did you mean '" + near + "'?)") + " in " +
                     (searched.empty() ? "any folder" : searched) +
                     " (found: " + (known.empty() ? "none" : known) +
                     "); --gauges DIR names the folder of its .gau file");
}

}  // namespace gaugehost
