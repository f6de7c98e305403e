/*
 * Turns parsed options into effects on a live gauge, and turns bad requests into either a
 * UsageError, which stops the command with exit status 2, or a warning, after which it carries on.
 * Clicks pass through a bounds check, an update and then the gauge's own mouse handling, in that
 * order. The output path is checked without writing any picture, so a command can call that check
 * before it does costly work. The remaining functions word numbers, variables, events and cursors,
 * so that commands and warnings describe them alike.
 */
#include "host/cli/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "host/error.h"
#include "host/input_file.h"
#include "host/output_file.h"

namespace gaugehost::cli {

// Settings go in as they stood on the command line, so when one variable is given twice the later
// value is set last.
void apply_settings(LiveGauge& live, const Options& o) {
    for (const Setting& s : o.settings) live.sim().set(s.token, s.value);
}

// Gathers the tokens of all the gauges into one ordered set, so a variable read by several gauges
// is named once. An empty gauge list is allowed: front() is reached only when there is exactly one
// gauge, and the wording falls back to "none of the gauges reads" and "no variable".
void warn_unread_settings(const Options& o, const std::vector<const GaugeModel*>& gauges) {
    std::set<int32_t> read;
    for (const GaugeModel* g : gauges) {
        for (int32_t t : tokens_read(*g)) read.insert(t);
    }
    std::string names;
    for (int32_t t : read) names += (names.empty() ? "" : ", ") + token_label(t);
    if (names.empty()) names = "no variable";
    const bool one = gauges.size() == 1;
    for (const Setting& s : o.settings) {
        if (read.count(s.token)) continue;
        warn("--set " + s.written + ": " +
             (one ? gauges.front()->header.name + " does not read " : "none of the gauges reads ") +
             token_label(s.token) + "; " + (one ? "it reads " : "they read ") + names);
    }
}

// Takes the first element as the root, so the model must have at least one element.
std::pair<uint32_t, uint32_t> gauge_size(const LiveGauge& live) {
    const DibBitmap& root = live.gauge().module().bitmap(live.model().elements.front().resource_id);
    return {root.width, root.height};
}

void check_on_gauge(const LiveGauge& live, Point p, const std::string& what) {
    const auto [w, h] = gauge_size(live);
    // Signed coordinates meet unsigned sizes here, so both are widened to 64 bits before
    // comparing. The far edges are exclusive: on a 100 x 80 gauge 99,79 passes, while 100,79 and
    // -1,0 throw.
    if (p.x < 0 || p.y < 0 || int64_t(p.x) >= int64_t(w) || int64_t(p.y) >= int64_t(h)) {
        throw UsageError(what + " " + std::to_string(p.x) + "," + std::to_string(p.y) +
                         " lies outside the gauge, which is " + std::to_string(w) + " x " +
                         std::to_string(h) + " pixels (0,0 to " + std::to_string(w - 1) + "," +
                         std::to_string(h - 1) + ")");
    }
}

// The bounds check comes first, so a point off the gauge throws before this call updates or clicks
// anything.
ClickResult click_checked(LiveGauge& live, Point p, const std::string& what) {
    check_on_gauge(live, p, what);
    live.update();
    ClickResult r = live.click(p.x, p.y);
    if (!r.clicked) {
        warn(what + " " + std::to_string(p.x) + "," + std::to_string(p.y) +
             " hits no clickable area of " + live.model().header.name +
             (r.help_id ? " (only help " + hex32(r.help_id, 4) + ")" : "") + "; nothing sent");
    }
    // A miss is returned like a hit, with clicked false, so the caller must look at the result to
    // tell them apart.
    return r;
}

// Cheap refusals come first: a missing path, then a clash with an input, then a terminal, and only
// after those is the file system asked about the path. The mismatched ending comes last because it
// only warns; the format written does not follow the name.
void check_output(const Options& o, const std::vector<std::string>& inputs,
                  const std::string& extension) {
    if (o.output.empty()) throw UsageError("needs -o OUT" + extension);
    if (is_one_of(o.output, inputs)) {
        throw UsageError("-o " + o.output + " is one of the input files; it would be overwritten");
    }
    const std::string& out = o.output;
    // Picture bytes on a terminal are no use to anyone and can upset it.
    if (out == "-" && isatty(STDOUT_FILENO) && !o.force) {
        throw UsageError(
            "-o - would write the picture's bytes onto this terminal; give a file "
            "(-o OUT" +
            extension + "), send them down a pipe, or add --force");
    }
    check_output_file(out);
    // A module is never an output, even one not read this time. Only a
    // regular file is read for that: a FIFO's reader must not see this.
    const bool special = is_special_output(out);
    if (!special) {
        std::vector<uint8_t> start;
        try {
            start = read_input_file(out, 1);
        } catch (const HostError&) {
            // Not there yet, or unreadable: nothing to keep from harm.
        }
        if (start.size() == 2 && start[0] == 'M' && start[1] == 'Z') {
            throw UsageError("-o " + out +
                             " is a program or gauge module (an MZ file); it would be "
                             "overwritten");
        }
    }
    // Only the path's ending is lowered, so `extension` must be passed in lower case: OUT.PNG
    // matches ".png". The uint8_t cast matters because tolower is undefined for negative chars.
    // The length test must precede substr, since for the path "a" the subtraction 1 - 4 would wrap
    // round.
    auto lower = [](std::string s) {
        for (char& c : s) c = char(std::tolower(uint8_t(c)));
        return s;
    };
    // A FIFO, a device or standard output takes the bytes whatever its name.
    if (!special && (out.size() < extension.size() ||
                     lower(out.substr(out.size() - extension.size())) != extension)) {
        warn("-o " + out + " does not end in " + extension + "; writing " +
             (extension == ".png" ? "a PNG" : "a GIF") + " anyway");
    }
}

std::string number(double v) {
    // What a stream's default formatting writes (six significant digits),
    // without building a stream for each of the millions a trace may print.
    char text[32];
    // The longest results, such as -1.79769e+308, take 13 characters and fit the buffer with room
    // to spare. 0.1234567 becomes 0.123457 and 1000000 becomes 1e+06, so the text is for reading
    // and does not give back the exact value.
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Token 0 stands for no variable. A token without a known name is shown as its number alone, so
// the label is never empty.
std::string token_label(int32_t token) {
    if (token == 0) return "none";
    const std::string name = variable_name(token);
    return std::to_string(token) + (name.empty() ? "" : " (" + name + ")");
}

// An event missing from the known list gives a null info; the label then still shows its id and
// value.
std::string event_label(const KeyEventRecord& e) {
    const KeyEventInfo* info = key_event_info(e.event_id);
    return hex32(e.event_id, 5) + " value " + std::to_string(e.value) +
           (info ? " (" + std::string(info->name) + ")" : " (unknown event, ignored)");
}

std::string cursor_meaning(int32_t cursor) {
    switch (cursor) {
        case -1:
            return "-1, no cursor of its own";
        case 1:
            return "1, a pointing hand";
        case 2:
            return "2, a grabbing hand";
        default:
            return std::to_string(cursor) + ", unknown to our host: the normal arrow";
    }
}

}  // namespace gaugehost::cli
