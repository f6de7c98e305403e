#include "host/render/sampling.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/angles.h"

namespace gaugehost::render {

namespace {

constexpr int kGrid = 4;  // samples per pixel along each axis
constexpr int kSamples = kGrid * kGrid;
constexpr double kFixedOne = 4294967296.0;  // 32.32 fixed point

// Callers keep |d| well below 2^31 (see the renderer's motion limits). The
// floor without a call into the maths library: the truncation, one less
// where that went up (exact, for either is a whole number below 2^63).
int64_t to_fixed(double d) {
    const double v = d * kFixedOne + 0.5;
    const int64_t truncated = static_cast<int64_t>(v);
    return truncated - (v < static_cast<double>(truncated));
}

// An unsigned value moved into the signed range, order kept: a < b as
// unsigned is biased(a) < biased(b) as signed.
constexpr int32_t biased(uint32_t v) { return static_cast<int32_t>(v ^ 0x80000000u); }

// Four lanes of 32 bits and eight of 16: GCC's and Clang's vector
// extensions, SSE2 on x86-64 and plain code wherever else the compiler runs.
using I32x4 = int32_t __attribute__((vector_size(16)));
using U16x8 = uint16_t __attribute__((vector_size(16)));
using U8x16 = uint8_t __attribute__((vector_size(16)));
using U64x2 = uint64_t __attribute__((vector_size(16)));

// A map's sixteen samples, as tests on a pixel centre's place inside its
// texel: the fraction f (the low 32 bits of the centre's fixed-point
// coordinate) lands sample k a texel back when f < back_at(rd_k), a texel on
// when f > on_above(rd_k), rd_k being the sample's offset from the centre.
// Each sample has one such threshold at most (back for rd < 0, on for
// rd > 0), and so a cut: f below it puts the sample on one side, f at or
// above it on the other. How many cuts lie above f therefore says which
// side every sample is on, and the sixteen samples' texels, as counts over
// the 3 x 3 texels round the centre's, are one of 17 x 17 weightings, worked
// out per map a column (cuts above f_x) at a time as pixels first need them.
struct SampleGrid {
    explicit SampleGrid(const AffineMap& m) {
        half_x = to_fixed(0.5 * (m.ux + m.vx));
        half_y = to_fixed(0.5 * (m.uy + m.vy));
        for (int j = 0; j < kGrid; ++j) {
            for (int i = 0; i < kGrid; ++i) {
                const double fx = (i + 0.5) / kGrid, fy = (j + 0.5) / kGrid;
                const int k = j * kGrid + i;
                // Sample k from the centre, rounded as from the pixel's corner.
                const int64_t rdx = to_fixed(fx * m.ux + fy * m.vx) - half_x;
                const int64_t rdy = to_fixed(fx * m.uy + fy * m.vy) - half_y;
                // Back when f + rd < 0, on when f + rd >= 1.
                back_x = std::max(back_x, -rdx);
                back_y = std::max(back_y, -rdy);
                on_x = std::min(on_x, (int64_t{1} << 32) - rdx);
                on_y = std::min(on_y, (int64_t{1} << 32) - rdy);
                x.set(k, rdx);
                y.set(k, rdy);
            }
        }
    }
    // The same two tests as 32-bit thresholds on f: back when f < back_at,
    // on when f > on_above (never for 0xFFFFFFFF).
    static uint32_t back_at(int64_t rd) { return static_cast<uint32_t>(rd < 0 ? -rd : 0); }
    static uint32_t on_above(int64_t rd) {
        return static_cast<uint32_t>(rd > 0 ? (int64_t{1} << 32) - rd - 1 : 0xFFFFFFFF);
    }

    // The samples' cuts along one axis.
    struct Axis {
        // Kept biased (biased()): SSE2 compares signed lanes only. A sample
        // without a threshold has cut 0, which no f lies below.
        I32x4 cut[kSamples / 4];
        // Each cut in all four lanes, to compare four fractions with.
        I32x4 cut_in_all[kSamples];
        // The sample's texel step (-1, 0 or 1) for f below its cut and for
        // f at or above it.
        int8_t below[kSamples], above[kSamples];
        // The cuts in falling order, ties in sample order: with n cuts above
        // f, samples by[0] to by[n - 1] lie below their cuts (no f parts a
        // tie); rank is its inverse.
        uint8_t by[kSamples], rank[kSamples];

        void set(int k, int64_t rd) {
            const uint32_t back = back_at(rd), on = on_above(rd);
            if (back != 0) {
                cut[k / 4][k % 4] = biased(back);  // back while f < back
                below[k] = -1;
                above[k] = 0;
            } else if (on != 0xFFFFFFFF) {
                cut[k / 4][k % 4] = biased(on + 1);  // on once f > on
                below[k] = 0;
                above[k] = 1;
            } else {
                cut[k / 4][k % 4] = biased(0);
                below[k] = above[k] = 0;
            }
            cut_in_all[k] = I32x4{} + cut[k / 4][k % 4];
        }
        void rank_cuts() {
            // Four cuts a compare, each against all sixteen.
            constexpr I32x4 kIndex[4] = {
                {0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}};
            for (int k = 0; k < kSamples; ++k) {
                const I32x4 c = I32x4{} + cut[k / 4][k % 4], before = I32x4{} + k;
                I32x4 r{};
                for (int q = 0; q < 4; ++q)
                    r -= (cut[q] > c) | ((cut[q] == c) & (kIndex[q] < before));
                const int rank_k = r[0] + r[1] + r[2] + r[3];
                rank[k] = static_cast<uint8_t>(rank_k);
                by[rank_k] = static_cast<uint8_t>(k);
            }
        }
        // How many cuts lie above each of four biased fractions, negated.
        I32x4 cuts_above(I32x4 f) const {
            I32x4 n{};
            for (int k = 0; k < kSamples; ++k) n += cut_in_all[k] > f;
            return n;
        }
    };

