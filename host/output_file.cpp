#include "host/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/error.h"
#include "host/input_file.h"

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

// Where an output path leads once its symbolic links are followed.
struct OutputTarget {
    std::string path;     // the last name reached (the path itself when it is no link)
    int descriptor = -1;  // our own open descriptor that the path names, or -1
    bool exists = false;
    struct stat st {};  // what exists there
};

// N when `name` is /proc/<our pid>/fd/N (where /proc/self/fd, /dev/fd and
// /dev/stdout lead): a name of one of our own open descriptors, whose
// link reads "pipe:[...]" or a file's path and must not be followed as one.
int own_descriptor(const std::filesystem::path& name) {
    const std::string digits = name.filename().string();
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    std::filesystem::path parent = name.parent_path();
    if (parent.empty()) parent = ".";
    std::error_code error;
    const std::string folder = std::filesystem::canonical(parent, error).string();
    if (error) return -1;
    const std::string own = "/proc/" + std::to_string(::getpid());
    const bool fd_folder =
        folder == own + "/fd" || (folder.rfind(own + "/task/", 0) == 0 && folder.ends_with("/fd"));
    return fd_folder ? std::stoi(digits) : -1;
}

OutputTarget resolve_output(const std::string& path) {
    OutputTarget target;
    std::filesystem::path at = path;
    // As many links as the kernel follows in one path.
    for (int hop = 0; hop <= 40; ++hop) {
        target = OutputTarget{at.string(), own_descriptor(at)};
        if (target.descriptor >= 0) {
            if (::fstat(target.descriptor, &target.st) != 0)
                fail_errno(path, "cannot write", errno);
            target.exists = true;
            return target;
        }
        if (::lstat(target.path.c_str(), &target.st) != 0) {
            // A name not yet taken is made; a missing folder fails when it is.
            if (errno == ENOENT) return target;
            fail_errno(path, "cannot write", errno);
        }
        target.exists = true;
        if (!S_ISLNK(target.st.st_mode)) return target;
        std::error_code error;
        const std::filesystem::path link = std::filesystem::read_symlink(at, error);
        if (error) fail_errno(path, "cannot write", error.value());
        at = link.is_absolute() ? link : at.parent_path() / link;
    }
    fail_errno(path, "cannot write", ELOOP);
}

// A folder, a block device, a socket: nothing an output may be.
void refuse_kind(const std::string& path, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) fail_errno(path, "cannot write", EISDIR);
    if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return;
    fail(path, "is " + file_kind(st.st_mode) +
                   "; an output is a regular file, a FIFO, a character device or standard output");
}

// A new file beside the target, renamed over it once complete.
void replace_file(const std::string& target, std::span<const uint8_t> bytes,
                  const std::string& path) {
    const std::filesystem::path name(target);
    std::filesystem::path folder = name.parent_path();
    if (folder.empty()) folder = ".";
    std::string temporary = folder.string();
    temporary.append("/.").append(name.filename().string()).append(".XXXXXX");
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
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            fail_errno(path, "cannot write", errno);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
}

// A FIFO or a character device, written in place. O_NONBLOCK makes the
// open of a FIFO without a reader fail at once (ENXIO) instead of waiting
// for one, and keeps a terminal line from waiting for its carrier.
void write_through(const OutputTarget& target, std::span<const uint8_t> bytes,
                   const std::string& path) {
    const int fd = ::open(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENXIO && S_ISFIFO(target.st.st_mode)) {
        fail(path,
             "is a FIFO that no reader holds open; nothing was written (start its reader "
             "first)");
    }
    if (fd < 0) fail_errno(path, "cannot write", errno);
    try {
        struct stat now;
        if (::fstat(fd, &now) != 0) fail_errno(path, "cannot write", errno);
        if ((now.st_mode & S_IFMT) != (target.st.st_mode & S_IFMT)) {
            fail(path, "became " + file_kind(now.st_mode) + " while it was opened (it was " +
                           file_kind(target.st.st_mode) + "); nothing was written");
        }
        // From here a write waits for the reader or the device, as any would.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            fail_errno(path, "cannot write", errno);
        write_all(fd, bytes, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) fail_errno(path, "cannot write", errno);
}

}  // namespace

void write_output_file(const std::string& path, std::span<const uint8_t> bytes) {
    if (path == "-") {
        write_all(STDOUT_FILENO, bytes, "standard output");
        return;
    }
    if (path.empty()) fail("", "an output file needs a name");
    const OutputTarget target = resolve_output(path);
    if (target.descriptor >= 0) {
        // Standard output (or another descriptor of ours) under a name: the
        // bytes go where it points, at its place, as with "-".
        write_all(target.descriptor, bytes, path);
        return;
    }
    if (!target.exists || S_ISREG(target.st.st_mode)) {
        replace_file(target.path, bytes, path);
        return;
    }
    refuse_kind(path, target.st);
    write_through(target, bytes, path);
}

void check_output_file(const std::string& path) {
    if (path == "-" || path.empty()) return;
    const OutputTarget target = resolve_output(path);
    if (target.exists) refuse_kind(path, target.st);
}

bool is_special_output(const std::string& path) {
    if (path == "-") return true;
    try {
        const OutputTarget target = resolve_output(path);
        return target.descriptor >= 0 || (target.exists && !S_ISREG(target.st.st_mode));
    } catch (const HostError&) {
        return false;
    }
}

bool is_one_of(const std::string& output, const std::vector<std::string>& inputs) {
    if (output == "-") return false;
    struct stat out;
    if (::stat(output.c_str(), &out) != 0) return false;
    for (const std::string& input : inputs) {
        struct stat in;
        if (::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            return true;
    }
    return false;
}

}  // namespace gaugehost
