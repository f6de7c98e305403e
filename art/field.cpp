/*
 * Reduces a canvas with alpha to a fully solid picture, one pixel at a time, on a field that
 * starts out black.
 */
#include "art/field.h"

#include <cmath>
#include <string>

#include "art/art_error.h"

namespace gaugeart {

namespace {

uint8_t over_matte(uint8_t premultiplied, uint8_t alpha, uint8_t matte) {
    // Adding 127 rounds the matte's share to nearest: matte 100 under alpha 128 adds 12827 / 255 =
    // 50.
    const int value = premultiplied + (matte * (255 - alpha) + 127) / 255;
    return static_cast<uint8_t>(value > 255 ? 255 : value);
}

}  // namespace

RgbImage key_on_field(const Canvas& layer, Rgb matte, double keep_coverage) {
    if (!(keep_coverage > 0 && keep_coverage <= 1)) {
        throw ArtError("keying threshold " + std::to_string(keep_coverage) + " is outside (0, 1]");
    }
    // Rounded up, so 0.5 asks for alpha 128 and drops 127. The result is at least 1, so empty
    // pixels stay field.
    const int least_alpha = static_cast<int>(std::ceil(keep_coverage * 255));
    RgbImage image(layer.width(), layer.height(), kPureBlack);
    for (int y = 0; y < layer.height(); ++y) {
        for (int x = 0; x < layer.width(); ++x) {
            const PremultipliedPixel p = layer.pixel(x, y);
            if (p.a < least_alpha) continue;
            Rgb colour{over_matte(p.r, p.a, matte.r), over_matte(p.g, p.a, matte.g),
                       over_matte(p.b, p.a, matte.b)};
            image.at(x, y) = colour == kPureBlack ? kKeyFloor : colour;
        }
    }
    return image;
}

}  // namespace gaugeart
