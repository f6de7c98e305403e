#include "host/panel_config/panel_drawing.h"

#include <algorithm>
#include <filesystem>

#include "host/error.h"
#include "host/module/gauge_module.h"
#include "host/module/gauge_reader.h"
#include "host/module/record_layout.h"
#include "host/panel_config/background_bitmap.h"

namespace gaugehost {

namespace fs = std::filesystem;

namespace {

bool matches(const PanelGaugeLine& line, const FoundGauge& found) {
    if (!same_name(line.gauge_name, found.gauge_name)) return false;
    return line.module_name.empty() || same_name(line.module_name, found.module_name);
}

std::string written_name(const PanelGaugeLine& line) {
    return line.module_name.empty() ? line.gauge_name : line.module_name + "!" + line.gauge_name;
}

std::string where(const PanelGaugeLine& line) {
    return "line " + std::to_string(line.line) + ": " + line.key + " '" + written_name(line) + "'";
}

}  // namespace

// The root bitmap at 1:1 as RGB, for telling keyed corners from drawn black.
Frame root_bitmap(const LiveGauge& live) {
    const ElementModel& root = live.model().elements.front();
    const DibBitmap& bitmap = live.gauge().module().bitmap(root.resource_id);
    Frame frame;
    frame.width = bitmap.width;
    frame.height = bitmap.height;
    frame.rgb.resize(size_t{bitmap.width} * bitmap.height * 3);
    for (size_t i = 0; i < bitmap.pixels.size(); ++i) {
        const Rgb c = bitmap.palette[bitmap.pixels[i]];
        frame.rgb[i * 3] = c.r;
        frame.rgb[i * 3 + 1] = c.g;
        frame.rgb[i * 3 + 2] = c.b;
    }
    return frame;
}

std::vector<uint8_t> see_through_pixels(const LiveGauge& live, const Frame& frame) {
    const ElementModel& root = live.model().elements.front();
    return opaque_pixels(frame, root_bitmap(live),
                         (root.image_flags & layout::kImageFlagKeyBlack) != 0);
}

std::vector<std::string> gauge_module_files(const std::string& folder) {
    std::error_code code;
    std::vector<std::string> files;
    if (!fs::is_directory(folder, code)) return files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, code)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == ".gau" && entry.is_regular_file(code)) files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> gauge_folders(const std::string& config, const std::string& gauges_dir) {
    if (!gauges_dir.empty()) return {gauges_dir};
    const std::string beside = fs::path(config).parent_path().string();
    return {beside.empty() ? "." : beside, "dist"};
}

GaugeSearch find_gauges(const std::vector<std::string>& folders) {
    GaugeSearch search;
    for (const std::string& folder : folders) {
        for (const fs::path file : gauge_module_files(folder)) {
            try {
                const GaugeModule module(file.string());
                search.gauges.push_back(
                    {file.string(), file.stem().string(), read_header(module).name});
            } catch (const HostError& e) {
                search.warnings.push_back(std::string(e.what()) + "; skipped");
            }
        }
    }
    return search;
}

const FoundGauge& resolve_gauge(const PanelGaugeLine& line, const GaugeSearch& search,
                                const std::vector<std::string>& folders,
                                const std::string& config) {
    for (const std::string& folder : folders) {
        const FoundGauge* found = nullptr;
        for (const FoundGauge& gauge : search.gauges) {
            if (fs::path(gauge.path).parent_path() != fs::path(folder) || !matches(line, gauge))
                continue;
            if (found) {
                fail(config, where(line) + " is in two modules: " + found->path + " and " +
                                 gauge.path);
            }
            found = &gauge;
        }
        if (found) return *found;
    }
    std::string known;
    for (const FoundGauge& gauge : search.gauges)
        known += (known.empty() ? "" : ", ") + gauge.module_name + "!" + gauge.gauge_name;
    std::string searched;
    for (const std::string& folder : folders) searched += (searched.empty() ? "" : ", ") + folder;
    fail(config, where(line) + ": no such gauge in " + searched + " (found: " +
                     (known.empty() ? "none" : known) + ")");
}

std::string window_bitmap_path(const PanelConfig& config, const PanelWindow& window) {
    return window.file ? (fs::path(config.path).parent_path() / *window.file).string() : "";
}

Frame window_bitmap(const PanelConfig& config, const PanelWindow& window) {
    if (!window.file) return {};
    try {
        return load_background_bmp(window_bitmap_path(config, window));
    } catch (const HostError& e) {
        fail(config.path, "[" + window.section + "] file=" + *window.file + ": " + e.what());
    }
}

Frame draw_panel_window(const PanelConfig& config, const PanelWindow& window,
                        const GaugeSearch& search, const std::vector<std::string>& folders,
                        const PrepareGauge& prepare) {
    // Every gauge is found before anything is drawn: a bad line draws nothing.
    std::vector<const FoundGauge*> modules;
    for (const PanelGaugeLine& line : window.gauges)
        modules.push_back(&resolve_gauge(line, search, folders, config.path));

    Frame background = window_bitmap(config, window);

    std::vector<PlacedGauge> placed;
    for (size_t i = 0; i < window.gauges.size(); ++i) {
        const PanelGaugeLine& line = window.gauges[i];
        LiveGauge live(modules[i]->path);
        live.open();
        if (prepare) prepare(live);
        PlacedGauge g;
        g.frame = live.frame();
        g.opaque = see_through_pixels(live, g.frame);
        live.close();
        g.x = line.x;
        g.y = line.y;
        g.size = placed_size(line, {g.frame.width, g.frame.height}, live.model().header.width_hint,
                             window, background.width);
        placed.push_back(std::move(g));
    }
    if (!window.file) background = neutral_background(window, placed);
    return compose_window(background, placed);
}

}  // namespace gaugehost
