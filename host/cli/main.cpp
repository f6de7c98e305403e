// gauge-host: runs real .gau gauge modules on Linux under emulation, to look
// at them, click them and see what they ask of the host.
//
// Exit status: 0 done, 1 the gauge or a file failed ("gauge-host: error:
// ..."), 2 the command line was wrong.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/cli/sheet.h"
#include "host/panel_config/panel_drawing.h"
#include "host/error.h"
#include "host/live/live_gauge.h"

using namespace gaugehost;

namespace {

const char* kUsage =
    "usage: gauge-host <command> [options]\n"
    "\n"
    "commands:\n"
    "  info FILE.gau                    the gauge as a readable report\n"
    "  render FILE.gau -o OUT.png       draw the gauge (after --set and --click)\n"
    "  click FILE.gau X,Y               click a gauge pixel; print the events and variables\n"
    "  trace FILE.gau                   the host calls of one life cycle, as the gauge made them\n"
    "  panel FILE.gau... -o OUT.png     several gauges on one labelled sheet\n"
    "  panel --config PANEL.cfg -o OUT.png   a panel window as panel.cfg lays it out\n"
    "  variables                        the simulator variables and key events we know\n"
    "\n"
    "'gauge-host <command> --help' tells more about each.\n";

const char* kSetHelp =
    "  --set NAME=VALUE   set a simulator variable before drawing; NAME is a name from\n"
    "                     'gauge-host variables' (e.g. flaps, altitude) or a token number\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Setting {
    int32_t token;
    double value;
};

struct Options {
    std::vector<std::string> files;
    std::vector<Setting> settings;
    std::vector<std::pair<int32_t, int32_t>> clicks;
    std::string output;
    uint32_t scale = 1;
    bool help = false;
    std::string config;             // --config PANEL.cfg
    std::string gauges_dir;         // --gauges DIR
    std::optional<int> window;      // --window N
    bool all_windows = false;       // --all
};

std::pair<int32_t, int32_t> parse_point(const std::string& text) {
    int32_t x = 0, y = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%d,%d%c", &x, &y, &tail) != 2) {
        throw UsageError("'" + text + "' is not a point X,Y in gauge pixels");
    }
    return {x, y};
}

Setting parse_setting(const std::string& text) {
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
        throw UsageError("--set takes NAME=VALUE, not '" + text + "'");
    }
    std::string name = text.substr(0, eq), value = text.substr(eq + 1);
    std::optional<int32_t> token = variable_token(name);
    if (!token) {
        throw UsageError("unknown variable '" + name + "' (see 'gauge-host variables')");
    }
    char* end = nullptr;
    double number = std::strtod(value.c_str(), &end);
    if (*end != '\0') throw UsageError("'" + value + "' is not a number, in --set " + text);
    return {*token, number};
}

// The options a command takes beyond --help and its files.
struct Accepts {
    bool output = false;  // -o / --output OUT.png
    bool sets = false;    // --set NAME=VALUE
    bool clicks = false;  // --click X,Y
    bool scale = false;   // --scale N
    bool config = false;  // --config PANEL.cfg, --gauges DIR, --window N, --all
};

Options parse(int argc, char** argv, Accepts takes) {
    Options o;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (takes.output && (a == "-o" || a == "--output")) {
            o.output = value();
        } else if (takes.sets && a == "--set") {
            o.settings.push_back(parse_setting(value()));
        } else if (takes.clicks && a == "--click") {
            o.clicks.push_back(parse_point(value()));
        } else if (takes.scale && a == "--scale") {
            std::string v = value();
            char* end = nullptr;
            long scale = std::strtol(v.c_str(), &end, 10);
            if (*end != '\0' || scale < 1 || scale > 16) {
                throw UsageError("--scale takes a whole number from 1 to 16, not '" + v + "'");
            }
            o.scale = uint32_t(scale);
        } else if (takes.config && a == "--config") {
            o.config = value();
        } else if (takes.config && a == "--gauges") {
            o.gauges_dir = value();
        } else if (takes.config && a == "--window") {
            std::string v = value();
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n < 0 || n > 9999) {
                throw UsageError("--window takes a window number (0 for [Window00]), not '" + v +
                                 "'");
            }
            o.window = int(n);
        } else if (takes.config && a == "--all") {
            o.all_windows = true;
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError("unknown option '" + a + "'");
        } else {
            o.files.push_back(a);
        }
    }
    return o;
}

