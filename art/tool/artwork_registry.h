// How a gauge's artwork reaches the gauge-art tool: each
// gauges/<gauge>/artwork.cpp defines a function that draws all of that
// gauge's bitmaps and registers it under the gauge's folder name with one
// ArtworkRegistration object at namespace scope.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "art/image.h"

namespace gaugeart {

struct ArtworkBitmap {
    uint16_t resource_id = 0;  // written as <id in 4 lowercase hex digits>.bmp
    Bitmap8 bitmap;
};

using DrawArtwork = std::vector<ArtworkBitmap> (*)();

struct GaugeArtwork {
    std::string gauge;
    DrawArtwork draw = nullptr;
};

class ArtworkRegistration {
  public:
    ArtworkRegistration(const char* gauge, DrawArtwork draw);
};

// Every registration, in no particular order.
const std::vector<GaugeArtwork>& registered_artwork();

}  // namespace gaugeart
