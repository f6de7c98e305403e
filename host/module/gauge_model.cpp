/*
 * Collects the tokens by walking the elements in tree order and taking the source of each needle,
 * moving image axis and sprite block; a static image adds none.
 */
#include "host/module/gauge_model.h"

#include <algorithm>

namespace gaugehost {

std::vector<int32_t> tokens_read(const GaugeModel& model) {
    std::vector<int32_t> tokens;
    auto add = [&](const SimVarModel& var) {
        // Searching the result itself keeps first-seen order, which a sorted set would lose.
        if (var.token != 0 && std::find(tokens.begin(), tokens.end(), var.token) == tokens.end())
            tokens.push_back(var.token);
    };
    for (const ElementModel& e : model.elements) {
        if (e.needle) add(e.needle->source);
        if (e.moving_image) {
            add(e.moving_image->x.source);
            add(e.moving_image->y.source);
        }
        if (e.sprite) {
            add(e.sprite->x.source);
            add(e.sprite->y.source);
            add(e.sprite->turn.source);
        }
    }
    return tokens;
}

}  // namespace gaugehost