std::string number(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

std::string variable_label(int32_t token) {
    if (token == 0) return "none";
    std::string name = variable_name(token);
    return std::to_string(token) + (name.empty() ? "" : " (" + name + ")");
}

void apply(LiveGauge& live, const Options& o) {
    for (const Setting& s : o.settings) live.sim().set(s.token, s.value);
}

std::string event_label(const KeyEventRecord& e) {
    std::string name;
    for (const KeyEventInfo& info : known_key_events()) {
        if (info.event_id == e.event_id) name = info.name;
    }
    return hex32(e.event_id, 5) + " value " + std::to_string(e.value) +
           (name.empty() ? " (unknown event, ignored)" : " (" + name + ")");
}

// ---------------------------------------------------------------- info

int cmd_info(int argc, char** argv) {
    Options o = parse(argc, argv, {});
    if (o.help) {
        std::cout << "usage: gauge-host info FILE.gau\n\n"
                     "Prints the gauge's name, size, elements with their bitmaps and variables,\n"
                     "mouse areas and failure keys, as read from the module's own records.\n";
        return 0;
    }
    if (o.files.size() != 1) throw UsageError("info takes one FILE.gau");
    LiveGauge live(o.files[0]);
    live.open();
    const GaugeModel& m = live.model();
    const GaugeModule& module = live.gauge().module();
    const DibBitmap& background = module.bitmap(m.elements.front().resource_id);
    std::cout << "gauge      " << m.header.name << "\n"
              << "file       " << module.path() << "\n"
              << "module     " << module.image().export_module_name << "\n"
              << "size       " << background.width << " x " << background.height << " pixels\n"
              << "width hint " << m.header.width_hint << "\n"
              << "elements   " << m.elements.size() << ", drawn in this order:\n";
    for (size_t i = 0; i < m.elements.size(); ++i) {
        const ElementModel& e = m.elements[i];
        std::cout << "  " << i + 1 << ". ";
        const char* kind = e.static_image   ? "static image"
                           : e.needle       ? "needle"
                           : e.moving_image ? "moving image"
                                            : "sprite";
        const DibBitmap& b = module.bitmap(e.resource_id);
        std::cout << kind << " " << hex32(e.resource_id, 4) << " (" << b.width << " x " << b.height
                  << ", " << b.palette.size() << " colours) at (" << e.position.x << ", "
                  << e.position.y << ")";
        if (e.needle) std::cout << ", pivot (" << e.offset.x << ", " << e.offset.y << ")";
        if (e.sprite) std::cout << ", anchor (" << e.offset.x << ", " << e.offset.y << ")";
        std::cout << ", flags " << hex32(e.image_flags, 2) << "\n";
        if (e.needle) {
            const NeedleFields& n = *e.needle;
            std::cout << "       variable " << variable_label(n.source.token)
                      << (n.callback ? ", through a callback" : "") << ", "
                      << (n.nonlinearity.empty()
                              ? "value in degrees"
                              : std::to_string(n.nonlinearity.size()) + "-row table " +
                                    number(n.nonlinearity.front().value) + " .. " +
                                    number(n.nonlinearity.back().value))
                      << "\n";
        }
        if (e.moving_image) {
            for (const auto& [name, axis] :
                 {std::pair{"x", &e.moving_image->x}, {"y", &e.moving_image->y}}) {
                std::cout << "       " << name << ": variable "
                          << variable_label(axis->source.token)
                          << (axis->callback ? ", through a callback" : "") << ", "
                          << number(axis->min) << " .. " << number(axis->max) << "\n";
            }
            const DibBitmap& mask = module.bitmap(e.resource_id + layout::kMaskIdOffset);
            std::cout << "       window mask " << hex32(e.resource_id + layout::kMaskIdOffset, 4)
                      << " (" << mask.width << " x " << mask.height << ")\n";
        }
        if (e.sprite) {
            const SpriteFields& s = *e.sprite;
            for (const auto& [name, block] :
                 {std::pair{"x", &s.x}, {"y", &s.y}, {"turn", &s.turn}}) {
                std::cout << "       " << name << ": variable "
                          << variable_label(block->source.token)
                          << (block->callback ? ", through a callback" : "") << ", scale "
                          << number(block->scale) << "\n";
            }
            std::cout << "       window mask " << hex32(e.resource_id + layout::kMaskIdOffset, 4)
                      << "\n";
        }
        if (!e.failures.empty()) {
            std::cout << "       failures";
            for (const FailureEntry& f : e.failures)
                std::cout << " (key " << f.key << ", action " << f.action << ")";
            std::cout << "\n";
        }
    }
    std::cout << "mouse areas";
    int clickable = 0;
    if (live.mouse()) {
        for (const MouseArea& a : live.mouse()->areas()) clickable += a.clickable();
    }
    std::cout << " " << clickable << (clickable ? ":\n" : "\n");
    if (live.mouse()) {
        for (const MouseArea& a : live.mouse()->areas()) {
            if (a.depth == 0) {
                if (a.record.help_id)
                    std::cout << "  whole gauge: help " << hex32(a.record.help_id, 4) << "\n";
                continue;
            }
            std::cout << "  " << std::string(2 * (a.depth - 1), ' ')
                      << (a.is_parent() ? "group" : "area") << " x " << a.x << ".."
                      << a.x + a.record.width - 1 << ", y " << a.y << ".."
                      << a.y + a.record.height - 1;
            if (a.record.help_id) std::cout << ", help " << hex32(a.record.help_id, 4);
            if (a.record.event_id) std::cout << ", sends " << hex32(a.record.event_id, 5);
            if (a.record.function)
                std::cout << ", calls a mouse function at " << hex32(a.record.function);
            if (a.clickable()) std::cout << ", cursor " << a.record.cursor;
            std::cout << "\n";
        }
    }
    if (!live.sim().events().empty()) {
        std::cout << "key events at install:";
        for (const KeyEventRecord& e : live.sim().events()) std::cout << " " << event_label(e);
        std::cout << "\n";
    }
    live.close();
    return 0;
}

// ---------------------------------------------------------------- render

Frame rendered(LiveGauge& live, const Options& o) {
    live.open();
    apply(live, o);
    for (auto [x, y] : o.clicks) {
        live.update();
        live.click(x, y);
    }
    Frame frame = live.frame();
    live.close();
    return frame;
}

int cmd_render(int argc, char** argv) {
    Options o = parse(argc, argv, {.output = true, .sets = true, .clicks = true, .scale = true});
    if (o.help) {
        std::cout << "usage: gauge-host render FILE.gau [--set NAME=VALUE ...] [--click X,Y ...]\n"
                     "                         [--scale N] -o OUT.png\n\n"
                     "Opens the gauge as the simulator would (Install, Initialize), sets the\n"
                     "variables, applies the clicks in order through the gauge's mouse list,\n"
                     "then updates and draws one frame and writes it as PNG.\n\n"
                  << kSetHelp
                  << "  --click X,Y        a left click at gauge pixel X,Y (repeatable)\n"
                     "  --scale N          each pixel N x N (1 to 16)\n"
                     "  -o OUT.png         where to write the picture\n";
        return 0;
    }
    if (o.files.size() != 1) throw UsageError("render takes one FILE.gau");
    if (o.output.empty()) throw UsageError("render needs -o OUT.png");
    LiveGauge live(o.files[0]);
    Frame frame = rendered(live, o);
    write_png(o.scale > 1 ? scale_frame(frame, o.scale) : frame, o.output);
    return 0;
}

// ---------------------------------------------------------------- click

int cmd_click(int argc, char** argv) {
    Options o = parse(argc, argv, {.sets = true});
    if (o.help) {
        std::cout << "usage: gauge-host click FILE.gau X,Y [--set NAME=VALUE ...]\n\n"
                     "A left click at gauge pixel X,Y through the gauge's mouse list. Prints\n"
                     "the area hit, the key events sent and the variables after them.\n\n"
                  << kSetHelp;
        return 0;
    }
    if (o.files.size() != 2) throw UsageError("click takes FILE.gau and one point X,Y");
    auto [x, y] = parse_point(o.files[1]);
    LiveGauge live(o.files[0]);
    live.open();
    apply(live, o);
    live.update();
    std::map<int32_t, double> before = live.sim().variables();
    ClickResult r = live.click(x, y);
    if (!r.clicked) {
        std::cout << "no clickable area at " << x << "," << y
                  << (r.help_id ? " (help " + hex32(r.help_id, 4) + ")" : "") << "; nothing sent\n";
    } else {
        std::cout << "clicked area at " << x << "," << y << ", cursor " << r.cursor << "\n";
        if (r.event_sent) std::cout << "host sent its event " << hex32(r.event_sent, 5) << "\n";
        if (r.function) {
            std::cout << "called the mouse function at " << hex32(r.function) << ", which returned "
                      << int32_t(r.function_result) << "\n";
        }
    }
    std::cout << "key events: " << (r.events.empty() ? "none" : "") << "\n";
    for (const KeyEventRecord& e : r.events) std::cout << "  " << event_label(e) << "\n";
    std::cout << "variables after:\n";
    for (const auto& [token, value] : live.sim().variables()) {
        auto was = before.find(token);
        bool changed = was != before.end() && was->second != value;
        std::cout << "  " << variable_label(token) << " = " << number(value)
                  << (changed ? "   (was " + number(was->second) + ")" : "") << "\n";
    }
    live.close();
    return 0;
}

// ---------------------------------------------------------------- trace

int cmd_trace(int argc, char** argv) {
    Options o = parse(argc, argv, {.sets = true});
    if (o.help) {
        std::cout << "usage: gauge-host trace FILE.gau [--set NAME=VALUE ...]\n\n"
                     "Runs one life cycle (ModuleInit, Query, Install, Initialize, Update,\n"
                     "Generate, Draw, Kill, ModuleDeinit) and prints every host service the\n"
                     "gauge called, with its arguments, in order.\n\n"
                  << kSetHelp;
        return 0;
    }
    if (o.files.size() != 1) throw UsageError("trace takes one FILE.gau");
    LiveGauge live(o.files[0]);
    apply(live, o);
    GaugeInstance& g = live.gauge();
    // Every call, not the latest few thousand: each step's routine call is
    // bounded in its host calls, so the whole record is too.
    g.services().keep_calls(kKeepAllCalls);
    struct Step {
        const char* name;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"ModuleInit", [&] { g.module_init(); }},
        {"Query", [&] { g.query(); }},
        {"Install(0)", [&] { g.install(0); }},
        {"Initialize", [&] { g.initialize(); }},
        {"Update", [&] { g.update(); }},
        {"Generate(0)", [&] { g.generate(0); }},
        {"Draw", [&] { g.draw(); }},
        {"Kill", [&] { g.kill(); }},
        {"ModuleDeinit", [&] { g.module_deinit(); }},
    };
    for (const Step& step : steps) {
        size_t before = g.services().calls().size();
        step.run();
        std::cout << step.name << "\n";
        const auto& calls = g.services().calls();
        for (size_t i = before; i < calls.size(); ++i) {
            std::cout << "  " << calls[i].service << "(";
            for (size_t a = 0; a < calls[i].args.size(); ++a) {
                std::cout << (a ? ", " : "") << hex32(calls[i].args[a]);
            }
            std::cout << ")\n";
        }
    }
    return 0;
}

