// The drawing kit: palette reduction, the BMP writer, keying onto the pure
// black field, lettering placement and repeatable output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "art/art_error.h"
#include "art/bmp.h"
#include "art/canvas.h"
#include "art/field.h"
#include "art/image.h"
#include "art/lettering.h"
#include "art/palette.h"
#include "support/test_paths.h"

namespace {

using namespace gaugeart;

// Reads four bytes, least significant first. The top byte is widened to uint32_t before its shift,
// since a uint8_t promotes to signed int and a value of 128 or more shifted by 24 would not fit.
// Indexing is unchecked, so callers must first know that the buffer reaches offset + 3.
uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           uint32_t{bytes[offset + 3]} << 24;
}

uint16_t u16_at(const std::vector<uint8_t>& bytes, size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// The channel differences are signed, so their order does not matter once squared. The largest
// result is 3 * 255 * 255 = 195075, for black against white.
int64_t squared_distance(Rgb a, Rgb b) {
    const int64_t dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// ---- Palette ---------------------------------------------------------------

TEST(Quantise, pinned_colours_take_the_first_entries_in_the_given_order_and_stay_exact) {
    // The blend is the midpoint of dial and white, halves rounded up: (24 + 255) / 2 = 139.5 gives
    // 140. It is left out of the pinned list, so it has to take an entry of its own.
    const Rgb dial{24, 16, 8}, white{255, 255, 255}, blend{140, 136, 132};
    RgbImage image(4, 2);
    image.pixels = {white, kPureBlack, blend, dial, dial, blend, white, kPureBlack};

    const Bitmap8 bitmap = quantise(image, {.pinned = {dial, kPureBlack, white}});

    ASSERT_EQ(bitmap.palette.size(), 256u);
    EXPECT_EQ(bitmap.palette[0], dial);
    EXPECT_EQ(bitmap.palette[1], kPureBlack);
    EXPECT_EQ(bitmap.palette[2], white);
    // Indices follow the pinned order, not the order in which colours turn up in the picture:
    // white comes first in the pixels but was pinned third, so it is 2. The blend gets 3, the
    // first entry after the pinned ones.
    EXPECT_EQ(bitmap.pixels, (std::vector<uint8_t>{2, 1, 3, 0, 0, 3, 2, 1}));
    EXPECT_EQ(bitmap.palette[3], blend);
}

TEST(Quantise, emits_exactly_the_requested_entries_even_when_one_is_unused) {
    // The flap needle's form: three entries, the first used by no pixel.
    const Rgb unused{255, 255, 255}, bar{247, 247, 247};
    RgbImage image(5, 3, bar);
    image.at(4, 0) = kPureBlack;
    image.at(4, 2) = kPureBlack;

    // With no blends allowed, the pinned list has to cover each colour in the picture. Here it
    // does, so the call succeeds although one pinned colour has no pixel.
    const Bitmap8 bitmap =
        quantise(image, {.pinned = {unused, bar, kPureBlack}, .entries = 3, .max_blends = 0});

    // Comparing the whole vector also checks the length: three entries were asked for, so the
    // palette must not be padded to 256.
    EXPECT_EQ(bitmap.palette, (std::vector<Rgb>{unused, bar, kPureBlack}));
    EXPECT_EQ(std::set<uint8_t>(bitmap.pixels.begin(), bitmap.pixels.end()),
              (std::set<uint8_t>{1, 2}));
    EXPECT_EQ(bitmap.index_at(4, 0), 2);
    EXPECT_EQ(bitmap.index_at(0, 1), 1);
}

TEST(Quantise, a_blend_next_to_pinned_black_never_becomes_black) {
    // With one blend entry, which the light pixels make (200, 200, 200),
    // (1, 1, 1) lies far nearer black; it must still take the blend entry, or
    // an antialiased edge would turn see-through.
    RgbImage image(5, 1);
    // In squared distance (1, 1, 1) is 3 from black but 3 * 199 * 199 = 118803 from the light
    // grey, so a plain nearest-entry search over the whole palette would pick index 0.
    image.pixels = {kPureBlack, {1, 1, 1}, {200, 200, 200}, {200, 200, 200}, {200, 200, 200}};

    const Bitmap8 bitmap = quantise(image, {.pinned = {kPureBlack}, .max_blends = 1});

    EXPECT_EQ(bitmap.index_at(0, 0), 0);
    // The single blend entry must be a colour from the picture. An average of the four non-black
    // pixels would come to about 150 instead.
    EXPECT_EQ(bitmap.palette[1], (Rgb{200, 200, 200}));
    EXPECT_EQ(bitmap.index_at(1, 0), 1);
    EXPECT_EQ(bitmap.index_at(2, 0), 1);
}

TEST(Quantise, many_blends_share_a_bounded_set_of_occurring_colours_each_mapped_to_its_nearest) {
    RgbImage image(64, 64);
    std::set<Rgb> occurring;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Columns 8 to 63 give 56 * 64 = 3584 different colours, far more than the 16 blends
            // allowed. Blue stays at 128, so none of them can equal the pinned black.
            image.at(x, y) = x < 8 ? kPureBlack : Rgb{uint8_t(x * 4), uint8_t(y * 4), 128};
            occurring.insert(image.at(x, y));
        }
    }
    constexpr int kBlends = 16;

    const Bitmap8 bitmap = quantise(image, {.pinned = {kPureBlack}, .max_blends = kBlends});

    ASSERT_EQ(bitmap.palette.size(), 256u);
    // Entry 0 is the pinned black, so the blends are entries 1 to 16. The entries after them only
    // fill the palette up to 256 and are left out of the nearest-colour search.
    const std::vector<Rgb> blends(bitmap.palette.begin() + 1, bitmap.palette.begin() + 1 + kBlends);
    std::set<uint8_t> used;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const uint8_t index = bitmap.index_at(x, y);
            used.insert(index);
            if (x < 8) {
                EXPECT_EQ(index, 0);
                continue;
            }
            // These bounds come first because the index is used below to look up the palette, and
            // because 0 would mean that a coloured pixel had turned black.
            ASSERT_GE(index, 1);
            ASSERT_LE(index, kBlends);
            for (const Rgb& other : blends) {
                // A tie passes, since two blends may lie equally far from a pixel and either is
                // then a nearest entry.
                ASSERT_LE(squared_distance(image.at(x, y), bitmap.palette[index]),
                          squared_distance(image.at(x, y), other))
                    << "pixel (" << x << ", " << y << ") did not get its nearest entry";
            }
        }
    }
    // Black and all 16 blends must be in use, so no blend entry is wasted on a colour that no
    // pixel maps to.
    EXPECT_EQ(used.size(), 1u + kBlends);
    for (const Rgb& blend : blends) EXPECT_TRUE(occurring.count(blend)) << to_string(blend);
}

