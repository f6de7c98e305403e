// Several gauge frames laid side by side on one sheet, each with its gauge
// name under it, as a panel builder would want to compare them.
#pragma once

#include <string>
#include <vector>

#include "host/render/frame.h"

namespace gaugehost {

struct SheetItem {
    std::string label;
    Frame frame;
};

Frame compose_sheet(const std::vector<SheetItem>& items);

}  // namespace gaugehost