// ---------------------------------------------------------------- panel

// A sheet of live gauges: each file is its own LiveGauge, opened, set and
// drawn as `render` draws one, then laid beside the others.
// The windows of a panel configuration file, each drawn from live gauges.
int draw_config(const Options& o) {
    if (!o.files.empty()) throw UsageError("panel takes FILE.gau... or --config, not both");
    if (o.window && o.all_windows) throw UsageError("--window and --all exclude each other");
    const PanelConfig config = load_panel_config(o.config);
    for (const std::string& warning : config.warnings) std::cerr << "gauge-host: warning: " << warning << "\n";
    std::vector<std::string> folders;
    if (!o.gauges_dir.empty()) {
        folders.push_back(o.gauges_dir);
    } else {
        std::string beside = std::filesystem::path(o.config).parent_path().string();
        folders.push_back(beside.empty() ? "." : beside);
        folders.push_back("dist");
    }
    const GaugeSearch search = find_gauges(folders);
    for (const std::string& warning : search.warnings) std::cerr << "gauge-host: warning: " << warning << "\n";

    std::vector<const PanelWindow*> chosen;
    for (const PanelWindow& window : config.windows) {
        if (o.all_windows || (o.window ? window.number == *o.window : chosen.empty()))
            chosen.push_back(&window);
    }
    if (chosen.empty()) {
        std::string numbers;
        for (const PanelWindow& window : config.windows)
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(window.number);
        fail(o.config, "has no [Window" + std::string(*o.window < 10 ? "0" : "") +
                           std::to_string(*o.window) + "] (its windows: " + numbers + ")");
    }
    const PrepareGauge prepare = [&](LiveGauge& live) { apply(live, o); };
    std::vector<SheetItem> items;
    for (const PanelWindow* window : chosen) {
        Frame frame = draw_panel_window(config, *window, search, folders, prepare);
        items.push_back({window->title, o.scale > 1 ? scale_frame(frame, o.scale) : frame});
    }
    write_png(o.all_windows ? compose_sheet(items) : items.front().frame, o.output);
    return 0;
}

