/*
 * Encodes an animation in two passes over the frames. The first checks sizes and counts colours,
 * from which one palette is chosen; the second turns pixels into palette indexes, compares each
 * frame with the one before and writes the changed rectangle. giflib does the compression and
 * hands its output to a callback that appends to a byte vector, returned once the encoder is
 * closed. Errors throw at any stage, and a guard then closes the encoder.
 */
#include "host/cli/gif_writer.h"

#include <gif_lib.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "art/palette.h"
#include "host/error.h"

namespace gaugehost::cli {

namespace {

// giflib's write callback. UserData is the vector pointer given to EGifOpen, and returning the
// full length tells giflib that everything was written.
int append(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// GifErrorString gives null for a code it does not know, hence the fallback text.
[[noreturn]] void gif_failed(const char* step, int error) {
    const char* reason = GifErrorString(error);
    fail("", std::string("cannot encode GIF (") + step + "): " + (reason ? reason : "unknown"));
}

// A frame pixel's colour alone, 0xRRGGBB.
uint32_t packed(uint32_t pixel) { return pixel & 0x00FFFFFFu; }

}  // namespace

std::vector<uint8_t> encode_gif(size_t count, int delay_cs,
                                const std::function<Frame(size_t)>& frame_at) {
    if (count == 0) fail("", "an animation needs at least one frame");
    // First the colours of every frame, counted.
    uint32_t w = 0, h = 0;
    std::unordered_map<uint32_t, uint64_t> counts;
    for (size_t f = 0; f < count; ++f) {
        const Frame frame = frame_at(f);
        if (f == 0) {
            w = frame.width, h = frame.height;
            if (w == 0 || h == 0 || w > 65535 || h > 65535) {
                fail("", "a GIF frame is 1 to 65535 pixels a side, not " + std::to_string(w) +
                             " x " + std::to_string(h));
            }
        }
        if (frame.width != w || frame.height != h) fail("", "animation frames differ in size");
        for (const uint32_t pixel : frame.pixels) ++counts[packed(pixel)];
        // Tested after each whole frame, so the map can pass the limit by one frame's colours
        // before this throws. Exactly 1048576 colours are still accepted.
        if (counts.size() > kMaxGifColours) {
            fail("", "the frames hold over " + std::to_string(kMaxGifColours) +
                         " colours, more than a palette can be chosen from");
        }
    }
    std::map<gaugeart::Rgb, uint64_t> histogram;  // ordered: the palette does not depend on hashing
    for (const auto& [c, n] : counts)
        histogram[{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}] = n;
    counts.clear();
    const gaugeart::Palette palette =
        gaugeart::choose_palette(histogram, {.pinned = {}, .entries = 256});
    std::unordered_map<uint32_t, uint8_t> index_of;
    // Keys are packed just as packed() does it, or no lookup would hit: r 0x33, g 0x66, b 0x99
    // gives 0x336699.
    for (const auto& [c, i] : palette.index_of) index_of[uint32_t(c.r) << 16 | c.g << 8 | c.b] = i;
    auto index = [&](uint32_t pixel) {
        auto found = index_of.find(packed(pixel));
        if (found != index_of.end()) return found->second;
        // Not there the first time: the nearest entry.
        uint8_t best = 0;
        int64_t best_distance = INT64_MAX;
        for (size_t i = 0; i < palette.colours.size(); ++i) {
            const gaugeart::Rgb p = palette.colours[i];
            const Rgb c = rgb_of(pixel);
            const int64_t dr = p.r - c.r, dg = p.g - c.g, db = p.b - c.b;
            const int64_t d = dr * dr + dg * dg + db * db;
            // Squared distance over the three channels. The strict comparison keeps the lowest
            // index on a tie, so the choice does not vary between runs.
            if (d < best_distance) best_distance = d, best = uint8_t(i);
        }
        // Remembers the answer so the palette is searched once per new colour. Past 2097152
        // entries nothing more is stored: results stay the same, but each such pixel costs a full
        // search.
        if (index_of.size() < 2 * kMaxGifColours) index_of.emplace(packed(pixel), best);
        return best;
    };

    std::vector<uint8_t> bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, append, &error);
    if (!gif) gif_failed("open", error);
    // Closes the encoder if anything below throws, frame_at included. It is declared after `bytes`
    // and so destroyed before it, which matters because closing may still write through the
    // callback.
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> closer(gif, [](GifFileType* g) {
        int e = 0;
        if (g) EGifCloseFile(g, &e);
    });
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    if (!map) fail("", "cannot encode GIF: out of memory for the palette");
    // The colour map has all 256 entries even when the palette is shorter; the rest are filled
    // with black and no pixel refers to them.
    for (int i = 0; i < 256; ++i) {
        const gaugeart::Rgb c =
            i < int(palette.colours.size()) ? palette.colours[i] : gaugeart::Rgb{};
        map->Colors[i] = {c.r, c.g, c.b};
    }
    // Must come before the screen descriptor, which writes the file's signature. The loop and
    // delay extensions below belong to GIF89a.
    EGifSetGifVersion(gif, true);
    const int put_screen = EGifPutScreenDesc(gif, int(w), int(h), 8, 0, map);
    // giflib keeps its own copy of the map, so ours is freed before the result is looked at and
    // neither path leaks it.
    GifFreeMapObject(map);
    if (put_screen != GIF_OK) gif_failed("screen", gif->Error);
    // Loop for ever: the NETSCAPE2.0 application extension, count 0.
    const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // The 1 marks the loop sub-block; the count follows in two bytes, low byte first.
    const GifByteType loop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif, sizeof app, app) != GIF_OK ||
        EGifPutExtensionBlock(gif, sizeof loop, loop) != GIF_OK ||
        EGifPutExtensionTrailer(gif) != GIF_OK) {
        gif_failed("loop", gif->Error);
    }
    std::vector<GifPixelType> line(w);
    std::vector<uint8_t> now(size_t{w} * h), was;
    for (size_t f = 0; f < count; ++f) {
        const Frame frame = frame_at(f);
        if (frame.width != w || frame.height != h) fail("", "animation frames differ in size");
        for (size_t i = 0; i < now.size(); ++i) now[i] = index(frame.pixels[i]);
        // Each frame after the first holds only the rectangle that changed;
        // the rest of the picture stays as the frame before left it.
        uint32_t x0 = 0, y0 = 0, x1 = w - 1, y1 = h - 1;
        if (f > 0) {
            // Starts as an inside-out rectangle that the first differing pixel turns the right
            // way. If pixels 10,4 and 14,6 differ, it ends as x 10 to 14, y 4 to 6. With no
            // difference x0 stays above x1, which is how an unchanged frame is recognised. Indexes
            // are compared, not colours, so two colours sharing a palette entry count as equal.
            x0 = w, y0 = h, x1 = 0, y1 = 0;
            for (uint32_t y = 0; y < h; ++y) {
                for (uint32_t x = 0; x < w; ++x) {
                    if (now[y * w + x] == was[y * w + x]) continue;
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
            }
            if (x0 > x1) x0 = x1 = y0 = y1 = 0;  // no change: one pixel, as it was
        }
        GraphicsControlBlock control{};
        // Leaving the picture in place is what lets the next frame carry only its changes; any
        // other disposal would lose the pixels outside its rectangle.
        control.DisposalMode = DISPOSE_DO_NOT;
        control.DelayTime = delay_cs;
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_OK)
            gif_failed("frame delay", gif->Error);
        // Both corners are inclusive, hence the + 1: x 10 to 14 is 5 pixels wide.
        const uint32_t fw = x1 - x0 + 1, fh = y1 - y0 + 1;
        if (EGifPutImageDesc(gif, int(x0), int(y0), int(fw), int(fh), false, nullptr) != GIF_OK)
            gif_failed("frame", gif->Error);
        for (uint32_t y = y0; y <= y1; ++y) {
            const uint8_t* row = now.data() + size_t{y} * w + x0;
            // EGifPutLine takes a writable row and may alter it, so it gets a copy; `now` must
            // stay intact for comparison with the next frame.
            line.assign(row, row + fw);
            if (EGifPutLine(gif, line.data(), int(fw)) != GIF_OK) gif_failed("pixels", gif->Error);
        }
        // This frame becomes the one to compare with. After the first frame the swap leaves `now`
        // empty, as `was` had been, so the resize gives it its size back; later on it changes
        // nothing.
        now.swap(was);
        now.resize(size_t{w} * h);
    }
    // Released first so that the guard does not close it a second time. Closing writes the end of
    // the file, so `bytes` is complete only after this succeeds, and a failure here is reported,
    // unlike one in the guard.
    GifFileType* done = closer.release();
    if (EGifCloseFile(done, &error) != GIF_OK) gif_failed("close", error);
    return bytes;
}

}  // namespace gaugehost::cli
