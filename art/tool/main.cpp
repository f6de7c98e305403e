// gauge-art: draws every bitmap of one gauge into a folder, as the 8-bit BMP
// files the gauge's module links as resources.
//
//   gauge-art <gauge> <out_dir> [--png] [--ids <id>,<id>,...]
//
// writes <out_dir>/<resource id as 4 lowercase hex digits>.bmp for each
// bitmap (and, with --png, a .png beside it for looking at). With --ids
// (the ids the gauge's .rc links, as the build passes them) it fails unless
// the artwork draws exactly those bitmaps. Errors go to stderr with exit
// status 1.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "art/art_error.h"
#include "art/bmp.h"
#include "art/canvas.h"
#include "art/tool/artwork_registry.h"

namespace {

using gaugeart::ArtError;

// Sorts the names because the registry has no fixed order, so the error message reads the same
// whatever order the registrations ran in.
std::string known_gauges() {
    std::vector<std::string> names;
    for (const gaugeart::GaugeArtwork& artwork : gaugeart::registered_artwork()) {
        names.push_back(artwork.gauge);
    }
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    return list;
}

// Scans the whole registry instead of stopping at the first match, so that a doubled name is an
// error and not a choice made by registration order. The result refers into the registry's own
// vector, so a later registration could invalidate it.
const gaugeart::GaugeArtwork& find_artwork(std::string_view gauge) {
    const gaugeart::GaugeArtwork* found = nullptr;
    for (const gaugeart::GaugeArtwork& artwork : gaugeart::registered_artwork()) {
        if (artwork.gauge != gauge) continue;
        if (found)
            throw ArtError("gauge '" + std::string(gauge) + "' has two artwork registrations");
        found = &artwork;
    }
    if (!found) {
        throw ArtError("no artwork for gauge '" + std::string(gauge) +
                       "' (known: " + known_gauges() + ")");
    }
    return *found;
}

// Pads to four digits, so 0xff gives "00ff". A 16-bit id needs at most four digits, which fit the
// buffer with the terminator. Error messages use it too, so they show ids as the file names do.
std::string file_stem(uint16_t resource_id) {
    char name[8];
    std::snprintf(name, sizeof name, "%04x", resource_id);
    return name;
}

// The set iterates in ascending order, so two lists in one message can be compared by eye.
std::string id_list(const std::set<uint16_t>& ids) {
    std::string list;
    for (uint16_t id : ids) list += (list.empty() ? "" : ", ") + file_stem(id);
    return list.empty() ? "none" : list;
}

// "1000,2000,00ff" -> {0x1000, 0x2000, 0x00ff}
std::set<uint16_t> parse_ids(std::string_view text) {
    // A set, so order and repeats in the text do not matter when draw_gauge compares it with what
    // was drawn.
    std::set<uint16_t> ids;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string item(text.substr(0, comma));
        char* end = nullptr;
        const unsigned long id = std::strtoul(item.c_str(), &end, 16);
        // An empty item, as in "1000,,2000", needs its own test because strtoul stops at the
        // terminator there just as after a good number. A number too big for unsigned long comes
        // back as ULONG_MAX, so the range test catches it as well.
        if (item.empty() || *end != '\0' || id > 0xFFFF)
            throw ArtError("--ids: '" + item + "' is not a 16-bit hex bitmap id");
        ids.insert(static_cast<uint16_t>(id));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return ids;
}

// Checks the complete set of bitmaps before touching the disk, so a gauge that fails a check
// writes no files. The steps must stay in this order to keep that.
void draw_gauge(std::string_view gauge, const std::filesystem::path& out_dir, bool png,
                const std::optional<std::set<uint16_t>>& expected) {
    const gaugeart::GaugeArtwork& artwork = find_artwork(gauge);
    std::vector<gaugeart::ArtworkBitmap> bitmaps;
    try {
        bitmaps = artwork.draw();
    } catch (const ArtError& e) {
        // Adds the gauge's name to the artwork's own errors; exceptions of other types pass
        // through unchanged.
        throw ArtError("drawing " + std::string(gauge) + ": " + e.what());
    }
    if (bitmaps.empty()) throw ArtError("gauge '" + std::string(gauge) + "' drew no bitmaps");
    std::set<uint16_t> seen;
    for (const gaugeart::ArtworkBitmap& entry : bitmaps) {
        // Two bitmaps with one id would share a file name, and the second would replace the first.
        if (!seen.insert(entry.resource_id).second) {
            throw ArtError("gauge '" + std::string(gauge) + "' drew bitmap " +
                           file_stem(entry.resource_id) + " twice");
        }
    }
    // Compares whole sets, so a missing bitmap fails as surely as an extra one: drawing 1000 and
    // 2000 for a .rc that links 1000 and 3000 stops here. Without --ids there is nothing to
    // compare.
    if (expected && seen != *expected) {
        throw ArtError("gauge '" + std::string(gauge) + "' draws bitmaps " + id_list(seen) +
                       " but its .rc links " + id_list(*expected));
    }
    std::error_code error;
    // A folder that already exists is not an error here. The error_code form lets the message name
    // the folder.
    std::filesystem::create_directories(out_dir, error);
    if (error) throw ArtError(out_dir.string() + ": cannot be created: " + error.message());
    for (const gaugeart::ArtworkBitmap& entry : bitmaps) {
        const std::filesystem::path stem = out_dir / file_stem(entry.resource_id);
        try {
            gaugeart::write_bmp(entry.bitmap, stem.string() + ".bmp");
            // Made from the same 8-bit bitmap as the .bmp, so the picture to look at has been
            // through the palette too.
            if (png) gaugeart::write_png(gaugeart::expand(entry.bitmap), stem.string() + ".png");
        } catch (const ArtError& e) {
            throw ArtError(std::string(gauge) + " bitmap " + file_stem(entry.resource_id) + ": " +
                           e.what());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool png = false;
    bool usage_ok = argc >= 3;
    std::optional<std::string_view> ids;
    // Options start after the gauge and folder, and the first bad one ends the loop. Testing png
    // and ids makes a repeated option a usage error.
    for (int i = 3; usage_ok && i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--png" && !png) {
            png = true;
        } else if (arg == "--ids" && !ids && i + 1 < argc) {
            // Steps past the value so the loop does not read it as an option; an --ids with
            // nothing after it falls through to the usage error.
            ids = argv[++i];
        } else {
            usage_ok = false;
        }
    }
    if (!usage_ok) {
        std::fprintf(stderr, "usage: gauge-art <gauge> <out_dir> [--png] [--ids <id>,...]\n");
        return 1;
    }
    try {
        std::optional<std::set<uint16_t>> expected;
        // Parsed inside the try, so a malformed list is reported by its offending item and not by
        // the usage line. Without --ids, expected stays empty, which is different from holding an
        // empty set, and turns the comparison off.
        if (ids) expected = parse_ids(*ids);
        draw_gauge(argv[1], argv[2], png, expected);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gauge-art: error: %s\n", e.what());
        return 1;
    }
    return 0;
}
