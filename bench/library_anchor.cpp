/*
 * Prepares a gauge's scene once and then paints it frame by frame through cairo or pixman. The
 * constructor flattens the leading static images into a base surface, turns each later element
 * into surfaces plus pixman images over the same memory, and turns each state into a row of
 * placements parallel to those elements. A draw takes the next row and hands it to one of two
 * painters, which copy the base over the shared frame and composite the elements in model order.
 * The pixman images borrow the pixels of the cairo surfaces, so a surface has to outlive the image
 * made from it.
 */
#include "library_anchor.h"

#include <cairo.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/module/record_layout.h"
#include "host/render/renderer.h"
#include "host/render/sampling.h"

namespace gaugebench {

using namespace gaugehost;

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Image = std::unique_ptr<pixman_image_t, decltype(&pixman_image_unref)>;

// A unique_ptr whose deleter is a function pointer has no default constructor, so even an empty
// one must name its deleter.
Surface no_surface() { return Surface(nullptr, cairo_surface_destroy); }
Image no_image() { return Image(nullptr, pixman_image_unref); }

Surface new_surface(cairo_format_t format, uint32_t w, uint32_t h) {
    Surface s(cairo_image_surface_create(format, int(w), int(h)), cairo_surface_destroy);
    // Cairo wants a flush before the pixels are touched directly, which the callers do straight
    // away through row_of or the data pointer.
    cairo_surface_flush(s.get());
    return s;
}

// The stride counts bytes, so it is added to the byte pointer before the cast. The result suits
// the 32-bit formats; the A8 window computes its own byte row.
uint32_t* row_of(cairo_surface_t* s, uint32_t y) {
    return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) +
                                       size_t(y) * cairo_image_surface_get_stride(s));
}

// A pixman image over the same pixels as `s` (the formats agree bit for bit).
Image image_of(cairo_surface_t* s) {
    pixman_format_code_t format = PIXMAN_a8r8g8b8;
    if (cairo_image_surface_get_format(s) == CAIRO_FORMAT_RGB24) format = PIXMAN_x8r8g8b8;
    if (cairo_image_surface_get_format(s) == CAIRO_FORMAT_A8) format = PIXMAN_a8;
    // Pixman neither copies nor frees these bits: what is drawn through the image lands in the
    // surface, and the surface must live as long as the image. Both libraries take the stride in
    // bytes.
    return Image(pixman_image_create_bits(
                     format, cairo_image_surface_get_width(s), cairo_image_surface_get_height(s),
                     reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s)),
                     cairo_image_surface_get_stride(s)),
                 pixman_image_unref);
}

// The bitmap as premultiplied ARGB, keyed black clear.
Surface bitmap_surface(const DibBitmap& b, bool key) {
    Surface s = new_surface(CAIRO_FORMAT_ARGB32, b.width, b.height);
    for (uint32_t y = 0; y < b.height; ++y) {
        uint32_t* row = row_of(s.get(), y);
        for (uint32_t x = 0; x < b.width; ++x) {
            // Pixels are palette indices in rows exactly b.width long, without padding.
            const Rgb c = b.palette[b.pixels[size_t(y) * b.width + x]];
            const bool clear = key && c == Rgb{0, 0, 0};
            // Alpha is either 0 or 255, so premultiplying changes nothing: (16, 32, 48) becomes
            // 0xFF102030, while a keyed (0, 0, 0) becomes 0.
            row[x] = clear ? 0 : 0xFF000000u | uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
        }
    }
    // Tells cairo that the pixels changed behind its back; without it, cairo may go on using stale
    // cached contents.
    cairo_surface_mark_dirty(s.get());
    return s;
}

