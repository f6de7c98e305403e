/*
 * Gives a gauge the table of host functions it calls back through. Each slot of a table holds the
 * address of a trap; when guest code calls it, serve looks up the slot, records the call, passes
 * the arguments to the handler set for it, if there is one, and finishes the trap with 0. The
 * constructor builds the first table and points the module's import table at it. Calls through
 * later tables land in the same record, marked with the table they came through.
 */
#include "host/services/host_services.h"

#include "host/error.h"
#include "host/module/record_layout.h"

namespace gaugehost {

namespace {

struct SlotInfo {
    // Entries are found by this number, not by position, so their order in kSlots is free.
    int slot;
    const char* name;
    // Sets how many arguments serve reads, and so which args indices its switch may use:
    // InstallMouseRects has 3 and reads up to args[2].
    int argument_count;
};

constexpr SlotInfo kSlots[] = {
    {layout::kSlotQueryElements, "QueryElements", 1},
    {layout::kSlotInstallElements, "InstallElements", 2},
    {layout::kSlotInitializeElements, "InitializeElements", 1},
    {layout::kSlotUpdateElements, "UpdateElements", 1},
    {layout::kSlotGenerateElements, "GenerateElements", 2},
    {layout::kSlotPlotElements, "PlotElements", 1},
    {layout::kSlotKillElements, "KillElements", 1},
    {layout::kSlotInstallMouseRects, "InstallMouseRects", 3},
    {layout::kSlotRegisterMouseRects, "RegisterMouseRects", 2},
    {layout::kSlotUnregisterMouseRects, "UnregisterMouseRects", 2},
    {layout::kSlotSendKeyEvent, "SendKeyEvent", 2},
};

const SlotInfo* find_slot(int slot) {
    for (const SlotInfo& info : kSlots) {
        if (info.slot == slot) return &info;
    }
    return nullptr;
}

// What the root's host_record points at. The gauges read nothing in it; we
// keep its size and a tag there so a dump shows whose record it is.
constexpr uint32_t kHostRecordSize = 64;
// Low byte first the word is 48 4F 53 54, so the letters read in order in a byte dump.
constexpr uint32_t kHostRecordTag = 0x54534F48;  // "HOST"

}  // namespace

// An unlisted slot gives an empty string, not null, so build_table can test the first character.
const char* service_name(int slot) {
    const SlotInfo* info = find_slot(slot);
    return info ? info->name : "";
}

HostServices::HostServices(GaugeModule& module) : module_(module) {
    Emulator& cpu = module_.emulator();
    host_record_ = cpu.allocate(kHostRecordSize, kProtRead | kProtWrite);
    cpu.write_u32(host_record_, kHostRecordTag);
    cpu.write_u32(host_record_ + 4, kHostRecordSize);
    tables_.push_back(build_table());
    set_import_pointer(tables_.front());
}

// The gauge keeps using its current table until set_import_pointer is given the address returned
// here.
uint32_t HostServices::add_table() {
    tables_.push_back(build_table());
    return tables_.back();
}

uint32_t HostServices::build_table() {
    Emulator& cpu = module_.emulator();
    uint32_t table = cpu.allocate(layout::kServiceSlots * 4, kProtRead);
    for (int slot = 0; slot < layout::kServiceSlots; ++slot) {
        const char* name = service_name(slot);
        std::string label = *name ? name : "unused service slot " + std::to_string(slot);
        // Unlisted slots get a trap too, so calling one reaches the failure in serve. The trap
        // keeps this, so the object must stay at its address while guest code can call the table.
        uint32_t trap = cpu.add_trap(
            label, [this, slot, table](TrapContext& context) { serve(context, slot, table); });
        // Slots are 4 bytes apart: slot 3 lies at table + 12.
        cpu.write_u32(table + 4 * slot, trap);
    }
    return table;
}

void HostServices::set_import_pointer(uint32_t table) {
    module_.emulator().write_u32(module_.import_table() + 4, table);
}

void HostServices::serve(TrapContext& trap, int slot, uint32_t table) {
    const SlotInfo* info = find_slot(slot);
    if (!info) {
        fail(module_.path(), "the gauge called host service slot " + std::to_string(slot) +
                                 " (offset " + hex32(4 * slot) +
                                 "), which no gauge uses; called from " +
                                 hex32(trap.return_address()));
    }
    ServiceCall call{info->name, {}, table};
    for (int i = 0; i < info->argument_count; ++i) call.args.push_back(trap.arg(i));
    // A copy: handlers may run guest code that records more calls.
    const std::vector<uint32_t> args = call.args;
    // Recorded before the handler runs, so calls it causes come later in the list. The move
    // empties call.args, which is why args is taken first.
    calls_.push_back(std::move(call));

    switch (slot) {
        case layout::kSlotQueryElements:
            if (handlers.query) handlers.query(args[0]);
            break;
        case layout::kSlotInstallElements: {
            std::string what = "root element's host_record";
            module_.check_writable(args[0] + layout::kStaticHostRecord, 4, what);
            // Written before the handler, so the root already has its host record when install
            // code runs.
            module_.emulator().write_u32(args[0] + layout::kStaticHostRecord, host_record_);
            if (handlers.install) handlers.install(args[0], args[1]);
            break;
        }
        case layout::kSlotInitializeElements:
            if (handlers.initialize) handlers.initialize(args[0]);
            break;
        case layout::kSlotUpdateElements:
            if (handlers.update) handlers.update(args[0]);
            break;
        case layout::kSlotGenerateElements:
            if (handlers.generate) handlers.generate(args[0], args[1]);
            break;
        case layout::kSlotPlotElements:
            if (handlers.plot) handlers.plot(args[0]);
            break;
        case layout::kSlotKillElements:
            if (handlers.kill) handlers.kill(args[0]);
            break;
        case layout::kSlotInstallMouseRects:
            if (handlers.install_mouse) handlers.install_mouse(args[0], args[1], args[2]);
            break;
        case layout::kSlotRegisterMouseRects:
            if (handlers.register_mouse) handlers.register_mouse(args[0], args[1]);
            break;
        case layout::kSlotUnregisterMouseRects:
            if (handlers.unregister_mouse) handlers.unregister_mouse(args[0], args[1]);
            break;
        case layout::kSlotSendKeyEvent:
            if (handlers.send_key_event) handlers.send_key_event(args[0], args[1]);
            break;
    }
    trap.finish(0, info->argument_count);
}

}  // namespace gaugehost
