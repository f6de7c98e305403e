// gauge-host click: one left click through the gauge's mouse list, and what
// it changed.
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/cli/commands.h"
#include "host/error.h"

namespace gaugehost::cli {

using nlohmann::json;

// Opens the gauge, applies the settings, updates it once and clicks one point, then reports the
// click's result, the key events and the variables. Text and JSON are filled side by side, so a
// new item has to be added to both.
int run_click(const Options& o, const Command&) {
    if (o.files.size() != 2) throw UsageError("click takes FILE.gau and one point X,Y");
    const Point p = parse_point(o.files[1]);
    LiveGauge live(o.files[0]);
    live.open();
    apply_settings(live, o);
    warn_unread_settings(o, {&live.model()});
    // Comes before the snapshot, so that a variable the update itself changes is not reported as
    // changed by the click.
    live.update();
    // A copy, since the comparison below needs the values from before the click while the
    // simulator goes on changing its own.
    const std::map<int32_t, double> before = live.sim().variables();
    const ClickResult r = click_checked(live, p, "click at");
    std::ostringstream text;
    json doc = {{"gauge", live.model().header.name},
                {"x", p.x},
                {"y", p.y},
                {"clicked", r.clicked},
                {"cursor", r.cursor}};
    // A help id of 0 means none and becomes null.
    doc["help"] = r.help_id ? json(hex32(r.help_id, 4)) : json(nullptr);
    if (!r.clicked) {
        text << "no clickable area at " << p.x << "," << p.y
             << (r.help_id ? " (help " + hex32(r.help_id, 4) + ")" : "") << "; nothing sent\n";
    } else {
        text << "clicked area at " << p.x << "," << p.y << ", cursor " << cursor_meaning(r.cursor)
             << "\n";
        if (r.event_sent) {
            text << "host sent its event " << hex32(r.event_sent, 5) << "\n";
            doc["event_sent"] = hex32(r.event_sent, 5);
        }
        if (r.function) {
            text << "called the mouse function at " << hex32(r.function) << ", which returned "
                 << int32_t(r.function_result) << "\n";
            doc["function"] = hex32(r.function);
            doc["function_result"] = int32_t(r.function_result);
        }
    }
    text << (r.events.empty() ? "key events: none" : "key events:") << "\n";
    doc["events"] = json::array();
    for (const KeyEventRecord& e : r.events) {
        text << "  " << event_label(e) << "\n";
        doc["events"].push_back(
            {{"event", hex32(e.event_id, 5)}, {"value", e.value}, {"known", e.known}});
    }
    text << "variables after:\n";
    doc["variables"] = json::object();
    for (const auto& [token, value] : live.sim().variables()) {
        // A variable that first appears during the click has no earlier value and is listed
        // without a "was".
        auto was = before.find(token);
        const bool changed = was != before.end() && was->second != value;
        text << "  " << token_label(token) << " = " << number(value)
             << (changed ? "   (was " + number(was->second) + ")" : "") << "\n";
        json v = {{"token", token}, {"value", value}};
        if (changed) v["was"] = was->second;
        const std::string name = variable_name(token);
        // A variable without a name is keyed by its token number.
        doc["variables"][name.empty() ? std::to_string(token) : name] = v;
    }
    live.close();
    std::cout << (o.json ? doc.dump(2) + "\n" : text.str());
    return 0;
}

}  // namespace gaugehost::cli
