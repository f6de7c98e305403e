/*
 * Turns a checked description into three texts: the gauge's C++ source, its resource script and
 * its module definition. module_source drives a Writer, which collects callbacks, mouse functions
 * and element records in separate streams while the elements are walked from last to first and
 * then the mouse areas from the top down. The streams are joined only after both walks, functions
 * ahead of records, so that a record finds the functions it names already defined. Names built
 * from the element's number tie the pieces together across the streams.
 */
#include "builder/module_source.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

namespace gaugebuild {

namespace {

// The longest result, "0xFFFFFFFF", takes 11 bytes with its terminator. No suffix is added; places
// that need an unsigned literal append the u themselves.
std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }  // checked: no quotes

// The longest pair, "{-2147483648, -2147483648}", has 26 characters, so the buffer holds any two
// values.
std::string point(int32_t x, int32_t y) {
    char text[32];
    std::snprintf(text, sizeof text, "{%d, %d}", x, y);
    return text;
}

// The texts are enumerator names used in the generated source, so they must match the framework's
// spelling. The return after the switch is reached only by a value outside the enumeration.
const char* kind_name(ElementKind k) {
    switch (k) {
        case ElementKind::kStatic:
            return "kStaticImage";
        case ElementKind::kNeedle:
            return "kNeedle";
        case ElementKind::kMoving:
            return "kMovingImage";
        case ElementKind::kSprite:
            return "kSprite";
    }
    return "";
}

// One statement per step, on `v`, in the order the map gives them.
std::string step_code(const Step& s) {
    const std::string a = double_literal(s.a), b = double_literal(s.b);
    switch (s.kind) {
        // Comparisons with NaN are false, so `v != v` is what catches it. With `outside`, a value
        // beyond either end is replaced instead of being held at that end: for the range 0 to 10
        // and outside -1, 12 becomes -1, while without it 12 becomes 10.
        case Step::kClamp:
            if (s.outside)
                return "    if (v > " + b + " || v < " + a +
                       " || v != v) v = " + double_literal(*s.outside) + ";\n";
            // NaN goes to the low end, so the element stands where its artwork is.
            return "    if (v > " + b + ") v = " + b + ";\n    else if (v < " + a +
                   " || v != v) v = " + a + ";\n";
        // A factor or denominator of 1 is left out of the statement. The general form multiplies
        // before it divides: 3 over 4 takes 10 to 30 and then to 7.5. One over 3 becomes a plain
        // division by 3.0, which rounds once, where multiplying by a stored third would round
        // twice.
        case Step::kScale:
            if (s.b == 1) return "    v = v * " + a + ";\n";
            if (s.a == 1) return "    v = v / " + b + ";\n";
            return "    v = v * " + a + " / " + b + ";\n";
        case Step::kOffset:
            return "    v = v + " + a + ";\n";
        // The low end belongs to the range and the high end does not: with 0 to 360, an input of
        // 360 gives 0.
        case Step::kWrap:
            return "    v = wrap_into(v, " + a + ", " + b + ");\n";
        case Step::kWhole:
            return "    v = whole_part(v);\n";
        // Discards what earlier steps produced; steps after it still work on the constant.
        case Step::kConstant:
            return "    v = " + a + ";\n";
    }
    return "";
}

// Holds the description by reference, so it must not outlive it. The streams stay apart because
// one element adds to several of them, and a function cannot be written in the middle of a record.
struct Writer {
    const GaugeDescription& g;
    std::ostringstream callbacks, records, mouse_functions;
    int mouse_function_count = 0;

    // The callback for one source, or "nullptr" without a map.
    std::string callback(const ValueSource& source, const std::string& name) {
        if (!source.map) return "nullptr";
        callbacks << "double GAUGE_STDCALL " << name << "(SimVar* var) {\n";
        bool reads = true;
        for (const Step& s : *source.map) reads = reads && s.kind != Step::kConstant;
        // A map that is present must hold at least one step, or front() has nothing to refer to.
        // When the first step is a constant the result does not depend on the variable, so `var`
        // is never dereferenced and `v` starts at 0 only to be overwritten.
        if (source.map->front().kind == Step::kConstant) {
            callbacks << "    (void)var;\n    double v = 0;\n";
        } else {
            callbacks << "    double v = var->value;\n";
        }
        // Each statement changes the same `v`, so the order matters: offset 5 and then scale 2
        // takes 10 to 30, while the other order gives 25.
        for (const Step& s : *source.map) callbacks << step_code(s);
        callbacks << "    return v;\n}\n\n";
        return name;
    }

    static std::string sim_var(int32_t token) { return "{.token = " + std::to_string(token) + "}"; }

