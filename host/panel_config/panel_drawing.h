// A panel configuration drawn from real modules: each gauge line is matched
// to a .gau file by its gauge name (or module!gauge), run live under
// emulation (Install, Initialize, the caller's settings and clicks, Update,
// Draw) and placed on its window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/live/live_gauge.h"
#include "host/panel_config/gauge_search.h"
#include "host/panel_config/panel_config.h"
#include "host/panel_config/panel_limits.h"
#include "host/panel_config/panel_window.h"

namespace gaugehost {

// A window's background bitmap, named by its file= line relative to the
// configuration file's folder, the Windows way (any case, '\' or '/'): its
// path ("" without file=; the path as written when it is not found), and
// the picture (an empty frame without file=; an error naming the file, the
// line, the folder searched and the nearest name there when the bitmap is
// missing or cannot be read).
std::string window_bitmap_path(const PanelConfig& config, const PanelWindow& window);
Frame window_bitmap(const PanelConfig& config, const PanelWindow& window);

// Resolves every gauge line of `windows` and adds it, each window's
// background and a screen of `screen_pixels` (0: none) to the panel's
// totals, before anything is loaded (host/panel_config/panel_limits.h);
// throws at the first line that crosses a limit, naming the file and line.
PanelLimits check_panel_limits(const PanelConfig& config,
                               const std::vector<const PanelWindow*>& windows,
                               const GaugeSearch& search, uint64_t screen_pixels = 0);

// Sets variables (and may click) on each live gauge before it is drawn.
using PrepareGauge = std::function<void(LiveGauge&)>;

struct DrawnWindow {
    Frame frame;
    std::vector<std::string> warnings;  // gauges cut by the window's edge or outside it
};

// The window as the simulator lays it out.
DrawnWindow draw_panel_window(const PanelConfig& config, const PanelWindow& window,
                              const GaugeSearch& search, const PrepareGauge& prepare);

// A window whose gauges stay open from one drawing to the next, each on its
// own simulator, for frame after frame of it (animate --config).
class LiveWindow {
  public:
    // Every gauge found and opened (Install, Initialize); throws HostError
    // at a line no module answers, naming the file and line.
    LiveWindow(const PanelConfig& config, const PanelWindow& window, const GaugeSearch& search);
    // Each gauge prepared (its variables set), updated and drawn, and laid
    // on the window as draw_panel_window lays it.
    DrawnWindow draw(const PrepareGauge& prepare);
    const std::vector<std::unique_ptr<LiveGauge>>& gauges() const { return gauges_; }

  private:
    const PanelConfig& config_;
    const PanelWindow& window_;
    Frame bitmap_;
    std::vector<std::unique_ptr<LiveGauge>> gauges_;
};

}  // namespace gaugehost
