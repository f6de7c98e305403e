/*
 * Turns the words of a command line into an Options value and builds the help texts, both from one
 * table of option rows. parse looks each word up in the table, checks that the command takes that
 * option, finds its value and hands it to the row's apply function, which checks it and stores it.
 * Bad input ends in a UsageError whose message quotes the word and, for a misspelt name, may offer
 * the closest known one. command_help prints the same rows, so an option's parsing and its help
 * are edited in one place.
 */
#include "host/cli/command_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "host/cli/colour_names.h"
#include "host/sim/sim.h"

namespace gaugehost::cli {

namespace {

// Declared ahead because the functions in the option table call these before their definitions
// further down.
std::optional<int32_t> whole(const std::string& text);
double finite_number(const std::string& text, const std::string& what);
double over_0_up_to_1000(const std::string& option, const std::string& text, const char* what);
Setting parse_setting(const std::string& text);
Sweep parse_sweep(const std::string& text);

// An option is its row: its spelling, its value's name, its help, and what
// it does to the options given its value.
struct OptionInfo {
    const char* name;
    const char* alias;  // "" for none
    const char* value;  // "" for a flag
    const char* help;
    // A plain function pointer, so a row's lambda cannot capture anything: all it knows is the
    // Options it fills and the value. A flag is called with an empty value.
    void (*apply)(Options& o, const std::string& v);
};

// Every option of every command; a command's row names those it takes.
const std::vector<OptionInfo>& option_table() {
    // Built once, at the first call, and kept until the program ends, so the row pointers that
    // find_option returns stay valid.
    static const std::vector<OptionInfo> table = {
        {"--set", "", "NAME=VALUE",
         "set a simulator variable first; NAME is a name from 'gauge-host variables'\n"
         "(flaps, altitude, ...) or its token number (repeatable)",
         [](Options& o, const std::string& v) { o.settings.push_back(parse_setting(v)); }},
        {"--click", "", "X,Y", "a left click at gauge pixel X,Y, applied in order (repeatable)",
         [](Options& o, const std::string& v) { o.clicks.push_back(parse_point(v)); }},
        {"--scale", "", "N", "each pixel drawn N x N (1 to 16)",
         [](Options& o, const std::string& v) {
             std::optional<int32_t> n = whole(v);
             // The test for no value must come first, since *n may be read only when whole()
             // succeeded. The other numeric options follow the same pattern.
             if (!n || *n < 1 || *n > 16) {
                 throw UsageError("--scale takes a whole number from 1 to 16, not '" + v + "'");
             }
             o.scale = uint32_t(*n);
             // Records that the option was present, which the number alone cannot tell.
             o.scale_given = true;
         }},
        {"--width", "", "N", "draw the gauge N pixels wide, as a panel shows it, smoothly scaled",
         [](Options& o, const std::string& v) {
             std::optional<int32_t> n = whole(v);
             if (!n || *n < 1 || *n > 8192) {
                 throw UsageError("--width takes a whole number of pixels from 1 to 8192, not '" +
                                  v + "'");
             }
             o.width = uint32_t(*n);
         }},
        {"--background", "", "COLOUR|FILE.bmp",
         "draw the gauge over a panel colour (#RGB, #RRGGBB or a name: steelblue) or a\n"
         "bitmap (tiled from the top-left), which shows wherever the gauge keys pure black",
         [](Options& o, const std::string& v) {
             // The last four characters, lower-cased below, so "Panel.BMP" counts as a bitmap. A
             // bare ".bmp" has no name before the ending and yields an empty string.
             std::string ending = v.size() > 4 ? v.substr(v.size() - 4) : "";
             for (char& c : ending) c = char(std::tolower(static_cast<unsigned char>(c)));
             std::error_code missing;
             // One match is enough: a colour, a .bmp ending or an existing path. A .bmp name
             // passes even when no such file exists, so opening it can still fail later. The
             // error_code form of exists() returns false on a file system error instead of
             // throwing.
             if (!parse_colour(v) && ending != ".bmp" && !std::filesystem::exists(v, missing)) {
                 // Suggestions come from colour names only, so an empty value or a mistyped #code
                 // gets none.
                 const std::string near =
                     v.empty() || v[0] == '#' ? "" : closest(v, colour_names());
                 throw UsageError(
                     "--background takes #RGB, #RRGGBB, a colour name (steelblue) or "
                     "FILE.bmp, not '" +
                     v + "'" + (near.empty() ? "" : "; did you mean '" + near + "'?"));
             }
             // The text is stored as given, not as the parsed colour; whoever reads it has to tell
             // colour and file apart again.
             o.background = v;
         }},
        {"--show-areas", "", "",
         "outline the mouse areas: each clickable child, a knob's two halves in two\n"
         "colours, parent boxes dashed",
         [](Options& o, const std::string&) { o.show_areas = true; }},
        {"--sweep", "", "NAME=FROM:TO[:FRAMES]",
         "the variable moving from FROM to TO over FRAMES frames (default 25)",
         [](Options& o, const std::string& v) {
             // Refuses a second --sweep, whereas repeating an option such as --fps simply lets the
             // last value win.
             if (o.sweep) throw UsageError("one --sweep per animation");
             o.sweep = parse_sweep(v);
         }},
        {"--fps", "", "N", "frames per second of the animation (1 to 100, default 25)",
         [](Options& o, const std::string& v) {
             // Fractions are accepted, as in --fps 29.97. finite_number has already refused NaN,
             // which would slip through both comparisons below.
             const double fps = finite_number(v, "--fps " + v);
             if (fps < 1 || fps > 100) throw UsageError("--fps takes 1 to 100, not '" + v + "'");
             o.fps = fps;
         }},
        {"--json", "", "", "one JSON document on standard output instead of text",
         [](Options& o, const std::string&) { o.json = true; }},
        {"--force", "", "",
         "write the picture to standard output (-o -) even when that is a terminal",
         [](Options& o, const std::string&) { o.force = true; }},
        {"--config", "", "PANEL.cfg", "draw a panel window as this panel.cfg lays it out",
         [](Options& o, const std::string& v) { o.config = v; }},
        {"--gauges", "", "DIR",
         "look for the panel's .gau files in DIR first (repeatable); then come the\n"
         "panel file's folder, the simulator's Gauges folder (..\\..\\..\\Gauges from\n"
         "the panel folder), dist/ of this program's checkout and the modules\n"
         "installed with it (PREFIX/share/panel-gauges)",
         [](Options& o, const std::string& v) {
             if (v.empty()) throw UsageError("--gauges takes a folder");
             o.gauges_dirs.push_back(v);
         }},
        {"--screen", "", "WxH",
         "with --config: every visible window (every window with --all) on a screen\n"
         "of W x H pixels, placed by its position=, sized by size_mm= as pixels of a\n"
         "screen 640 wide, with the [Default View] outlined",
         [](Options& o, const std::string& v) {
             const size_t x = v.find_first_of("xX");
             // Split at the first x or X: "1024x768" gives 1024 and 768. Without an x both halves
             // are empty and the check below fails; "800x600x2" fails too, since "600x2" is no
             // whole number.
             const std::optional<int32_t> w =
                 x == std::string::npos ? std::nullopt : whole(v.substr(0, x));
             const std::optional<int32_t> h =
                 x == std::string::npos ? std::nullopt : whole(v.substr(x + 1));
             if (!w || !h || *w < 64 || *h < 48 || *w > 8192 || *h > 8192) {
                 throw UsageError(
                     "--screen takes WIDTHxHEIGHT in pixels, 64x48 to 8192x8192 (e.g. "
                     "1024x768), not '" +
                     v + "'");
             }
             o.screen = std::make_pair(uint32_t(*w), uint32_t(*h));
         }},
        {"--window", "", "N",
         "with --config: the window of section [WindowNN] (default: the first)",
         [](Options& o, const std::string& v) {
             // whole() reads in base 10, so "08" and "8" both mean window 8 and a leading zero
             // does not make the number octal.
             std::optional<int32_t> n = whole(v);
             if (!n || *n < 0 || *n > 9999) {
                 throw UsageError("--window takes a window number (0 for [Window00]), not '" + v +
                                  "'");
             }
             o.window = int(*n);
         }},
        {"--all", "", "",
         "with --config: every window on one sheet, each under its title; with\n"
         "--screen: the hidden windows (visible=0) too",
         [](Options& o, const std::string&) { o.all_windows = true; }},
        {"--port", "", "N", "the port to listen on (default 8098; 0 picks a free one)",
         [](Options& o, const std::string& v) {
             std::optional<int32_t> n = whole(v);
             if (!n || *n < 0 || *n > 65535)
                 throw UsageError("--port takes a whole number from 0 to 65535, not '" + v + "'");
             o.port = int(*n);
         }},
        {"--client-timeout", "", "S",
         "serve: a page that draws nothing it was sent for S seconds is\n"
         "disconnected (default 10; it reconnects when it can)",
         [](Options& o, const std::string& v) {
             std::optional<int32_t> n = whole(v);
             if (!n || *n < 1 || *n > 3600)
                 throw UsageError("--client-timeout takes whole seconds from 1 to 3600, not '" + v +
                                  "'");
             o.client_timeout = int(*n);
         }},
        {"--host", "", "ADDR",
         "the address to listen on (default 127.0.0.1); the page has no login, so\n"
         "whoever reaches another address can set variables and click",
         [](Options& o, const std::string& v) {
             if (v.empty()) throw UsageError("--host takes an address, e.g. 127.0.0.1");
             o.host = v;
         }},
        {"--edit", "", "",
         "serve --config: the panel editor's API (/api/edit), which saves the\n"
         "window's gauge lines into PANEL.cfg, keeping the first old file as\n"
         "PANEL.cfg.bak",
         [](Options& o, const std::string&) { o.edit = true; }},
        {"--feed", "", "flightgear[:PORT]|FILE",
         "the simulator's lines, as examples/flightgear/gauge-host.xml makes it write\n"
         "them, set the variables: flightgear[:PORT] over UDP on 127.0.0.1:PORT\n"
         "(default 5500, serve only), anything else a recorded flight's file\n"
         "(--generic=file,out,...; ./flightgear for a file of that name)",
         [](Options& o, const std::string& v) {
             // Only an empty value is refused here; whether the text names flightgear or a
             // recording is not decided at this point.
             if (v.empty()) throw UsageError("--feed takes flightgear[:PORT] or a FILE");
             o.feed = v;
         }},
        {"--speed", "", "N",
         "--feed FILE: replay the recording N times as fast as it was recorded\n"
         "(more than 0, at most 1000; default 1)",
         [](Options& o, const std::string& v) {
             o.speed = over_0_up_to_1000("--speed", v, "a number");
         }},
        {"--feed-rate", "", "HZ",
         "--feed FILE: the lines a second the recording was made at, the HZ of its\n"
         "--generic=file,out,HZ,... (the file holds no times; default 10)",
         [](Options& o, const std::string& v) {
             o.feed_rate = over_0_up_to_1000("--feed-rate", v, "lines a second");
         }},
        {"--loop", "", "",
         "serve --feed FILE: start the recording again at its end (without it the\n"
         "last values stay and the page says \"recording ended\")",
         [](Options& o, const std::string&) { o.loop = true; }},
        {"--feed-out", "", "PORT",
         "serve --feed flightgear: send the SEL and BARO settings turned on the page\n"
         "to the simulator on UDP 127.0.0.1:PORT (default 5501), as\n"
         "examples/flightgear/gauge-host-in.xml reads them",
         [](Options& o, const std::string& v) {
             std::optional<int32_t> n = whole(v);
             // Port 0 is refused here, unlike for --port, because this is a destination to send to
             // and not a port to listen on.
             if (!n || *n < 1 || *n > 65535)
                 throw UsageError("--feed-out takes a port from 1 to 65535, not '" + v + "'");
             o.feed_out = int(*n);
         }},
        {"--output", "-o", "OUT", "where to write the picture ('-': standard output)",
         [](Options& o, const std::string& v) { o.output = v; }},
    };
    return table;
}

const OptionInfo* find_option(const std::string& word) {
    for (const OptionInfo& o : option_table()) {
        // The alias is compared only when there is one, so rows without an alias cannot match an
        // empty word.
        if (word == o.name || (*o.alias && word == o.alias)) return &o;
    }
    return nullptr;
}

// A whole number of 32 bits, or nullopt.
std::optional<int32_t> whole(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like a range error.
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    // The whole text has to be used up: "12px" stops at 'p', and "abc" stops at its first letter.
    // 3000000000 fits a long long but not 32 bits, so it is refused as well. Leading blanks and a
    // plus sign pass, as strtoll skips them.
    if (*end != '\0' || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return std::nullopt;
    return int32_t(n);
}

bool looks_numeric(const std::string& text) {  // "-5,99999", "-3": a value, not an option
    // Only the first two characters are examined, so "-.5" counts as numeric and a lone "-" does
    // not. No option may therefore start with a dash and a digit, since parse would take it for an
    // argument.
    return text.size() > 1 && text[0] == '-' && (std::isdigit(uint8_t(text[1])) || text[1] == '.');
}

// what names the option in the message, so the user sees which part of the command line was wrong.
double finite_number(const std::string& text, const std::string& what) {
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0')
        throw UsageError("'" + text + "' is not a number, in " + what);
    // strtod also reads "inf" and "nan", and turns 1e999 into infinity; all three are refused.
    // ERANGE can also report a number too close to zero, such as 1e-320; the size test lets that
    // through as a tiny value.
    if (!std::isfinite(v) || (errno == ERANGE && std::fabs(v) > 1)) {
        throw UsageError("'" + text + "' is not a finite number, in " + what);
    }
    return v;
}

// A rate or a factor: a finite number over 0 and at most 1000.
double over_0_up_to_1000(const std::string& option, const std::string& text, const char* what) {
    const double v = finite_number(text, option + " " + text);
    // Zero is refused and 1000 is accepted.
    if (!(v > 0) || v > 1000) {
        throw UsageError(option + " takes " + what + " over 0 and at most 1000, not '" + text +
                         "'");
    }
    return v;
}

// Gives the token for a name or a token number, or throws. There are three outcomes: a token that
// has a name is returned, a token without a name is reported as an unknown number, and text that
// gives no token is reported as an unknown variable, with the closest name if there is one.
int32_t known_token(const std::string& name, const std::string& what) {
    std::optional<int32_t> token = variable_token(name);
    std::vector<std::string> names;
    for (const VariableInfo& v : known_variables()) names.push_back(v.name);
    if (token && !variable_name(*token).empty()) return *token;
    if (token) {
        throw UsageError("unknown token number " + name + ", in " + what +
                         " (see 'gauge-host variables')");
    }
    const std::string near = closest(name, names);
    throw UsageError("unknown variable '" + name + "', in " + what +
                     (near.empty() ? "" : "; did you mean '" + near + "'?") +
                     " (see 'gauge-host variables')");
}

Setting parse_setting(const std::string& text) {
    const size_t eq = text.find('=');
    // Both sides of the first '=' must be present, so "=1" and "flaps=" are refused. "flaps=1=2"
    // gets past this test, but its value "1=2" then fails as a number.
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
        throw UsageError("--set takes NAME=VALUE, not '" + text + "'");
    }
    const std::string what = "--set " + text;
    // Braces evaluate from left to right, so a wrong name is reported before a wrong number. The
    // original text is kept beside the parsed values.
    return {known_token(text.substr(0, eq), what), finite_number(text.substr(eq + 1), what), text};
}

// Splits at '=' first and then at each ':'. FROM may be greater than TO, since the two are not
// compared here.
Sweep parse_sweep(const std::string& text) {
    const std::string what = "--sweep " + text;
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
        throw UsageError("--sweep takes NAME=FROM:TO[:FRAMES], not '" + text + "'");
    }
    Sweep s;
    s.name = text.substr(0, eq);
    s.token = known_token(s.name, what);
    std::vector<std::string> parts;
    std::string rest = text.substr(eq + 1);
    // Cuts off one part per colon and leaves the last for the line after the loop: "0:40:50"
    // pushes "0" and "40", then "50". An empty part, as in "0:", is kept and later refused by
    // finite_number.
    for (size_t at; (at = rest.find(':')) != std::string::npos; rest = rest.substr(at + 1))
        parts.push_back(rest.substr(0, at));
    parts.push_back(rest);
    if (parts.size() < 2 || parts.size() > 3) {
        throw UsageError("--sweep takes NAME=FROM:TO[:FRAMES], not '" + text + "'");
    }
    s.from = finite_number(parts[0], what);
    s.to = finite_number(parts[1], what);
    // Without a third part s.frames keeps the default that Sweep gives it.
    if (parts.size() == 3) {
        std::optional<int32_t> n = whole(parts[2]);
        if (!n || *n < 2 || *n > 1000) {
            throw UsageError("FRAMES in --sweep is a whole number from 2 to 1000, not '" +
                             parts[2] + "'");
        }
        s.frames = uint32_t(*n);
    }
    return s;
}

std::vector<std::string> names_taken(const Command& command) {
    // --help has no row in the table and parse handles it before any lookup; it is listed so that
    // a misspelling of it can be suggested.
    std::vector<std::string> names = {"--help"};
    for (const char* name : command.options) names.push_back(name);
    return names;
}

}  // namespace

