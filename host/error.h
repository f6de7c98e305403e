// The one error type of the host. Its message says where (file, record or
// field, address) and what is wrong; callers add context and rethrow, the CLI
// prints it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace gaugehost {

class HostError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "file: what" — the form every host error takes.
[[noreturn]] void fail(const std::string& file, const std::string& what);

// "0x1234ABCD" (or fewer digits, e.g. "0x2000" for a resource id): how
// addresses, ids and events appear in messages and reports.
std::string hex32(uint32_t value, int digits = 8);

}  // namespace gaugehost