// A window mask as the mask the element shows through (A8, 255 on (1, 1, 1))
// and the overlay of its painted pixels (none when it has none).
void window_surfaces(const DibBitmap& m, Surface& window, Surface& painted) {
    window = new_surface(CAIRO_FORMAT_A8, m.width, m.height);
    Surface over = new_surface(CAIRO_FORMAT_ARGB32, m.width, m.height);
    bool any = false;
    for (uint32_t y = 0; y < m.height; ++y) {
        uint8_t* w = cairo_image_surface_get_data(window.get()) +
                     size_t(y) * cairo_image_surface_get_stride(window.get());
        uint32_t* o = row_of(over.get(), y);
        for (uint32_t x = 0; x < m.width; ++x) {
            const Rgb c = m.palette[m.pixels[size_t(y) * m.width + x]];
            // Each mask colour takes one of three roles: (1, 1, 1) gives window 255 and overlay 0,
            // (0, 0, 0) gives 0 in both, and (200, 0, 0) gives window 0 and overlay 0xFFC80000.
            w[x] = c == Rgb{1, 1, 1} ? 255 : 0;
            const bool paints = !(c == Rgb{1, 1, 1}) && !(c == Rgb{0, 0, 0});
            o[x] = paints ? 0xFF000000u | uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b : 0;
            any = any || paints;
        }
    }
    cairo_surface_mark_dirty(window.get());
    cairo_surface_mark_dirty(over.get());
    // Without painted pixels the caller's empty surface stays empty, which lets both painters skip
    // the overlay pass.
    if (any) painted = std::move(over);
}

// Scales v from min..max to a whole pixel offset in 0..travel, halves rounded up. With 0..100,
// travel 50 and v = 25, t is 0.25 and floor(12.5 + 0.5) gives 13. A reversed range works too, as
// both differences change sign.
int32_t axis_offset(double min, double max, int32_t travel, double v) {
    // No room to move, or a range that would divide by zero, pins the offset to 0.
    if (travel <= 0 || min == max) return 0;
    double t = (v - min) / (max - min);
    // Written as a negation so that a NaN also becomes 0; converting NaN to an integer below would
    // be undefined.
    if (!(t > 0)) t = 0;
    if (t > 1) t = 1;
    return std::min(travel, static_cast<int32_t>(std::floor(t * travel + 0.5)));
}

// A block with neither a source token nor a callback contributes 0 whatever value it is given, and
// a product that is infinite or NaN also counts as 0, which keeps it out of the placement map.
double block_amount(const SpriteBlock& b, double value) {
    if (b.source.token == 0 && b.callback == 0) return 0;
    const double amount = value * b.scale;
    return std::isfinite(amount) ? amount : 0;
}

struct Element {
    uint32_t kind = 0;
    int32_t x = 0, y = 0;
    uint32_t w = 0, h = 0;  // of the bitmap (static, needle) or the window
    // Declared before the images because members are destroyed in reverse order: the images go
    // first, then the pixels they point into.
    Surface bitmap = no_surface(), window = no_surface(), painted = no_surface();
    Image bitmap_image = no_image(), window_image = no_image(), painted_image = no_image();
};

// Where one element stands in one frame.
struct Placement {
    // Maps frame coordinates to bitmap coordinates, the direction in which both a cairo pattern
    // matrix and a pixman transform work.
    render::AffineMap map;                                   // needle, sprite
    int32_t ox = 0, oy = 0;                                  // moving image
    int32_t box_x0 = 0, box_y0 = 0, box_x1 = 0, box_y1 = 0;  // needle: frame pixels reached
};

}  // namespace

// State shared by the constructor and the two painters. As in Element, surfaces precede the images
// over them, and every row of frames has one placement per entry of elements, at the same index.
struct LibraryScene::Impl {
    Library library = Library::kCairo;
    uint32_t width = 0, height = 0;
    Surface base = no_surface(), frame = no_surface();
    Image base_image = no_image(), frame_image = no_image();
    // A raw pointer, released by the destructor of LibraryScene.
    cairo_t* cr = nullptr;
    std::vector<Element> elements;               // the live ones, in order
    std::vector<std::vector<Placement>> frames;  // per state, per live element
    size_t next = 0;

    void draw_cairo(const std::vector<Placement>& at);
    void draw_pixman(const std::vector<Placement>& at);
};

