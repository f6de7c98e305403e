// gauge-build: a gauge module from a text description. Reads GAUGE.toml,
// checks it whole, writes the module's source on our framework and builds
// it with the project's cross toolchain.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "builder/description.h"
#include "builder/module_source.h"
#include "builder/toolchain.h"
#include "host/output_file.h"

namespace fs = std::filesystem;
using namespace gaugebuild;

namespace {

// Goes to stderr after a wrong command line and to stdout at the head of the help text.
constexpr const char* kUsage =
    "usage: gauge-build GAUGE.toml [-o NAME.gau] [--pictures DIR]... [--source DIR]\n"
    "                   [--check] [--watch]\n";

// The exit statuses listed at the end are spread over the code: 0, 1 and 3 are returned by
// build_once and 2 comes from usage_error, so a change there must be carried over to this text.
constexpr const char* kHelp =
    "Builds a gauge module (.gau) from a description: the gauge's names and size, its\n"
    "pictures (PNG or BMP), its elements in drawing order with the variables they read\n"
    "and the steps that map them, and its mouse areas. The README's \"Make your own\n"
    "gauge\" documents every key.\n"
    "\n"
    "  -o NAME.gau       the module to write (default: the description's module name,\n"
    "                    or its file name, with .gau, in the current folder)\n"
    "  --pictures DIR    look for pictures here too, after the description's folder\n"
    "                    (repeatable, in order)\n"
    "  --source DIR      keep the generated source, .rc, .def and bitmaps in DIR\n"
    "  --check           check the description and build nothing\n"
    "  --watch           build, then build again whenever the description or one of\n"
    "                    its pictures changes, until interrupted\n"
    "\n"
    "Exit status: 0 built; 1 the description has errors (each named\n"
    "FILE:LINE: KEY: what is wrong) or a file cannot be written; 2 a wrong command\n"
    "line; 3 the generated source failed to build, which is a fault in gauge-build.\n";

// An empty string means the option was not given. Once parse has returned, `description` is sure
// to be filled; `output` and `source` may still be empty.
struct Options {
    std::string description, output, source;
    std::vector<std::string> pictures;
    bool check = false, watch = false;
};

// Ends the process itself, so callers need no path for carrying on after a bad argument.
[[noreturn]] void usage_error(const std::string& message) {
    std::cerr << "gauge-build: " << message << "\n"
              << kUsage << "(gauge-build --help tells more)\n";
    std::exit(2);
}

// Goes through the arguments once, in any order. A repeated -o or --source replaces the earlier
// one, while each --pictures adds a folder to the list.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances the loop's own `i`, so the value is not read again as an argument. With `-o
        // x.gau flaps.toml`, `i` is 1 at -o, becomes 2 here, and the loop goes on at 3. A value
        // that begins with a dash is taken as it is.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << kUsage << "\n" << kHelp;
            std::exit(0);
        } else if (a == "-o" || a == "--output") {
            o.output = value();
        } else if (a == "--pictures") {
            o.pictures.push_back(value());
        } else if (a == "--source") {
            o.source = value();
        } else if (a == "--check") {
            o.check = true;
        } else if (a == "--watch") {
            o.watch = true;
        } else if (a.starts_with("-") && a != "-") {
            usage_error("unknown option " + a);
        } else if (o.description.empty()) {
            o.description = a;
        } else {
            usage_error("one description at a time (" + o.description + ", then " + a + ")");
        }
    }
    // Can be tested only after the loop, because the description may stand after the options.
    if (o.description.empty()) usage_error("which description? give GAUGE.toml");
    // The error_code form makes a folder that cannot be examined count as missing. The throwing
    // form would escape, as parse runs outside any try block.
    for (const std::string& dir : o.pictures) {
        std::error_code code;
        if (!fs::is_directory(dir, code)) usage_error("--pictures " + dir + ": no such folder");
    }
    return o;
}

