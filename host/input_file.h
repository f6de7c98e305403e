// Reading an input file (a module, a panel file, a bitmap). Only a regular
// file is read: a FIFO, a device, a socket or a folder is refused by name
// before anything could block on it. The path is looked at first, then
// opened without blocking and looked at again through the open descriptor,
// so a file swapped for a FIFO in between is refused too.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gaugehost {

// How the errors of one kind of input read: "PATH: cannot be opened: No
// such file or directory", "PATH: is a folder, not a panel file".
struct InputWords {
    std::string cannot_open = "cannot be opened";  // before the system's reason
    std::string cannot_read = "cannot be read";
    std::string folder = "";  // what a folder is said to be; "" for cannot_read's EISDIR
};

// The bytes of `path`, at most `limit` + 1 of them (one byte past the limit
// tells the caller an oversized file without reading it all). Throws
// HostError naming the path: "is a FIFO, not a regular file", what a
// folder is, or the system's reason it cannot be opened or read ("No such
// file or directory", "Permission denied").
std::vector<uint8_t> read_input_file(const std::string& path, size_t limit,
                                     const InputWords& words = {});

// The kind of file `mode` says, as a message names it: "a FIFO", "a folder",
// "a character device", "a block device", "a socket", "a regular file".
std::string file_kind(mode_t mode);

}  // namespace gaugehost
