// The tables a bitmap is prepared into for drawing (host/render/sampling.h):
// the padded texels, the cells and their reach, and a window's runs, each
// against its definition worked out the plain way, texel by texel, on small
// odd bitmaps and on the shipped gauges' own bitmaps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/module/record_layout.h"
#include "host/pe/pe_image.h"
#include "host/render/sampling.h"
#include "support/test_paths.h"

using namespace gaugehost;
using namespace gaugehost::render;

namespace {

// What a prepared texture holds, by definition.
struct Tables {
    std::vector<uint32_t> padded;
    std::vector<uint16_t> cells;
};

// Texel (x, y) of the bitmap, keyed black as 0.
uint32_t texel(const DibBitmap& b, bool key, int32_t x, int32_t y) {
    const Rgb c = b.palette[b.pixels[static_cast<size_t>(y) * b.width + x]];
    return key && c == Rgb{0, 0, 0} ? 0 : pack_rgb(c);
}

Tables expected_tables(const DibBitmap& b, bool key, Edge edge) {
    const int32_t bw = static_cast<int32_t>(b.width), bh = static_cast<int32_t>(b.height);
    const int32_t w = bw + 2 * kTexturePad, h = bh + 2 * kTexturePad;
    const auto at = [w](int32_t x, int32_t y) { return static_cast<size_t>(y) * w + x; };
    Tables t;
    t.padded.assign(static_cast<size_t>(w) * h, 0);
    t.cells.assign(t.padded.size(), 0);
    // Off the bitmap: keyed for a needle, the nearest edge texel for a sprite.
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int32_t bx = x - kTexturePad, by = y - kTexturePad;
            const bool inside = bx >= 0 && by >= 0 && bx < bw && by < bh;
            if (!inside && edge == Edge::kTransparent) continue;
            t.padded[at(x, y)] =
                texel(b, key, std::clamp(bx, 0, bw - 1), std::clamp(by, 0, bh - 1));
        }
    }
    // The cells looked up are the bitmap and the ring next to it: all but
    // the outermost ring. A cell's block (the texels from dx0..dx1 and
    // dy0..dy1 around it) is uniform when every texel in it equals it.
    const auto looked_up = [&](int32_t x, int32_t y) {
        return x >= 1 && y >= 1 && x <= w - 2 && y <= h - 2;
    };
    std::vector<uint8_t> uniform(t.padded.size(), 1);  // the outer ring counts as uniform
    for (int32_t y = 1; y <= h - 2; ++y) {
        for (int32_t x = 1; x <= w - 2; ++x) {
            uint16_t cell = 0;
            for (uint32_t block = 0; block < 16; ++block) {
                const int32_t x0 = block & kBlockBackX ? -1 : 0, x1 = block & kBlockOnX ? 1 : 0;
                const int32_t y0 = block & kBlockBackY ? -1 : 0, y1 = block & kBlockOnY ? 1 : 0;
                bool same = true;
                for (int32_t oy = y0; oy <= y1; ++oy) {
                    for (int32_t ox = x0; ox <= x1; ++ox)
                        same = same && t.padded[at(x + ox, y + oy)] == t.padded[at(x, y)];
                }
                if (same) cell = static_cast<uint16_t>(cell | 1u << block);
            }
            t.cells[at(x, y)] = cell;
            uniform[at(x, y)] = (cell & kUniformCell) != 0;
        }
    }
    // A uniform cell's reach: the chessboard distance, over looked-up
    // cells, to the nearest looked-up cell some neighbour of which (or
    // itself) is not uniform; 255 at most. Found breadth first from those
    // cells.
    std::vector<int32_t> distance(t.padded.size(), 255);
    std::deque<std::pair<int32_t, int32_t>> queue;
    for (int32_t y = 1; y <= h - 2; ++y) {
        for (int32_t x = 1; x <= w - 2; ++x) {
            bool all = true;
            for (int32_t oy = -1; oy <= 1; ++oy) {
                for (int32_t ox = -1; ox <= 1; ++ox) all = all && uniform[at(x + ox, y + oy)];
            }
            if (!all) {
                distance[at(x, y)] = 0;
                queue.push_back({x, y});
            }
        }
    }
    while (!queue.empty()) {
        const auto [x, y] = queue.front();
        queue.pop_front();
        for (int32_t oy = -1; oy <= 1; ++oy) {
            for (int32_t ox = -1; ox <= 1; ++ox) {
                const int32_t nx = x + ox, ny = y + oy;
                if (!looked_up(nx, ny) || distance[at(nx, ny)] <= distance[at(x, y)] + 1) continue;
                distance[at(nx, ny)] = distance[at(x, y)] + 1;
                queue.push_back({nx, ny});
            }
        }
    }
    for (size_t i = 0; i < t.cells.size(); ++i) {
        if (t.cells[i] & kUniformCell)
            t.cells[i] = static_cast<uint16_t>(kUniformCell | distance[i]);
    }
    return t;
}

