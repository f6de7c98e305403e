// Reducing a true-colour picture to an 8-bit palette.
//
// A gauge's bitmap table names some colours exactly (a dial colour, pure
// black for the keyed field); those are pinned: they take the first palette
// entries in the order given, and every pixel of exactly that colour uses
// its entry. Every other colour (antialiasing blends, shading) is a blend:
// it is drawn from a bounded number of extra entries, chosen by median cut
// over the picture's blend colours, and always maps to one of those extras,
// never to a pinned entry, so a blend next to the field cannot turn into
// the field. Each extra entry is a colour that really occurs in the picture
// (the one nearest its group's mean), so no invented colour appears either.
//
// The result is deterministic: the same picture and request give the same
// palette in the same order.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "art/image.h"

namespace gaugeart {

// What a bitmap asks of its palette: the colours it pins, its length, and
// how many entries the blends may take.
struct PaletteRequest {
    std::vector<Rgb> pinned;  // exact colours, first in the palette, in this order
    int entries = 256;        // length of the palette written, unused entries pure black
    int max_blends = -1;      // extra entries for other colours; -1: all that fit
};

// Throws if the pinned colours repeat or do not fit, or if the picture holds
// a colour that is not pinned while no blend entry is allowed.
Bitmap8 quantise(const RgbImage& image, const PaletteRequest& request);

// The palette quantise() chooses, from the picture's colours that are not
// pinned, each with the number of its pixels: for a picture too large to
// hold at once (an animation's frames), counted a part at a time. The same
// counts give the same palette as quantise() of the whole picture.
struct Palette {
    std::vector<Rgb> colours;         // request.entries long
    std::map<Rgb, uint8_t> index_of;  // every pinned and every counted colour
};
// Throws as quantise() does.
Palette choose_palette(const std::map<Rgb, uint64_t>& blends, const PaletteRequest& request);

}  // namespace gaugeart
