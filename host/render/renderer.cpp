#include "host/render/renderer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/error.h"
#include "host/module/record_layout.h"
#include "host/render/dirty_rows.h"
#include "host/render/needle_dial.h"
#include "host/render/sampling.h"

namespace gaugehost {

using render::AffineMap;
using render::DirtyRows;
using render::Edge;
using render::FrameView;
using render::RowSpan;
using render::Texture;

namespace {

using layout::kTypeMovingImage;
using layout::kTypeNeedle;
using layout::kTypeSprite;
using layout::kTypeStaticImage;

// Sprite shifts beyond this many pixels show only edge pixels anyway; the
// limit keeps the fixed-point sampling far from overflow.
constexpr double kMaxShift = 1 << 20;

std::string size_text(int32_t w, int32_t h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

const DibBitmap& element_bitmap(const GaugeModule& module, const ElementModel& e, uint32_t id,
                                const char* what) {
    if (!module.image().find_resource(kPeResourceBitmap, id, layout::kBitmapLanguage)) {
        fail(module.path(), e.describe() + ": its " + what + " (bitmap " + hex32(id, 4) +
                                ") is not among the module's bitmaps");
    }
    return module.bitmap(id);
}

// A window mask classified once: which pixels show the element, and the
// pixels that keep their own colour over it.
struct WindowMask {
    int32_t width = 0, height = 0;
    render::WindowRuns runs;  // per row, the runs of pixels exactly (1, 1, 1)
    struct Painted {
        int32_t x, y;
        uint32_t texel;
    };
    std::vector<Painted> painted;  // neither (1, 1, 1) nor (0, 0, 0)
};

WindowMask classify_mask(const DibBitmap& mask) {
    WindowMask m;
    m.width = static_cast<int32_t>(mask.width);
    m.height = static_cast<int32_t>(mask.height);
    // Each palette entry's part once (the decoder has refused indices past
    // the palette): which show the element, and which paint their own colour.
    uint8_t shows[256] = {}, paints[256] = {};
    bool painting = false;
    for (size_t i = 0; i < mask.palette.size() && i < 256; ++i) {
        const Rgb c = mask.palette[i];
        shows[i] = c == Rgb{1, 1, 1};
        paints[i] = !shows[i] && c != Rgb{0, 0, 0};
        painting = painting || paints[i];
    }
    for (int32_t y = 0; painting && y < m.height; ++y) {
        const uint8_t* row = mask.pixels.data() + static_cast<size_t>(y) * m.width;
        for (int32_t x = 0; x < m.width; ++x) {
            if (paints[row[x]]) m.painted.push_back({x, y, render::pack_rgb(mask.palette[row[x]])});
        }
    }
    m.runs = render::window_runs(mask.pixels, m.width, m.height, shows);
    return m;
}

struct AxisPlan {
    double min = 0, max = 0;
    int32_t travel = 0;
};

// Offset along one axis: the value held to min..max, rounded half up.
int32_t axis_offset(const AxisPlan& axis, double v) {
    if (axis.travel <= 0 || axis.min == axis.max) return 0;
    double t = (v - axis.min) / (axis.max - axis.min);
    if (!(t > 0)) t = 0;  // below min, and not a number
    if (t > 1) t = 1;
    return std::min(axis.travel, static_cast<int32_t>(std::floor(t * axis.travel + 0.5)));
}

struct SpriteBlockPlan {
    bool live = false;  // false: token 0 and no callback, no motion
    double scale = 0;
};

// A block's motion: value times scale; none without a source, and none for
// a product that is not a number.
double block_amount(const SpriteBlockPlan& block, double value) {
    if (!block.live) return 0;
    const double amount = value * block.scale;
    return std::isfinite(amount) ? amount : 0;
}

// A moving image's strip as its rows copy: the texels, which are frame
// pixels where drawn, and for every texel how many drawn ones run from it to
// the right (0 for a keyed one), up to 65535.
struct StripRuns {
    int32_t width = 0;
    std::vector<uint32_t> texels;
    std::vector<uint16_t> opaque_run;
};

StripRuns strip_runs(Texture t) {
    StripRuns s;
    s.width = t.width;
    s.texels = std::move(t.texels);
    s.opaque_run.resize(s.texels.size());
    for (int32_t y = 0; y < t.height; ++y) {
        uint32_t run = 0;
        for (int32_t x = t.width - 1; x >= 0; --x) {
            const size_t at = static_cast<size_t>(y) * t.width + x;
            const uint32_t texel = s.texels[at];
            run = texel ? std::min<uint32_t>(run + 1, 65535) : 0;
            s.opaque_run[at] = static_cast<uint16_t>(run);
        }
    }
    return s;
}

struct ElementPlan {
    uint32_t kind = 0;
    int32_t x = 0, y = 0;              // position
    int32_t pivot_x = 0, pivot_y = 0;  // needle pivot / sprite anchor (header offset)
    // Static image: its bitmap, kept by the module, read through its palette
    // as texels (so a one-off frame does not copy the background).
    const DibBitmap* picture = nullptr;
    std::array<uint32_t, 256> colours{};
    Texture texture;                         // needle, sprite
    render::NeedleDial dial;                 // needle
    WindowMask mask;                         // moving image, sprite
    StripRuns strip;                         // moving image
    AxisPlan axis_x, axis_y;                 // moving image
    SpriteBlockPlan shift_x, shift_y, turn;  // sprite
};

void draw_static(const FrameView& f, const ElementPlan& p) {
    const DibBitmap& b = *p.picture;
    const int32_t w = static_cast<int32_t>(b.width), h = static_cast<int32_t>(b.height);
    const render::Clip cols = render::clip_to_frame(p.x, w, f.width);
    const render::Clip rows = render::clip_to_frame(p.y, h, f.height);
    if (cols.lo >= cols.hi) return;
    const int32_t i0 = cols.lo, i1 = cols.hi;
    for (int32_t j = rows.lo; j < rows.hi; ++j) {
        const RowSpan span = f.writable(p.y + j, p.x + i0, p.x + i1);
        if (span.x0 >= span.x1) continue;
        const uint8_t* src = &b.pixels[static_cast<size_t>(j) * w];
        uint32_t* d = f.pixel(span.x0, p.y + j);
        for (int32_t i = span.x0 - p.x; i < span.x1 - p.x; ++i, ++d) {
            if (const uint32_t texel = p.colours[src[i]]) render::put_texel(d, texel);
        }
    }
}

void draw_painted(const FrameView& f, const ElementPlan& p) {
    const WindowMask& m = p.mask;
    if (p.x >= 0 && p.y >= 0 && int64_t{p.x} + m.width <= f.width &&
        int64_t{p.y} + m.height <= f.height) {
        // The whole mask lies on the frame: only the clip can leave a pixel out.
        for (const WindowMask::Painted& px : m.painted) {
            const int32_t x = p.x + px.x, y = p.y + px.y;
            if (f.clip && (x < f.clip[y].x0 || x >= f.clip[y].x1)) continue;
            render::put_texel(f.pixel(x, y), px.texel);
        }
        return;
    }
    for (const WindowMask::Painted& px : m.painted) {
        const int64_t x = int64_t{p.x} + px.x, y = int64_t{p.y} + px.y;
        if (x < 0 || y < 0 || x >= f.width || y >= f.height) continue;
        if (f.clip && (x < f.clip[y].x0 || x >= f.clip[y].x1)) continue;
        render::put_texel(f.pixel(static_cast<int32_t>(x), static_cast<int32_t>(y)), px.texel);
    }
}

AffineMap needle_map(const ElementPlan& p, const ElementState& s) {
    return render::turned_placement(p.x + 0.5, p.y + 0.5, p.pivot_x + 0.5, p.pivot_y + 0.5,
                                    p.dial.turn(s.needle_value));
}

void draw_needle(const FrameView& f, const ElementPlan& p, const ElementState& s) {
    render::draw_turned(f, p.texture, needle_map(p, s));
}

void draw_moving_image(const FrameView& f, const ElementPlan& p, const ElementState& s) {
    const int32_t ox = axis_offset(p.axis_x, s.axis_x), oy = axis_offset(p.axis_y, s.axis_y);
    const WindowMask& m = p.mask;
    const StripRuns& strip = p.strip;
    const render::Clip cols = render::clip_to_frame(p.x, m.width, f.width);
    const render::Clip rows = render::clip_to_frame(p.y, m.height, f.height);
    if (cols.lo >= cols.hi) return;
    for (int32_t j = rows.lo; j < rows.hi; ++j) {
        const RowSpan span = f.writable(p.y + j, p.x + cols.lo, p.x + cols.hi);
        if (span.x0 >= span.x1) continue;
        // The strip is at least as large as the mask plus the offset (checked
        // when the plan was made), so these reads stay inside it.
        const size_t row = static_cast<size_t>(j + oy) * strip.width + ox;
        for (const RowSpan& run : m.runs.row(j)) {
            // Window pixels [i, end) of this run that the frame takes.
            int32_t i = std::max(run.x0, span.x0 - p.x);
            const int32_t end = std::min(run.x1, span.x1 - p.x);
            while (i < end) {
                // The strip's drawn texels from here on copy as they stand;
                // a keyed one leaves the pixel beneath.
                const size_t at = row + static_cast<size_t>(i);
                const int32_t n = std::min<int32_t>(strip.opaque_run[at], end - i);
                if (n == 0) {
                    ++i;
                    continue;
                }
                std::copy_n(&strip.texels[at], n, f.pixel(p.x + i, p.y + j));
                i += n;
            }
        }
    }
    draw_painted(f, p);
}

void draw_sprite(const FrameView& f, const ElementPlan& p, const ElementState& s) {
    const double sx = std::clamp(block_amount(p.shift_x, s.sprite_x), -kMaxShift, kMaxShift);
    const double sy = std::clamp(block_amount(p.shift_y, s.sprite_y), -kMaxShift, kMaxShift);
    const double turn = block_amount(p.turn, s.sprite_turn);
    // b = a - shift + R(-turn) (g - position - a), a the anchor's centre.
    // An anchor beyond the shift limit is as far off the bitmap as the limit
    // (only edge pixels show), and held there for the fixed-point sampling.
    const double ax = std::clamp(p.pivot_x + 0.5, -kMaxShift, kMaxShift);
    const double ay = std::clamp(p.pivot_y + 0.5, -kMaxShift, kMaxShift);
    const AffineMap map = render::turned_placement(p.x + ax, p.y + ay, ax - sx, ay - sy, turn);
    render::draw_windowed(f, p.x, p.y, p.mask.runs, p.texture, map, Edge::kNearest);
    draw_painted(f, p);
}

void draw_element(const FrameView& f, const ElementPlan& p, const ElementState& s) {
    switch (p.kind) {
        case kTypeStaticImage:
            draw_static(f, p);
            break;
        case kTypeNeedle:
            draw_needle(f, p, s);
            break;
        case kTypeMovingImage:
            draw_moving_image(f, p, s);
            break;
        case kTypeSprite:
            draw_sprite(f, p, s);
            break;
        default:
            break;  // plans exist only for the four kinds
    }
}

// Marks every frame pixel that drawing the element may write, in any state:
// its bitmap or window mask's rectangle. Needles, whose reach depends on
// their state, mark their rows instead (mark_rows).
void mark_reach(DirtyRows& dirty, const ElementPlan& p) {
    switch (p.kind) {
        case kTypeStaticImage:
            dirty.mark_box(p.x, p.y, p.picture->width, p.picture->height);
            break;
        case kTypeMovingImage:
        case kTypeSprite:
            dirty.mark_box(p.x, p.y, p.mask.width, p.mask.height);
            break;
        default:
            break;
    }
}

// The rows a needle in state s reaches in a width x height frame, and in
// each the pixels it may write: its turned rectangle's, as draw_turned
// walks them.
void needle_rows(const ElementPlan& p, const ElementState& s, int32_t width, int32_t height,
                 render::TurnedRows& out) {
    render::turned_rows(needle_map(p, s), p.texture.width, p.texture.height, width, height, out);
}

// Two states that draw the same picture: every value bit for bit, so a
// NaN that stays a NaN is no change.
bool same_state(const ElementState& a, const ElementState& b) {
    const auto same = [](double x, double y) {
        return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y);
    };
    return same(a.needle_value, b.needle_value) && same(a.axis_x, b.axis_x) &&
           same(a.axis_y, b.axis_y) && same(a.sprite_x, b.sprite_x) &&
           same(a.sprite_y, b.sprite_y) && same(a.sprite_turn, b.sprite_turn);
}

ElementPlan plan_element(const GaugeModule& module, const ElementModel& e) {
    ElementPlan p;
    p.kind = e.element_type;
    p.x = e.position.x;
    p.y = e.position.y;
    p.pivot_x = e.offset.x;
    p.pivot_y = e.offset.y;
    const bool key = (e.image_flags & layout::kImageFlagKeyBlack) != 0;
    auto missing_fields = [&](const char* kind) {
        fail(module.path(), e.describe() + ": the " + kind + " fields were not read");
    };
    switch (e.element_type) {
        case kTypeStaticImage:
            p.picture = &element_bitmap(module, e, e.resource_id, "bitmap");
            for (size_t i = 0; i < p.picture->palette.size() && i < p.colours.size(); ++i) {
                const Rgb c = p.picture->palette[i];
                p.colours[i] = key && c == Rgb{0, 0, 0} ? 0 : render::pack_rgb(c);
            }
            break;
        case kTypeNeedle:
            if (!e.needle) missing_fields("needle");
            p.texture = render::make_texture(element_bitmap(module, e, e.resource_id, "bitmap"),
                                             key, Edge::kTransparent);
            p.dial = render::NeedleDial(e, module.path());
            break;
        case kTypeMovingImage: {
            if (!e.moving_image) missing_fields("moving image");
            const DibBitmap& strip = element_bitmap(module, e, e.resource_id, "strip");
            const DibBitmap& mask = element_bitmap(module, e, e.resource_id + layout::kMaskIdOffset,
                                                   "window mask (resource_id + 3)");
            if (strip.width < mask.width || strip.height < mask.height) {
                fail(module.path(), e.describe() + ": strip " + hex32(strip.id, 4) + " (" +
                                        size_text(strip.width, strip.height) +
                                        ") is smaller than its window mask " + hex32(mask.id, 4) +
                                        " (" + size_text(mask.width, mask.height) + ")");
            }
            p.strip = strip_runs(render::make_texture(strip, key));
            p.mask = classify_mask(mask);
            p.axis_x = {e.moving_image->x.min, e.moving_image->x.max,
                        static_cast<int32_t>(strip.width - mask.width)};
            p.axis_y = {e.moving_image->y.min, e.moving_image->y.max,
                        static_cast<int32_t>(strip.height - mask.height)};
            break;
        }
        case kTypeSprite: {
            if (!e.sprite) missing_fields("sprite");
            const DibBitmap& bitmap = element_bitmap(module, e, e.resource_id, "bitmap");
            const DibBitmap& mask = element_bitmap(module, e, e.resource_id + layout::kMaskIdOffset,
                                                   "window mask (resource_id + 3)");
            p.texture = render::make_texture(bitmap, key, Edge::kNearest);
            p.mask = classify_mask(mask);
            auto block = [](const SpriteBlock& b) {
                return SpriteBlockPlan{b.source.token != 0 || b.callback != 0, b.scale};
            };
            p.shift_x = block(e.sprite->x);
            p.shift_y = block(e.sprite->y);
            p.turn = block(e.sprite->turn);
            break;
        }
        default:
            fail(module.path(), e.describe() + ": element_type " + std::to_string(e.element_type) +
                                    " is not one the host draws");
    }
    return p;
}

}  // namespace

// What the root's keyed field shows beneath everything drawn.
inline constexpr uint32_t kUnderBlack = pixel_of({0, 0, 0}),
                          kUnderWhite = pixel_of({255, 255, 255});

struct RenderPlan {
    std::string path;
    int32_t width = 0, height = 0;
    std::vector<ElementPlan> elements;
    // A kept renderer's plan keeps the static elements below the first
    // moving one (those before first_live) drawn once, in `base`, to restore
    // what moved from; a one-off frame's plan draws every element itself.
    size_t first_live = 0;
    // Drawn when a frame is first brought up to date from an earlier one
    // (base_under): the first frame draws the static elements itself, so a
    // gauge shown once never draws them twice.
    mutable std::vector<uint32_t> base;
    // The same drawn over white instead of black: where the two differ, the
    // root's keyed field shows through (see GaugeRenderer::coverage). Only
    // coverage draws over white, so it is drawn when coverage first needs it.
    mutable std::vector<uint32_t> base_on_white;
};

namespace {

// The static elements below the first moving one, drawn over `under`.
void compose(const RenderPlan& plan, uint32_t under, std::vector<uint32_t>& base) {
    base.assign(size_t(plan.width) * plan.height, under);
    const FrameView view{base.data(), plan.width, plan.height};
    const ElementState still;
    for (size_t i = 0; i < plan.first_live; ++i) draw_element(view, plan.elements[i], still);
}

// keep_base: keep the leading static elements drawn once (plan.base), for
// a renderer that draws many frames; a one-off frame draws them itself.
std::shared_ptr<RenderPlan> build_plan(const GaugeModule& module, const GaugeModel& model,
                                       bool keep_base) {
    auto plan = std::make_shared<RenderPlan>();
    plan->path = module.path();
    if (model.elements.empty()) fail(module.path(), "the gauge has no elements to draw");
    planned_pixels(module, model);  // throws past the limit
    plan->elements.reserve(model.elements.size());
    for (const ElementModel& e : model.elements) plan->elements.push_back(plan_element(module, e));
    // The frame is the root's bitmap.
    const DibBitmap& background = module.bitmap(model.elements.front().resource_id);
    plan->width = static_cast<int32_t>(background.width);
    plan->height = static_cast<int32_t>(background.height);
    if (!keep_base) return plan;
    while (plan->first_live < plan->elements.size() &&
           plan->elements[plan->first_live].kind == kTypeStaticImage) {
        ++plan->first_live;
    }
    return plan;
}

// The kept base over `under`: empty until base_under() first draws it.
std::vector<uint32_t>& kept_base(const RenderPlan& plan, uint32_t under) {
    return under == kUnderBlack ? plan.base : plan.base_on_white;
}

// The kept base over `under`, drawn the first time it is asked for.
const std::vector<uint32_t>& base_under(const RenderPlan& plan, uint32_t under) {
    std::vector<uint32_t>& base = kept_base(plan, under);
    if (base.empty()) compose(plan, under, base);
    return base;
}

void check_state_count(const RenderPlan& plan, const ElementStates& states) {
    if (states.size() != plan.elements.size()) {
        fail(plan.path, std::to_string(states.size()) + " element states given for " +
                            std::to_string(plan.elements.size()) + " elements");
    }
}

// `under` is what the root's keyed field shows: black for every frame the
// host shows, white only to tell how much of each pixel lets it through.
void draw_frame(const RenderPlan& plan, const ElementStates& states, Frame& frame,
                uint32_t under = kUnderBlack) {
    check_state_count(plan, states);
    frame.width = static_cast<uint32_t>(plan.width);
    frame.height = static_cast<uint32_t>(plan.height);
    const size_t pixels = size_t(plan.width) * plan.height;
    // From the kept base where it is drawn already; else every element.
    const std::vector<uint32_t>& base = kept_base(plan, under);
    size_t first = 0;
    if (!base.empty()) {
        frame.pixels.assign(base.begin(), base.end());
        first = plan.first_live;
    } else {
        frame.pixels.assign(pixels, under);
    }
    const FrameView view{frame.pixels.data(), plan.width, plan.height};
    for (size_t i = first; i < plan.elements.size(); ++i) {
        draw_element(view, plan.elements[i], states[i]);
    }
}

}  // namespace

uint64_t planned_pixels(const GaugeModule& module, const GaugeModel& model) {
    uint64_t total = 0;
    auto count = [&](uint32_t id) {
        total += bitmap_pixel_count(module.image(), id, layout::kBitmapLanguage);
    };
    for (const ElementModel& e : model.elements) {
        count(e.resource_id);
        if (e.element_type == kTypeMovingImage || e.element_type == kTypeSprite)
            count(e.resource_id + layout::kMaskIdOffset);
    }
    if (total > kMaxPlannedPixels) {
        fail(module.path(), "the gauge's " + std::to_string(model.elements.size()) +
                                " elements draw from " + std::to_string(total) +
                                " bitmap pixels in all; the host draws from at most " +
                                std::to_string(kMaxPlannedPixels) + " (2048 x 2048)");
    }
    return total;
}

uint64_t GaugeRenderer::frame_pixels() const {
    uint64_t total = uint64_t(plan_->width) * uint64_t(plan_->height) / 16;
    for (size_t i = plan_->first_live; i < plan_->elements.size(); ++i) {
        const ElementPlan& p = plan_->elements[i];
        if (p.picture) {
            total += uint64_t{p.picture->width} * p.picture->height;
        } else if (p.kind == kTypeNeedle) {
            // A turned bitmap's footprint is at most twice its area.
            total += 2 * uint64_t(p.texture.width) * uint64_t(p.texture.height);
        } else {
            total += uint64_t(p.mask.width) * uint64_t(p.mask.height);
        }
    }
    return total;
}

struct Redraw {
    Frame frame;
    ElementStates drawn;  // the states `frame` shows; empty before the first draw
    DirtyRows dirty;      // what the last bringing up to date redrew
    // The frame over white only: the coverage of the states `drawn` holds.
    render::KeptCoverage coverage;
    // Per element, for needles: the rows drawn in the state `drawn` holds,
    // found once a state and used to mark, to draw and to mark again when
    // it changes.
    std::vector<render::TurnedRows> turned;
};

GaugeRenderer::GaugeRenderer(const GaugeModule& module, const GaugeModel& model)
    : plan_(build_plan(module, model, true)), redraw_(std::make_unique<Redraw>()) {}
GaugeRenderer::~GaugeRenderer() = default;
GaugeRenderer::GaugeRenderer(GaugeRenderer&&) noexcept = default;
GaugeRenderer& GaugeRenderer::operator=(GaugeRenderer&&) noexcept = default;

const Frame& GaugeRenderer::frame() const { return redraw_->frame; }

namespace {

// Brings `r`'s frame to `states`, redrawing only what changed (see draw()),
// over the base `under` chooses.
const Frame& bring_up_to(const RenderPlan& plan, Redraw& r, const ElementStates& states,
                         uint32_t under) {
    check_state_count(plan, states);
    if (r.drawn.empty()) {
        draw_frame(plan, states, r.frame, under);
        r.drawn = states;
        r.turned.assign(plan.elements.size(), {});
        for (size_t i = plan.first_live; i < plan.elements.size(); ++i) {
            if (plan.elements[i].kind == kTypeNeedle) {
                needle_rows(plan.elements[i], states[i], plan.width, plan.height, r.turned[i]);
            }
        }
        return r.frame;
    }
    r.dirty.reset(plan.width, plan.height);
    for (size_t i = plan.first_live; i < plan.elements.size(); ++i) {
        if (same_state(r.drawn[i], states[i])) continue;
        const ElementPlan& p = plan.elements[i];
        if (p.kind == kTypeNeedle) {
            r.dirty.mark_rows(r.turned[i]);
            needle_rows(p, states[i], plan.width, plan.height, r.turned[i]);
            r.dirty.mark_rows(r.turned[i]);
        } else {
            mark_reach(r.dirty, p);
        }
        r.drawn[i] = states[i];
    }
    if (r.dirty.empty()) return r.frame;
    r.dirty.restore(r.frame.pixels.data(), base_under(plan, under).data());
    const FrameView view{r.frame.pixels.data(), plan.width, plan.height, r.dirty.rows()};
    for (size_t i = plan.first_live; i < plan.elements.size(); ++i) {
        const ElementPlan& p = plan.elements[i];
        if (p.kind == kTypeNeedle) {
            render::draw_turned(view, p.texture, needle_map(p, states[i]), r.turned[i]);
        } else {
            draw_element(view, p, states[i]);
        }
    }
    return r.frame;
}

}  // namespace

const Frame& GaugeRenderer::draw(const ElementStates& states) {
    return bring_up_to(*plan_, *redraw_, states, kUnderBlack);
}

std::vector<uint8_t> GaugeRenderer::coverage(const ElementStates& states) const {
    // Over white, the frame is kept and redrawn as draw() keeps its own, and
    // so is the coverage: only what moved since the last call is worked out
    // again, for a keyed gauge is shown frame after frame.
    if (!redraw_white_) redraw_white_ = std::make_unique<Redraw>();
    Redraw& w = *redraw_white_;
    const bool whole = w.drawn.empty();
    const Frame& on_white = bring_up_to(*plan_, w, states, kUnderWhite);
    // The kept frame is this one over black when it shows these states (it
    // equals render() of them byte for byte): no need to draw it again.
    const Redraw& r = *redraw_;
    bool kept = r.drawn.size() == states.size();
    for (size_t i = 0; kept && i < states.size(); ++i) kept = same_state(r.drawn[i], states[i]);
    Frame drawn;
    if (!kept) draw_frame(*plan_, states, drawn, kUnderBlack);
    const Frame& on_black = kept ? r.frame : drawn;
    if (whole) {
        w.coverage.whole(on_black.pixels.data(), on_white.pixels.data(), plan_->width,
                         plan_->height);
    } else if (!w.dirty.empty()) {
        w.coverage.update(w.dirty, on_black.pixels.data(), on_white.pixels.data());
    }
    return w.coverage.coverage();
}

uint32_t GaugeRenderer::width() const { return static_cast<uint32_t>(plan_->width); }
uint32_t GaugeRenderer::height() const { return static_cast<uint32_t>(plan_->height); }

void GaugeRenderer::render(const ElementStates& states, Frame& frame) const {
    draw_frame(*plan_, states, frame);
}

Frame GaugeRenderer::render(const ElementStates& states) const {
    Frame frame;
    render(states, frame);
    return frame;
}

Frame render_gauge(const GaugeModule& module, const GaugeModel& model,
                   const ElementStates& states) {
    Frame frame;
    draw_frame(*build_plan(module, model, false), states, frame);
    return frame;
}

double needle_turn_degrees(const ElementModel& needle, double value) {
    if (needle.element_type != kTypeNeedle || !needle.needle) {
        fail("", needle.describe() + " is not a needle");
    }
    return render::NeedleDial(needle, "").turn(value);
}

Point moving_image_offset(const GaugeModule& module, const ElementModel& image, double x,
                          double y) {
    if (image.element_type != kTypeMovingImage || !image.moving_image) {
        fail("", image.describe() + " is not a moving image");
    }
    const ElementPlan p = plan_element(module, image);
    return {axis_offset(p.axis_x, x), axis_offset(p.axis_y, y)};
}

}  // namespace gaugehost
