/*
 * Places frames in a row on a Cairo surface, writes a label under each and copies the result out
 * as a Frame. The labels are measured first, because the column widths, and so the sheet's width,
 * depend on them. Frame pixels are written straight into the surface's memory while the text goes
 * through Cairo, so the flush and mark_dirty calls between the two have to stay where they are.
 */
#include "host/cli/sheet.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "host/error.h"

namespace gaugehost {

namespace {

constexpr int kMargin = 16;
constexpr int kLabelHeight = 28;

// Shared by measuring and drawing: with a different font in either, labels would no longer fit the
// columns made for them.
void select_label_font(cairo_t* cr) {
    cairo_select_font_face(cr, "B612", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 15);
}

// Each gauge stands centred in a column as wide as the gauge or its label,
// whichever is wider: a small gauge with a long name keeps its whole label.
std::vector<int> column_widths(const std::vector<SheetItem>& items) {
    // Measuring text needs a Cairo context; this 1 x 1 surface is there only to provide one.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    select_label_font(cr);
    std::vector<int> widths;
    for (const SheetItem& item : items) {
        cairo_text_extents_t extents;
        cairo_text_extents(cr, item.label.c_str(), &extents);
        widths.push_back(std::max(int(item.frame.width), int(std::ceil(extents.width))));
    }
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    return widths;
}

}  // namespace

Frame compose_sheet(const std::vector<SheetItem>& items) {
    const std::vector<int> columns = column_widths(items);
    int width = kMargin, height = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        // There is a margin before, between and after the columns: widths 100 and 60 make 16 + 100
        // + 16 + 60 + 16 = 208.
        width += columns[i] + kMargin;
        height = std::max(height, int(items[i].frame.height));
    }
    height += 2 * kMargin + kLabelHeight;
    check_picture_size(uint64_t(width), uint64_t(height),
                       "a sheet of " + std::to_string(items.size()) + " pictures");

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    // Cairo reports failure through the status of the surface it returns, not through a null
    // pointer.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        fail("", "cannot make a sheet of " + std::to_string(width) + " x " +
                     std::to_string(height) + " pixels");
    }
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, kPanelGrey.r / 255.0, kPanelGrey.g / 255.0, kPanelGrey.b / 255.0);
    cairo_paint(cr);
    cairo_surface_flush(surface);

    // Frames go in a row at a time (RGB24 is the frame's own layout), labels
    // by Cairo. The sheet is sized to hold every frame, so rows need no checks.
    uint8_t* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    int x0 = kMargin;
    for (size_t i = 0; i < items.size(); ++i) {
        const SheetItem& item = items[i];
        const int left = x0 + (columns[i] - int(item.frame.width)) / 2;
        // The row copies below read width times height pixels, so a shorter buffer would be read
        // past its end.
        if (item.frame.pixels.size() != size_t(item.frame.width) * item.frame.height) {
            fail("", "the frame of '" + item.label + "' does not hold its " +
                         std::to_string(item.frame.width) + " x " +
                         std::to_string(item.frame.height) + " pixels");
        }
        for (uint32_t y = 0; y < item.frame.height; ++y) {
            // The stride counts bytes, so it is applied before the cast; left counts pixels and is
            // added after it.
            auto* row = reinterpret_cast<uint32_t*>(data + (kMargin + y) * stride) + left;
            std::copy_n(item.frame.pixels.data() + size_t(y) * item.frame.width, item.frame.width,
                        row);
        }
        x0 += columns[i] + kMargin;
    }
    // Tells Cairo that the pixels changed behind its back, before it draws the labels over them.
    cairo_surface_mark_dirty(surface);

    select_label_font(cr);
    cairo_set_source_rgb(cr, 0.92, 0.92, 0.92);
    x0 = kMargin;
    for (size_t i = 0; i < items.size(); ++i) {
        const SheetItem& item = items[i];
        cairo_text_extents_t extents;
        cairo_text_extents(cr, item.label.c_str(), &extents);
        double cx = x0 + columns[i] / 2.0;
        // Subtracting x_bearing centres the ink itself, which need not start at the text's origin.
        // The baseline lies 24 pixels above the sheet's bottom edge.
        cairo_move_to(cr, cx - extents.width / 2 - extents.x_bearing, height - kMargin - 8);
        cairo_show_text(cr, item.label.c_str());
        x0 += columns[i] + kMargin;
    }
    cairo_destroy(cr);
    // Drawing may still be pending in Cairo; the flush brings it into data before the rows are
    // read.
    cairo_surface_flush(surface);

    Frame sheet;
    sheet.width = uint32_t(width);
    sheet.height = uint32_t(height);
    sheet.pixels.resize(size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        // Rows are found by stride, which may be larger than the width's own bytes, while the
        // frame's rows are packed.
        auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
        uint32_t* out = sheet.pixels.data() + size_t(y) * width;
        // Cairo leaves RGB24's top byte undefined; a frame's is opaque.
        for (int x = 0; x < width; ++x) out[x] = row[x] | kOpaquePixel;
    }
    cairo_surface_destroy(surface);
    return sheet;
}

}  // namespace gaugehost