    // Elements with the same failure list share one, as a gauge written by
    // hand does.
    std::map<decltype(Element::failures), std::string> failure_lists;

    std::string failures(const Element& e, size_t n) {
        if (e.failures.empty()) return "nullptr";
        // Lists match only if they hold the same pairs in the same order. Since elements are
        // written last first, the list is named after the highest-numbered element that has it: if
        // 2 and 5 agree, both use element_5_failures, which already stands above element 2.
        const auto shared = failure_lists.find(e.failures);
        if (shared != failure_lists.end()) return shared->second;
        const std::string name = "element_" + std::to_string(n) + "_failures";
        failure_lists.emplace(e.failures, name);
        records << "constinit const FailureRecord " << name << "[] = {\n";
        for (const auto& [key, action] : e.failures)
            records << "    {.failure_key = " << key << ", .failure_action = " << action << "},\n";
        // The element's record carries no count for this list, so the end marker has to close it.
        records << "    kFailureListEnd,\n};\n\n";
        return name;
    }

    // Writes only the header member; the caller has opened the record and must add the other
    // members and close it. C++ requires designated initializers in the order the members are
    // declared, so these lines cannot be reordered freely.
    void header(const Element& e, size_t n, const std::string& fails, const std::string& next) {
        records << "    .header = element_header({\n"
                << "        .element_type = " << kind_name(e.kind) << ",\n"
                << "        .resource_id = " << hex(e.resource_id) << ",\n"
                << "        .position = " << point(e.x, e.y) << ",\n"
                << "        .offset = " << point(e.offset_x, e.offset_y) << ",\n"
                << "        .gauge = &gauge_header,\n"
                << "        .next_elements = " << next << ",\n"
                << "        .failures = " << fails << ",\n"
                << "        .image_flags = " << hex(e.image_flags) << ",\n"
                << "    }),\n";
        (void)n;
    }

    void element(const Element& e, size_t n, const std::string& next) {
        const std::string id = "element_" + std::to_string(n);
        // Must run before the element's record is opened, because it may write a whole array into
        // the same stream.
        const std::string fails = failures(e, n);
        records << "// " << n << ": " << e.picture.path << "\n";
        switch (e.kind) {
            case ElementKind::kStatic:
                records << "constinit StaticImageElement " << id << " = {\n";
                header(e, n, fails, next);
                records << "};\n";
                break;
            case ElementKind::kNeedle: {
                // Writes the function to the callbacks stream and returns the text for the record:
                // the function's name, or "nullptr" when the value has no map.
                const std::string cb = callback(e.value, id + "_value");
                std::string table = "nullptr";
                // The array goes out ahead of the record that points to it. An empty table writes
                // no array and leaves a null pointer with a count of 0.
                if (!e.table.empty()) {
                    table = id + "_table";
                    records << "constinit NonlinearityPoint " << table << "[" << e.table.size()
                            << "] = {\n";
                    for (const NeedleRow& row : e.table)
                        records << "    {.point = " << point(row.x, row.y)
                                << ", .value = " << double_literal(row.value) << "},\n";
                    records << "};\n";
                }
                records << "constinit NeedleElement " << id << " = {\n";
                header(e, n, fails, next);
                records << "    .source = " << sim_var(e.value.token) << ",\n"
                        << "    .callback = " << cb << ",\n"
                        << "    .aux_point = " << point(e.aux_x, e.aux_y) << ",\n"
                        << "    .nonlinearity = " << table << ",\n"
                        << "    .nonlinearity_count = " << e.table.size() << ",\n"
                        << "    .aux_word = " << e.aux_word << ",\n};\n";
                break;
            }
            case ElementKind::kMoving: {
                // The axes are independent: either may lack a map and get "nullptr", or lack a
                // variable and get token 0. For this kind `first` and `second` are the limits of
                // the travel.
                const std::string cx = callback(e.axis_x, id + "_x");
                const std::string cy = callback(e.axis_y, id + "_y");
                records << "constinit MovingImageElement " << id << " = {\n";
                header(e, n, fails, next);
                records << "    .source_x = " << sim_var(e.axis_x.token) << ",\n"
                        << "    .callback_x = " << cx << ",\n"
                        << "    .min_x = " << double_literal(e.axis_x.first) << ",\n"
                        << "    .max_x = " << double_literal(e.axis_x.second) << ",\n"
                        << "    .source_y = " << sim_var(e.axis_y.token) << ",\n"
                        << "    .callback_y = " << cy << ",\n"
                        << "    .min_y = " << double_literal(e.axis_y.first) << ",\n"
                        << "    .max_y = " << double_literal(e.axis_y.second) << ",\n};\n";
                break;
            }
            case ElementKind::kSprite: {
                // Three sources are handled alike here, and `first` is the scale of each; `second`
                // is not used for a sprite.
                const std::string cx = callback(e.axis_x, id + "_x");
                const std::string cy = callback(e.axis_y, id + "_y");
                const std::string ct = callback(e.turn, id + "_turn");
                char factors[96];
                std::snprintf(factors, sizeof factors,
                              "    .image_factor_x = %.9gf,\n    .image_factor_y = %.9gf,\n",
                              static_cast<double>(e.image_factor_x),
                              static_cast<double>(e.image_factor_y));
                records << "constinit SpriteElement " << id << " = {\n";
                header(e, n, fails, next);
                records << "    .source_x = " << sim_var(e.axis_x.token) << ",\n"
                        << "    .callback_x = " << cx << ",\n"
                        << "    .scale_x = " << double_literal(e.axis_x.first) << ",\n"
                        << "    .source_y = " << sim_var(e.axis_y.token) << ",\n"
                        << "    .callback_y = " << cy << ",\n"
                        << "    .scale_y = " << double_literal(e.axis_y.first) << ",\n"
                        << "    .source_turn = " << sim_var(e.turn.token) << ",\n"
                        << "    .callback_turn = " << ct << ",\n"
                        << "    .scale_turn = " << double_literal(e.turn.first) << ",\n"
                        << factors << "    .aux_word_1 = " << e.aux_word_1 << ",\n"
                        << "    .aux_word_2 = " << e.aux_word_2 << ",\n};\n";
                break;
            }
        }
    }

