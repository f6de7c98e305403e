// Fuzzing the record reader and the renderer on real gauges: the input
// picks one of the shipped modules, loaded once and opened, and edits its
// writable data (the records: elements, SimVars, needle tables, the header,
// the mouse list) word by word at offsets that land on 4-byte fields; the
// host then reads the records again, draws them at values from the input,
// and reads and hit-tests the mouse list. Edits aimed at fields reach the
// reader and the renderer past the loader's checks, as random file bytes
// rarely do. The data is put back after each input.
//
// Input: byte 0 picks the module; then 10-byte edits: a 4-byte offset into
// the module's writable data (modulo its size, rounded down to 4), a 4-byte
// value, a byte choosing the section, and a byte whose low bits pick how
// the value is written (as it is, a small signed number, an extreme, or an
// address inside the image). A trailing part under 10 bytes sets the values
// the elements are drawn at.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/error.h"
#include "host/live/live_gauge.h"
#include "host/module/gauge_reader.h"
#include "host/mouse/mouse_list.h"
#include "host/render/renderer.h"

using namespace gaugehost;

namespace {

struct Span {
    uint32_t start = 0;
    std::vector<uint8_t> saved;
};

struct Loaded {
    std::unique_ptr<LiveGauge> live;
    std::vector<Span> spans;  // the writable sections, as they were after open()
    uint32_t mouse_list = 0;
};

std::vector<Loaded> load_shipped() {
    std::vector<std::string> paths;
    for (const char* dir : {"dist", "../dist", "../../dist"}) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            if (e.path().extension() == ".gau") paths.push_back(e.path().string());
        if (!paths.empty()) break;
    }
    std::sort(paths.begin(), paths.end());
    std::vector<Loaded> loaded;
    for (const std::string& path : paths) {
        Loaded l;
        l.live = std::make_unique<LiveGauge>(path);
        l.live->gauge().services().keep_calls(kKeepAllCalls);
        l.live->open();
        for (const ServiceCall& c : l.live->gauge().services().calls())
            if (c.service == "InstallMouseRects") l.mouse_list = c.args.at(0);
        GaugeModule& module = l.live->gauge().module();
        for (const PeSection& s : module.image().sections) {
            const uint32_t start = module.base() + s.virtual_address;
            const uint32_t size = (s.virtual_size + 3) & ~3u;
            if (size == 0 || !module.writable(start, size)) continue;
            Span span{start, std::vector<uint8_t>(size)};
            module.emulator().read(start, span.saved.data(), size);
            l.spans.push_back(std::move(span));
        }
        loaded.push_back(std::move(l));
    }
    return loaded;
}

uint32_t u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<Loaded> gauges = load_shipped();
    if (gauges.empty() || size < 1) return 0;
    Loaded& g = gauges[data[0] % gauges.size()];
    if (g.spans.empty()) return 0;
    GaugeModule& module = g.live->gauge().module();
    Emulator& cpu = module.emulator();
    size_t at = 1;
    for (; at + 10 <= size; at += 10) {
        Span& span = g.spans[data[at + 8] % g.spans.size()];
        const uint32_t offset = (u32(data + at) % span.saved.size()) & ~3u;
        uint32_t value = u32(data + at + 4);
        switch (data[at + 9] & 3) {
            case 1:
                value = uint32_t(int32_t(int8_t(value)));
                break;
            case 2:
                value = (value & 1) ? 0x80000000u : 0x7FFFFFFFu;
                break;
            case 3:
                value = module.base() + value % module.image().size_of_image;
                break;
            default:
                break;
        }
        cpu.write_u32(span.start + offset, value);
    }
    double value = 0;
    if (at < size) value = (int8_t(data[at]) * 37.5) * (size - at);
    try {
        const GaugeModel model = read_gauge(module);
        ElementStates states(model.elements.size());
        for (ElementState& s : states) {
            s.needle_value = s.axis_x = s.axis_y = value;
            s.sprite_x = s.sprite_y = s.sprite_turn = -value;
            s.updated = true;
        }
        render_gauge(module, model, states);
    } catch (const HostError&) {
    }
    try {
        if (g.mouse_list) {
            const MouseTree tree(read_mouse_records(module, g.mouse_list), module.path());
            for (int32_t p : {0, 20, 150, 270, -1}) tree.hit(p, p);
        }
    } catch (const HostError&) {
    }
    for (const Span& span : g.spans) cpu.write(span.start, span.saved.data(), span.saved.size());
    return 0;
}
