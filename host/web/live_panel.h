// Several live gauges on one simulator, as a panel window holds them, for a
// server whose requests come from many threads at once.
//
// Locking: each gauge has a run lock of its own, held for the whole of a
// request (Update, Draw, a click): its emulator runs one request at a time.
// The simulator locks itself (host/sim/sim.h), for each read or change of a
// variable and nothing more, whether the page asks (a set, a get) or guest
// code does (UpdateElements, SendKeyEvent); it is never held while guest
// code runs. So a gauge that is slow, or spins until its budget ends, holds
// up only requests for itself: the other gauges' frames, clicks and sets go
// on, in parallel. Its card's error is kept under a small lock of its own,
// so listing the gauges never waits on one that runs. A request for a gauge
// that another request keeps busy waits kBusyWait at most, then is told so.
//
// A gauge that fails to load, or faults under emulation, keeps its card with
// the error and is not run again; the others go on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "host/live/live_gauge.h"
#include "host/live/needle_marks.h"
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

// How long a request waits for a gauge that runs another request.
inline constexpr std::chrono::seconds kBusyWait{2};

// One gauge of the panel. The fields above `lock` are fixed once the panel
// is built, but for a reload of its module (LivePanel::reload_changed),
// which changes them under the panel's facts lock: read them under
// LivePanel::hold_facts(). `live` belongs to the request that set
// `running`, `error` is guarded by `error_lock`.
struct GaugeCard {
    std::string id;      // unique on the panel: the gauge name, "-2" etc. for repeats
    std::string name;    // the gauge name its header holds ("" if it never loaded)
    std::string module;  // the module file name the export directory gives
    std::string path;
    uint32_t width = 0, height = 0;  // its frame at 1:1
    uint32_t width_hint = 0;
    std::vector<int32_t> tokens;   // variables its elements read, in element order
    std::vector<MouseArea> mouse;  // its registered mouse list; empty without one
    // What each of `mouse` does, in words (host/live/area_words.h), one each.
    std::vector<std::string> area_words;
    // Per variable a needle reads through a table: the first such needle's
    // rows, in the variable's values (host/live/needle_marks.h).
    std::map<int32_t, std::vector<NeedleMark>> marks;
    bool keyed = false;              // a panel's background shows through some of its pixels
    std::optional<CardPlace> place;  // with a panel window
    // The module file as it was when loaded: a change is reloaded.
    std::filesystem::file_time_type file_time{};
    uintmax_t file_size = 0;

    // The run lock: `running` under `lock`, waited for on `run_ended`.
    std::mutex lock;
    std::condition_variable run_ended;
    bool running = false;
    std::unique_ptr<LiveGauge> live;  // null once it failed; touched only while running

    mutable std::mutex error_lock;
    std::string error;  // why it failed; "" while it runs
};

struct PanelBackground {
    std::string title;
    Frame frame;
};

// A frame, or why there is none.
struct CardFrame {
    Frame frame;
    std::vector<uint8_t> coverage;  // when asked for; empty: every pixel covered
    std::string error;
    bool busy = false;  // the gauge ran another request all the while; it may yet answer
};

struct CardHit {
    MouseHit hit;
    std::string error;  // the gauge failed, or was busy
    bool busy = false;
};

struct CardClick {
    ClickResult result;
    std::vector<VariableChange> changed;
    std::string error;  // the gauge faulted, or was busy
    bool busy = false;
};

class LivePanel {
  public:
    // Each file a card, in the order given; `options` are each module's
    // (its budget and time limit per routine call), for its loads and reloads.
    explicit LivePanel(const std::vector<std::string>& files, ModuleOptions options = {});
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

    // Update then Draw under the card's lock; with_coverage: also how much
    // of each pixel the gauge covers (LiveGauge::coverage), for a page that
    // lays it on a panel.
    CardFrame frame(GaugeCard& card, bool with_coverage = false);
    // A left click at a gauge pixel (inside the gauge), after an Update;
    // `changed` holds what the click's own events changed.
    CardClick click(GaugeCard& card, int32_t x, int32_t y);
    // What a click at that gauge pixel would hit, by the mouse list's own
    // rules (LiveGauge::hit), without clicking.
    CardHit hit(GaugeCard& card, int32_t x, int32_t y);
    std::string error(const GaugeCard& card) const;

