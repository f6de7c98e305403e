/*
 * Loads one gauge, builds its service table and runs the gauge's routines by address. The
 * constructor reads the records once and keeps the header and the two module routine addresses;
 * each call below hands one of these to run, which refuses a null address and adds the routine's
 * name to an error from the emulator.
 */
#include "host/services/gauge_instance.h"

#include "host/error.h"

namespace gaugehost {

GaugeInstance::GaugeInstance(const std::string& path, ModuleOptions options)
    : module_(std::make_unique<GaugeModule>(path, options)),
      services_(std::make_unique<ServiceTable>(*module_)) {
    // These addresses are not refreshed: read() returns the records as they stand later, but the
    // calls below keep using this first copy.
    GaugeModel model = read_gauge(*module_);
    header_ = model.header;
    init_routine_ = model.linkage.init_routine;
    deinit_routine_ = model.linkage.deinit_routine;
}

void GaugeInstance::run(uint32_t routine, const char* name, std::vector<uint32_t> args) {
    if (!routine) fail(module_->path(), std::string(name) + " routine is null");
    try {
        emulator().call(routine, args);
    } catch (const HostError& error) {
        // The emulator names the file and the fault; say which routine ran.
        throw error.with_context(std::string(" [in ") + name + "]");
    }
}

void GaugeInstance::module_init() { run(init_routine_, "ModuleInit", {}); }
void GaugeInstance::module_deinit() { run(deinit_routine_, "ModuleDeinit", {}); }
void GaugeInstance::query() { run(header_.query, "Query", {}); }
void GaugeInstance::install(uint32_t argument) { run(header_.install, "Install", {argument}); }
void GaugeInstance::initialize() { run(header_.initialize, "Initialize", {}); }
void GaugeInstance::update() { run(header_.update, "Update", {}); }
void GaugeInstance::generate(uint32_t argument) { run(header_.generate, "Generate", {argument}); }
void GaugeInstance::draw() { run(header_.draw, "Draw", {}); }
void GaugeInstance::kill() { run(header_.kill, "Kill", {}); }

}  // namespace gaugehost