    // The sixteen samples' texels as counts, a byte each: the texel
    // (step_x, step_y) from the centre's at byte 4 (step_y + 1) + step_x + 1,
    // the fourth byte of each row and the last four 0.
    static constexpr int kCuts = kSamples + 1;
    // One sample's weights, by its byte.
    struct OneSample {
        U8x16 at[12];
        OneSample() {
            for (int i = 0; i < 12; ++i) {
                at[i] = U8x16{};
                at[i][i] = 1;
            }
        }
    };
    static const OneSample kOneSample;
    static U8x16 one_sample(int step_x, int step_y) {
        return kOneSample.at[4 * (step_y + 1) + step_x + 1];
    }

    // The weights of a centre with above_x cuts above its f_x and above_y
    // above its f_y.
    U8x16 weights(int above_x, int above_y) {
        if (!ready[above_x]) fill(above_x);
        return table[above_x * kCuts + above_y];
    }
    // Column `above_x` of the table: its first entry counted sample by
    // sample, each next one the one before with one sample moved to its
    // texel below its y cut.
    void fill(int above_x) {
        if (!ranked) {
            x.rank_cuts();
            y.rank_cuts();
            ranked = true;
        }
        int step_x[kSamples];
        U8x16 w{};
        for (int k = 0; k < kSamples; ++k) {
            const bool below = x.rank[k] < above_x;
            step_x[k] = below * x.below[k] + !below * x.above[k];
            w += one_sample(step_x[k], y.above[k]);
        }
        U8x16* column = table + above_x * kCuts;
        column[0] = w;
        for (int n = 1; n < kCuts; ++n) {
            const int k = y.by[n - 1];
            w += one_sample(step_x[k], y.below[k]) - one_sample(step_x[k], y.above[k]);
            column[n] = w;
        }
        ready[above_x] = true;
    }

