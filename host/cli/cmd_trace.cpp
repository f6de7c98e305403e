// gauge-host trace: one life cycle of the gauge, every host service it
// called in order, and under each UpdateElements what the elements read
// and where that put them.
//
// The report is streamed: each line goes out as the gauge makes the call or
// the element reads its value, in chunks of 64 KiB, so a gauge that calls
// UpdateElements thousands of times over hundreds of elements costs output,
// not memory. The JSON document keeps its one shape (each step's calls, then
// what was placed, then the values read); what a step placed and read waits
// in two temporary files until its calls are written.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string_view>
#include <tuple>

#include "host/cli/commands.h"
#include "host/error.h"
#include "host/render/renderer.h"

namespace gaugehost::cli {

namespace {

using nlohmann::json;

constexpr size_t kChunk = 64 * 1024;

// Standard output in chunks. The first failed write is kept and ends the
// writing; finish() reports it, so a full disk or a closed pipe is an error
// of the run, never a report cut short in silence.
class ChunkedOutput {
  public:
    std::ostringstream& text() { return text_; }
    // Writes the text gathered so far once it fills a chunk (all of it
    // with `all`).
    void flush(bool all = false) {
        if (!all && text_.tellp() < std::streamoff(kChunk)) return;
        write(text_.view());
        text_.str("");
    }
    void write(std::string_view bytes) {
        if (error_ || bytes.empty()) return;
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) error_ = errno;
    }
    // Throws HostError naming standard output if any write failed.
    void finish() {
        flush(true);
        if (!error_ && std::fflush(stdout) != 0) error_ = errno;
        if (error_) fail("standard output", std::string("cannot write: ") + std::strerror(error_));
    }

  private:
    std::ostringstream text_;
    int error_ = 0;
};

// A JSON array's items kept in a temporary file (removed when closed) until
// the array can be written: "item,\nitem".
class SpilledArray {
  public:
    SpilledArray() : file_(std::tmpfile()) {
        if (!file_)
            fail("trace", std::string("cannot make a temporary file: ") + std::strerror(errno));
    }
    SpilledArray(const SpilledArray&) = delete;
    SpilledArray& operator=(const SpilledArray&) = delete;
    ~SpilledArray() { std::fclose(file_); }

    void add(const std::string& item) {
        if (error_) return;
        const std::string_view separator = count_ ? ",\n" : "";
        if (std::fwrite(separator.data(), 1, separator.size(), file_) != separator.size() ||
            std::fwrite(item.data(), 1, item.size(), file_) != item.size()) {
            error_ = errno;
        }
        ++count_;
    }
    // The items since the last take, then none.
    void take_into(ChunkedOutput& out) {
        if (error_ || std::fflush(file_) != 0) {
            fail("trace", std::string("cannot write a temporary file: ") +
                              std::strerror(error_ ? error_ : errno));
        }
        std::rewind(file_);
        char chunk[kChunk];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) out.write({chunk, n});
        if (std::ferror(file_)) {
            fail("trace", std::string("cannot read a temporary file: ") + std::strerror(errno));
        }
        std::rewind(file_);
        if (::ftruncate(::fileno(file_), 0) != 0) error_ = errno;
        count_ = 0;
    }
    size_t count() const { return count_; }

  private:
    std::FILE* file_;
    size_t count_ = 0;
    int error_ = 0;
};

// `value` as nlohmann's dump(2) writes it `depth` levels deep in a document.
std::string indented(const json& value, int depth) {
    const std::string pad(size_t(depth) * 2, ' ');
    std::string out = pad;
    for (char c : value.dump(2)) {
        out += c;
        if (c == '\n') out += pad;
    }
    return out;
}

// The JSON document, written step by step in the layout of dump(2) with its
// keys in order: {"gauge", "steps": [{"calls", "placed", "step", "values"}]}.
class JsonTrace {
  public:
    JsonTrace(ChunkedOutput& out, const std::string& gauge) : out_(out) {
        out_.text() << "{\n  \"gauge\": " << json(gauge).dump() << ",\n  \"steps\": [";
    }
    void begin_step(const std::string& name) {
        out_.text() << (steps_++ ? ",\n" : "\n") << "    {\n      \"calls\": [";
        step_ = name;
        calls_ = 0;
    }
    void call(const json& c) {
        out_.text() << (calls_++ ? ",\n" : "\n") << indented(c, 4);
        out_.flush();
    }
    void value(const json& v) { values_.add(indented(v, 4)); }
    void placed(const json& p) { placed_.add(indented(p, 4)); }
    void end_step() {
        out_.text() << (calls_ ? "\n      ]" : "]") << ",\n      \"placed\": ";
        spilled(placed_);
        out_.text() << ",\n      \"step\": " << json(step_).dump() << ",\n      \"values\": ";
        spilled(values_);
        out_.text() << "\n    }";
        out_.flush();
    }
    // `error` is set when the run stopped at an error: the step under way
    // is closed with what it made so far and the error follows the steps.
    void end(const std::string& error = "") {
        out_.text() << (steps_ ? "\n  ]" : "]");
        if (!error.empty()) out_.text() << ",\n  \"error\": " << json(error).dump();
        out_.text() << "\n}\n";
    }

  private:
    void spilled(SpilledArray& items) {
        if (!items.count()) {
            out_.text() << "[]";
            return;
        }
        out_.text() << "[\n";
        out_.flush(true);
        items.take_into(out_);
        out_.text() << "\n      ]";
    }

    ChunkedOutput& out_;
    SpilledArray values_, placed_;
    std::string step_;
    size_t steps_ = 0, calls_ = 0;
};