// Tells two mistakes apart: text that is not a number, and a number too large for 32 bits.
// "99999999999,5" is made of digits but whole() refuses it, so the message gives the range instead
// of calling it no point.
Point parse_point(const std::string& text) {
    const size_t comma = text.find(',');
    if (comma == std::string::npos) {
        throw UsageError("'" + text + "' is not a point X,Y in gauge pixels");
    }
    const std::string xs = text.substr(0, comma), ys = text.substr(comma + 1);
    std::optional<int32_t> x = whole(xs), y = whole(ys);
    auto numeric = [](const std::string& s) {
        // Index of the first digit, 1 after a sign and 0 otherwise; a sign alone fails the size
        // test. This is stricter than whole(): "3, 4" is refused because of the blank.
        const size_t digits = s.empty() || (s[0] != '-' && s[0] != '+') ? 0 : 1;
        return s.size() > digits && s.find_first_not_of("0123456789", digits) == std::string::npos;
    };
    if (!numeric(xs) || !numeric(ys)) {
        throw UsageError("'" + text + "' is not a point X,Y in gauge pixels");
    }
    if (!x || !y) {
        throw UsageError("point '" + text + "' does not fit: X and Y are whole numbers from " +
                         std::to_string(INT32_MIN) + " to " + std::to_string(INT32_MAX));
    }
    return {*x, *y};
}

