// gauge-host run as a child, the way a user or an attacker runs it: its
// output caught, its CPU time and wall time capped so that a hang fails
// the test instead of stalling it, and its address space capped when asked.
#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

namespace testhost {

struct HostRun {
    int status = -1;      // exit status, -1 when killed by a signal
    std::string output;   // stderr and stdout
    long max_rss_kb = 0;  // the child's peak resident memory
};

// gauge-host with `args`, at most 20 s of CPU and 60 s in all.
HostRun gauge_host(const std::vector<std::string>& args, rlim_t address_space = RLIM_INFINITY);

// In a forked child: the limits gauge_host runs under (20 s of CPU, 60 s in
// all, the address space given), then gauge-host itself with `args`; never
// returns (exit 127 when gauge-host cannot be run).
[[noreturn]] void become_gauge_host(const std::vector<std::string>& args, rlim_t address_space);

// The number of lines of `text`.
size_t line_count(const std::string& text);

}  // namespace testhost
