// example-bank-art: draws the pictures of the bank indicator described in
// examples/builder/bank.toml, as true-colour PNGs for gauge-build to
// quantise: the dial (marks at 0, 10, 20, 30, 45 and 60 degrees either side
// along the top), the pointer and the fixed aircraft symbol.
//
//   example-bank-art <folder>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "art/canvas.h"
#include "art/field.h"
#include "art/lettering.h"
#include "art/parts.h"

namespace {

using namespace gaugeart;

constexpr int kSize = 200;
constexpr Point kCentre = centre_of(100, 100);  // where the pointer turns
constexpr Rgb kFace{28, 30, 34};
constexpr Rgb kWhite{240, 240, 236};
constexpr Rgb kAmber{255, 176, 32};

void draw_dial(const std::filesystem::path& file) {
    const Font bold = b612_bold();
    Canvas layer(kSize, kSize);
    draw_lit_ring(layer, kCentre, 88, 98, {176, 176, 176}, {70, 70, 70});
    layer.fill_circle(kCentre, 88, kFace);
    for (int side : {-1, 1}) {
        for (int mark : {10, 20, 30, 45, 60}) {
            const bool major = mark == 30 || mark == 60;
            layer.radial_bar(kCentre, side * mark, major ? 64 : 70, 84, major ? 4 : 2.5, kWhite);
        }
    }
    layer.fill_polygon({{100.5 - 7, 10}, {100.5 + 7, 10}, {100.5, 22}}, kWhite);  // level
    for (int mark : {30, 60}) {
        for (int side : {-1, 1})
            draw_text(layer, bold, 12, std::to_string(mark), polar(kCentre, side * mark, 52),
                      kWhite);
    }
    draw_text(layer, bold, 13, "BANK", {kCentre.x, kCentre.y + 44}, kWhite);
    write_png(key_on_field(layer, kPureBlack), file);
}

// Pointing right, as a needle with a table is drawn, its pivot (8, 8) on the
// dial centre: a slim bar with an amber triangle at its tip, on the keyed
// field.
void draw_pointer(const std::filesystem::path& file) {
    Canvas layer(88, 17);
    layer.fill_polygon({{88, 8.5}, {74, 15}, {74, 2}}, kAmber);
    layer.fill_rect(4, 7, 70, 3, kAmber);
    layer.fill_circle(centre_of(8, 8), 6, {200, 200, 200});
    write_png(key_on_field(layer, kPureBlack), file);
}

// The aircraft seen from behind: wings and a fin, fixed over the pointer's hub.
void draw_symbol(const std::filesystem::path& file) {
    Canvas layer(90, 24);
    layer.fill_rect(0, 10, 34, 4, kWhite);
    layer.fill_rect(56, 10, 34, 4, kWhite);
    layer.fill_circle(centre_of(45, 12), 8, kWhite);
    layer.fill_circle(centre_of(45, 12), 4, kFace);
    layer.fill_rect(43, 0, 4, 6, kWhite);
    write_png(key_on_field(layer, kPureBlack), file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: example-bank-art <folder>\n");
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        draw_dial(folder / "dial.png");
        draw_pointer(folder / "pointer.png");
        draw_symbol(folder / "symbol.png");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "example-bank-art: %s\n", e.what());
        return 1;
    }
    return 0;
}
