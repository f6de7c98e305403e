/*
 * Builds a gauge module by writing its generated sources and bitmaps into a work folder, running
 * windres and then the compiler there, and writing the result to the output path. The tools are
 * started directly, without a shell, with their output caught in a log. A tool that fails ends the
 * build with a ToolchainFailure carrying that log, and the work folder is left in place for
 * inspection. Other failures are thrown as ordinary exceptions.
 */
#include "builder/toolchain.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>

#include "art/bmp.h"
#include "builder/toolchain_config.h"
#include "host/output_file.h"

extern char** environ;

namespace gaugebuild {

namespace fs = std::filesystem;

namespace {

// Splits a semicolon-separated list and drops empty items, so "a;;b" gives a and b and an empty
// text gives no options.
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ';'))
        if (!item.empty()) out.push_back(item);
    return out;
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Buffered text may reach the disk only here, so a full disk shows up at this flush; the
    // destructor would hide it.
    if (!out.flush()) throw std::runtime_error(path.string() + ": cannot be written");
}

// A file that cannot be opened reads as an empty string, so a missing log does not hide the tool
// failure being reported.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// For reports only: arguments are joined without quoting, and run() is given the list itself.
std::string command_text(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

// Runs `args` in `folder` with standard output and error into `log`; the
// exit status, or -1 when it could not be started.
int run(const std::vector<std::string>& args, const fs::path& folder, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions are carried out in the child in the order added: the log must be open as 1
    // before 2 is made a copy of it, and the change of folder comes last.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so args[0] must be a path to the program.
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        // Appended, since the child may already have created the log.
        std::ofstream(log, std::ios::app) << args[0] << ": " << std::strerror(started) << "\n";
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait; giving up then would leave the child running and unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A tool killed by a signal has no exit status and gives -1, which the caller treats as
    // failure like any non-zero value.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Prefers the installed sources, found relative to the running program, and accepts them only if
// the records header is there. Otherwise it gives the configured source root unchecked;
// build_module checks that itself.
std::string framework_root() {
    std::error_code code;
    const fs::path self = fs::read_symlink("/proc/self/exe", code);
    if (!code) {
        const fs::path installed = self.parent_path() / configured::kInstalledRoot;
        if (fs::is_regular_file(installed / "framework" / "gauge_records.h", code))
            return fs::weakly_canonical(installed, code).string();
    }
    return configured::kSourceRoot;
}

void build_module(const ModuleSource& source,
                  const std::vector<std::pair<uint32_t, const gaugeart::Bitmap8*>>& bitmaps,
                  uint32_t image_base, const std::string& output, const std::string& keep_folder) {
    const fs::path root = framework_root();
    if (!fs::is_regular_file(root / "framework" / "gauge_records.h"))
        throw std::runtime_error("the framework's sources are not in " + root.string() +
                                 " (reinstall gauge-build with make install)");
    fs::path folder;
    if (!keep_folder.empty()) {
        // Made absolute because the tools run with this folder as their working directory.
        folder = fs::absolute(keep_folder);
        fs::create_directories(folder);
    } else {
        std::string pattern = (fs::temp_directory_path() / "gauge-build.XXXXXX").string();
        // mkdtemp overwrites the X's in the string's own buffer, so pattern holds the real folder
        // name afterwards.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a folder to build in: " +
                                     std::string(std::strerror(errno)));
        folder = pattern;
    }
    write_text(folder / "gauge.cpp", source.cpp);
    write_text(folder / "gauge.rc", source.rc);
    write_text(folder / "gauge.def", source.def);
    for (const auto& [id, bitmap] : bitmaps) {
        char name[16];
        // Four lower-case hex digits, so id 26 becomes 001a.bmp; the names must agree with those
        // in the .rc text.
        std::snprintf(name, sizeof name, "%04x.bmp", id);
        gaugeart::write_bmp(*bitmap, folder / name);
    }

    const fs::path target = fs::absolute(output);
    const fs::path built = folder / "gauge.gau";
    std::vector<std::string> windres = {configured::kWindres, "-O", "coff", "gauge.rc",
                                        "gauge.res.o"};
    std::vector<std::string> compile = {configured::kCompiler, "-std=c++20", "-I" + root.string()};
    for (const std::string& o : split_list(configured::kCompileOptions)) compile.push_back(o);
    compile.push_back("-shared");
    for (const std::string& o : split_list(configured::kLinkOptions)) compile.push_back(o);
    char base[32];
    // The base is passed in hex: 268435456 becomes 0x10000000. Even eight digits fit in the
    // buffer.
    std::snprintf(base, sizeof base, "-Wl,--image-base,0x%X", image_base);
    compile.push_back(base);
    compile.push_back("-Wl,-T," + (root / "gauges" / "module.ld").string());
    compile.push_back("-o");
    compile.push_back(built.string());
    for (const char* f : {"gauge_routines.cpp", "module_linkage.cpp", "freestanding.cpp"})
        compile.push_back((root / "framework" / f).string());
    for (const char* f : {"gauge.cpp", "gauge.res.o", "gauge.def"}) compile.push_back(f);

    // windres must run first, because the compile command links the gauge.res.o it makes. Each run
    // truncates the log, so a failure carries only its own step's output.
    for (const auto& [step, args] :
         {std::pair<std::string, const std::vector<std::string>&>{"windres", windres},
          {"the compiler", compile}}) {
        const fs::path log = folder / "build.log";
        if (run(args, folder, log) != 0)
            throw ToolchainFailure{step, command_text(args), read_text(log), folder.string()};
    }
    // Into place whole, as gauge-host writes its outputs: a temporary file
    // beside the target renamed over it, and any failure named with the path.
    const std::string module = read_text(built);
    // Only after the module is in memory may the folder go, since the built file is inside it. A
    // folder that cannot be removed does not fail the build.
    if (keep_folder.empty()) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    gaugehost::write_output_file(
        target.string(),
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(module.data()), module.size()));
}

}  // namespace gaugebuild
