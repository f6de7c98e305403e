// A description's pictures read into the 8-bit bitmaps a module links: an
// 8-bit BMP is taken as it stands (its palette and indices, as the art kit
// wrote them); a PNG or a 24- or 32-bit BMP is quantised with the art kit's
// palette code, pure black pinned first so it stays the keyed colour. A PNG's
// transparent pixels (alpha under half) become pure black.
#pragma once

#include <stdexcept>
#include <string>

#include "art/image.h"

namespace gaugebuild {

// What is wrong with a picture file, without its name (the caller adds it).
struct PictureError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A side longer than this is refused before any pixel is read (the host's
// limit for a gauge bitmap).
inline constexpr int kMaxPictureSide = 4096;

gaugeart::Bitmap8 load_picture(const std::string& path);

// Pixels that are not pure black but nearly so (no channel above 24) next to
// a pure-black one and darker than the picture beside them, an edge blended
// toward black: on a panel they show as a dark fringe round the keyed field.
// Returns how many, and the first one's place.
struct Fringe {
    int pixels = 0;
    int x = 0, y = 0;
};
Fringe dark_fringe(const gaugeart::Bitmap8& bitmap);

}  // namespace gaugebuild
