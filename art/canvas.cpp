/*
 * Draws shapes on a Cairo image surface through one context and gives access to the resulting
 * pixels. Shapes go through Cairo, while set_pixel and pixel work directly on the surface memory,
 * so that access is bracketed by a flush and, after a write, a dirty mark. The helpers share the
 * context's state: those that change more than the source colour save and restore it. to_rgb reads
 * back through pixel, and the free write_png builds a temporary canvas to reach Cairo's PNG
 * writer.
 */
#include "art/canvas.h"

#include <cmath>
#include <numbers>
#include <string>

#include "art/art_error.h"

namespace gaugeart {

namespace {

constexpr int kMaxSide = 4096;

double radians(double angle_deg) { return angle_deg * std::numbers::pi / 180.0; }

void check_status(cairo_status_t status, const std::string& what) {
    if (status != CAIRO_STATUS_SUCCESS) {
        throw ArtError(what + ": " + cairo_status_to_string(status));
    }
}

}  // namespace

Point polar(Point centre, double angle_deg, double radius) {
    const double a = radians(angle_deg);
    // Sine drives x and minus cosine drives y because 0 degrees points up and y grows downwards:
    // 90 degrees at radius 10 gives (centre.x + 10, centre.y).
    return {centre.x + radius * std::sin(a), centre.y - radius * std::cos(a)};
}

void set_source(cairo_t* cr, Rgb colour) {
    // n / 255.0 comes back from Cairo's 16-bit colour as exactly n, so opaque
    // fills keep the palette's named colours exact.
    cairo_set_source_rgb(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
}

void add_colour_stop(cairo_pattern_t* gradient, double offset, Rgb colour) {
    cairo_pattern_add_color_stop_rgb(gradient, offset, colour.r / 255.0, colour.g / 255.0,
                                     colour.b / 255.0);
}

void ring_path(cairo_t* cr, Point centre, double inner_radius, double outer_radius) {
    // Both arcs run the same way round, so the default winding rule would fill the hole too. The
    // rule stays set on the context, which is why fill_ring wraps this call in save and restore.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_new_path(cr);
    cairo_arc(cr, centre.x, centre.y, outer_radius, 0, 2 * std::numbers::pi);
    // Without a new sub-path Cairo would join the end of the outer circle to the start of the
    // inner one with a line.
    cairo_new_sub_path(cr);
    cairo_arc(cr, centre.x, centre.y, inner_radius, 0, 2 * std::numbers::pi);
}

Canvas::Canvas(int width, int height) : width_(width), height_(height) {
    // Tested before Cairo is called, so this throw has nothing to release.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        throw ArtError("canvas size " + std::to_string(width) + " x " + std::to_string(height) +
                       " is outside 1 .. " + std::to_string(kMaxSide));
    }
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo reports failure through the returned object's status, not a null pointer. The status
    // is copied first because the object is destroyed before the throw.
    const cairo_status_t surface_status = cairo_surface_status(surface_);
    if (surface_status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface_);
        check_status(surface_status, "creating a " + std::to_string(width) + " x " +
                                         std::to_string(height) + " canvas");
    }
    cr_ = cairo_create(surface_);
    const cairo_status_t context_status = cairo_status(cr_);
    if (context_status != CAIRO_STATUS_SUCCESS) {
        // A constructor that throws never reaches the destructor, so both objects must be released
        // here by hand.
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
        check_status(context_status, "creating a drawing context");
    }
}

