/*
 * Turns the records in a loaded module's emulated memory into a plain GaugeModel, and refuses a
 * module whose records don't hold together. The linkage and import records come first, then the
 * header, whose element pointer gives the root of a tree that is walked with a stack into one flat
 * vector. Addresses found in the records are range-checked before they are followed, and lists
 * that end in a marker are read up to a fixed bound. Faults end in an exception that names the
 * module and the record, so a caller gets a whole model or none. Mouse lists are read separately,
 * on request.
 */
#include "host/module/gauge_reader.h"

#include <set>

#include "host/error.h"
#include "host/module/record_layout.h"

namespace gaugehost {

namespace {

// Bounds on walks over data the module controls.
constexpr size_t kMaxElements = 256;
// Counts list slots, the closing null among them: a null in slot 63 ends a list of 63 children,
// while 64 children in a row are refused before slot 64 is read.
constexpr size_t kMaxChildrenPerElement = 64;
constexpr size_t kMaxFailures = 64;
// Also keeps the row count times the row size far below 32-bit overflow, so the table's range
// check sees the true size.
constexpr uint32_t kMaxNonlinearityRows = 256;
constexpr size_t kMaxNameLength = 256;

// Makes no range check of its own: the caller must already have checked the record that holds the
// point.
Point read_point(const Emulator& cpu, uint32_t address) {
    return {cpu.read_i32(address), cpu.read_i32(address + 4)};
}

// Demands writable memory, though it only reads, because the element services later store values
// into this SimVar through the address kept here.
SimVarModel read_simvar(const GaugeModule& module, uint32_t address, const std::string& what) {
    module.check_writable(address, layout::kSimVarSize, what);
    const Emulator& cpu = module.emulator();
    SimVarModel var;
    var.address = address;
    var.token = cpu.read_i32(address + layout::kSimVarToken);
    var.value_pointer = cpu.read_u32(address + layout::kSimVarValuePointer);
    var.value_type = cpu.read_u32(address + layout::kSimVarValueType);
    var.value = cpu.read_f64(address + layout::kSimVarValue);
    var.previous_value = cpu.read_f64(address + layout::kSimVarPreviousValue);
    return var;
}

// Lets a null address through, since an element's callback is optional; a caller for which the
// routine is mandatory must test for null itself. One byte is checked because a routine's length
// isn't known.
void check_code(const GaugeModule& module, uint32_t address, const std::string& what) {
    if (address) module.check_inside(address, 1, what);
}

// Copies records until one with key 0, which ends the list and is not returned. A null address
// means no list and gives an empty vector.
std::vector<FailureEntry> read_failures(const GaugeModule& module, uint32_t address,
                                        const std::string& what) {
    std::vector<FailureEntry> list;
    if (!address) return list;
    const Emulator& cpu = module.emulator();
    for (size_t i = 0;; ++i) {
        // Each record is checked just before it is read, so a list that runs off the end of the
        // image fails with the index of the record that crossed it.
        uint32_t record = address + uint32_t(i * layout::kFailureSize);
        module.check_inside(record, layout::kFailureSize,
                            what + " failure record " + std::to_string(i));
        FailureEntry entry{cpu.read_i32(record + layout::kFailureKey),
                           cpu.read_i32(record + layout::kFailureAction)};
        // The end test comes before the count test, so 64 entries followed by an end record are
        // accepted; only a 65th entry with a nonzero key fails.
        if (entry.key == 0) return list;
        if (list.size() == kMaxFailures) {
            fail(module.path(), what + ": failure list at " + hex32(address) +
                                    " has no end record within " + std::to_string(kMaxFailures) +
                                    " records");
        }
        list.push_back(entry);
    }
}

// The fallback name is needed because read_element describes a record before it has rejected an
// unknown type.
const char* kind_name(uint32_t type) {
    switch (type) {
        case layout::kTypeStaticImage:
            return "static image";
        case layout::kTypeNeedle:
            return "needle";
        case layout::kTypeMovingImage:
            return "moving image";
        case layout::kTypeSprite:
            return "sprite";
        default:
            return "element";
    }
}

// Zero marks an unknown type. read_element refuses such a record, so a new kind must be added here
// as well as in its switch.
uint32_t record_size(uint32_t type) {
    switch (type) {
        case layout::kTypeStaticImage:
            return layout::kStaticImageSize;
        case layout::kTypeNeedle:
            return layout::kNeedleSize;
        case layout::kTypeMovingImage:
            return layout::kMovingImageSize;
        case layout::kTypeSprite:
            return layout::kSpriteSize;
        default:
            return 0;
    }
}

// Relies on read_element having checked the whole element record, which contains the axis; only
// the SimVar, which must be writable, and the callback address are checked here.
MovingAxis read_axis(const GaugeModule& module, uint32_t address, const std::string& what) {
    const Emulator& cpu = module.emulator();
    MovingAxis axis;
    axis.source = read_simvar(module, address + layout::kAxisSource, what + " source");
    axis.callback = cpu.read_u32(address + layout::kAxisCallback);
    check_code(module, axis.callback, what + " callback");
    axis.min = cpu.read_f64(address + layout::kAxisMin);
    axis.max = cpu.read_f64(address + layout::kAxisMax);
    axis.reserved = cpu.read_u32(address + layout::kAxisReserved);
    return axis;
}

// Same preconditions as read_axis: the block lies inside a sprite record that is already checked.
SpriteBlock read_block(const GaugeModule& module, uint32_t address, const std::string& what) {
    const Emulator& cpu = module.emulator();
    SpriteBlock block;
    block.source = read_simvar(module, address + layout::kBlockSource, what + " source");
    block.callback = cpu.read_u32(address + layout::kBlockCallback);
    check_code(module, block.callback, what + " callback");
    block.scale = cpu.read_f64(address + layout::kBlockScale);
    return block;
}

}  // namespace

// Needs only the type, resource id and address to be filled in. The id is padded to at least four
// hex digits, so 0x12 is written 0x0012, and a larger id is written in full.
std::string ElementModel::describe() const {
    char text[96];
    std::snprintf(text, sizeof text, "%s 0x%04X at %s", kind_name(element_type), resource_id,
                  hex32(address).c_str());
    return text;
}

// Reads in two stages: the common header must be inside the image before the type can be read, and
// the type then gives the full size to check. The parent and children are left at their defaults,
// because only read_gauge knows the indices.
ElementModel read_element(const GaugeModule& module, uint32_t address) {
    const Emulator& cpu = module.emulator();
    module.check_inside(address, layout::kElementHeaderSize, "element at " + hex32(address));
    ElementModel e;
    e.address = address;
    e.element_type = cpu.read_u32(address + layout::kElementType);
    e.resource_id = cpu.read_u32(address + layout::kElementResourceId);
    // Built as soon as the type and id are known, so that the messages below can name the element.
    const std::string what = e.describe();
    uint32_t size = record_size(e.element_type);
    if (!size) {
        fail(module.path(), "element at " + hex32(address) + " has unknown element_type " +
                                std::to_string(e.element_type));
    }
    // The host fills fields of every kind, so the whole record is module data.
    module.check_writable(address, size, what);
    e.position = read_point(cpu, address + layout::kElementPosition);
    e.previous_position = read_point(cpu, address + layout::kElementPreviousPosition);
    e.offset = read_point(cpu, address + layout::kElementOffset);
    // These links stay raw guest addresses. Of the three, read_gauge follows only next_elements,
    // and the tree it builds is expressed in indices.
    e.gauge = cpu.read_u32(address + layout::kElementGauge);
    e.previous_element = cpu.read_u32(address + layout::kElementPreviousElement);
    e.next_elements = cpu.read_u32(address + layout::kElementNextElements);
    e.failures_address = cpu.read_u32(address + layout::kElementFailures);
    e.failures = read_failures(module, e.failures_address, what);
    e.image_flags = cpu.read_u32(address + layout::kElementImageFlags);
    e.special_flags = cpu.read_u32(address + layout::kElementSpecialFlags);
    e.reserved = cpu.read_u32(address + layout::kElementReserved);

    // Fills exactly one of the four optional parts, which is how later code tells the kinds apart.
    // No default is needed, as unknown types have already failed.
    switch (e.element_type) {
        case layout::kTypeStaticImage: {
            StaticImageFields s;
            s.host_record = cpu.read_u32(address + layout::kStaticHostRecord);
            for (int i = 0; i < 4; ++i)
                s.host_words[i] = cpu.read_u32(address + layout::kStaticHostWords + 4 * i);
            e.static_image = s;
            break;
        }
        case layout::kTypeNeedle: {
            NeedleFields n;
            n.source = read_simvar(module, address + layout::kNeedleSource, what + " source");
            n.callback = cpu.read_u32(address + layout::kNeedleCallback);
            check_code(module, n.callback, what + " callback");
            for (int i = 0; i < 3; ++i)
                n.inner_words[i] = cpu.read_u32(address + layout::kNeedleInnerWords + 4 * i);
            n.aux_point = read_point(cpu, address + layout::kNeedleAuxPoint);
            n.nonlinearity_address = cpu.read_u32(address + layout::kNeedleNonlinearity);
            n.nonlinearity_count = cpu.read_u32(address + layout::kNeedleNonlinearityCount);
            n.aux_word = cpu.read_i32(address + layout::kNeedleAuxWord);
            // Address and count must agree. Both zero is a needle without a table, whose row
            // vector stays empty; a count without an address, or an address with count 0, is an
            // error.
            if (!n.nonlinearity_address && n.nonlinearity_count) {
                fail(module.path(), what + ": nonlinearity_count " +
                                        std::to_string(n.nonlinearity_count) + " with no table");
            }
            if (n.nonlinearity_address) {
                // Must come before the range check below, which multiplies the count by the row
                // size.
                if (n.nonlinearity_count == 0 || n.nonlinearity_count > kMaxNonlinearityRows) {
                    fail(module.path(), what + ": nonlinearity_count " +
                                            std::to_string(n.nonlinearity_count) + " is not 1.." +
                                            std::to_string(kMaxNonlinearityRows));
                }
                // Its rows have host-owned words too, so the table is module data.
                module.check_writable(n.nonlinearity_address,
                                      n.nonlinearity_count * layout::kNonlinearitySize,
                                      what + " nonlinearity table");
                for (uint32_t i = 0; i < n.nonlinearity_count; ++i) {
                    uint32_t row = n.nonlinearity_address + i * layout::kNonlinearitySize;
                    NonlinearityRow r;
                    r.point = read_point(cpu, row + layout::kNonlinearityPoint);
                    r.value = cpu.read_f64(row + layout::kNonlinearityValue);
                    r.host_words = {cpu.read_u32(row + layout::kNonlinearityHostWords),
                                    cpu.read_u32(row + layout::kNonlinearityHostWords + 4)};
                    n.nonlinearity.push_back(r);
                }
            }
            e.needle = n;
            break;
        }
        case layout::kTypeMovingImage: {
            MovingImageFields m;
            m.x = read_axis(module, address + layout::kMovingAxisX, what + " x axis");
            m.y = read_axis(module, address + layout::kMovingAxisY, what + " y axis");
            e.moving_image = m;
            break;
        }
        case layout::kTypeSprite: {
            SpriteFields s;
            s.x = read_block(module, address + layout::kSpriteBlockX, what + " x block");
            s.y = read_block(module, address + layout::kSpriteBlockY, what + " y block");
            s.turn = read_block(module, address + layout::kSpriteBlockTurn, what + " turn block");
            // The image factors are 32-bit floats in the record, unlike the blocks' scales, which
            // are doubles.
            s.image_factor_x = cpu.read_f32(address + layout::kSpriteImageFactorX);
            s.image_factor_y = cpu.read_f32(address + layout::kSpriteImageFactorY);
            s.aux_word_1 = cpu.read_i32(address + layout::kSpriteAuxWord1);
            s.aux_word_2 = cpu.read_i32(address + layout::kSpriteAuxWord2);
            e.sprite = s;
            break;
        }
    }
    return e;
}

// Reads the header's fixed fields without a check, because the GaugeModule constructor has already
// checked that the whole header lies inside the image.
GaugeHeaderModel read_header(const GaugeModule& module) {
    const Emulator& cpu = module.emulator();
    GaugeHeaderModel h;
    h.address = module.gauge_header();
    h.version = cpu.read_u32(h.address + layout::kHeaderVersion);
    h.name_address = cpu.read_u32(h.address + layout::kHeaderName);
    // Only the first byte is checked, since the length is unknown until the string is read; the
    // read is given a maximum length instead.
    module.check_inside(h.name_address, 1, "GaugeHeader.name");
    h.name = cpu.read_string(h.name_address, kMaxNameLength);
    // Panels find a gauge by this name: without one it cannot be placed.
    if (h.name.empty()) fail(module.path(), "GaugeHeader.name is an empty string");
    h.elements_address = cpu.read_u32(h.address + layout::kHeaderElements);
    // Four bytes cover elements[0], the only entry of this array that read_gauge uses.
    module.check_inside(h.elements_address, 4, "GaugeHeader.elements");
    // Both arrays must follow the order of the routine words in the record, which lie side by side
    // from Query on: i = 5 reads the word 20 bytes after Query into h.draw and calls it Draw in
    // messages.
    uint32_t* routines[] = {&h.query,    &h.install, &h.initialize, &h.update,
                            &h.generate, &h.draw,    &h.kill};
    const char* names[] = {"Query", "Install", "Initialize", "Update", "Generate", "Draw", "Kill"};
    for (int i = 0; i < 7; ++i) {
        *routines[i] = cpu.read_u32(h.address + layout::kHeaderQuery + 4 * i);
        // Tested here because check_code accepts null, and the header's routines, unlike
        // callbacks, are mandatory.
        if (!*routines[i])
            fail(module.path(), std::string("GaugeHeader.") + names[i] + " routine is null");
        check_code(module, *routines[i], std::string("GaugeHeader.") + names[i] + " routine");
    }
    h.reserved = cpu.read_u32(h.address + layout::kHeaderReserved);
    h.width_hint = cpu.read_u32(h.address + layout::kHeaderWidthHint);
    for (int i = 0; i < 10; ++i)
        h.host_words[i] = cpu.read_u32(h.address + layout::kHeaderHostWords + 4 * i);
    return h;
}

// Expects a fully constructed GaugeModule, whose constructor has checked the linkage, import table
// and header ranges that are read here without further checks. The result is a snapshot: later
// writes by the module or the host do not show in it.
GaugeModel read_gauge(const GaugeModule& module) {
    const Emulator& cpu = module.emulator();
    GaugeModel g;

    uint32_t l = module.linkage();
    g.linkage.linkage_id = cpu.read_u32(l + layout::kLinkageId);
    g.linkage.init_routine = cpu.read_u32(l + layout::kLinkageInit);
    g.linkage.deinit_routine = cpu.read_u32(l + layout::kLinkageDeinit);
    g.linkage.module_flags = cpu.read_u32(l + layout::kLinkageFlags);
    g.linkage.module_status = cpu.read_u32(l + layout::kLinkageStatus);
    g.linkage.module_version = cpu.read_u32(l + layout::kLinkageVersion);
    g.linkage.gauge_table = {cpu.read_u32(l + layout::kLinkageGaugeTable),
                             cpu.read_u32(l + layout::kLinkageGaugeTable + 4)};

    for (int i = 0; i < 2; ++i) {
        uint32_t entry = module.import_table() + i * layout::kImportEntrySize;
        g.import_table[i] = {cpu.read_u32(entry + layout::kImportEntryId),
                             cpu.read_u32(entry + layout::kImportEntryPointer)};
    }

    g.header = read_header(module);
    const GaugeHeaderModel& h = g.header;

    uint32_t root = cpu.read_u32(h.elements_address);
    if (!root) fail(module.path(), "GaugeHeader.elements[0] (the root element) is null");

    // Depth-first, children in list order; an element met twice is a cycle
    // (the host walks the tree every frame, so a cycle would never end).
    std::set<uint32_t> seen;
    // The parent's index travels with the address, as the element record itself is not consulted
    // for it.
    struct Pending {
        uint32_t address;
        int parent;
    };
    // An explicit stack keeps the host's call depth constant, however deeply a module nests its
    // elements.
    std::vector<Pending> stack{{root, -1}};
    while (!stack.empty()) {
        Pending next = stack.back();
        stack.pop_back();
        // Also refuses an element listed under two parents, or twice under one, so every element
        // in the model has a single parent and a single index.
        if (!seen.insert(next.address).second) {
            fail(module.path(), "element chain has a cycle: the element at " + hex32(next.address) +
                                    " is reached twice");
        }
        // Tested before the record is read: 256 elements are accepted and the 257th fails.
        if (g.elements.size() == kMaxElements) {
            fail(module.path(),
                 "element tree has more than " + std::to_string(kMaxElements) + " elements");
        }
        ElementModel e = read_element(module, next.address);
        e.parent = next.parent;
        int index = int(g.elements.size());
        // The parent is already in the vector, since children are pushed on the stack only after
        // their parent was stored. A parent's index is therefore lower than its children's, and
        // one forward pass meets parents first.
        if (next.parent >= 0) g.elements[next.parent].children.push_back(index);
        std::vector<uint32_t> children;
        // A null list pointer marks a leaf, just as a list whose first entry is null does.
        if (e.next_elements) {
            for (size_t i = 0;; ++i) {
                if (i == kMaxChildrenPerElement) {
                    fail(module.path(), e.describe() +
                                            ": next_elements list has no null entry within " +
                                            std::to_string(kMaxChildrenPerElement) + " entries");
                }
                uint32_t slot = e.next_elements + uint32_t(4 * i);
                module.check_inside(slot, 4,
                                    e.describe() + " next_elements[" + std::to_string(i) + "]");
                uint32_t child = cpu.read_u32(slot);
                if (!child) break;
                children.push_back(child);
            }
        }
        // The element is moved from here, so its child addresses were gathered in a separate
        // vector and its index was taken beforehand.
        g.elements.push_back(std::move(e));
        // Pushed in reverse because the stack pops the last one first: for children A, B, C the
        // order pushed is C, B, A, so A and its whole subtree are stored before B.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back({*it, index});
    }
    // The root went on the stack alone and was popped first, so it is element 0, and the vector
    // cannot be empty here.
    if (!g.elements.front().static_image) {
        fail(module.path(),
             "the root element is a " + g.elements.front().describe() + ", not a static image");
    }
    return g;
}

// Returns the records flat, in memory order, with the end record as the last one; working out any
// nesting is left to the caller. A null address fails the first range check, because the module's
// base is never zero.
std::vector<MouseRectRecord> read_mouse_records(const GaugeModule& module, uint32_t address,
                                                size_t limit) {
    const Emulator& cpu = module.emulator();
    std::vector<MouseRectRecord> list;
    // The limit counts the end record too: with a limit of 3, two records and an end record pass,
    // while three records without one fail.
    for (size_t i = 0; i < limit; ++i) {
        uint32_t at = address + uint32_t(i * layout::kMouseRectSize);
        module.check_inside(at, layout::kMouseRectSize, "mouse rectangle " + std::to_string(i));
        MouseRectRecord r;
        r.address = at;
        r.rect_type = cpu.read_i32(at + layout::kMouseType);
        r.x = cpu.read_i32(at + layout::kMouseBoxX);
        r.y = cpu.read_i32(at + layout::kMouseBoxY);
        r.width = cpu.read_i32(at + layout::kMouseBoxWidth);
        r.height = cpu.read_i32(at + layout::kMouseBoxHeight);
        r.cursor = cpu.read_i32(at + layout::kMouseCursor);
        r.help_id = cpu.read_u32(at + layout::kMouseHelpId);
        r.mouse_flags = cpu.read_u32(at + layout::kMouseFlags);
        r.event_id = cpu.read_u32(at + layout::kMouseEventId);
        r.function = cpu.read_u32(at + layout::kMouseFunction);
        r.function_data = cpu.read_u32(at + layout::kMouseFunctionData);
        list.push_back(r);
        // Tested after the record is stored, so that the caller finds the end marker in the list.
        if (r.rect_type == layout::kMouseEndOfList) return list;
    }
    fail(module.path(), "mouse list at " + hex32(address) + " has no end-of-list record within " +
                            std::to_string(limit) + " records");
}

}  // namespace gaugehost
