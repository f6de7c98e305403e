// gauge-host's command line: the table of commands, the table of options
// each may take, and what parsing turns them into. A new command is one row
// of commands() plus the function that runs it; its help text, its
// "did you mean" hints and its option checks all come from the two tables.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/rgb.h"
#include "host/text_match.h"

namespace gaugehost::cli {

// A wrong command line: printed with a hint to the command's help, exit 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Setting {
    int32_t token;
    double value;
    std::string written;  // as the user wrote it, for messages
};

struct Point {
    int32_t x = 0, y = 0;
};

struct Sweep {
    int32_t token = 0;
    std::string name;
    double from = 0, to = 0;
    uint32_t frames = 0;  // 0: not given, the command picks
};

struct Options {
    std::vector<std::string> files;  // positional arguments, in order
    std::vector<Setting> settings;
    std::vector<Point> clicks;
    std::string output;
    uint32_t scale = 1;
    bool scale_given = false;
    std::optional<uint32_t> width;  // --width N
    std::string background;         // --background COLOUR|FILE.bmp
    bool show_areas = false;
    bool json = false;
    bool force = false;  // --force: a picture onto a terminal all the same
    std::optional<Sweep> sweep;
    double fps = 25;
    std::string config;                                   // --config PANEL.cfg
    std::vector<std::string> gauges_dirs;                 // --gauges DIR, in order
    std::optional<std::pair<uint32_t, uint32_t>> screen;  // --screen WxH
    std::optional<int> window;                            // --window N
    bool all_windows = false;                             // --all
    std::optional<int> port;                              // --port N
    std::optional<int> client_timeout;                    // --client-timeout S
    std::string host;                                     // --host ADDR
    bool edit = false;                                    // --edit
    std::string feed;                                     // --feed flightgear[:PORT] | FILE
    std::optional<double> speed;                          // --speed N (a recording's; 1)
    std::optional<double> feed_rate;                      // --feed-rate HZ (its lines/s; 10)
    bool loop = false;                                    // --loop (a recording)
    std::optional<int> feed_out;                          // --feed-out PORT
    bool help = false;
};

struct Command {
    const char* name;
    const char* summary;               // one line for the list of commands
    const char* synopsis;              // the usage lines after "usage: gauge-host "
    const char* about;                 // what it does, a paragraph
    std::vector<const char*> options;  // option names it takes, besides --help
    int (*run)(const Options& options, const Command& command);
};

// Every command, in the order the general help lists them.
const std::vector<Command>& commands();
const Command* find_command(const std::string& name);

// The general usage text, and one command's help.
std::string general_usage();
std::string command_help(const Command& command);

// argv[first..] for `command`; throws UsageError for an option the command
// does not take (with a hint when one is close), a missing or bad value.
Options parse(const Command& command, int argc, char** argv, int first);

// A whole number or point as typed; throws UsageError when it is no number
// or does not fit 32 bits. Negative and large values are numbers: whether
// they lie on the gauge is for the command to say.
Point parse_point(const std::string& text);

// "gauge-host: warning: ..." on standard error.
void warn(const std::string& text);

// #RRGGBB (or RRGGBB) as a colour, nullopt otherwise.
std::optional<Rgb> parse_colour(const std::string& text);

}  // namespace gaugehost::cli
