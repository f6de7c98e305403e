// The pictures the stream keeps for every page and the rows message that
// carries them, read back at the message's own offsets: a page brought from
// any round to the latest holds the server's frame exactly, and is sent only
// what changed; and the one message a page may send.
#include <gtest/gtest.h>

#include <cstring>

#include "host/live/live_gauge.h"
#include "host/web/round_store.h"
#include "host/web/web_api.h"
#include "support/test_paths.h"

namespace gaugehost {
namespace {

uint32_t u16(const std::string& m, size_t at) {
    return uint8_t(m.at(at)) | uint32_t(uint8_t(m.at(at + 1))) << 8;
}
uint32_t u32(const std::string& m, size_t at) { return u16(m, at) | u16(m, at + 2) << 16; }

// A page's pictures: RGBA per gauge, as the page keeps them.
struct Pictures {
    std::vector<uint32_t> width, height;
    std::vector<std::vector<uint8_t>> rgba;
    uint32_t round = 0;
    size_t rectangles = 0, pixels = 0;  // in the last message
};

// Applies a rows message as the page does, checking its layout on the way.
void page_takes(const std::string& m, Pictures& p) {
    ASSERT_GE(m.size(), kRowsHeaderBytes);
    ASSERT_EQ(uint8_t(m[0]), kRowsMessage);
    ASSERT_EQ(uint8_t(m[1]), 0);
    const uint32_t gauges = u16(m, 2);
    p.round = u32(m, 4);
    p.rectangles = p.pixels = 0;
    size_t at = 8;
    for (uint32_t n = 0; n < gauges; ++n) {
        const uint32_t index = u16(m, at), width = u16(m, at + 2), height = u16(m, at + 4);
        const uint32_t rects = u16(m, at + 6);
        at += kRowsGaugeBytes;
        ASSERT_LT(index, p.rgba.size());
        if (p.width[index] != width || p.height[index] != height) {
            p.width[index] = width;
            p.height[index] = height;
            p.rgba[index].assign(size_t{width} * height * 4, 0);
        }
        for (uint32_t r = 0; r < rects; ++r) {
            const uint32_t x = u16(m, at), y = u16(m, at + 2), w = u16(m, at + 4),
                           h = u16(m, at + 6);
            at += kRowsRectangleBytes;
            ASSERT_LE(x + w, width);
            ASSERT_LE(y + h, height);
            ASSERT_LE(at + size_t{w} * h * 4, m.size());
            for (uint32_t row = 0; row < h; ++row) {
                std::memcpy(&p.rgba[index][(size_t{y + row} * width + x) * 4], &m[at],
                            size_t{w} * 4);
                at += size_t{w} * 4;
            }
            ++p.rectangles;
            p.pixels += size_t{w} * h;
        }
    }
    EXPECT_EQ(at, m.size()) << "bytes after the last gauge";
}

// The frame as the page must hold it: opaque RGBA.
std::vector<uint8_t> opaque(const Frame& f) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < f.height; ++y) {
        for (uint32_t x = 0; x < f.width; ++x) {
            const Rgb c = f.at(x, y);
            out.insert(out.end(), {c.r, c.g, c.b, 255});
        }
    }
    return out;
}

Pictures pictures(size_t gauges) {
    Pictures p;
    p.width.resize(gauges);
    p.height.resize(gauges);
    p.rgba.resize(gauges);
    return p;
}

