/*
 * Runs one gauge module in an emulator and stands in for the host it expects. The module's service
 * calls arrive at the handlers set in connect_services(), which check their arguments and keep the
 * state: `states_` for element values, `renderer_` for drawing, `mouse_` for the click areas.
 * update() refreshes the values from `sim_`, draw() paints them, and click() finds an area and
 * sends its event or calls its function. Element values and mouse functions run module code, so a
 * HostError from there gains the element or area as context.
 */
#include "host/live/live_gauge.h"

#include <algorithm>

#include "host/error.h"
#include "host/module/record_layout.h"

namespace gaugehost {

// The initialisers lean on each other: `sim_` needs `own_sim_` and `states_` needs `model_`, so
// the members must be declared in that order.
LiveGauge::LiveGauge(const std::string& path, ModuleOptions options)
    : gauge_(path, options),
      own_sim_(std::make_unique<Sim>()),
      sim_(*own_sim_),
      model_(gauge_.read()),
      states_(model_.elements.size()) {
    connect_services();
}

LiveGauge::LiveGauge(const std::string& path, Sim& sim, ModuleOptions options)
    : gauge_(path, options), sim_(sim), model_(gauge_.read()), states_(model_.elements.size()) {
    connect_services();
}

void LiveGauge::connect_services() {
    // Eight bytes in the module's memory, reused for every click: x as 32 bits, then y.
    click_point_ = gauge_.emulator().allocate(8, kProtRead | kProtWrite);
    ServiceHandlers& h = gauge_.services().handlers;
    h.install = [this](uint32_t root, uint32_t) {
        check_root(root, "InstallElements");
        installed_ = true;
    };
    h.update = [this](uint32_t root) {
        check_root(root, "UpdateElements");
        update_elements();
    };
    h.plot = [this](uint32_t root) {
        check_root(root, "PlotElements");
        // Built at the first frame: its bitmaps are only needed to draw. The
        // work is charged to the routine call before it is done.
        Emulator& cpu = gauge_.emulator();
        if (!renderer_) {
            cpu.charge(planned_pixels(gauge_.module(), model_) * kPixelCost,
                       "preparing the bitmaps");
            renderer_.emplace(gauge_.module(), model_);
        }
        // Charged for each frame; the first one pays this on top of the preparation.
        cpu.charge(renderer_->frame_pixels() * kPixelCost, "drawing");
        renderer_->draw(states_);
    };
    h.kill = [this](uint32_t root) {
        check_root(root, "KillElements");
        // What Install took goes back: the elements are no longer ours to
        // update, and the root's host_record is cleared.
        installed_ = false;
        // The count stays that of the model's elements, so their indices still fit. `renderer_` is
        // kept, and a later draw need not prepare the bitmaps again.
        states_.assign(model_.elements.size(), ElementState{});
        gauge_.emulator().write_u32(root + layout::kStaticHostRecord, 0);
    };
    h.install_mouse = [this](uint32_t list, uint32_t gauge, uint32_t) {
        if (gauge != model_.header.address) {
            fail(gauge_.module().path(), "InstallMouseRects got gauge header " + hex32(gauge) +
                                             ", not the gauge's own " +
                                             hex32(model_.header.address));
        }
        const std::vector<MouseRectRecord> records = read_mouse_records(gauge_.module(), list);
        gauge_.emulator().charge(records.size() * kRecordCost, "reading the mouse list");
        mouse_.emplace(records, gauge_.module().path());
        // A newly installed list replaces the old one and answers no clicks until it is registered
        // in turn.
        mouse_registered_ = false;
    };
    h.register_mouse = [this](uint32_t list, uint32_t) {
        if (!mouse_ || mouse_->address() != list) {
            fail(gauge_.module().path(), "RegisterMouseRects for the list at " + hex32(list) +
                                             ", which was never installed");
        }
        mouse_registered_ = true;
    };
    // The list itself stays in `mouse_`, so it can be registered again without another install.
    h.unregister_mouse = [this](uint32_t, uint32_t) { mouse_registered_ = false; };
    h.send_key_event = [this](uint32_t event_id, uint32_t value) {
        send_key_event(event_id, value);
    };
}

// Serves both the module's own calls and click(). The event reaches the simulator either way, but
// it is recorded, and the variable's change asked for, only while a click is running.
void LiveGauge::send_key_event(uint32_t event_id, uint32_t value) {
    std::optional<VariableChange> change;
    const bool known = sim_.send_key_event(event_id, value, clicking_ ? &change : nullptr);
    if (!clicking_) return;
    std::vector<KeyEventRecord>& events = clicking_->events;
    // Kept as the simulator keeps its own record: the oldest half goes at once.
    if (events.size() >= 2 * kKeptEvents)
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(kKeptEvents));
    events.push_back({event_id, value, known});
    if (!change) return;
    std::vector<VariableChange>& changed = clicking_->changed;
    // One entry per variable, sorted by token. Two steps from 29.92 to 29.93 to 29.94 merge into
    // one change: `before` stays 29.92 and `after` becomes 29.94.
    auto same = std::find_if(changed.begin(), changed.end(),
                             [&](const VariableChange& c) { return c.token == change->token; });
    if (same == changed.end()) {
        changed.insert(std::upper_bound(
                           changed.begin(), changed.end(), change->token,
                           [](int32_t token, const VariableChange& c) { return token < c.token; }),
                       *change);
    } else {
        same->after = change->after;
    }
}

// The model's first element is the root; a service call with another address is an error naming
// both.
void LiveGauge::check_root(uint32_t root, const char* service) const {
    if (root != model_.elements.front().address) {
        fail(gauge_.module().path(), std::string(service) + " got " + hex32(root) +
                                         ", not the gauge's root element " +
                                         hex32(model_.elements.front().address));
    }
}

