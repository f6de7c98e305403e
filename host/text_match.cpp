/*
 * Compares names without regard to ASCII case and finds the candidate the fewest edits away from a
 * word, with edit_distance() working on lowered copies.
 */
#include "host/text_match.h"

#include <algorithm>
#include <cstdint>

namespace gaugehost {

namespace {

size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // One row serves for the whole table: row[j] holds the previous line's distance until
            // it is overwritten, and diagonal keeps the one to its left. For cat and cut the
            // result is 1.
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return text;
}

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string closest(const std::string& word, const std::vector<std::string>& candidates) {
    // Names of a few dozen letters at most are compared; a longer word is
    // nobody's slip, and the distance table stays small.
    constexpr size_t kLongest = 256;
    if (word.size() > kLongest) return "";
    const std::string lowered = ascii_lower(word);
    std::string best;
    size_t best_distance = SIZE_MAX;
    for (const std::string& c : candidates) {
        if (c.size() > kLongest) continue;
        const size_t d = edit_distance(lowered, ascii_lower(c));
        if (d < best_distance) best_distance = d, best = c;
    }
    // Words of up to 5 letters may be 1 edit off, 6 to 8 letters 2, longer ones 3. With no
    // candidates best_distance stays SIZE_MAX and the answer is empty.
    const size_t allowed = std::max<size_t>(1, std::min<size_t>(3, word.size() / 3));
    return best_distance <= allowed ? best : "";
}

}  // namespace gaugehost
