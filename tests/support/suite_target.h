// Which modules one program's rows of the shipped-module suite may name
// (see shipped_module_suite.h). Kept apart from the suite's header, with
// nothing included, so that the one file each such program compiles with
// its own macros (support/suite_target.cpp) builds in no time.
#pragma once

namespace shipped {

// Its gauge's module file, or for the described examples' program a list of
// files in one folder.
struct SuiteTarget {
    const char* module_file = nullptr;      // a gauge's own suite
    const char* described_files = nullptr;  // "a.gau,b.gau": the examples' suite
    const char* described_dir = nullptr;
};
const SuiteTarget& suite_target();

}  // namespace shipped
