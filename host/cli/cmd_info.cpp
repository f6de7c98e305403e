// gauge-host info: the gauge as its records describe it, in words where the
// host gives a raw code a meaning.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>

#include "host/cli/commands.h"
#include "host/error.h"
#include "host/live/needle_marks.h"
#include "host/module/record_layout.h"
#include "host/render/renderer.h"

namespace gaugehost::cli {

namespace {

using nlohmann::json;

// Decides by which of the kind-specific parts is present. Sprite is the fallback and is not tested
// for, so a new element kind needs its own branch here or it will be called a sprite.
const char* kind_of(const ElementModel& e) {
    return e.static_image   ? "static image"
           : e.needle       ? "needle"
           : e.moving_image ? "moving image"
                            : "sprite";
}

// Only the key-black bit has a meaning here. Any others are printed as one number with that bit
// masked out, so a gauge that sets unusual flags still shows them.
std::string flags_meaning(uint32_t flags) {
    std::string words = flags & layout::kImageFlagKeyBlack ? "pure black is transparent"
                                                           : "every pixel drawn, black too";
    if (flags & ~layout::kImageFlagKeyBlack)
        words += "; other bits " + hex32(flags & ~layout::kImageFlagKeyBlack, 2) +
                 " host-defined, ignored";
    return words;
}

}  // namespace

// Opens the gauge and walks its model once, filling a text and a JSON document in parallel: first
// the elements, then the mouse areas, the key events and the variables read. It applies no
// settings and makes no update or click of its own, so it describes the gauge as opening left it.
// One of the two forms is printed at the end.
int run_info(const Options& o, const Command&) {
    if (o.files.size() != 1) throw UsageError("info takes one FILE.gau");
    LiveGauge live(o.files[0]);
    live.open();
    const GaugeModel& m = live.model();
    const GaugeModule& module = live.gauge().module();
    const auto [width, height] = gauge_size(live);
    json doc;
    std::ostringstream text;
    doc["gauge"] = m.header.name;
    doc["file"] = module.path();
    doc["module"] = module.image().export_module_name;
    doc["width"] = width;
    doc["height"] = height;
    doc["width_hint"] = m.header.width_hint;
    text << "gauge      " << m.header.name << "\n"
         << "file       " << module.path() << "\n"
         << "module     " << module.image().export_module_name << "\n"
         << "size       " << width << " x " << height << " pixels\n"
         << "width hint " << m.header.width_hint << "\n"
         << "           (a panel line without a width draws the gauge this many of its\n"
         << "           window's size_mm units wide)\n"
         << "elements   " << m.elements.size() << ", drawn in this order:\n";
    doc["elements"] = json::array();
    // Worked out once for the whole gauge; each needle below looks up its own entry by element
    // index.
    const std::vector<NeedleMarks> marks = needle_marks(live);
    for (size_t i = 0; i < m.elements.size(); ++i) {
        const ElementModel& e = m.elements[i];
        const DibBitmap& b = module.bitmap(e.resource_id);
        json je = {{"kind", kind_of(e)},
                   {"bitmap", hex32(e.resource_id, 4)},
                   {"bitmap_width", b.width},
                   {"bitmap_height", b.height},
                   {"colours", b.palette.size()},
                   {"x", e.position.x},
                   {"y", e.position.y},
                   {"image_flags", e.image_flags},
                   {"transparent_black", (e.image_flags & layout::kImageFlagKeyBlack) != 0}};
        text << "  " << i + 1 << ". " << kind_of(e) << " " << hex32(e.resource_id, 4) << " ("
             << b.width << " x " << b.height << ", " << b.palette.size() << " colours) at ("
             << e.position.x << ", " << e.position.y << ")";
        if (e.needle) text << ", pivot (" << e.offset.x << ", " << e.offset.y << ")";
        if (e.sprite) text << ", anchor (" << e.offset.x << ", " << e.offset.y << ")";
        // The text calls this point a pivot for a needle and an anchor for a sprite; the JSON uses
        // the one key "pivot" for both.
        if (e.needle || e.sprite) je["pivot"] = {e.offset.x, e.offset.y};
        text << "\n       flags " << hex32(e.image_flags, 2) << ": " << flags_meaning(e.image_flags)
             << "\n";
        if (e.needle) {
            // Without a table the value itself is the angle in degrees. With one, the range shown
            // runs from the first row to the last as stored, and the rows follow.
            const NeedleFields& n = *e.needle;
            je["variable"] = n.source.token;
            je["callback"] = n.callback != 0;
            text << "       variable " << token_label(n.source.token)
                 << (n.callback ? ", through a callback" : "") << ", "
                 << (n.nonlinearity.empty()
                         ? "value in degrees"
                         : std::to_string(n.nonlinearity.size()) + "-row table " +
                               number(n.nonlinearity.front().value) + " .. " +
                               number(n.nonlinearity.back().value) +
                               " (value -> direction clockwise from up -> " +
                               token_label(n.source.token) + "):")
                 << "\n";
            je["table"] = json::array();
            // An entry's place in marks is not the element's index, so it is searched for. The row
            // loop relies on an entry for every needle that has a table, with its rows in the same
            // order as the table's; a needle without rows never uses the result.
            auto table = std::find_if(marks.begin(), marks.end(),
                                      [&](const NeedleMarks& k) { return k.element == i; });
            for (size_t r = 0; r < n.nonlinearity.size(); ++r) {
                const NonlinearityRow& row = n.nonlinearity[r];
                // The direction the needle points at the row's value, by the
                // rule the renderer draws with (the bitmap points right).
                double direction = std::fmod(needle_turn_degrees(e, row.value) + 90 + 360, 360);
                // A turn of 0 leaves the bitmap pointing right: 0 + 90 + 360 = 450 wraps to 90. A
                // turn of -90 gives 360, which wraps to 0, straight up. The rounding keeps one
                // decimal: 123.456 becomes 123.5.
                direction = std::round(direction * 10) / 10;
                // Empty when no value of the variable leads to this row; the text then says so and
                // the JSON holds null.
                const std::optional<double> raw = table->rows[r].variable_value;
                text << "         " << number(row.value) << " -> " << number(direction)
                     << " deg -> "
                     << (raw ? number(*raw)
                             : "no value of the variable gives this row (the callback does "
                               "not run straight here)")
                     << "\n";
                json jr = {{"value", row.value},
                           {"direction", direction},
                           {"point", {row.point.x, row.point.y}}};
                jr["variable_value"] = raw ? json(*raw) : json(nullptr);
                je["table"].push_back(jr);
            }
        }
        if (e.moving_image) {
            // The list takes its element type from the first entry, the only one that spells out
            // std::pair, so that entry must keep it. The pairs hold pointers, so the axes are not
            // copied.
            for (const auto& [name, axis] :
                 {std::pair{"x", &e.moving_image->x}, {"y", &e.moving_image->y}}) {
                text << "       " << name << ": variable " << token_label(axis->source.token)
                     << (axis->callback ? ", through a callback" : "") << ", " << number(axis->min)
                     << " .. " << number(axis->max) << "\n";
                je[name] = {{"variable", axis->source.token},
                            {"callback", axis->callback != 0},
                            {"min", axis->min},
                            {"max", axis->max}};
            }
            // A mask is found by number alone: its resource id is the image's id plus a fixed
            // offset.
            const uint32_t mask_id = e.resource_id + layout::kMaskIdOffset;
            const DibBitmap& mask = module.bitmap(mask_id);
            text << "       window mask " << hex32(mask_id, 4) << " (" << mask.width << " x "
                 << mask.height << ")\n";
            je["mask"] = hex32(mask_id, 4);
        }
        if (e.sprite) {
            const SpriteFields& s = *e.sprite;
            for (const auto& [name, block] :
                 {std::pair{"x", &s.x}, {"y", &s.y}, {"turn", &s.turn}}) {
                text << "       " << name << ": variable " << token_label(block->source.token)
                     << (block->callback ? ", through a callback" : "") << ", scale "
                     << number(block->scale) << "\n";
                je[name] = {{"variable", block->source.token},
                            {"callback", block->callback != 0},
                            {"scale", block->scale}};
            }
            // The same id rule as for a moving image, but only the id is reported; the mask bitmap
            // is not fetched here, so no size is given.
            text << "       window mask " << hex32(e.resource_id + layout::kMaskIdOffset, 4)
                 << "\n";
            je["mask"] = hex32(e.resource_id + layout::kMaskIdOffset, 4);
        }
        // Set even when there are no failures, so a reader of the JSON finds an empty list rather
        // than a missing key.
        je["failures"] = json::array();
        if (!e.failures.empty()) {
            text << "       failures (host-defined numbers; our host simulates no failures):";
            for (const FailureEntry& f : e.failures) {
                text << " key " << f.key << " action " << f.action << ";";
                je["failures"].push_back({{"key", f.key}, {"action", f.action}});
            }
            // Steps back over the last semicolon so that the newline overwrites it: "key 3 action
            // 1;" ends as "key 3 action 1". The check for an empty list guarantees there is a
            // semicolon to replace.
            text.seekp(-1, std::ios::cur);
            text << "\n";
        }
        doc["elements"].push_back(je);
    }
    int clickable = 0;
    if (live.mouse()) {
        for (const MouseArea& a : live.mouse()->areas()) clickable += a.clickable();
    }
    // Tells a list whose areas can't be clicked from having no areas at all; mouse() is null for a
    // gauge without a mouse list.
    const bool any = live.mouse() && !live.mouse()->areas().empty();
    text << (clickable ? "mouse areas " + std::to_string(clickable) + " clickable:\n"
             : any     ? std::string("mouse areas: none clickable\n")
                       : std::string("mouse areas: none\n"));
    doc["mouse_areas"] = json::array();
    doc["help"] = nullptr;
    if (live.mouse()) {
        for (const MouseArea& a : live.mouse()->areas()) {
            // An area at depth 0 stands for the whole gauge. It gives only the help id and is left
            // out of the list, which also keeps the indent below from going negative.
            if (a.depth == 0) {
                if (a.record.help_id) {
                    text << "  whole gauge: help text " << hex32(a.record.help_id, 4)
                         << " (a simulator string; our host shows no help texts)\n";
                    doc["help"] = hex32(a.record.help_id, 4);
                }
                continue;
            }
            json ja = {{"kind", a.is_parent() ? "group" : "area"},
                       {"x", a.x},
                       {"y", a.y},
                       {"width", a.record.width},
                       {"height", a.record.height},
                       {"depth", a.depth},
                       {"clickable", a.clickable()}};
            // Depth 1 starts at the margin and each further level adds two spaces. The ranges
            // include both ends: x 10 with width 20 prints as 10..29.
            text << "  " << std::string(2 * (a.depth - 1), ' ')
                 << (a.is_parent() ? "group" : "area") << " x " << a.x << ".."
                 << a.x + a.record.width - 1 << ", y " << a.y << ".." << a.y + a.record.height - 1;
            if (a.record.help_id) {
                text << ", help text " << hex32(a.record.help_id, 4);
                ja["help"] = hex32(a.record.help_id, 4);
            }
            if (a.record.event_id) {
                // Made up only to get the event's label; nothing is sent, and the 0 is a filler
                // value.
                KeyEventRecord e{a.record.event_id, 0, true};
                text << ", sends " << event_label(e);
                ja["event"] = hex32(a.record.event_id, 5);
            }
            if (a.record.function) {
                text << ", calls a mouse function at " << hex32(a.record.function);
                ja["function"] = hex32(a.record.function);
            }
            if (a.clickable()) {
                text << ", cursor " << cursor_meaning(a.record.cursor);
                ja["cursor"] = a.record.cursor;
            }
            text << "\n";
            doc["mouse_areas"].push_back(ja);
        }
    }
    doc["install_events"] = json::array();
    // With no click made here, these are the events recorded while the gauge was opened. The text
    // drops the line when there are none, while the JSON keeps an empty list.
    if (!live.sim().events().empty()) {
        text << "key events at install:";
        for (const KeyEventRecord& e : live.sim().events()) {
            text << " " << event_label(e);
            doc["install_events"].push_back({{"event", hex32(e.event_id, 5)}, {"value", e.value}});
        }
        text << "\n";
    }
    // Only the JSON carries this list; the text names the variables beside the elements that use
    // them.
    std::vector<int32_t> reads = tokens_read(m);
    std::sort(reads.begin(), reads.end());  // in token order, as the list shows them
    doc["reads"] = reads;
    // The model and the module are references obtained through the live gauge, so everything
    // needed from them is already in doc and text by now. Printing last also means that an error
    // on the way leaves no partial output.
    live.close();
    if (o.json) {
        std::cout << doc.dump(2) << "\n";
    } else {
        std::cout << text.str();
    }
    return 0;
}

}  // namespace gaugehost::cli
