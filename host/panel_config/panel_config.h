// An aircraft's panel configuration file (panel.cfg) as panel builders write
// it: INI-style sections, [Window Titles] naming the windows and one
// [WindowNN] section per panel window, whose gaugeNN lines place gauges on
// the window's background bitmap.
//
//   [Window Titles]
//   Window00=Main Panel
//
//   [Window00]
//   file=panel.bmp          ; background bitmap, beside this file
//   size_mm=640             ; window width in the units gauges' width_hint uses
//   gauge00=dunmo.flaps, 10, 20, 151        // name, x, y[, width[, height]]
//   gauge01=QUARVEL_HDG_SEL!QUARVEL_HDG_SEL, 200, 20
//
// Reading rules (the simulator's, as far as a panel builder meets them):
// section and key names are case-insensitive; ';' and '//' start a comment
// anywhere on a line; blank lines and spaces around '=' and ',' are allowed.
// Of two sections or keys of the same name the first counts, as Windows'
// profile functions read them; the later one is skipped with a warning. A
// line the simulator would ignore (an unknown key or section, a line without
// '=') is skipped with a warning. Errors name the file and line: a gauge line
// outside any window, a bad or missing number, a gauge line of the wrong
// shape, a window without gauges, a file over the size limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gaugehost {

// One gaugeNN line.
struct PanelGaugeLine {
    std::string key;          // "gauge00", lower case
    std::string module_name;  // before '!', "" in the plain form
    std::string gauge_name;   // after '!', or the whole name
    int32_t x = 0, y = 0;     // top-left, in pixels of the window's background
    std::optional<int32_t> width, height;  // scaled size in background pixels
    int line = 0;
};

struct PanelWindow {
    std::string section;  // "window00", lower case
    int number = 0;       // 0 for [Window00]
    std::string title;    // from [Window Titles], else "Window NN"
    std::optional<std::string> file;  // background bitmap as written
    std::optional<double> size_mm_width, size_mm_height;
    std::optional<std::string> position, visible, ident;  // kept as written
    std::vector<PanelGaugeLine> gauges;  // in file order
    int line = 0;                        // of the section header
};

struct PanelConfig {
    std::string path;                   // for messages and to find the bitmaps
    std::vector<PanelWindow> windows;   // in file order
    std::vector<std::string> warnings;  // "panel.cfg: line 7: ...; skipped"
};

// Bounds that keep a hostile file's demands small: a panel file is a few
// kilobytes, a window holds a few dozen gauges.
inline constexpr size_t kMaxPanelConfigBytes = 1 << 20;
inline constexpr int32_t kMaxPanelCoordinate = 1 << 16;  // |x|, |y|
inline constexpr int32_t kMaxPanelGaugeSide = 4096;      // width, height, as a bitmap's side
inline constexpr size_t kMaxGaugesPerWindow = 256;

// Parses the text of a configuration file; `path` names it in messages.
// Throws HostError "path: line N: what".
PanelConfig parse_panel_config(const std::string& text, const std::string& path);
// Reads and parses a file (at most kMaxPanelConfigBytes).
PanelConfig load_panel_config(const std::string& path);

// Case-insensitive equality of gauge and module names, as panels match them.
bool same_name(const std::string& a, const std::string& b);

}  // namespace gaugehost
