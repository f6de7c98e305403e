// gauge-host variables: the simulator variables and key events the host
// knows, by name and token.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "host/cli/commands.h"
#include "host/error.h"
#include "host/sim/sim.h"

namespace gaugehost::cli {

// Any file argument is a usage error, raised before anything is printed. After that the function
// writes either one JSON document or two text tables, both filled from known_variables() and
// known_key_events(), so a new entry there shows up in both forms.
int run_variables(const Options& o, const Command&) {
    if (!o.files.empty()) throw UsageError("variables takes no arguments");
    if (o.json) {
        nlohmann::json variables = nlohmann::json::array(), events = nlohmann::json::array();
        for (const VariableInfo& v : known_variables()) {
            variables.push_back({{"name", v.name},
                                 {"token", v.token},
                                 {"meaning", v.meaning},
                                 {"unit", v.unit},
                                 {"initial", v.initial},
                                 {"min", v.min},
                                 {"max", v.max},
                                 {"step", v.step}});
        }
        for (const KeyEventInfo& e : known_key_events())
            events.push_back({{"event_id", e.event_id}, {"name", e.name}, {"effect", e.effect}});
        // The whole document is built first and written in one go, indented by two. Event ids are
        // plain numbers here, while the text table shows them in hexadecimal.
        std::cout << nlohmann::json{{"variables", variables}, {"key_events", events}}.dump(2)
                  << "\n";
        return 0;
    }
    std::cout << "variables (use the name or the token with --set):\n";
    for (const VariableInfo& v : known_variables()) {
        std::printf("  %-17s %4d  %s, in %s\n", v.name, v.token, v.meaning, v.unit);
    }
    std::cout << "key events:\n";
    for (const KeyEventInfo& e : known_key_events()) {
        std::printf("  0x%05X %-24s %s\n", e.event_id, e.name, e.effect);
    }
    // The rows go through printf and the headings through std::cout; their order relies on the two
    // streams staying synchronised, which is the default.
    std::fflush(stdout);
    return 0;
}

}  // namespace gaugehost::cli
