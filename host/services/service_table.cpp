/*
 * Gives guest gauge code a table of callable addresses in emulated memory and carries out the
 * calls that come through it. The constructor builds a first table and points the module's import
 * entry at it; add_table() builds more and leaves that entry alone until set_import_pointer() is
 * called. Every entry is a trap leading to serve(), which finds the slot's row in kSlots, reads
 * the arguments, records the call, runs the row's work and finishes the trap. That work goes to a
 * member of handlers, which may run guest code and so enter serve() again before the outer call is
 * done.
 */
#include "host/services/service_table.h"

#include <algorithm>
#include <array>
#include <bit>

#include "host/error.h"
#include "host/module/record_layout.h"

namespace gaugehost {

namespace {

// An empty handler is skipped without error, so a table with no handlers set still records and
// finishes its calls.
template <typename Handler, typename... Args>
void run(const Handler& handler, Args... args) {
    if (handler) handler(args...);
}

// Each lambda may index a only below its row's argument_count, because serve() reads exactly that
// many arguments.
constexpr ServiceSlot kSlots[] = {
    {layout::kSlotQueryElements, "QueryElements", 1,
     [](ServiceTable& t, const std::vector<uint32_t>& a) { run(t.handlers.query, a[0]); }},
    {layout::kSlotInstallElements, "InstallElements", 2,
     [](ServiceTable& t, const std::vector<uint32_t>& a) {
         // Done before the handler, so that whatever install runs finds the root's host_record
         // already filled.
         t.fill_host_record(a[0]);
         run(t.handlers.install, a[0], a[1]);
     }},
    {layout::kSlotInitializeElements, "InitializeElements", 1,
     [](ServiceTable& t, const std::vector<uint32_t>& a) { run(t.handlers.initialize, a[0]); }},
    {layout::kSlotUpdateElements, "UpdateElements", 1,
     [](ServiceTable& t, const std::vector<uint32_t>& a) { run(t.handlers.update, a[0]); }},
    {layout::kSlotGenerateElements, "GenerateElements", 2,
     [](ServiceTable& t, const std::vector<uint32_t>& a) { run(t.handlers.generate, a[0], a[1]); }},
    {layout::kSlotPlotElements, "PlotElements", 1,
     [](ServiceTable& t, const std::vector<uint32_t>& a) { run(t.handlers.plot, a[0]); }},
    {layout::kSlotKillElements, "KillElements", 1,
     [](ServiceTable& t, const std::vector<uint32_t>& a) { run(t.handlers.kill, a[0]); }},
    {layout::kSlotInstallMouseRects, "InstallMouseRects", 3,
     [](ServiceTable& t, const std::vector<uint32_t>& a) {
         run(t.handlers.install_mouse, a[0], a[1], a[2]);
     }},
    {layout::kSlotRegisterMouseRects, "RegisterMouseRects", 2,
     [](ServiceTable& t, const std::vector<uint32_t>& a) {
         run(t.handlers.register_mouse, a[0], a[1]);
     }},
    {layout::kSlotUnregisterMouseRects, "UnregisterMouseRects", 2,
     [](ServiceTable& t, const std::vector<uint32_t>& a) {
         run(t.handlers.unregister_mouse, a[0], a[1]);
     }},
    {layout::kSlotSendKeyEvent, "SendKeyEvent", 2,
     [](ServiceTable& t, const std::vector<uint32_t>& a) {
         run(t.handlers.send_key_event, a[0], a[1]);
     }},
};

// What the root's host_record points at. The gauges read nothing in it; we
// keep its size and a tag there so a dump shows whose record it is.
constexpr uint32_t kHostRecordSize = 64;
constexpr uint32_t kHostRecordTag = 0x54534F48;  // "HOST"

}  // namespace

std::span<const ServiceSlot> service_slots() { return kSlots; }

const ServiceSlot* find_service(int slot) {
    for (const ServiceSlot& row : kSlots) {
        if (row.slot == slot) return &row;
    }
    return nullptr;
}

const char* service_name(int slot) {
    const ServiceSlot* row = find_service(slot);
    return row ? row->name : "";
}

ServiceTable::ServiceTable(GaugeModule& module) : module_(module) {
    Emulator& cpu = module_.emulator();
    host_record_ = cpu.allocate(kHostRecordSize, kProtRead | kProtWrite);
    cpu.write_u32(host_record_, kHostRecordTag);
    cpu.write_u32(host_record_ + 4, kHostRecordSize);
    tables_.push_back(build_table());
    set_import_pointer(tables_.front());
}

uint32_t ServiceTable::add_table() {
    tables_.push_back(build_table());
    return tables_.back();
}

uint32_t ServiceTable::build_table() {
    Emulator& cpu = module_.emulator();
    uint32_t table = cpu.allocate(layout::kServiceSlots * 4, kProtRead);
    // The whole table in one write: each host write into a read-only page
    // lifts and restores the page's protection.
    std::array<uint32_t, layout::kServiceSlots> traps{};
    for (int slot = 0; slot < layout::kServiceSlots; ++slot) {
        const char* name = service_name(slot);
        std::string label = *name ? name : "unused service slot " + std::to_string(slot);
        // The lambda keeps this and the table's address: the ServiceTable must not move or go away
        // while its traps can fire, and each call is recorded with the table it came through.
        traps[slot] = cpu.add_trap(
            label, [this, slot, table](TrapContext& context) { serve(context, slot, table); });
    }
    static_assert(std::endian::native == std::endian::little,
                  "the guest reads little-endian words");
    cpu.write(table, traps.data(), sizeof traps);
    return table;
}

void ServiceTable::set_import_pointer(uint32_t table) {
    module_.emulator().write_u32(module_.import_table() + layout::kImportEntryPointer, table);
}

void ServiceTable::fill_host_record(uint32_t root) {
    module_.check_writable(root + layout::kStaticHostRecord, 4, "root element's host_record");
    module_.emulator().write_u32(root + layout::kStaticHostRecord, host_record_);
}

void ServiceTable::keep_calls(size_t at_least) {
    keep_ = at_least;
    // Only 0 drops what is already recorded; with a larger value, old entries go as serve()
    // appends new ones.
    if (keep_ == 0) calls_.clear();
}

void ServiceTable::serve(TrapContext& trap, int slot, uint32_t table) {
    const ServiceSlot* row = find_service(slot);
    if (!row) {
        // row is dereferenced further down, so fail() must not return.
        fail(module_.path(),
             "the gauge called host service slot " + std::to_string(slot) + " (offset " +
                 hex32(4 * slot) + "), which no gauge uses; called from " +
                 hex32(trap.return_address()),
             FaultKind::kTrap);
    }
    const Emulator& cpu = module_.emulator();
    // A new serial means a new routine call, so the count restarts. Call number 10,000 still goes
    // through and 10,001 fails, which stops a routine that keeps calling the host without end.
    if (cpu.routine_serial() != routine_) {
        routine_ = cpu.routine_serial();
        routine_calls_ = 0;
    }
    if (++routine_calls_ > kMaxCallsPerRoutine) {
        fail(module_.path(),
             std::string("the gauge called ") + row->name + " as host call number " +
                 std::to_string(routine_calls_) + " of one routine call; the limit is " +
                 std::to_string(kMaxCallsPerRoutine),
             FaultKind::kBudget);
    }
    std::vector<uint32_t> args;
    args.reserve(row->argument_count);
    for (int i = 0; i < row->argument_count; ++i) args.push_back(trap.arg(i));
    if (keep_ > 0) {
        // With keep_ at 4096, the call that finds 8192 entries first drops the oldest 4096 and
        // leaves 4097. The min keeps the doubling from wrapping: in 64 bits a keep_ of 2^63 would
        // double to 0, and the erase would run past the end.
        if (calls_.size() >= 2 * std::min(keep_, SIZE_MAX / 2)) {
            calls_.erase(calls_.begin(), calls_.begin() + static_cast<std::ptrdiff_t>(keep_));
        }
        // The record takes a copy: handlers may run guest code that records more calls.
        calls_.push_back(ServiceCall{row->name, args, table});
    }
    if (on_call || on_call_done) {
        // A copy of its own, for the same reason.
        const ServiceCall call{row->name, args, table};
        if (on_call) on_call(call);
        row->serve(*this, args);
        if (on_call_done) on_call_done(call);
    } else {
        row->serve(*this, args);
    }
    // The services are stdcall, where the callee pops its arguments, so the row's count must match
    // what the gauge pushed or the guest's stack pointer ends up wrong.
    trap.finish(0, row->argument_count);
}

}  // namespace gaugehost
