#include "host/live/area_words.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "host/error.h"

namespace gaugehost {

namespace {

// The labels of the key events one click of `area` (index `index` of the
// list) sends on the scratch gauge, joined with ", ", each once; nullopt
// when the click faulted, reached another area or sent nothing. A fault
// drops the scratch gauge, whose emulator is no longer to be trusted.
std::optional<std::string> probed_words(std::unique_ptr<LiveGauge>& scratch,
                                        const std::string& path, ModuleOptions options,
                                        const MouseArea& area, int index) {
    const int64_t cx = area.x + area.record.width / 2, cy = area.y + area.record.height / 2;
    if (area.record.width <= 0 || area.record.height <= 0 || cx < INT32_MIN || cx > INT32_MAX ||
        cy < INT32_MIN || cy > INT32_MAX)
        return std::nullopt;
    try {
        if (!scratch) {
            scratch = std::make_unique<LiveGauge>(path, options);
            scratch->open();
        }
        if (scratch->hit(int32_t(cx), int32_t(cy)).area != index) return std::nullopt;
        // As a served click does: the gauge sees its variables first.
        scratch->update();
        const ClickResult click = scratch->click(int32_t(cx), int32_t(cy));
        std::vector<std::string> labels;
        for (const KeyEventRecord& e : click.events) {
            std::string label = key_event_words(e.event_id);
            if (std::find(labels.begin(), labels.end(), label) == labels.end())
                labels.push_back(std::move(label));
        }
        if (labels.empty()) return std::nullopt;
        std::string words = labels.front();
        for (size_t i = 1; i < labels.size(); ++i) words += ", " + labels[i];
        return words;
    } catch (const HostError&) {
        scratch.reset();
        return std::nullopt;
    }
}

}  // namespace

std::string key_event_words(uint32_t event_id) {
    const KeyEventInfo* info = key_event_info(event_id);
    return info ? info->label : "sends event " + hex32(event_id, 5);
}

std::vector<std::string> area_words(const std::string& path, const std::vector<MouseArea>& areas,
                                    ModuleOptions options) {
    std::vector<std::string> words(areas.size());
    std::unique_ptr<LiveGauge> scratch;
    for (size_t i = 0; i < areas.size(); ++i) {
        const MouseArea& a = areas[i];
        if (!a.clickable()) continue;
        std::optional<std::string> probed;
        if (a.record.function) probed = probed_words(scratch, path, options, a, int(i));
        words[i] = probed              ? *probed
                   : a.record.event_id ? key_event_words(a.record.event_id)
                                       : kCallsMouseFunction;
    }
    return words;
}

}  // namespace gaugehost
