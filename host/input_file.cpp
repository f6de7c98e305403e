/*
 * Reads a whole regular file into memory up to a limit, turning each failure into an error that
 * names the path. read_input_file() checks the kind by path, opens, checks again through the
 * descriptor and then reads in chunks; the helpers above it word the refusals. The caller must
 * compare the returned size with the limit, since an oversized file comes back cut short rather
 * than as an error.
 */
#include "host/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/error.h"

namespace gaugehost {

namespace {

[[noreturn]] void refuse_kind(const std::string& path, mode_t mode, const InputWords& words) {
    if (S_ISDIR(mode)) {
        fail(path, words.folder.empty() ? words.cannot_read + ": " + std::strerror(EISDIR)
                                        : words.folder);
    }
    fail(path, "is " + file_kind(mode) + ", not a regular file");
}

// Reads errno, so it must be called straight after the system call that failed.
[[noreturn]] void fail_errno(const std::string& path, const std::string& doing) {
    fail(path, doing + ": " + std::strerror(errno));
}

}  // namespace

std::string file_kind(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

std::vector<uint8_t> read_input_file(const std::string& path, size_t limit,
                                     const InputWords& words) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) fail_errno(path, words.cannot_open);
    if (!S_ISREG(st.st_mode)) refuse_kind(path, st.st_mode, words);
    // O_NONBLOCK: had a FIFO taken the file's place since, the open returns
    // at once instead of waiting for a writer, and fstat names it below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail_errno(path, words.cannot_open);
    std::vector<uint8_t> bytes;
    // The descriptor is a plain int, so the catch below closes it whether a check, a read or the
    // vector's growth throws.
    try {
        if (::fstat(fd, &st) != 0) fail_errno(path, words.cannot_read);
        if (!S_ISREG(st.st_mode)) refuse_kind(path, st.st_mode, words);
        // The size is a hint only: the file may grow or shrink while it is read.
        bytes.reserve(std::min<size_t>(size_t(st.st_size), limit) + 1);
        uint8_t chunk[65536];
        while (bytes.size() <= limit) {
            // Asks for one byte past the limit at most: with a limit of 100000 the first read
            // wants 65536 bytes, and after a full one the next wants 34465.
            const size_t want = std::min(sizeof chunk, limit + 1 - bytes.size());
            const ssize_t got = ::read(fd, chunk, want);
            // A signal interrupted the read before any data came: try again.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) fail_errno(path, words.cannot_read);
            // End of file, which may come before or after the size fstat gave.
            if (got == 0) break;
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return bytes;
}

}  // namespace gaugehost
