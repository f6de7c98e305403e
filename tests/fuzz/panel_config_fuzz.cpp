// Fuzzing the panel configuration reader, the window layout and the
// background bitmap reader:
// any bytes as a panel.cfg or as a .bmp end in a parsed panel, a picture or
// a HostError, never a crash, a hang or a leak.
//
//   cmake --build build-fuzz --target panel_config_fuzz
//   build-fuzz/tests/fuzz/panel_config_fuzz -max_total_time=120 corpus-cfg/ examples/panel

#include <cstdint>
#include <string>
#include <vector>

#include "host/error.h"
#include "host/panel_config/background_bitmap.h"
#include "host/panel_config/panel_config.h"
#include "host/panel_config/panel_window.h"

using namespace gaugehost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const PanelConfig config = parse_panel_config(text, "fuzz.cfg");
        // Placement of every line against a gauge of a plausible size.
        // The layout over a small background (its edge checks, the ratio's
        // stretch) and the window's place on a screen.
        for (const PanelWindow& window : config.windows) {
            for (const PanelGaugeLine& line : window.gauges)
                placed_size(line, {302, 302}, 80, window, 640);
            const std::vector<GaugeShape> shapes(window.gauges.size(), GaugeShape{{302, 302}, 80});
            const WindowLayout layout =
                lay_out_window(config, window, solid_frame(64, 48, kPanelGrey), shapes);
            screen_place(window, layout.background, 640, 480);
        }
    } catch (const HostError&) {
    }
    try {
        decode_background_bmp(std::vector<uint8_t>(data, data + size), "fuzz.bmp");
    } catch (const HostError&) {
    }
    return 0;
}
