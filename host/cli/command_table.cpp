// The commands of gauge-host: each one's name, summary, usage, help text,
// the options it takes and the function that runs it (one file each,
// cmd_<name>.cpp). The options themselves are in command_line.cpp.
#include "host/cli/command_line.h"
#include "host/cli/commands.h"

namespace gaugehost::cli {

// Hands out the one table that drives dispatch. main looks up argv[1] with find_command, has the
// rest of the line parsed against the row it gets, then calls that row's run with the options and
// the row itself, so a run function can read its own name and usage. When the lookup gives
// nothing, main walks this table again for the names to offer as a near match, adding --help and
// --version, which have no row. A name changed here therefore changes what is dispatched and what
// is suggested, but not the help texts that mention it in other rows.
const std::vector<Command>& commands() {
    // Built once, on the first call. Rows are filled by position: name, summary, synopsis, about,
    // options, run. The first four are all plain strings, so two swapped ones still compile and
    // only show as wrong help. The synopsis is printed after "usage: gauge-host ", so each further
    // form starts with seven spaces, the width of "usage: ", and repeats the program name itself.
    // Options are listed by long name: the usage of render shows -o, its row says "--output". An
    // empty list, as for help, leaves just --help. Limits and defaults quoted in the texts are
    // plain words, to be kept in step by hand.
    static const std::vector<Command> table = {
        {"info",
         "the gauge as a readable report",
         "info FILE.gau [--json]",
         "Prints the gauge's name, size, elements with their bitmaps and variables,\n"
         "each needle table row by row (value, direction, the variable's value for it),\n"
         "mouse areas and failure keys, as read from the module's own records.",
         {"--json"},
         run_info},
        {"render",
         "draw the gauge (after --set and --click) as PNG",
         "render FILE.gau [--set NAME=VALUE ...] [--click X,Y ...]\n"
         "                         [--scale N | --width N] [--background COLOUR|FILE.bmp]\n"
         "                         [--show-areas] -o OUT.png",
         "Opens the gauge as the simulator would (Install, Initialize), sets the\n"
         "variables, applies the clicks in order through the gauge's mouse list,\n"
         "then updates and draws one frame and writes it as PNG. A click outside the\n"
         "gauge is an error; one that hits nothing clickable is a warning.",
         {"--set", "--click", "--scale", "--width", "--background", "--show-areas", "--output",
          "--force"},
         run_render},
        {"click",
         "click a gauge pixel; print the events and variables",
         "click FILE.gau X,Y [--set NAME=VALUE ...] [--json]",
         "A left click at gauge pixel X,Y through the gauge's mouse list. Prints\n"
         "the area hit, the key events sent and the variables after them.",
         {"--set", "--json"},
         run_click},
        {"trace",
         "the host calls of one life cycle, as the gauge made them",
         "trace FILE.gau [--set NAME=VALUE ...] [--click X,Y ...] [--json]",
         "Runs one life cycle (ModuleInit, Query, Install, Initialize, the clicks,\n"
         "Update, Generate, Draw, Kill, ModuleDeinit) and prints every host service\n"
         "the gauge called, with its arguments, in order; under each UpdateElements\n"
         "each element's variable, its callback's result, and the needle's turn or\n"
         "the moving image's offset that follow. Writing all that takes time on\n"
         "the gauge's clock, so each routine call may take 10 s here, not 0.5 s.",
         {"--set", "--click", "--json"},
         run_trace},
        {"animate",
         "a variable swept, as an animated GIF",
         "animate FILE.gau --sweep NAME=FROM:TO[:FRAMES] [--set NAME=VALUE ...]\n"
         "                          [--fps N] [--scale N] -o OUT.gif\n"
         "       gauge-host animate FILE.gau --feed RECORDING [--feed-rate HZ] [--speed N]\n"
         "                          [--set NAME=VALUE ...] [--fps N] [--scale N] -o OUT.gif\n"
         "       gauge-host animate --config PANEL.cfg [--window N] [--gauges DIR ...]\n"
         "                          (--sweep ... | --feed RECORDING ...) -o OUT.gif",
         "Runs the gauge live frame after frame while the variable moves evenly from\n"
         "FROM to TO, and writes the frames as a looping GIF with one palette for the\n"
         "whole animation. Shows a progress bar on a terminal when it takes a while.\n\n"
         "With --feed, the gauge flies a recorded flight instead: a frame every\n"
         "1/fps seconds of the replay (--speed N: N times as fast as recorded), each\n"
         "at the recording's values at that moment, to the end of the recording.\n"
         "With --config, the frames are a panel window's, its gauges found as\n"
         "'gauge-host panel --help' says and kept open from frame to frame.",
         {"--sweep", "--set", "--fps", "--scale", "--output", "--force", "--feed", "--feed-rate",
          "--speed", "--config", "--window", "--gauges"},
         run_animate},
        {"panel",
         "several gauges on one sheet, or a panel.cfg window",
         "panel FILE.gau... [--set NAME=VALUE ...] [--scale N] -o OUT.png\n"
         "       gauge-host panel --config PANEL.cfg [--gauges DIR ...] [--window N | --all]\n"
         "                        [--screen WxH] [--set NAME=VALUE ...] [--scale N] -o OUT.png",
         "Draws each gauge at the same variables side by side on one sheet, each\n"
         "labelled with its gauge name.\n\n"
         "With --config, draws a panel window as the simulator lays it out: the\n"
         "window's background bitmap with each gaugeNN line's gauge, run live from\n"
         "its module, at its place and size; --screen lays the windows on a whole\n"
         "screen as the cockpit opens. Lines the simulator ignores, bad values and\n"
         "gauges cut by their window's edge are warnings.\n\n"
         "Gauges are found by the name their module holds (or module!gauge), any\n"
         "case, among the .gau files of, in order: each --gauges DIR; the panel\n"
         "file's folder; the simulator's Gauges folder (..\\..\\..\\Gauges from the\n"
         "panel folder, any case); dist/ of this program's checkout; the modules\n"
         "installed with it (PREFIX/share/panel-gauges). The first folder wins.\n"
         "Names are read from the files: only the modules the lines name are run.\n"
         "A panel holds at most 256 gauges, 64 Mi pixels and 1280 MiB of gauge\n"
         "memory in all, checked before anything loads.",
         {"--config", "--gauges", "--window", "--all", "--screen", "--set", "--scale", "--output",
          "--force"},
         run_panel},
        {"serve",
         "the gauges live on a local web page",
         "serve [FILES.gau... | DIR] [--port N] [--host ADDR] [--client-timeout S]\n"
         "       gauge-host serve --config PANEL.cfg [--window N | --screen WxH [--all]]\n"
         "                        [--gauges DIR ...] [--port N] [--host ADDR] [--edit]\n"
         "       gauge-host serve ... --feed flightgear[:PORT] [--feed-out PORT]\n"
         "       gauge-host serve ... --feed FILE [--feed-rate HZ] [--speed N] [--loop]",
         "Serves the gauges, run live under emulation on one simulator, on a web page\n"
         "at http://127.0.0.1:8098/: a card for each gauge, a slider for every\n"
         "variable they read, clicks through their mouse lists. Every change, from\n"
         "any page or script, is pushed to every open page. With no files, the\n"
         ".gau files of this program's checkout (dist/) or those installed with it;\n"
         "with --config, the panel window as the file lays it out, its gauges found\n"
         "as 'gauge-host panel --help' says; with --screen, the whole screen as the\n"
         "panel opens; with --edit, also the panel editor's API, which rewrites the\n"
         "window's gauge lines in PANEL.cfg (the served panel is not rebuilt).\n"
         "A file that is missing or no module is an error before anything is\n"
         "served. Prints the address to open; Ctrl-C stops it. With --feed, a flight\n"
         "simulator sets the variables as it flies (examples/flightgear/README.md),\n"
         "or a flight it recorded does; the page says \"feed lost\" while the\n"
         "simulator is silent for a second, and the SEL and BARO settings turned on\n"
         "the page go back to it.",
         {"--config", "--gauges", "--window", "--screen", "--all", "--port", "--host",
          "--client-timeout", "--edit", "--feed", "--feed-out", "--feed-rate", "--speed", "--loop"},
         run_serve},
        {"list",
         "every gauge in some folders, by the names panel lines take",
         "list [DIR ...] [--json]",
         "Lists the gauges of each folder's .gau files (without DIR: this program's\n"
         "own modules, dist/ of its checkout or those installed with it), each as\n"
         "module!gauge, the name a panel.cfg gauge line takes, with its size and\n"
         "width hint. Names are read from the files; no module is run.",
         {"--json"},
         run_list},
        {"variables",
         "the simulator variables and key events we know",
         "variables",
         "Lists the variables --set takes, by name and token, and the key events\n"
         "our simulator answers.",
         {"--json"},
         run_variables},
        {"help",
         "this list, or one command's help",
         "help [COMMAND]",
         "Prints the list of commands, or the help of one.",
         {},
         run_help},
    };
    // The reference stays good until the program ends, and because the vector is const its rows
    // never move. Callers rely on this: main keeps a pointer to one row while parsing and running
    // the command, and still reads the name through it when it reports a UsageError. A table built
    // anew for each call, or returned by value and then pointed into, would leave such a pointer
    // dangling. The texts are string literals, so copying a row copies pointers to them and not
    // the text, though its option list is copied in full.
    return table;
}

}  // namespace gaugehost::cli