void LiveGauge::open() {
    gauge_.module_init();
    gauge_.install(0);
    gauge_.initialize();
}

// Undoes open() in reverse: the gauge is killed before its module is shut down.
void LiveGauge::close() {
    gauge_.kill();
    gauge_.module_deinit();
}

void LiveGauge::update() { gauge_.update(); }
std::vector<uint8_t> LiveGauge::coverage() const {
    // Before the first plot there is no renderer, and the answer is empty.
    if (!renderer_ || renderer_->frame().pixels.empty()) return {};
    return renderer_->coverage(states_);
}

void LiveGauge::draw() { gauge_.draw(); }

const Frame& LiveGauge::frame() {
    update();
    draw();
    return frame_drawn();
}

// Stores the simulator's value in the variable's own record, then passes that record's address to
// the callback, whose floating-point result (st0) is the element's value. Without a callback the
// stored value itself is the result, or 0 when the token is 0.
double LiveGauge::element_value(size_t element, const char* part, SimVarModel& var,
                                uint32_t callback) {
    Emulator& cpu = gauge_.emulator();
    // Token 0 names no variable: nothing is stored, but a callback still runs.
    const double variable = var.token != 0 ? sim_.get(var.token) : 0.0;
    if (var.token != 0) cpu.write_f64(var.address + layout::kSimVarValue, variable);
    const double result = callback         ? cpu.call(callback, {var.address}).st0
                          : var.token != 0 ? cpu.read_f64(var.address + layout::kSimVarValue)
                                           : 0.0;
    // The observer sees both the raw value and the result, after the callback has returned.
    if (on_value_read) on_value_read({element, part, var.token, variable, callback, result});
    return result;
}

// Tries a callback with a value of the caller's choosing, leaving `sim_`, `states_` and the
// observer out. The value stays in the variable's record until something writes there again.
double LiveGauge::callback_result(const SimVarModel& var, uint32_t callback, double variable) {
    Emulator& cpu = gauge_.emulator();
    cpu.write_f64(var.address + layout::kSimVarValue, variable);
    if (!callback) return variable;
    return cpu.call(callback, {var.address}).st0;
}

// The first failing callback ends the pass: elements before it have new values, later ones keep
// their old ones.
void LiveGauge::update_elements() {
    for (size_t i = 0; i < model_.elements.size(); ++i) {
        try {
            update_element(i);
        } catch (const HostError& error) {
            throw error.with_context(" [in a value callback of the " +
                                     model_.elements[i].describe() + "]");
        }
    }
}

void LiveGauge::update_element(size_t i) {
    ElementModel& e = model_.elements[i];
    ElementState& s = states_[i];
    // One branch runs per element, in this order of kinds. An element with none of these parts
    // reads nothing but is still marked updated.
    if (e.needle) {
        s.needle_value = element_value(i, "needle", e.needle->source, e.needle->callback);
    } else if (e.moving_image) {
        s.axis_x = element_value(i, "x", e.moving_image->x.source, e.moving_image->x.callback);
        s.axis_y = element_value(i, "y", e.moving_image->y.source, e.moving_image->y.callback);
    } else if (e.sprite) {
        s.sprite_x = element_value(i, "x", e.sprite->x.source, e.sprite->x.callback);
        s.sprite_y = element_value(i, "y", e.sprite->y.source, e.sprite->y.callback);
        s.sprite_turn = element_value(i, "turn", e.sprite->turn.source, e.sprite->turn.callback);
    }
    // Reached only when no callback threw.
    s.updated = true;
}

MouseHit LiveGauge::hit(int32_t x, int32_t y) const {
    // An installed list that is not registered is treated as no list at all.
    if (!mouse_ || !mouse_registered_) return {};
    return mouse_->hit(x, y);
}

ClickResult LiveGauge::click(int32_t x, int32_t y) {
    ClickResult result;
    MouseHit h = hit(x, y);
    // Filled in even when no area is hit, so the caller still gets the cursor and help of that
    // point.
    result.cursor = h.cursor;
    result.help_id = h.help_id;
    if (h.area < 0) return result;
    // A copy: the mouse function may install another list, which frees this one.
    const MouseArea area = mouse_->areas()[h.area];
    result.clicked = true;
    clicking_ = &result;
    // Clears `clicking_` on every way out, a throw included; otherwise a later key event would be
    // written into a result that no longer exists.
    struct Done {
        ClickResult*& clicking;
        ~Done() { clicking = nullptr; }
    } done{clicking_};
    // An area may have both an event and a function; the event goes first, so the function runs
    // with its effect already in the simulator.
    if (area.record.event_id) {
        result.event_sent = area.record.event_id;
        send_key_event(area.record.event_id, 0);
    }
    if (area.record.function) {
        Emulator& cpu = gauge_.emulator();
        // Relative to a box that starts far off the gauge the point does not
        // fit 32 bits; the gauge gets its low 32 bits, as a 32-bit host would.
        cpu.write_u32(click_point_, static_cast<uint32_t>(x - area.x));
        cpu.write_u32(click_point_ + 4, static_cast<uint32_t>(y - area.y));
        result.function = area.record.function;
        try {
            result.function_result =
                cpu.call(area.record.function, {click_point_, kLeftClickAction}).eax;
        } catch (const HostError& error) {
            throw error.with_context(" [in the mouse function of " + hex32(area.record.address) +
                                     "]");
        }
    }
    // A variable stepped and stepped back again did not change.
    std::erase_if(result.changed, [](const VariableChange& c) { return c.before == c.after; });
    return result;
}

}  // namespace gaugehost
