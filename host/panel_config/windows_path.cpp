/*
 * Resolves a written path against a folder on disk, one name at a time. Paths that name a drive or
 * begin with a separator are refused before the disk is looked at. Each name is first tried as
 * spelled, then compared by same_name with what the current folder holds; the first name without a
 * match ends the walk and leaves its folder, itself and a near name in the result.
 * describe_missing turns such a result into a message.
 */
#include "host/panel_config/windows_path.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "host/text_match.h"

namespace gaugehost {

namespace fs = std::filesystem;

namespace {

// A folder holds a few hundred names at most in a panel's tree; past this
// many, the case-insensitive search stops looking.
constexpr size_t kMaxNamesLooked = 100000;

// Empty parts are dropped, so doubled and trailing separators do not matter: a\\b/ gives a and b.
std::vector<std::string> split(const std::string& written) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : written) {
        if (c == '\\' || c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

}  // namespace

WindowsPathLookup find_windows_path(const std::string& folder, const std::string& written) {
    WindowsPathLookup out;
    if (written.size() >= 2 && written[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(written[0]))) {
        out.refused =
            "'" + written + "' names a drive; a panel's files are given relative to its folder";
        return out;
    }
    if (!written.empty() && (written[0] == '\\' || written[0] == '/')) {
        out.refused =
            "'" + written +
            "' starts at a drive's root; a panel's files are given relative to its folder";
        return out;
    }
    fs::path at = folder.empty() ? fs::path(".") : fs::path(folder);
    std::error_code code;
    for (const std::string& part : split(written)) {
        if (part == ".") continue;
        if (part == "..") {
            at /= "..";
            continue;
        }
        // The exact spelling wins over other cases and spares listing the folder.
        if (fs::exists(at / part, code)) {
            at /= part;
            continue;
        }
        std::vector<std::string> names;
        std::string found;
        // With the error code, a folder that cannot be listed yields no names, and the part is
        // reported missing instead of an exception leaving here.
        fs::directory_iterator entries(at, code), end;
        for (size_t looked = 0; !code && entries != end && looked < kMaxNamesLooked;
             entries.increment(code), ++looked) {
            const std::string name = entries->path().filename().string();
            // Listing order is unspecified, so among several matches the smallest name is kept:
            // MAIN.BMP before Main.bmp.
            if (same_name(name, part) && (found.empty() || name < found)) found = name;
            names.push_back(name);
        }
        if (found.empty()) {
            std::sort(names.begin(), names.end());
            out.folder = at.lexically_normal().string();
            out.missing = part;
            out.nearest = closest(part, names);
            return out;
        }
        at /= found;
    }
    out.path = at.lexically_normal().string();
    return out;
}

std::string describe_missing(const WindowsPathLookup& lookup) {
    if (!lookup.refused.empty()) return lookup.refused;
    return "no such file or folder '" + lookup.missing + "' in " + lookup.folder +
           (lookup.nearest.empty() ? "" : " (nearest there: '" + lookup.nearest + "')");
}

}  // namespace gaugehost
