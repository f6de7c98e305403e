// The host reads top-down: the CLI; the web page's server; panel windows and the simulator's
// feed; the live gauge; drawing,
// mouse and services; the module's records; loader and emulator; the
// simulator; and at the floor the errors and plain values every room uses. A file includes
// only its own room and rooms below it, never a room beside or above it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

namespace fs = std::filesystem;

// Room (the folder under host/, "" for host/ itself) -> its floor.
const std::map<std::string, int> kFloors = {
    {"cli", 8},   {"web", 7},      {"panel_config", 6}, {"feed", 6}, {"live", 5}, {"render", 4},
    {"mouse", 4}, {"services", 4}, {"module", 3},       {"pe", 2},   {"cpu", 2},  {"sim", 1},
    {"", 0},
};

std::string room_of(const std::string& host_path) {  // "render/frame.h" -> "render"
    const size_t slash = host_path.find('/');
    return slash == std::string::npos ? "" : host_path.substr(0, slash);
}

TEST(HostLayers, every_host_file_lies_in_a_room_of_the_house) {
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(SOURCE_DIR "/host"s)) {
        const std::string ext = entry.path().extension();
        if (ext != ".h" && ext != ".cpp") continue;
        ++files;
        const std::string path = fs::relative(entry.path(), SOURCE_DIR "/host"s).string();
        EXPECT_TRUE(kFloors.count(room_of(path))) << "host/" << path << " is in no known room";
    }
    EXPECT_GT(files, 30);
}

// The path after "host/" of a line `#include "host/..."` (spaces allowed
// around the '#' and before the name), or nothing for any other line.
std::optional<std::string> host_include(const std::string& line) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') return std::nullopt;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) return std::nullopt;
    const size_t name = line.find_first_not_of(" \t", at + 7);
    if (name == at + 7 || name == std::string::npos || line.compare(name, 6, "\"host/") != 0)
        return std::nullopt;
    const size_t end = line.find('"', name + 6);
    if (end == std::string::npos || end == name + 6) return std::nullopt;
    return line.substr(name + 6, end - name - 6);
}

TEST(HostLayers, no_host_file_includes_a_room_beside_or_above_its_own) {
    int includes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(SOURCE_DIR "/host"s)) {
        const std::string ext = entry.path().extension();
        if (ext != ".h" && ext != ".cpp") continue;
        const std::string path = fs::relative(entry.path(), SOURCE_DIR "/host"s).string();
        const std::string room = room_of(path);
        if (!kFloors.count(room)) continue;  // the test above names it
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            const std::optional<std::string> included = host_include(line);
            if (!included) continue;
            ++includes;
            const std::string target = room_of(*included);
            ASSERT_TRUE(kFloors.count(target)) << "host/" << path << " includes host/" << *included;
            if (target == room) continue;
            EXPECT_LT(kFloors.at(target), kFloors.at(room))
                << "host/" << path << " (" << room << ") includes host/" << *included << " ("
                << target << "), which is not below it";
        }
    }
    EXPECT_GT(includes, 50);
}

}  // namespace
