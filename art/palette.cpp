/*
 * Reduces a true-colour picture to palette indices. Pinned colours keep their places at the front
 * of the palette and map exactly; the remaining colours are counted in a histogram and reduced by
 * median cut to at most the number of blend entries available. quantise counts the pixels,
 * choose_palette builds the palette and the colour-to-index map, and quantise then looks up each
 * pixel in that map. Ordered maps and full tie-breaking in the sort make the result depend only on
 * the picture and the request.
 */
#include "art/palette.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "art/art_error.h"

namespace gaugeart {

namespace {

struct ColourCount {
    Rgb colour;
    uint64_t count = 0;
};

int channel(Rgb colour, int axis) { return axis == 0 ? colour.r : axis == 1 ? colour.g : colour.b; }

int64_t squared_distance(Rgb a, Rgb b) {
    const int64_t dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// A median-cut box: a group of distinct blend colours with their pixel counts.
struct Box {
    std::vector<ColourCount> colours;
    double error = 0;  // pixel-weighted squared spread around the mean
    int widest_axis = 0;

    // Weighted by pixels: a channel at 10 in 3 pixels and at 50 in 1 averages 20. The box must not
    // be empty, or the division would be by zero.
    std::array<double, 3> mean() const {
        std::array<double, 3> sum{};
        uint64_t total = 0;
        for (const ColourCount& c : colours) {
            for (int axis = 0; axis < 3; ++axis)
                sum[axis] += double(channel(c.colour, axis)) * c.count;
            total += c.count;
        }
        for (double& s : sum) s /= double(total);
        return sum;
    }

    // Must run again whenever the colours change, since choose_blends picks boxes by error and
    // split cuts along widest_axis.
    void measure() {
        const std::array<double, 3> m = mean();
        std::array<double, 3> spread{};
        for (const ColourCount& c : colours) {
            for (int axis = 0; axis < 3; ++axis) {
                const double d = channel(c.colour, axis) - m[axis];
                spread[axis] += d * d * double(c.count);
            }
        }
        error = spread[0] + spread[1] + spread[2];
        widest_axis = 0;
        for (int axis = 1; axis < 3; ++axis) {
            // The strict comparison settles equal spreads in the order red, green, blue.
            if (spread[axis] > spread[widest_axis]) widest_axis = axis;
        }
    }

    // The occurring colour nearest the mean; ties go to the first in Rgb order.
    Rgb representative() const {
        // The mean itself may be a colour that the picture does not contain, so it serves only as
        // the target of the search.
        const std::array<double, 3> m = mean();
        Rgb best = colours.front().colour;
        double best_distance = std::numeric_limits<double>::infinity();
        for (const ColourCount& c : colours) {
            double d = 0;
            for (int axis = 0; axis < 3; ++axis) {
                const double delta = channel(c.colour, axis) - m[axis];
                d += delta * delta;
            }
            if (d < best_distance) {
                best_distance = d;
                best = c.colour;
            }
        }
        return best;
    }
};

// Splits the box at the pixel-weighted median of its widest axis; both halves
// keep at least one colour.
std::pair<Box, Box> split(Box box) {
    const int axis = box.widest_axis;
    std::sort(box.colours.begin(), box.colours.end(),
              [axis](const ColourCount& a, const ColourCount& b) {
                  const int ca = channel(a.colour, axis), cb = channel(b.colour, axis);
                  // The colours in a box are distinct, so falling back to the whole colour leaves
                  // no ties and the sorted order is fully determined.
                  return ca != cb ? ca < cb : a.colour < b.colour;
              });
    uint64_t total = 0;
    for (const ColourCount& c : box.colours) total += c.count;
    uint64_t running = 0;
    size_t cut = 1;
    // Stopping before the last colour leaves at least one for the high half. Counts 6, 2, 2 cut
    // after the first, as 2 * 6 >= 10; counts 1, 1, 8 never reach half in the loop and cut after
    // the second.
    for (size_t i = 0; i + 1 < box.colours.size(); ++i) {
        running += box.colours[i].count;
        cut = i + 1;
        if (2 * running >= total) break;
    }
    Box low, high;
    low.colours.assign(box.colours.begin(), box.colours.begin() + static_cast<ptrdiff_t>(cut));
    high.colours.assign(box.colours.begin() + static_cast<ptrdiff_t>(cut), box.colours.end());
    low.measure();
    high.measure();
    return {std::move(low), std::move(high)};
}

std::vector<Rgb> choose_blends(const std::map<Rgb, uint64_t>& histogram, int max_blends) {
    std::vector<Rgb> blends;
    // Few enough colours are kept exactly. An empty histogram also ends here, so the boxes below
    // are never empty.
    if (histogram.size() <= static_cast<size_t>(max_blends)) {
        for (const auto& [colour, count] : histogram) blends.push_back(colour);
        return blends;
    }
    std::vector<Box> boxes(1);
    for (const auto& [colour, count] : histogram) boxes[0].colours.push_back({colour, count});
    boxes[0].measure();
    while (boxes.size() < static_cast<size_t>(max_blends)) {
        // The box count stands for "none found yet", as it is not a valid index.
        size_t widest = boxes.size();
        for (size_t i = 0; i < boxes.size(); ++i) {
            // A box with one colour cannot be divided, however many pixels it stands for.
            if (boxes[i].colours.size() < 2) continue;
            if (widest == boxes.size() || boxes[i].error > boxes[widest].error) widest = i;
        }
        if (widest == boxes.size()) break;
        auto [low, high] = split(std::move(boxes[widest]));
        // The low half takes the place of the moved-from box and the high half goes right after
        // it.
        boxes[widest] = std::move(low);
        boxes.insert(boxes.begin() + static_cast<ptrdiff_t>(widest) + 1, std::move(high));
    }
    for (const Box& box : boxes) blends.push_back(box.representative());
    // Sorting by colour keeps the order of the splits out of the palette order.
    std::sort(blends.begin(), blends.end());
    return blends;
}

}  // namespace

namespace {

void check_request(const PaletteRequest& request, std::map<Rgb, uint8_t>& pinned_index) {
    if (request.entries < 1 || request.entries > 256) {
        throw ArtError("palette of " + std::to_string(request.entries) +
                       " entries: an 8-bit palette holds 1 to 256");
    }
    if (request.pinned.size() > static_cast<size_t>(request.entries)) {
        throw ArtError(std::to_string(request.pinned.size()) + " pinned colours do not fit a " +
                       std::to_string(request.entries) + "-entry palette");
    }
    for (size_t i = 0; i < request.pinned.size(); ++i) {
        // emplace refuses a key it already holds, which is how a repeated colour is found. The
        // limits above keep the position within 8 bits.
        if (!pinned_index.emplace(request.pinned[i], static_cast<uint8_t>(i)).second) {
            throw ArtError("colour " + to_string(request.pinned[i]) + " is pinned twice");
        }
    }
}

int blend_entries(const PaletteRequest& request) {
    const int free_entries = request.entries - static_cast<int>(request.pinned.size());
    // A negative max_blends means no limit of its own. With 16 entries and 4 pinned colours there
    // are 12 free: a limit of 6 gives 6, while 20 or -1 gives 12.
    return request.max_blends < 0 ? free_entries : std::min(request.max_blends, free_entries);
}

}  // namespace

Palette choose_palette(const std::map<Rgb, uint64_t>& histogram, const PaletteRequest& request) {
    std::map<Rgb, uint8_t> pinned_index;
    check_request(request, pinned_index);
    const int max_blends = blend_entries(request);
    // With no blend entry to map to, a single counted colour is already too many.
    if (max_blends == 0 && !histogram.empty()) {
        throw ArtError("colour " + to_string(histogram.begin()->first) +
                       " is not one of the palette's " + std::to_string(request.pinned.size()) +
                       " pinned colours");
    }
    const std::vector<Rgb> blends = choose_blends(histogram, max_blends);
    Palette palette;
    palette.colours = request.pinned;
    palette.colours.insert(palette.colours.end(), blends.begin(), blends.end());
    // Entries left over are filled with black at the end: 16 entries with 4 pinned and 5 blends
    // get 7.
    palette.colours.resize(static_cast<size_t>(request.entries), kPureBlack);
    palette.index_of = pinned_index;
    const size_t first_blend = request.pinned.size();
    for (const auto& [colour, count] : histogram) {
        size_t best = first_blend;
        int64_t best_distance = std::numeric_limits<int64_t>::max();
        for (size_t i = 0; i < blends.size(); ++i) {
            // The search covers the blends of all boxes, so a colour may map to one from a
            // neighbouring box if that is nearer. On equal distance the lower index wins.
            const int64_t d = squared_distance(colour, blends[i]);
            if (d < best_distance) {
                best_distance = d;
                best = first_blend + i;
            }
        }
        // emplace leaves an existing entry alone, so a pinned colour that also occurs in the
        // histogram keeps its pinned index.
        palette.index_of.emplace(colour, static_cast<uint8_t>(best));
    }
    return palette;
}

Bitmap8 quantise(const RgbImage& image, const PaletteRequest& request) {
    if (image.pixels.size() != static_cast<size_t>(image.width) * image.height ||
        image.pixels.empty()) {
        throw ArtError("picture of " + std::to_string(image.width) + " x " +
                       std::to_string(image.height) + " holds " +
                       std::to_string(image.pixels.size()) + " pixels");
    }
    std::map<Rgb, uint8_t> pinned_index;
    check_request(request, pinned_index);
    const int max_blends = blend_entries(request);
    std::map<Rgb, uint64_t> histogram;  // ordered, so the cut does not depend on hashing
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const Rgb colour = image.pixels[i];
        // Pinned colours stay out of the histogram, so large areas of them neither pull the
        // averages nor use up blend entries.
        if (pinned_index.count(colour)) continue;
        if (max_blends == 0) {
            // Thrown here because the pixel's position is still known; choose_palette sees only
            // colours and counts.
            throw ArtError("pixel (" + std::to_string(i % image.width) + ", " +
                           std::to_string(i / image.width) + ") has colour " + to_string(colour) +
                           ", which is not one of the palette's " +
                           std::to_string(request.pinned.size()) + " pinned colours");
        }
        ++histogram[colour];
    }
    const Palette palette = choose_palette(histogram, request);
    Bitmap8 bitmap;
    bitmap.width = image.width;
    bitmap.height = image.height;
    bitmap.palette = palette.colours;
    bitmap.pixels.reserve(image.pixels.size());
    // Every colour in the picture was either pinned or counted, so this lookup finds an entry for
    // each pixel.
    for (const Rgb colour : image.pixels) bitmap.pixels.push_back(palette.index_of.at(colour));
    return bitmap;
}

}  // namespace gaugeart
