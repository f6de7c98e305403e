// One loaded gauge and what it calls: the module, its service table, and the
// seven routines and two module routines called as the host calls them.
#pragma once

#include <memory>
#include <string>

#include "host/module/gauge_module.h"
#include "host/module/gauge_reader.h"
#include "host/services/service_table.h"

namespace gaugehost {

class GaugeInstance {
  public:
    explicit GaugeInstance(const std::string& path, ModuleOptions options = {});

    GaugeModule& module() { return *module_; }
    const GaugeModule& module() const { return *module_; }
    ServiceTable& services() { return *services_; }
    Emulator& emulator() { return module_->emulator(); }
    // The records as they stand now in emulated memory.
    GaugeModel read() const { return read_gauge(*module_); }
    const GaugeHeaderModel& header() const { return header_; }

    void module_init();
    void module_deinit();
    void query();
    void install(uint32_t install_argument);
    void initialize();
    void update();
    void generate(uint32_t generate_argument);
    void draw();
    void kill();

  private:
    void run(uint32_t routine, const char* name, std::vector<uint32_t> args);

    std::unique_ptr<GaugeModule> module_;
    std::unique_ptr<ServiceTable> services_;
    GaugeHeaderModel header_;
    uint32_t init_routine_ = 0, deinit_routine_ = 0;
};

}  // namespace gaugehost
