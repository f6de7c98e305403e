// The host's service table as a gauge sees it: 64 slots in emulated
// memory, each a trap into the host. The eleven slots the gauges use do the
// host's work and are recorded call by call with their arguments; any other
// slot is an error naming it. Each used slot is one row of service_slots():
// the trap dispatcher, the recorder and every reader of the table take the
// slot's name, argument count and work from there.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "host/module/gauge_module.h"

namespace gaugehost {

inline constexpr size_t kKeptCalls = 4096;
inline constexpr size_t kKeepAllCalls = SIZE_MAX;

struct ServiceCall {
    std::string service;         // "InstallElements", ...
    std::vector<uint32_t> args;  // as the gauge pushed them, first argument first
    uint32_t table = 0;          // address of the table the call came through
};

// What the services do beyond recording; the live gauge fills these in.
// Each gets the call's arguments.
struct ServiceHandlers {
    std::function<void(uint32_t root)> query, initialize, update, plot, kill;
    std::function<void(uint32_t root, uint32_t argument)> install, generate;
    std::function<void(uint32_t list, uint32_t gauge, uint32_t host_data)> install_mouse;
    std::function<void(uint32_t list, uint32_t gauge)> register_mouse, unregister_mouse;
    std::function<void(uint32_t event_id, uint32_t value)> send_key_event;
};

class ServiceTable;

// One used slot: where it sits (slot n at byte 4 * n of the table), its
// name, the stdcall arguments it pops, and what the host does for it with
// those arguments (the first argument first).
struct ServiceSlot {
    int slot;
    const char* name;
    int argument_count;
    void (*serve)(ServiceTable& table, const std::vector<uint32_t>& args);
};

// The used slots, in slot order.
std::span<const ServiceSlot> service_slots();
// The row of a used slot, or null for a slot no gauge uses.
const ServiceSlot* find_service(int slot);
// Name of a used slot ("SendKeyEvent"), or "" for a slot no gauge uses.
const char* service_name(int slot);

class ServiceTable {
  public:
    // Builds one table and stores its address into ImportTable.
    explicit ServiceTable(GaugeModule& module);

    uint32_t table() const { return tables_.front(); }
    // Builds another table (its calls are recorded with its own address).
    uint32_t add_table();
    // What the host does when it swaps tables: a new pointer in ImportTable.
    void set_import_pointer(uint32_t table);

    // The call record, oldest first. By default it keeps at least the last
    // kKeptCalls calls and at most twice as many, so a gauge that runs for
    // hours holds its memory flat; a tracer asks for every call with
    // keep_calls(kKeepAllCalls), a gauge that nobody watches keeps none
    // with keep_calls(0).
    const std::vector<ServiceCall>& calls() const { return calls_; }
    void clear_calls() { calls_.clear(); }
    void keep_calls(size_t at_least);

    // No routine call may make more host calls than this, its nested calls
    // included; one more is an error naming the service.
    static constexpr uint32_t kMaxCallsPerRoutine = 10'000;

    // The record whose address InstallElements stores into the root's
    // host_record; InstallMouseRects receives this address + 4.
    uint32_t host_record() const { return host_record_; }
    // InstallElements' own work: the root's host_record (which must be
    // writable module data) gets host_record()'s address.
    void fill_host_record(uint32_t root);

    ServiceHandlers handlers;

    // Watchers of the calls as they happen, whatever the record keeps (trace
    // streams its report from them): on_call before the host does a call's
    // work, on_call_done once that work is done (not when it failed). A call
    // made by guest code under another call's work comes in between.
    std::function<void(const ServiceCall&)> on_call, on_call_done;

  private:
    uint32_t build_table();
    void serve(TrapContext& trap, int slot, uint32_t table);

    GaugeModule& module_;
    std::vector<uint32_t> tables_;
    uint32_t host_record_ = 0;
    std::vector<ServiceCall> calls_;
    size_t keep_ = kKeptCalls;
    uint64_t routine_ = 0;        // the emulator's routine serial the count is for
    uint32_t routine_calls_ = 0;  // host calls within that routine call
};

}  // namespace gaugehost
