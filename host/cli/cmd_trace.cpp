// gauge-host trace: one life cycle of the gauge, every host service it
// called in order, and under each UpdateElements what the elements read
// and where that put them.
#include <cmath>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/cli/commands.h"
#include "host/error.h"
#include "host/render/renderer.h"

namespace gaugehost::cli {

using nlohmann::json;

int run_trace(const Options& o, const Command&) {
    if (o.files.size() != 1) throw UsageError("trace takes one FILE.gau");
    LiveGauge live(o.files[0]);
    apply_settings(live, o);
    warn_unread_settings(o, {&live.model()});
    for (const Point& p : o.clicks) check_on_gauge(live, p, "--click");
    GaugeInstance& g = live.gauge();
    // Every call, not the latest few thousand: each step's routine call is
    // bounded in its host calls, so the whole record is too.
    g.services().keep_calls(kKeepAllCalls);
    const GaugeModel& model = live.model();

    std::ostringstream text;
    json doc = {{"gauge", model.header.name}, {"steps", json::array()}};
    json* step_json = nullptr;
    std::vector<ValueRead> reads;
    std::ostringstream after;  // what a click did besides host calls, printed after them
    live.on_value_read = [&](const ValueRead& r) { reads.push_back(r); };

    // What the element services made of the reads: a needle's turn, a
    // moving image's strip offset, a sprite's block values.
    auto report_reads = [&] {
        for (const ValueRead& r : reads) {
            const ElementModel& e = model.elements[r.element];
            json jr = {{"element", r.element + 1},
                       {"part", r.part},
                       {"variable", r.token},
                       {"value", r.variable},
                       {"result", r.result}};
            text << "    element " << r.element + 1 << " " << e.describe()
                 << (e.needle ? "" : std::string(" ") + r.part) << ": " << variable_label(r.token)
                 << " = " << number(r.variable);
            if (r.callback) {
                text << " -> callback " << hex32(r.callback) << "(" << number(r.variable)
                     << ") returned " << number(r.result);
                jr["callback"] = hex32(r.callback);
            }
            text << "\n";
            step_json->at("values").push_back(jr);
        }
        reads.clear();
        for (size_t i = 0; i < model.elements.size(); ++i) {
            const ElementModel& e = model.elements[i];
            const ElementState& s = live.states()[i];
            if (!s.updated) continue;
            json je = {{"element", i + 1}};
            if (e.needle) {
                const double turn = needle_turn_degrees(e, s.needle_value);
                text << "    element " << i + 1 << " needle turns "
                     << number(std::round(turn * 100) / 100) << " deg clockwise from its bitmap\n";
                je["turn"] = turn;
            } else if (e.moving_image) {
                const auto offset = moving_image_offset(g.module(), e, s.axis_x, s.axis_y);
                text << "    element " << i + 1 << " moving image strip offset (" << offset.x
                     << ", " << offset.y << ") pixels\n";
                je["offset"] = {offset.x, offset.y};
            } else if (e.sprite) {
                text << "    element " << i + 1 << " sprite x " << number(s.sprite_x) << ", y "
                     << number(s.sprite_y) << ", turn " << number(s.sprite_turn) << "\n";
                je["sprite"] = {s.sprite_x, s.sprite_y, s.sprite_turn};
            } else {
                continue;
            }
            step_json->at("placed").push_back(je);
        }
    };

    struct Step {
        std::string name;
        std::function<void()> run;
    };
    std::vector<Step> steps = {
        {"ModuleInit", [&] { g.module_init(); }},
        {"Query", [&] { g.query(); }},
        {"Install(0)", [&] { g.install(0); }},
        {"Initialize", [&] { g.initialize(); }},
    };
    for (const Point& p : o.clicks) {
        steps.push_back({"click " + std::to_string(p.x) + "," + std::to_string(p.y), [&, p] {
                             const ClickResult r = click_checked(live, p, "--click");
                             if (r.function) {
                                 after << "  mouse function " << hex32(r.function)
                                       << "(click point, " << hex32(kLeftClickAction)
                                       << ") returned " << int32_t(r.function_result) << "\n";
                             }
                             if (r.event_sent)
                                 after << "  host sent " << hex32(r.event_sent, 5) << "\n";
                         }});
    }
    for (const char* name : {"Update", "Generate(0)", "Draw", "Kill", "ModuleDeinit"}) {
        const std::string n = name;
        steps.push_back({n, [&, n] {
                             if (n == "Update") g.update();
                             if (n == "Generate(0)") g.generate(0);
                             if (n == "Draw") g.draw();
                             if (n == "Kill") g.kill();
                             if (n == "ModuleDeinit") g.module_deinit();
                         }});
    }
    for (const Step& step : steps) {
        doc["steps"].push_back({{"step", step.name},
                                {"calls", json::array()},
                                {"values", json::array()},
                                {"placed", json::array()}});
        step_json = &doc["steps"].back();
        text << step.name << "\n";
        const size_t before = g.services().calls().size();
        step.run();
        const auto& calls = g.services().calls();
        for (size_t i = before; i < calls.size(); ++i) {
            text << "  " << calls[i].service << "(";
            json args = json::array();
            for (size_t a = 0; a < calls[i].args.size(); ++a) {
                text << (a ? ", " : "") << hex32(calls[i].args[a]);
                args.push_back(hex32(calls[i].args[a]));
            }
            text << ")\n";
            step_json->at("calls").push_back({{"service", calls[i].service}, {"args", args}});
            if (calls[i].service == "UpdateElements") report_reads();
        }
        if (!reads.empty()) report_reads();  // values a click's update read
        text << after.str();
        after.str("");
    }
    std::cout << (o.json ? doc.dump(2) + "\n" : text.str());
    return 0;
}

}  // namespace gaugehost::cli
