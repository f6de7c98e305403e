// gauge-host help: the general usage, or one command's.
#include <iostream>

#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "host/text_match.h"

namespace gaugehost::cli {

// Without an argument it prints the general usage, with one command name that command's help. An
// unknown name ends in a UsageError, not in the general usage.
int run_help(const Options& o, const Command&) {
    if (o.files.empty()) {
        std::cout << general_usage();
        return 0;
    }
    if (o.files.size() > 1) throw UsageError("help takes one command name");
    const Command* c = find_command(o.files[0]);
    if (!c) {
        std::vector<std::string> names;
        for (const Command& k : commands()) names.push_back(k.name);
        // An empty result means no name is close enough, and the message then offers no
        // suggestion.
        const std::string near = closest(o.files[0], names);
        throw UsageError("no command '" + o.files[0] + "'" +
                         (near.empty() ? "" : "; did you mean '" + near + "'?"));
    }
    std::cout << command_help(*c);
    return 0;
}

}  // namespace gaugehost::cli
