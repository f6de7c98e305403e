// Paths as a panel file writes them, read the Windows way on a Linux file
// system: '\' and '/' both separate folders, ".." climbs, and each name
// matches a file or folder of any case ("main.BMP" finds "Main.bmp").
#pragma once

#include <optional>
#include <string>

namespace gaugehost {

struct WindowsPathLookup {
    std::string path;     // the file or folder found; "" when not found
    std::string folder;   // where the search stopped, when not found
    std::string missing;  // the name not found there, as written
    std::string nearest;  // the nearest name that folder holds, or ""
    std::string refused;  // why the path cannot be read at all ("" when it can)
};

// `written` relative to `folder`. A drive letter ("C:\...") or a path from
// a drive's root ("\Gauges") names no folder we can know: refused.
WindowsPathLookup find_windows_path(const std::string& folder, const std::string& written);

// "no such file 'main.bmp' in /x/panel (nearest there: 'Main2.bmp')", or
// the refusal, for messages.
std::string describe_missing(const WindowsPathLookup& lookup);

}  // namespace gaugehost
