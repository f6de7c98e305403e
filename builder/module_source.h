// The source of a described gauge's module on our framework: the records
// (elements in one chain, needle tables, failure lists, header, mouse list),
// a value callback per mapped variable made of the map's steps in order, a
// mouse function per area that sends an event with a value, and the .rc and
// .def that link its bitmaps and name its exports. Written as a gauge's own
// folder would be, so a reader can hold it against gauges/<gauge>/.
#pragma once

#include <string>

#include "builder/description.h"

namespace gaugebuild {

struct ModuleSource {
    std::string cpp;  // <module>.cpp
    std::string rc;   // <module>.rc: one BITMAP line per bitmap, "NNNN.bmp" beside it
    std::string def;  // <module>.def
};

// `file_name` is the module's file name, e.g. "dunmo.flaps.gau", for the
// .def's LIBRARY line.
ModuleSource module_source(const GaugeDescription& gauge, const std::string& file_name);

// A double as a C++ literal that reads back to the same double.
std::string double_literal(double v);

}  // namespace gaugebuild