// Four requests that contradict themselves: no entry left for (9, 9, 9) once black has the only
// one, a colour pinned twice, three pinned colours for two entries, and 257 entries where an 8-bit
// index reaches 256.
TEST(Quantise, rejects_what_cannot_be_kept_exact) {
    RgbImage image(2, 1);
    image.pixels = {kPureBlack, {9, 9, 9}};
    EXPECT_THROW(quantise(image, {.pinned = {kPureBlack}, .entries = 1}), ArtError);
    EXPECT_THROW(quantise(image, {.pinned = {kPureBlack, kPureBlack}}), ArtError);
    EXPECT_THROW(quantise(image, {.pinned = {kPureBlack, {9, 9, 9}, {1, 2, 3}}, .entries = 2}),
                 ArtError);
    EXPECT_THROW(quantise(image, {.pinned = {}, .entries = 257}), ArtError);
    try {
        // The message has to name both the first offending pixel and its colour, so that whoever
        // drew the art can find it. FAIL returns from the test, so the handler below sees only
        // what quantise throws.
        quantise(image, {.pinned = {kPureBlack}, .max_blends = 0});
        FAIL() << "an unpinned colour was accepted";
    } catch (const ArtError& e) {
        EXPECT_NE(std::string(e.what()).find("(1, 0)"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("(9, 9, 9)"), std::string::npos) << e.what();
    }
}

// ---- BMP writer ------------------------------------------------------------

TEST(EncodeBmp, writes_headers_palette_and_bottom_up_padded_rows) {
    Bitmap8 bitmap;
    bitmap.width = 3;
    bitmap.height = 2;
    bitmap.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
    bitmap.pixels = {0, 1, 2,   // top row
                     2, 2, 1};  // bottom row

    const std::vector<uint8_t> bytes = encode_bmp(bitmap);

    // Two headers, three 4-byte palette entries and two rows of three pixels padded to four make
    // 14 + 40 + 12 + 8 = 74 bytes. This is an ASSERT because the fixed offsets read below rely on
    // that length.
    ASSERT_EQ(bytes.size(), 14u + 40 + 3 * 4 + 2 * 4);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(u32_at(bytes, 2), bytes.size());  // file size
    EXPECT_EQ(u32_at(bytes, 6), 0u);            // both reserved words
    EXPECT_EQ(u32_at(bytes, 10), 66u);          // pixel data offset
    EXPECT_EQ(u32_at(bytes, 14), 40u);          // BITMAPINFOHEADER size
    EXPECT_EQ(u32_at(bytes, 18), 3u);           // width
    EXPECT_EQ(u32_at(bytes, 22), 2u);           // height, positive: bottom-up
    EXPECT_EQ(u16_at(bytes, 26), 1);            // planes
    EXPECT_EQ(u16_at(bytes, 28), 8);            // bits per pixel
    EXPECT_EQ(u32_at(bytes, 30), 0u);           // BI_RGB
    EXPECT_EQ(u32_at(bytes, 34), 8u);           // image size
    EXPECT_EQ(u32_at(bytes, 38), 0u);
    EXPECT_EQ(u32_at(bytes, 42), 0u);
    EXPECT_EQ(u32_at(bytes, 46), 3u);  // colours used
    EXPECT_EQ(u32_at(bytes, 50), 0u);  // colours important
    const std::vector<uint8_t> palette(bytes.begin() + 54, bytes.begin() + 66);
    // Palette entries are stored as blue, green, red and a zero byte, so {10, 20, 30} becomes 30,
    // 20, 10, 0.
    EXPECT_EQ(palette, (std::vector<uint8_t>{30, 20, 10, 0, 60, 50, 40, 0, 90, 80, 70, 0}));
    const std::vector<uint8_t> rows(bytes.begin() + 66, bytes.end());
    // The bottom row is written first, and each row of three indices ends in one zero byte of
    // padding.
    EXPECT_EQ(rows, (std::vector<uint8_t>{2, 2, 1, 0, 0, 1, 2, 0}));
}

TEST(EncodeBmp, pads_every_row_to_four_bytes) {
    struct Case {
        int width, height, entries;
        uint32_t stride;
    };
    // The stride is the width rounded up to a multiple of four: 4 stays 4 with no padding, 5
    // becomes 8 and 85 becomes 88. Palettes of 1, 2, 3 and 256 entries also move the pixel offset,
    // from 58 up to 1078.
    for (const Case c : {Case{1, 1, 1, 4}, Case{4, 3, 2, 4}, Case{5, 2, 256, 8},
                         Case{85, 18, 3, 88}, Case{201, 34, 256, 204}, Case{307, 311, 256, 308}}) {
        Bitmap8 bitmap;
        bitmap.width = c.width;
        bitmap.height = c.height;
        bitmap.palette.assign(c.entries, {7, 7, 7});
        bitmap.pixels.assign(static_cast<size_t>(c.width) * c.height, 0);
        const std::vector<uint8_t> bytes = encode_bmp(bitmap);
        const uint32_t offset = 54 + 4 * c.entries;
        EXPECT_EQ(u32_at(bytes, 10), offset) << c.width;
        EXPECT_EQ(u32_at(bytes, 34), c.stride * c.height) << c.width;
        EXPECT_EQ(bytes.size(), offset + c.stride * c.height) << c.width;
        EXPECT_EQ(u32_at(bytes, 46), uint32_t(c.entries)) << c.width;
    }
}

TEST(EncodeBmp, rejects_bitmaps_it_cannot_write_as_they_stand) {
    Bitmap8 good;
    good.width = 2;
    good.height = 1;
    good.palette = {{0, 0, 0}, {1, 1, 1}};
    good.pixels = {0, 1};
    // The unchanged bitmap must be accepted first. Each bad copy below then differs from it in one
    // respect, so a throw can be put down to that.
    ASSERT_NO_THROW(encode_bmp(good));

    Bitmap8 index_past_palette = good;
    index_past_palette.pixels = {0, 2};
    Bitmap8 short_pixels = good;
    short_pixels.pixels = {0};
    Bitmap8 no_palette = good;
    no_palette.palette.clear();
    no_palette.pixels = {0, 0};
    Bitmap8 big_palette = good;
    big_palette.palette.assign(257, {});
    Bitmap8 no_width = good;
    no_width.width = 0;
    // Zero width times height 1 calls for no pixels, so clearing them keeps the count consistent
    // and leaves the width as the only fault.
    no_width.pixels.clear();
    for (const Bitmap8* bad :
         {&index_past_palette, &short_pixels, &no_palette, &big_palette, &no_width}) {
        EXPECT_THROW(encode_bmp(*bad), ArtError);
    }
}

TEST(WriteBmp, the_file_holds_exactly_the_encoded_bytes) {
    Bitmap8 bitmap;
    bitmap.width = 7;
    bitmap.height = 3;
    bitmap.palette = {{1, 2, 3}, {4, 5, 6}};
    for (int i = 0; i < 21; ++i) bitmap.pixels.push_back(static_cast<uint8_t>(i % 2));
    const std::string path = testpaths::scratch("art_kit_write.bmp");

    write_bmp(bitmap, path);

    // Binary mode keeps the stream from translating line-end bytes on platforms that do so. If the
    // file is absent the vector stays empty and the comparison fails.
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> stored((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(stored, encode_bmp(bitmap));
}

// ---- Keying onto the field -------------------------------------------------

TEST(KeyOnField, cuts_thin_coverage_to_black_and_blends_the_rest_with_the_matte) {
    Canvas layer(4, 1);
    cairo_t* cr = layer.context();
    cairo_set_source_rgba(cr, 1, 1, 1, 0.3);  // below the threshold
    cairo_rectangle(cr, 0, 0, 1, 1);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
    cairo_rectangle(cr, 1, 0, 1, 1);
    cairo_fill(cr);
    layer.fill_rect(2, 0, 1, 1, kPureBlack);  // fully covered, but drawn black
    // Pixel 3 is left uncovered.
    const Rgb matte{24, 16, 8};

    const RgbImage keyed = key_on_field(layer, matte, 0.5);

    EXPECT_EQ(keyed.at(0, 0), kPureBlack);
    const PremultipliedPixel p = layer.pixel(1, 0);
    // The layer's channels are already multiplied by alpha, so only the matte is weighted, by the
    // uncovered share, and 127 rounds to nearest. With p.r = p.a = 204, a matte of 24 gives 204 +
    // (24 * 51 + 127) / 255 = 209. Using p.r for all three channels works because the source is
    // white.
    const auto blended = [&](uint8_t m) { return uint8_t(p.r + (m * (255 - p.a) + 127) / 255); };
    EXPECT_EQ(keyed.at(1, 0), (Rgb{blended(matte.r), blended(matte.g), blended(matte.b)}));
    // Pure black marks the see-through field, so black that was really drawn must come out as
    // kKeyFloor to stay distinct from it.
    EXPECT_EQ(keyed.at(2, 0), kKeyFloor);
    EXPECT_EQ(keyed.at(3, 0), kPureBlack);
}

TEST(PasteKeyed, leaves_the_target_where_the_source_is_black_and_refuses_to_overhang) {
    RgbImage target(4, 3, {50, 50, 50});
    RgbImage source(2, 2, kPureBlack);
    source.at(1, 0) = {9, 8, 7};
    source.at(0, 1) = {6, 5, 4};

    // A 2 by 2 source at (2, 1) ends exactly on the right and bottom edges of the 4 by 3 target,
    // the furthest it can go. One more column, as tried below, must throw.
    paste_keyed(target, source, 2, 1);

    EXPECT_EQ(target.at(2, 1), (Rgb{50, 50, 50}));
    EXPECT_EQ(target.at(3, 1), (Rgb{9, 8, 7}));
    EXPECT_EQ(target.at(2, 2), (Rgb{6, 5, 4}));
    EXPECT_EQ(target.at(3, 2), (Rgb{50, 50, 50}));
    EXPECT_THROW(paste_keyed(target, source, 3, 1), ArtError);
    EXPECT_THROW(paste_keyed(target, source, -1, 0), ArtError);
}

// ---- Lettering -------------------------------------------------------------

struct InkBox {
    // The starting values lie outside any canvas, so the first ink pixel sets all four sides.
    // Without ink, right stays below left, which is how a caller recognises an empty box.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive pixels
};

InkBox ink_box(const Canvas& canvas) {
    InkBox box;
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            // Pixels less than about half covered are skipped, so the faint antialiased fringe
            // does not widen the box.
            if (canvas.pixel(x, y).a < 128) continue;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    }
    return box;
}

TEST(DrawText, puts_the_centre_of_the_ink_on_the_requested_point_upright_and_turned) {
    const Font bold = b612_bold();
    const InkSize ink = measure_text(bold, 20, "LDG");
    // The word must be wider than it is tall, or a quarter turn could not be told from no turn by
    // the box's sides.
    ASSERT_GT(ink.width, ink.height);
    const Point centre{60.0, 50.0};
    for (const double angle : {0.0, 90.0}) {
        Canvas canvas(120, 100);
        draw_text(canvas, bold, 20, "LDG", centre, {255, 255, 255}, angle);
        const InkBox box = ink_box(canvas);
        ASSERT_GE(box.right, box.left) << "nothing drawn at " << angle;
        // The sides are inclusive pixel indices, and pixel k spans k to k + 1, hence the + 1: ink
        // in columns 50 to 69 centres on 60.
        EXPECT_NEAR((box.left + box.right + 1) / 2.0, centre.x, 1.0) << angle;
        EXPECT_NEAR((box.top + box.bottom + 1) / 2.0, centre.y, 1.0) << angle;
        const double across = box.right - box.left + 1, down = box.bottom - box.top + 1;
        const double expect_across = angle == 0 ? ink.width : ink.height;
        const double expect_down = angle == 0 ? ink.height : ink.width;
        EXPECT_NEAR(across, expect_across, 2.0) << angle;
        EXPECT_NEAR(down, expect_down, 2.0) << angle;
    }
}

TEST(Font, a_file_that_is_not_a_font_is_reported_by_name) {
    const std::string path = testpaths::scratch("art_kit_not_a_font.otf");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(path) << "not a font";
    try {
        Font::load(path);
        FAIL() << "a text file loaded as a font";
    } catch (const ArtError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

// ---- Repeatability ---------------------------------------------------------

std::vector<uint8_t> draw_sample_dial() {
    const Font bold = b612_bold();
    Canvas layer(61, 47);
    const Point centre = centre_of(30, 23);
    layer.fill_circle(centre, 21, {24, 33, 33});
    for (int angle = 0; angle < 360; angle += 30) {
        layer.radial_bar(centre, angle, 14, 20, 1.5, {255, 255, 255});
    }
    // The odd angle puts slanted, antialiased edges into the sample, giving the palette reduction
    // intermediate colours to deal with.
    draw_text(layer, bold, 9, "APP", centre, {255, 255, 255}, 17);
    const RgbImage picture = key_on_field(layer, kPureBlack);
    return encode_bmp(quantise(picture, {.pinned = {kPureBlack, {24, 33, 33}, {255, 255, 255}}}));
}

TEST(Determinism, the_same_drawing_gives_the_same_bytes) {
    const std::vector<uint8_t> first = draw_sample_dial();
    const std::vector<uint8_t> second = draw_sample_dial();
    EXPECT_EQ(first, second);
    // The sample really exercises the blends: more than its three pinned colours occur.
    std::set<uint8_t> indices(first.begin() + u32_at(first, 10), first.end());
    // The set starts at the pixel data offset, past headers and palette. The row padding it takes
    // in is zero, the same as the index of pinned black, so it cannot raise the count. Pinned
    // colours hold indices 0 to 2, so a fourth value has to be a blend.
    EXPECT_GT(indices.size(), 3u);
}

}  // namespace
