// The yardstick a general-purpose library sets: a gauge's scene (the same
// bitmaps, the same placements, the same frame size) drawn by Cairo and by
// pixman with their bilinear filter, the whole frame each time (the static
// elements below the first moving one composed once, as GaugeRenderer's base
// is). Keyed black becomes transparent, a window mask's (1, 1, 1) pixels the
// mask the element is drawn through, its painted pixels an overlay; needles
// are clear outside their bitmap, sprites repeat their edge (EXTEND_PAD).
#pragma once

#include <memory>
#include <vector>

#include "host/module/gauge_model.h"
#include "host/module/gauge_module.h"
#include "host/render/element_state.h"

namespace gaugebench {

enum class Library { kCairo, kPixman };

class LibraryScene {
  public:
    // `states` are the frames to be drawn, in turn; the placements each
    // needs are worked out here, so draw() costs only the drawing.
    LibraryScene(const gaugehost::GaugeModule& module, const gaugehost::GaugeModel& model,
                 const std::vector<gaugehost::ElementStates>& states, Library library);
    ~LibraryScene();
    // Draws the next frame of the states given; returns its pixels.
    const void* draw();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gaugebench