// Goes to standard error because standard output may be carrying a JSON document or a picture.
void warn(const std::string& text) { std::cerr << "gauge-host: warning: " << text << "\n"; }

// Returns nullopt for whatever is not a colour and never throws for bad text, so --background can
// go on to try the value as a file.
std::optional<Rgb> parse_colour(const std::string& text) {
    if (text.empty()) return std::nullopt;
    if (text[0] != '#') return named_colour(text);
    std::string hex = text.substr(1);
    // Checked before the conversion because strtoul would stop quietly at the first wrong
    // character and return what it had read so far.
    if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    // Each digit is doubled, so 36A becomes 3366AA, which is (51, 102, 170).
    if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};  // #36A
    if (hex.size() != 6) return std::nullopt;
    const unsigned long v = std::strtoul(hex.c_str(), nullptr, 16);
    // The narrowing to uint8_t drops the higher bits: for 0x3366AA the shift by 8 gives 0x3366, of
    // which 0x66 is kept.
    return Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Reads argv from index first onwards. Options are applied in the order given, so settings and
// clicks keep their order and a repeated single value is overwritten. Words that are not options
// are collected in files, and may stand between options.
Options parse(const Command& command, int argc, char** argv, int first) {
    Options o;
    const std::vector<std::string> taken = names_taken(command);
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            // Parsing goes on after --help, so a wrong option later on the line still throws.
            o.help = true;
            continue;
        }
        // A lone "-" and words such as "-5,3" are arguments, not options. "--" gets no special
        // meaning and ends up as an unknown option.
        if (a.empty() || a[0] != '-' || a == "-" || looks_numeric(a)) {
            o.files.push_back(a);
            continue;
        }
        // --name=value is --name value; short options take theirs apart.
        std::string spelt = a;
        std::optional<std::string> inline_value;
        // Cut at the first '=' only, so "--set=flaps=2" gives the option --set and the value
        // "flaps=2". A short option is not cut: "-o=x" is looked up whole and not found.
        if (const size_t equals = a.find('='); a.starts_with("--") && equals != std::string::npos) {
            spelt = a.substr(0, equals);
            inline_value = a.substr(equals + 1);
        }
        const OptionInfo* option = find_option(spelt);
        // An option that exists but belongs to other commands is reported as unknown too. The
        // check uses the row's full name, so -o works wherever --output is listed.
        if (!option || std::find(taken.begin(), taken.end(), option->name) == taken.end()) {
            const std::string near = closest(spelt, taken);
            throw UsageError("unknown option '" + spelt + "'" +
                             (near.empty() ? "" : "; did you mean '" + near + "'?"));
        }
        const std::string name = option->name;
        std::string v;
        if (*option->value) {
            if (inline_value) {
                // May be empty, as in "--host=", which is why some rows test for an empty value
                // themselves.
                v = *inline_value;
            } else {
                if (i + 1 >= argc)
                    throw UsageError(a + " needs a value: " + a + " " + option->value);
                // The next word is taken whatever it looks like, so "--click -5,3" and "-o -"
                // work, but "--output --json" writes to a file named --json. Advancing i keeps the
                // loop from reading the value again as an argument.
                v = argv[++i];
            }
        } else if (inline_value) {
            throw UsageError(spelt + " takes no value, not '" + *inline_value + "'");
        }
        option->apply(o, v);
    }
    return o;
}

