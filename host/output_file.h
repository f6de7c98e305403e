// Writing a finished output file (a picture, an animation) so that a failed
// write never leaves a damaged file where a good one was: the bytes go to a
// temporary file in the same folder, which is renamed over the target only
// once everything is written and flushed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gaugehost {

// Writes `bytes` to `path` ("-" is standard output). Throws HostError naming
// the path and the system's reason ("No such file or directory", "Is a
// directory", "No space left on device"); the temporary file is removed on
// failure.
void write_output_file(const std::string& path, std::span<const uint8_t> bytes);

// True when `output` names the same file as one of `inputs` (the same file
// on disk, through any name or link), so writing it would destroy an input.
// Paths that do not exist are no input.
bool is_one_of(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace gaugehost