    // The cards' facts (GaugeCard) as they are, for as long as it is held.
    std::shared_lock<std::shared_mutex> hold_facts() const {
        return std::shared_lock<std::shared_mutex>(facts_lock_);
    }
    // Loads again every gauge whose module file changed (its time or size)
    // since it was loaded, on the same simulator, so the variables keep
    // their values; a gauge keeps its id and place. One that fails to load
    // keeps running the module it had, its card saying why. Returns the ids
    // of the gauges reloaded. From one thread at a time.
    std::vector<std::string> reload_changed();
    // Counts the reloads: a page shows a changed panel again when it moves.
    uint64_t reloads() const { return reloads_; }

    void set(int32_t token, double value);
    double get(int32_t token) const;
    std::map<int32_t, double> variables() const;
    // Counts every change of state (a set, a click, a sweep's step): a page
    // may ask for frames again only when it moved.
    uint64_t version() const;
    // Called after every change of state, on the thread that made it; set
    // once, before the panel is served.
    void on_change(std::function<void()> hook) { on_change_ = std::move(hook); }
    // One more hook after every change, after on_change's, on the thread
    // that made it (serve --feed's way back to the simulator); set once,
    // before the panel is served.
    void also_on_change(std::function<void()> hook) { also_on_change_ = std::move(hook); }

    // What the page says of the simulator's feed ("feed lost", "" while
    // lines come; host/feed/feed_watch.h): a change is a change of state.
    void set_feed_status(const std::string& status);
    std::string feed_status() const;

    // A sweep runs a variable on the server's clock, from its value up to
    // `max`, down to `min` and back, `seconds` each way, for as long as it
    // lasts: advance_sweeps() sets each sweeping variable to its value for
    // now (every frame drawn for a page calls it). A set of the variable
    // ends its sweep. `seconds` is held to 0.1 .. 3600.
    void start_sweep(int32_t token, double min, double max, double seconds);
    // Whether the variable was sweeping.
    bool stop_sweep(int32_t token);
    std::vector<int32_t> sweeping() const;
    bool any_sweeping() const;
    // Whether any variable sweeps (and so moved).
    bool advance_sweeps();

  private:
    GaugeCard& add(const std::string& path);
    // The module loaded, opened and drawn once into `card`'s facts and live
    // gauge; throws HostError.
    void load(GaugeCard& card);
    // The card's area words and marks, from scratch gauges of its file.
    void probe(GaugeCard& card);
    // The window's gauges as cards (not yet placed), and their layout.
    WindowLayout add_window(const PanelConfig& config, const PanelWindow& window,
                            const GaugeSearch& search);
    void fault(GaugeCard& card, const std::string& what);

    void changed();

    struct Sweep {
        std::chrono::steady_clock::time_point start;
        double min, max, seconds, phase;  // phase: where in its 2 * seconds it began
    };

    ModuleOptions options_;
    Sim sim_;
    std::atomic<uint64_t> version_{0};
    mutable std::shared_mutex facts_lock_;
    std::atomic<uint64_t> reloads_{0};
    std::function<void()> on_change_;
    std::function<void()> also_on_change_;
    mutable std::mutex feed_lock_;
    std::string feed_status_;  // under feed_lock_
    mutable std::mutex sweep_lock_;
    std::map<int32_t, Sweep> sweeps_;
    std::vector<std::unique_ptr<GaugeCard>> cards_;
    std::optional<PanelBackground> background_;
    std::vector<std::string> warnings_;
    std::map<std::string, int> repeats_;  // the last "-N" each gauge name was given
    // What a file's probes found (its area words and marks), so that many
    // copies of one gauge are probed once.
    struct Probed {
        std::vector<std::string> area_words;
        std::map<int32_t, std::vector<NeedleMark>> marks;
    };
    std::map<std::string, Probed> probed_;
};

}  // namespace gaugehost
