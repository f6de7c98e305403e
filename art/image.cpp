/*
 * Builds, combines and converts the kit's pixel buffers. Sizes and positions are checked before
 * pixels are touched, since the buffers' own accessors do no bounds checks.
 */
#include "art/image.h"

#include <cstdio>

#include "art/art_error.h"

namespace gaugeart {

std::string to_string(Rgb colour) {
    // The longest text, "(255, 255, 255)", has 15 characters and fills the buffer exactly with its
    // terminator.
    char text[16];
    std::snprintf(text, sizeof text, "(%u, %u, %u)", unsigned{colour.r}, unsigned{colour.g},
                  unsigned{colour.b});
    return text;
}

RgbImage::RgbImage(int width_, int height_, Rgb fill) : width(width_), height(height_) {
    if (width <= 0 || height <= 0) {
        throw ArtError("picture size " + std::to_string(width) + " x " + std::to_string(height) +
                       " is not positive");
    }
    pixels.assign(static_cast<size_t>(width) * height, fill);
}

void paste_keyed(RgbImage& target, const RgbImage& source, int x, int y) {
    // The whole rectangle is tested before the first copy, so a refused paste leaves the target
    // untouched. In a target 100 wide, a source 10 wide fits at x = 90 but not at 91.
    if (x < 0 || y < 0 || x + source.width > target.width || y + source.height > target.height) {
        throw ArtError("a " + std::to_string(source.width) + " x " + std::to_string(source.height) +
                       " picture at (" + std::to_string(x) + ", " + std::to_string(y) +
                       ") does not fit a " + std::to_string(target.width) + " x " +
                       std::to_string(target.height) + " picture");
    }
    for (int sy = 0; sy < source.height; ++sy) {
        for (int sx = 0; sx < source.width; ++sx) {
            const Rgb colour = source.at(sx, sy);
            if (colour != kPureBlack) target.at(x + sx, y + sy) = colour;
        }
    }
}

RgbImage expand(const Bitmap8& bitmap) {
    if (bitmap.pixels.size() != static_cast<size_t>(bitmap.width) * bitmap.height) {
        throw ArtError("bitmap of " + std::to_string(bitmap.width) + " x " +
                       std::to_string(bitmap.height) + " holds " +
                       std::to_string(bitmap.pixels.size()) + " pixels");
    }
    // A 0 x 0 bitmap without pixels passes the count test above and is refused by this
    // constructor.
    RgbImage image(bitmap.width, bitmap.height);
    for (size_t i = 0; i < bitmap.pixels.size(); ++i) {
        const uint8_t index = bitmap.pixels[i];
        if (index >= bitmap.palette.size()) {
            throw ArtError("pixel " + std::to_string(i) + " uses palette index " +
                           std::to_string(index) + " of a " +
                           std::to_string(bitmap.palette.size()) + "-entry palette");
        }
        // Both buffers use the same row order without padding, so one running index serves both.
        image.pixels[i] = bitmap.palette[index];
    }
    return image;
}

}  // namespace gaugeart
