// The one error type of the drawing kit and the gauge-art tool. Its message
// says which bitmap, pixel, colour or file is wrong; the tool prints it.
#pragma once

#include <stdexcept>
#include <string>

namespace gaugeart {

class ArtError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace gaugeart
