// Building a module from its generated source with the project's cross
// toolchain: the compiler, windres and the options that build the shipped
// modules (cmake/module_options.cmake), configured into gauge-build when it
// is built, and the framework's sources, from this checkout or from where
// `make install` put them beside the program.
#pragma once

#include <string>
#include <vector>

#include "art/image.h"
#include "builder/module_source.h"

namespace gaugebuild {

// The toolchain failed on generated source: our fault, not the description's.
struct ToolchainFailure {
    std::string step;     // "windres" or "the compiler"
    std::string command;  // as run
    std::string log;      // what it printed
    std::string folder;   // the generated sources, kept for the report
};

// The framework's folder (holding framework/ and gauges/module.ld).
std::string framework_root();

// Writes the sources and bitmaps into a fresh folder, builds `output` there
// and moves it into place whole. `keep_folder`: leave the sources there
// (otherwise they are removed once the module is built).
void build_module(const ModuleSource& source,
                  const std::vector<std::pair<uint32_t, const gaugeart::Bitmap8*>>& bitmaps,
                  uint32_t image_base, const std::string& output, const std::string& keep_folder);

}  // namespace gaugebuild