    Axis x, y;
    // Centre fractions below back_* have a sample in the texel before; at or
    // above on_* a sample in the texel after.
    int64_t back_x = 0, back_y = 0;
    int64_t on_x = int64_t{1} << 33, on_y = int64_t{1} << 33;
    int64_t half_x = 0, half_y = 0;  // the pixel's centre from its corner
    // Indexed by cuts above f_x times kCuts plus cuts above f_y, filled a
    // column at a time (ready) once the cuts are ranked.
    bool ranked = false;
    bool ready[kCuts] = {};
    U8x16 table[kCuts * kCuts];
};
const SampleGrid::OneSample SampleGrid::kOneSample;

bool is_unit_step(double a, double b) {
    return (a == 0 && (b == 1 || b == -1)) || (b == 0 && (a == 1 || a == -1));
}

// Pixel centres land exactly on texel centres: every sample of a pixel then
// falls into one texel, and one sample stands for all sixteen.
bool centre_aligned(const AffineMap& m) {
    if (!is_unit_step(m.ux, m.uy) || !is_unit_step(m.vx, m.vy)) return false;
    const double cx = m.origin_x + 0.5 * (m.ux + m.vx), cy = m.origin_y + 0.5 * (m.uy + m.vy);
    return cx - std::floor(cx) == 0.5 && cy - std::floor(cy) == 0.5;
}

// The texel a sample at bitmap point (fx, fy) takes, from the padded copy.
template <Edge E>
inline uint32_t fetch(const Texture& t, int64_t fx, int64_t fy) {
    int64_t x = fx >> 32, y = fy >> 32;  // floor: C++20 shifts are arithmetic
    if constexpr (E == Edge::kTransparent) {
        if (static_cast<uint64_t>(x) >= static_cast<uint64_t>(t.width) ||
            static_cast<uint64_t>(y) >= static_cast<uint64_t>(t.height)) {
            return 0;
        }
    } else {
        x = x < 0 ? 0 : (x >= t.width ? t.width - 1 : x);
        y = y < 0 ? 0 : (y >= t.height ? t.height - 1 : y);
    }
    const int64_t stride = t.width + 2 * kTexturePad;
    return t.padded[static_cast<size_t>((y + kTexturePad) * stride + x + kTexturePad)];
}

// Eight bytes, the first in the lowest, each in a lane of 16 bits.
inline U16x8 widen(uint64_t bytes) {
    const U8x16 low = (U8x16)U64x2{bytes, 0};
    return (U16x8)__builtin_shufflevector(low, U8x16{}, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6,
                                          22, 7, 23);
}
// Two texels' four channels, one a lane.
inline U16x8 widen(const uint32_t* texels) {
    uint64_t bytes;
    std::memcpy(&bytes, texels, sizeof bytes);
    return widen(bytes);
}
// One texel's, and four lanes of 0.
inline U16x8 widen(uint32_t texel) { return widen(uint64_t{texel}); }

// The 16 samples of a pixel whose centre falls on the padded texel
// `centre` (a texel of the bitmap or of the ring just off it): every sample
// then lies on that texel or one of its eight neighbours, all of them on the
// padded texels, so no sample needs a bounds check. (f_x, f_y) is the
// centre's place inside its texel; the grid's thresholds on it give each
// sample's texel the same floor as the sample's own bitmap point would. The
// sixteen texels' channels are summed as the nine texels' weighted by how
// many samples fall on each, a channel a lane: 16 x 255 fits in 16 bits.
// Keyed texels are 0 in every channel, so they add nothing, and the alpha
// lane sums 255 for each sample on a drawn texel; the others keep the
// frame's colour. Each channel is then (sum + k x beneath + 8) / 16.
[[gnu::always_inline]] inline void shade_samples(uint32_t* d, const uint32_t* centre,
                                                 int32_t stride, U8x16 counts) {
    // Each texel's count in the four lanes of its channels: the counts
    // widened, each doubled, then each pair doubled (SSE2 has shuffles of
    // 32-bit lanes, not of 16-bit ones, across a whole vector).
    const U16x8 low = widen(((U64x2)counts)[0]), high = widen(((U64x2)counts)[1]);
    const I32x4 back_mid = (I32x4)__builtin_shufflevector(low, low, 0, 0, 1, 1, 2, 2, 3, 3);
    const I32x4 mid_pairs = (I32x4)__builtin_shufflevector(low, low, 4, 4, 5, 5, 6, 6, 7, 7);
    const I32x4 on_pairs = (I32x4)__builtin_shufflevector(high, high, 0, 0, 1, 1, 2, 2, 3, 3);
    const auto first = [](I32x4 pairs) {
        return (U16x8)__builtin_shufflevector(pairs, pairs, 0, 0, 1, 1);
    };
    const auto second = [](I32x4 pairs) {
        return (U16x8)__builtin_shufflevector(pairs, pairs, 2, 2, 3, 3);
    };
    // The texel after the centre's column read alone: the last row of the
    // padded texels may end there.
    const uint32_t* back = centre - stride - 1;
    const uint32_t* mid = centre - 1;
    const uint32_t* on = centre + stride - 1;
    const U16x8 sums = widen(back) * first(back_mid) + widen(back[2]) * second(back_mid) +
                       widen(mid) * first(mid_pairs) + widen(mid[2]) * second(mid_pairs) +
                       widen(on) * first(on_pairs) + widen(on[2]) * second(on_pairs);
    // Lane c + 4 onto lane c: the sums of channel c over the nine texels.
    const U16x8 sum = sums + __builtin_shufflevector(sums, sums, 4, 5, 6, 7, 4, 5, 6, 7);
    // 255 n, n samples on drawn texels: n = (a + a / 256 + 1) / 256 for n <= 16.
    const U16x8 alpha = __builtin_shufflevector(sum, sum, 3, 3, 3, 3, 3, 3, 3, 3);
    const U16x8 keep = 16 - ((alpha + (alpha >> 8) + 1) >> 8);
    const U16x8 out = (sum + keep * widen(*d) + 8) >> 4;
    // Blue, green and red, each 255 at most, back into their bytes.
#if defined(__SSE2__)
    const __m128i bytes = _mm_packus_epi16((__m128i)out, (__m128i)out);
    *d = kOpaque | static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
#else
    const uint64_t lanes = ((U64x2)out)[0];
    *d = kOpaque | static_cast<uint32_t>((lanes & 0xFF) | ((lanes >> 8) & 0xFF00) |
                                         ((lanes >> 16) & 0xFF0000));
#endif
}

// Pixels queued for all sixteen samples: where each is, the padded texel
// under its centre and its centre's biased fractions in that texel.
struct BlendQueue {
    static constexpr int kBatch = 64;
    uint32_t* d[kBatch];
    const uint32_t* centre[kBatch];
    alignas(16) int32_t fx[kBatch], fy[kBatch];
};

// Shades the first n pixels of the queue, the weights of four found at once.
// Apart from draw_row, so that nothing it keeps in registers is reloaded
// after each pixel's store.
[[gnu::noinline]] void shade_queue(BlendQueue& q, int n, int32_t stride, SampleGrid& grid) {
    // The lanes past the last queued pixel count cuts never used.
    for (int i = n; i % 4; ++i) q.fx[i] = q.fy[i] = 0;
    for (int i = 0; i < n; i += 4) {
        I32x4 fx, fy;
        std::memcpy(&fx, q.fx + i, sizeof fx);
        std::memcpy(&fy, q.fy + i, sizeof fy);
        const I32x4 above_x = -grid.x.cuts_above(fx), above_y = -grid.y.cuts_above(fy);
        const int m = std::min(4, n - i);
        for (int j = 0; j < m; ++j) {
            shade_samples(q.d[i + j], q.centre[i + j], stride,
                          grid.weights(above_x[j], above_y[j]));
        }
    }
}

// n pixels of one colour.
inline void fill_texel(uint32_t* d, uint32_t texel, int32_t n) { std::fill_n(d, n, texel); }

// Row y: stepping starts at pixel x_start, as a draw of the whole span does,
// and pixels [x0, x1) (inside the span, and clipped to the frame's writable
// pixels here) are drawn.
template <Edge E>
void draw_row(const FrameView& frame, int32_t y, int32_t x_start, int32_t x0, int32_t x1,
              const Texture& t, const AffineMap& m, SampleGrid& grid, bool aligned) {
    const RowSpan span = frame.writable(y, x0, x1);
    x0 = span.x0;
    x1 = span.x1;
    if (x0 >= x1) return;
    const double gx = x_start, gy = y;
    const int64_t step_x = to_fixed(m.ux), step_y = to_fixed(m.uy);
    // The same sums the steps from x_start would reach: integer adds are exact.
    int64_t bx = to_fixed(m.origin_x + gx * m.ux + gy * m.vx) + int64_t{x0 - x_start} * step_x;
    int64_t by = to_fixed(m.origin_y + gx * m.uy + gy * m.vy) + int64_t{x0 - x_start} * step_y;
    uint32_t* d = frame.pixel(x0, y);
    if (aligned) {
        // The pixel's centre sample; exact because every term is a multiple of 1/2.
        bx += to_fixed(0.5 * (m.ux + m.vx));
        by += to_fixed(0.5 * (m.uy + m.vy));
        for (int32_t x = x0; x < x1; ++x, ++d, bx += step_x, by += step_y) {
            const uint32_t p = fetch<E>(t, bx, by);
            if (p) put_texel(d, p);
        }
        return;
    }
    const int64_t half_x = grid.half_x, half_y = grid.half_y;
    if constexpr (E == Edge::kTransparent) {
        // A pixel all of whose samples fall off the bitmap draws nothing:
        // its centre lies two texels or more off it, or one texel off where
        // no sample steps back onto it (a centre in column -1 reaches column
        // 0 only at f_x >= on_x; one in column width reaches width - 1 only
        // at f_x < back_x; the same on y). Centres step linearly along the
        // row, so the pixels that keep a sample are one run: the span's
        // ends are walked in to it, and no pixel inside it needs a test.
        const int64_t one = int64_t{1} << 32;
        const int64_t lo_x = std::min(grid.on_x, one) - one,
                      hi_x = int64_t{t.width} * one + grid.back_x;
        const int64_t lo_y = std::min(grid.on_y, one) - one,
                      hi_y = int64_t{t.height} * one + grid.back_y;
        const auto reaches = [&](int64_t at_x, int64_t at_y) {
            return at_x >= lo_x && at_x < hi_x && at_y >= lo_y && at_y < hi_y;
        };
        int32_t k0 = 0, k1 = x1 - x0;
        while (!reaches(bx + half_x, by + half_y)) {
            if (++k0 == k1) return;
            bx += step_x;
            by += step_y;
        }
        // The first pixel kept reaches the bitmap, so the walk back from
        // the span's end stops there at the latest.
        int64_t end_x = bx + int64_t{k1 - 1 - k0} * step_x,
                end_y = by + int64_t{k1 - 1 - k0} * step_y;
        while (!reaches(end_x + half_x, end_y + half_y)) {
            --k1;
            end_x -= step_x;
            end_y -= step_y;
        }
        d += k0;
        x1 = x0 + k1;
        x0 += k0;
    }
    const uint32_t* const padded = t.padded.data();
    const uint16_t* const cells = t.cells.data();
    const int32_t stride = t.width + 2 * kTexturePad;
    // Runs of one value are taken at once where a pixel steps at most one
    // texel on each axis (elsewhere a run is the pixel alone).
    const bool jumps =
        std::abs(step_x) <= (int64_t{1} << 32) && std::abs(step_y) <= (int64_t{1} << 32);
    const uint16_t reach_mask = jumps ? kReachMask : 0;
    // The block tests' thresholds as 32-bit fractions: back below back_*,
    // on above on_* - 1 (never, where no sample steps on).
    const uint32_t back_x = static_cast<uint32_t>(grid.back_x);
    const uint32_t back_y = static_cast<uint32_t>(grid.back_y);
    const uint32_t on_x = static_cast<uint32_t>(std::min<int64_t>(grid.on_x - 1, 0xFFFFFFFF));
    const uint32_t on_y = static_cast<uint32_t>(std::min<int64_t>(grid.on_y - 1, 0xFFFFFFFF));
    // The span is classified first, pixel by pixel: runs and pixels of one
    // value are drawn as they are found, and the pixels that need all
    // sixteen samples are queued and shaded together, a batch at a time,
    // with no dispatch between them. Each pixel is drawn once, from the
    // pixel beneath alone, so the order changes nothing.
    BlendQueue queue;
    int queued = 0;
    // From here on the pixels' centres (bitmap points) themselves step.
    int64_t centre_x = bx + half_x, centre_y = by + half_y;
    const int32_t last = x1 - x0 - 1;
    for (int32_t i = 0; i <= last; ++i, ++d, centre_x += step_x, centre_y += step_y) {
        // The texel under the pixel's centre; every sample lies within one
        // texel of it on each axis.
        int64_t cx = centre_x >> 32, cy = centre_y >> 32;
        if constexpr (E == Edge::kNearest) {
            // Off the bitmap, every sample takes the edge texel nearest it
            // on that axis, and so does every sample of a centre one texel
            // off at the same place in its texel (its samples reach two
            // texels off at most, where the ring repeats the edge): a
            // centre further off draws as that one.
            cx = std::clamp<int64_t>(cx, -1, t.width);
            cy = std::clamp<int64_t>(cy, -1, t.height);
        }
        const size_t at = static_cast<size_t>((cy + kTexturePad) * stride + cx + kTexturePad);
        const uint16_t cell = cells[at];
        const uint32_t p = padded[at];
        if (cell & kUniformCell) {
            // This pixel and the next `run` take p whole.
            const int32_t run = std::min<int32_t>(cell & reach_mask, last - i);
            if (p) fill_texel(d, p, run + 1);
            i += run;
            d += run;
            centre_x += run * step_x;
            centre_y += run * step_y;
            continue;
        }
        // The block of texels the samples reach: a sample lands one texel
        // back only where the centre lies close enough to its texel's
        // start, one on where it lies close enough to the end.
        const uint32_t f_x = static_cast<uint32_t>(centre_x), f_y = static_cast<uint32_t>(centre_y);
        const uint32_t block =
            uint32_t{f_x < back_x} * kBlockBackX | uint32_t{f_x > on_x} * kBlockOnX |
            uint32_t{f_y < back_y} * kBlockBackY | uint32_t{f_y > on_y} * kBlockOnY;
        if ((cell >> block) & 1) {
            if (p) put_texel(d, p);  // one value over the block: what every sample takes
            continue;
        }
        queue.d[queued] = d;
        queue.centre[queued] = padded + at;
        queue.fx[queued] = biased(f_x);
        queue.fy[queued++] = biased(f_y);
        if (queued == BlendQueue::kBatch) {
            shade_queue(queue, queued, stride, grid);
            queued = 0;
        }
    }
    shade_queue(queue, queued, stride, grid);
}

// A bitmap's palette as texels, all 256 entries so that any index byte has
// one (the decoder has already refused indices past the bitmap's palette).
void texel_colours(const DibBitmap& bitmap, bool key_black, uint32_t (&colours)[256]) {
    std::fill(std::begin(colours), std::end(colours), 0u);
    for (size_t i = 0; i < bitmap.palette.size() && i < 256; ++i) {
        const Rgb c = bitmap.palette[i];
        colours[i] = key_black && c == Rgb{0, 0, 0} ? 0 : pack_rgb(c);
    }
}

// Row y of `bitmap` read through the palette.
void read_row(const DibBitmap& bitmap, const uint32_t (&colours)[256], uint32_t y, uint32_t* out) {
    // The width held apart: a store through `out` could otherwise be to it.
    const uint32_t width = bitmap.width;
    const uint8_t* in = bitmap.pixels.data() + size_t{y} * width;
    for (uint32_t x = 0; x < width; ++x) out[x] = colours[in[x]];
}

}  // namespace

Texture make_texture(const DibBitmap& bitmap, bool key_black) {
    Texture t;
    t.width = static_cast<int32_t>(bitmap.width);
    t.height = static_cast<int32_t>(bitmap.height);
    uint32_t colours[256];
    texel_colours(bitmap, key_black, colours);
    t.texels.resize(bitmap.pixels.size());
    for (uint32_t y = 0; y < bitmap.height; ++y)
        read_row(bitmap, colours, y, t.texels.data() + size_t{y} * bitmap.width);
    return t;
}

namespace {

// Texture::padded: the bitmap's rows are in place at (pad, pad); the ring
// around them takes what a sample off the bitmap takes. Keyed is the zero
// the rows were laid on; the nearest edge texel repeats each row's ends
// sideways, then the first and last rows up and down.
void fill_ring(Texture& t, Edge edge) {
    if (edge == Edge::kTransparent) return;
    const int32_t w = t.width + 2 * kTexturePad, h = t.height + 2 * kTexturePad;
    uint32_t* const padded = t.padded.data();
    for (int32_t y = kTexturePad; y < kTexturePad + t.height; ++y) {
        uint32_t* row = padded + static_cast<size_t>(y) * w;
        std::fill_n(row, kTexturePad, row[kTexturePad]);
        std::fill_n(row + kTexturePad + t.width, kTexturePad, row[kTexturePad + t.width - 1]);
    }
    const uint32_t* first = padded + static_cast<size_t>(kTexturePad) * w;
    const uint32_t* last = padded + static_cast<size_t>(kTexturePad + t.height - 1) * w;
    for (int32_t y = 0; y < kTexturePad; ++y) {
        std::copy_n(first, w, padded + static_cast<size_t>(y) * w);
        std::copy_n(last, w, padded + static_cast<size_t>(h - 1 - y) * w);
    }
}

// The blocks (numbered as for Texture::cells) that hold one value, for each
// set of a centre texel's eight neighbours that equal it: bit (oy + 1) * 3 +
// (ox + 1) of the index stands for the neighbour at (ox, oy), bit 4 for the
// centre itself.
struct UniformBlocks {
    uint16_t of[512] = {};
    constexpr UniformBlocks() {
        for (uint32_t same = 0; same < 512; ++same) {
            for (uint32_t block = 0; block < 16; ++block) {
                const int x0 = block & kBlockBackX ? -1 : 0, x1 = block & kBlockOnX ? 1 : 0;
                const int y0 = block & kBlockBackY ? -1 : 0, y1 = block & kBlockOnY ? 1 : 0;
                bool all = true;
                for (int oy = y0; oy <= y1; ++oy) {
                    for (int ox = x0; ox <= x1; ++ox)
                        all = all && ((same >> ((oy + 1) * 3 + ox + 1)) & 1);
                }
                if (all) of[same] = static_cast<uint16_t>(of[same] | (1u << block));
            }
        }
    }
};
constexpr UniformBlocks kUniformBlocks;
static_assert(kUniformBlocks.of[511] == 0xFFFF && kUniformCell == 1u << 15);

// Texture::cells from Texture::padded, for the centres looked up: the
// bitmap and the ring next to it. Row by row: first which of each cell's
// eight neighbours equal it, as the nine bits kUniformBlocks takes (a loop
// of plain compares, which the compiler does several cells at a time), then
// the table's word for each.
void classify_cells(Texture& t) {
    const int32_t w = t.width + 2 * kTexturePad, h = t.height + 2 * kTexturePad;
    t.cells.assign(static_cast<size_t>(w) * h, 0);
    std::vector<uint32_t> same(static_cast<size_t>(w));
    for (int32_t y = kTexturePad - 1; y <= h - kTexturePad; ++y) {
        const uint32_t* row = t.padded.data() + static_cast<size_t>(y) * w;
        const uint32_t* up = row - w;
        const uint32_t* down = row + w;
        for (int32_t x = kTexturePad - 1; x <= w - kTexturePad; ++x) {
            const uint32_t v = row[x];
            same[x] = uint32_t{up[x - 1] == v} | uint32_t{up[x] == v} << 1 |
                      uint32_t{up[x + 1] == v} << 2 | uint32_t{row[x - 1] == v} << 3 | 1u << 4 |
                      uint32_t{row[x + 1] == v} << 5 | uint32_t{down[x - 1] == v} << 6 |
                      uint32_t{down[x] == v} << 7 | uint32_t{down[x + 1] == v} << 8;
        }
        // Eight cells at once where all eight are uniform, as most of a
        // large bitmap is.
        uint16_t* cells = t.cells.data() + static_cast<size_t>(y) * w;
        int32_t x = kTexturePad - 1;
        for (; x + 8 <= w - kTexturePad + 1; x += 8) {
            uint32_t all = 511;
            for (int32_t i = 0; i < 8; ++i) all &= same[x + i];
            if (all == 511) {
                std::fill_n(cells + x, 8, kUniformBlocks.of[511]);
                continue;
            }
            for (int32_t i = 0; i < 8; ++i) cells[x + i] = kUniformBlocks.of[same[x + i]];
        }
        for (; x <= w - kTexturePad; ++x) cells[x] = kUniformBlocks.of[same[x]];
    }
}

// One pass along a row: d[x] = min(d[x], d[x - 1] + 1) for x in [1, n)
// from the left (Backwards: d[x] = min(d[x], d[x + 1] + 1) for x in
// [0, n - 1) from the right), at most 255. With SSE2, sixteen at a time as
// a running minimum: in four rounds each lane takes the best of the lanes
// 1, 2, 4 and 8 before it (a byte shift brings them, saturating adds hold
// sums at 255), which needs nothing from the block before; then the step
// from the block before's last lane, spread over all sixteen, which is all
// that waits on it.
template <bool Backwards>
void step_along(uint8_t* d, int32_t n) {
    const auto scalar = [&](int32_t x, int32_t from) {
        d[x] = static_cast<uint8_t>(std::min<int>(d[x], d[from] + 1));
    };
    int32_t x = Backwards ? n - 1 : 1;  // backwards, the next block ends before x
#if defined(__SSE2__)
    // Shifted in from off the block's end: 255, which no step improves on.
    const auto shifted = [](__m128i v, auto k) {
        constexpr int K = decltype(k)::value;
        if constexpr (!Backwards) {
            return _mm_or_si128(_mm_slli_si128(v, K), _mm_srli_si128(_mm_set1_epi8(-1), 16 - K));
        } else {
            return _mm_or_si128(_mm_srli_si128(v, K), _mm_slli_si128(_mm_set1_epi8(-1), 16 - K));
        }
    };
    // The lane the next block steps from, in all sixteen.
    const auto spread_last = [](__m128i v) {
        if constexpr (!Backwards) {
            const __m128i high =
                _mm_unpackhi_epi16(_mm_unpackhi_epi8(v, v), _mm_unpackhi_epi8(v, v));
            return _mm_shuffle_epi32(high, 0xFF);
        } else {
            const __m128i low =
                _mm_unpacklo_epi16(_mm_unpacklo_epi8(v, v), _mm_unpacklo_epi8(v, v));
            return _mm_shuffle_epi32(low, 0x00);
        }
    };
    const __m128i steps =
        Backwards ? _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1)
                  : _mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    const auto block = [&](uint8_t* at, __m128i carried) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        v = _mm_min_epu8(
            v, _mm_adds_epu8(shifted(v, std::integral_constant<int, 1>{}), _mm_set1_epi8(1)));
        v = _mm_min_epu8(
            v, _mm_adds_epu8(shifted(v, std::integral_constant<int, 2>{}), _mm_set1_epi8(2)));
        v = _mm_min_epu8(
            v, _mm_adds_epu8(shifted(v, std::integral_constant<int, 4>{}), _mm_set1_epi8(4)));
        v = _mm_min_epu8(
            v, _mm_adds_epu8(shifted(v, std::integral_constant<int, 8>{}), _mm_set1_epi8(8)));
        v = _mm_min_epu8(v, _mm_adds_epu8(carried, steps));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
        return spread_last(v);
    };
    if constexpr (!Backwards) {
        __m128i carried = _mm_set1_epi8(static_cast<char>(d[0]));
        for (; x + 16 <= n; x += 16) carried = block(d + x, carried);
    } else {
        __m128i carried = _mm_set1_epi8(static_cast<char>(d[n - 1]));
        for (; x - 16 >= 0; x -= 16) carried = block(d + x - 16, carried);
    }
#endif
    if constexpr (!Backwards) {
        for (; x < n; ++x) scalar(x, x - 1);
    } else {
        for (--x; x >= 0; --x) scalar(x, x + 1);
    }
}

