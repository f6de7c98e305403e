// The host's element services on a live gauge: variables reach the SimVar
// records in emulated memory, callbacks run inside UpdateElements, the
// frame is what PlotElements drew, and Kill gives back what Install took.

#include "host/live/live_gauge.h"

#include <gtest/gtest.h>

#include "host/error.h"
#include "support/record_offsets.h"
#include "support/test_paths.h"

using namespace gaugehost;
using namespace testrecords;

namespace {

const std::string kFlaps = testpaths::module("dunmo.flaps.gau");

// Width and height are compared as well as the pixel store, because frames of different shape,
// such as 2 x 3 and 3 x 2, can hold equally many pixels.
bool same_pixels(const Frame& a, const Frame& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

TEST(LiveGauge, update_stores_the_variable_and_takes_the_callback_result) {
    LiveGauge panel(kFlaps);
    panel.open();
    // Element 1 must have a needle, as the pointer is followed unchecked. The address is worked
    // out once, before any update, so the loop reads the same eight bytes of emulated memory each
    // time.
    const uint32_t value_field = panel.model().elements[1].needle->source.address + sim_var::kValue;
    // The simulator holds the variable at 234 times the gauge's units, and the callback undoes
    // that. For 37.5 units the record must read 8775 and the needle 37.5; for -3 they are -702 and
    // -3, so a value below zero passes through unclamped.
    for (double units : {0.0, 5.0, 37.5, 70.0, 100.0, -3.0}) {
        panel.sim().set(329, units * 234);
        panel.update();
        // The stored value is only copied, so it must match to the bit. The needle's value has
        // gone through the callback's arithmetic, so the next check allows a few units of rounding
        // in the last place.
        EXPECT_EQ(panel.gauge().emulator().read_f64(value_field), units * 234);
        EXPECT_DOUBLE_EQ(panel.states()[1].needle_value, units);
    }
}

TEST(LiveGauge, the_frame_is_the_gauge_drawn_at_the_callback_result) {
    LiveGauge panel(kFlaps);
    panel.open();
    panel.sim().set(329, 30 * 234);
    Frame frame = panel.frame();
    // One state for each element, by the model's index: 0 is the root and keeps its default, 1 is
    // the needle.
    ElementStates states(2);
    states[1].needle_value = 30;
    EXPECT_TRUE(same_pixels(frame, render_gauge(panel.gauge().module(), panel.model(), states)));
    // A needle ten units away must give other pixels. Without this check the test would also pass
    // if the needle were missing from both pictures.
    states[1].needle_value = 40;
    EXPECT_FALSE(same_pixels(frame, render_gauge(panel.gauge().module(), panel.model(), states)));
    EXPECT_EQ(frame.width, 302u);
    EXPECT_EQ(frame.height, 302u);
}

TEST(LiveGauge, one_frame_is_one_update_and_one_plot_of_the_root) {
    LiveGauge panel(kFlaps);
    panel.open();
    // Calls recorded during open() are dropped here, so that the two counted below belong to the
    // one frame.
    panel.gauge().services().clear_calls();
    panel.frame();
    const auto& calls = panel.gauge().services().calls();
    // An ASSERT, since the lines below index the record and must not run on a shorter one.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].service, "UpdateElements");
    EXPECT_EQ(calls[1].service, "PlotElements");
    // UpdateElements is handed the root alone; the needle is reached from there and gets no call
    // of its own.
    EXPECT_EQ(calls[0].args.at(0), panel.model().elements[0].address);
}

// Each gauge's variables swept together, in small steps with pauses and
// jumps; the kept frame, redrawn only where something moved, must be the
// whole gauge drawn afresh at the same states, and so must its coverage
// (kept and worked out again where it moved, for a keyed gauge on a panel).
TEST(LiveGauge, every_gauge_drawn_only_where_it_changed_equals_a_full_redraw_over_a_sweep) {
    // All the tokens in one row move in the same frame, so a gauge with several moving parts has
    // to redraw areas that may overlap.
    struct Sweep {
        const char* module;
        std::vector<std::pair<int32_t, double>> step;  // token, change per frame
    };
    const Sweep sweeps[] = {
        {"dunmo.flaps.gau", {{329, 234 * 1.37}}},
        {"QUARVEL_HDG_SEL.gau", {{81, 7.3}, {107, -11.1}}},
        {"kestrav_altimeter.gau", {{74, 113.7}, {76, 0.031}, {109, 97}}},
        {"kestrav_compass.gau", {{83, 6.7}}},
        {"ADI.gau", {{77, 2.9}, {79, -8.3}}},
    };
    for (const Sweep& sweep : sweeps) {
        SCOPED_TRACE(sweep.module);
        LiveGauge live(testpaths::module(sweep.module));
        live.open();
        // Frames 3, 10, 17 and so on stand still. Frames 11 and 51 take 25 steps at once, about
        // 8014 raw units for the flaps; frame 31 would too, but 31 % 7 is 3 and the pause is
        // tested first.
        for (int frame = 0; frame < 60; ++frame) {
            // Every seventh frame nothing moves; every 20th one jumps far.
            const double times = frame % 7 == 3 ? 0 : (frame % 20 == 11 ? 25 : 1);
            for (const auto& [token, change] : sweep.step) {
                // Each step adds to the variable's present value, so the sweep accumulates over
                // the 60 frames instead of returning to a base.
                live.sim().set(token, live.sim().get(token) + times * change);
            }
            const Frame& drawn = live.frame();
            // The states are read after frame(), so the full drawing uses the very values that the
            // partial one was made from.
            const Frame full = render_gauge(live.gauge().module(), live.model(), live.states());
            // The first differing frame ends the test: pixels left over from it would spoil the
            // following frames too and hide where it began.
            ASSERT_TRUE(same_pixels(drawn, full)) << "frame " << frame;
            // A renderer built anew for every frame has no coverage from earlier states, so what
            // it gives is worked out entirely from the present ones.
            const GaugeRenderer afresh(live.gauge().module(), live.model());
            ASSERT_EQ(live.coverage(), afresh.coverage(live.states())) << "frame " << frame;
        }
    }
}

// The call record keeps the newest calls, in the order they were made, once
// it is past its bound: here every call is watched as it happens, and what
// the record holds at the end is the tail of that.
TEST(LiveGauge, the_call_record_past_its_bound_holds_the_newest_calls_in_order) {
    LiveGauge live(testpaths::module("kestrav_altimeter.gau"));
    ServiceTable& services = live.gauge().services();
    constexpr size_t kKeep = 7;
    // The bound is set and the watcher attached before open(), so both the record and the watched
    // list start with the first call the gauge makes.
    services.keep_calls(kKeep);
    std::vector<std::pair<std::string, std::vector<uint32_t>>> made;
    services.on_call = [&](const ServiceCall& c) { made.emplace_back(c.service, c.args); };
    live.open();
    for (int frame = 0; frame < 40; ++frame) {
        live.sim().set(74, 100.0 * frame);
        live.frame();
    }
    const std::vector<ServiceCall>& kept = services.calls();
    // More than 28 calls for a bound of 7, so the record must have dropped old calls and not
    // merely filled up.
    ASSERT_GT(made.size(), 4 * kKeep);
    ASSERT_GE(kept.size(), kKeep);
    // The record may grow to twice its bound, so its length is only known to lie between 7 and 14,
    // and the comparison below has to work for each of these lengths.
    ASSERT_LE(kept.size(), 2 * kKeep);
    for (size_t i = 0; i < kept.size(); ++i) {
        // Lines up the ends of the two lists. With 90 calls made and 10 kept, kept[0] is compared
        // with made[80] and kept[9] with made[89].
        const auto& want = made[made.size() - kept.size() + i];
        EXPECT_EQ(kept[i].service, want.first) << i;
        EXPECT_EQ(kept[i].args, want.second) << i;
    }
}

TEST(LiveGauge, gauges_sharing_a_simulator_see_what_a_click_on_one_of_them_changed) {
    const std::string hdg = testpaths::module("QUARVEL_HDG_SEL.gau");
    Sim sim;
    sim.set(107, 90);
    // Both gauges work on the caller's Sim itself, not on a copy, as the address check below
    // confirms. It is declared before them and so outlives them.
    LiveGauge clicked(hdg, sim), other(hdg, sim);
    clicked.open();
    other.open();
    // Held by value, so the later call to frame() cannot change the picture it is compared with.
    const Frame before = other.frame();
    clicked.update();
    ASSERT_TRUE(clicked.click(20, 270).clicked);  // left half of the SEL knob
    // The click reaches the Sim as a step down of one degree, 90 to 89, before either gauge is
    // updated again.
    EXPECT_EQ(sim.get(107), 89);
    EXPECT_EQ(&other.sim(), &sim);
    const Frame after = other.frame();
    EXPECT_FALSE(same_pixels(before, after));
    // The gauge that was not clicked must show the new heading, and show it exactly as the clicked
    // one does.
    EXPECT_TRUE(same_pixels(after, clicked.frame()));
}

TEST(LiveGauge, the_install_event_reaches_the_simulator_every_install) {
    LiveGauge panel(kFlaps);
    panel.open();
    ASSERT_EQ(panel.sim().events().size(), 1u);
    EXPECT_EQ(panel.sim().events()[0].event_id, 0x100E0u);
    EXPECT_EQ(panel.sim().events()[0].value, 8u);
    EXPECT_TRUE(panel.sim().events()[0].known);
    EXPECT_EQ(panel.sim().flap_positions_shown(), 8u);
    // Installed again directly, with no close() first: the event goes out on every install, so the
    // count rises from 1 to 2.
    panel.gauge().install(0);
    EXPECT_EQ(panel.sim().events().size(), 2u);
}

TEST(LiveGauge, no_point_of_the_flap_indicator_takes_a_click) {
    LiveGauge panel(kFlaps);
    panel.open();
    // Two opposite corners, the middle and a point near the lower left edge; 301 is the last row
    // and column of the 302-pixel face.
    for (auto [x, y] : {std::pair{0, 0}, {152, 152}, {301, 301}, {10, 290}}) {
        ClickResult r = panel.click(x, y);
        EXPECT_FALSE(r.clicked);
        EXPECT_TRUE(r.events.empty());
    }
    EXPECT_EQ(panel.sim().events().size(), 1u) << "only the install event";
}

TEST(LiveGauge, kill_unregisters_the_mouse_list_and_clears_the_host_record) {
    LiveGauge panel(kFlaps);
    panel.open();
    // Taken while the gauge is installed and used again after close(), when the same word of
    // emulated memory must read zero.
    uint32_t root = panel.model().elements[0].address;
    EXPECT_TRUE(panel.installed());
    EXPECT_TRUE(panel.mouse_registered());
    EXPECT_NE(panel.gauge().emulator().read_u32(root + static_image::kHostRecord), 0u);
    panel.close();
    EXPECT_FALSE(panel.installed());
    EXPECT_FALSE(panel.mouse_registered());
    EXPECT_EQ(panel.gauge().emulator().read_u32(root + static_image::kHostRecord), 0u);
    // And the gauge can be opened again.
    panel.open();
    EXPECT_TRUE(panel.mouse_registered());
}

TEST(LiveGauge, unknown_key_events_are_logged_not_fatal) {
    Sim sim;
    // The event is refused and logged, yet still joins events() with known set to false, so a
    // caller can see what a gauge tried to send.
    EXPECT_FALSE(sim.send_key_event(0x12345, 3));
    ASSERT_EQ(sim.log().size(), 1u);
    EXPECT_NE(sim.log()[0].find("0x12345"), std::string::npos);
    EXPECT_EQ(sim.events().size(), 1u);
    EXPECT_FALSE(sim.events()[0].known);
}

TEST(LiveGauge, knob_events_step_their_settings_and_headings_wrap) {
    struct Case {
        uint32_t event;
        int32_t token;
        double before, after;
    };
    // Token 76 moves by 0.01, 109 by 100 and 107 by 1. Only the heading wraps: 359 + 1 gives 0 and
    // 0 - 1 gives 359. A fraction survives the step, 90.5 becoming 89.5 without rounding to a
    // whole degree.
    const Case cases[] = {
        {0x1015C, 76, 29.92, 29.91}, {0x1015B, 76, 29.92, 29.93}, {0x10165, 109, 5000, 4900},
        {0x10164, 109, 5000, 5100},  {0x10158, 107, 0, 359},      {0x10157, 107, 359, 0},
        {0x10157, 107, 90, 91},      {0x10158, 107, 90.5, 89.5},
    };
    for (const Case& c : cases) {
        // A new Sim for each case, so no setting carries over from the one before.
        Sim sim;
        sim.set(c.token, c.before);
        EXPECT_TRUE(sim.send_key_event(c.event, 0));
        EXPECT_DOUBLE_EQ(sim.get(c.token), c.after) << std::hex << c.event;
    }
}

TEST(LiveGauge, variable_names_and_numbers_both_name_tokens) {
    EXPECT_EQ(variable_token("flaps"), 329);
    EXPECT_EQ(variable_token("altitude"), 74);
    EXPECT_EQ(variable_token("selected_heading"), 107);
    EXPECT_EQ(variable_token("329"), 329);
    // Hexadecimal is accepted too: 0x149 is 256 + 64 + 9 = 329.
    EXPECT_EQ(variable_token("0x149"), 329);
    EXPECT_FALSE(variable_token("wind").has_value());
    EXPECT_FALSE(variable_token("-4").has_value());
    // The whole text has to be a number; leading digits followed by letters do not name token 12.
    EXPECT_FALSE(variable_token("12abc").has_value());
    EXPECT_EQ(variable_name(81), "heading");
}

}  // namespace
