/*
 * Loads font files through FreeType, wraps them as Cairo font faces, and measures and draws text
 * with them. A Font owns one reference to its Cairo face, and that face in turn owns the FreeType
 * objects, so copies of a Font share them. Measuring and drawing both go through ink_extents,
 * which also puts the font, size and options on the context. draw_text depends on that setup when
 * it turns the text into a path.
 */
#include "art/lettering.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <numbers>
#include <string>

#include "art/art_error.h"

#ifndef GAUGEART_FONT_DIR
// Used only when the build does not define its own directory.
#define GAUGEART_FONT_DIR "/usr/share/fonts/opentype/b612"
#endif

namespace gaugeart {

namespace {

// Cairo may keep a font face in its caches after our last reference goes, so
// the FreeType objects are released by the face itself when Cairo drops it.
struct FreeTypeHandles {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

// Cairo tells user data apart by the key's address, so the key needs static storage and its
// contents do not matter.
const cairo_user_data_key_t kHandlesKey{};

void release_handles(void* data) {
    auto* handles = static_cast<FreeTypeHandles*>(data);
    // The face belongs to the library and must go first. The null tests let Font::load call this
    // when only part of the setup succeeded.
    if (handles->face) FT_Done_Face(handles->face);
    if (handles->library) FT_Done_FreeType(handles->library);
    delete handles;
}

// Unhinted outlines with greyscale coverage: hinting would tie glyph shapes to
// the pixel grid and to the FreeType build's hinter.
void set_plain_font_options(cairo_t* cr) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
}

cairo_text_extents_t ink_extents(cairo_t* cr, const Font& font, double size,
                                 const std::string& text) {
    // These settings stay on the context after the return; draw_text needs them and drops them
    // with its own restore.
    cairo_set_font_face(cr, font.face());
    cairo_set_font_size(cr, size);
    set_plain_font_options(cr);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        throw ArtError("measuring \"" + text + "\" in " + font.path().string() + ": " +
                       cairo_status_to_string(cairo_status(cr)));
    }
    return extents;
}

}  // namespace

// Takes over the caller's reference without adding one; copies add their own.
Font::Font(cairo_font_face_t* face, std::filesystem::path path)
    : face_(face), path_(std::move(path)) {}

Font::Font(const Font& other) : face_(cairo_font_face_reference(other.face_)), path_(other.path_) {}

Font& Font::operator=(const Font& other) {
    if (this != &other) {
        // The old face is released last, after the new one is held, so two Fonts sharing a face
        // can be assigned to each other.
        cairo_font_face_t* previous = face_;
        face_ = cairo_font_face_reference(other.face_);
        path_ = other.path_;
        cairo_font_face_destroy(previous);
    }
    return *this;
}

Font::~Font() { cairo_font_face_destroy(face_); }

Font Font::load(const std::filesystem::path& path) {
    // Until the user data is attached to the Cairo face, each failure path must release the
    // handles itself; from then on Cairo does it through release_handles.
    auto* handles = new FreeTypeHandles;
    if (FT_Error error = FT_Init_FreeType(&handles->library)) {
        release_handles(handles);
        throw ArtError("starting FreeType for " + path.string() + ": error " +
                       std::to_string(error));
    }
    if (FT_Error error = FT_New_Face(handles->library, path.c_str(), 0, &handles->face)) {
        release_handles(handles);
        throw ArtError(path.string() + ": cannot be read as a font (FreeType error " +
                       std::to_string(error) + "; the B612 fonts come with fonts-b612)");
    }
    cairo_font_face_t* face =
        cairo_ft_font_face_create_for_ft_face(handles->face, FT_LOAD_NO_HINTING);
    cairo_status_t status = cairo_font_face_status(face);
    if (status == CAIRO_STATUS_SUCCESS) {
        status = cairo_font_face_set_user_data(face, &kHandlesKey, handles, release_handles);
    }
    if (status != CAIRO_STATUS_SUCCESS) {
        // The handles were not attached, so destroying the face does not free them. The Cairo face
        // goes first because it refers to the FreeType face.
        cairo_font_face_destroy(face);
        release_handles(handles);
        throw ArtError(path.string() +
                       ": cannot make a Cairo font face: " + cairo_status_to_string(status));
    }
    return Font(face, path);
}

Font b612_bold() { return Font::load(std::filesystem::path(GAUGEART_FONT_DIR) / "B612-Bold.otf"); }

Font b612_regular() {
    return Font::load(std::filesystem::path(GAUGEART_FONT_DIR) / "B612-Regular.otf");
}

InkSize measure_text(const Font& font, double size, std::string_view text) {
    // Text extents are not clipped to the surface, so one pixel is enough to get a context to
    // measure with.
    Canvas scratch(1, 1);
    const cairo_text_extents_t extents =
        ink_extents(scratch.context(), font, size, std::string(text));
    return {extents.width, extents.height};
}

void draw_text(Canvas& canvas, const Font& font, double size, std::string_view text, Point centre,
               Rgb colour, double angle_deg) {
    cairo_t* cr = canvas.context();
    // A string_view need not end in a zero byte, which Cairo's text calls require.
    const std::string owned(text);
    cairo_save(cr);
    const cairo_text_extents_t extents = ink_extents(cr, font, size, owned);
    // Moving the origin before turning makes the text rotate about its own centre and not about
    // the canvas corner. With y downwards a positive angle turns clockwise.
    cairo_translate(cr, centre.x, centre.y);
    cairo_rotate(cr, angle_deg * std::numbers::pi / 180.0);
    // Outlines filled as paths: glyph images would be snapped to whole pixels.
    cairo_new_path(cr);
    // The bearings lead from the pen position to the ink box. With bearing 2 and width 10 the pen
    // starts at x = -7, so the ink runs from -5 to 5.
    cairo_move_to(cr, -(extents.x_bearing + extents.width / 2),
                  -(extents.y_bearing + extents.height / 2));
    cairo_text_path(cr, owned.c_str());
    set_source(cr, colour);
    cairo_fill(cr);
    const cairo_status_t status = cairo_status(cr);
    cairo_restore(cr);
    if (status != CAIRO_STATUS_SUCCESS) {
        throw ArtError("drawing \"" + owned + "\" in " + font.path().string() + ": " +
                       cairo_status_to_string(status));
    }
}

}  // namespace gaugeart
