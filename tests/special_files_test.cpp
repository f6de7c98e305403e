// Outputs and inputs that are not plain files on disk, given to gauge-host
// as a user would: FIFOs with and without a reader, character devices,
// standard output under a name, links, folders, a second name of the input.
// Each run is a child process under an alarm, so a run that blocks is
// killed and fails its case instead of stalling the suite; after each run
// the path is still the kind of node it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

struct HostRun {
    int status = -1;    // exit status; -1 when a signal ended it
    bool hung = false;  // the alarm ended it
    std::string out, err;
};

// Everything readable from `fd` until its writers are gone.
std::string drain(int fd) {
    std::string bytes;
    char chunk[65536];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, size_t(n));
    return bytes;
}

// gauge-host `args`, its standard output into `stdout_fd` (or, with -1, a
// pipe read into HostRun::out), killed by an alarm after 10 s (a run here
// takes a fraction of a second).
HostRun gauge_host(const std::vector<std::string>& args, int stdout_fd = -1) {
    int out[2] = {-1, -1}, err[2];
    if (stdout_fd < 0 && ::pipe2(out, O_CLOEXEC) != 0) return {};
    if (::pipe2(err, O_CLOEXEC) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(stdout_fd < 0 ? out[1] : stdout_fd, STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::alarm(10);  // kept across exec: a blocked run dies of SIGALRM
        std::vector<char*> argv{const_cast<char*>(GAUGE_HOST)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(GAUGE_HOST, argv.data());
        ::_exit(127);
    }
    if (out[1] >= 0) ::close(out[1]);
    ::close(err[1]);
    HostRun run;
    // Both streams at once, so neither pipe fills while the other is read.
    std::vector<pollfd> open = {{err[0], POLLIN, 0}};
    if (out[0] >= 0) open.push_back({out[0], POLLIN, 0});
    while (!open.empty()) {
        if (::poll(open.data(), open.size(), -1) < 0) break;
        for (size_t i = open.size(); i-- > 0;) {
            if (!open[i].revents) continue;
            char chunk[65536];
            const ssize_t n = ::read(open[i].fd, chunk, sizeof chunk);
            if (n <= 0) {
                ::close(open[i].fd);
                open.erase(open.begin() + std::ptrdiff_t(i));
                continue;
            }
            (open[i].fd == err[0] ? run.err : run.out).append(chunk, size_t(n));
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.hung = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
    return run;
}

bool is_png(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a path is, as lstat sees it: its kind, its device numbers, and
// where a link points.
std::string node_of(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "nothing";
    std::string kind = std::to_string(st.st_mode & S_IFMT) + " " + std::to_string(st.st_rdev);
    if (S_ISLNK(st.st_mode)) kind += " -> " + fs::read_symlink(path).string();
    return kind;
}

// A character device node of our own with the numbers of /dev/null (1, 3)
// or /dev/full (1, 7), which only root may make; elsewhere the system's.
std::string character_device(const std::string& dir, const char* name, unsigned minor) {
    const std::string own = dir + "/" + name;
    if (::mknod(own.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0) return own;
    return std::string("/dev/") + name;
}

struct Scene {
    std::string dir;
    std::string module;   // the input: a copy of the strip compass in dir
    int reader = -1;      // the read end of a FIFO that the test holds open
    int stdout_fd = -1;   // gauge-host's standard output; -1 a pipe
    std::string picture;  // the file the picture must be found in
};

enum class Lands { kNowhere, kReader, kStandardOutput, kFile };

struct OutputCase {
    const char* name;
    std::function<std::string(Scene&)> output;  // makes the -o path
    int status;
    const char* says;  // what standard error says, after the path; "" for nothing
    Lands lands;
};

std::string fifo(const Scene& s) {
    const std::string path = s.dir + "/out.fifo";
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
}

std::string link_to(const Scene& s, const std::string& target, const char* name) {
    const std::string path = s.dir + "/" + name;
    fs::create_symlink(target, path);
    return path;
}

const OutputCase kOutputs[] = {
    {"a FIFO without a reader", fifo, 1,
     ": is a FIFO that no reader holds open; nothing was written", Lands::kNowhere},
    {"a FIFO with a reader",
     [](Scene& s) {
         const std::string path = fifo(s);
         s.reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         return path;
     },
     0, "", Lands::kReader},
    {"a character device that takes every byte",
     [](Scene& s) { return character_device(s.dir, "null", 3); }, 0, "", Lands::kNowhere},
    {"a character device that is always full",
     [](Scene& s) { return character_device(s.dir, "full", 7); }, 1,
     ": cannot write: No space left on device", Lands::kNowhere},
    {"a link to /proc/self/fd/1 with standard output a pipe",
     [](Scene& s) { return link_to(s, "/proc/self/fd/1", "stdout.png"); }, 0, "",
     Lands::kStandardOutput},
    {"a link to /proc/self/fd/1 with standard output a file",
     [](Scene& s) {
         s.picture = s.dir + "/redirected.png";
         s.stdout_fd = ::open(s.picture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
         return link_to(s, "/proc/self/fd/1", "stdout.png");
     },
     0, "", Lands::kFile},
    {"/dev/stdout with standard output a pipe", [](Scene&) { return std::string("/dev/stdout"); },
     0, "", Lands::kStandardOutput},
    {"a link to a regular file",
     [](Scene& s) {
         s.picture = s.dir + "/real.png";
         std::ofstream(s.picture) << "an older picture";
         return link_to(s, "real.png", "link.png");
     },
     0, "", Lands::kFile},
    {"a folder",
     [](Scene& s) {
         fs::create_directory(s.dir + "/out.png");
         return s.dir + "/out.png";
     },
     1, ": cannot write: Is a directory", Lands::kNowhere},
    {"a hard link to the input",
     [](Scene& s) {
         fs::create_hard_link(s.module, s.dir + "/hard.png");
         return s.dir + "/hard.png";
     },
     2, " is one of the input files; it would be overwritten", Lands::kNowhere},
    {"a symbolic link to the input", [](Scene& s) { return link_to(s, s.module, "soft.png"); }, 2,
     " is one of the input files; it would be overwritten", Lands::kNowhere},
};

TEST(SpecialFiles, outputs_are_written_through_or_refused_and_never_replaced_or_read) {
    for (const OutputCase& c : kOutputs) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.dir = testpaths::empty_scratch_folder("special-outputs");
        s.module = s.dir + "/in.gau";
        fs::copy_file(testpaths::module("kestrav_compass.gau"), s.module);
        const std::string module_bytes = slurp(s.module);
        const std::string path = c.output(s);
        const std::string node = node_of(path);

        const HostRun run = gauge_host({"render", s.module, "-o", path}, s.stdout_fd);
        const std::string reader_got = s.reader >= 0 ? drain(s.reader) : "";
        if (s.reader >= 0) ::close(s.reader);
        if (s.stdout_fd >= 0) ::close(s.stdout_fd);

        if (run.hung) {
            ADD_FAILURE() << "blocked until the alarm";
            continue;
        }
        EXPECT_EQ(run.status, c.status) << run.err;
        if (*c.says) {
            EXPECT_NE(run.err.find(path + c.says), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
        EXPECT_EQ(node_of(path), node) << "the output's node changed";
        EXPECT_EQ(slurp(s.module), module_bytes) << "the input changed";
        EXPECT_EQ(is_png(reader_got), c.lands == Lands::kReader) << reader_got.size() << " bytes";
        EXPECT_EQ(is_png(run.out), c.lands == Lands::kStandardOutput) << run.out.size();
        if (c.lands == Lands::kFile) {
            EXPECT_TRUE(is_png(slurp(s.picture))) << s.picture;
        }
        for (const auto& entry : fs::directory_iterator(s.dir))
            EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
    }
}

struct InputCase {
    const char* name;
    // Makes the special file in `dir` and gives the command that reads it
    // and the path the error must name.
    std::function<std::pair<std::vector<std::string>, std::string>(const std::string& dir)> make;
    const char* says;  // after the path
};

std::string fifo_at(const std::string& path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
}

const std::string kCompass = testpaths::module("kestrav_compass.gau");

// A panel whose one window's bitmap is `bitmap`.
std::string panel_with_bitmap(const std::string& dir, const std::string& bitmap) {
    std::ofstream(dir + "/panel.cfg")
        << "[Window00]\nfile=" << bitmap << "\nsize_mm=640\ngauge00=kestrav_compass, 0, 0\n";
    return dir + "/panel.cfg";
}

const InputCase kInputs[] = {
    {"a module that is a FIFO",
     [](const std::string& d) {
         const std::string m = fifo_at(d + "/in.gau");
         return std::pair{std::vector<std::string>{"info", m}, m};
     },
     ": is a FIFO, not a regular file"},
    {"a module that is a character device",
     [](const std::string&) {
         return std::pair{std::vector<std::string>{"info", "/dev/null"}, std::string("/dev/null")};
     },
     ": is a character device, not a regular file"},
    {"a module that is a folder",
     [](const std::string& d) {
         return std::pair{std::vector<std::string>{"render", d, "-o", d + "/out.png"}, d};
     },
     ": cannot read the module: Is a directory"},
    {"a sheet's module that is a FIFO",
     [](const std::string& d) {
         const std::string m = fifo_at(d + "/in.gau");
         return std::pair{std::vector<std::string>{"panel", kCompass, m, "-o", d + "/out.png"}, m};
     },
     ": is a FIFO, not a regular file"},
    {"a served module that is a FIFO",
     [](const std::string& d) {
         const std::string m = fifo_at(d + "/in.gau");
         return std::pair{std::vector<std::string>{"serve", m}, m};
     },
     ": is a FIFO, not a regular file"},
    {"a panel file that is a FIFO",
     [](const std::string& d) {
         const std::string p = fifo_at(d + "/panel.cfg");
         return std::pair{std::vector<std::string>{"panel", "--config", p, "-o", d + "/out.png"},
                          p};
     },
     ": is a FIFO, not a regular file"},
    {"a panel file that is a folder",
     [](const std::string& d) {
         return std::pair{std::vector<std::string>{"panel", "--config", d, "-o", d + "/out.png"},
                          d};
     },
     ": is a folder, not a panel file"},
    {"a window bitmap that is a FIFO",
     [](const std::string& d) {
         const std::string bitmap = fifo_at(d + "/main.bmp");
         return std::pair{
             std::vector<std::string>{"panel", "--config", panel_with_bitmap(d, "main.bmp"),
                                      "--gauges", testpaths::module(""), "-o", d + "/out.png"},
             bitmap};
     },
     ": is a FIFO, not a regular file"},
    {"a background that is a FIFO",
     [](const std::string& d) {
         const std::string bitmap = fifo_at(d + "/back.bmp");
         return std::pair{std::vector<std::string>{"render", kCompass, "--background", bitmap, "-o",
                                                   d + "/out.png"},
                          bitmap};
     },
     ": is a FIFO, not a regular file"},
    {"a background that is a folder",
     [](const std::string& d) {
         return std::pair{
             std::vector<std::string>{"render", kCompass, "--background", d, "-o", d + "/out.png"},
             d};
     },
     ": is a folder, not a bitmap"},
};

TEST(SpecialFiles, inputs_that_are_no_regular_file_are_refused_by_name_without_blocking) {
    for (const InputCase& c : kInputs) {
        SCOPED_TRACE(c.name);
        const std::string dir = testpaths::empty_scratch_folder("special-inputs");
        const auto [args, path] = c.make(dir);
        const std::string node = node_of(path);
        const HostRun run = gauge_host(args);
        if (run.hung) {
            ADD_FAILURE() << "blocked until the alarm";
            continue;
        }
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(path + c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_EQ(node_of(path), node);
        EXPECT_FALSE(fs::exists(dir + "/out.png"));
    }
}

}  // namespace