    // The list's records for `area`'s children, depth first.
    void mouse_records(const MouseArea& parent, std::ostringstream& out) {
        for (const MouseArea& a : parent.children) {
            // Having children is what makes an area a parent. A parent is written with cursor -1
            // whatever its own `cursor` says, but it keeps its event and help id.
            const bool is_parent = !a.children.empty();
            std::string function = "nullptr";
            uint32_t event = a.event_id;
            // An event with a value is sent by a generated function, so the record's own event is
            // cleared; otherwise the host would send it as well, with 0. The counter runs over the
            // whole tree, which keeps the names apart: area_1_click, area_2_click and so on.
            if (a.value) {
                function = "area_" + std::to_string(++mouse_function_count) + "_click";
                mouse_functions << "// Sends " << hex(a.event_id) << " with " << *a.value
                                << " (the host would send it with 0).\n"
                                << "int32_t GAUGE_STDCALL " << function
                                << "(uint32_t, uint32_t) {\n"
                                << "    call_host<&HostServices::SendKeyEvent>(" << hex(a.event_id)
                                << "u, " << *a.value << "u);\n    return 0;\n}\n\n";
                event = 0;
            }
            // Tests the area's event and not `event`, which has just been cleared for an area with
            // a function. Such an area must still accept clicks.
            const bool clickable = a.event_id != 0;
            out << "    {.rect_type = " << (is_parent ? "kMouseParent" : "kMouseChild")
                << ", .box = {" << a.x << ", " << a.y << ", " << a.width << ", " << a.height
                << "}, .cursor = " << (is_parent ? -1 : a.cursor)
                << ", .help_id = " << hex(a.help_id)
                << ", .mouse_flags = " << (clickable ? "kMouseClickFlags" : "0")
                << ", .event_id = " << hex(event) << ", .function = " << function << "},\n";
            // The children follow their parent directly and the marker closes the group, so
            // nesting is expressed by order alone. A parent with two leaves gives the parent, both
            // leaves and then the marker.
            if (is_parent) {
                mouse_records(a, out);
                out << "    kMouseRectEndOfParent,\n";
            }
        }
    }
};

}  // namespace