LibraryScene::LibraryScene(const GaugeModule& module, const GaugeModel& model,
                           const std::vector<ElementStates>& states, Library library)
    : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.library = library;
    // The first element's bitmap sets the frame size, so the model needs at least one element.
    const DibBitmap& root = module.bitmap(model.elements.front().resource_id);
    s.width = root.width;
    s.height = root.height;
    s.base = new_surface(CAIRO_FORMAT_RGB24, s.width, s.height);
    s.frame = new_surface(CAIRO_FORMAT_RGB24, s.width, s.height);
    s.base_image = image_of(s.base.get());
    s.frame_image = image_of(s.frame.get());
    s.cr = cairo_create(s.frame.get());
    // Ends up as the number of leading static images, and later serves as the offset from a live
    // element's index to its index in the model and in the states.
    size_t first_live = 0;
    {
        cairo_t* cr = cairo_create(s.base.get());
        // Black lies under everything, so keyed pixels of the lowest image come out black.
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        // Stops at the first element of another kind. A static image above a moving one has to be
        // redrawn each frame to keep the stacking order, so it stays among the live elements.
        for (; first_live < model.elements.size() &&
               model.elements[first_live].element_type == layout::kTypeStaticImage;
             ++first_live) {
            const ElementModel& e = model.elements[first_live];
            Surface b = bitmap_surface(module.bitmap(e.resource_id),
                                       e.image_flags & layout::kImageFlagKeyBlack);
            cairo_set_source_surface(cr, b.get(), e.position.x, e.position.y);
            cairo_paint(cr);
        }
        cairo_destroy(cr);
        // The base is read through its pixman image too, so cairo's pending drawing must reach the
        // pixels first.
        cairo_surface_flush(s.base.get());
    }
    std::vector<const ElementModel*> live;
    for (size_t i = first_live; i < model.elements.size(); ++i) {
        const ElementModel& e = model.elements[i];
        live.push_back(&e);
        Element el;
        el.kind = e.element_type;
        el.x = e.position.x;
        el.y = e.position.y;
        const DibBitmap& b = module.bitmap(e.resource_id);
        el.bitmap = bitmap_surface(b, e.image_flags & layout::kImageFlagKeyBlack);
        el.w = b.width;
        el.h = b.height;
        if (el.kind == layout::kTypeMovingImage || el.kind == layout::kTypeSprite) {
            const DibBitmap& m = module.bitmap(e.resource_id + layout::kMaskIdOffset);
            window_surfaces(m, el.window, el.painted);
            // For masked elements the size becomes that of the window, since that is the area
            // composited; the strip's own size is fetched again when its travel is worked out.
            el.w = m.width;
            el.h = m.height;
            el.window_image = image_of(el.window.get());
            if (el.painted) el.painted_image = image_of(el.painted.get());
        }
        el.bitmap_image = image_of(el.bitmap.get());
        pixman_image_set_filter(el.bitmap_image.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
        if (el.kind == layout::kTypeSprite)
            pixman_image_set_repeat(el.bitmap_image.get(), PIXMAN_REPEAT_PAD);
        // Moving the element hands over the surface pointers without moving their pixels, so the
        // images made above stay valid.
        s.elements.push_back(std::move(el));
    }
    for (const ElementStates& st : states) {
        std::vector<Placement> at;
        for (size_t k = 0; k < live.size(); ++k) {
            const ElementModel& e = *live[k];
            const ElementState& v = st[first_live + k];
            Placement p;
            if (e.element_type == layout::kTypeNeedle) {
                // The halves address pixel centres: with position 150 and offset 10, the bitmap
                // point 10.5 is pinned to the frame point 150.5 and the needle turns about it.
                p.map = render::turned_placement(e.position.x + 0.5, e.position.y + 0.5,
                                                 e.offset.x + 0.5, e.offset.y + 0.5,
                                                 needle_turn_degrees(e, v.needle_value));
                render::Footprint quad;
                // If there is no footprint, the box keeps its zero size and the pixman painter
                // composites nothing for this needle.
                if (render::footprint(p.map, int32_t(s.elements[k].w), int32_t(s.elements[k].h),
                                      quad)) {
                    const double x0 = *std::min_element(quad.x, quad.x + 4);
                    const double x1 = *std::max_element(quad.x, quad.x + 4);
                    // Rounds outwards so partly covered pixels are kept, then cuts to the frame:
                    // corners from -3.2 to 41.1 give the columns 0 up to 42.
                    p.box_x0 = std::clamp<int32_t>(int32_t(std::floor(x0)), 0, int32_t(s.width));
                    p.box_x1 = std::clamp<int32_t>(int32_t(std::ceil(x1)), 0, int32_t(s.width));
                    p.box_y0 =
                        std::clamp<int32_t>(int32_t(std::floor(quad.top)), 0, int32_t(s.height));
                    p.box_y1 =
                        std::clamp<int32_t>(int32_t(std::ceil(quad.bottom)), 0, int32_t(s.height));
                }
            } else if (e.element_type == layout::kTypeMovingImage) {
                const DibBitmap& strip = module.bitmap(e.resource_id);
                // The travel is how far the strip exceeds its window: a 500 pixel strip behind a
                // 100 pixel window can move 400, so a value halfway through the range gives offset
                // 200.
                p.ox = axis_offset(e.moving_image->x.min, e.moving_image->x.max,
                                   int32_t(strip.width - s.elements[k].w), v.axis_x);
                p.oy = axis_offset(e.moving_image->y.min, e.moving_image->y.max,
                                   int32_t(strip.height - s.elements[k].h), v.axis_y);
            } else if (e.element_type == layout::kTypeSprite) {
                const double sx = block_amount(e.sprite->x, v.sprite_x);
                const double sy = block_amount(e.sprite->y, v.sprite_y);
                const double turn = block_amount(e.sprite->turn, v.sprite_turn);
                const double ax = e.offset.x + 0.5, ay = e.offset.y + 0.5;
                // The shift is taken from the bitmap point, not the frame point. With offset 50
                // and sx = 10, bitmap point 40.5 lands where 50.5 would, so an unturned picture
                // appears 10 pixels further right and still turns about the fixed frame point.
                p.map = render::turned_placement(e.position.x + ax, e.position.y + ay, ax - sx,
                                                 ay - sy, turn);
            }
            at.push_back(p);
        }
        s.frames.push_back(std::move(at));
    }
}