int cmd_panel(int argc, char** argv) {
    Options o = parse(argc, argv, {.output = true, .sets = true, .scale = true, .config = true});
    if (o.help) {
        std::cout << "usage: gauge-host panel FILE.gau... [--set NAME=VALUE ...] [--scale N] -o "
                     "OUT.png\n"
                     "       gauge-host panel --config PANEL.cfg [--gauges DIR] [--window N | --all]\n"
                     "                        [--set NAME=VALUE ...] [--scale N] -o OUT.png\n\n"
                     "Draws each gauge at the same variables side by side on one sheet, each\n"
                     "labelled with its gauge name.\n\n"
                     "With --config, draws a panel window as the simulator lays it out: the\n"
                     "window's background bitmap with each gaugeNN line's gauge, run live from\n"
                     "its module, at its place and size. Gauges are found by name among the\n"
                     ".gau files in DIR (default: the configuration file's folder, then dist/).\n"
                     "  --window N   the window of section [WindowNN] (default: the first)\n"
                     "  --all        every window on one sheet, each under its title\n"
                  << kSetHelp;
        return 0;
    }
    if (o.output.empty()) throw UsageError("panel needs -o OUT.png");
    if (!o.config.empty()) return draw_config(o);
    if (!o.gauges_dir.empty() || o.window || o.all_windows)
        throw UsageError("--gauges, --window and --all go with --config");
    if (o.files.empty()) throw UsageError("panel takes at least one FILE.gau, or --config PANEL.cfg");
    std::vector<SheetItem> items;
    uint64_t sheet_width = 0, sheet_height = 0;  // the scaled frames so far, side by side
    for (const std::string& file : o.files) {
        LiveGauge live(file);
        Frame frame = rendered(live, o);
        // The sheet's size is checked as it grows, before the next frame is scaled.
        sheet_width += uint64_t{frame.width} * o.scale;
        sheet_height = std::max<uint64_t>(sheet_height, uint64_t{frame.height} * o.scale);
        check_picture_size(sheet_width, sheet_height, "a sheet of the gauges up to " + file);
        items.push_back(
            {live.model().header.name, o.scale > 1 ? scale_frame(frame, o.scale) : frame});
    }
    write_png(compose_sheet(items), o.output);
    return 0;
}