// Seventeen significant digits bring back exactly the same double. The added ".0" keeps a whole
// number a floating literal: 2 becomes "2.0", while 1e+20 already has an exponent and stays as it
// is.
std::string double_literal(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    std::string s = text;
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

ModuleSource module_source(const GaugeDescription& g, const std::string& file_name) {
    // The initializers follow the order of the Writer's members, so adding or moving a member
    // means changing this line too.
    Writer w{g, {}, {}, {}, 0, {}};
    // Records after the ones they name: the last element first.
    for (size_t i = g.elements.size(); i-- > 0;) {
        // Names count from 1 while the vector counts from 0. With three elements, element_3 is
        // written first, then after_element_2 pointing to it, then element_2, after_element_1 and
        // element_1, so each address taken is of something already defined.
        const size_t n = i + 1;
        std::string next = "nullptr";
        // The last element has no successor and keeps "nullptr". Every other one gets a list with
        // a single entry, which chains the elements in drawing order.
        if (n < g.elements.size()) {
            next = "after_element_" + std::to_string(n);
            w.records << "constinit ElementHeader* " << next << "[] = {&element_" << n + 1
                      << ".header, nullptr};\n";
        }
        w.element(g.elements[i], n, next);
        w.records << "\n";
    }
    // The top-level parent is written here because mouse_records writes only the children of the
    // area it is given. Its end marker is added below, followed by the one that ends the whole
    // list.
    std::ostringstream mouse;
    mouse << "    {.rect_type = kMouseParent, .box = {" << g.mouse.x << ", " << g.mouse.y << ", "
          << g.mouse.width << ", " << g.mouse.height
          << "}, .cursor = kCursorNone, .help_id = " << hex(g.mouse.help_id) << "},\n";
    // Has to run before the source is put together, since it also fills the mouse_functions stream
    // that is copied there.
    w.mouse_records(g.mouse, mouse);

    std::ostringstream cpp;
    // The generated wrap_into takes away whole spans. For 0 to 360, 370 is 1.03 turns, so one span
    // goes and 10 is left. For -10 the turns are about -0.03; if whole_part gives 0, that is above
    // the turns and is lowered to -1, which yields 350. Its last line returns the low end when
    // rounding has pushed the result out of the range.
    cpp << "// " << g.gauge_name << ": written by gauge-build from " << g.file
        << ".\n\n#include \"framework/gauge_math.h\"\n#include \"framework/gauge_records.h\"\n"
        << "#include \"framework/gauge_routines.h\"\n#include \"framework/host_table.h\"\n\n"
        << "namespace {\n\n"
        << "[[maybe_unused]] double wrap_into(double v, double low, double high) {\n"
        << "    if (v - v != 0.0) return low;  // inf and NaN\n"
        << "    const double span = high - low;\n"
        << "    const double turns = (v - low) / span;\n"
        << "    double whole = whole_part(turns);\n"
        << "    if (whole > turns) whole -= 1.0;\n"
        << "    v = v - whole * span;\n"
        << "    return v < low || v >= high ? low : v;\n}\n\n"
        << w.callbacks.str() << w.mouse_functions.str() << w.records.str()
        << "constinit ElementHeader* const gauge_elements[] = {&element_1.header};\n\n";
    // The function is written only when there are events to send, and the pointer at the end of
    // the source is null otherwise. The two tests must agree, or the pointer would name a function
    // that does not exist.
    if (!g.after_install.empty()) {
        cpp << "void send_after_install() {\n";
        for (const KeyEventSent& e : g.after_install)
            cpp << "    call_host<&HostServices::SendKeyEvent>(" << hex(e.event_id) << "u, "
                << e.value << "u);\n";
        cpp << "}\n\n";
    }
    cpp << "}  // namespace\n\n"
        << "constinit GaugeHeader gauge_header = gauge_header_for(" << quoted(g.gauge_name)
        << ", gauge_elements, " << g.width_hint << ");\n\n"
        << "constinit const MouseRect gauge_mouse_rects[] = {\n"
        << mouse.str() << "    kMouseRectEndOfParent,\n    kMouseRectEndOfList,\n};\n\n"
        << "void (*const gauge_after_install)() = "
        << (g.after_install.empty() ? "nullptr" : "send_after_install") << ";\n";

    std::ostringstream rc;
    rc << "// Bitmaps of " << g.gauge_name << ", written by gauge-build.\nLANGUAGE 0x09, 0x01\n\n";
    char line[64];
    for (const Element& e : g.elements) {
        // Script and bitmap files are tied by the id: 0x00A3 refers to 00a3.bmp, padded to at
        // least four digits. A mask gets a second line with the id plus 3, the same pairing
        // build_once uses for the bitmaps it hands to build_module.
        std::snprintf(line, sizeof line, "0x%04X BITMAP \"%04x.bmp\"\n", e.resource_id,
                      e.resource_id);
        rc << line;
        if (e.mask) {
            std::snprintf(line, sizeof line, "0x%04X BITMAP \"%04x.bmp\"\n", e.resource_id + 3,
                          e.resource_id + 3);
            rc << line;
        }
    }
    // Exports two data symbols under fixed ordinals, 1 and 2. The library name is the file name
    // without any folder, quoted so that it may contain spaces.
    const std::string def = "LIBRARY " + quoted(file_name) +
                            "\nEXPORTS\n    ImportTable @1 DATA\n    Linkage @2 DATA\n";
    return {cpp.str(), rc.str(), def};
}

}  // namespace gaugebuild
