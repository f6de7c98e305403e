#include "host/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/error.h"

namespace gaugehost {

namespace {

[[noreturn]] void fail_errno(const std::string& path, const std::string& doing, int error) {
    fail(path, doing + ": " + std::strerror(error));
}

void write_all(int fd, std::span<const uint8_t> bytes, const std::string& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_errno(path, "cannot write", errno);
        done += size_t(n);
    }
}

}  // namespace

void write_output_file(const std::string& path, std::span<const uint8_t> bytes) {
    if (path == "-") {
        write_all(STDOUT_FILENO, bytes, "standard output");
        return;
    }
    if (path.empty()) fail("", "an output file needs a name");
    // An existing folder is named as the reason, rather than failing later
    // at the rename with a less telling message.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        fail_errno(path, "cannot write", EISDIR);

    const std::filesystem::path target(path);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::string temporary = folder.string();
    temporary.append("/.").append(target.filename().string()).append(".XXXXXX");
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) fail_errno(path, "cannot write", errno);
    try {
        write_all(fd, bytes, path);
        if (::fsync(fd) != 0 && errno != EINVAL) fail_errno(path, "cannot write", errno);
        // mkstemp makes the file 0600; an output is as readable as any new file.
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        if (::close(fd) != 0) {
            fd = -1;
            fail_errno(path, "cannot write", errno);
        }
        fd = -1;
        if (::rename(temporary.c_str(), path.c_str()) != 0) fail_errno(path, "cannot write", errno);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
}

bool is_one_of(const std::string& output, const std::vector<std::string>& inputs) {
    if (output == "-") return false;
    std::error_code error;
    for (const std::string& input : inputs) {
        if (std::filesystem::equivalent(output, input, error)) return true;
    }
    return false;
}

}  // namespace gaugehost