// A bitmap of `width` x `height` whose pixels take `colours` palette
// entries at random (few colours make runs of one value), entry 0 black.
DibBitmap random_bitmap(uint32_t width, uint32_t height, uint32_t colours, uint32_t seed) {
    DibBitmap b;
    b.width = width;
    b.height = height;
    b.colors_used = colours;
    b.palette.push_back({0, 0, 0});
    for (uint32_t i = 1; i < colours; ++i)
        b.palette.push_back({uint8_t(40 * i), uint8_t(255 - 30 * i), uint8_t(7 * i)});
    std::mt19937 random(seed);
    std::uniform_int_distribution<uint32_t> pick(0, colours - 1);
    // In blocks of a random size, so that uniform areas of several texels appear.
    const uint32_t block = 1 + seed % 5;
    std::vector<uint8_t> coarse((width / block + 1) * (height / block + 1));
    for (uint8_t& c : coarse) c = static_cast<uint8_t>(pick(random));
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x)
            b.pixels.push_back(coarse[(y / block) * (width / block + 1) + x / block]);
    }
    return b;
}

void expect_tables(const DibBitmap& b, bool key, Edge edge, const std::string& name) {
    SCOPED_TRACE(name + (key ? ", keyed" : "") +
                 (edge == Edge::kTransparent ? ", transparent edge" : ", nearest edge"));
    const Tables expected = expected_tables(b, key, edge);
    const Texture made = make_texture(b, key, edge);
    EXPECT_EQ(made.width, static_cast<int32_t>(b.width));
    EXPECT_EQ(made.height, static_cast<int32_t>(b.height));
    EXPECT_TRUE(made.padded == expected.padded) << "padded texels differ";
    EXPECT_TRUE(made.cells == expected.cells) << "cells differ";
    size_t first_wrong = 0;
    while (first_wrong < made.cells.size() && first_wrong < expected.cells.size() &&
           made.cells[first_wrong] == expected.cells[first_wrong]) {
        ++first_wrong;
    }
    if (first_wrong < expected.cells.size()) {
        const size_t w = b.width + 2 * kTexturePad;
        ADD_FAILURE() << "first wrong cell at (" << first_wrong % w << ", " << first_wrong / w
                      << ")";
    }
    // Prepared from its texels, it holds the same.
    Texture from_texels = make_texture(b, key);
    prepare_texture(from_texels, edge);
    EXPECT_TRUE(from_texels.padded == expected.padded) << "padded texels differ (from texels)";
    EXPECT_TRUE(from_texels.cells == expected.cells) << "cells differ (from texels)";
    EXPECT_TRUE(from_texels.texels.empty());
}