// The reach of every uniform cell: a chessboard distance transform in two
// passes, exact for 8-neighbour steps of one, held at 255. Distance 0 marks
// a uniform cell next to one that is not (its neighbours share its value,
// so a uniform neighbour is one of the same value). Cells never looked up
// are never stepped onto (a needle's centres stop two texels off it, and
// the nearest-edge rule holds centres to the ring), so they count as the
// same.
//
// The distances start at 0 or 255 as each row comes (from three rows of
// "a cell and both neighbours in its row uniform"), the forward pass takes
// each row as soon as it has them, and the backward pass writes each row's
// reach into its cells as it finishes it.
void measure_reach(Texture& t) {
    const int32_t w = t.width + 2 * kTexturePad, h = t.height + 2 * kTexturePad;
    const size_t stride = static_cast<size_t>(w);
    // Across, for row y: the cells looked up are all but the outermost ring,
    // which stands for everything beyond: uniform, and no limit on the reach.
    std::vector<uint8_t> uniform(stride, 1);
    const auto across = [&](int32_t y, uint8_t* out) {
        std::fill_n(out, w, uint8_t{1});
        if (y == 0 || y == h - 1) return;
        const uint16_t* cells = t.cells.data() + static_cast<size_t>(y) * stride;
        for (int32_t x = 1; x + 1 < w; ++x) uniform[x] = static_cast<uint8_t>(cells[x] >> 15);
        for (int32_t x = 1; x + 1 < w; ++x) out[x] = uniform[x - 1] & uniform[x] & uniform[x + 1];
    };
    std::vector<uint8_t> rows(3 * stride);
    uint8_t *above = rows.data(), *middle = above + stride, *below = middle + stride;
    across(0, above);
    across(1, middle);
    std::vector<uint8_t> r(stride * h, 255);
    // The step from the row beside: one on from the nearest of the three
    // cells next to each.
    const auto from_row = [&](int32_t y, int32_t beside) {
        uint8_t* d = &r[static_cast<size_t>(y) * stride];
        const uint8_t* n = &r[static_cast<size_t>(beside) * stride];
        for (int32_t x = 1; x + 1 < w; ++x) {
            const uint8_t nearest = std::min(std::min(n[x - 1], n[x]), n[x + 1]);
            // One step on, held at 255; in bytes throughout, so the compiler
            // takes sixteen at a time.
            const uint8_t from = static_cast<uint8_t>(nearest + (nearest != 255));
            d[x] = std::min(d[x], from);
        }
    };
    // Forward, raster order: the row above (final for this pass) first, all
    // of it at once, then along the row from the left.
    for (int32_t y = 1; y + 1 < h; ++y) {
        across(y + 1, below);
        uint8_t* d = &r[static_cast<size_t>(y) * stride];
        for (int32_t x = 1; x + 1 < w; ++x) d[x] = above[x] & middle[x] & below[x] ? 255 : 0;
        from_row(y, y - 1);
        step_along<false>(d, w - 1);
        uint8_t* const done = above;
        above = middle;
        middle = below;
        below = done;
    }
    // Backward the same from the row below and from the right; a row is
    // final once done.
    for (int32_t y = h - 2; y >= 1; --y) {
        from_row(y, y + 1);
        uint8_t* d = &r[static_cast<size_t>(y) * stride];
        step_along<true>(d + 1, w - 1);
        // Written whole, so that the loop has no branch to mispredict.
        uint16_t* cells = t.cells.data() + static_cast<size_t>(y) * stride;
        for (int32_t x = 1; x + 1 < w; ++x) {
            const uint16_t cell = cells[x];
            const uint16_t uniform = static_cast<uint16_t>(0 - (cell >> 15));  // all ones or none
            cells[x] = static_cast<uint16_t>((cell & ~uniform) | (uniform & (kUniformCell | d[x])));
        }
    }
}

