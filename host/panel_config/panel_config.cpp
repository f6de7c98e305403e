/*
 * Parses a panel configuration file into a PanelConfig. parse_panel_config checks the size and
 * gives the text to a Reader, which goes through it line by line: a section header sets the
 * current section, and each key=value line goes to that section's handler. What needs the whole
 * file, such as matching titles to windows or checking the view, waits for finish. Faults in gauge
 * lines and in a window's bitmap name or size are errors that end the parsing; most others are
 * warnings, and the value is left out. No partial result is returned on an error, and a file that
 * leaves no window to draw is an error too.
 */
#include "host/panel_config/panel_config.h"

#include <charconv>
#include <cstring>
#include <map>
#include <set>

#include "host/error.h"
#include "host/input_file.h"

namespace gaugehost {

namespace {

// '\r' counts as a space here, which is how files with Windows line endings lose it, since lines
// are split at '\n' alone.
std::string trim(const std::string& s) {
    const char* spaces = " \t\r\f\v";
    const size_t first = s.find_first_not_of(spaces);
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(spaces) - first + 1);
}

// The line without its comment: ';' or '//' to the end.
std::string without_comment(const std::string& line) {
    // The earlier of the two marks wins. A mark that is missing gives npos, the largest value, so
    // the comparison works with one, both or neither present. There is no quoting: a title or file
    // name is cut at these marks too.
    size_t cut = line.find(';');
    const size_t slashes = line.find("//");
    if (slashes < cut) cut = slashes;
    return cut == std::string::npos ? line : line.substr(0, cut);
}

// "window07" with prefix "window" -> 7; nullopt for anything else
// ("window", "windows", "window0x", more than four digits).
std::optional<int> numbered(const std::string& lowered, std::string_view prefix) {
    if (lowered.size() <= prefix.size() || lowered.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    const std::string digits = lowered.substr(prefix.size());
    // Four digits at most keep the number at 9999 or below, so the sum cannot overflow.
    if (digits.size() > 4) return std::nullopt;
    int number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

// Empty fields are kept: "a,,b" gives three, and a trailing comma adds an empty last one. Even an
// empty value gives one field, so callers may read fields[0] without a check.
std::vector<std::string> split_fields(const std::string& value) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t comma = value.find(',', start);
        fields.push_back(trim(value.substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return fields;
}

// The keys each section reads, for "did you mean"; a key ending in "NN"
// takes any number there.
const std::vector<std::string> kWindowKeys = {
    "file", "size_mm", "window_size_ratio", "position", "visible", "ident", "gaugeNN"};
const std::vector<std::string> kTitleKeys = {"windowNN"};
const std::vector<std::string> kColourKeys = {"colorNN"};
const std::vector<std::string> kViewKeys = {"X", "Y", "SIZE_X", "SIZE_Y"};
const std::vector<std::string> kSections = {"Window Titles", "WindowNN", "8 Bit Colors",
                                            "Default View"};

// The nearest known name to `written`, with a written number put in for NN
// ("gauge_07" -> "gauge07"), or "".
std::string nearest_name(const std::string& written, const std::vector<std::string>& known) {
    // Splits off the trailing digits, so "gauge_07" becomes "gauge_" and "07". The stem is
    // compared with the numbered names without their NN, and the digits are put back on the match.
    // With no digits, or no near stem, the whole name is compared with the plain names.
    size_t digits = written.size();
    while (digits > 0 && written[digits - 1] >= '0' && written[digits - 1] <= '9') --digits;
    const std::string stem = written.substr(0, digits), number = written.substr(digits);
    std::vector<std::string> plain, stems;
    for (const std::string& k : known) {
        if (k.size() > 2 && k.compare(k.size() - 2, 2, "NN") == 0)
            stems.push_back(k.substr(0, k.size() - 2));
        else
            plain.push_back(k);
    }
    if (!number.empty() && !stem.empty()) {
        const std::string near = closest(stem, stems);
        if (!near.empty()) return near + number;
    }
    return closest(written, plain);
}

std::string did_you_mean(const std::string& near) {
    return near.empty() ? "" : " (did you mean '" + near + "'?)";
}

// Holds the state of one parse: the current section, the keys and sections already seen, and the
// line that messages name. It serves a single file, because read moves the result out at the end.
class Reader {
  public:
    explicit Reader(const std::string& path) { config_.path = path; }

    PanelConfig read(const std::string& text) {
        size_t start = 0;
        // A byte-order mark, as Windows' Notepad writes one, is not part of the first line.
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
        int number = 0;
        // The test includes start == size so that empty text and a last line without '\n' are read
        // too. A file ending in '\n' yields one more empty line, which read_line ignores.
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            ++number;
            line_ = number;
            if (end - start > kMaxPanelLineLength) {
                error("is longer than " + std::to_string(kMaxPanelLineLength) +
                      " bytes; a panel file's lines are short");
            }
            read_line(text.substr(start, end - start));
            start = end + 1;
        }
        finish();
        return std::move(config_);
    }

  private:
    // Takes the line number from line_. Code that runs after the last line, as in finish, must set
    // line_ first, or the message names the wrong line.
    [[noreturn]] void error(const std::string& what) const {
        fail(config_.path, "line " + std::to_string(line_) + ": " + what);
    }
    // Beyond the limit, warnings are only counted, so a file full of faults cannot grow the list
    // without end; finish reports the count.
    void warn(const std::string& what) {
        if (config_.warnings.size() >= kMaxPanelWarnings) {
            ++unshown_;
            return;
        }
        config_.warnings.push_back(config_.path + ": line " + std::to_string(line_) + ": " + what);
    }
    // One warning per name, however many lines repeat it; the count is
    // added once the file is read.
    void warn_once(const std::string& name, const std::string& what) {
        auto [at, fresh] = repeated_.try_emplace(ascii_lower(name), Repeated{});
        if (fresh) {
            // The index is taken before warn adds the text. If warn drops it because the list is
            // full, the size stays the same and shown becomes false, so finish will not touch an
            // entry that was never added.
            at->second.warning = config_.warnings.size();
            warn(what);
            at->second.shown = at->second.warning < config_.warnings.size();
        }
        ++at->second.lines;
    }

    void read_line(const std::string& raw) {
        if (raw.find('\0') != std::string::npos) error("holds a NUL byte; not a text file");
        const std::string line = trim(without_comment(raw));
        if (line.empty()) return;
        if (line.front() == '[') {
            open_section(line);
            return;
        }
        const size_t equals = line.find('=');
        // Only the first '=' splits the line, so a value may contain more of them. With no '=' at
        // all, the key is the whole line.
        const std::string key = trim(line.substr(0, equals));
        const std::string lowered = ascii_lower(key);
        if (equals == std::string::npos) {
            // This tests whether a number was found, not its value, so gauge00 counts. The check
            // runs before the switch and therefore applies in skipped sections as well: a gauge
            // without a value is an error, where other stray lines get a warning.
            if (numbered(lowered, "gauge")) error("'" + key + "' has no '=' and no gauge");
            warn("'" + line + "' is not a key=value line; skipped");
            return;
        }
        const std::string value = trim(line.substr(equals + 1));
        switch (section_) {
            case Section::none:
                if (numbered(lowered, "gauge"))
                    error("'" + key + "' lies outside any [WindowNN] section");
                warn("'" + key + "' lies outside any section; skipped");
                return;
            case Section::skipped:
                return;
            case Section::titles:
                read_title(key, value);
                return;
            case Section::window:
                read_window_key(key, value);
                return;
            case Section::colours:
                read_colour(key, value);
                return;
            case Section::view:
                read_view_key(key, value);
                return;
        }
    }

    void open_section(const std::string& line) {
        // This check also stops a lone "[", for which the size() - 2 below would wrap around. An
        // empty "[]" passes and is then warned about as an unknown section.
        if (line.back() != ']') error("section header '" + line + "' has no closing ']'");
        const std::string name = trim(line.substr(1, line.size() - 2));
        const std::string lowered = ascii_lower(name);
        // Keys must be unique within a section only, so the record starts afresh at each header.
        keys_.clear();
        // Names are compared in lower case but otherwise as written: [Window01] and [WINDOW01] are
        // the same section, [Window1] is a different one.
        if (!sections_.insert(lowered).second) {
            warn("section [" + name + "] appears a second time; its lines are skipped");
            section_ = Section::skipped;
            return;
        }
        if (lowered == "window titles") {
            section_ = Section::titles;
        } else if (std::optional<int> number = numbered(lowered, "window")) {
            section_ = Section::window;
            PanelWindow window;
            window.section = name;
            window.number = *number;
            window.line = line_;
            config_.windows.push_back(std::move(window));
        } else if (lowered == "8 bit colors") {
            section_ = Section::colours;
        } else if (lowered == "default view") {
            section_ = Section::view;
            view_ = View{};
            view_->line = line_;
            view_->section = name;
        } else {
            // [Views], [Vcockpit01] ...: nothing our host shows.
            section_ = Section::skipped;
            warn("section [" + name + "] is not one our host reads" +
                 did_you_mean(nearest_name(name, kSections)) + "; skipped");
        }
    }

    // Returns true for a key new to this section. The first value stands and later ones are
    // skipped with a warning, whatever the case of their letters. It records the key as it tests
    // it, so call it once per line.
    bool first_key(const std::string& key) {
        if (keys_.insert(ascii_lower(key)).second) return true;
        warn("'" + key + "' appears a second time in this section; skipped");
        return false;
    }

    // A repeat within one section is stopped by first_key, so the repeats gathered here come from
    // different sections: one unknown key in three windows gives a single warning ending in "(3
    // lines in all)".
    void unknown_key(const std::string& key, const std::vector<std::string>& known) {
        warn_once(key, "unknown key '" + key + "'" + did_you_mean(nearest_name(key, known)) +
                           "; skipped");
    }

    void read_title(const std::string& key, const std::string& value) {
        if (!first_key(key)) return;
        if (!numbered(ascii_lower(key), "window")) {
            warn("'" + key + "' is not a WindowNN title" +
                 did_you_mean(nearest_name(key, kTitleKeys)) + "; skipped");
            return;
        }
        // Kept aside with its line number, because the window it names may come later in the file.
        titles_.push_back({key, value, line_});
    }

    void read_window_key(const std::string& key, const std::string& value) {
        if (!first_key(key)) return;
        // The last window is the current one: open_section adds a window each time it enters the
        // window section, and at no other time.
        PanelWindow& window = config_.windows.back();
        const std::string lowered = ascii_lower(key);
        if (numbered(lowered, "gauge")) {
            if (window.gauges.size() >= kMaxGaugesPerWindow) {
                error("more than " + std::to_string(kMaxGaugesPerWindow) + " gauges in one window");
            }
            window.gauges.push_back(read_gauge(key, value));
        } else if (lowered == "file") {
            if (value.empty()) error("'" + key + "' names no bitmap");
            window.file = value;
            window.file_line = line_;
        } else if (lowered == "size_mm") {
            const std::vector<std::string> fields = split_fields(value);
            if (fields.size() > 2) error(key + " takes a width and an optional height");
            window.size_mm_width = positive(fields[0], key + " width");
            if (fields.size() == 2) window.size_mm_height = positive(fields[1], key + " height");
        } else if (lowered == "window_size_ratio") {
            const std::optional<double> ratio = number(value);
            // Written as !(x > 0) so that "nan", which the number parser accepts, is refused as
            // well; "inf" fails the upper limit.
            if (!ratio || !(*ratio > 0) || *ratio > kMaxWindowSizeRatio) {
                warn(key + " '" + value + "' is not a number above 0 and up to " +
                     std::to_string(int(kMaxWindowSizeRatio)) +
                     "; the background keeps its height");
            } else {
                window.size_ratio = *ratio;
            }
        } else if (lowered == "position") {
            const std::optional<int64_t> position = whole(value);
            if (!position || *position < 0 || *position > 8) {
                warn(key + " '" + value +
                     "' is not 0 to 8 (0 upper left .. 8 lower right); the window is placed "
                     "upper left");
            } else {
                window.position = int(*position);
            }
        } else if (lowered == "visible") {
            if (value != "0" && value != "1") {
                warn(key + " '" + value + "' is neither 0 nor 1; the window is shown");
            } else {
                window.visible = value == "1";
            }
        } else if (lowered == "ident") {
            if (value.empty()) {
                warn("'" + key + "' names no ident; skipped");
            } else {
                window.ident = value;
            }
        } else {
            unknown_key(key, kWindowKeys);
        }
    }

    void read_colour(const std::string& key, const std::string& value) {
        if (!first_key(key)) return;
        const std::optional<int> number = numbered(ascii_lower(key), "color");
        if (!number || *number > 255) {
            if (number) {
                warn(key + ": an 8-bit palette has colours 0 to 255; skipped");
            } else {
                unknown_key(key, kColourKeys);
            }
            return;
        }
        const std::vector<std::string> fields = split_fields(value);
        uint8_t channels[3] = {};
        // The count is tested first, and the loop stops at the first bad channel, so fields[i] is
        // not read past its end. A colour is stored whole or not at all.
        bool good = fields.size() == 3;
        for (size_t i = 0; good && i < 3; ++i) {
            const std::optional<int64_t> c = whole(fields[i]);
            good = c && *c >= 0 && *c <= 255;
            if (good) channels[i] = uint8_t(*c);
        }
        if (!good) {
            warn(key + " '" + value + "' is not r, g, b, each 0 to 255; skipped");
            return;
        }
        config_.colours.push_back({*number, Rgb{channels[0], channels[1], channels[2]}, line_});
    }

    void read_view_key(const std::string& key, const std::string& value) {
        if (!first_key(key)) return;
        const std::string lowered = ascii_lower(key);
        // Picks the member that the key fills, so that the range check and the assignment are
        // written once for all four. view_ is set here, since open_section fills it on entering
        // this section.
        std::optional<int32_t>* field = lowered == "x"        ? &view_->x
                                        : lowered == "y"      ? &view_->y
                                        : lowered == "size_x" ? &view_->width
                                        : lowered == "size_y" ? &view_->height
                                                              : nullptr;
        if (!field) {
            unknown_key(key, kViewKeys);
            return;
        }
        const bool across = lowered == "x" || lowered == "size_x";
        const int32_t limit = across ? kScreenUnitsAcross : kScreenUnitsDown;
        const bool size = lowered.rfind("size_", 0) == 0;
        const std::optional<int64_t> n = whole(value);
        // An offset may be 0, but a size must be at least 1. The upper limit follows the axis: the
        // X keys use the units across, the Y keys the units down.
        if (!n || *n < (size ? 1 : 0) || *n > limit) {
            warn(key + " '" + value + "' is not a whole number " + (size ? "1" : "0") + " to " +
                 std::to_string(limit) + " (screen units, " + std::to_string(kScreenUnitsAcross) +
                 " across, " + std::to_string(kScreenUnitsDown) + " down); no view is outlined");
            // One bad value rules out the whole view. The flag also keeps finish_view from adding
            // a second warning that this key is missing.
            view_->bad = true;
            return;
        }
        *field = int32_t(*n);
        (across ? view_->x_line : view_->y_line) = line_;
    }

    // Reads "mod!Alt, 10, -5, 200" as module "mod", gauge "Alt", x 10, y -5 and width 200, with no
    // height set. Negative positions are allowed within the limit, but sizes start at 1. A fault
    // here is an error, not a warning, so no gauge goes missing from the panel unnoticed.
    PanelGaugeLine read_gauge(const std::string& key, const std::string& value) {
        const std::vector<std::string> fields = split_fields(value);
        // The count must be checked before the fields are indexed below. A trailing comma counts
        // as a field: "Alt, 10, 5," has four, and its empty width is then refused as no whole
        // number.
        if (fields.size() < 3 || fields.size() > 5) {
            error(key + " has " + std::to_string(fields.size()) +
                  " fields; a gauge line is <gauge>, x, y[, width[, height]]");
        }
        PanelGaugeLine gauge;
        gauge.key = key;
        gauge.line = line_;
        const std::string& name = fields[0];
        const size_t bang = name.find('!');
        if (bang == std::string::npos) {
            gauge.gauge_name = name;
        } else {
            gauge.module_name = trim(name.substr(0, bang));
            gauge.gauge_name = trim(name.substr(bang + 1));
            if (gauge.module_name.empty()) error(key + ": no module before '!' in '" + name + "'");
            if (gauge.gauge_name.find('!') != std::string::npos)
                error(key + ": '" + name + "' holds more than one '!'");
        }
        if (gauge.gauge_name.empty()) error(key + " names no gauge");
        gauge.x = integer(fields[1], key + " x", -kMaxPanelCoordinate, kMaxPanelCoordinate);
        gauge.y = integer(fields[2], key + " y", -kMaxPanelCoordinate, kMaxPanelCoordinate);
        if (fields.size() >= 4)
            gauge.width = integer(fields[3], key + " width", 1, kMaxPanelGaugeSide);
        if (fields.size() == 5)
            gauge.height = integer(fields[4], key + " height", 1, kMaxPanelGaugeSide);
        return gauge;
    }

    static std::optional<int64_t> whole(const std::string& text) {
        return panel_whole_number(text);
    }

    // The whole text must be used up, so "12mm" gives nothing instead of 12. The parser ignores
    // the locale, so the decimal mark is a point everywhere. It takes no leading '+', which
    // panel_whole_number does accept.
    static std::optional<double> number(const std::string& text) {
        double value = 0;
        const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || status != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return value;
    }

    // The range check is done on the 64-bit value, before it is narrowed, so a number too large
    // for 32 bits is refused and not wrapped.
    int32_t integer(const std::string& text, const std::string& what, int32_t low, int32_t high) {
        const std::optional<int64_t> value = whole(text);
        if (!value) error(what + " '" + text + "' is not a whole number");
        if (*value < low || *value > high) {
            error(what + " " + text + " is not within " + std::to_string(low) + ".." +
                  std::to_string(high));
        }
        return int32_t(*value);
    }

    double positive(const std::string& text, const std::string& what) {
        const std::optional<double> value = number(text);
        if (!value || !(*value > 0) || *value > 1e6) {
            error(what + " '" + text + "' is not a positive number up to 1000000");
        }
        return *value;
    }

    // The steps depend on their order. Titles are matched while the full list of windows still
    // exists, so a title for a window that is dropped later is not called unknown. The count of
    // unshown warnings comes after the last call that can warn.
    void finish() {
        for (const auto& [name, repeated] : repeated_) {
            if (repeated.shown && repeated.lines > 1) {
                config_.warnings[repeated.warning] +=
                    " (" + std::to_string(repeated.lines) + " lines in all)";
            }
        }
        for (const Title& title : titles_) {
            bool found = false;
            for (PanelWindow& window : config_.windows) {
                // The key is compared with the section name as written, not by number: the title
                // "Window01" fits [Window01] but not [Window1].
                if (same_name(window.section, title.key)) {
                    window.title = title.text;
                    found = true;
                }
            }
            if (!found) {
                // Points the message at the title's own line, since reading has ended and line_
                // still holds the last line of the file.
                line_ = title.line;
                warn("title " + title.key + " names no [" + title.key + "] section");
            }
        }
        finish_view();
        std::vector<PanelWindow> drawn;
        for (PanelWindow& window : config_.windows) {
            if (window.title.empty()) {
                // The number has at most four digits, so the longest name, "Window 9999", fits in
                // the 16 bytes with its end mark.
                char name[16];
                std::snprintf(name, sizeof name, "Window %02d", window.number);
                window.title = name;
            }
            line_ = window.line;
            if (window.gauges.empty() && !window.file) {
                warn(section_label(window) + " places no gauge and has no bitmap; skipped");
                continue;
            }
            if (window.gauges.empty())
                warn(section_label(window) + " places no gauge; its bitmap is drawn alone");
            drawn.push_back(std::move(window));
        }
        config_.windows = std::move(drawn);
        if (unshown_) {
            // Added directly to the list: warn would only count this line too, as the list is
            // already full.
            config_.warnings.push_back(config_.path + ": ... and " + std::to_string(unshown_) +
                                       " more warning" + (unshown_ == 1 ? "" : "s") +
                                       " like these");
        }
        if (config_.windows.empty()) {
            fail(config_.path, "holds no [WindowNN] section: there is no panel window to draw");
        }
    }

    void finish_view() {
        // With no view section there is nothing to check, and a bad one has already been warned
        // about.
        if (!view_ || view_->bad) return;
        line_ = view_->line;
        const char* names[] = {"X", "Y", "SIZE_X", "SIZE_Y"};
        const std::optional<int32_t>* fields[] = {&view_->x, &view_->y, &view_->width,
                                                  &view_->height};
        std::string missing;
        for (int i = 0; i < 4; ++i) {
            if (!*fields[i]) missing += (missing.empty() ? "" : ", ") + std::string(names[i]);
        }
        if (!missing.empty()) {
            warn("[" + view_->section + "] lacks " + missing + "; no view is outlined");
            return;
        }
        // Each axis: its offset and size must stay on the screen.
        struct Axis {
            const char* sum;
            int32_t offset, size, limit;
            int line;
            const char* way;
        };
        const Axis axes[] = {
            {"X + SIZE_X", *view_->x, *view_->width, kScreenUnitsAcross, view_->x_line, "across"},
            {"Y + SIZE_Y", *view_->y, *view_->height, kScreenUnitsDown, view_->y_line, "down"}};
        for (const Axis& a : axes) {
            // Each value fits the screen by itself, but the sum may not: with a limit of 100,
            // offset 60 and size 50 reach 110. Reaching the limit exactly is allowed. The first
            // axis that fails ends the check, so one warning is given.
            if (int64_t{a.offset} + a.size <= a.limit) continue;
            line_ = a.line;
            warn("[" + view_->section + "] " + a.sum + " is " + std::to_string(a.offset + a.size) +
                 ", past the screen's " + std::to_string(a.limit) + " units " + a.way +
                 "; no view is outlined");
            return;
        }
        config_.default_view =
            PanelView{*view_->x, *view_->y, *view_->width, *view_->height, view_->line};
    }

    // In none, each key=value line brings a warning or an error; in skipped, such lines pass
    // silently because the header was already warned about.
    enum class Section { none, titles, window, colours, view, skipped };
    struct Title {
        std::string key, text;  // key as written
        int line;
    };
    struct View {
        std::optional<int32_t> x, y, width, height;
        // x_line and y_line hold the line of the last accepted key of each axis, which the warning
        // about a sum past the screen names.
        int line = 0, x_line = 0, y_line = 0;
        bool bad = false;
        std::string section;  // as written
    };
    struct Repeated {
        size_t warning = 0;  // index in config_.warnings
        bool shown = false;  // false when it came past kMaxPanelWarnings
        int lines = 0;
    };

    PanelConfig config_;
    Section section_ = Section::none;
    std::set<std::string> sections_, keys_;  // lower case
    std::vector<Title> titles_;
    std::optional<View> view_;
    std::map<std::string, Repeated> repeated_;
    int line_ = 0;
    size_t unshown_ = 0;  // warnings past kMaxPanelWarnings
};

}  // namespace

// The size is checked before any line is read. The path is not opened here; it only names the file
// in messages, so text from any source can be parsed.
PanelConfig parse_panel_config(const std::string& text, const std::string& path) {
    if (text.size() > kMaxPanelConfigBytes) {
        fail(path, "is larger than " + std::to_string(kMaxPanelConfigBytes) +
                       " bytes; a panel configuration file is a few kilobytes");
    }
    return Reader(path).read(text);
}

PanelConfig load_panel_config(const std::string& path) {
    // One byte past the limit tells an oversized file without reading it all.
    const std::vector<uint8_t> bytes =
        read_input_file(path, kMaxPanelConfigBytes, {.folder = "is a folder, not a panel file"});
    const std::string text(bytes.begin(), bytes.end());
    return parse_panel_config(text, path);
}

// Reads a decimal number that must fill the whole text. Empty text, a lone "+", "1.5", inner or
// outer spaces, and values beyond 64 bits all give nullopt; "+7" gives 7. The '+' is stepped over
// by hand because std::from_chars does not accept it.
std::optional<int64_t> panel_whole_number(const std::string& text) {
    int64_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    const auto [end, status] = std::from_chars(first, last, value);
    if (text.empty() || status != std::errc() || end != last) return std::nullopt;
    return value;
}

std::string section_label(const PanelWindow& window) { return "[" + window.section + "]"; }

// Puts the name back in the form the user wrote, with '!' only if a module was given, so messages
// and suggestions can be compared with the file.
std::string written_name(const PanelGaugeLine& line) {
    return line.module_name.empty() ? line.gauge_name : line.module_name + "!" + line.gauge_name;
}

std::string gauge_line_label(const PanelGaugeLine& line) {
    return "line " + std::to_string(line.line) + ": " + line.key + " '" + written_name(line) + "'";
}

}  // namespace gaugehost
