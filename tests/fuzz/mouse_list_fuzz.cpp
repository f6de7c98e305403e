// Fuzzing the mouse list: any run of 44-byte records as a gauge's mouse
// list ends in a tree that hit-tests every point, or a HostError, never a
// crash or a wrapped box. The tail of the input gives points to hit.

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/error.h"
#include "host/mouse/mouse_list.h"

using namespace gaugehost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<MouseRectRecord> records;
    size_t at = 0;
    auto i32 = [&](size_t offset) {
        int32_t v;
        std::memcpy(&v, data + at + offset, 4);
        return v;
    };
    for (; at + 44 <= size && records.size() < 512; at += 44) {
        MouseRectRecord r;
        r.address = 0x10000000u + uint32_t(at);
        r.rect_type = i32(0) & 7;
        r.x = i32(4);
        r.y = i32(8);
        r.width = i32(12);
        r.height = i32(16);
        r.cursor = i32(20);
        r.help_id = uint32_t(i32(24));
        r.mouse_flags = uint32_t(i32(28));
        r.event_id = uint32_t(i32(32));
        r.function = uint32_t(i32(36));
        r.function_data = uint32_t(i32(40));
        records.push_back(r);
    }
    if (records.empty()) return 0;
    try {
        const MouseTree tree(records, "fuzz.gau");
        const int32_t points[][2] = {
            {0, 0}, {-1, -1}, {2147483647, 2147483647}, {-2147483647 - 1, 0}, {150, 150}};
        for (const auto& p : points) {
            const MouseHit hit = tree.hit(p[0], p[1]);
            if (hit.area >= 0 && !tree.areas()[hit.area].contains(p[0], p[1])) __builtin_trap();
        }
        for (size_t k = at; k + 8 <= size; k += 8) {
            int32_t x, y;
            std::memcpy(&x, data + k, 4);
            std::memcpy(&y, data + k + 4, 4);
            const MouseHit hit = tree.hit(x, y);
            if (hit.area >= 0 && !tree.areas()[hit.area].contains(x, y)) __builtin_trap();
        }
    } catch (const HostError&) {
    }
    return 0;
}
