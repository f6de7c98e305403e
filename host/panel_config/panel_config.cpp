#include "host/panel_config/panel_config.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "host/error.h"

namespace gaugehost {

namespace {

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return s;
}

std::string trim(const std::string& s) {
    const char* spaces = " \t\r\f\v";
    const size_t first = s.find_first_not_of(spaces);
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(spaces) - first + 1);
}

// The line without its comment: ';' or '//' to the end.
std::string without_comment(const std::string& line) {
    size_t cut = line.find(';');
    const size_t slashes = line.find("//");
    if (slashes < cut) cut = slashes;
    return cut == std::string::npos ? line : line.substr(0, cut);
}

// "window07" -> 7; nullopt for anything else ("window", "windows", "window0x").
std::optional<int> window_number(const std::string& name) {
    constexpr std::string_view kPrefix = "window";
    if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0)
        return std::nullopt;
    const std::string digits = name.substr(kPrefix.size());
    if (digits.size() > 4) return std::nullopt;
    int number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

bool is_gauge_key(const std::string& key) {
    constexpr std::string_view kPrefix = "gauge";
    if (key.size() <= kPrefix.size() || key.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    for (size_t i = kPrefix.size(); i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9') return false;
    }
    return key.size() - kPrefix.size() <= 4;
}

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

class Reader {
  public:
    explicit Reader(const std::string& path) { config_.path = path; }

    PanelConfig read(const std::string& text) {
        size_t start = 0;
        int number = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            ++number;
            line_ = number;
            read_line(text.substr(start, end - start));
            start = end + 1;
        }
        finish();
        return std::move(config_);
    }

  private:
    [[noreturn]] void error(const std::string& what) const {
        fail(config_.path, "line " + std::to_string(line_) + ": " + what);
    }
    void warn(const std::string& what) {
        config_.warnings.push_back(config_.path + ": line " + std::to_string(line_) + ": " + what);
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
        const std::string key = lower(trim(line.substr(0, equals)));
        if (equals == std::string::npos) {
            if (is_gauge_key(key)) error("'" + key + "' has no '=' and no gauge");
            warn("'" + line + "' is not a key=value line; skipped");
            return;
        }
        const std::string value = trim(line.substr(equals + 1));
        switch (section_) {
            case Section::none:
                if (is_gauge_key(key)) error("'" + key + "' lies outside any [WindowNN] section");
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
        }
    }

    void open_section(const std::string& line) {
        if (line.back() != ']') error("section header '" + line + "' has no closing ']'");
        const std::string name = lower(trim(line.substr(1, line.size() - 2)));
        keys_.clear();
        if (!sections_.insert(name).second) {
            warn("section [" + name + "] appears a second time; its lines are skipped");
            section_ = Section::skipped;
            return;
        }
        if (name == "window titles") {
            section_ = Section::titles;
        } else if (std::optional<int> number = window_number(name)) {
            section_ = Section::window;
            PanelWindow window;
            window.section = name;
            window.number = *number;
            window.line = line_;
            config_.windows.push_back(std::move(window));
        } else {
            // [Views], [Default View], [Vcockpit01] ...: nothing we draw.
            section_ = Section::skipped;
            warn("section [" + name + "] is not a panel window; skipped");
        }
    }

    bool first_key(const std::string& key) {
        if (keys_.insert(key).second) return true;
        warn("'" + key + "' appears a second time in this section; skipped");
        return false;
    }

    void read_title(const std::string& key, const std::string& value) {
        if (!first_key(key)) return;
        if (!window_number(key)) {
            warn("'" + key + "' is not a WindowNN title; skipped");
            return;
        }
        titles_.push_back({key, value, line_});
    }

    void read_window_key(const std::string& key, const std::string& value) {
        if (!first_key(key)) return;
        PanelWindow& window = config_.windows.back();
        if (is_gauge_key(key)) {
            if (window.gauges.size() >= kMaxGaugesPerWindow) {
                error("more than " + std::to_string(kMaxGaugesPerWindow) +
                      " gauges in one window");
            }
            window.gauges.push_back(read_gauge(key, value));
        } else if (key == "file") {
            if (value.empty()) error("'file' names no bitmap");
            window.file = value;
        } else if (key == "size_mm") {
            const std::vector<std::string> fields = split_fields(value);
            if (fields.size() > 2) error("size_mm takes a width and an optional height");
            window.size_mm_width = positive(fields[0], "size_mm width");
            if (fields.size() == 2) window.size_mm_height = positive(fields[1], "size_mm height");
        } else if (key == "position") {
            window.position = value;
        } else if (key == "visible") {
            window.visible = value;
        } else if (key == "ident") {
            window.ident = value;
        } else {
            warn("unknown key '" + key + "'; skipped");
        }
    }

    PanelGaugeLine read_gauge(const std::string& key, const std::string& value) {
        const std::vector<std::string> fields = split_fields(value);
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
        if (fields.size() >= 4) gauge.width = integer(fields[3], key + " width", 1, kMaxPanelGaugeSide);
        if (fields.size() == 5)
            gauge.height = integer(fields[4], key + " height", 1, kMaxPanelGaugeSide);
        return gauge;
    }

    int32_t integer(const std::string& text, const std::string& what, int32_t low, int32_t high) {
        int64_t value = 0;
        const char* first = text.data();
        const char* last = text.data() + text.size();
        if (first != last && *first == '+') ++first;
        const auto [end, status] = std::from_chars(first, last, value);
        if (text.empty() || status != std::errc() || end != last) {
            error(what + " '" + text + "' is not a whole number");
        }
        if (status == std::errc::result_out_of_range || value < low || value > high) {
            error(what + " " + text + " is not within " + std::to_string(low) + ".." +
                  std::to_string(high));
        }
        return int32_t(value);
    }

    double positive(const std::string& text, const std::string& what) {
        double value = 0;
        const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || status != std::errc() || end != text.data() + text.size() ||
            !(value > 0) || value > 1e6) {
            error(what + " '" + text + "' is not a positive number up to 1000000");
        }
        return value;
    }

    void finish() {
        for (const Title& title : titles_) {
            bool found = false;
            for (PanelWindow& window : config_.windows) {
                if (window.section == title.key) {
                    window.title = title.text;
                    found = true;
                }
            }
            if (!found) {
                line_ = title.line;
                warn("title of " + title.key + " names no [" + title.key + "] section");
            }
        }
        for (PanelWindow& window : config_.windows) {
            if (window.title.empty()) {
                char name[16];
                std::snprintf(name, sizeof name, "Window %02d", window.number);
                window.title = name;
            }
            if (window.gauges.empty()) {
                line_ = window.line;
                error("[" + window.section + "] places no gauge");
            }
        }
        if (config_.windows.empty()) {
            fail(config_.path, "holds no [WindowNN] section: there is no panel window to draw");
        }
    }

    enum class Section { none, titles, window, skipped };
    struct Title {
        std::string key, text;
        int line;
    };

    PanelConfig config_;
    Section section_ = Section::none;
    std::set<std::string> sections_, keys_;
    std::vector<Title> titles_;
    int line_ = 0;
};

}  // namespace

PanelConfig parse_panel_config(const std::string& text, const std::string& path) {
    if (text.size() > kMaxPanelConfigBytes) {
        fail(path, "is larger than " + std::to_string(kMaxPanelConfigBytes) +
                       " bytes; a panel configuration file is a few kilobytes");
    }
    return Reader(path).read(text);
}

PanelConfig load_panel_config(const std::string& path) {
    std::error_code code;
    if (std::filesystem::is_directory(path, code)) fail(path, "is a folder, not a panel file");
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(path, std::string("cannot be opened: ") + std::strerror(errno));
    // One byte past the limit tells an oversized file without reading it all.
    std::string text(kMaxPanelConfigBytes + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    if (in.bad()) fail(path, std::string("cannot be read: ") + std::strerror(errno));
    text.resize(size_t(in.gcount()));
    return parse_panel_config(text, path);
}

bool same_name(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

}  // namespace gaugehost
