// Lettering in B612, the cockpit display typeface (Debian's fonts-b612).
//
// Fonts are read straight from their files through FreeType, not looked up
// through fontconfig, and drawn as outlines without hinting, so the same
// text gives the same pixels on every machine with the same libraries.
// Text is placed by its ink: the centre of the drawn glyphs' bounding box
// goes where it is asked to, whatever the font's side bearings.
#pragma once

#include <cairo.h>

#include <filesystem>
#include <string_view>

#include "art/canvas.h"
#include "art/image.h"

namespace gaugeart {

class Font {
  public:
    // Throws if the file cannot be opened as a font.
    static Font load(const std::filesystem::path& path);

    Font(const Font& other);
    Font& operator=(const Font& other);
    ~Font();

    cairo_font_face_t* face() const { return face_; }
    const std::filesystem::path& path() const { return path_; }

  private:
    Font(cairo_font_face_t* face, std::filesystem::path path);

    cairo_font_face_t* face_;
    std::filesystem::path path_;
};

Font b612_bold();
Font b612_regular();

// The ink box of a text, unrotated, in pixels.
struct InkSize {
    double width = 0;
    double height = 0;
};

// `size` is the font's em size in pixels.
InkSize measure_text(const Font& font, double size, std::string_view text);

// Draws `text` with the centre of its ink box at `centre`, turned clockwise
// by `angle_deg` about that centre (0: upright).
void draw_text(Canvas& canvas, const Font& font, double size, std::string_view text, Point centre,
               Rgb colour, double angle_deg = 0);

}  // namespace gaugeart
