// A Cairo ARGB32 image surface to draw one bitmap on.
//
// Coordinates are Cairo's: x right, y down, in pixels, with pixel (i, j)
// covering the square [i, i+1) x [j, j+1). A gauge's "centre at pixel
// (152, 152)" is therefore the point centre_of(152, 152) = (152.5, 152.5).
// Angles are dial angles: degrees clockwise from straight up.
//
// The surface starts fully transparent. Drawn on a transparent canvas, a
// picture's alpha is its coverage, which key_on_field (field.h) turns into
// the pure black field the host keys out; drawn over an opaque fill, the
// canvas is read with to_rgb().
#pragma once

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "art/image.h"

namespace gaugeart {

struct Point {
    double x = 0;
    double y = 0;
};

// The middle of pixel (x, y).
constexpr Point centre_of(int x, int y) { return {x + 0.5, y + 0.5}; }

// The point `radius` from `centre` in the dial direction `angle_deg`.
Point polar(Point centre, double angle_deg, double radius);

// One pixel as the surface holds it: premultiplied by alpha.
struct PremultipliedPixel {
    uint8_t a = 0;
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

class Canvas {
  public:
    Canvas(int width, int height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    // The Cairo context, for shapes the helpers below do not cover (gradients,
    // clips, paths). Callers leave its state as they found it (save/restore).
    cairo_t* context() const { return cr_; }

    // Antialiasing is on by default; pixel-exact parts turn it off.
    void set_antialias(bool on);

    void fill(Rgb colour);
    void fill_rect(double x, double y, double width, double height, Rgb colour);
    void fill_circle(Point centre, double radius, Rgb colour);
    // The annulus between two radii.
    void fill_ring(Point centre, double inner_radius, double outer_radius, Rgb colour);
    void stroke_circle(Point centre, double radius, double line_width, Rgb colour);
    void fill_polygon(const std::vector<Point>& corners, Rgb colour);
    // A straight bar along the dial direction `angle_deg`, from radius `from`
    // to radius `to`, `bar_width` wide, square ends: a dial mark or tick.
    void radial_bar(Point centre, double angle_deg, double from, double to, double bar_width,
                    Rgb colour);

    // Writes one opaque pixel, bypassing antialiasing.
    void set_pixel(int x, int y, Rgb colour);
    PremultipliedPixel pixel(int x, int y) const;

    // The picture of an opaque canvas; throws on the first pixel whose alpha is
    // not 255, since an unfilled pixel would otherwise turn silently black.
    RgbImage to_rgb() const;

    void write_png(const std::filesystem::path& path) const;

  private:
    void flush() const;

    int width_;
    int height_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
};

void set_source(cairo_t* cr, Rgb colour);
void add_colour_stop(cairo_pattern_t* gradient, double offset, Rgb colour);
// Sets the fill rule to even-odd and makes the current path a ring between
// the two radii, ready to fill with whatever source is set.
void ring_path(cairo_t* cr, Point centre, double inner_radius, double outer_radius);

// Writes an RGB picture as a PNG, for looking at what was drawn.
void write_png(const RgbImage& image, const std::filesystem::path& path);

}  // namespace gaugeart
