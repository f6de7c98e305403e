// Where each element stands after an update: what the element services
// computed from the variables and callbacks, and what the renderer draws.
#pragma once

#include <cstdint>
#include <vector>

namespace gaugehost {

struct ElementState {
    // Needle: its value (callback result, or the SimVar value without one).
    double needle_value = 0;
    // Moving image: the axis values as the callbacks gave them, unclamped.
    double axis_x = 0, axis_y = 0;
    // Sprite: the block values (0 for a block with neither token nor
    // callback), before the record's scales are applied.
    double sprite_x = 0, sprite_y = 0, sprite_turn = 0;
    bool updated = false;  // false until the first UpdateElements
};

// One state per element, indexed like GaugeModel::elements.
using ElementStates = std::vector<ElementState>;

}  // namespace gaugehost
