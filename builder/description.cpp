/*
 * Reads a TOML gauge description and its pictures into a GaugeDescription, or throws the list of
 * errors found. Reader::read parses the file and hands each section to a reader of its own; these
 * rest on small typed getters that record an error and return nothing, so reading goes on and one
 * run can report many mistakes. Places, ids and pixel totals are checked after all elements have
 * been read, because they depend on the background's size and on one another. The error list is
 * shared by the whole Reader, and a description is returned when it is empty at the end. Warnings
 * go straight to the caller's list and stop nothing.
 */
#include "builder/description.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>

#include "builder/pictures.h"
#include "host/sim/sim.h"
#include "host/text_match.h"

namespace gaugebuild {

namespace fs = std::filesystem;

// Builds lines such as "g.toml:12: gauge.size: message". A line of 0 and an empty key mean there
// is none, and their parts are left out.
std::string Diagnostic::text() const {
    std::string out = file;
    if (line > 0) out += ":" + std::to_string(line);
    out += ": ";
    if (!key.empty()) out += key + ": ";
    return out + message;
}

namespace {

using gaugehost::closest;

// The host's limits that a description must keep (README, "What the host
// withstands"): elements of a gauge, and the pixels their bitmaps hold.
constexpr size_t kMaxElements = 256;
// 4,194,304 pixels, compared with the sum over all bitmaps and masks of a gauge rather than with
// each one.
constexpr int64_t kMaxBitmapPixels = 2048 * 2048;
// Where a needle row given as an angle places its point: far enough from the
// pivot that the whole-pixel point keeps the angle to a hundredth of a degree.
constexpr double kTablePointRadius = 10000;

// Eight digits, the prefix and the terminator need 11 characters, so any 32-bit value fits the
// buffer.
std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

std::string join_names(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// toml++ counts lines from 1, which leaves 0 free to mean "no line" in a Diagnostic.
int line_of(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

// Reads one description, collecting every error with its line and key.
class Reader {
  public:
    // Pictures are looked for beside the description first, then in the given folders in their
    // order. A bare file name has an empty parent path, which the search treats as the current
    // folder.
    Reader(std::string file, const std::vector<std::string>& folders,
           std::vector<Diagnostic>& warnings)
        : file_(std::move(file)), warnings_(warnings) {
        folders_.push_back(fs::path(file_).parent_path().string());
        for (const std::string& f : folders) folders_.push_back(f);
    }

    GaugeDescription read();

  private:
    // Records and returns, so the caller decides how to go on. Several methods compare the size of
    // errors_ before and after a stretch of work to learn whether it failed.
    void error(int line, const std::string& key, const std::string& message) {
        errors_.push_back({file_, line, key, message});
    }
    void warn(int line, const std::string& key, const std::string& message) {
        warnings_.push_back({file_, line, key, message});
    }

    // Every key of `table` must be one of `known`.
    void only_keys(const toml::table& table, const std::string& path,
                   const std::vector<std::string>& known) {
        for (auto&& [key, node] : table) {
            const std::string name(key.str());
            if (std::find(known.begin(), known.end(), name) != known.end()) continue;
            std::string message = "unknown key '" + name + "'";
            // An empty answer means no known name was near enough, and the message then lists the
            // permitted keys instead of a suggestion.
            const std::string near = closest(name, known);
            message += near.empty() ? " (known here: " + join_names(known) + ")"
                                    : "; did you mean '" + near + "'?";
            error(line_of(node), path.empty() ? name : path + "." + name, message);
        }
    }

    // Joins without a leading dot at the top level: "gauge" and "name" give "gauge.name", an empty
    // path and "mouse" give "mouse".
    std::string sub(const std::string& path, const std::string& key) {
        return path.empty() ? key : path + "." + key;
    }

    // A missing key has no position of its own, so the error carries the line the caller passes,
    // that of the enclosing table. The null returned has been reported already; the caller just
    // skips what depends on it.
    const toml::node* need(const toml::table& t, int line, const std::string& path,
                           const std::string& key) {
        const toml::node* node = t.get(key);
        if (!node) error(line, sub(path, key), "missing; it is required here");
        return node;
    }

    // Accepts a TOML integer from lo to hi, both included. The exact form refuses conversions, so
    // 5.0 or true is an error rather than 5 or 1.
    std::optional<int64_t> integer(const toml::node& node, const std::string& key, int64_t lo,
                                   int64_t hi) {
        const auto v = node.value_exact<int64_t>();
        if (!v) {
            error(line_of(node), key, "must be a whole number");
            return std::nullopt;
        }
        if (*v < lo || *v > hi) {
            error(line_of(node), key,
                  std::to_string(*v) + " is out of range (" + std::to_string(lo) + " to " +
                      std::to_string(hi) + ")");
            return std::nullopt;
        }
        return v;
    }

    // Whole numbers are welcome wherever a number is, so both TOML types are tried and turned into
    // a double.
    std::optional<double> number(const toml::node& node, const std::string& key) {
        std::optional<double> v;
        if (node.is_integer()) v = static_cast<double>(*node.value_exact<int64_t>());
        if (node.is_floating_point()) v = *node.value_exact<double>();
        if (!v) {
            error(line_of(node), key, "must be a number");
            return std::nullopt;
        }
        // TOML can spell inf and nan, and neither may reach the arithmetic done with these values.
        if (!std::isfinite(*v)) {
            error(line_of(node), key, "must be a finite number");
            return std::nullopt;
        }
        return v;
    }

    std::optional<std::string> text(const toml::node& node, const std::string& key) {
        const auto v = node.value_exact<std::string>();
        if (!v) error(line_of(node), key, "must be a string in quotes");
        return v;
    }

    // An array of exactly `count` numbers (whole ones when `whole`).
    std::optional<std::vector<double>> numbers(const toml::node& node, const std::string& key,
                                               size_t count, bool whole, const char* form) {
        const toml::array* array = node.as_array();
        // A value that is no array and an array of the wrong length get the same message, with
        // form telling what was expected.
        if (!array || array->size() != count) {
            error(line_of(node), key, std::string("must be ") + form);
            return std::nullopt;
        }
        std::vector<double> out;
        for (const toml::node& item : *array) {
            if (whole) {
                const auto v = item.value_exact<int64_t>();
                // Whole items are held to the int32_t range, so the callers' casts from double
                // back to int32_t are exact.
                if (!v || *v < INT32_MIN || *v > INT32_MAX) {
                    error(line_of(node), key, std::string("must be ") + form);
                    return std::nullopt;
                }
                out.push_back(static_cast<double>(*v));
            } else {
                const auto v = number(item, key);
                // The getter has reported the bad item under the key of the whole array, so
                // nothing is added here.
                if (!v) return std::nullopt;
                out.push_back(*v);
            }
        }
        return out;
    }

    std::optional<int32_t> variable(const toml::node& node, const std::string& key);
    std::optional<uint32_t> event(const toml::node& node, const std::string& key);
    std::optional<std::vector<Step>> steps(const toml::node& node, const std::string& key);
    std::optional<Picture> picture(const toml::node& node, const std::string& key);
    void read_gauge(const toml::table& t, GaugeDescription& d);
    void read_source(const toml::table& t, const std::string& path, ValueSource& source,
                     const char* first, const char* second);
    void read_axis(const toml::table& element, const std::string& path, const char* axis,
                   ValueSource& source, const char* first, const char* second,
                   double first_default);
    std::optional<Element> read_element(const toml::table& t, const std::string& path, size_t n);
    void read_table(const toml::node& node, const std::string& key, Element& e);
    void check_element(const Element& e, const std::string& path, const GaugeDescription& d);
    void read_area(const toml::table& t, const std::string& path, MouseArea& area);
    void check_areas(const MouseArea& parent, const std::string& path, int64_t abs_x, int64_t abs_y,
                     const GaugeDescription& d);

    std::string file_;
    std::vector<std::string> folders_;
    // Belongs to the caller, so warnings are available to it even when reading ends in an
    // exception.
    std::vector<Diagnostic>& warnings_;
    // Whether this is empty at the end decides between returning a description and throwing.
    std::vector<Diagnostic> errors_;
    // The files that were read: the description itself, then each picture that loaded, in reading
    // order.
    std::vector<std::string> inputs_;
};

// Takes a variable by token number or by name. An unknown number passes with a warning, whereas an
// unknown name is an error because no token can be derived from it.
std::optional<int32_t> Reader::variable(const toml::node& node, const std::string& key) {
    if (node.is_integer()) {
        const auto token = integer(node, key, 1, INT32_MAX);
        if (!token) return std::nullopt;
        if (gaugehost::variable_name(static_cast<int32_t>(*token)).empty())
            warn(line_of(node), key,
                 "variable " + std::to_string(*token) +
                     " is not one our host knows; it reads 0 there (gauge-host variables lists "
                     "them)");
        return static_cast<int32_t>(*token);
    }
    const auto name = text(node, key);
    if (!name) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& v : gaugehost::known_variables()) {
        if (gaugehost::same_name(*name, v.name)) return v.token;
        // Names are gathered while searching, so by the time the loop ends without a match the
        // list is complete for the suggestion.
        names.push_back(v.name);
    }
    const std::string near = closest(*name, names);
    error(line_of(node), key,
          "unknown variable '" + *name + "'" +
              (near.empty() ? " (known: " + join_names(names) + ", or a token number)"
                            : "; did you mean '" + near + "'?"));
    return std::nullopt;
}

// Works as variable() does, except that a number in range is taken without asking whether the host
// knows it.
std::optional<uint32_t> Reader::event(const toml::node& node, const std::string& key) {
    if (node.is_integer()) {
        const auto id = integer(node, key, 1, UINT32_MAX);
        if (id) return static_cast<uint32_t>(*id);
        return std::nullopt;
    }
    const auto name = text(node, key);
    if (!name) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& e : gaugehost::known_key_events()) {
        if (gaugehost::same_name(*name, e.name)) return e.event_id;
        names.push_back(e.name);
    }
    const std::string near = closest(*name, names);
    error(line_of(node), key,
          "unknown key event '" + *name + "'" +
              (near.empty() ? " (known: " + join_names(names) + ", or an event number)"
                            : "; did you mean '" + near + "'?"));
    return std::nullopt;
}

// Turns a list of one-step tables into Steps, in order. A bad step does not stop the loop, so the
// remaining steps are checked too, but a single one makes the whole result empty: a chain with a
// gap would compute something else.
std::optional<std::vector<Step>> Reader::steps(const toml::node& node, const std::string& key) {
    const toml::array* array = node.as_array();
    if (!array || array->empty()) {
        error(line_of(node), key,
              "must be a list of steps, e.g. [ { clamp = [0, 360] }, { scale = 1.6 } ]; leave "
              "it out for none");
        return std::nullopt;
    }
    static const std::vector<std::string> kSteps = {"clamp", "scale", "offset",
                                                    "wrap",  "whole", "constant"};
    std::vector<Step> out;
    bool ok = true;
    for (size_t i = 0; i < array->size(); ++i) {
        const toml::node& item = (*array)[i];
        // Places in messages count from 1, so the first step of element[2].map is
        // element[2].map[1].
        const std::string at = key + "[" + std::to_string(i + 1) + "]";
        const toml::table* t = item.as_table();
        if (!t || t->empty()) {
            error(line_of(item), at, "a step is a table of one step, e.g. { offset = 360 }");
            ok = false;
            continue;
        }
        // "outside" is a permitted key but no step of its own, so it is added here and left out of
        // the names counted below.
        std::vector<std::string> known = kSteps;
        known.push_back("outside");
        // Remembers the error count, as only_keys gives no result; a larger count afterwards means
        // this step had an unknown key.
        const size_t before = errors_.size();
        only_keys(*t, at, known);
        const toml::node* outside = t->get("outside");
        std::vector<std::string> given;
        for (auto&& [k, v] : *t)
            if (std::find(kSteps.begin(), kSteps.end(), std::string(k.str())) != kSteps.end())
                given.emplace_back(k.str());
        // Checked before the count of steps, so a misspelt step name is not reported a second time
        // as a step that names nothing.
        if (errors_.size() != before) {
            ok = false;
            continue;
        }
        // Exactly one step per table, since a table's keys carry no order to apply them in: {
        // clamp = [0, 360], scale = 2 } names two and { outside = 5 } names none, and both are
        // errors.
        if (given.size() != 1) {
            error(line_of(item), at,
                  given.empty() ? "names no step (one of " + join_names(kSteps) + ")"
                                : "names " + join_names(given) + "; a step is one of them");
            ok = false;
            continue;
        }
        const std::string kind = given[0];
        const toml::node& arg = *t->get(kind);
        const std::string arg_key = at + "." + kind;
        Step step;
        // Ruled out here for all other kinds, so the branch shared by clamp and wrap can read
        // "outside" without asking which of them it has.
        if (outside && kind != "clamp") {
            error(line_of(*outside), at + ".outside", "belongs only to a clamp step");
            ok = false;
            continue;
        }
        if (kind == "clamp" || kind == "wrap") {
            const auto range = numbers(arg, arg_key, 2, false, "a range [low, high]");
            if (!range) {
                ok = false;
                continue;
            }
            step.kind = kind == "clamp" ? Step::kClamp : Step::kWrap;
            step.a = (*range)[0];
            step.b = (*range)[1];
            // A clamp may have equal ends and then yields a single value; a wrap with equal ends
            // would have a period of zero.
            const bool ordered = kind == "clamp" ? step.a <= step.b : step.a < step.b;
            if (!ordered) {
                error(line_of(arg), arg_key,
                      "the low end must lie below the high end (" +
                          std::string(kind == "clamp" ? "or equal it" : "a wrap needs a span") +
                          ")");
                ok = false;
                continue;
            }
            if (outside) {
                const auto v = number(*outside, at + ".outside");
                if (!v) {
                    ok = false;
                    continue;
                }
                step.outside = *v;
            }
        } else if (kind == "scale") {
            step.kind = Step::kScale;
            // The factor is kept as a numerator a and a divisor b: scale = 1.6 gives a = 1.6 and b
            // = 1, scale = [8, 5] gives a = 8 and b = 5. This is why b must not be 0.
            step.b = 1;
            if (arg.is_array()) {
                const auto ratio = numbers(arg, arg_key, 2, false, "a factor or a ratio [n, d]");
                if (!ratio) {
                    ok = false;
                    continue;
                }
                step.a = (*ratio)[0];
                step.b = (*ratio)[1];
                if (step.b == 0) {
                    error(line_of(arg), arg_key, "divides by zero");
                    ok = false;
                    continue;
                }
            } else {
                const auto v = number(arg, arg_key);
                if (!v) {
                    ok = false;
                    continue;
                }
                step.a = *v;
            }
        } else if (kind == "offset" || kind == "constant") {
            const auto v = number(arg, arg_key);
            if (!v) {
                ok = false;
                continue;
            }
            step.kind = kind == "offset" ? Step::kOffset : Step::kConstant;
            step.a = *v;
        } else {  // whole
            // Comparing with an optional holding true turns away both false and anything that is
            // not a boolean.
            if (arg.value_exact<bool>() != std::optional<bool>(true)) {
                error(line_of(arg), arg_key, "is written { whole = true }");
                ok = false;
                continue;
            }
            step.kind = Step::kWhole;
        }
        out.push_back(step);
    }
    if (!ok) return std::nullopt;
    return out;
}

// Takes the first regular file of that name along the folders. Once a file is found the search is
// over: if it cannot be loaded, that is an error, and a later folder's file of the same name is
// not tried.
std::optional<Picture> Reader::picture(const toml::node& node, const std::string& key) {
    const auto name = text(node, key);
    if (!name) return std::nullopt;
    std::vector<std::string> tried;
    for (const std::string& folder : folders_) {
        // If the name is an absolute path, the join drops the folder and the name is used as it
        // stands.
        const fs::path candidate = fs::path(folder) / *name;
        // With an error code given, a folder that is missing or unreadable counts as "not here"
        // instead of throwing.
        std::error_code code;
        if (!fs::is_regular_file(candidate, code)) {
            tried.push_back(folder.empty() ? "." : folder);
            continue;
        }
        try {
            Picture p{candidate.string(), load_picture(candidate.string())};
            // Noted after loading has succeeded, so files that failed are not listed as inputs.
            inputs_.push_back(p.path);
            return p;
        } catch (const PictureError& e) {
            error(line_of(node), key, candidate.string() + " " + e.what());
            return std::nullopt;
        } catch (const std::exception& e) {
            error(line_of(node), key, candidate.string() + ": " + e.what());
            return std::nullopt;
        }
    }
    // The nearest file name in the folders searched, for a slip of the keys.
    std::vector<std::string> files;
    for (const std::string& folder : folders_) {
        std::error_code code;
        // A folder that cannot be opened yields an empty range and simply adds no names.
        for (const auto& entry : fs::directory_iterator(folder.empty() ? "." : folder, code))
            files.push_back(entry.path().filename().string());
    }
    const std::string near = closest(*name, files);
    error(line_of(node), key,
          "picture '" + *name + "' not found in " + join_names(tried) +
              (near.empty() ? "" : "; did you mean '" + near + "'?"));
    return std::nullopt;
}

// Reads the [gauge] table. Each key is handled by itself, and a bad one leaves its field unset
// while the others are still checked.
void Reader::read_gauge(const toml::table& t, GaugeDescription& d) {
    only_keys(t, "gauge", {"name", "module", "size", "width_hint", "image_base", "after_install"});
    const int line = line_of(t);
    if (const toml::node* n = need(t, line, "gauge", "name")) {
        if (const auto v = text(*n, "gauge.name")) {
            if (v->empty() || v->size() > 64)
                error(line_of(*n), "gauge.name", "must be 1 to 64 characters");
            else if (std::any_of(v->begin(), v->end(), [](char c) {
                         // Where char is signed, bytes above 0x7F are negative and fail the first
                         // test; where it is unsigned they fail the second. Non-ASCII text is
                         // refused either way.
                         return c < 0x20 || c > 0x7E || c == '"' || c == '\\';
                     }))
                error(line_of(*n), "gauge.name",
                      "may hold printable ASCII only, without quotes or backslashes");
            else
                d.gauge_name = *v;
        }
    }
    if (const toml::node* n = t.get("module")) {
        if (const auto v = text(*n, "gauge.module")) {
            const bool plain =
                !v->empty() && v->size() <= 64 && std::all_of(v->begin(), v->end(), [](char c) {
                    // The cast matters because isalnum is undefined for negative values, which a
                    // non-ASCII byte in a signed char would be.
                    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ||
                           c == '.';
                });
            if (!plain)
                error(line_of(*n), "gauge.module",
                      "a module file name is letters, digits, '_', '-' and '.' (without .gau)");
            else
                d.module_name = *v;
        }
    }
    if (const toml::node* n = need(t, line, "gauge", "width_hint")) {
        if (const auto v = integer(*n, "gauge.width_hint", 1, 100000))
            d.width_hint = static_cast<uint32_t>(*v);
    }
    if (const toml::node* n = t.get("size")) {
        // The size is optional and serves as a cross-check: read() compares it with the background
        // bitmap and then uses the bitmap's size.
        if (const auto v = numbers(*n, "gauge.size", 2, true, "[width, height] in pixels")) {
            d.width = static_cast<int>((*v)[0]);
            d.height = static_cast<int>((*v)[1]);
        }
    }
    if (const toml::node* n = t.get("image_base")) {
        if (const auto v = integer(*n, "gauge.image_base", 0x10000, 0x7FFF0000)) {
            // Windows loads images at multiples of 64 KiB: 0x400000 passes, while 0x412340 leaves
            // 0x2340 and is refused.
            if (*v % 0x10000 != 0)
                error(line_of(*n), "gauge.image_base", "must be a multiple of 0x10000");
            else
                d.image_base = static_cast<uint32_t>(*v);
        }
    }
    if (const toml::node* n = t.get("after_install")) {
        const toml::array* a = n->as_array();
        if (!a) {
            error(line_of(*n), "gauge.after_install",
                  "must be a list of { event = ..., value = ... }");
            return;
        }
        for (size_t i = 0; i < a->size(); ++i) {
            const std::string at = "gauge.after_install[" + std::to_string(i + 1) + "]";
            const toml::table* e = (*a)[i].as_table();
            if (!e) {
                error(line_of((*a)[i]), at, "must be { event = ..., value = ... }");
                continue;
            }
            only_keys(*e, at, {"event", "value"});
            KeyEventSent sent;
            const toml::node* ev = need(*e, line_of(*e), at, "event");
            // need() has reported a missing event by now, so a null just yields no id, and the
            // value is still read for its own errors.
            const auto id = ev ? event(*ev, at + ".event") : std::nullopt;
            if (const toml::node* v = e->get("value")) {
                if (const auto value = integer(*v, at + ".value", 0, UINT32_MAX))
                    sent.value = static_cast<uint32_t>(*value);
            }
            // An entry without a usable event is left out of the list; its error has been
            // recorded, so the description fails as a whole.
            if (id) {
                sent.event_id = *id;
                d.after_install.push_back(sent);
            }
        }
    }
}

// Reads the keys that drive a value from t, which is the element's own table for a needle and a
// sub-table for an axis. A null first or second means this kind has no such key. Keys that are
// absent leave the source as it was.
void Reader::read_source(const toml::table& t, const std::string& path, ValueSource& source,
                         const char* first, const char* second) {
    if (const toml::node* n = t.get("variable")) {
        if (const auto token = variable(*n, sub(path, "variable"))) source.token = *token;
    }
    // Steps that fail come back empty, which looks like having no map; the recorded error keeps
    // such a source from being used.
    if (const toml::node* n = t.get("map")) source.map = steps(*n, sub(path, "map"));
    if (first) {
        if (const toml::node* n = t.get(first)) {
            if (const auto v = number(*n, sub(path, first))) source.first = *v;
        }
    }
    if (second) {
        if (const toml::node* n = t.get(second)) {
            if (const auto v = number(*n, sub(path, second))) source.second = *v;
        }
    }
}

void Reader::read_axis(const toml::table& element, const std::string& path, const char* axis,
                       ValueSource& source, const char* first, const char* second,
                       double first_default) {
    // Set before the early return, so an axis left out of the description still has its default,
    // such as scale 1 for a sprite.
    source.first = first_default;
    const toml::node* node = element.get(axis);
    if (!node) return;
    const std::string at = path + "." + axis;
    const toml::table* t = node->as_table();
    if (!t) {
        error(line_of(*node), at, "must be a table ([element." + std::string(axis) + "])");
        return;
    }
    std::vector<std::string> known = {"variable", "map"};
    // The permitted keys follow from what this axis can have: min and max for a moving image,
    // scale for a sprite.
    if (first) known.push_back(first);
    if (second) known.push_back(second);
    only_keys(*t, at, known);
    read_source(*t, at, source, first, second);
}

// Reads a needle's table of rows, given as points or as angles, and stores each as a value and a
// point. Needs e.x and e.y to be set, because angles are measured from the pivot's place. A faulty
// row is reported and skipped, and the next ones are still read.
void Reader::read_table(const toml::node& node, const std::string& key, Element& e) {
    const toml::array* rows = node.as_array();
    if (!rows || rows->size() < 2) {
        error(line_of(node), key,
              "must be two or more rows, each [value, angle] or { value = ..., point = [x, y] }");
        return;
    }
    for (size_t i = 0; i < rows->size(); ++i) {
        const toml::node& row = (*rows)[i];
        const std::string at = key + "[" + std::to_string(i + 1) + "]";
        NeedleRow out;
        if (const toml::table* t = row.as_table()) {
            only_keys(*t, at, {"value", "point"});
            const toml::node* v = need(*t, line_of(row), at, "value");
            const toml::node* p = need(*t, line_of(row), at, "point");
            if (!v || !p) continue;
            const auto value = number(*v, at + ".value");
            const auto point = numbers(*p, at + ".point", 2, true, "[x, y] in gauge pixels");
            if (!value || !point) continue;
            out = {*value, static_cast<int32_t>((*point)[0]), static_cast<int32_t>((*point)[1])};
        } else {
            const auto pair = numbers(
                row, at, 2, false, "[value, angle in degrees] or { value = ..., point = [x, y] }");
            if (!pair) continue;
            // Clockwise from straight up, as a dial is read.
            const double a = (*pair)[1] * std::numbers::pi / 180.0;
            out.value = (*pair)[0];
            // Screen y grows downwards, hence the minus for y. With the pivot at (150, 150), an
            // angle of 0 gives (150, -9850), straight up, and 90 gives (10150, 150), to the right.
            out.x = e.x + static_cast<int32_t>(std::lround(kTablePointRadius * std::sin(a)));
            out.y = e.y - static_cast<int32_t>(std::lround(kTablePointRadius * std::cos(a)));
        }
        // Compared with the last row accepted, so a skipped row does not cause errors in those
        // after it. Equal values are refused too, as two rows would then claim one value.
        if (!e.table.empty() && out.value <= e.table.back().value) {
            error(line_of(row), at, "values must ascend from row to row");
            continue;
        }
        // Meant for rows given as points: a point on the pivot has no angle. Rows given as angles
        // lie 10000 pixels away.
        if (out.x == e.x && out.y == e.y) {
            error(line_of(row), at, "the point is the pivot itself, which gives no direction");
            continue;
        }
        e.table.push_back(out);
    }
}

// Reads one [[element]] table; n counts from 0 and supplies the default id, while path counts from
// 1 for messages. The result is empty if anything in the table was wrong, so a returned element is
// complete.
std::optional<Element> Reader::read_element(const toml::table& t, const std::string& path,
                                            size_t n) {
    // Compared with the count at the end, which catches errors from any of the helpers called in
    // between.
    const size_t before = errors_.size();
    Element e;
    e.line = line_of(t);
    static const std::vector<std::string> kKinds = {"static", "needle", "moving", "sprite"};
    const toml::node* kind_node = need(t, e.line, path, "kind");
    if (!kind_node) return std::nullopt;
    const auto kind = text(*kind_node, path + ".kind");
    if (!kind) return std::nullopt;
    // The keys every kind has. Each branch below adds its own, so a key of one kind used on
    // another is reported as unknown.
    std::vector<std::string> known = {"kind", "bitmap", "id", "position", "flags", "failures"};
    if (*kind == "static") {
        e.kind = ElementKind::kStatic;
        // Each kind has its own default flags, which a "flags" key further down replaces entirely
        // rather than adds to.
        e.image_flags = 0x01;
    } else if (*kind == "needle") {
        e.kind = ElementKind::kNeedle;
        e.image_flags = 0x03;
        for (const char* k :
             {"pivot", "pivot_outside", "variable", "map", "table", "aux_point", "aux_word"})
            known.push_back(k);
    } else if (*kind == "moving") {
        e.kind = ElementKind::kMoving;
        e.image_flags = 0x03;
        for (const char* k : {"mask", "x", "y"}) known.push_back(k);
    } else if (*kind == "sprite") {
        e.kind = ElementKind::kSprite;
        e.image_flags = 0x01;
        for (const char* k : {"mask", "anchor", "x", "y", "turn", "image_factor", "aux_words"})
            known.push_back(k);
    } else {
        const std::string near = closest(*kind, kKinds);
        error(line_of(*kind_node), path + ".kind",
              "unknown element kind '" + *kind + "'" +
                  (near.empty() ? " (one of " + join_names(kKinds) + ")"
                                : "; did you mean '" + near + "'?"));
        // Ends here because, without a kind, there is no telling which keys are permitted or
        // required.
        return std::nullopt;
    }
    only_keys(t, path, known);

    // Default ids run 0x1000, 0x1010, 0x1020 and so on. The gap of 16 leaves room for a mask,
    // which takes its bitmap's id + 3.
    e.resource_id = static_cast<uint32_t>(0x1000 + 0x10 * n);
    if (const toml::node* id = t.get("id")) {
        // The upper end leaves room for the mask: 0xFFFC + 3 is 0xFFFF, the last 16-bit id.
        if (const auto v = integer(*id, path + ".id", 1, 0xFFFC)) e.resource_id = *v;
    }
    // Errors about a place that was not written point to the element itself; each line is replaced
    // once its key is found.
    e.position_line = e.pivot_line = e.bitmap_line = e.line;
    if (const toml::node* p = t.get("position")) {
        e.position_line = line_of(*p);
        if (const auto v = numbers(*p, path + ".position", 2, true, "[x, y] in gauge pixels")) {
            e.x = static_cast<int32_t>((*v)[0]);
            e.y = static_cast<int32_t>((*v)[1]);
        }
    }
    if (const toml::node* f = t.get("flags")) {
        if (const auto v = integer(*f, path + ".flags", 0, UINT32_MAX)) {
            // 0x17 is 0x01, 0x02, 0x04 and 0x10 together, so 0x13 passes and 0x08 fails. The
            // complement is taken in 64 bits to cover every higher bit of the value.
            if (*v & ~int64_t{0x17})
                error(line_of(*f), path + ".flags",
                      hex(static_cast<uint32_t>(*v)) +
                          " sets bits our gauges do not use; the known bits are 0x01 (keyed), "
                          "0x02, 0x04 and 0x10");
            else
                e.image_flags = static_cast<uint32_t>(*v);
        }
    }
    if (const toml::node* f = t.get("failures")) {
        const toml::array* list = f->as_array();
        if (!list) error(line_of(*f), path + ".failures", "must be a list of [key, action] pairs");
        // The list is tested in the loop condition because one that is not an array has been
        // reported but not left behind.
        for (size_t i = 0; list && i < list->size(); ++i) {
            const std::string at = path + ".failures[" + std::to_string(i + 1) + "]";
            const auto pair = numbers((*list)[i], at, 2, true, "[key, action], whole numbers");
            if (!pair) continue;
            // Zero marks the end of the list, so a failure with that key would cut off those
            // behind it.
            if ((*pair)[0] == 0) {
                error(line_of((*list)[i]), at, "key 0 ends a failure list; it cannot be a failure");
                continue;
            }
            e.failures.emplace_back(static_cast<int32_t>((*pair)[0]),
                                    static_cast<int32_t>((*pair)[1]));
        }
    }
    if (const toml::node* b = need(t, e.line, path, "bitmap")) {
        e.bitmap_line = line_of(*b);
        if (auto p = picture(*b, path + ".bitmap")) e.picture = std::move(*p);
    }
    if (e.kind == ElementKind::kMoving || e.kind == ElementKind::kSprite) {
        if (const toml::node* m = need(t, e.line, path, "mask"))
            e.mask = picture(*m, path + ".mask");
    }

    if (e.kind == ElementKind::kNeedle) {
        if (const toml::node* p = need(t, e.line, path, "pivot")) {
            e.pivot_line = line_of(*p);
            if (const auto v = numbers(*p, path + ".pivot", 2, true, "[x, y] in bitmap pixels")) {
                e.offset_x = static_cast<int32_t>((*v)[0]);
                e.offset_y = static_cast<int32_t>((*v)[1]);
            }
        }
        if (const toml::node* o = t.get("pivot_outside")) {
            if (const auto v = o->value_exact<bool>())
                e.pivot_outside = *v;
            else
                error(line_of(*o), path + ".pivot_outside", "must be true or false");
        }
        // A needle has its variable and map directly in the element's table, so the table itself
        // is passed. Without a variable the map is not read either.
        if (need(t, e.line, path, "variable")) read_source(t, path, e.value, nullptr, nullptr);
        // Must come after the position has been read, since rows given as angles are turned into
        // points around e.x and e.y.
        if (const toml::node* tb = t.get("table")) read_table(*tb, path + ".table", e);
        if (const toml::node* p = t.get("aux_point")) {
            if (const auto v = numbers(*p, path + ".aux_point", 2, true, "[x, y]")) {
                e.aux_x = static_cast<int32_t>((*v)[0]);
                e.aux_y = static_cast<int32_t>((*v)[1]);
            }
        }
        if (const toml::node* w = t.get("aux_word")) {
            if (const auto v = integer(*w, path + ".aux_word", INT32_MIN, INT32_MAX))
                e.aux_word = *v;
        }
    } else if (e.kind == ElementKind::kMoving) {
        read_axis(t, path, "x", e.axis_x, "min", "max", 0);
        read_axis(t, path, "y", e.axis_y, "min", "max", 0);
    } else if (e.kind == ElementKind::kSprite) {
        if (const toml::node* p = need(t, e.line, path, "anchor")) {
            e.pivot_line = line_of(*p);
            if (const auto v = numbers(*p, path + ".anchor", 2, true, "[x, y] in bitmap pixels")) {
                e.offset_x = static_cast<int32_t>((*v)[0]);
                e.offset_y = static_cast<int32_t>((*v)[1]);
            }
        }
        // A sprite has three such tables, each with one extra key, so the second name is null. A
        // table left out keeps the scale at 1.
        read_axis(t, path, "x", e.axis_x, "scale", nullptr, 1);
        read_axis(t, path, "y", e.axis_y, "scale", nullptr, 1);
        read_axis(t, path, "turn", e.turn, "scale", nullptr, 1);
        if (const toml::node* f = t.get("image_factor")) {
            if (const auto v = numbers(*f, path + ".image_factor", 2, false, "[x, y]")) {
                e.image_factor_x = static_cast<float>((*v)[0]);
                e.image_factor_y = static_cast<float>((*v)[1]);
            }
        }
        if (const toml::node* w = t.get("aux_words")) {
            if (const auto v = numbers(*w, path + ".aux_words", 2, true, "[first, second]")) {
                e.aux_word_1 = static_cast<int32_t>((*v)[0]);
                e.aux_word_2 = static_cast<int32_t>((*v)[1]);
            }
        }
    }
    if (errors_.size() != before) return std::nullopt;
    return e;
}

// Places and sizes, once every element has its pictures.
void Reader::check_element(const Element& e, const std::string& path, const GaugeDescription& d) {
    const gaugeart::Bitmap8& b = e.picture.bitmap;
    auto size_text = [](int w, int h) { return std::to_string(w) + " x " + std::to_string(h); };
    // Takes 64-bit arguments so that a position near the end of int32_t plus a size cannot
    // overflow. Reaching the edge exactly is allowed: in a gauge 302 wide, a bitmap 100 wide fits
    // at x = 202 and not at 203.
    auto outside_gauge = [&](int64_t x, int64_t y, int64_t w, int64_t h) {
        return x < 0 || y < 0 || x + w > d.width || y + h > d.height;
    };
    switch (e.kind) {
        case ElementKind::kStatic:
            if (outside_gauge(e.x, e.y, b.width, b.height))
                error(e.position_line, path + ".position",
                      "the " + size_text(b.width, b.height) + " bitmap at (" + std::to_string(e.x) +
                          ", " + std::to_string(e.y) + ") reaches outside the " +
                          size_text(d.width, d.height) + " gauge");
            break;
        case ElementKind::kNeedle:
            // Tests a single pixel, the pivot's place, because the bitmap turns about it and its
            // corners may well pass the gauge's edge.
            if (outside_gauge(e.x, e.y, 1, 1))
                error(e.position_line, path + ".position",
                      "the pivot's place lies outside the " + size_text(d.width, d.height) +
                          " gauge");
            if (!e.pivot_outside && (e.offset_x < 0 || e.offset_y < 0 || e.offset_x >= b.width ||
                                     e.offset_y >= b.height))
                error(e.pivot_line, path + ".pivot",
                      "(" + std::to_string(e.offset_x) + ", " + std::to_string(e.offset_y) +
                          ") lies outside the " + size_text(b.width, b.height) + " bitmap " +
                          e.picture.path + " (say pivot_outside = true if it is meant to)");
            break;
        case ElementKind::kMoving:
        case ElementKind::kSprite: {
            if (!e.mask) break;
            const gaugeart::Bitmap8& m = e.mask->bitmap;
            // It is the mask that must fit the gauge, since it is the window through which the
            // bitmap shows; the bitmap itself may be larger.
            if (outside_gauge(e.x, e.y, m.width, m.height))
                error(e.position_line, path + ".position",
                      "the " + size_text(m.width, m.height) + " mask at (" + std::to_string(e.x) +
                          ", " + std::to_string(e.y) + ") reaches outside the " +
                          size_text(d.width, d.height) + " gauge");
            // A strip smaller than its window in either direction could not fill it at any offset.
            // Equal sizes are fine and leave that direction without travel.
            if (e.kind == ElementKind::kMoving && (b.width < m.width || b.height < m.height))
                error(e.bitmap_line, path + ".bitmap",
                      "the " + size_text(b.width, b.height) + " strip is smaller than its " +
                          size_text(m.width, m.height) + " window");
            if (e.kind == ElementKind::kSprite && (e.offset_x < 0 || e.offset_y < 0 ||
                                                   e.offset_x >= b.width || e.offset_y >= b.height))
                error(e.pivot_line, path + ".anchor",
                      "(" + std::to_string(e.offset_x) + ", " + std::to_string(e.offset_y) +
                          ") lies outside the " + size_text(b.width, b.height) + " bitmap " +
                          e.picture.path);
            break;
        }
    }
    // Nearly black pixels matter here only when pure black is keyed out; in an unkeyed bitmap they
    // blend into the black beside them.
    if (e.image_flags & 0x01) {
        const Fringe fringe = dark_fringe(b);
        if (fringe.pixels > 0)
            warn(e.bitmap_line, path + ".bitmap",
                 e.picture.path + ": " + std::to_string(fringe.pixels) +
                     " nearly black pixels border the keyed pure-black field (the first at (" +
                     std::to_string(fringe.x) + ", " + std::to_string(fringe.y) +
                     ")); they show as a dark fringe once keyed");
    }
}

// Reads one mouse area and, through recursion, the areas within it. An area is either a parent,
// which holds areas, or a leaf, which may have an event, value and cursor; the parent branch
// returns before any of these is read.
void Reader::read_area(const toml::table& t, const std::string& path, MouseArea& area) {
    area.line = line_of(t);
    only_keys(t, path, {"box", "cursor", "help_id", "event", "value", "area"});
    // Stands in for the box's line when the box is missing, so later checks still have a line to
    // name.
    area.box_line = area.line;
    if (const toml::node* b = need(t, area.line, path, "box")) {
        area.box_line = line_of(*b);
        if (const auto v = numbers(*b, path + ".box", 4, true, "[x, y, width, height]")) {
            area.x = static_cast<int32_t>((*v)[0]);
            area.y = static_cast<int32_t>((*v)[1]);
            area.width = static_cast<int32_t>((*v)[2]);
            area.height = static_cast<int32_t>((*v)[3]);
            if (area.width <= 0 || area.height <= 0)
                error(line_of(*b), path + ".box", "width and height must be positive");
        }
    }
    if (const toml::node* h = t.get("help_id")) {
        if (const auto v = integer(*h, path + ".help_id", 0, UINT32_MAX)) area.help_id = *v;
    }
    const toml::node* children = t.get("area");
    const toml::node* ev = t.get("event");
    const toml::node* value = t.get("value");
    const toml::node* cursor = t.get("cursor");
    if (children) {
        // Names each misplaced key with its own line, so a parent with both an event and a cursor
        // gets two errors.
        for (const auto& [node, key] :
             {std::pair{ev, "event"}, {value, "value"}, {cursor, "cursor"}})
            if (node)
                error(line_of(*node), path + "." + key,
                      "an area holding areas is a parent, which takes no clicks itself");
        const toml::array* list = children->as_array();
        if (!list || !list->is_array_of_tables()) {
            error(line_of(*children), path + ".area", "must be areas ([[...area]])");
            return;
        }
        for (size_t i = 0; i < list->size(); ++i) {
            MouseArea child;
            // Each child is read into a local and then moved into the list, nested areas included;
            // its path grows with every level, as in mouse.area[1].area[2].
            read_area(*(*list)[i].as_table(), path + ".area[" + std::to_string(i + 1) + "]", child);
            area.children.push_back(std::move(child));
        }
        return;
    }
    if (ev) {
        if (const auto id = event(*ev, path + ".event")) area.event_id = *id;
        // An area with an event gets the hand cursor unless a cursor is named. The cursor key must
        // therefore be read after this, or the default would overwrite it.
        area.cursor = 1;
    }
    if (value) {
        if (!ev)
            error(line_of(*value), path + ".value", "is the value of an event; name the event");
        else if (const auto v = integer(*value, path + ".value", 0, UINT32_MAX))
            area.value = *v;
    }
    if (cursor) {
        static const std::vector<std::string> kCursors = {"arrow", "hand", "grab"};
        if (cursor->is_integer()) {
            // Numbers may also be 0, which none of the three names stands for: arrow is -1, hand 1
            // and grab 2.
            if (const auto v = integer(*cursor, path + ".cursor", -1, 2)) area.cursor = *v;
        } else if (const auto name = text(*cursor, path + ".cursor")) {
            if (*name == "arrow")
                area.cursor = -1;
            else if (*name == "hand")
                area.cursor = 1;
            else if (*name == "grab")
                area.cursor = 2;
            else {
                const std::string near = closest(*name, kCursors);
                error(line_of(*cursor), path + ".cursor",
                      "unknown cursor '" + *name + "'" +
                          (near.empty() ? " (arrow, hand or grab)"
                                        : "; did you mean '" + near + "'?"));
            }
        }
    }
}

// Walks the tree of areas and checks each against the gauge and its earlier siblings. Boxes are
// relative to their parent, so the origin is summed on the way down: a child at (20, 10) in a
// parent at (100, 50) lies at (120, 60).
void Reader::check_areas(const MouseArea& parent, const std::string& path, int64_t abs_x,
                         int64_t abs_y, const GaugeDescription& d) {
    for (size_t i = 0; i < parent.children.size(); ++i) {
        const MouseArea& a = parent.children[i];
        const std::string at = path + "area[" + std::to_string(i + 1) + "]";
        const int64_t x = abs_x + a.x, y = abs_y + a.y;
        // The limit is the gauge, not the parent's box, so an area reaching beyond its parent is
        // not reported.
        if (x < 0 || y < 0 || x + a.width > d.width || y + a.height > d.height)
            error(a.box_line, at + ".box",
                  "reaches outside the " + std::to_string(d.width) + " x " +
                      std::to_string(d.height) + " gauge (it covers " + std::to_string(x) + ", " +
                      std::to_string(y) + " to " + std::to_string(x + a.width) + ", " +
                      std::to_string(y + a.height) + ")");
        // Looking back at earlier siblings visits each pair once, and the error falls on the later
        // one. They share a parent, so their relative boxes can be compared directly.
        for (size_t j = 0; j < i; ++j) {
            const MouseArea& b = parent.children[j];
            // The comparisons are strict, so areas that merely touch do not overlap: one covering
            // 0 to 10 and one starting at 10 are fine.
            const bool overlap = a.x < b.x + b.width && b.x < a.x + a.width &&
                                 a.y < b.y + b.height && b.y < a.y + a.height;
            if (overlap)
                error(a.box_line, at + ".box",
                      "overlaps its sibling " + path + "area[" + std::to_string(j + 1) +
                          "] (line " + std::to_string(b.box_line) + ")");
        }
        check_areas(a, at + ".", x, y, d);
    }
}

// Runs the whole reading in the order the checks need: sections first, then what spans several
// elements, then the mouse areas, which need the gauge's size. Errors are held back until the end,
// apart from a file that cannot be parsed.
GaugeDescription Reader::read() {
    GaugeDescription d;
    d.file = file_;
    inputs_.push_back(file_);
    toml::table root;
    try {
        root = toml::parse_file(file_);
    } catch (const toml::parse_error& e) {
        // A file that is missing and one that is malformed raise the same exception, so the file
        // system is asked which it was. A missing file has no line to name.
        std::error_code code;
        if (!fs::is_regular_file(file_, code))
            error(0, "", "cannot be read (no such file)");
        else
            error(static_cast<int>(e.source().begin.line), "",
                  "is not valid TOML: " + std::string(e.description()));
        // With no table to look at there is nothing else to check, so this error is thrown at
        // once.
        throw DescriptionErrors{errors_};
    }
    only_keys(root, "", {"gauge", "element", "mouse"});
    if (const toml::node* g = root.get("gauge"); g && g->is_table())
        read_gauge(*g->as_table(), d);
    else
        error(g ? line_of(*g) : 1, "gauge", "missing: a description starts with [gauge]");

    const toml::node* list = root.get("element");
    const toml::array* elements = list ? list->as_array() : nullptr;
    if (!elements || !elements->is_array_of_tables() || elements->empty()) {
        error(list ? line_of(*list) : 0, "element",
              "a gauge needs [[element]] tables, the first its background");
    } else if (elements->size() > kMaxElements) {
        // Index 256 is the 257th element, the first one too many, so its line is the one reported.
        // None of the elements are read in that case.
        error(line_of((*elements)[kMaxElements]), "element",
              "a gauge holds at most " + std::to_string(kMaxElements) + " elements");
    } else {
        for (size_t i = 0; i < elements->size(); ++i) {
            const std::string path = "element[" + std::to_string(i + 1) + "]";
            auto e = read_element(*(*elements)[i].as_table(), path, i);
            if (e)
                d.elements.push_back(std::move(*e));
            else
                d.elements.emplace_back();  // line 0: unread; keeps the numbering
        }
    }
    const bool all_read = std::all_of(d.elements.begin(), d.elements.end(),
                                      [](const Element& e) { return e.line != 0; });
    // The test for an empty list is needed because all_of is true for no elements, and front()
    // requires one.
    if (!d.elements.empty() && all_read) {
        const Element& background = d.elements.front();
        if (background.kind != ElementKind::kStatic)
            error(background.line, "element[1].kind",
                  "the first element is the background, a static image");
        else if (background.x != 0 || background.y != 0)
            error(background.line, "element[1].position",
                  "the background lies at [0, 0]; it gives the gauge its size");
        const int w = background.picture.bitmap.width, h = background.picture.bitmap.height;
        // A width of 0 counts as no size given. A size that disagrees is reported, yet the
        // bitmap's size is used from here on, so the checks below do not repeat the same mistake
        // for each element.
        if (d.width != 0 && (d.width != w || d.height != h)) {
            const toml::node* size = root["gauge"]["size"].node();
            error(size ? line_of(*size) : 0, "gauge.size",
                  "is " + std::to_string(d.width) + " x " + std::to_string(d.height) +
                      " but the background bitmap " + background.picture.path + " is " +
                      std::to_string(w) + " x " + std::to_string(h));
        }
        d.width = w;
        d.height = h;
        // Every bitmap id taken so far, with the index of the element that took it.
        std::vector<std::pair<uint32_t, size_t>> ids;
        int64_t pixels = 0;
        for (size_t i = 0; i < d.elements.size(); ++i) {
            const Element& e = d.elements[i];
            const std::string path = "element[" + std::to_string(i + 1) + "]";
            check_element(e, path, d);
            std::vector<uint32_t> own = {e.resource_id};
            // A mask takes an id too, so a masked element with id 0x1000 also occupies 0x1003, and
            // another element given 0x1003 is reported as a clash.
            if (e.mask) own.push_back(e.resource_id + 3);
            for (uint32_t id : own) {
                for (const auto& [other, at] : ids) {
                    if (other == id)
                        error(
                            e.line, path + ".id",
                            "bitmap id " + hex(id) + " is taken by element[" +
                                std::to_string(at + 1) + "]" +
                                (id == e.resource_id ? "" : " (a mask takes its bitmap's id + 3)"));
                }
                ids.emplace_back(id, i);
            }
            // Widened before multiplying, so the product of two large sides is computed in 64
            // bits.
            pixels += static_cast<int64_t>(e.picture.bitmap.width) * e.picture.bitmap.height;
            if (e.mask)
                pixels += static_cast<int64_t>(e.mask->bitmap.width) * e.mask->bitmap.height;
            if (pixels > kMaxBitmapPixels) {
                error(e.bitmap_line, path + ".bitmap",
                      "the bitmaps up to here hold " + std::to_string(pixels) +
                          " pixels; a gauge's bitmaps hold at most " +
                          std::to_string(kMaxBitmapPixels));
                // So far below zero that the elements left cannot bring the sum past the limit
                // again; halving the minimum keeps it clear of underflow.
                pixels = std::numeric_limits<int64_t>::min() / 2;  // said once
            }
        }
    }

    if (const toml::node* m = root.get("mouse")) {
        const toml::table* t = m->as_table();
        if (!t) {
            error(line_of(*m), "mouse", "must be a table ([mouse])");
        } else {
            only_keys(*t, "mouse", {"help_id", "box", "area"});
            d.mouse.line = line_of(*t);
            if (const toml::node* h = t->get("help_id")) {
                if (const auto v = integer(*h, "mouse.help_id", 0, UINT32_MAX))
                    d.mouse.help_id = *v;
            }
            if (const toml::node* b = t->get("box")) {
                if (const auto v = numbers(*b, "mouse.box", 4, true, "[x, y, width, height]")) {
                    d.mouse.x = static_cast<int32_t>((*v)[0]);
                    d.mouse.y = static_cast<int32_t>((*v)[1]);
                    d.mouse.width = static_cast<int32_t>((*v)[2]);
                    d.mouse.height = static_cast<int32_t>((*v)[3]);
                }
            } else {
                // Without a box, the outermost area covers the whole gauge if it holds areas and
                // is empty otherwise. The size comes from the background, so this has to follow
                // the element checks.
                d.mouse.width = t->get("area") ? d.width : 0;
                d.mouse.height = t->get("area") ? d.height : 0;
            }
            if (const toml::node* a = t->get("area")) {
                const toml::array* list = a->as_array();
                if (!list || !list->is_array_of_tables()) {
                    error(line_of(*a), "mouse.area", "must be areas ([[mouse.area]])");
                } else {
                    for (size_t i = 0; i < list->size(); ++i) {
                        MouseArea child;
                        read_area(*(*list)[i].as_table(),
                                  "mouse.area[" + std::to_string(i + 1) + "]", child);
                        d.mouse.children.push_back(std::move(child));
                    }
                }
            }
            // A width of 0 means that the gauge's size is unknown, and every area would be
            // reported as reaching outside it.
            if (d.width > 0) check_areas(d.mouse, "mouse.", d.mouse.x, d.mouse.y, d);
        }
    }
    // The file's name without its extension stands in for a missing module name: flaps.toml gives
    // flaps.
    if (d.module_name.empty()) d.module_name = fs::path(file_).stem().string();
    if (!errors_.empty()) {
        // Errors were collected in checking order, so they are sorted into file order. The stable
        // sort keeps those of one line as they were found, and those without a line come first.
        std::stable_sort(errors_.begin(), errors_.end(),
                         [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
        throw DescriptionErrors{errors_};
    }
    d.inputs = inputs_;
    return d;
}

}  // namespace

// Throws DescriptionErrors if anything is wrong, with all the errors collected. Warnings are
// appended to the caller's list as they arise, so those found before a failure are kept.
GaugeDescription read_description(const std::string& path,
                                  const std::vector<std::string>& picture_folders,
                                  std::vector<Diagnostic>& warnings) {
    Reader reader(path, picture_folders, warnings);
    return reader.read();
}

}  // namespace gaugebuild
