// The host's service table as a gauge reaches it: guest code calls each slot
// through the table pointer, as the framework's helper does, and the host
// records the call by name with its arguments and pops exactly those.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/error.h"
#include "host/services/gauge_instance.h"
#include "support/test_paths.h"

using namespace gaugehost;

namespace {

const std::string kFlaps = testpaths::module("dunmo.flaps.gau");

// Guest code for `slot(args...)` through the table at `table`, then ret:
//   push args[n-1] ... push args[0]   68 imm32
//   mov eax, [table + 4 * slot]       A1 moffs32
//   call eax                          FF D0
//   ret                               C3
uint32_t place_call(Emulator& cpu, uint32_t table, int slot, const std::vector<uint32_t>& args) {
    std::vector<uint8_t> code;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
        code.push_back(0x68);
        u32(*it);
    }
    code.push_back(0xA1);
    u32(table + 4 * static_cast<uint32_t>(slot));
    code.insert(code.end(), {0xFF, 0xD0, 0xC3});
    const uint32_t at = cpu.allocate(static_cast<uint32_t>(code.size()), kProtRead | kProtExec);
    cpu.write(at, code.data(), code.size());
    return at;
}

TEST(ServiceTable, each_used_slot_records_its_name_and_arguments_and_pops_exactly_them) {
    GaugeInstance gauge(kFlaps);
    const uint32_t root = gauge.read().elements.at(0).address;
    // The interface's table: byte offset, name, stdcall arguments.
    struct Case {
        uint32_t offset;
        const char* name;
        int arguments;
    };
    const Case cases[] = {
        {0x60, "QueryElements", 1},      {0x64, "InstallElements", 2},
        {0x68, "InitializeElements", 1}, {0x6C, "UpdateElements", 1},
        {0x70, "GenerateElements", 2},   {0x74, "PlotElements", 1},
        {0x7C, "KillElements", 1},       {0x80, "InstallMouseRects", 3},
        {0x84, "RegisterMouseRects", 2}, {0x88, "UnregisterMouseRects", 2},
        {0x90, "SendKeyEvent", 2},
    };
    ASSERT_EQ(service_slots().size(), std::size(cases));
    const uint32_t table = gauge.services().table();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> args = {root};
        for (int i = 1; i < c.arguments; ++i) args.push_back(0x1000u * i + 0x11);
        const int slot = static_cast<int>(c.offset / 4);
        EXPECT_STREQ(service_name(slot), c.name);
        gauge.services().clear_calls();
        // A trap that popped other than its arguments would fail this call.
        gauge.emulator().call(place_call(gauge.emulator(), table, slot, args), {});
        const auto& calls = gauge.services().calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].service, c.name);
        EXPECT_EQ(calls[0].args, args);
        EXPECT_EQ(calls[0].table, table);
    }
}

TEST(ServiceTable, a_slot_no_gauge_uses_is_a_trap_fault_naming_the_slot) {
    GaugeInstance gauge(kFlaps);
    for (int slot : {0, 23, 30, 35, 37, 63}) {
        SCOPED_TRACE(slot);
        EXPECT_STREQ(service_name(slot), "");
        const uint32_t code = place_call(gauge.emulator(), gauge.services().table(), slot, {});
        try {
            gauge.emulator().call(code, {});
            ADD_FAILURE() << "slot " << slot << " answered";
        } catch (const HostError& error) {
            EXPECT_EQ(error.fault(), FaultKind::kTrap) << error.what();
            EXPECT_NE(std::string(error.what()).find("slot " + std::to_string(slot) + " "),
                      std::string::npos)
                << error.what();
        }
        EXPECT_TRUE(gauge.services().calls().empty());
    }
}

}  // namespace