TEST(TextureTables, odd_bitmaps_hold_the_padded_texels_cells_and_reach_they_define) {
    struct Case {
        uint32_t width, height, colours, seed;
    };
    const Case cases[] = {
        {1, 1, 2, 1},   {1, 9, 3, 2},  {13, 1, 2, 3},  {2, 2, 4, 4},  {7, 5, 1, 5},
        {17, 11, 2, 6}, {31, 7, 3, 7}, {40, 33, 2, 8}, {64, 3, 5, 9}, {9, 70, 2, 10},
    };
    for (const Case& c : cases) {
        const DibBitmap b = random_bitmap(c.width, c.height, c.colours, c.seed);
        const std::string name = std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                                 std::to_string(c.colours) + " colours";
        for (const bool key : {false, true}) {
            expect_tables(b, key, Edge::kTransparent, name);
            expect_tables(b, key, Edge::kNearest, name);
        }
    }
}

TEST(TextureTables, a_bitmap_of_one_colour_reaches_as_far_as_its_cells_allow) {
    // Nearest edge: every cell looked up is uniform, so none limits the
    // reach and every one holds the cap. Keyed away from the edge, the cells
    // next to the ring are where reach starts at 0.
    const DibBitmap b = random_bitmap(300, 6, 1, 0);
    const Texture sprite = make_texture(b, false, Edge::kNearest);
    const size_t w = b.width + 2 * kTexturePad;
    EXPECT_EQ(sprite.cells[3 * w + 150], kUniformCell | 255);
    const Texture needle = make_texture(b, false, Edge::kTransparent);
    EXPECT_EQ(needle.cells[4 * w + 150] & (kUniformCell | kReachMask), kUniformCell | 1);
    expect_tables(b, false, Edge::kNearest, "one colour");
    expect_tables(b, false, Edge::kTransparent, "one colour");
}

TEST(TextureTables, the_shipped_gauges_bitmaps_hold_the_tables_they_define) {
    // The attitude ball, and the heading selector's and flap indicator's needles.
    struct Shipped {
        const char* module;
        uint32_t id;
        bool key;
    };
    const Shipped bitmaps[] = {
        {"ADI", 0x2000, true},
        {"ADI", 0x1200, true},
        {"QUARVEL_HDG_SEL", 0x1000, true},
        {"dunmo.flaps", 0x2000, true},
    };
    for (const Shipped& s : bitmaps) {
        const PeImage image = load_pe_file(testpaths::module(std::string(s.module) + ".gau"));
        const DibBitmap b = decode_bitmap(image, s.id, layout::kBitmapLanguage);
        for (const Edge edge : {Edge::kTransparent, Edge::kNearest})
            expect_tables(b, s.key, edge,
                          std::string(s.module) + " bitmap " + std::to_string(s.id));
    }
}

TEST(TextureTables, window_runs_are_the_runs_of_the_bytes_that_show) {
    // Bytes 1 and 3 show; the rest do not.
    uint8_t shows[256] = {};
    shows[1] = shows[3] = 1;
    const std::vector<uint8_t> window = {
        0, 1, 3, 0, 1,  // runs [1, 3) and [4, 5)
        2, 2, 2, 2, 2,  // none
        3, 3, 1, 1, 3,  // the whole row
    };
    const WindowRuns runs = window_runs(window, 5, 3, shows);
    ASSERT_EQ(runs.row_end.size(), 3u);
    ASSERT_EQ(runs.row(0).size(), 2u);
    EXPECT_EQ(runs.row(0)[0].x0, 1);
    EXPECT_EQ(runs.row(0)[0].x1, 3);
    EXPECT_EQ(runs.row(0)[1].x0, 4);
    EXPECT_EQ(runs.row(0)[1].x1, 5);
    EXPECT_EQ(runs.row(1).size(), 0u);
    ASSERT_EQ(runs.row(2).size(), 1u);
    EXPECT_EQ(runs.row(2)[0].x0, 0);
    EXPECT_EQ(runs.row(2)[0].x1, 5);
}

}  // namespace
