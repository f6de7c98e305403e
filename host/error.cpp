#include "host/error.h"

namespace gaugehost {

void fail(const std::string& file, const std::string& what) {
    throw HostError(file.empty() ? what : file + ": " + what);
}

}  // namespace gaugehost