// The tables of a texture whose padded texels are in place.
void classify(Texture& t, Edge edge) {
    fill_ring(t, edge);
    classify_cells(t);
    measure_reach(t);
}

}  // namespace

void prepare_texture(Texture& t, Edge edge) {
    t.padded.clear();
    t.cells.clear();
    if (t.width <= 0 || t.height <= 0) return;
    const size_t w = static_cast<size_t>(t.width) + 2 * kTexturePad;
    t.padded.assign(w * (static_cast<size_t>(t.height) + 2 * kTexturePad), 0);
    for (int32_t y = 0; y < t.height; ++y) {
        std::copy_n(t.texels.data() + static_cast<size_t>(y) * t.width, t.width,
                    t.padded.data() + (static_cast<size_t>(y) + kTexturePad) * w + kTexturePad);
    }
    std::vector<uint32_t>().swap(t.texels);  // the padded copy holds them all
    classify(t, edge);
}

Texture make_texture(const DibBitmap& bitmap, bool key_black, Edge edge) {
    Texture t;
    t.width = static_cast<int32_t>(bitmap.width);
    t.height = static_cast<int32_t>(bitmap.height);
    if (t.width <= 0 || t.height <= 0) return t;
    uint32_t colours[256];
    texel_colours(bitmap, key_black, colours);
    const size_t w = size_t{bitmap.width} + 2 * kTexturePad;
    t.padded.assign(w * (size_t{bitmap.height} + 2 * kTexturePad), 0);
    for (uint32_t y = 0; y < bitmap.height; ++y)
        read_row(bitmap, colours, y, t.padded.data() + (y + kTexturePad) * w + kTexturePad);
    classify(t, edge);
    return t;
}

