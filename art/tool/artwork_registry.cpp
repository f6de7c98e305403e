#include "art/tool/artwork_registry.h"

namespace gaugeart {

namespace {

// Built on first use, so registrations from other files' static objects
// cannot run before it exists.
std::vector<GaugeArtwork>& registry() {
    static std::vector<GaugeArtwork> artwork;
    return artwork;
}

}  // namespace

ArtworkRegistration::ArtworkRegistration(const char* gauge, DrawArtwork draw) {
    registry().push_back({gauge, draw});
}

const std::vector<GaugeArtwork>& registered_artwork() { return registry(); }

}  // namespace gaugeart
