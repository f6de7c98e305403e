// Reads a loaded module's records at their interface offsets into the plain
// model of gauge_model.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/module/gauge_model.h"
#include "host/module/gauge_module.h"

namespace gaugehost {

// Reads Linkage, ImportTable, the header and the whole element tree. Walks
// are bounded and cycle-checked; every record must lie inside the image.
GaugeModel read_gauge(const GaugeModule& module);

// Reads the gauge header alone: its name (not empty), its elements array and
// its seven routines must lie inside the image.
GaugeHeaderModel read_header(const GaugeModule& module);

// Reads one element (and nothing it points to besides its own table and
// failure list); index bookkeeping is left to read_gauge.
ElementModel read_element(const GaugeModule& module, uint32_t address);

// Reads mouse records from `address` up to and including the first end of
// list, at most `limit` records; a list without an end within the limit or
// running out of the image is an error.
std::vector<MouseRectRecord> read_mouse_records(const GaugeModule& module, uint32_t address,
                                                size_t limit = 256);

}  // namespace gaugehost
