/*
 * Rewrites the gauge lines of one window section and keeps the text of the other lines as it was,
 * then saves the result. edit_window_gauges splits the bytes into lines, find_window locates the
 * section, take_apart and rewritten change single lines, and the pieces are joined again with
 * their own line ends. save_panel_bytes wants both the bytes read earlier and the new ones, and
 * refuses to write when the file on disk no longer equals the former. A caller therefore reads
 * with read_panel_bytes, edits that text and passes both on.
 */
#include "host/panel_config/panel_edit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <set>
#include <span>

#include "host/input_file.h"
#include "host/output_file.h"
#include "host/panel_config/panel_config.h"
#include "host/text_match.h"

namespace gaugehost {

namespace {

// The reader's spaces (host/panel_config/panel_config.cpp): what trim takes.
constexpr const char* kSpaces = " \t\r\f\v";

std::string trim(std::string_view s) {
    const size_t first = s.find_first_not_of(kSpaces);
    if (first == std::string::npos) return "";
    return std::string(s.substr(first, s.find_last_not_of(kSpaces) - first + 1));
}

// Where a line's comment starts (';' or '//'), or its length.
size_t comment_start(std::string_view text) {
    // npos is the largest size_t, so min picks whichever marker comes first and yields npos only
    // when neither occurs.
    const size_t semicolon = text.find(';'), slashes = text.find("//");
    const size_t cut = std::min(semicolon, slashes);
    return cut == std::string::npos ? text.size() : cut;
}

// "gauge07" -> 7 as the reader numbers keys: one to four digits after the stem.
std::optional<int> key_number(const std::string& key, std::string_view stem) {
    // Only the key is lowered, so the stem must be passed in lower case.
    const std::string lowered = ascii_lower(key);
    if (lowered.size() <= stem.size() || lowered.compare(0, stem.size(), stem) != 0)
        return std::nullopt;
    const std::string digits = lowered.substr(stem.size());
    // The four-digit cap also keeps stoi within range; "gauge00012" is no gauge key here.
    if (digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(digits);
}

// "ADI ! Zantrel.ADI" -> "ADI!Zantrel.ADI": a name as the reader keeps it.
std::string read_name(const std::string& field) {
    const size_t bang = field.find('!');
    if (bang == std::string::npos) return field;
    return trim(field.substr(0, bang)) + "!" + trim(field.substr(bang + 1));
}

// One line of the file, split from its line end ("\n", "\r\n", or "" for a
// last line without one).
struct RawLine {
    std::string text, end;
};

// Joining each text and end in order gives the input back exactly. "a\r\nb" becomes {"a", "\r\n"}
// and {"b", ""}; empty input gives no lines.
std::vector<RawLine> split_lines(const std::string& bytes) {
    std::vector<RawLine> lines;
    for (size_t start = 0; start < bytes.size();) {
        const size_t nl = std::min(bytes.find('\n', start), bytes.size());
        // nl > start keeps nl - 1 inside this line; without it a file that begins with '\n' would
        // be indexed before its first byte. A '\r' without a '\n' after it stays in the text.
        const bool crlf = nl < bytes.size() && nl > start && bytes[nl - 1] == '\r';
        const size_t text_end = crlf ? nl - 1 : nl;
        lines.push_back({bytes.substr(start, text_end - start),
                         bytes.substr(text_end, std::min(nl + 1, bytes.size()) - text_end)});
        start = nl + 1;
    }
    return lines;
}

// A gauge line taken apart so that it can be put together again byte for
// byte: prefix (up to the first field: indent, key, '=' and spaces), the
// fields' text, the separators between them (spaces, ',', spaces), the gap
// after the last field and the tail (its comment).
struct GaugeLineParts {
    std::string prefix;
    size_t key_begin = 0, key_end = 0;  // the key within prefix
    std::vector<std::string> fields;
    std::vector<std::string> separators;  // fields.size() - 1
    std::string gap, tail;

    // Undoes take_apart when nothing was changed. It reads one separator fewer than there are
    // fields, so the two lists must be kept in step.
    std::string joined() const {
        std::string out = prefix;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i) out += separators[i - 1];
            out += fields[i];
        }
        return out + gap + tail;
    }
};

// The line must have its '=' before any comment, which holds for the lines find_window records.
// "gauge00 = a.b, 10 ,20  ; x" gives prefix "gauge00 = ", fields "a.b", "10", "20", separators ",
// " and " ,", gap of two spaces and tail "; x".
GaugeLineParts take_apart(const std::string& text) {
    GaugeLineParts parts;
    const size_t cut = comment_start(text);
    const size_t equals = text.find('=');
    parts.key_begin = text.find_first_not_of(kSpaces);
    parts.key_end = text.find_last_not_of(kSpaces, equals - 1) + 1;
    parts.tail = text.substr(cut);
    const std::string value = text.substr(equals + 1, cut - equals - 1);
    std::vector<std::string> raw;
    for (size_t start = 0;;) {
        const size_t comma = value.find(',', start);
        raw.push_back(value.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    std::string lead, trail;
    for (size_t i = 0; i < raw.size(); ++i) {
        const std::string& f = raw[i];
        const size_t first = f.find_first_not_of(kSpaces);
        const size_t last = first == std::string::npos ? f.size() : f.find_last_not_of(kSpaces) + 1;
        // A blank field's spaces all go to lead, and trail stays empty, so they are not written
        // twice.
        lead = f.substr(0, first == std::string::npos ? f.size() : first);
        const std::string core = first == std::string::npos ? "" : f.substr(first, last - first);
        if (i == 0) {
            parts.prefix = text.substr(0, equals + 1) + lead;
        } else {
            parts.separators.push_back(trail + "," + lead);
        }
        parts.fields.push_back(core);
        trail = first == std::string::npos ? "" : f.substr(last);
    }
    parts.gap = trail;
    return parts;
}

// The fields a gauge writes: name, x, y[, width[, height]].
std::vector<std::string> written_fields(const EditedGauge& g) {
    // Fields are told apart by position alone, so a height without a width would be read as the
    // width; edit_window_gauges refuses that before calling here.
    std::vector<std::string> fields = {g.name, std::to_string(g.x), std::to_string(g.y)};
    if (g.width) fields.push_back(std::to_string(*g.width));
    if (g.height) fields.push_back(std::to_string(*g.height));
    return fields;
}

// Whether a field's old text reads as the new value: it then stays as written.
bool same_field(size_t index, const std::string& old_text, const std::string& new_text) {
    if (index == 0) return read_name(old_text) == new_text;
    // Numbers are compared by value, so "+10" stays as written when the new value is 10. Old text
    // that is no number yields nullopt and gets replaced.
    const std::optional<int64_t> a = panel_whole_number(old_text), b = panel_whole_number(new_text);
    return a && b && *a == *b;
}

// The line's new text; `parts` as it was.
std::string rewritten(GaugeLineParts parts, const std::vector<std::string>& fields) {
    // Length up to the end of the last field, which is what decides the column of a comment.
    const size_t old_length = parts.joined().size() - parts.gap.size() - parts.tail.size();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i < parts.fields.size() && same_field(i, parts.fields[i], fields[i])) continue;
        if (i < parts.fields.size()) {
            parts.fields[i] = fields[i];
        } else {
            parts.fields.push_back(fields[i]);
        }
    }
    // Drops fields the gauge no longer has, such as a width and height that were removed.
    parts.fields.resize(fields.size());
    // An added field copies the line's last separator, so "a,1,2" continues with "," and not ", ".
    while (parts.separators.size() + 1 < parts.fields.size())
        parts.separators.push_back(parts.separators.empty() ? ", " : parts.separators.back());
    // written_fields gives at least three fields, so the subtraction cannot wrap.
    parts.separators.resize(parts.fields.size() - 1);
    // A comment set off by spaces stays in its column while there is room.
    const size_t new_length = parts.joined().size() - parts.gap.size() - parts.tail.size();
    if (!parts.tail.empty() && !parts.gap.empty() &&
        parts.gap.find_first_not_of(' ') == std::string::npos) {
        // The gap gives up what the fields gained: with three spaces before the comment, y going
        // from 2 to 200 leaves one. It is signed because room can fall below zero, and one space
        // is the least that remains. A gap holding tabs is left alone.
        const long room = long(parts.gap.size()) - (long(new_length) - long(old_length));
        parts.gap.assign(size_t(std::max(1L, room)), ' ');
    }
    return parts.joined();
}

// The name goes into the line without quoting, so characters that would split the line, start a
// comment or end the line are refused. The first rule broken throws.
void check_name(const std::string& path, const std::string& name) {
    auto refuse = [&](const std::string& why) {
        fail(path, "gauge name '" + name + "' cannot stand on a gauge line: " + why);
    };
    if (name.empty() || trim(name) != name) refuse("it is empty or begins or ends with a space");
    for (char c : name) {
        // The cast matters where char is signed: bytes of 0x80 and up, as in UTF-8 names, would
        // otherwise compare as negative and be refused.
        if (uint8_t(c) < 0x20 || c == 0x7f) refuse("it holds a control character");
    }
    if (name.find_first_of(",;=") != std::string::npos || name.find("//") != std::string::npos)
        refuse("it holds ',', ';', '=' or '//'");
    const size_t bang = name.find('!');
    if (bang != std::string::npos &&
        (name.find('!', bang + 1) != std::string::npos || trim(name.substr(0, bang)).empty() ||
         trim(name.substr(bang + 1)).empty()))
        refuse("module!gauge takes one '!' with a name on each side");
}

// Where a window's lines lie in the file.
struct WindowLines {
    size_t header = 0;                   // index of the [WindowNN] line
    size_t last_filled = 0;              // its section's last non-blank line
    std::vector<size_t> gauges;          // its gauge lines (each key's first), in file order
    std::map<std::string, size_t> keys;  // lower-cased key -> line index
    int highest = -1;                    // the highest gauge number of any of its gauge lines
};

// The first [WindowNN] section named `section`, as the reader finds it.
std::optional<WindowLines> find_window(const std::vector<RawLine>& lines,
                                       const std::string& section) {
    std::optional<WindowLines> found;
    // Names of all sections met so far, so that only the first of a name can match and a later
    // duplicate is passed over.
    std::set<std::string> sections;
    bool inside = false, done = false;
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        std::string_view text = lines[i].text;
        // A byte-order mark would otherwise hide the '[' of a header on the first line.
        if (i == 0 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        const std::string code = trim(text.substr(0, comment_start(text)));
        if (!code.empty() && code.front() == '[') {
            // Any line starting with '[' ends the window, even one that lacks its ']'.
            if (inside) done = true;
            if (done || code.back() != ']') continue;
            const std::string name = trim(code.substr(1, code.size() - 2));
            const bool first = sections.insert(ascii_lower(name)).second;
            if (first && same_name(name, section) && key_number(name, "window")) {
                inside = true;
                found = WindowLines{};
                // Starting at the header lets an empty section take its new lines directly below
                // it.
                found->header = found->last_filled = i;
            }
            continue;
        }
        if (!inside) continue;
        // Tests the full text, not the code, so a line holding only a comment counts as filled.
        if (!trim(text).empty()) found->last_filled = i;
        const size_t equals = code.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trim(code.substr(0, equals));
        const std::optional<int> number = key_number(key, "gauge");
        if (!number) continue;
        // Raised before the duplicate test, so a new gauge's number also clears those of repeated
        // keys.
        found->highest = std::max(found->highest, *number);
        // emplace fails for a key seen before; that later line is not listed, so an edit copies it
        // through unchanged.
        if (found->keys.emplace(ascii_lower(key), i).second) found->gauges.push_back(i);
    }
    return found;
}

}  // namespace

