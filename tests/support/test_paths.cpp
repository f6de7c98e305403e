/*
 * Turns file names into paths under folders fixed at compile time, except that module_under_test
 * asks the environment at each call and treats an empty GAUGE_MODULE_DIR as unset. The scratch
 * functions also create folders.
 */
#include "support/test_paths.h"

#include <cstdlib>
#include <filesystem>

namespace testpaths {

std::string module(const std::string& file_name) { return std::string(DIST_DIR) + "/" + file_name; }

std::string module_under_test(const std::string& file_name) {
    const char* other = std::getenv("GAUGE_MODULE_DIR");
    return other && *other ? std::string(other) + "/" + file_name : module(file_name);
}

std::string fixture(const std::string& file_name) {
    return std::string(FIXTURE_DIR) + "/" + file_name;
}

// In the build tree, so that test runs of two checkouts never share files.
std::string scratch(const std::string& file_name) {
    const std::filesystem::path dir = SCRATCH_DIR;
    std::filesystem::create_directories(dir);
    return (dir / file_name).string();
}

std::string empty_scratch_folder(const std::string& name) {
    const std::string folder = scratch(name);
    // create_directories keeps an existing folder's contents, so the old tree goes first.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace testpaths
