// Matching names as people type them: case-insensitive equality, and the
// nearest of a list for "did you mean" hints.
#pragma once

#include <string>
#include <vector>

namespace gaugehost {

// ASCII lower case; panel files and gauge names are ASCII.
std::string ascii_lower(std::string text);

// Case-insensitive equality of names (gauges, modules, keys, file names).
bool same_name(const std::string& a, const std::string& b);

// The closest of `candidates` to `word` by edit distance, ignoring case, or
// "" when none is close: a slip of a letter or two, never most of the word.
std::string closest(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace gaugehost
