// Writing a finished output file (a picture, an animation) so that a failed
// write never leaves a damaged file where a good one was: the bytes go to a
// temporary file in the same folder, which is renamed over the target only
// once everything is written and flushed.
//
// Only a regular file (or a name not yet taken) is written that way. What is
// not a file on disk is written through, never replaced and never opened for
// reading: a FIFO that a reader holds open, a character device (/dev/null; a
// write error such as /dev/full's is reported), and standard output, as "-",
// /dev/stdout or any link to /proc/self/fd/N (the bytes go to that open
// descriptor, at its place). A symbolic link is followed to the file it
// names, which is written as above, the link kept. A FIFO without a reader,
// a block device, a socket and a folder are refused by name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gaugehost {

// Writes `bytes` to `path` ("-" is standard output). Throws HostError naming
// the path and what is wrong: the system's reason ("No such file or
// directory", "No space left on device"), a folder, a block device, a
// socket, a FIFO that no reader holds open. The temporary file is removed
// on failure.
void write_output_file(const std::string& path, std::span<const uint8_t> bytes);

// Refuses, before any work is done, a path that write_output_file would
// refuse for what it is (a folder, a block device, a socket); nothing is
// opened. A FIFO's reader is looked for only when it is written.
void check_output_file(const std::string& path);

// True when `path` names standard output or one of our open descriptors,
// or something else that exists and is not a regular file (a FIFO, a
// device), through any links.
bool is_special_output(const std::string& path);

// True when `output` names the same file as one of `inputs` (the same device
// and inode, through any name, symbolic link or hard link), so writing it
// would destroy an input. Paths that do not exist are no input.
bool is_one_of(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace gaugehost
