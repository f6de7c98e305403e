// A gauge's records as read from emulated memory: plain values, no
// pointers into the emulator except the addresses the services need to
// write back into (SimVar values, the root's host_record). Plain data: the
// reader that fills it is in gauge_reader.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gaugehost {

struct Point {
    int32_t x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct FailureEntry {
    int32_t key = 0, action = 0;
    bool operator==(const FailureEntry&) const = default;
};

struct SimVarModel {
    uint32_t address = 0;  // of the embedded SimVar
    int32_t token = 0;
    uint32_t value_pointer = 0, value_type = 0;
    double value = 0, previous_value = 0;
};

struct NonlinearityRow {
    Point point;
    double value = 0;
    std::array<uint32_t, 2> host_words{};
};

struct NeedleFields {
    SimVarModel source;
    uint32_t callback = 0;  // guest address, 0 for none
    std::array<uint32_t, 3> inner_words{};
    Point aux_point;
    uint32_t nonlinearity_address = 0;
    uint32_t nonlinearity_count = 0;
    std::vector<NonlinearityRow> nonlinearity;
    int32_t aux_word = 0;
};

struct MovingAxis {
    SimVarModel source;
    uint32_t callback = 0;
    double min = 0, max = 0;
    uint32_t reserved = 0;
};

struct MovingImageFields {
    MovingAxis x, y;
};

struct SpriteBlock {
    SimVarModel source;
    uint32_t callback = 0;
    double scale = 0;
};

struct SpriteFields {
    SpriteBlock x, y, turn;
    float image_factor_x = 0, image_factor_y = 0;
    int32_t aux_word_1 = 0, aux_word_2 = 0;
};

struct StaticImageFields {
    uint32_t host_record = 0;
    std::array<uint32_t, 4> host_words{};
};

struct ElementModel {
    uint32_t address = 0;
    uint32_t element_type = 0;
    uint32_t resource_id = 0;
    Point position, previous_position, offset;
    uint32_t gauge = 0, previous_element = 0, next_elements = 0;
    uint32_t failures_address = 0;
    std::vector<FailureEntry> failures;  // without the end record
    uint32_t image_flags = 0, special_flags = 0, reserved = 0;
    int parent = -1;            // index into GaugeModel::elements
    std::vector<int> children;  // indices, in list order
    std::optional<StaticImageFields> static_image;
    std::optional<NeedleFields> needle;
    std::optional<MovingImageFields> moving_image;
    std::optional<SpriteFields> sprite;

    std::string describe() const;  // "needle 0x2000 at 0x2000104C", for messages
};

struct GaugeHeaderModel {
    uint32_t address = 0;
    uint32_t version = 0;
    uint32_t name_address = 0;
    std::string name;
    uint32_t elements_address = 0;
    uint32_t query = 0, install = 0, initialize = 0, update = 0, generate = 0, draw = 0, kill = 0;
    uint32_t reserved = 0, width_hint = 0;
    std::array<uint32_t, 10> host_words{};
};

struct LinkageModel {
    uint32_t linkage_id = 0, init_routine = 0, deinit_routine = 0;
    uint32_t module_flags = 0, module_status = 0, module_version = 0;
    std::array<uint32_t, 2> gauge_table{};
};

struct ImportEntryModel {
    uint32_t import_id = 0, import_pointer = 0;
};

struct GaugeModel {
    LinkageModel linkage;
    std::array<ImportEntryModel, 2> import_table;
    GaugeHeaderModel header;
    std::vector<ElementModel> elements;  // tree order, root first (index 0)
};

// The simulator variables a gauge's elements read (token 0, none, left
// out), each once, in the order the elements first name them.
std::vector<int32_t> tokens_read(const GaugeModel& model);

struct MouseRectRecord {
    uint32_t address = 0;
    int32_t rect_type = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t cursor = 0;
    uint32_t help_id = 0, mouse_flags = 0, event_id = 0, function = 0, function_data = 0;
};

}  // namespace gaugehost