std::string general_usage() {
    std::string text = "usage: gauge-host <command> [options]\n\ncommands:\n";
    for (const Command& c : commands()) {
        std::string name = c.name;
        // Pads names to 11 characters so the summaries line up: "variables" has 9 and gets two
        // blanks. A name of 11 or more gets a single blank.
        text += "  " + name + std::string(name.size() < 11 ? 11 - name.size() : 1, ' ') +
                c.summary + "\n";
    }
    text +=
        "\n'gauge-host help <command>' or 'gauge-host <command> --help' tells more about each;\n"
        "'gauge-host --version' prints the version. An option's value may follow\n"
        "it as the next word or after '=' (--scale 2, --scale=2).\n"
        "Exit status: 0 done, 1 a failure (a broken or misbehaving gauge, a file that\n"
        "cannot be read or written), 2 a wrong command line.\n";
    return text;
}

std::string command_help(const Command& command) {
    std::string text =
        std::string("usage: gauge-host ") + command.synopsis + "\n\n" + command.about + "\n";
    if (!command.options.empty()) text += "\noptions:\n";
    for (const char* name : command.options) {
        // Every name in a command's options must be spelt as in a table row, because the row is
        // used right away without a null check.
        const OptionInfo* o = find_option(name);
        std::string head = std::string(*o->alias ? std::string(o->alias) + ", " : "") + o->name +
                           (*o->value ? std::string(" ") + o->value : "");
        std::string help = o->help;
        // 26 is the two leading blanks plus the 24 columns for the option's head, so continuation
        // lines start under the first help line.
        std::string indent(26, ' ');
        std::string body;
        // Each pass copies one line of the help; at is 0 only for the first, which gets no indent
        // since the head stands before it.
        for (size_t at = 0, nl; at < help.size(); at = nl + 1) {
            nl = help.find('\n', at);
            if (nl == std::string::npos) nl = help.size();
            body += (at ? "\n" + indent : "") + help.substr(at, nl - at);
        }
        text += "  " + head +
                (head.size() < 23 ? std::string(24 - head.size(), ' ') : "\n" + indent) + body +
                "\n";
    }
    text += "  -h, --help              this help\n";
    return text;
}

// The name has to match exactly, including case; null means there is no such command, and the
// caller has to handle that.
const Command* find_command(const std::string& name) {
    for (const Command& c : commands()) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

}  // namespace gaugehost::cli
