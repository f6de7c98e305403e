// The colour names of CSS (and of most drawing tools), for --background.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/rgb.h"

namespace gaugehost::cli {

// "SteelBlue" -> (70, 130, 180): a CSS colour name in any case, or nullopt.
std::optional<Rgb> named_colour(const std::string& name);
// Every name, for "did you mean".
std::vector<std::string> colour_names();

}  // namespace gaugehost::cli
