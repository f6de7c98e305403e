// Walking a loaded gauge's records at their interface offsets, as the tests
// name them (support/record_offsets.h; the host's own constants stay out).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/cpu/emulator.h"
#include "host/live/live_gauge.h"
#include "support/record_offsets.h"

namespace testrecords {

// The element chain from the header's elements[0] along next_elements,
// root first; each list must hold one child and then null. Stops at 16.
inline std::vector<uint32_t> element_chain(const gaugehost::Emulator& cpu, uint32_t header) {
    std::vector<uint32_t> elements{cpu.read_u32(cpu.read_u32(header + gauge_header::kElements))};
    for (uint32_t next = cpu.read_u32(elements.back() + element::kNextElements); next;
         next = cpu.read_u32(elements.back() + element::kNextElements)) {
        EXPECT_EQ(cpu.read_u32(next + 4), 0u) << "each list holds one child, then null";
        elements.push_back(cpu.read_u32(next));
        if (elements.size() >= 16) break;
    }
    return elements;
}

// Opens the gauge and returns the mouse list that Install handed to
// InstallMouseRects.
inline uint32_t installed_mouse_list(gaugehost::LiveGauge& live) {
    live.open();
    for (const gaugehost::ServiceCall& call : live.gauge().services().calls()) {
        if (call.service == "InstallMouseRects") return call.args.at(0);
    }
    ADD_FAILURE() << "Install called no InstallMouseRects";
    return 0;
}

}  // namespace testrecords
