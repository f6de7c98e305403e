// Several live gauges on one simulator, as a panel window holds them, for a
// server whose requests come from many threads at once.
//
// Locking: each gauge has a lock of its own (its emulator runs one request
// at a time) and the simulator has one. A request takes its gauge's lock
// first and the simulator's only while the gauge reads or changes variables
// (Update, a click), never the other way round; drawing and PNG encoding run
// outside the simulator's lock, so gauges draw in parallel.
//
// A gauge that fails to load, or faults under emulation, keeps its card with
// the error and is not run again; the others go on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/live/live_gauge.h"
#include "host/panel_config/panel_drawing.h"

namespace gaugehost {

// Where a panel window puts a gauge, in pixels of its background.
struct CardPlace {
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
    // The gauge's window, in the same pixels: what lies outside it is cut off.
    int32_t clip_x = 0, clip_y = 0;
    uint32_t clip_width = 0, clip_height = 0;
};

// One gauge of the panel. The fields above `lock` are fixed once the panel
// is built; those below it are guarded by it.
struct GaugeCard {
    std::string id;      // unique on the panel: the gauge name, "-2" etc. for repeats
    std::string name;    // the gauge name its header holds ("" if it never loaded)
    std::string module;  // the module file name the export directory gives
    std::string path;
    uint32_t width = 0, height = 0;  // its frame at 1:1
    uint32_t width_hint = 0;
    std::vector<int32_t> tokens;     // variables its elements read, in element order
    std::vector<MouseArea> mouse;    // its registered mouse list; empty without one
    std::vector<uint8_t> keyed;      // per pixel: 1 where a panel's background shows through
    std::optional<CardPlace> place;  // with a panel window

    mutable std::mutex lock;
    std::unique_ptr<LiveGauge> live;  // null once it failed
    std::string error;                // why it failed; "" while it runs
};

struct PanelBackground {
    std::string title;
    Frame frame;
};

// A frame, or why there is none.
struct CardFrame {
    Frame frame;
    std::string error;
};

struct VariableChange {
    int32_t token;
    double before, after;
};

struct CardClick {
    ClickResult result;
    std::vector<VariableChange> changed;
    std::string error;  // the gauge faulted
};

class LivePanel {
  public:
    // Each file a card, in the order given.
    explicit LivePanel(const std::vector<std::string>& files);
    // The gauges of a panel window, placed as its gauge lines say; the
    // background read beside the configuration file (or a neutral grey).
    LivePanel(const PanelConfig& config, const PanelWindow& window, const GaugeSearch& search);
    // The gauges of several windows on one screen, each window where its
    // position= puts it and as large as its size_mm= makes it; the
    // "background" is the screen with every window's background on it.
    LivePanel(const PanelConfig& config, const std::vector<const PanelWindow*>& windows,
              const GaugeSearch& search, uint32_t screen_width, uint32_t screen_height);

    const std::vector<std::unique_ptr<GaugeCard>>& cards() const { return cards_; }
    GaugeCard* find(const std::string& id) const;
    const std::optional<PanelBackground>& background() const { return background_; }
    // What the window's layout warned of (gauges cut by its edge or outside it).
    const std::vector<std::string>& warnings() const { return warnings_; }

    // Update then Draw under the card's lock.
    CardFrame frame(GaugeCard& card);
    // A left click at a gauge pixel (inside the gauge), after an Update.
    CardClick click(GaugeCard& card, int32_t x, int32_t y);
    std::string error(const GaugeCard& card) const;

    void set(int32_t token, double value);
    double get(int32_t token) const;
    std::map<int32_t, double> variables() const;
    // Counts every change of state (a set, a click): a page may ask for
    // frames again only when it moved.
    uint64_t version() const;

  private:
    GaugeCard& add(const std::string& path);
    // The window's gauges as cards (not yet placed), and their layout.
    WindowLayout add_window(const PanelConfig& config, const PanelWindow& window,
                            const GaugeSearch& search);
    void fault(GaugeCard& card, const std::string& what);

    Sim sim_;
    mutable std::mutex sim_lock_;
    uint64_t version_ = 0;  // guarded by sim_lock_
    std::vector<std::unique_ptr<GaugeCard>> cards_;
    std::optional<PanelBackground> background_;
    std::vector<std::string> warnings_;
    std::map<std::string, int> repeats_;  // the last "-N" each gauge name was given
};

}  // namespace gaugehost