void sin_cos_degrees(double degrees, double& s, double& c) {
    const double a = wrap_degrees(degrees);
    if (a == 0) {
        s = 0;
        c = 1;
        return;
    }
    if (a == 90) {
        s = 1;
        c = 0;
        return;
    }
    if (a == 180) {
        s = 0;
        c = -1;
        return;
    }
    if (a == 270) {
        s = -1;
        c = 0;
        return;
    }
    const double r = a * kRadiansPerDegree;
    s = std::sin(r);
    c = std::cos(r);
}

AffineMap turned_placement(double px, double py, double cx, double cy, double turn_degrees) {
    // b = C + R(-turn) (g - P), with R(t) = [cos -sin; sin cos] turning
    // clockwise on a screen whose y runs downwards.
    double s, c;
    sin_cos_degrees(turn_degrees, s, c);
    AffineMap m;
    m.ux = c;
    m.uy = -s;
    m.vx = s;
    m.vy = c;
    m.origin_x = cx - px * c - py * s;
    m.origin_y = cy + px * s - py * c;
    return m;
}

bool footprint(const AffineMap& m, int32_t w, int32_t h, Footprint& out) {
    const double det = m.ux * m.vy - m.vx * m.uy;
    if (!(std::fabs(det) > 1e-12)) return false;
    // g = G^-1 (b - origin), G having columns u and v.
    const double bx[4] = {0, static_cast<double>(w), static_cast<double>(w), 0};
    const double by[4] = {0, 0, static_cast<double>(h), static_cast<double>(h)};
    for (int k = 0; k < 4; ++k) {
        const double dx = bx[k] - m.origin_x, dy = by[k] - m.origin_y;
        out.x[k] = (m.vy * dx - m.vx * dy) / det;
        out.y[k] = (-m.uy * dx + m.ux * dy) / det;
    }
    out.top = *std::min_element(out.y, out.y + 4);
    out.bottom = *std::max_element(out.y, out.y + 4);
    for (int k = 0; k < 4; ++k) {
        double xa = out.x[k], ya = out.y[k], xb = out.x[(k + 1) % 4], yb = out.y[(k + 1) % 4];
        if (ya > yb) {
            std::swap(xa, xb);
            std::swap(ya, yb);
        }
        out.sides[k] = {xa, ya, xb, yb, yb > ya ? (xb - xa) / (yb - ya) : 0};
    }
    return true;
}

