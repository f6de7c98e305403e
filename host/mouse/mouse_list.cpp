/*
 * Turns the flat record list into areas with absolute positions, then answers which of them a
 * point touches. The constructor makes one pass with a stack of open parents, which gives each
 * area its depth, parent and origin and enforces the nesting rules. hit then needs no recursion:
 * it scans the areas in list order and compares depths.
 */
#include "host/mouse/mouse_list.h"

#include "host/error.h"

namespace gaugehost {

bool MouseArea::contains(int32_t px, int32_t py) const {
    if (depth == 0) return true;  // the top-level parent is the whole gauge
    // The sum is made in 64 bits, so a large width cannot overflow. With x 10 and width 5, px 10
    // to 14 are inside and 15 is not.
    return px >= x && px < x + int64_t{record.width} && py >= y && py < y + int64_t{record.height};
}

MouseTree::MouseTree(const std::vector<MouseRectRecord>& records, const std::string& path) {
    // Reads records.front() only when called, so the empty check has to precede its first use.
    auto where = [&](size_t i) {
        return "mouse list at " + hex32(records.front().address) + ", record " + std::to_string(i);
    };
    if (records.empty()) fail(path, "mouse list is empty");
    if (records.front().rect_type != layout::kMouseParent) {
        fail(path, where(0) +
                       ": the first record must be the top-level parent (rect_type 1), not " +
                       std::to_string(records.front().rect_type));
    }
    // The stack's size is the next area's depth and its top is that area's parent. Children are
    // never pushed.
    std::vector<int> open;  // indices of parents not yet closed
    bool ended = false;
    for (size_t i = 0; i < records.size() && !ended; ++i) {
        const MouseRectRecord& r = records[i];
        switch (r.rect_type) {
            case layout::kMouseParent:
            case layout::kMouseChild: {
                if (open.empty() && i > 0) {
                    fail(path,
                         where(i) +
                             " lies outside every parent: the top-level parent is already closed");
                }
                MouseArea area;
                area.record = r;
                area.depth = int(open.size());
                area.parent = open.empty() ? -1 : open.back();
                if (area.parent >= 0) {
                    // A nested parent at (10, 20) puts its child at (3, 4) on (13, 24). p points
                    // into areas_, so it must not be used after the push_back below, which may
                    // reallocate.
                    const MouseArea& p = areas_[area.parent];
                    area.x = p.x + r.x;
                    area.y = p.y + r.y;
                } else {
                    area.x = 0;
                    area.y = 0;
                }
                areas_.push_back(area);
                if (r.rect_type == layout::kMouseParent) open.push_back(int(areas_.size()) - 1);
                break;
            }
            case layout::kMouseEndOfParent:
                if (open.empty()) fail(path, where(i) + " is an end of parent with no parent open");
                open.pop_back();
                break;
            case layout::kMouseEndOfList:
                if (!open.empty()) {
                    fail(path, where(i) + " ends the list with " + std::to_string(open.size()) +
                                   " parent(s) still open");
                }
                // Stops the loop, so records after the end of list are ignored.
                ended = true;
                break;
            default:
                fail(path, where(i) + " has unknown rect_type " + std::to_string(r.rect_type));
        }
    }
    if (!ended)
        fail(path,
             "mouse list at " + hex32(records.front().address) + " has no end-of-list record");
}

MouseHit MouseTree::hit(int32_t px, int32_t py) const {
    MouseHit hit;
    int help_depth = -1;
    // Children are not clipped to their parent: a parent only places them.
    // (The heading selector's knob halves reach one row below the knob
    // group's own box, and that row must click.)
    for (size_t i = 0; i < areas_.size(); ++i) {
        const MouseArea& a = areas_[i];
        if (!a.contains(px, py)) continue;
        // Help and click are chosen separately and may come from different areas. At equal depth
        // the strict comparison keeps the first help id in the list; starting from -1 lets the
        // top-level parent supply one.
        if (a.record.help_id && a.depth > help_depth) {
            hit.help_id = a.record.help_id;
            help_depth = a.depth;
        }
        // At equal depth the later area wins, so of two overlapping sibling children the last
        // listed takes the click.
        if (a.clickable() && (hit.area < 0 || a.depth >= areas_[hit.area].depth)) {
            hit.area = int(i);
            hit.cursor = a.record.cursor;
        }
    }
    return hit;
}

}  // namespace gaugehost
