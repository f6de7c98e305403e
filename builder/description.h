// A gauge as its description file states it, checked whole: names, size,
// pictures, elements in drawing order with their value maps, the mouse list.
// Everything here is already proved buildable: the source writer
// (module_source.h) turns it into records without checking anything again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "art/image.h"

namespace gaugebuild {

// One mistake or doubt, where it was written: "flaps.toml:12: element[2].pivot: ...".
struct Diagnostic {
    std::string file;
    int line = 0;         // 1-based; 0 when the file as a whole is meant
    std::string key;      // the key as a path: "element[2].pivot"; "" for the file
    std::string message;  // what is wrong, with "did you mean" where a name is close
    std::string text() const;
};

// Thrown when a description has errors: every one found, in file order.
struct DescriptionErrors {
    std::vector<Diagnostic> errors;
};

// One step of a value map, applied in order to the variable's value.
struct Step {
    enum Kind { kClamp, kScale, kOffset, kWrap, kWhole, kConstant };
    Kind kind = kConstant;
    double a = 0;  // clamp / wrap: low end; scale: factor (numerator); offset, constant: value
    double b = 0;  // clamp / wrap: high end; scale: denominator (1 unless given)
    std::optional<double> outside;  // clamp: what a value outside the range (or NaN) becomes
};

// A variable an element reads and the map from it to what the element uses.
// No map: the element shows the variable as it is (no callback).
struct ValueSource {
    int32_t token = 0;  // 0: no variable on this axis
    std::optional<std::vector<Step>> map;
    double first = 0;   // moving image: min; sprite: scale
    double second = 0;  // moving image: max
};

struct Picture {
    std::string path;  // as found on disk
    gaugeart::Bitmap8 bitmap;
};

struct NeedleRow {
    double value = 0;
    int32_t x = 0, y = 0;  // the background pixel the needle points towards
};

enum class ElementKind { kStatic, kNeedle, kMoving, kSprite };

struct Element {
    ElementKind kind = ElementKind::kStatic;
    int line = 0;  // of its [[element]]; the keys' own lines below, for messages
    int position_line = 0, pivot_line = 0, bitmap_line = 0;
    uint32_t resource_id = 0;            // the mask, where there is one, is resource_id + 3
    int32_t x = 0, y = 0;                // position
    int32_t offset_x = 0, offset_y = 0;  // needle pivot, sprite anchor
    bool pivot_outside = false;          // a needle turning about a point off its bitmap
    uint32_t image_flags = 0;
    std::vector<std::pair<int32_t, int32_t>> failures;  // key, action
    Picture picture;
    std::optional<Picture> mask;
    // Needle: `value`; moving image: `x`, `y`; sprite: `x`, `y`, `turn`.
    ValueSource value, axis_x, axis_y, turn;
    std::vector<NeedleRow> table;
    int32_t aux_x = 0, aux_y = 0, aux_word = 0;    // needle; host-interpreted
    float image_factor_x = 0, image_factor_y = 0;  // sprite; host-interpreted
    int32_t aux_word_1 = 0, aux_word_2 = 0;        // sprite; host-interpreted
};

struct MouseArea {
    int line = 0, box_line = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;  // relative to the parent
    int32_t cursor = -1;
    uint32_t help_id = 0;
    uint32_t event_id = 0;            // 0: sends nothing
    std::optional<uint32_t> value;    // sent with the event by a mouse function of the gauge
    std::vector<MouseArea> children;  // a parent when not empty
};

struct KeyEventSent {
    uint32_t event_id = 0, value = 0;
};

struct GaugeDescription {
    std::string file;         // the description file
    std::string module_name;  // file name without .gau
    std::string gauge_name;
    int width = 0, height = 0;
    uint32_t width_hint = 0;
    uint32_t image_base = 0x10000000;
    std::vector<Element> elements;  // drawing order; the first is the background
    MouseArea mouse;                // the top-level parent
    std::vector<KeyEventSent> after_install;
    std::vector<std::string> inputs;  // every file read: the description and its pictures
};

// Reads and checks `path`, looking for pictures in the description's folder
// and then in each of `picture_folders`. Throws DescriptionErrors; warnings
// go to `warnings`.
GaugeDescription read_description(const std::string& path,
                                  const std::vector<std::string>& picture_folders,
                                  std::vector<Diagnostic>& warnings);

}  // namespace gaugebuild
