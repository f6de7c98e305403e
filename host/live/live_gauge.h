// One gauge, alive: the loaded module and its routines, a simulator feeding
// its variables, the element services doing the host's work (filling
// SimVars, calling value callbacks, drawing), and the mouse list taking
// clicks. Everything above it (the CLI, a sheet of several gauges, tests)
// drives a gauge through this class.
//
// What a click passes to a gauge's MouseFunction (the host's choice; the
// gauges read neither): the address of a host-owned PixelPoint holding the
// click point relative to the clicked rectangle's top-left corner, and the
// mouse action, 0x20000000 (bit 29 of mouse_flags) for a left click. An
// event_id the host sends itself goes with value 0.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/mouse/mouse_list.h"
#include "host/render/renderer.h"
#include "host/services/gauge_instance.h"
#include "host/sim/sim.h"

namespace gaugehost {

inline constexpr uint32_t kLeftClickAction = 0x20000000;

// The host's work for a gauge in the emulator's budget units (host/cpu/
// emulator.h): a drawn pixel, and a mouse record read and parsed (measured:
// about 1.2 us, as long as 100 emulated instructions).
inline constexpr uint64_t kPixelCost = 1;
inline constexpr uint64_t kRecordCost = 100;

struct ClickResult {
    bool clicked = false;  // a clickable child held the point
    int32_t cursor = -1;
    uint32_t help_id = 0;
    uint32_t event_sent = 0;  // the child's event_id, sent by the host
    uint32_t function = 0;    // the child's MouseFunction, if called
    uint32_t function_result = 0;
    // Every key event the click caused (the latest 2 * kKeptEvents of them
    // at most), and each variable they changed, with its value before the
    // first change and after the last, in token order; another gauge's
    // events sent meanwhile are in neither.
    std::vector<KeyEventRecord> events;
    std::vector<VariableChange> changed;
};

// One value an element read during UpdateElements: the variable as the
// simulator held it and what the element took (the callback's result, or
// the variable itself without one).
struct ValueRead {
    size_t element = 0;     // index into GaugeModel::elements
    const char* part = "";  // "needle", "x", "y", "turn"
    int32_t token = 0;      // 0: the element names no variable
    double variable = 0;    // the simulator's value for the token
    uint32_t callback = 0;  // 0: no callback
    double result = 0;      // what the element uses
};

class LiveGauge {
  public:
    // With a simulator of its own.
    explicit LiveGauge(const std::string& path, ModuleOptions options = {});
    // Reading and changing the caller's simulator, which outlives the gauge:
    // several gauges of one panel share one, as they do in the simulator.
    LiveGauge(const std::string& path, Sim& sim, ModuleOptions options = {});

    GaugeInstance& gauge() { return gauge_; }
    const GaugeInstance& gauge() const { return gauge_; }
    Sim& sim() { return sim_; }
    const GaugeModel& model() const { return model_; }
    const ElementStates& states() const { return states_; }
    const std::optional<MouseTree>& mouse() const { return mouse_; }
    bool mouse_registered() const { return mouse_registered_; }
    bool installed() const { return installed_; }

    // ModuleInit, Install(0), Initialize: what the simulator does when a
    // panel window with the gauge opens.
    void open();
    // Update then Draw; returns the frame PlotElements drew.
    const Frame& frame();
    void update();
    void draw();
    // What the last Draw drew, without drawing again.
    const Frame& frame_drawn() const { return renderer_ ? renderer_->frame() : no_frame_; }
    // How much of each pixel of the frame the last Draw drew the gauge covers,
    // where something laid beneath it would show (GaugeRenderer::coverage).
    // Empty when it covers every pixel, or before the first Draw.
    std::vector<uint8_t> coverage() const;
    // Kill and ModuleDeinit, when the window closes.
    void close();

    // A left click at a gauge pixel, through the registered mouse list.
    ClickResult click(int32_t x, int32_t y);
    MouseHit hit(int32_t x, int32_t y) const;

    // What a value callback returns for a given variable value: the value is
    // stored into the SimVar and the callback run as UpdateElements would
    // run it (the next update stores the simulator's value again).
    double callback_result(const SimVarModel& var, uint32_t callback, double variable);

    // Called for every value an element reads, when set (trace uses it).
    std::function<void(const ValueRead&)> on_value_read;

  private:
    void connect_services();
    void send_key_event(uint32_t event_id, uint32_t value);
    void check_root(uint32_t root, const char* service) const;
    void update_elements();
    void update_element(size_t index);
    double element_value(size_t element, const char* part, SimVarModel& var, uint32_t callback);

    GaugeInstance gauge_;
    std::unique_ptr<Sim> own_sim_;  // null when the caller's simulator is used
    Sim& sim_;
    GaugeModel model_;
    ElementStates states_;
    std::optional<GaugeRenderer> renderer_;
    Frame no_frame_;  // what frame() shows of a gauge that never plotted
    std::optional<MouseTree> mouse_;
    bool mouse_registered_ = false;
    bool installed_ = false;
    uint32_t click_point_ = 0;         // host-owned PixelPoint handed to mouse functions
    ClickResult* clicking_ = nullptr;  // the click under way, which records its events
};

}  // namespace gaugehost