LibraryScene::~LibraryScene() {
    if (impl_ && impl_->cr) cairo_destroy(impl_->cr);
}

void LibraryScene::Impl::draw_cairo(const std::vector<Placement>& at) {
    // SOURCE overwrites the previous frame instead of blending with it; the elements then go on
    // with OVER.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, base.get(), 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    for (size_t k = 0; k < elements.size(); ++k) {
        const Element& e = elements[k];
        const Placement& p = at[k];
        switch (e.kind) {
            case layout::kTypeStaticImage:
                cairo_set_source_surface(cr, e.bitmap.get(), e.x, e.y);
                cairo_paint(cr);
                break;
            case layout::kTypeMovingImage:
                // Moving the strip's origin back by the offset brings strip column ox to the
                // window's left edge: x = 100 and ox = 30 put the origin at 70.
                cairo_set_source_surface(cr, e.bitmap.get(), e.x - p.ox, e.y - p.oy);
                cairo_mask_surface(cr, e.window.get(), e.x, e.y);
                break;
            case layout::kTypeNeedle:
            case layout::kTypeSprite: {
                cairo_pattern_t* pattern = cairo_pattern_create_for_surface(e.bitmap.get());
                cairo_matrix_t m;
                // Cairo takes the matrix column by column, so bitmap x = ux * x + vx * y +
                // origin_x, and likewise for y.
                cairo_matrix_init(&m, p.map.ux, p.map.uy, p.map.vx, p.map.vy, p.map.origin_x,
                                  p.map.origin_y);
                cairo_pattern_set_matrix(pattern, &m);
                cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
                cairo_pattern_set_extend(
                    pattern, e.kind == layout::kTypeSprite ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
                cairo_set_source(cr, pattern);
                if (e.kind == layout::kTypeSprite) {
                    cairo_mask_surface(cr, e.window.get(), e.x, e.y);
                } else {
                    cairo_paint(cr);
                }
                // The context holds its own reference to the pattern, so this releases just the
                // local one.
                cairo_pattern_destroy(pattern);
                break;
            }
            default:
                break;
        }
        if (e.painted) {
            cairo_set_source_surface(cr, e.painted.get(), e.x, e.y);
            cairo_paint(cr);
        }
    }
    cairo_surface_flush(frame.get());
}

