// The suite that holds for every shipped module in dist/, checked through
// the host: the file (exports, imports, relocations, bitmaps, size), the
// exported records and the header at their interface offsets, the element
// chain's shape, the mouse list record by record, and the seven routines'
// calls into the service table.
//
// Each gauge's own test file, tests/<gauge>_module_test.cpp, runs it on its
// module with one row of facts:
//
//   INSTANTIATE_TEST_SUITE_P(Flaps, ShippedModule, ::testing::Values(ShippedGauge{...}));
//
// The build compiles this suite once and links it into exactly those files,
// each with support/suite_target.cpp compiled with the module file its gauge
// builds (GAUGE_MODULE_FILE), so a gauge without its row fails as an
// uninstantiated suite, and a row for another module fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/services/gauge_instance.h"
#include "support/suite_target.h"

namespace shipped {

// One MouseRect as stored, in field order. `function` tells only whether the
// record names a MouseFunction; where it does, the pointer must lie in the
// module.
struct MouseRow {
    int32_t rect_type, x, y, width, height, cursor;
    uint32_t help_id, mouse_flags, event_id;
    bool function;
};

struct KeyEvent {
    uint32_t event_id, value;
};

struct ShippedGauge {
    const char* module_file;  // "dunmo.flaps.gau"
    const char* name;
    uint32_t width_hint;
    // Bytes the file may hold beyond its bitmap resources.
    uint32_t allowance;
    std::vector<MouseRow> mouse;
    // SendKeyEvent calls that end every Install.
    std::vector<KeyEvent> after_install;
    // The folder holding the module; null for dist/. The modules gauge-build
    // makes from examples/builder/ run the suite from their own folder.
    const char* folder = nullptr;
};

inline constexpr uint32_t kClick = 0x20200000;  // mouse_flags of every clickable child
inline constexpr MouseRow kEndOfParent{3, 0, 0, 0, 0, -1, 0, 0, 0, false};
inline constexpr MouseRow kEndOfList{0, 0, 0, 0, 0, -1, 0, 0, 0, false};

// Names the test instance after the module: "dunmo_flaps".
std::string test_name(const ::testing::TestParamInfo<ShippedGauge>& info);
inline void PrintTo(const ShippedGauge& gauge, std::ostream* out) { *out << gauge.module_file; }

// The fixture: the row's module loaded through the host, with raw reads at
// interface offsets (literal numbers in the tests, not the host's layout).
class ShippedModule : public ::testing::TestWithParam<ShippedGauge> {
  protected:
    void SetUp() override;
    std::string path() const;
    uint32_t u32(uint32_t address) const;
    int32_t i32(uint32_t address) const;
    uint32_t header() const;
    uint32_t root() const;
    bool in_module(uint32_t address) const;
    // The calls one Install makes, given its argument and the list it passed.
    std::vector<gaugehost::ServiceCall> expected_install(uint32_t argument, uint32_t list) const;
    void expect_calls(const std::vector<gaugehost::ServiceCall>& actual,
                      const std::vector<gaugehost::ServiceCall>& expected) const;

    const ShippedGauge& facts() const { return GetParam(); }
    std::unique_ptr<gaugehost::GaugeInstance> gauge;
};

}  // namespace shipped
