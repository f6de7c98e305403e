/*
 * Builds the cards of a panel from module files or panel windows, then serves frames, clicks,
 * reloads and variable sweeps for them on one shared simulator. Building goes through add(), which
 * loads and probes a module and keeps the card even when the load throws HostError. A request that
 * touches a card's live gauge first claims the card through CardRun, and a HostError thrown while
 * drawing or clicking drops the gauge and leaves its message. Changes of state end in changed(),
 * which moves the version and calls the hooks, after the feed or sweep lock has been let go.
 */
#include "host/web/live_panel.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "host/error.h"
#include "host/live/area_words.h"

namespace gaugehost {

namespace fs = std::filesystem;

namespace {

// Per variable, the rows of the first needle that reads it through a table.
// Read on a scratch gauge of the file: the callbacks run at values of our
// choosing, and the served gauge's state stays its own. A gauge that faults
// there shows no marks; it shows its fault when it is served.
std::map<int32_t, std::vector<NeedleMark>> table_marks(const std::string& path,
                                                       const GaugeModel& model) {
    std::map<int32_t, std::vector<NeedleMark>> marks;
    // The scratch gauge costs a full load and open, so it is made only if some needle has both a
    // nonzero token and a nonlinearity table.
    if (std::none_of(model.elements.begin(), model.elements.end(), [](const ElementModel& e) {
            return e.needle && e.needle->source.token != 0 && !e.needle->nonlinearity.empty();
        }))
        return marks;
    try {
        LiveGauge scratch(path);
        scratch.open();
        for (NeedleMarks& needle : needle_marks(scratch)) {
            // emplace leaves an existing entry alone, which is what makes the first needle of a
            // token win over later ones.
            if (needle.token != 0) marks.emplace(needle.token, std::move(needle.rows));
        }
    } catch (const HostError&) {
        marks.clear();
    }
    return marks;
}

}  // namespace

LivePanel::LivePanel(const std::vector<std::string>& files, ModuleOptions options)
    : options_(options) {
    PanelLimits limits;
    // All files are counted against the limits before the first one is loaded.
    for (const std::string& file : files)
        limits.add_gauge(file, "the module", module_file_cost(file));
    for (const std::string& file : files) add(file);
}

LivePanel::LivePanel(const PanelConfig& config, const PanelWindow& window,
                     const GaugeSearch& search) {
    check_panel_limits(config, {&window}, search);
    WindowLayout layout = add_window(config, window, search);
    // This panel has a single window, so card i is place i; the clip is the whole background, from
    // 0,0. A gauge that failed to load still has a card, which keeps the two lists in step.
    for (size_t i = 0; i < cards_.size(); ++i) {
        const GaugePlace& p = layout.places[i];
        cards_[i]->place = CardPlace{p.x,
                                     p.y,
                                     p.size.width,
                                     p.size.height,
                                     0,
                                     0,
                                     layout.background.width,
                                     layout.background.height};
    }
    background_ = PanelBackground{window.title, std::move(layout.background)};
}

LivePanel::LivePanel(const PanelConfig& config, const std::vector<const PanelWindow*>& windows,
                     const GaugeSearch& search, uint32_t screen_width, uint32_t screen_height) {
    // Widened to 64 bits before multiplying: 70000 x 70000 is 4.9 billion, which would wrap in 32
    // bits.
    check_panel_limits(config, windows, search, uint64_t{screen_width} * screen_height);
    std::vector<ScreenWindow> screen;
    for (const PanelWindow* window : windows) {
        // Cards of earlier windows are already in cards_, so this window's places start at this
        // index, not at 0.
        const size_t first = cards_.size();
        WindowLayout layout = add_window(config, *window, search);
        // The window's pixels scale onto the screen; its gauges go with them.
        const GaugePlace at = screen_place(*window, layout.background, screen_width, screen_height);
        // Example: an 800 wide background shown 400 wide gives sx = 0.5, so a gauge at x = 100 in
        // a window at screen x = 50 lands at 50 + 50 = 100. Sizes are held to at least 1: at a
        // scale of 0.25 a one-pixel gauge would otherwise round to 0.
        const double sx = double(at.size.width) / layout.background.width;
        const double sy = double(at.size.height) / layout.background.height;
        for (size_t i = first; i < cards_.size(); ++i) {
            const GaugePlace& p = layout.places[i - first];
            cards_[i]->place = CardPlace{int32_t(std::lround(at.x + p.x * sx)),
                                         int32_t(std::lround(at.y + p.y * sy)),
                                         uint32_t(std::max(1.0, std::round(p.size.width * sx))),
                                         uint32_t(std::max(1.0, std::round(p.size.height * sy))),
                                         at.x,
                                         at.y,
                                         at.size.width,
                                         at.size.height};
        }
        // The background is moved away here, so whatever needs its size must come before this
        // line.
        screen.push_back({window, std::move(layout.background)});
    }
    background_ = PanelBackground{
        "Screen " + std::to_string(screen_width) + " x " + std::to_string(screen_height),
        compose_screen(config, screen, screen_width, screen_height)};
}

WindowLayout LivePanel::add_window(const PanelConfig& config, const PanelWindow& window,
                                   const GaugeSearch& search) {
    // Every line is resolved before anything runs: a bad line serves nothing.
    std::vector<const FoundGauge*> modules;
    for (const PanelGaugeLine& line : window.gauges)
        modules.push_back(&resolve_gauge(line, search, config.path));
    Frame bitmap = window_bitmap(config, window);
    std::vector<GaugeShape> shapes;
    for (const FoundGauge* module : modules) {
        // The reference outlives later add() calls, because cards_ holds pointers: growing the
        // vector moves those and not the cards.
        const GaugeCard& card = add(module->path);
        // A gauge that failed to load still holds its place, at the size
        // its line gives (or a small square).
        shapes.push_back(
            {card.width ? GaugeSize{card.width, card.height} : GaugeSize{64, 64}, card.width_hint});
    }
    WindowLayout layout = lay_out_window(config, window, std::move(bitmap), shapes);
    warnings_.insert(warnings_.end(), layout.warnings.begin(), layout.warnings.end());
    return layout;
}

GaugeCard& LivePanel::add(const std::string& path) {
    auto owned = std::make_unique<GaugeCard>();
    GaugeCard& card = *owned;
    card.path = path;
    // The file name stands in until load() reads the header's name, so a module that fails early
    // still gets a usable id.
    card.name = fs::path(path).filename().string();
    try {
        load(card);
    } catch (const HostError& e) {
        // load() may throw after it has set `live`, for instance from open(), so the half-started
        // gauge is dropped here. A null `live` is what marks the card as failed for CardRun.
        card.live.reset();
        card.error = e.what();
    }
    if (card.live) probe(card);
    // Repeats count on from the last number given to the name, so that
    // many copies of one gauge cost one look a card.
    std::string id = card.name;
    // With three gauges named "Alt" the ids are "Alt", "Alt-2" and "Alt-3": the count starts at 0,
    // is raised to 1 and then stepped to 2. The loop goes on if a gauge's own name already took
    // such an id. The new card is not in cards_ yet, so find() cannot meet it.
    int& repeat = repeats_[card.name];
    while (find(id)) {
        repeat = std::max(repeat, 1) + 1;
        id = card.name + "-" + std::to_string(repeat);
    }
    card.id = id;
    cards_.push_back(std::move(owned));
    return card;
}

void LivePanel::load(GaugeCard& card) {
    // With an error code these calls do not throw a filesystem error, which add() would not catch.
    // The stamp is taken before the module is loaded, so a file written during the load looks
    // changed at the next reload_changed().
    std::error_code ec;
    card.file_time = fs::last_write_time(card.path, ec);
    card.file_size = fs::file_size(card.path, ec);
    card.live = std::make_unique<LiveGauge>(card.path, sim_, options_);
    LiveGauge& live = *card.live;
    card.name = live.model().header.name;
    card.module = live.gauge().module().image().export_module_name;
    card.width_hint = live.model().header.width_hint;
    card.tokens = tokens_read(live.model());
    live.open();
    // The size comes from a frame really drawn, so a gauge that faults on its first drawing fails
    // its load as well.
    const Frame first = live.frame();
    card.width = first.width;
    card.height = first.height;
    if (live.mouse() && live.mouse_registered()) card.mouse = live.mouse()->areas();
    card.keyed = !live.coverage().empty();
}

void LivePanel::probe(GaugeCard& card) {
    auto found = probed_.find(card.path);
    // Cached words are used only if there is one for each mouse area of this card; on a different
    // count the file is probed again and the entry replaced.
    if (found == probed_.end() || found->second.area_words.size() != card.mouse.size()) {
        Probed probed{area_words(card.path, card.mouse),
                      table_marks(card.path, card.live->model())};
        found = probed_.insert_or_assign(card.path, std::move(probed)).first;
    }
    card.area_words = found->second.area_words;
    card.marks = found->second.marks;
}

GaugeCard* LivePanel::find(const std::string& id) const {
    for (const auto& card : cards_) {
        if (card->id == id) return card.get();
    }
    return nullptr;
}

// The caller must hold the card's CardRun, since `live` is destroyed here. The error has its own
// lock because error() reads it without a run.
void LivePanel::fault(GaugeCard& card, const std::string& what) {
    {
        std::lock_guard<std::mutex> hold(card.error_lock);
        card.error = what;
    }
    card.live.reset();  // its emulator's state is no longer to be trusted
}

namespace {

// The card's run lock, or why there is none: the card already failed, or
// another request keeps it busy past kBusyWait. (A flag and a condition
// rather than a timed mutex: ThreadSanitizer follows these.)
class CardRun {
  public:
    CardRun(GaugeCard& card, LivePanel& panel) : card_(card) {
        {
            std::unique_lock<std::mutex> hold(card.lock);
            // The predicate is tested under card.lock, so two waiting requests cannot both find
            // `running` false and claim the card. On a timeout running_ stays false, and the
            // destructor then leaves the other request's flag alone.
            if (!card.run_ended.wait_for(hold, kBusyWait, [&] { return !card.running; })) {
                busy_ = true;
                refused_ = "busy with another request for over " +
                           std::to_string(kBusyWait.count()) + " s; try again";
                return;
            }
            card.running = true;
            running_ = true;
        }
        // `live` may be looked at only now that the run is claimed. A failed card is refused but
        // not busy, and its run is still held until this object ends; reload_changed() relies on
        // that to put a new module into a failed card.
        if (!card.live) refused_ = panel.error(card);
    }
    ~CardRun() {
        if (!running_) return;
        {
            std::lock_guard<std::mutex> hold(card_.lock);
            card_.running = false;
        }
        // One waiter is enough to wake, as only one can claim the card; the lock is released first
        // so that it need not wait for it again.
        card_.run_ended.notify_one();
    }
    CardRun(const CardRun&) = delete;
    CardRun& operator=(const CardRun&) = delete;
    // "" when the gauge may run.
    const std::string& refused() const { return refused_; }
    bool busy() const { return busy_; }

