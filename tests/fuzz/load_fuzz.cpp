// Fuzzing the host's edge: any bytes handed to it as a .gau must end in a
// loaded gauge or a HostError, never a crash, a hang or a leak. Loads the
// bytes the way the CLI does, reads the records, opens the gauge, draws a
// frame and clicks, under the host's real routine budget (a smaller one
// would hide the work that multiplies). The bytes go to an anonymous memory
// file, so nothing is left behind. `make fuzz` runs it.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "host/error.h"
#include "host/live/live_gauge.h"

using namespace gaugehost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("load_fuzz.gau", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
    try {
        LiveGauge live(path);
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
