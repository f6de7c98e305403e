// Fuzzing the emulator itself: the input is guest code, run as a routine
// call of a real gauge (the flap indicator from dist/, loaded afresh for each
// input) under a small budget and a short time limit. The code can reach
// everything a gauge's own code can: the host table (its address in EBX,
// UpdateElements at [ebx+0x6C]), the root element (ESI), the module's data,
// traps and the callbacks they run, self-modifying code when the page is
// writable. Each input must end in a result or a HostError, never a crash, a
// hang or memory that grows; afterwards the gauge must still draw and click
// or fail with a HostError. `make fuzz` runs it.
//
// Input: byte 0 holds flags (bit 0: the code's page is writable as well as
// executable; bit 1: the routine runs twice, the second time on translated
// code), the rest is the code, at most 8 KiB, followed by a ret.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/error.h"
#include "host/live/live_gauge.h"

using namespace gaugehost;

namespace {

constexpr uint32_t kCodeAt = 0x70000000;
constexpr size_t kMaxCode = 8192;

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const size_t code_size = std::min(size - 1, kMaxCode);
    try {
        LiveGauge live(DIST_DIR "/dunmo.flaps.gau", {.instruction_budget = 2'000'000,
                                                     .time_limit = std::chrono::milliseconds(50)});
        live.open();
        Emulator& cpu = live.gauge().emulator();
        const GaugeModel model = live.gauge().read();

        std::vector<uint8_t> code;
        code.push_back(0xBB);  // mov ebx, the host table
        put_u32(code, live.gauge().services().table());
        code.push_back(0xBE);  // mov esi, the root element
        put_u32(code, model.elements.at(0).address);
        code.insert(code.end(), data + 1, data + 1 + code_size);
        code.push_back(0xC3);  // ret

        const uint32_t pages = static_cast<uint32_t>((code.size() + kPageSize - 1) / kPageSize);
        cpu.map(kCodeAt, pages * kPageSize, kProtRead | kProtExec | ((flags & 1) ? kProtWrite : 0));
        cpu.write(kCodeAt, code.data(), code.size());
        for (int run = 0; run < ((flags & 2) ? 2 : 1); ++run) {
            try {
                cpu.call(kCodeAt, {});
            } catch (const HostError&) {
                // Guest code that faults: the expected end of most inputs.
            }
        }
        live.frame();
        live.click(20, 270);
        live.close();
    } catch (const HostError&) {
        // A gauge whose data the code broke fails here, with a clear error.
    }
    return 0;
}