void LibraryScene::Impl::draw_pixman(const std::vector<Placement>& at) {
    pixman_image_t* dst = frame_image.get();
    pixman_image_composite32(PIXMAN_OP_SRC, base_image.get(), nullptr, dst, 0, 0, 0, 0, 0, 0,
                             int32_t(width), int32_t(height));
    for (size_t k = 0; k < elements.size(); ++k) {
        const Element& e = elements[k];
        const Placement& p = at[k];
        pixman_image_t* src = e.bitmap_image.get();
        const int32_t w = int32_t(e.w), h = int32_t(e.h);
        // The bitmap image is reused from frame to frame, so its transform is set anew before each
        // composite. Coefficients are rounded to pixman's 16.16 fixed point.
        if (e.kind == layout::kTypeNeedle || e.kind == layout::kTypeSprite) {
            pixman_transform_t t;
            pixman_transform_init_identity(&t);
            t.matrix[0][0] = pixman_double_to_fixed(p.map.ux);
            t.matrix[0][1] = pixman_double_to_fixed(p.map.vx);
            t.matrix[0][2] = pixman_double_to_fixed(p.map.origin_x);
            t.matrix[1][0] = pixman_double_to_fixed(p.map.uy);
            t.matrix[1][1] = pixman_double_to_fixed(p.map.vy);
            t.matrix[1][2] = pixman_double_to_fixed(p.map.origin_y);
            pixman_image_set_transform(src, &t);
        }
        switch (e.kind) {
            case layout::kTypeStaticImage:
                pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, e.x, e.y, w,
                                         h);
                break;
            case layout::kTypeMovingImage:
                // The offset goes in as the source origin while the mask starts at (0, 0), the
                // counterpart of cairo's shifted strip.
                pixman_image_composite32(PIXMAN_OP_OVER, src, e.window_image.get(), dst, p.ox, p.oy,
                                         0, 0, e.x, e.y, w, h);
                break;
            case layout::kTypeNeedle:
                // A transformed source is not clipped to its extent by pixman:
                // only the frame pixels the turned bitmap reaches are drawn.
                pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, p.box_x0, p.box_y0, 0,
                                         0, p.box_x0, p.box_y0, p.box_x1 - p.box_x0,
                                         p.box_y1 - p.box_y0);
                break;
            case layout::kTypeSprite:
                // The source origin repeats the frame position because the transform expects frame
                // coordinates; passing 0 would sample the wrong part of the bitmap. The needle's
                // box corner is passed twice for the same reason.
                pixman_image_composite32(PIXMAN_OP_OVER, src, e.window_image.get(), dst, e.x, e.y,
                                         0, 0, e.x, e.y, w, h);
                break;
            default:
                break;
        }
        if (e.painted_image) {
            pixman_image_composite32(PIXMAN_OP_OVER, e.painted_image.get(), nullptr, dst, 0, 0, 0,
                                     0, e.x, e.y, w, h);
        }
    }
}

// Cycles through the prepared frames, so at least one state must have been given. The returned
// pointer is the same buffer each time: the next draw overwrites it, and it dies with the scene.
const void* LibraryScene::draw() {
    Impl& s = *impl_;
    const std::vector<Placement>& at = s.frames[s.next++ % s.frames.size()];
    if (s.library == Library::kCairo) {
        s.draw_cairo(at);
    } else {
        s.draw_pixman(at);
    }
    return cairo_image_surface_get_data(s.frame.get());
}

}  // namespace gaugebench
