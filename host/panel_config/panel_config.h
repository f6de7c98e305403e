// An aircraft's panel configuration file (panel.cfg) as panel builders write
// it: INI-style sections, [Window Titles] naming the windows, one
// [WindowNN] section per panel window whose gaugeNN lines place gauges on
// the window's background bitmap, [8 Bit Colors] and [Default View].
//
//   [Window Titles]
//   Window00=Main Panel
//
//   [Window00]
//   file=panel.bmp          ; background bitmap, relative to this file's folder
//   size_mm=640             ; window width in the units gauges' width_hint uses
//   window_size_ratio=1.0   ; the background's height is stretched by this
//   position=7              ; 0 upper left .. 8 lower right of the screen
//   visible=1               ; shown when the panel opens
//   ident=MAIN_PANEL        ; by which gauges switch the window
//   gauge00=dunmo.flaps, 10, 20, 151        // name, x, y[, width[, height]]
//   gauge01=QUARVEL_HDG_SEL!QUARVEL_HDG_SEL, 200, 20
//
//   [8 Bit Colors]
//   color00=0, 0, 0         ; the palette of 8-bit displays
//
//   [Default View]
//   X=0                     ; the outside view's rectangle on the screen,
//   Y=0                     ; 8192 units across and 6144 down
//   SIZE_X=8192
//   SIZE_Y=4400
//
// Reading rules (the simulator's, as far as a panel builder meets them):
// section and key names are case-insensitive; ';' and '//' start a comment
// anywhere on a line; blank lines, CR LF line ends, a byte-order mark and
// spaces or tabs around '=' and ',' are allowed. Of two sections or keys of
// the same name the first counts, as Windows' profile functions read them;
// the later one is skipped with a warning.
//
// Lines the simulator ignores or reads as a default are warnings naming the
// file, the line and the key as written, and the window still draws: an
// unknown key or section (once per name, with the nearest known name), a
// line without '=', a value out of its range (position 0 to 8, visible 0 or
// 1, window_size_ratio above 0, colours 0 to 255, the view within the
// screen), a window without gauges (drawn as its bitmap alone; skipped when
// it has none either). Errors name the file and line: a gauge line outside
// any window, a bad or missing number on a gauge line or in size_mm, a gauge
// line of the wrong shape, a file over the size limit, a line over the
// length limit. After kMaxPanelWarnings warnings the rest are counted in
// one closing line ("... and 499980 more warnings"), so a file of junk
// prints a screenful, not a line of junk each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/rgb.h"
#include "host/text_match.h"

namespace gaugehost {

// One gaugeNN line.
struct PanelGaugeLine {
    std::string key;                       // as written: "gauge00", "Gauge00"
    std::string module_name;               // before '!', "" in the plain form
    std::string gauge_name;                // after '!', or the whole name
    int32_t x = 0, y = 0;                  // top-left, in pixels of the window's background
    std::optional<int32_t> width, height;  // scaled size in background pixels
    int line = 0;
};

struct PanelWindow {
    std::string section;              // as written: "Window00"
    int number = 0;                   // 0 for [Window00]
    std::string title;                // from [Window Titles], else "Window NN"
    std::optional<std::string> file;  // background bitmap as written
    int file_line = 0;
    std::optional<double> size_mm_width, size_mm_height;
    double size_ratio = 1;  // window_size_ratio: the background's height is stretched by it
    int position = 0;       // 0..8: upper left, upper centre, ... lower right
    bool visible = true;    // shown when the panel opens
    std::optional<std::string> ident;    // kept as written
    std::vector<PanelGaugeLine> gauges;  // in file order
    int line = 0;                        // of the section header
};

// One colorNN line of [8 Bit Colors].
struct PanelColour {
    int number = 0;
    Rgb colour;
    int line = 0;
};

// [Default View]: the outside view's rectangle, in screen units.
struct PanelView {
    int32_t x = 0, y = 0, width = 0, height = 0;
    int line = 0;  // of the section header
};

// The simulator's screen units: 8192 across the whole screen, the same unit
// down, so 6144 down a 4:3 screen.
inline constexpr int32_t kScreenUnitsAcross = 8192;
inline constexpr int32_t kScreenUnitsDown = 6144;

struct PanelConfig {
    std::string path;                       // for messages and to find the bitmaps
    std::vector<PanelWindow> windows;       // in file order
    std::vector<PanelColour> colours;       // in file order
    std::optional<PanelView> default_view;  // only when all four values are good
    std::vector<std::string> warnings;      // "panel.cfg: line 7: ...; skipped", at most
                                            // kMaxPanelWarnings + 1
};

// Bounds that keep a hostile file's demands small: a panel file is a few
// kilobytes, a window holds a few dozen gauges.
inline constexpr size_t kMaxPanelConfigBytes = 1 << 20;
inline constexpr size_t kMaxPanelLineLength = 4096;  // bytes, without the line end
// Warnings kept word for word; those past it are counted in one last line.
inline constexpr size_t kMaxPanelWarnings = 20;
inline constexpr int32_t kMaxPanelCoordinate = 1 << 16;  // |x|, |y|
inline constexpr int32_t kMaxPanelGaugeSide = 4096;      // width, height, as a bitmap's side
inline constexpr size_t kMaxGaugesPerWindow = 256;
inline constexpr double kMaxWindowSizeRatio = 16;

// Parses the text of a configuration file; `path` names it in messages.
// Throws HostError "path: line N: what".
PanelConfig parse_panel_config(const std::string& text, const std::string& path);
// Reads and parses a file (at most kMaxPanelConfigBytes).
PanelConfig load_panel_config(const std::string& path);

// "[Window00]" as the file wrote it, for messages.
std::string section_label(const PanelWindow& window);
// A whole number as the reader takes one ("+3", "-12"), or nullopt.
std::optional<int64_t> panel_whole_number(const std::string& text);
// "module!gauge" or "gauge", as the line wrote it.
std::string written_name(const PanelGaugeLine& line);
// "line 12: gauge00 'dunmo.flaps'", for messages.
std::string gauge_line_label(const PanelGaugeLine& line);

}  // namespace gaugehost