Canvas::~Canvas() {
    // The context holds its own reference to the surface, so the surface memory goes only when
    // both have been released.
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

void Canvas::set_antialias(bool on) {
    cairo_set_antialias(cr_, on ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
}

void Canvas::fill(Rgb colour) {
    cairo_save(cr_);
    // SOURCE replaces colour and alpha instead of blending, so earlier drawing is gone and the
    // painted area is opaque. The operator is context state, hence the save and restore.
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    set_source(cr_, colour);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

void Canvas::fill_rect(double x, double y, double width, double height, Rgb colour) {
    set_source(cr_, colour);
    cairo_rectangle(cr_, x, y, width, height);
    cairo_fill(cr_);
}

void Canvas::fill_circle(Point centre, double radius, Rgb colour) {
    set_source(cr_, colour);
    // Dropping the old path matters: with a current point left over, cairo_arc would first draw a
    // line from it to the circle.
    cairo_new_path(cr_);
    cairo_arc(cr_, centre.x, centre.y, radius, 0, 2 * std::numbers::pi);
    cairo_fill(cr_);
}

void Canvas::fill_ring(Point centre, double inner_radius, double outer_radius, Rgb colour) {
    cairo_save(cr_);
    set_source(cr_, colour);
    ring_path(cr_, centre, inner_radius, outer_radius);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void Canvas::stroke_circle(Point centre, double radius, double line_width, Rgb colour) {
    cairo_save(cr_);
    set_source(cr_, colour);
    // The stroke straddles the radius: radius 100 with width 4 covers 98 to 102.
    cairo_set_line_width(cr_, line_width);
    cairo_new_path(cr_);
    cairo_arc(cr_, centre.x, centre.y, radius, 0, 2 * std::numbers::pi);
    cairo_stroke(cr_);
    cairo_restore(cr_);
}

void Canvas::fill_polygon(const std::vector<Point>& corners, Rgb colour) {
    if (corners.size() < 3) {
        throw ArtError("a polygon needs 3 corners, got " + std::to_string(corners.size()));
    }
    set_source(cr_, colour);
    cairo_new_path(cr_);
    cairo_move_to(cr_, corners.front().x, corners.front().y);
    for (size_t i = 1; i < corners.size(); ++i) cairo_line_to(cr_, corners[i].x, corners[i].y);
    cairo_close_path(cr_);
    cairo_fill(cr_);
}

void Canvas::radial_bar(Point centre, double angle_deg, double from, double to, double bar_width,
                        Rgb colour) {
    const double a = radians(angle_deg);
    // The radius runs along (sin a, -cos a), so (cos a, sin a) is at right angles to it. At 0
    // degrees a bar 4 wide reaches 2 pixels left and right of the radius.
    const double across_x = std::cos(a) * bar_width / 2;  // perpendicular to the radius
    const double across_y = std::sin(a) * bar_width / 2;
    const Point inner = polar(centre, angle_deg, from);
    const Point outer = polar(centre, angle_deg, to);
    // The corners go round the outline in order; swapping two neighbours would make the sides
    // cross.
    fill_polygon({{inner.x - across_x, inner.y - across_y},
                  {outer.x - across_x, outer.y - across_y},
                  {outer.x + across_x, outer.y + across_y},
                  {inner.x + across_x, inner.y + across_y}},
                 colour);
}

void Canvas::flush() const { cairo_surface_flush(surface_); }

void Canvas::set_pixel(int x, int y, Rgb colour) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        throw ArtError("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                       ") is outside the " + std::to_string(width_) + " x " +
                       std::to_string(height_) + " canvas");
    }
    // Drawing that Cairo still holds back must land first, or it could later cover the pixel
    // written here.
    flush();
    // The stride is in bytes and may exceed 4 * width, so the row is found with a byte pointer
    // before the cast to 32-bit words.
    unsigned char* row = cairo_image_surface_get_data(surface_) +
                         static_cast<size_t>(y) * cairo_image_surface_get_stride(surface_);
    // With alpha at 255 the premultiplied channels equal the plain ones, so no scaling is needed.
    reinterpret_cast<uint32_t*>(row)[x] =
        0xFF000000u | (uint32_t{colour.r} << 16) | (uint32_t{colour.g} << 8) | colour.b;
    // Cairo must be told about memory changed behind its back, or it may go on using cached
    // contents.
    cairo_surface_mark_dirty_rectangle(surface_, x, y, 1, 1);
}

PremultipliedPixel Canvas::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        throw ArtError("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                       ") is outside the " + std::to_string(width_) + " x " +
                       std::to_string(height_) + " canvas");
    }
    flush();
    const unsigned char* row = cairo_image_surface_get_data(surface_) +
                               static_cast<size_t>(y) * cairo_image_surface_get_stride(surface_);
    const uint32_t word = reinterpret_cast<const uint32_t*>(row)[x];  // native-endian ARGB
    // The channels stay multiplied by alpha: white at alpha 128 reads as 128, 128, 128, not 255.
    return {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
            static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
}

RgbImage Canvas::to_rgb() const {
    RgbImage image(width_, height_);
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            const PremultipliedPixel p = pixel(x, y);
            if (p.a != 255) {
                throw ArtError("canvas pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                               ") is not opaque (alpha " + std::to_string(p.a) + ")");
            }
            // Only alpha 255 gets here, where the premultiplied channels are already the true
            // colour.
            image.at(x, y) = {p.r, p.g, p.b};
        }
    }
    return image;
}

void Canvas::write_png(const std::filesystem::path& path) const {
    flush();
    check_status(cairo_surface_write_to_png(surface_, path.c_str()), "writing " + path.string());
}

void write_png(const RgbImage& image, const std::filesystem::path& path) {
    // The canvas limits apply to the picture as well, so a side of 0 or above kMaxSide throws
    // here.
    Canvas canvas(image.width, image.height);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) canvas.set_pixel(x, y, image.at(x, y));
    }
    canvas.write_png(path);
}

}  // namespace gaugeart
