// Editing the gauge lines of a panel file in place, as a panel builder's
// editor saves a window: the file's bytes in, a window's new gauge list
// applied, the new bytes out, with every byte that no gauge's change touches
// kept as it was.
//
// What stays byte for byte: comments, blank lines, the order and spelling
// of keys and sections, unknown keys and sections, spacing around '=' and
// ',', trailing comments, CR LF or LF line ends, a byte-order mark, a last
// line without its line end. Lines are found the way the reader
// (host/panel_config/panel_config.h) finds them: the first [WindowNN] of a
// name, the first line of a gaugeNN key in it.
//
// - A changed line keeps its key as written, its separators and comment;
//   a field whose value is unchanged keeps its text ("+020" stays); fields
//   it gains take the line's last separator; fields it loses go. A comment
//   after spaces keeps its column where the new value leaves room.
// - An added gauge takes the window's next free number (the highest gaugeNN
//   the window's lines had when read, + 1; two digits, more past 99) and
//   the style of the window's last gauge line (its key's spelling, spacing,
//   separators; no comment), or "gaugeNN=name, x, y" when it has none. It
//   goes after the window's last gauge line (or after the section's last
//   non-blank line), with the file's line end.
// - A deleted gauge's line goes whole; nothing is renumbered.
//
// Saving writes over the file only if it still holds the bytes that were
// read; the old file can first be kept as FILE.bak (FILE.bak1, FILE.bak2,
// ... when that name is taken: a backup is never overwritten); the new bytes
// go to a temporary file in the same folder, flushed, then renamed over it
// (host/output_file.h), so a failed write keeps the old file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/error.h"

namespace gaugehost {

// One gauge of a window as the editor lists it.
struct EditedGauge {
    std::optional<std::string> key;  // as written ("gauge03"); nullopt: a gauge to add
    std::string name;                // written as given: "kestrav_compass", "ADI!Zantrel.ADI"
    int32_t x = 0, y = 0;
    std::optional<int32_t> width, height;  // a height only with a width
};

struct PanelEdit {
    std::string bytes;              // the new file
    std::vector<std::string> keys;  // each listed gauge's key, the new ones' included
    std::vector<int> lines;         // lines of the new file that changed or were added, from 1
};

// The file's version: FNV-1a 64 of its bytes, 16 lower-case hex digits.
std::string panel_file_version(std::string_view bytes);

// The file's bytes (at most kMaxPanelConfigBytes); HostError naming it.
std::string read_panel_bytes(const std::string& path);

// `bytes` with the gauge lines of window `section` ("Window00", any case)
// made `gauges`, the window's complete list in order: listed keys are kept
// or changed, keys not listed are deleted, gauges without a key are added.
// Throws HostError naming `path` for a section that is no window of the
// file, a key that is none of its gauges or is listed twice, a name that
// cannot stand on a gauge line, a height without a width, a window out of
// gauge numbers.
PanelEdit edit_window_gauges(const std::string& bytes, const std::string& path,
                             const std::string& section, const std::vector<EditedGauge>& gauges);

// The file on disk no longer holds the bytes it was read as.
struct PanelFileChanged : HostError {
    using HostError::HostError;
};

struct PanelSave {
    bool written = false;
    std::string backup;  // the backup made, a path beside the file; "" for none
};

// Writes `bytes` over `path`, which must still hold `read` (else
// PanelFileChanged, and nothing is written). Equal bytes write nothing.
// With `keep_backup`, the old file is first copied to the first free name
// of FILE.bak, FILE.bak1, FILE.bak2, ... Throws HostError naming the file
// when it cannot write; the old file then stays as it was.
PanelSave save_panel_bytes(const std::string& path, const std::string& read,
                           const std::string& bytes, bool keep_backup);

}  // namespace gaugehost
