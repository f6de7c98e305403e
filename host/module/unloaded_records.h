// A gauge module's records as its file holds them, read without loading it:
// no emulator, no relocation, no entry routine. Listing a folder of modules
// reads names this way, so a module whose code is slow or hostile costs a
// panel nothing until a line names it.
//
// Pointers in the file are virtual addresses at the image's preferred base
// (the linker's; the loader relocates them when it moves the image), so an
// address A is the RVA A - preferred_base. A module whose entry routine
// fills its records at run time cannot be read this way: it is reported
// (HostError naming the file and the record) rather than run.
#pragma once

#include <cstdint>
#include <string>

#include "host/pe/pe_image.h"

namespace gaugehost {

struct UnloadedGauge {
    std::string name;               // GaugeHeader.name, not empty
    uint32_t root_resource_id = 0;  // the root element's bitmap: the gauge's frame size
    uint32_t width_hint = 0;        // GaugeHeader.width_hint
};

// Linkage -> gauge_table[0] -> GaugeHeader -> name, width_hint and
// elements[0]; every
// record must lie inside the image. Throws HostError "<file>: <record> ...".
UnloadedGauge read_unloaded_gauge(const PeImage& image);

}  // namespace gaugehost