RowSpan footprint_row(const Footprint& q, int32_t y, int32_t frame_width) {
    // The hull of each side's part within the band of the row.
    const double band_top = y, band_bottom = y + 1.0;
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (const Footprint::Side& s : q.sides) {
        if (s.yb < band_top || s.ya > band_bottom) continue;
        double xa = s.xa, xb = s.xb;
        if (s.yb > s.ya) {
            xa = s.xa + (std::max(band_top, s.ya) - s.ya) * s.slope;
            xb = s.xa + (std::min(band_bottom, s.yb) - s.ya) * s.slope;
        }
        lo = std::min(lo, std::min(xa, xb));
        hi = std::max(hi, std::max(xa, xb));
    }
    RowSpan span;
    if (!(lo <= hi) || hi < 0 || lo >= frame_width) return span;
    span.x0 = lo <= 0 ? 0 : static_cast<int32_t>(lo);
    span.x1 = hi >= frame_width - 1 ? frame_width : static_cast<int32_t>(hi) + 1;
    return span;
}

void footprint_rows(const Footprint& quad, int32_t frame_height, int32_t& y0, int32_t& y1) {
    // Clip in doubles first: a needle far off the frame costs nothing and
    // never overflows an int.
    y0 = y1 = 0;
    if (!(quad.bottom > 0) || !(quad.top < frame_height)) return;
    y0 = quad.top <= 0 ? 0 : static_cast<int32_t>(quad.top);
    y1 = quad.bottom >= frame_height - 1 ? frame_height : static_cast<int32_t>(quad.bottom) + 1;
}

