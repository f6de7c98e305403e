// The page's files (host/web/page/), built into the binary so the page
// needs neither the source tree nor the network.
#pragma once

#include <string_view>
#include <vector>

namespace gaugehost {

struct PageAsset {
    std::string_view path;  // "/index.html"
    std::string_view bytes;
};

const std::vector<PageAsset>& page_assets();

}  // namespace gaugehost
