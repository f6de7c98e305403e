// Fuzzing the host's edge: any bytes handed to it as a .gau must end in a
// loaded gauge or a HostError, never a crash, a hang or a leak. Loads the
// bytes the way the CLI does, reads the records, opens the gauge and draws
// a frame; the emulator's budget bounds the gauge's own code.
//
//   cmake -S . -B build-fuzz -DGAUGE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
//   cmake --build build-fuzz --target load_fuzz
//   build-fuzz/tests/fuzz/load_fuzz -max_total_time=300 corpus/ dist/*.gau

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/error.h"
#include "host/live/live_gauge.h"

using namespace gaugehost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/load_fuzz_" + std::to_string(getpid()) + ".gau";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    try {
        LiveGauge live(path, {.base = 0, .instruction_budget = 20'000});
        live.open();
        live.sim().set(329, 1234);
        live.frame();
        live.click(20, 270);
        live.close();
    } catch (const HostError&) {
        // The expected way for broken input to end.
    }
    return 0;
}