void turned_rows(const AffineMap& map, int32_t w, int32_t h, int32_t frame_width,
                 int32_t frame_height, TurnedRows& out) {
    out.y0 = out.y1 = 0;
    out.spans.clear();
    Footprint quad;
    if (w <= 0 || h <= 0 || !footprint(map, w, h, quad)) return;
    footprint_rows(quad, frame_height, out.y0, out.y1);
    for (int32_t y = out.y0; y < out.y1; ++y)
        out.spans.push_back(footprint_row(quad, y, frame_width));
}

void draw_turned(const FrameView& frame, const Texture& texture, const AffineMap& map,
                 const TurnedRows& rows) {
    if (texture.width <= 0 || texture.height <= 0 || rows.y0 >= rows.y1) return;
    SampleGrid grid(map);
    const bool aligned = centre_aligned(map);
    for (int32_t y = rows.y0; y < rows.y1; ++y) {
        const RowSpan row = rows.spans[static_cast<size_t>(y - rows.y0)];
        if (row.x0 < row.x1) {
            draw_row<Edge::kTransparent>(frame, y, row.x0, row.x0, row.x1, texture, map, grid,
                                         aligned);
        }
    }
}

void draw_turned(const FrameView& frame, const Texture& texture, const AffineMap& map) {
    TurnedRows rows;
    turned_rows(map, texture.width, texture.height, frame.width, frame.height, rows);
    draw_turned(frame, texture, map, rows);
}

WindowRuns window_runs(const std::vector<uint8_t>& window, int32_t width, int32_t height,
                       const uint8_t (&shows)[256]) {
    WindowRuns w;
    w.width = width;
    w.height = height;
    w.row_end.reserve(static_cast<size_t>(height));
    for (int32_t j = 0; j < height; ++j) {
        const uint8_t* row = window.data() + static_cast<size_t>(j) * width;
        for (int32_t i = 0; i < width;) {
            if (!shows[row[i]]) {
                ++i;
                continue;
            }
            const int32_t start = i;
            while (i < width && shows[row[i]]) ++i;
            w.runs.push_back({start, i});
        }
        w.row_end.push_back(static_cast<uint32_t>(w.runs.size()));
    }
    return w;
}

void draw_windowed(const FrameView& frame, int32_t left, int32_t top, const WindowRuns& window,
                   const Texture& texture, const AffineMap& map, Edge edge) {
    if (texture.width <= 0 || texture.height <= 0) return;
    const Clip cols = clip_to_frame(left, window.width, frame.width);
    const Clip rows = clip_to_frame(top, window.height, frame.height);
    if (cols.lo >= cols.hi || rows.lo >= rows.hi) return;
    SampleGrid grid(map);
    const bool aligned = centre_aligned(map);
    for (int32_t j = rows.lo; j < rows.hi; ++j) {
        for (const RowSpan& run : window.row(j)) {
            // Stepping starts where the row's visible part starts, however
            // the runs divide it.
            const int32_t x0 = left + std::max(run.x0, cols.lo);
            const int32_t x1 = left + std::min(run.x1, cols.hi);
            if (x0 >= x1) continue;
            if (edge == Edge::kNearest) {
                draw_row<Edge::kNearest>(frame, top + j, left + cols.lo, x0, x1, texture, map, grid,
                                         aligned);
            } else {
                draw_row<Edge::kTransparent>(frame, top + j, left + cols.lo, x0, x1, texture, map,
                                             grid, aligned);
            }
        }
    }
}

}  // namespace gaugehost::render