// A 64-bit FNV-1a hash of the bytes, printed as 16 hex digits with leading zeros, so equal
// contents give equal text.
std::string panel_file_version(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : bytes) {
        // Without the cast a byte above 0x7f could be sign-extended and flip the upper bits too.
        hash ^= uint8_t(c);
        hash *= 0x100000001b3ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string read_panel_bytes(const std::string& path) {
    const std::vector<uint8_t> bytes =
        read_input_file(path, kMaxPanelConfigBytes, {.folder = "is a folder, not a panel file"});
    // Exactly 1048576 bytes pass this test; one more fails.
    if (bytes.size() > kMaxPanelConfigBytes) {
        fail(path, "is larger than " + std::to_string(kMaxPanelConfigBytes) +
                       " bytes; a panel configuration file is a few kilobytes");
    }
    return std::string(bytes.begin(), bytes.end());
}

// The list is the window's complete wanted set: an entry with a key rewrites that line where it
// stands, one without a key is added, and a listed gauge line whose key is absent is deleted.
// edit.keys answers the list entry by entry.
PanelEdit edit_window_gauges(const std::string& bytes, const std::string& path,
                             const std::string& section, const std::vector<EditedGauge>& gauges) {
    const std::vector<RawLine> lines = split_lines(bytes);
    const std::optional<WindowLines> window = find_window(lines, section);
    if (!window) fail(path, "has no [" + section + "] section to edit");

    // Each kept line's new text, by line index; new lines in list order.
    std::map<size_t, std::string> kept;
    std::vector<std::string> added;
    PanelEdit edit;
    // The window's last gauge line serves as the pattern for added ones: indent, spelling of the
    // key, and spacing.
    const std::optional<GaugeLineParts> style =
        window->gauges.empty() ? std::nullopt
                               : std::optional(take_apart(lines[window->gauges.back()].text));
    // Counted before deletions, so removing gauge07 while adding one gives gauge08. With no gauge
    // lines highest is -1 and numbering starts at 0.
    int next = window->highest + 1;
    for (const EditedGauge& g : gauges) {
        check_name(path, g.name);
        if (g.height && !g.width) fail(path, "gauge '" + g.name + "' has a height without a width");
        const std::vector<std::string> fields = written_fields(g);
        if (g.key) {
            auto at = window->keys.find(ascii_lower(*g.key));
            if (at == window->keys.end())
                fail(path, "[" + section + "] has no gauge line '" + *g.key + "'");
            // Checked by line index, so "gauge00" and "Gauge00" count as the same line.
            if (kept.count(at->second))
                fail(path, "'" + *g.key + "' is listed twice for [" + section + "]");
            kept[at->second] = rewritten(take_apart(lines[at->second].text), fields);
            edit.keys.push_back(*g.key);
            continue;
        }
        if (next > 9999)
            fail(path, "[" + section + "] has no gauge number left (gauge9999 is the last)");
        char number[16];
        std::snprintf(number, sizeof number, "%02d", next++);
        GaugeLineParts parts;
        std::string key;
        if (style) {
            parts = *style;
            std::string written =
                parts.prefix.substr(parts.key_begin, parts.key_end - parts.key_begin);
            // Strips the old number and keeps the spelling: "Gauge07" leaves "Gauge", which
            // becomes "Gauge08".
            while (!written.empty() && written.back() >= '0' && written.back() <= '9')
                written.pop_back();
            key = written + number;
            parts.prefix.replace(parts.key_begin, parts.key_end - parts.key_begin, key);
            // The comment belongs to the old gauge and is dropped. The separators are kept, so
            // rewritten spaces the new fields like the pattern line.
            parts.gap.clear();
            parts.tail.clear();
            parts.fields.clear();
        } else {
            key = std::string("gauge") + number;
            parts.prefix = key + "=";
        }
        added.push_back(rewritten(parts, fields));
        edit.keys.push_back(key);
    }

    // New lines take the first line end found in the file, so a CR LF file gets CR LF.
    std::string ending = "\n";
    for (const RawLine& line : lines) {
        if (!line.end.empty()) {
            ending = line.end;
            break;
        }
    }
    // New lines follow the last gauge line, or the section's last filled line when it has no
    // gauges.
    const size_t after = window->gauges.empty() ? window->last_filled : window->gauges.back();
    const std::set<size_t> gauge_lines(window->gauges.begin(), window->gauges.end());
    std::vector<std::pair<RawLine, bool>> out;  // each line, and whether it is new or changed
    for (size_t i = 0; i < lines.size(); ++i) {
        const RawLine& line = lines[i];
        auto change = kept.find(i);
        if (change != kept.end()) {
            out.push_back({{change->second, line.end}, change->second != line.text});
        } else if (!gauge_lines.count(i)) {
            out.push_back({line, false});
        }  // else deleted
        // Comes after the branches above so that lines are still added here when line i itself was
        // deleted.
        if (i != after || added.empty()) continue;
        // A last line without its end keeps that: the last new line goes without.
        const bool last = line.end.empty();
        // If the file stops at "gauge00=a, 1, 2" without a line end, that line gains one and the
        // last added line goes without. When that line was deleted, the one before it already has
        // its end.
        if (last && !out.empty() && out.back().first.end.empty()) {
            out.back().first.end = ending;  // a change of that line too
            out.back().second = true;
        }
        for (size_t a = 0; a < added.size(); ++a)
            out.push_back({{added[a], last && a + 1 == added.size() ? "" : ending}, true});
    }
    for (size_t i = 0; i < out.size(); ++i) {
        edit.bytes += out[i].first.text + out[i].first.end;
        // Numbered from 1 in the new text; deleted lines leave no entry.
        if (out[i].second) edit.lines.push_back(int(i + 1));
    }
    return edit;
}

PanelSave save_panel_bytes(const std::string& path, const std::string& read,
                           const std::string& bytes, bool keep_backup) {
    // Compares the whole contents, so an edit made on disk since the read is not overwritten by
    // text based on the older file.
    if (read_panel_bytes(path) != read)
        throw PanelFileChanged(path + ": changed on disk since it was read");
    PanelSave save;
    // With nothing to change, neither a backup nor a write is made.
    if (bytes == read) return save;
    if (keep_backup) {
        // O_EXCL: a name that is taken, by anything, is passed over, never written.
        for (int n = 0; n <= 999 && save.backup.empty(); ++n) {
            // The names tried are .bak, then .bak1 up to .bak999.
            const std::string name = path + ".bak" + (n ? std::to_string(n) : "");
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 && errno == EEXIST) continue;
            // Any error but a taken name stops here, since a further name would not cure something
            // like a missing permission.
            if (fd < 0)
                fail(name, std::string("cannot keep the old file there: ") + std::strerror(errno));
            size_t done = 0;
            int error = 0;
            while (done < read.size() && !error) {
                // write may take only part of the data, so each round goes on from done; an
                // interrupted call is simply tried again.
                const ssize_t n = ::write(fd, read.data() + done, read.size() - done);
                if (n < 0 && errno != EINTR) error = errno;
                if (n > 0) done += size_t(n);
            }
            // fsync reports EINVAL for files that cannot be synchronised, which is no reason to
            // give up the backup.
            if (!error && ::fsync(fd) != 0 && errno != EINVAL) error = errno;
            // The descriptor is closed in either case, but an earlier error is the one reported.
            if (::close(fd) != 0 && !error) error = errno;
            if (error) {
                ::unlink(name.c_str());
                fail(name, std::string("cannot keep the old file there: ") + std::strerror(error));
            }
            save.backup = name;
        }
        if (save.backup.empty())
            fail(path, "has backups .bak to .bak999 already; none is overwritten");
    }
    // Reached only after a requested backup is complete, so the old contents still exist under
    // save.backup if this write fails.
    write_output_file(path,
                      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    save.written = true;
    return save;
}

}  // namespace gaugehost
