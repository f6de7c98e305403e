/*
 * Forks a child that sends its output to a scratch file, limits itself and becomes gauge-host,
 * while the parent waits, then reads the file back and deletes it.
 */
#include "support/host_runs.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "support/test_paths.h"

namespace testhost {

void become_gauge_host(const std::vector<std::string>& args, rlim_t address_space) {
    const rlimit cpu{20, 20};
    // The limits and the alarm are set before execv because they carry over into the new program.
    setrlimit(RLIMIT_CPU, &cpu);
    const rlimit space{address_space, address_space};
    setrlimit(RLIMIT_AS, &space);
    alarm(60);  // a server that never ends is killed too
    std::vector<char*> argv{const_cast<char*>(GAUGE_HOST)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(GAUGE_HOST, argv.data());
    _exit(127);
}

HostRun gauge_host(const std::vector<std::string>& args, rlim_t address_space) {
    // A file of its own per run: ctest runs tests side by side.
    static int runs = 0;
    const std::string out = testpaths::scratch("host_run_" + std::to_string(getpid()) + "_" +
                                               std::to_string(++runs) + ".txt");
    HostRun run;
    const pid_t child = fork();
    if (child == 0) {
        if (!std::freopen(out.c_str(), "w", stdout)) _exit(126);
        // Both streams share one open file and offset, so neither overwrites the other.
        dup2(fileno(stdout), fileno(stderr));
        become_gauge_host(args, address_space);
    }
    int status = 0;
    rusage usage{};
    // Waiting comes before reading, so the output is complete; wait4 gives the usage of this child
    // alone.
    wait4(child, &status, 0, &usage);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.max_rss_kb = usage.ru_maxrss;
    if (FILE* f = std::fopen(out.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) run.output.append(buffer, n);
        std::fclose(f);
    }
    std::remove(out.c_str());
    return run;
}

size_t line_count(const std::string& text) {
    // An unterminated last line counts too: "a\nb" has 2 lines, "a\n" has 1.
    return size_t(std::count(text.begin(), text.end(), '\n')) +
           (text.empty() || text.back() == '\n' ? 0 : 1);
}

}  // namespace testhost