// ---------------------------------------------------------------- variables

int cmd_variables(int argc, char** argv) {
    Options o = parse(argc, argv, {});
    if (o.help || !o.files.empty()) {
        std::cout << "usage: gauge-host variables\n";
        return o.help ? 0 : 2;
    }
    std::cout << "variables (use the name or the token with --set):\n";
    for (const VariableInfo& v : known_variables()) {
        std::printf("  %-17s %4d  %s, in %s\n", v.name, v.token, v.meaning, v.unit);
    }
    std::cout << "key events:\n";
    for (const KeyEventInfo& e : known_key_events()) {
        std::printf("  0x%05X %-24s %s\n", e.event_id, e.name, e.effect);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    std::string command = argv[1];
    try {
        if (command == "--help" || command == "-h" || command == "help") {
            std::cout << kUsage;
            return 0;
        }
        if (command == "info") return cmd_info(argc, argv);
        if (command == "render") return cmd_render(argc, argv);
        if (command == "click") return cmd_click(argc, argv);
        if (command == "trace") return cmd_trace(argc, argv);
        if (command == "panel") return cmd_panel(argc, argv);
        if (command == "variables") return cmd_variables(argc, argv);
        throw UsageError("unknown command '" + command + "'");
    } catch (const UsageError& error) {
        std::cerr << "gauge-host: " << error.what() << "\n"
                  << "try 'gauge-host --help'\n";
        return 2;
    } catch (const std::bad_alloc&) {
        // The host's own limits keep a gauge far below this; say what ran.
        std::string files;
        for (int i = 2; i < argc; ++i) {
            if (argv[i][0] != '-') files += std::string(files.empty() ? "" : ", ") + argv[i];
        }
        std::cerr << "gauge-host: error: " << (files.empty() ? command : files)
                  << ": out of memory while running '" << command << "'\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "gauge-host: error: " << error.what() << "\n";
        return 1;
    }
}
