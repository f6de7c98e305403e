#include "host/cli/gif_writer.h"

#include <gif_lib.h>

#include <algorithm>
#include <memory>
#include <string>

#include "art/palette.h"
#include "host/error.h"

namespace gaugehost::cli {

namespace {

int append(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

[[noreturn]] void gif_failed(const char* step, int error) {
    const char* reason = GifErrorString(error);
    fail("", std::string("cannot encode GIF (") + step + "): " + (reason ? reason : "unknown"));
}

}  // namespace

std::vector<uint8_t> encode_gif(const std::vector<Frame>& frames, int delay_cs) {
    if (frames.empty()) fail("", "an animation needs at least one frame");
    const uint32_t w = frames.front().width, h = frames.front().height;
    if (w == 0 || h == 0 || w > 65535 || h > 65535) {
        fail("", "a GIF frame is 1 to 65535 pixels a side, not " + std::to_string(w) + " x " +
                     std::to_string(h));
    }
    // Every frame stacked into one picture, so one palette serves them all.
    gaugeart::RgbImage all(int(w), int(h * frames.size()));
    size_t at = 0;
    for (const Frame& f : frames) {
        if (f.width != w || f.height != h) fail("", "animation frames differ in size");
        for (size_t i = 0; i < f.rgb.size(); i += 3, ++at)
            all.pixels[at] = {f.rgb[i], f.rgb[i + 1], f.rgb[i + 2]};
    }
    const gaugeart::Bitmap8 indexed = gaugeart::quantise(all, {.pinned = {}, .entries = 256});

    std::vector<uint8_t> bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, append, &error);
    if (!gif) gif_failed("open", error);
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> closer(gif, [](GifFileType* g) {
        int e = 0;
        if (g) EGifCloseFile(g, &e);
    });
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    if (!map) fail("", "cannot encode GIF: out of memory for the palette");
    for (int i = 0; i < 256; ++i) {
        const gaugeart::Rgb c =
            i < int(indexed.palette.size()) ? indexed.palette[i] : gaugeart::Rgb{};
        map->Colors[i] = {c.r, c.g, c.b};
    }
    EGifSetGifVersion(gif, true);
    const int put_screen = EGifPutScreenDesc(gif, int(w), int(h), 8, 0, map);
    GifFreeMapObject(map);
    if (put_screen != GIF_OK) gif_failed("screen", gif->Error);
    // Loop for ever: the NETSCAPE2.0 application extension, count 0.
    const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const GifByteType loop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif, sizeof app, app) != GIF_OK ||
        EGifPutExtensionBlock(gif, sizeof loop, loop) != GIF_OK ||
        EGifPutExtensionTrailer(gif) != GIF_OK) {
        gif_failed("loop", gif->Error);
    }
    std::vector<GifPixelType> line(w);
    for (size_t f = 0; f < frames.size(); ++f) {
        // Each frame after the first holds only the rectangle that changed;
        // the rest of the picture stays as the frame before left it.
        const uint8_t* now = &indexed.pixels[f * h * w];
        uint32_t x0 = 0, y0 = 0, x1 = w - 1, y1 = h - 1;
        if (f > 0) {
            const uint8_t* was = now - size_t{h} * w;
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
        control.DisposalMode = DISPOSE_DO_NOT;
        control.DelayTime = delay_cs;
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_OK)
            gif_failed("frame delay", gif->Error);
        const uint32_t fw = x1 - x0 + 1, fh = y1 - y0 + 1;
        if (EGifPutImageDesc(gif, int(x0), int(y0), int(fw), int(fh), false, nullptr) != GIF_OK)
            gif_failed("frame", gif->Error);
        for (uint32_t y = y0; y <= y1; ++y) {
            const uint8_t* row = now + size_t{y} * w + x0;
            line.assign(row, row + fw);
            if (EGifPutLine(gif, line.data(), int(fw)) != GIF_OK) gif_failed("pixels", gif->Error);
        }
    }
    GifFileType* done = closer.release();
    if (EGifCloseFile(done, &error) != GIF_OK) gif_failed("close", error);
    return bytes;
}

}  // namespace gaugehost::cli