  private:
    GaugeCard& card_;
    bool running_ = false;
    std::string refused_;
    bool busy_ = false;
};

}  // namespace

CardFrame LivePanel::frame(GaugeCard& card, bool with_coverage) {
    CardRun run(card, *this);
    if (!run.refused().empty()) return {{}, {}, run.refused(), run.busy()};
    try {
        card.live->update();
        card.live->draw();
        CardFrame out{card.live->frame_drawn(), {}, ""};
        if (with_coverage) out.coverage = card.live->coverage();
        return out;
    } catch (const HostError& e) {
        // `run` is still in scope here, as fault() needs. Later requests get the stored error from
        // CardRun and do not reach the gauge.
        fault(card, e.what());
        return {{}, {}, e.what()};
    }
}

CardClick LivePanel::click(GaugeCard& card, int32_t x, int32_t y) {
    CardClick out;
    CardRun run(card, *this);
    if (!run.refused().empty()) {
        out.error = run.refused();
        out.busy = run.busy();
        return out;
    }
    try {
        // The gauge sees the variables as they are now before it is clicked.
        card.live->update();
        out.result = card.live->click(x, y);
        out.changed = out.result.changed;
        // The hooks run while this card is still claimed, so one that asked for the same card
        // would wait out kBusyWait and be told it is busy.
        changed();
    } catch (const HostError& e) {
        fault(card, e.what());
        out.error = e.what();
    }
    return out;
}

std::vector<std::string> LivePanel::reload_changed() {
    std::vector<std::string> reloaded;
    for (const auto& owned : cards_) {
        GaugeCard& card = *owned;
        std::error_code time_error, size_error;
        const auto time = fs::last_write_time(card.path, time_error);
        const auto size = fs::file_size(card.path, size_error);
        // A file that cannot be looked at, perhaps while it is being replaced, is left for the
        // next call; the card keeps its module and its old stamp.
        if (time_error || size_error || (time == card.file_time && size == card.file_size))
            continue;
        // Loaded beside the running one, then swapped in while it is not running.
        GaugeCard next;
        next.path = card.path;
        std::string failed;
        try {
            load(next);
            // The cached probe describes the old file and could pass the count check in probe(),
            // so it has to go first.
            probed_.erase(card.path);
            probe(next);
        } catch (const HostError& e) {
            failed = e.what();
        }
        CardRun run(card, *this);
        // Only busy is a reason to skip. The stamp is not stored yet, so the file still counts as
        // changed next time.
        if (run.busy()) continue;  // tried again at the next look
        {
            // Taken after the run is claimed, so that waiting for a busy gauge does not hold up
            // readers of the facts.
            std::unique_lock<std::shared_mutex> facts(facts_lock_);
            // The stamp read before the load is stored, so a write during the load is noticed next
            // time. It is stored after a failed load too, so a bad file is not tried again until
            // it changes. `id` and `place` are left as they were.
            card.file_time = time;
            card.file_size = size;
            if (failed.empty()) {
                card.name = next.name;
                card.module = next.module;
                card.width = next.width;
                card.height = next.height;
                card.width_hint = next.width_hint;
                card.tokens = std::move(next.tokens);
                card.mouse = std::move(next.mouse);
                card.area_words = std::move(next.area_words);
                card.marks = std::move(next.marks);
                card.keyed = next.keyed;
                card.live = std::move(next.live);
            }
        }
        {
            std::lock_guard<std::mutex> hold(card.error_lock);
            // Three outcomes: a good load clears the error, a failed one over a working gauge
            // notes that the old module runs on, and a failed one over a failed card leaves just
            // the new error.
            card.error = failed.empty() ? ""
                         : card.live    ? failed + " (still running the module loaded before)"
                                        : failed;
        }
        reloaded.push_back(card.id);
    }
    if (!reloaded.empty()) {
        // However many gauges were reloaded, the count and the version move once. Failed reloads
        // count too, since the card's error has changed.
        ++reloads_;
        changed();
    }
    return reloaded;
}

CardHit LivePanel::hit(GaugeCard& card, int32_t x, int32_t y) {
    CardHit out;
    CardRun run(card, *this);
    if (!run.refused().empty()) {
        out.error = run.refused();
        out.busy = run.busy();
        return out;
    }
    out.hit = card.live->hit(x, y);
    return out;
}

std::string LivePanel::error(const GaugeCard& card) const {
    std::lock_guard<std::mutex> hold(card.error_lock);
    return card.error;
}

void LivePanel::set(int32_t token, double value) {
    {
        // Under the sweeps' lock, so a sweep's step never lands after it.
        std::lock_guard<std::mutex> hold(sweep_lock_);
        sweeps_.erase(token);
        sim_.set(token, value);
    }
    changed();
}

// Call it without sweep_lock_ or feed_lock_: a hook may call sweeping() or feed_status(), which
// take them, and these mutexes cannot be locked twice by one thread. The version moves first, so
// the hooks already see the new number.
void LivePanel::changed() {
    ++version_;
    if (on_change_) on_change_();
    if (also_on_change_) also_on_change_();
}

void LivePanel::set_feed_status(const std::string& status) {
    {
        std::lock_guard<std::mutex> hold(feed_lock_);
        // An unchanged status leaves the version alone, so repeated reports do not make pages draw
        // again.
        if (feed_status_ == status) return;
        feed_status_ = status;
    }
    changed();
}

std::string LivePanel::feed_status() const {
    std::lock_guard<std::mutex> hold(feed_lock_);
    return feed_status_;
}

void LivePanel::start_sweep(int32_t token, double min, double max, double seconds) {
    // Finiteness is tested first because clamp would let a NaN through; NaN and infinity both
    // become 4 seconds.
    seconds = std::clamp(std::isfinite(seconds) ? seconds : 4.0, 0.1, 3600.0);
    // Written as a negation so that a NaN `max` is caught as well; the sweep then stays at `min`.
    if (!(max > min)) max = min;
    // It goes on from where the variable is, upwards.
    const double value = sim_.get(token);
    // From 0 to 10 with the variable at 4, t is 0.4 and the sweep climbs from there. A value
    // outside the range starts at the nearer end, so 15 starts at 1.0 and goes down.
    const double t = max > min ? std::clamp((value - min) / (max - min), 0.0, 1.0) : 0.0;
    {
        std::lock_guard<std::mutex> hold(sweep_lock_);
        sweeps_[token] = Sweep{std::chrono::steady_clock::now(), min, max, seconds, t};
    }
    changed();
}

bool LivePanel::stop_sweep(int32_t token) {
    bool was = false;
    {
        std::lock_guard<std::mutex> hold(sweep_lock_);
        // The variable keeps the value it last had; with no sweep to end, nothing is reported as
        // changed.
        was = sweeps_.erase(token) > 0;
    }
    if (was) changed();
    return was;
}

std::vector<int32_t> LivePanel::sweeping() const {
    std::lock_guard<std::mutex> hold(sweep_lock_);
    std::vector<int32_t> tokens;
    for (const auto& [token, sweep] : sweeps_) tokens.push_back(token);
    return tokens;
}

bool LivePanel::any_sweeping() const {
    std::lock_guard<std::mutex> hold(sweep_lock_);
    return !sweeps_.empty();
}

bool LivePanel::advance_sweeps() {
    {
        std::lock_guard<std::mutex> hold(sweep_lock_);
        if (sweeps_.empty()) return false;
        // One reading of the clock serves all the sweeps, so those started together stay in step.
        const auto now = std::chrono::steady_clock::now();
        for (const auto& [token, s] : sweeps_) {
            const double elapsed = std::chrono::duration<double>(now - s.start).count();
            // A phase runs from 0 to 2, up in the first half and down in the second. From 0 to 10
            // in 4 seconds, begun at 0.4: after 4 seconds the phase is 1.4, t is 0.6 and the value
            // 6, on its way down. It is worked out from the start time, so the rate of calls does
            // not change the speed.
            const double phase = std::fmod(s.phase + elapsed / s.seconds, 2.0);
            const double t = phase < 1 ? phase : 2 - phase;
            sim_.set(token, s.min + (s.max - s.min) * t);
        }
    }
    changed();
    return true;
}

double LivePanel::get(int32_t token) const { return sim_.get(token); }

std::map<int32_t, double> LivePanel::variables() const { return sim_.variables(); }

uint64_t LivePanel::version() const { return version_; }

}  // namespace gaugehost
