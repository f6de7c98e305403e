// The host's reading of mouse lists: the grammar, nested parents whose
// children's boxes are parent-relative, and hit-testing at the box edges.

#include "host/mouse/mouse_list.h"

#include <gtest/gtest.h>

#include "host/error.h"

using namespace gaugehost;

namespace {

// The defaults let a record without a box, such as an end marker, be written with its type alone.
// An event of 0 means nothing to click, and the cursor is then left at -1.
MouseRectRecord rect(int32_t type, int32_t x = 0, int32_t y = 0, int32_t w = 0, int32_t h = 0,
                     uint32_t event = 0, uint32_t help = 0, int32_t cursor = -1) {
    MouseRectRecord r;
    r.rect_type = type;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    r.event_id = event;
    r.help_id = help;
    r.cursor = cursor;
    // Flags follow the event: a record that sends none gets none, which keeps the parents in these
    // lists unclickable.
    r.mouse_flags = event ? 0x20200000 : 0;
    return r;
}

// A gauge-wide parent with help 0x100; a nested parent at (10, 20) with
// help 0x200 holding two halves (2, 3, 4, 5) and (7, 3, 4, 5), leaving
// relative column 6 to neither; and a top-level child at (50, 50, 5, 5).
std::vector<MouseRectRecord> nested_list() {
    // In gauge pixels the group covers x 10 to 21 and y 20 to 29, the left half x 12 to 15 and the
    // right half x 17 to 20, both with y 23 to 27. The first parent has no size of its own and
    // stands for the whole gauge.
    return {rect(1, 0, 0, 0, 0, 0, 0x100),
            rect(1, 10, 20, 12, 10, 0, 0x200),
            rect(2, 2, 3, 4, 5, 0xA1, 0, 2),
            rect(2, 7, 3, 4, 5, 0xA2, 0, 1),
            rect(3),
            rect(2, 50, 50, 5, 5, 0xA3, 0, 1),
            rect(3),
            rect(0)};
}

TEST(MouseList, points_hit_the_innermost_clickable_child_with_half_open_boxes) {
    MouseTree tree(nested_list(), "test.gau");
    struct Case {
        int32_t x, y;
        uint32_t event;  // of the area hit, 0 for none
        uint32_t help;
        const char* where;
    };
    // Boxes are half open: the left half starts at 10 + 2 = 12 and is 4 wide, so 15 is in and 16
    // is out. Where no child is hit, the help still comes from the innermost parent around the
    // point: 0x200 inside the group, 0x100 elsewhere.
    const Case cases[] = {
        {12, 23, 0xA1, 0x200, "left half's top-left corner: x = box x is in"},
        {15, 27, 0xA1, 0x200, "left half's bottom-right pixel"},
        {16, 23, 0, 0x200, "the gap column: left half's x + width is out"},
        {17, 23, 0xA2, 0x200, "right half's first column"},
        {20, 27, 0xA2, 0x200, "right half's last pixel"},
        {21, 23, 0, 0x200, "right half's x + width"},
        {12, 28, 0, 0x200, "below the halves, inside the group"},
        {12, 22, 0, 0x200, "above the halves"},
        {9, 25, 0, 0x100, "left of the group"},
        {22, 25, 0, 0x100, "right of the group's x + width"},
        {50, 50, 0xA3, 0x100, "the top-level child, face pixels"},
        {54, 54, 0xA3, 0x100, "its last pixel"},
        {55, 54, 0, 0x100, "past it"},
        {-5, -5, 0, 0x100, "outside the gauge's pixels: still the whole-gauge parent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        MouseHit hit = tree.hit(c.x, c.y);
        EXPECT_EQ(hit.help_id, c.help);
        // A point over a parent only still yields help, but neither an area nor a cursor; both are
        // then -1.
        if (!c.event) {
            EXPECT_EQ(hit.area, -1);
            EXPECT_EQ(hit.cursor, -1);
        } else {
            // Must stop here on -1, which would be used as an index in the next lines.
            ASSERT_GE(hit.area, 0);
            EXPECT_EQ(tree.areas()[hit.area].record.event_id, c.event);
            EXPECT_EQ(hit.cursor, tree.areas()[hit.area].record.cursor);
        }
    }
}

TEST(MouseList, a_child_of_a_nested_parent_is_placed_relative_to_it) {
    MouseTree tree(nested_list(), "test.gau");
    // Five entries from eight records: parents and children each get one in list order, while the
    // two end-of-parent records and the end-of-list get none. So 0 is the outer parent, 1 the
    // group, 2 and 3 its halves, and 4 the top-level child.
    ASSERT_EQ(tree.areas().size(), 5u);
    // 10 + 2 across and 20 + 3 down. Areas hold gauge coordinates already added up, while the
    // record keeps the relative ones.
    EXPECT_EQ(tree.areas()[2].x, 12);
    EXPECT_EQ(tree.areas()[2].y, 23);
    // Depth counts the open parents around a record: the halves lie inside two, the child at (50,
    // 50) inside one.
    EXPECT_EQ(tree.areas()[2].depth, 2);
    EXPECT_EQ(tree.areas()[4].x, 50);
    EXPECT_EQ(tree.areas()[4].depth, 1);
}

TEST(MouseList, a_child_is_placed_by_its_parent_but_not_clipped_to_it) {
    MouseTree tree({rect(1), rect(1, 10, 20, 5, 5, 0, 0x200), rect(2, 0, 0, 10, 10, 0xA1, 0, 1),
                    rect(3), rect(3), rect(0)},
                   "test.gau");
    // The group covers x 10 to 14 and y 20 to 24, its child x 10 to 19 and y 20 to 29. The point
    // (18, 28) is therefore in the child and outside the group.
    MouseHit outside_parent = tree.hit(18, 28);
    ASSERT_GE(outside_parent.area, 0);
    EXPECT_EQ(tree.areas()[outside_parent.area].record.event_id, 0xA1u);
    EXPECT_EQ(outside_parent.help_id, 0u) << "the group's help covers only its own box";
    EXPECT_EQ(tree.hit(12, 22).help_id, 0x200u);
    // The child's own edge still counts: 10 + 10 = 20 is the first column past it.
    EXPECT_EQ(tree.hit(20, 25).area, -1);
}

TEST(MouseList, a_list_of_parent_end_and_end_of_list_has_nothing_to_click) {
    // The smallest well-formed list: one parent, closed, then the end. Its box is 0 x 0 and yet
    // its help is found at (10, 10), as for any gauge-wide parent.
    MouseTree tree({rect(1, 0, 0, 0, 0, 0, 0xA50E), rect(3), rect(0)}, "test.gau");
    MouseHit hit = tree.hit(10, 10);
    EXPECT_EQ(hit.area, -1);
    EXPECT_EQ(hit.help_id, 0xA50Eu);
}

TEST(MouseList, malformed_lists_are_rejected_with_the_fault_named) {
    struct Case {
        std::vector<MouseRectRecord> list;
        const char* fault;
    };
    // Each list breaks one rule. In the first, the single end record closes the inner parent and
    // leaves the outer one open; in the last, the records run out before a type 0 is met.
    const Case cases[] = {
        {{rect(1), rect(1, 1, 1, 5, 5), rect(3), rect(0)}, "still open"},
        {{rect(1), rect(3), rect(3), rect(0)}, "no parent open"},
        {{rect(2, 0, 0, 5, 5, 1), rect(0)}, "first record"},
        {{rect(1), rect(3), rect(2, 0, 0, 5, 5, 1), rect(0)}, "outside every parent"},
        {{rect(1), rect(7), rect(3), rect(0)}, "unknown rect_type 7"},
        {{rect(1), rect(3)}, "no end-of-list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        try {
            MouseTree tree(c.list, "bad.gau");
            // Reached only if the constructor threw nothing. It records the failure without
            // leaving the loop, so the remaining lists are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const HostError& error) {
            std::string message = error.what();
            // rfind with position 0 can match only at the very start, so the message must begin
            // with the module's name.
            EXPECT_EQ(message.rfind("bad.gau: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.fault), std::string::npos) << message;
        }
    }
}

}  // namespace