// Where a needle points, as info says it: degrees clockwise from straight
// up, 0 to 360, to a hundredth (the bitmap is drawn pointing right).
double needle_direction(const ElementModel& needle, double value) {
    double direction = std::fmod(needle_turn_degrees(needle, value) + 90, 360);
    if (direction < 0) direction += 360;
    direction = std::round(direction * 100) / 100;
    return direction >= 360 ? 0 : direction;
}

// Each value read and each host call is written out while the gauge runs,
// and that work lands on the routine call's clock: a gauge gets this much
// more time under trace, so that one which runs untraced runs traced too.
constexpr int kTracedTimeFactor = 20;

}  // namespace

int run_trace(const Options& o, const Command&) {
    if (o.files.size() != 1) throw UsageError("trace takes one FILE.gau");
    ModuleOptions traced;
    traced.time_limit = kDefaultRoutineTimeLimit * kTracedTimeFactor;
    LiveGauge live(o.files[0], traced);
    apply_settings(live, o);
    warn_unread_settings(o, {&live.model()});
    for (const Point& p : o.clicks) check_on_gauge(live, p, "--click");
    GaugeInstance& g = live.gauge();
    // The report follows the calls as they are made; no record is kept.
    g.services().keep_calls(0);
    const GaugeModel& model = live.model();

    ChunkedOutput out;
    std::optional<JsonTrace> doc;
    if (o.json) doc.emplace(out, model.header.name);
    std::ostringstream& text = out.text();
    std::ostringstream after;  // what a click did besides host calls, printed after them

    // Each value an element reads, with its callback's result.
    std::map<std::tuple<size_t, std::string, int32_t>, std::string> read_labels;
    live.on_value_read = [&](const ValueRead& r) {
        const ElementModel& e = model.elements[r.element];
        if (doc) {
            json jr = {{"element", r.element + 1},
                       {"part", r.part},
                       {"variable", r.token},
                       {"value", r.variable},
                       {"result", r.result}};
            if (r.callback) jr["callback"] = hex32(r.callback);
            doc->value(jr);
            return;
        }
        // "    element 2 needle 0x5000 at 0x20002880: 329 (flaps)", made once
        // for each element and part.
        std::string& label = read_labels[{r.element, r.part, r.token}];
        if (label.empty()) {
            label = "    element " + std::to_string(r.element + 1) + " " + e.describe() +
                    (e.needle ? "" : std::string(" ") + r.part) + ": " + token_label(r.token);
        }
        text << label << " = " << number(r.variable);
        if (r.callback) {
            text << " -> callback " << hex32(r.callback) << "(" << number(r.variable)
                 << ") returned " << number(r.result);
        }
        text << "\n";
        out.flush();
    };

    // What the element services made of the reads, once UpdateElements is
    // done: a needle's turn, a moving image's strip offset, a sprite's
    // block values.
    auto report_placed = [&] {
        for (size_t i = 0; i < model.elements.size(); ++i) {
            const ElementModel& e = model.elements[i];
            const ElementState& s = live.states()[i];
            if (!s.updated || !(e.needle || e.moving_image || e.sprite)) continue;
            if (doc) {
                json je = {{"element", i + 1}};
                if (e.needle) {
                    je["direction"] = needle_direction(e, s.needle_value);
                } else if (e.moving_image) {
                    const auto offset = moving_image_offset(g.module(), e, s.axis_x, s.axis_y);
                    je["offset"] = {offset.x, offset.y};
                } else {
                    je["sprite"] = {s.sprite_x, s.sprite_y, s.sprite_turn};
                }
                doc->placed(je);
                continue;
            }
            if (e.needle) {
                text << "    element " << i + 1 << " needle points "
                     << number(needle_direction(e, s.needle_value)) << " deg clockwise from up\n";
            } else if (e.moving_image) {
                const auto offset = moving_image_offset(g.module(), e, s.axis_x, s.axis_y);
                text << "    element " << i + 1 << " moving image strip offset (" << offset.x
                     << ", " << offset.y << ") pixels\n";
            } else {
                text << "    element " << i + 1 << " sprite x " << number(s.sprite_x) << ", y "
                     << number(s.sprite_y) << ", turn " << number(s.sprite_turn) << "\n";
            }
            out.flush();
        }
    };

    g.services().on_call = [&](const ServiceCall& call) {
        json args = json::array();
        if (!doc) text << "  " << call.service << "(";
        for (size_t a = 0; a < call.args.size(); ++a) {
            if (doc) {
                args.push_back(hex32(call.args[a]));
            } else {
                text << (a ? ", " : "") << hex32(call.args[a]);
            }
        }
        if (doc) {
            doc->call({{"service", call.service}, {"args", args}});
        } else {
            text << ")\n";
            out.flush();
        }
    };
    g.services().on_call_done = [&](const ServiceCall& call) {
        if (call.service == "UpdateElements") report_placed();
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
        if (doc) {
            doc->begin_step(step.name);
        } else {
            text << step.name << "\n";
        }
        try {
            step.run();
        } catch (const HostError& error) {
            // What was traced up to the error stays on standard output (the
            // JSON document closed, naming the error); the error follows.
            try {
                if (doc) {
                    doc->end_step();
                    doc->end(error.what());
                }
                out.flush(true);
                std::fflush(stdout);
            } catch (const HostError&) {
                // The gauge's error is the one to report.
            }
            throw;
        }
        if (doc) {
            doc->end_step();
        } else {
            text << after.str();
            out.flush();
        }
        after.str("");
    }
    if (doc) doc->end();
    out.finish();
    return 0;
}

}  // namespace gaugehost::cli