// One build; returns the exit status and, for --watch, the files it read.
int build_once(const Options& o, std::vector<std::string>& inputs) {
    // Declared outside the try block so that the handler for DescriptionErrors can still print
    // warnings gathered before the throw.
    std::vector<Diagnostic> warnings;
    // Set before reading, so that watch has a file to look at even when read_description throws
    // and the full list is never delivered.
    inputs = {o.description};
    try {
        GaugeDescription gauge = read_description(o.description, o.pictures, warnings);
        inputs = gauge.inputs;
        for (const Diagnostic& w : warnings)
            std::cerr << "gauge-build: warning: " << w.text() << "\n";
        // Leaves before the output name is worked out or anything is written. Warnings alone do
        // not change the status.
        if (o.check) return 0;
        const std::string output = o.output.empty() ? gauge.module_name + ".gau" : o.output;
        if (!output.ends_with(".gau"))
            std::cerr << "gauge-build: warning: " << output
                      << ": a module's name ends in .gau, or the simulator does not load it\n";
        // Has to come before build_module, which writes `output`: a slip such as `-o flaps.gau`
        // where that file is also an input would otherwise destroy it.
        if (gaugehost::is_one_of(output, gauge.inputs)) {
            std::cerr << "gauge-build: error: " << output
                      << ": is one of the description's own files; refusing to overwrite it\n";
            return 1;
        }
        // Holds pointers into `gauge.elements`, so `gauge` must stay alive and unchanged until
        // build_module returns. A mask takes its picture's id plus 3, for example 0x103 beside
        // 0x100, and module_source counts on the same rule.
        std::vector<std::pair<uint32_t, const gaugeart::Bitmap8*>> bitmaps;
        for (const Element& e : gauge.elements) {
            bitmaps.emplace_back(e.resource_id, &e.picture.bitmap);
            if (e.mask) bitmaps.emplace_back(e.resource_id + 3, &e.mask->bitmap);
        }
        // Only the last part of the path goes into the source: `-o out/flaps.gau` passes
        // "flaps.gau".
        const ModuleSource source = module_source(gauge, fs::path(output).filename().string());
        build_module(source, bitmaps, gauge.image_base, output, o.source);
        return 0;
    } catch (const DescriptionErrors& errors) {
        for (const Diagnostic& w : warnings)
            std::cerr << "gauge-build: warning: " << w.text() << "\n";
        for (const Diagnostic& e : errors.errors)
            std::cerr << "gauge-build: error: " << e.text() << "\n";
        return 1;
    } catch (const ToolchainFailure& f) {
        std::cerr << "gauge-build: error: " << o.description << ": " << f.step
                  << " failed on the source gauge-build wrote for this description. The\n"
                     "description is valid; this is a fault in gauge-build. Please report it with\n"
                     "the description, its pictures and this log (the sources are kept in "
                  << f.folder << "):\n$ " << f.command << "\n"
                  << f.log;
        return 3;
    } catch (const std::exception& e) {
        // Catches the remaining standard exceptions as status 1, which also keeps a running watch
        // alive after a failed build.
        std::cerr << "gauge-build: error: " << o.description << ": " << e.what() << "\n";
        return 1;
    }
}

// The signal handler does nothing but set this flag; volatile sig_atomic_t is a type that a
// handler may portably write.
volatile sig_atomic_t stop_watching = 0;

// A file that is missing or unreadable gets the lowest time instead of an exception. Deleting a
// watched file therefore counts as a change, and so does its return.
fs::file_time_type stamp(const std::string& path) {
    std::error_code code;
    const auto t = fs::last_write_time(path, code);
    return code ? fs::file_time_type::min() : t;
}

int watch(const Options& o) {
    struct sigaction action {};
    action.sa_handler = [](int) { stop_watching = 1; };
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::vector<std::string> inputs;
    std::vector<fs::file_time_type> stamps;
    // Forces the first build, when `inputs` is still empty and no stamp could differ.
    bool first = true;
    while (!stop_watching) {
        bool changed = first;
        for (size_t i = 0; !changed && i < inputs.size(); ++i)
            changed = stamp(inputs[i]) != stamps[i];
        if (changed) {
            first = false;
            const int status = build_once(o, inputs);
            // Rebuilt from the new `inputs`, since the build may have changed that list. The
            // comparison above relies on both vectors having the same length and order.
            stamps.clear();
            for (const std::string& f : inputs) stamps.push_back(stamp(f));
            if (status == 0)
                std::cerr << "gauge-build: built " << (o.output.empty() ? "the module" : o.output)
                          << "; watching " << inputs.size() << " files\n";
        }
        // Sets the pace of the polling, and outside a build it is also roughly how long a signal
        // waits to be noticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (o.watch) return watch(o);
    std::vector<std::string> inputs;
    return build_once(o, inputs);
}
