// Where the tests find what the build made.
#pragma once

#include <string>

namespace testpaths {

// A built gauge module in dist/, e.g. module("dunmo.flaps.gau").
std::string module(const std::string& file_name);
// The module a gauge's own tests run on: dist/'s, or the one of that name
// in $GAUGE_MODULE_DIR when it is set (the same gauge made another way, by
// gauge-build from its description).
std::string module_under_test(const std::string& file_name);
// A fixture module cross-compiled from tests/fixtures/, e.g. fixture("host_faults.gau").
std::string fixture(const std::string& file_name);
// A scratch file path for this test run.
std::string scratch(const std::string& file_name);
// A scratch folder of that name, made empty: what an earlier run left there is gone.
std::string empty_scratch_folder(const std::string& name);

}  // namespace testpaths
