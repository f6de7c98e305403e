// A gauge's mouse list as the host reads it: the flat records turned into
// a tree of parents and children under the list's grammar, then hit-tested.
//
// Grammar: the first record is the top-level parent (it stands for the
// whole gauge, whatever its box); inside a parent come children (type 2)
// and nested parents (type 1); each parent is closed by one end-of-parent
// (type 3), innermost first; one end of list (type 0) follows the last
// close. A box inside a nested parent is relative to that parent's
// top-left corner, but not clipped to it; the top-level parent lies at
// (0, 0) and stands for the whole gauge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/module/gauge_model.h"
#include "host/module/record_layout.h"

namespace gaugehost {

struct MouseArea {
    MouseRectRecord record;
    // The box's top-left in gauge pixels, in 64 bits: nested offsets add up
    // past int32_t for boxes no gauge draws, and must not wrap onto the gauge.
    int64_t x = 0, y = 0;
    int depth = 0;    // 0 for the top-level parent
    int parent = -1;  // index into MouseTree::areas
    bool is_parent() const { return record.rect_type == layout::kMouseParent; }
    // A child that answers clicks: it names an event or a function.
    bool clickable() const {
        return record.rect_type == layout::kMouseChild &&
               (record.event_id != 0 || record.function != 0);
    }
    // x <= px < x + width and y <= py < y + height (a negative size holds
    // nothing).
    bool contains(int32_t px, int32_t py) const;
};

struct MouseHit {
    int area = -1;         // the innermost clickable child holding the point, or -1
    int32_t cursor = -1;   // its cursor code, -1 where nothing is clickable
    uint32_t help_id = 0;  // the innermost help id that covers the point
};

class MouseTree {
  public:
    // Parses records read by read_mouse_records; `path` names the file in
    // errors: an unclosed parent, a stray end of parent, a record outside
    // every parent, an unknown rect_type.
    MouseTree(const std::vector<MouseRectRecord>& records, const std::string& path);

    const std::vector<MouseArea>& areas() const { return areas_; }
    MouseHit hit(int32_t px, int32_t py) const;
    uint32_t address() const { return areas_.empty() ? 0 : areas_.front().record.address; }

  private:
    std::vector<MouseArea> areas_;  // list order, end records left out
};

}  // namespace gaugehost