TEST(WebStream, a_page_brought_from_any_round_holds_the_gauges_frames_and_gets_only_what_changed) {
    LiveGauge flaps(testpaths::module("dunmo.flaps.gau"));
    LiveGauge compass(testpaths::module("kestrav_compass.gau"));
    flaps.open();
    compass.open();
    RoundStore store(2);
    std::vector<Frame> seen;  // the flap indicator's frame at each round
    auto round = [&](double flap_value, double heading) {
        flaps.sim().set(329, flap_value);
        compass.sim().set(83, heading);
        store.next_round();
        store.take(0, flaps.frame(), {});
        store.take(1, compass.frame(), {});
        seen.push_back(flaps.frame_drawn());
    };
    round(0, 0);
    std::vector<uint64_t> fresh;
    Pictures first = pictures(2);
    const std::string whole = store.rows(fresh);
    page_takes(whole, first);
    EXPECT_EQ(first.round, 1u);
    EXPECT_EQ(first.width[0], 302u);
    EXPECT_EQ(first.height[1], 30u);
    EXPECT_EQ(first.rgba[0], opaque(flaps.frame_drawn()));
    EXPECT_EQ(first.rgba[1], opaque(compass.frame_drawn()));
    EXPECT_EQ(store.rows(fresh), "") << "nothing changed since";

    // The flaps move; the compass stands still and is left out.
    round(4680, 0);
    std::vector<uint64_t> behind = fresh;
    const std::string moved = store.rows(fresh);
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(u16(moved, 2), 1u) << "only the gauge that changed";
    EXPECT_EQ(u16(moved, 8), 0u);
    page_takes(moved, first);
    EXPECT_EQ(first.round, 2u);
    EXPECT_EQ(first.rgba[0], opaque(seen.back()));
    EXPECT_LT(moved.size() * 4, whole.size()) << "a needle's move is a small part of the picture";

    // A page two rounds behind gets the newest pixels in one message, exactly.
    round(9360, 90);
    round(14040, 180);
    Pictures late = first;
    page_takes(store.rows(behind), late);
    EXPECT_EQ(late.round, 4u);
    EXPECT_EQ(late.rgba[0], opaque(seen.back()));
    EXPECT_EQ(late.rgba[1], opaque(compass.frame_drawn()));
    // And one that starts now gets everything.
    std::vector<uint64_t> newcomer;
    Pictures fresh_page = pictures(2);
    page_takes(store.rows(newcomer), fresh_page);
    EXPECT_EQ(fresh_page.rgba, late.rgba);
}

TEST(WebStream, a_keyed_gauge_carries_its_coverage_as_alpha_with_straight_colours) {
    Frame f = solid_frame(20, 2, {0, 0, 0});
    std::vector<uint8_t> coverage(40, 255);
    f.put(0, 0, {100, 50, 0});
    coverage[0] = 128;  // half covered: the colour was premultiplied by it
    f.put(1, 0, {0, 0, 0});
    coverage[1] = 0;
    f.put(19, 1, {10, 20, 30});
    RoundStore store(1);
    store.next_round();
    store.take(0, f, coverage);
    std::vector<uint64_t> since;
    Pictures p = pictures(1);
    page_takes(store.rows(since), p);
    const std::vector<uint8_t>& px = p.rgba[0];
    EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 8),
              (std::vector<uint8_t>{199, 100, 0, 128, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(px.end() - 4, px.end()),
              (std::vector<uint8_t>{10, 20, 30, 255}));

    // Only a coverage change is a change too: one block of one row goes.
    coverage[39] = 200;
    store.next_round();
    EXPECT_TRUE(store.take(0, f, coverage));
    page_takes(store.rows(since), p);
    EXPECT_EQ(p.rectangles, 1u);
    EXPECT_EQ(p.pixels, 20u - kBlockPixels);
    EXPECT_EQ(px[39 * 4 + 3], 200);
    store.next_round();
    EXPECT_FALSE(store.take(0, f, coverage)) << "the same frame again changes nothing";
    EXPECT_EQ(store.rows(since), "");
}

TEST(WebStream, the_page_may_say_only_which_round_it_drew) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t round;
    };
    const Case cases[] = {
        {R"({"drawn": 7})", true, 7},
        {R"({"drawn": 4294967295})", true, 4294967295u},
        {R"({"drawn": 4294967296})", false, 0},
        {R"({"drawn": -1})", false, 0},
        {R"({"drawn": 1.5})", false, 0},
        {R"({"drawn": "7"})", false, 0},
        {R"({"drawn": 7, "more": 1})", false, 0},
        {R"([7])", false, 0},
        {"draw me a sheep", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t round = 0;
        std::string error;
        EXPECT_EQ(parse_drawn(c.text, round, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(round, c.round) << c.text;
        } else {
            EXPECT_NE(error.find("drawn"), std::string::npos) << c.text;
        }
    }
}

}  // namespace
}  // namespace gaugehost
