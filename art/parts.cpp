/*
 * Paints shared instrument pieces onto a canvas through its cairo context, back to front, so each
 * later fill covers part of the one before. Both functions make their own cairo state changes
 * between a save and a restore, so the source, line width and cap they set do not leak into the
 * caller's drawing.
 */
#include "art/parts.h"

#include <numbers>

namespace gaugeart {

void draw_screw(Canvas& canvas, Point centre, double radius, double slot_angle_deg) {
    cairo_t* cr = canvas.context();
    canvas.fill_circle(centre, radius, {62, 62, 62});

    cairo_save(cr);
    // The gradient starts from a small circle set up and left of the centre, which puts the
    // highlight there. For radius 10 it has radius 1 and sits 3.5 pixels left and 3.5 up.
    cairo_pattern_t* dome =
        cairo_pattern_create_radial(centre.x - 0.35 * radius, centre.y - 0.35 * radius,
                                    0.1 * radius, centre.x, centre.y, radius);
    add_colour_stop(dome, 0.0, {196, 196, 196});
    add_colour_stop(dome, 0.6, {140, 140, 140});
    add_colour_stop(dome, 1.0, {92, 92, 92});
    cairo_set_source(cr, dome);
    cairo_new_path(cr);
    // Stopping 1.2 pixels short of the rim leaves the dark disc showing as an outline.
    cairo_arc(cr, centre.x, centre.y, radius - 1.2, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    cairo_pattern_destroy(dome);
    cairo_restore(cr);

    // The slot: a dark groove with a lit lower edge, as a cut in a dome looks.
    const double half_length = 0.78 * radius;
    const double slot_width = 0.28 * radius;
    const Point a = polar(centre, slot_angle_deg, half_length);
    const Point b = polar(centre, slot_angle_deg + 180, half_length);
    // At right angles to the slot. For radius 10 the slot is 2.8 wide and the shift 1.26, so the
    // light strip, 1.4 wide, spans 0.56 to 1.96 from the axis. The dark groove, drawn afterwards,
    // covers up to 1.4 and leaves 0.56 of light along one side.
    const Point shift = polar({0, 0}, slot_angle_deg + 90, slot_width * 0.45);
    cairo_save(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_width(cr, slot_width * 0.5);
    set_source(cr, {176, 176, 176});
    cairo_new_path(cr);
    cairo_move_to(cr, a.x + shift.x, a.y + shift.y);
    cairo_line_to(cr, b.x + shift.x, b.y + shift.y);
    cairo_stroke(cr);
    cairo_set_line_width(cr, slot_width);
    set_source(cr, {40, 40, 40});
    cairo_new_path(cr);
    cairo_move_to(cr, a.x, a.y);
    cairo_line_to(cr, b.x, b.y);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void draw_lit_ring(Canvas& canvas, Point centre, double inner_radius, double outer_radius,
                   Rgb light, Rgb shade) {
    cairo_t* cr = canvas.context();
    cairo_save(cr);
    // 0.7071 is the cosine of 45 degrees, so the gradient begins and ends on the outer circle
    // itself: an outer radius of 100 gives 70.71 each way.
    const double reach = outer_radius * 0.7071;
    cairo_pattern_t* lit = cairo_pattern_create_linear(centre.x - reach, centre.y - reach,
                                                       centre.x + reach, centre.y + reach);
    add_colour_stop(lit, 0.0, light);
    add_colour_stop(lit, 1.0, shade);
    cairo_set_source(cr, lit);
    ring_path(cr, centre, inner_radius, outer_radius);
    cairo_fill(cr);
    // Drops only this function's reference; the context keeps its own for as long as the pattern
    // is its source.
    cairo_pattern_destroy(lit);
    cairo_restore(cr);
}

}  // namespace gaugeart
