// gauge-host: runs real .gau gauge modules on Linux under emulation, to look
// at them, click them and see what they ask of the host.
//
// Exit status: 0 done, 1 the gauge or a file failed ("gauge-host: error:
// ..."), 2 the command line was wrong (on standard error, with a hint to the
// command's help).

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "host/error.h"

#ifndef GAUGE_HOST_VERSION
#error "GAUGE_HOST_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

// What a command printed must have reached standard output: a report that
// could not be written (a full disk, /dev/full) is a failure, said on
// standard error with the system's reason.
int with_standard_output_checked(int status) {
    errno = 0;
    std::cout.flush();
    const bool stream_failed = !std::cout.good();
    if (std::fflush(stdout) != 0 || stream_failed || std::ferror(stdout)) {
        const int reason = errno;
        std::cerr << "gauge-host: error: standard output: cannot write"
                  << (reason ? std::string(": ") + std::strerror(reason) : std::string()) << "\n";
        return status == 0 ? 1 : status;
    }
    return status;
}

int run_program(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) { return with_standard_output_checked(run_program(argc, argv)); }

namespace {

int run_program(int argc, char** argv) {
    using namespace gaugehost::cli;
    // Past a file size limit a write should fail with its reason ("File too
    // large") and leave the old file in place, not kill the program midway.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) {
        std::cerr << general_usage();
        return 2;
    }
    const std::string name = argv[1];
    const Command* command = nullptr;
    try {
        if (name == "--help" || name == "-h") {
            std::cout << general_usage();
            return 0;
        }
        if (name == "--version" || name == "-V") {
            std::cout << "gauge-host " GAUGE_HOST_VERSION "\n";
            return 0;
        }
        command = find_command(name);
        if (!command) {
            std::vector<std::string> names = {"--help", "--version"};
            for (const Command& c : commands()) names.push_back(c.name);
            const std::string near = gaugehost::closest(name, names);
            throw UsageError((name[0] == '-' ? "unknown option '" : "unknown command '") + name +
                             "'" + (near.empty() ? "" : "; did you mean '" + near + "'?"));
        }
        const Options options = parse(*command, argc, argv, 2);
        if (options.help) {
            std::cout << command_help(*command);
            return 0;
        }
        return command->run(options, *command);
    } catch (const UsageError& error) {
        std::cerr << "gauge-host: " << (command ? std::string(command->name) + ": " : "")
                  << error.what() << "\n"
                  << "try 'gauge-host " << (command ? std::string(command->name) + " " : "")
                  << "--help'\n";
        return 2;
    } catch (const std::bad_alloc&) {
        // The host's own limits keep a gauge far below this; say what ran.
        std::string files;
        for (int i = 2; i < argc; ++i) {
            if (argv[i][0] != '-') files += std::string(files.empty() ? "" : ", ") + argv[i];
        }
        std::cerr << "gauge-host: error: " << (files.empty() ? name : files)
                  << ": out of memory while running '" << name << "'\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "gauge-host: error: " << error.what() << "\n";
        return 1;
    }
}

}  // namespace
