// The served API on loopback, as a browser or script meets it: good and bad
// requests answered with their status and a JSON body, frames that are the
// real gauges' PNGs, one simulator behind every gauge, and a bounded load
// run of many clients whose effects add up.

#include "host/web/web_api.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/live/area_words.h"
#include "host/web/live_panel.h"
#include "host/web/web_server.h"
#include "support/served_panel.h"
#include "support/test_paths.h"

using namespace gaugehost;
using nlohmann::json;
using testserve::Answer;
using testserve::send;
using testserve::Served;

namespace {

// Built during static initialisation, which works because testpaths::module joins compile-time
// strings and needs no object of another source file. The ids in the requests below are not always
// these file names: kestrav_altimeter.gau is asked for as Kestrav_altimeter and ADI.gau as
// Zantrel.ADI.
const std::vector<std::string> kFiveGauges = {
    testpaths::module("ADI.gau"), testpaths::module("QUARVEL_HDG_SEL.gau"),
    testpaths::module("dunmo.flaps.gau"), testpaths::module("kestrav_altimeter.gau"),
    testpaths::module("kestrav_compass.gau")};

// Width and height from a PNG's IHDR chunk.
std::pair<uint32_t, uint32_t> png_size(const std::string& png) {
    // A PNG opens with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type,
    // so the width starts at byte 16 and the height at 20, and both need 24 bytes. EXPECT does not
    // stop the function, hence the separate early return, which keeps be32 within the string.
    EXPECT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    if (png.size() < 24) return {0, 0};
    // PNG integers are big-endian. Each char goes through uint8_t first, because a signed char of
    // 0x80 or more would widen with its high bits set and spoil the result. A width of 302 is
    // stored as 00 00 01 2E: 1 << 8 is 256, plus 46.
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
    };
    return {be32(16), be32(20)};
}

TEST(WebApi, each_request_gets_its_status_and_a_json_error_names_what_was_wrong) {
    Served served(kFiveGauges);
    httplib::Client c = served.client();
    struct Case {
        const char* method;
        std::string path, body;
        int status;
        const char* says;  // in the body
    };
    // The cases run in order against one simulator, so a set that succeeds stays in force for the
    // later ones. Several sit right at a limit: x 302 is the first column past a gauge whose
    // columns are 0 to 301, the last body is 65537 bytes against a limit of 65536, and 1e999
    // overflows a double, so the parser refuses the whole body. Token 329 and the name flaps reach
    // the same variable.
    const Case cases[] = {
        {"GET", "/api/gauges", "", 200, "\"dunmo.flaps\""},
        {"GET", "/api/variables", "", 200, "\"selected_heading\""},
        {"GET", "/", "", 200, "<title>"},
        {"GET", "/panel.js", "", 200, "/api/click"},
        {"POST", "/api/set", R"({"name": "flaps", "value": 4680})", 200, "\"value\":4680.0"},
        {"POST", "/api/set", R"({"name": "329", "value": -2.5})", 200, "\"name\":\"flaps\""},
        {"POST", "/api/set", "junk", 400, "not JSON"},
        {"POST", "/api/set", "", 400, "not JSON"},
        {"POST", "/api/set", "[1, 2]", 400, "not a JSON object"},
        {"POST", "/api/set", R"({"name": "flaps"})", 400, "not a number"},
        {"POST", "/api/set", R"({"name": "flaps", "value": "7"})", 400, "not a number"},
        {"POST", "/api/set", R"({"name": "flaps", "value": 1e999})", 400, "not JSON"},
        {"POST", "/api/set", R"({"name": 7, "value": 1})", 400, "set takes"},
        {"POST", "/api/set", R"({"name": "airspeed", "value": 1})", 404, "no variable 'airspeed'"},
        {"POST", "/api/click", R"({"gauge": "dunmo.flaps", "x": 10, "y": 10})", 200,
         "\"clicked\":false"},
        {"POST", "/api/click", R"({"gauge": "nope", "x": 1, "y": 1})", 404, "no gauge 'nope'"},
        {"POST", "/api/click", R"({"gauge": "dunmo.flaps", "x": 302, "y": 0})", 400,
         "outside the gauge, which is 302 x 302"},
        {"POST", "/api/click", R"({"gauge": "dunmo.flaps", "x": -1, "y": 0})", 400, "outside"},
        {"POST", "/api/click", R"({"gauge": "dunmo.flaps", "x": 1.5, "y": 0})", 400, "whole"},
        {"POST", "/api/click", R"({"gauge": "dunmo.flaps", "x": "3", "y": 0})", 400, "whole"},
        {"POST", "/api/click", R"({"gauge": "dunmo.flaps", "x": 1e10, "y": 0})", 400, "whole"},
        {"POST", "/api/click", R"({"x": 1, "y": 1})", 400, "click takes"},
        {"GET", "/api/frame/nope.png", "", 404, "no gauge 'nope'"},
        {"GET", "/api/frame/dunmo.flaps.png?scale=0", "", 400, "1 to 4"},
        {"GET", "/api/frame/dunmo.flaps.png?scale=5", "", 400, "1 to 4"},
        {"GET", "/api/frame/dunmo.flaps.png?scale=2x", "", 400, "1 to 4"},
        {"GET", "/api/frame/dunmo.flaps.png?keyed=2", "", 400, "keyed"},
        {"GET", "/api/background.png", "", 404, "no window background"},
        {"GET", "/api/nothing", "", 404, "nothing at /api/nothing"},
        {"GET", "/etc/passwd", "", 404, "nothing at"},
        {"GET", "/../CMakeLists.txt", "", 404, "nothing at"},
        {"DELETE", "/api/set", "", 405, "takes POST, not DELETE"},
        {"PUT", "/api/click", "{}", 405, "takes POST"},
        {"POST", "/api/gauges", "{}", 405, "takes GET"},
        {"OPTIONS", "/api/frame/dunmo.flaps.png", "", 405, "takes GET"},
        {"POST", "/api/set", std::string(64 * 1024 + 1, ' '), 413, "over 65536 bytes"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.method) + " " + k.path + " " + k.body.substr(0, 80));
        Answer a = send(c, k.method, k.path, k.body);
        EXPECT_EQ(a.status, k.status) << a.body;
        EXPECT_NE(a.body.find(k.says), std::string::npos) << a.body;
        if (k.status >= 400) {
            EXPECT_EQ(a.type, "application/json");
            // With exceptions turned off, parse hands back a discarded value for bad text. The
            // assertion on is_object then stops the test with the body shown, where indexing a
            // value that is not an object would throw.
            const json body = json::parse(a.body, nullptr, false);
            ASSERT_TRUE(body.is_object()) << a.body;
            EXPECT_TRUE(body["error"].is_string()) << a.body;
        }
    }
}

// The alpha of each pixel of a PNG, read back through Cairo.
std::vector<uint8_t> png_alpha(const std::string& png, uint32_t& width) {
    // Cairo pulls the PNG through a callback in pieces of its own choosing, so the reader
    // remembers how far it has got. A request past the end returns a read error, which turns up as
    // the surface's status; the caller then gets an empty vector and a width of 0.
    struct Reader {
        const std::string* bytes;
        size_t at = 0;
    } reader{&png};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* r = static_cast<Reader*>(closure);
            if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
            std::copy_n(r->bytes->data() + r->at, length, data);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    std::vector<uint8_t> alpha;
    width = 0;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        width = uint32_t(cairo_image_surface_get_width(s));
        const int height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < height; ++y) {
            // Rows are stepped by Cairo's stride, which may be larger than four bytes a pixel
            // times the width. A pixel with alpha is one 32-bit number in the machine's byte order
            // with alpha in its top eight bits, so the shift finds it on either byte order. The
            // returned vector has no padding: pixel (x, y) is at y * width + x.
            const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
            for (uint32_t x = 0; x < width; ++x) alpha.push_back(uint8_t(row[x] >> 24));
        }
    }
    // Reached after a failed read as well: Cairo returns an error surface rather than null, and it
    // is released the same way.
    cairo_surface_destroy(s);
    return alpha;
}

TEST(WebApi, a_keyed_frame_carries_how_much_of_each_pixel_the_gauge_covers_now) {
    // The SEL knob overhangs the face's keyed corner; turned, its smoothed
    // rim lets the panel partly through, wherever it stands at that frame.
    Served served({testpaths::module("QUARVEL_HDG_SEL.gau")});
    httplib::Client c = served.client();
    // Two headings put the knob at two angles, so the bounds below have to hold for more than one
    // drawing of its rim.
    for (const int selected : {45, 100}) {
        SCOPED_TRACE(selected);
        send(c, "POST", "/api/set",
             R"({"name": "selected_heading", "value": )" + std::to_string(selected) + "}");
        uint32_t width = 0;
        const std::vector<uint8_t> alpha =
            png_alpha(send(c, "GET", "/api/frame/QUARVEL_HDG_SEL.png?keyed=1").body, width);
        // Stops here on a failed decode or another size, since the loops below index the vector by
        // this width and would run past its end.
        ASSERT_EQ(width, 307u);
        size_t clear = 0, partial = 0, whole = 0;
        // The window is the lower left corner, 75 columns by 71 rows, or 5325 pixels. Each pixel
        // adds to exactly one of the three counts, and the lower bounds together ask for little
        // over 1600 of them, which leaves room for the knob to look different as it turns.
        for (uint32_t y = 240; y < 311; ++y) {
            for (uint32_t x = 0; x < 75; ++x) {
                const uint8_t a = alpha[size_t(y) * width + x];
                clear += a == 0;
                partial += a > 0 && a < 255;
                whole += a == 255;
            }
        }
        EXPECT_GT(clear, 100u);   // the corner beyond the knob
        EXPECT_GT(partial, 20u);  // the rim's smoothed edge
        EXPECT_GT(whole, 1500u);  // the knob itself
    }
}

TEST(WebApi, frames_are_the_gauges_at_their_size_and_scale_and_keyed_frames_carry_alpha) {
    Served served(kFiveGauges);
    httplib::Client c = served.client();
    struct Case {
        std::string path;
        uint32_t width, height;
        uint8_t color_type;  // 2 RGB, 6 RGBA
    };
    // Expected sizes are the gauge's own size times the scale: the compass is 75 x 30, so scale 4
    // gives 300 x 120. Spelling out keyed=0 must give the same colour type as leaving it off.
    const Case cases[] = {
        {"/api/frame/dunmo.flaps.png", 302, 302, 2},
        {"/api/frame/dunmo.flaps.png?scale=2", 604, 604, 2},
        {"/api/frame/kestrav_compass.png?scale=4", 300, 120, 2},
        {"/api/frame/QUARVEL_HDG_SEL.png?keyed=1", 307, 311, 6},
        {"/api/frame/Kestrav_altimeter.png?scale=1&keyed=0", 272, 274, 2},
        {"/api/frame/Zantrel.ADI.png?scale=3", 768, 768, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        Answer a = send(c, "GET", k.path);
        // A failed request carries a JSON error, so the test stops here and shows it instead of
        // reading it as a PNG.
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.type, "image/png");
        EXPECT_EQ(png_size(a.body), std::make_pair(k.width, k.height));
        ASSERT_GT(a.body.size(), 25u);
        // After the height at bytes 20 to 23, IHDR holds the bit depth at byte 24 and the colour
        // type at byte 25, which is why the size has to be above 25.
        EXPECT_EQ(uint8_t(a.body[25]), k.color_type);
    }
    // The same state draws the same frame; a new flap position another.
    const std::string up = send(c, "GET", "/api/frame/dunmo.flaps.png").body;
    EXPECT_EQ(send(c, "GET", "/api/frame/dunmo.flaps.png").body, up);
    send(c, "POST", "/api/set", R"({"name": "flaps", "value": 9360})");
    EXPECT_NE(send(c, "GET", "/api/frame/dunmo.flaps.png").body, up);
}

TEST(WebApi, a_knob_click_reports_its_event_and_the_change_every_gauge_then_sees) {
    // Two heading selectors on one simulator: a click on one turns the other.
    const std::string hdg = testpaths::module("QUARVEL_HDG_SEL.gau");
    // The same file is given twice, which also shows how ids stay distinct: the second gets the
    // suffix -2.
    Served served({hdg, hdg});
    httplib::Client c = served.client();
    const json gauges = json::parse(send(c, "GET", "/api/gauges").body);
    ASSERT_EQ(gauges["gauges"].size(), 2u);
    EXPECT_EQ(gauges["gauges"][0]["id"], "QUARVEL_HDG_SEL");
    EXPECT_EQ(gauges["gauges"][1]["id"], "QUARVEL_HDG_SEL-2");
    EXPECT_EQ(gauges["gauges"][0]["variables"], json({"selected_heading", "heading"}));
    ASSERT_EQ(send(c, "POST", "/api/set", R"({"name": "selected_heading", "value": 90})").status,
              200);
    // Taken after the heading was set to 90, so that a difference found later comes from the click
    // and not from the set.
    const std::string other_before = send(c, "GET", "/api/frame/QUARVEL_HDG_SEL-2.png").body;

    // x 20 lies in the knob's left half, which turns the bug down: one event, and selected_heading
    // goes from 90 to 89. Token 107, read straight from the panel further down, is that same
    // variable.
    Answer a = send(c, "POST", "/api/click", R"({"gauge": "QUARVEL_HDG_SEL", "x": 20, "y": 270})");
    ASSERT_EQ(a.status, 200) << a.body;
    const json click = json::parse(a.body);
    EXPECT_EQ(click["clicked"], true);
    EXPECT_EQ(click["cursor"], 1);
    EXPECT_EQ(click["help_id"], 0xA02D);
    ASSERT_EQ(click["events"].size(), 1u);
    EXPECT_EQ(click["events"][0]["event_id"], 0x10158);
    EXPECT_EQ(click["events"][0]["name"], "selected_heading_left");
    ASSERT_EQ(click["changed"].size(), 1u);
    EXPECT_EQ(click["changed"][0]["name"], "selected_heading");
    EXPECT_EQ(click["changed"][0]["before"], 90.0);
    EXPECT_EQ(click["changed"][0]["after"], 89.0);
    EXPECT_EQ(served.panel().get(107), 89);
    // First the untouched gauge must have moved, then both must draw the same bytes. The second
    // check alone would pass if neither gauge had followed the click.
    EXPECT_NE(send(c, "GET", "/api/frame/QUARVEL_HDG_SEL-2.png").body, other_before);
    EXPECT_EQ(send(c, "GET", "/api/frame/QUARVEL_HDG_SEL-2.png").body,
              send(c, "GET", "/api/frame/QUARVEL_HDG_SEL.png").body);
}

// An answer of the panel's API, read as JSON, without a socket.
json api_get(LivePanel& panel, const std::string& path) {
    // Calls the request handler directly in this process, so a test can look at a panel with no
    // server or port behind it. A wrong status is recorded but does not stop the test; text that
    // is no JSON comes back as a discarded value.
    const ApiResponse a = handle_request(panel, {"GET", path, {}, ""});
    EXPECT_EQ(a.status, 200) << a.body;
    return json::parse(a.body, nullptr, false);
}

TEST(WebApi, each_mouse_area_says_what_it_does_in_the_words_of_its_knob) {
    struct Area {
        int64_t x, y;
        std::string does;
    };
    struct Case {
        std::string file;
        std::vector<Area> clickable;  // in list order; every other area says ""
    };
    // Labels use the real minus sign U+2212, not the ASCII hyphen, and are compared character for
    // character. The flaps gauge has an empty list, so a single clickable area on it fails the
    // test.
    const Case cases[] = {
        // Areas that send a key event say its label.
        {testpaths::module("kestrav_altimeter.gau"),
         {{0, 210, "BARO: \u22120.01 inHg"},
          {31, 210, "BARO: +0.01 inHg"},
          {206, 210, "Altitude marker: \u2212100 ft"},
          {237, 210, "Altitude marker: +100 ft"}}},
        // Mouse functions, probed: the knob's left half (x 2..31) turns the
        // bug down, the right half up.
        {testpaths::module("QUARVEL_HDG_SEL.gau"),
         {{2, 242, "SEL: heading bug \u22121\u00b0"}, {33, 242, "SEL: heading bug +1\u00b0"}}},
        // A mouse function that sends nothing, and one that faults.
        {testpaths::fixture("hostile_silent_knob.gau"),
         {{0, 0, "calls the module's mouse function"}}},
        {testpaths::fixture("hostile_reinstall_fault.gau"),
         {{0, 0, "calls the module's mouse function"}}},
        {testpaths::module("dunmo.flaps.gau"), {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        LivePanel panel({k.file});
        const json gauges = api_get(panel, "/api/gauges");
        ASSERT_EQ(gauges["gauges"].size(), 1u) << gauges.dump();
        const json& mouse = gauges["gauges"][0]["mouse"];
        // Without this, a gauge that reported no areas would pass the flaps case with nothing
        // checked.
        ASSERT_FALSE(mouse.empty());
        // Walks the expected list in step with the clickable areas found. The assertion inside the
        // loop catches one area too many before it is used as an index, and the comparison after
        // the loop catches one too few.
        size_t next = 0;
        for (const json& area : mouse) {
            SCOPED_TRACE(area.dump());
            if (!area["clickable"].get<bool>()) {
                EXPECT_EQ(area["does"], "");
                continue;
            }
            ASSERT_LT(next, k.clickable.size());
            EXPECT_EQ(area["x"], k.clickable[next].x);
            EXPECT_EQ(area["y"], k.clickable[next].y);
            EXPECT_EQ(area["does"], k.clickable[next].does);
            ++next;
        }
        EXPECT_EQ(next, k.clickable.size());
    }
}

TEST(WebApi, a_variable_read_through_a_needle_table_has_the_rows_the_slider_reaches_as_marks) {
    LivePanel panel(kFiveGauges);
    const json variables = api_get(panel, "/api/variables")["variables"];
    // Looks the variable up by name, so the test does not depend on the order of the list. A
    // missing name is reported here and yields null, which then also differs from the expected
    // array.
    auto marks_of = [&](const std::string& name) {
        for (const json& v : variables) {
            if (v["name"] == name) return v["marks"];
        }
        ADD_FAILURE() << "no variable " << name;
        return json();
    };
    // Row i stands at first + i * step and is labelled i * label_step. For the flaps, row 7 is 7 *
    // 2340 = 16380 with label "70", exactly the slider's end; a row for 100 would be at 100 * 234
    // = 23400.
    auto rows = [](double first, double step, int count, int label_step) {
        json marks = json::array();
        for (int i = 0; i < count; ++i)
            marks.push_back(
                {{"value", first + i * step}, {"label", std::to_string(i * label_step)}});
        return marks;
    };
    struct Case {
        const char* variable;
        json marks;
    };
    const Case cases[] = {
        // 0 UP to 70 LDG at 234 a unit; the table's 100 row lies past the
        // slider's 16380.
        {"flaps", rows(0, 2340, 8, 10)},
        // The pointer's table runs once round per 1,000 feet: its 1000 row
        // is no value of the variable, so it has no mark.
        {"altitude", rows(0, 100, 10, 100)},
        // Needles that read their variable in degrees, without a table.
        {"heading", json::array()},
        {"selected_heading", json::array()},
        // A sprite's variable.
        {"bank", json::array()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.variable);
        EXPECT_EQ(marks_of(k.variable), k.marks);
    }
}

TEST(AreaWords, an_event_we_do_not_know_is_named_by_its_number) {
    // Areas built by hand, with just the fields this case needs. The answer has one string for
    // each area, in the order given, and the parent's is empty.
    MouseArea parent, known, unknown;
    parent.record.rect_type = layout::kMouseParent;
    known.record.rect_type = unknown.record.rect_type = layout::kMouseChild;
    known.record.event_id = 0x10157;
    unknown.record.event_id = 0x1234A;
    // No area calls a function, so no gauge is loaded.
    EXPECT_EQ(area_words("no/such.gau", {parent, known, unknown}),
              std::vector<std::string>({"", "SEL: heading bug +1\u00b0", "sends event 0x1234A"}));
}

TEST(WebApi, a_gauge_that_faults_shows_its_error_and_the_others_keep_running) {
    Served served(
        {testpaths::fixture("faulty_callbacks.gau"), testpaths::module("dunmo.flaps.gau")});
    httplib::Client c = served.client();
    const json gauges = json::parse(send(c, "GET", "/api/gauges").body);
    ASSERT_EQ(gauges["gauges"].size(), 2u);
    const std::string error = gauges["gauges"][0]["error"];
    EXPECT_NE(error.find("faulty_callbacks.gau"), std::string::npos) << error;
    EXPECT_EQ(gauges["gauges"][1]["error"], "");
    // The id is read from the listing instead of written down, so the test does not settle what a
    // gauge that faults is called.
    const std::string faulty = gauges["gauges"][0]["id"];
    Answer frame = send(c, "GET", "/api/frame/" + faulty + ".png");
    EXPECT_EQ(frame.status, 500);
    EXPECT_NE(frame.body.find("faulty_callbacks.gau"), std::string::npos) << frame.body;
    // Asked after the faulty gauge's frame has failed, and more than once, so that the error is
    // shown not to stick to the panel as a whole.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(send(c, "GET", "/api/frame/dunmo.flaps.png").status, 200);
}

TEST(WebApi, eight_clients_at_once_get_well_formed_answers_and_their_effects_add_up) {
    Served served(kFiveGauges);
    // Each client goes round three kinds of request, a frame, a set and a click, chosen by (k +
    // id) % 3. Adding the id starts the clients at different kinds, so that drawing, setting and
    // clicking overlap from the first request on.
    constexpr int kClients = 8, kRequests = 500;
    const std::vector<std::string> frames = {
        "/api/frame/Zantrel.ADI.png", "/api/frame/QUARVEL_HDG_SEL.png",
        "/api/frame/dunmo.flaps.png", "/api/frame/Kestrav_altimeter.png",
        "/api/frame/kestrav_compass.png?keyed=1"};
    // Knob halves, each stepping a setting once a click: SEL left (-1 degree),
    // BARO right (+0.01), marker right (+100 feet).
    const std::vector<std::string> clicks = {
        R"({"gauge": "QUARVEL_HDG_SEL", "x": 20, "y": 270})",
        R"({"gauge": "Kestrav_altimeter", "x": 45, "y": 240})",
        R"({"gauge": "Kestrav_altimeter", "x": 250, "y": 240})"};
    std::atomic<int> bad{0}, click_counts[3] = {0, 0, 0};
    // Sized before the threads start, and each client writes only its own slot, so no lock is
    // needed. A later failure overwrites an earlier one, leaving each client's last.
    std::vector<std::string> failures(kClients);
    std::vector<std::thread> clients;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    for (int id = 0; id < kClients; ++id) {
        // The id is captured by value because the loop variable changes while the threads run.
        // Everything else is shared by reference and outlives them, since the joins come before
        // the end of the test.
        clients.emplace_back([&, id] {
            httplib::Client c = served.client();
            for (int k = 0; k < kRequests && std::chrono::steady_clock::now() < deadline; ++k) {
                Answer a;
                // Inside the switch, continue goes on with the request loop and marks a good
                // answer, while break or falling out of the last case leads to the failure count
                // below it.
                switch ((k + id) % 3) {
                    case 0:
                        // k / 3 moves on by one for each round of three requests, so a client
                        // takes the frames in turn, and the id makes neighbouring clients start at
                        // different ones.
                        a = send(c, "GET", frames[(k / 3 + id) % frames.size()]);
                        if (a.status == 200 && a.type == "image/png" && png_size(a.body).first > 0)
                            continue;
                        break;
                    case 1:
                        // Each client its own token, set to its request number.
                        a = send(c, "POST", "/api/set",
                                 json{{"name", std::to_string(1000 + id)}, {"value", k}}.dump());
                        if (a.status == 200 && json::parse(a.body, nullptr, false)["value"] == k)
                            continue;
                        break;
                    default: {
                        const size_t which = size_t(k / 3 + id) % clicks.size();
                        a = send(c, "POST", "/api/click", clicks[which]);
                        const json body = json::parse(a.body, nullptr, false);
                        // Just one changed variable is accepted even while other clients set and
                        // click, so a change of theirs showing up in this answer would count as a
                        // failure.
                        if (a.status == 200 && body["clicked"] == true &&
                            body["changed"].size() == 1) {
                            ++click_counts[which];
                            continue;
                        }
                    }
                }
                ++bad;
                failures[id] = std::to_string(a.status) + " " + a.body.substr(0, 200);
            }
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(bad, 0);
    for (const std::string& f : failures) EXPECT_EQ(f, "");
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the load run did not finish in time";
    // The clients do not click equally often: ids 0, 3 and 6 reach the click case 166 times in 500
    // requests, the other five 167 times. That makes 498 + 835 = 1333, which is also 4000 / 3
    // rounded down. Changing either constant may break this match, as the rounding need not come
    // out the same.
    EXPECT_EQ(click_counts[0] + click_counts[1] + click_counts[2], kClients * kRequests / 3);

    const LivePanel& panel = served.panel();
    // One client's requests follow one another and no other client sets its token, so the value
    // left is its last set. The loop finds that request: client 0 ends on 499, client 1 on 498 as
    // (498 + 1) % 3 is 1, and client 2 on 497.
    for (int id = 0; id < kClients; ++id) {
        int last = kRequests - 1;
        while ((last + id) % 3 != 1) --last;
        EXPECT_EQ(panel.get(1000 + id), last) << "client " << id;
    }
    // selected_heading from 0, wrapped to 0..360; baro from 29.92; marker from 0.
    const int left = click_counts[0];
    // A full run makes 445 left clicks, so the heading passes zero more than once: 445 % 360 is
    // 85, and 360 - 85 gives 275. The outer remainder turns 360 into 0 when the clicks are a
    // multiple of 360.
    EXPECT_DOUBLE_EQ(panel.get(107), (360 - left % 360) % 360);
    // A step of 0.01 has no exact binary form and hundreds of additions gather rounding error, so
    // this one gets a tolerance. The marker moves in whole hundreds, which a double holds exactly.
    EXPECT_NEAR(panel.get(76), 29.92 + 0.01 * click_counts[1], 1e-6);
    EXPECT_DOUBLE_EQ(panel.get(109), 100.0 * click_counts[2]);
}

// gauge-host serve's command line, up to the point where it would listen.
struct Outcome {
    // Stays -1 when the command could not be started or did not exit by itself, a value that none
    // of the cases expects.
    int status = -1;
    std::string output;
};

// Bounded: a server that listened after all is ended by timeout (exit 124).
Outcome gauge_host(const std::string& arguments) {
    // The shell splits the arguments at spaces, so a path containing one would arrive as two.
    // Standard error is joined to standard output because the messages looked for may be on
    // either.
    const std::string command = "timeout 20 " + std::string(GAUGE_HOST) + " " + arguments + " 2>&1";
    Outcome run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buffer;
    size_t n;
    // Reads to the end of the output before pclose waits for the process, which could otherwise
    // block on a full pipe and not finish.
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(WebServe, a_wrong_command_line_or_a_missing_panel_file_stops_before_listening) {
    const std::string empty = testpaths::scratch("serve-empty");
    std::filesystem::create_directories(empty);
    struct Case {
        std::string arguments;
        int status;
        const char* says;
    };
    // In these cases status 2 answers a command line that is wrong in itself and status 1 one that
    // names something not found, such as a file, a window or a module. The relative paths count on
    // the tests being run from the folder that holds dist and examples.
    const Case cases[] = {
        {"serve --help", 0, "default 8098"},
        {"serve dist --port 70000", 2, "--port takes a whole number from 0 to 65535"},
        {"serve dist --port http", 2, "not 'http'"},
        {"serve dist --window 1", 2, "--window, --gauges, --screen and --all go with --config"},
        {"serve dist --edit", 2, "--edit goes with --config"},
        {"serve --config examples/panel/panel.cfg --window 0 --screen 800x600", 2,
         "--window shows one window"},
        {"serve no/such.gau", 1, "no/such.gau: no such file or folder"},
        {"serve dist --config examples/panel/panel.cfg", 2, "not both"},
        {"serve --frames 3", 2, "unknown option '--frames'"},
        {"serve --port", 2, "--port needs a value"},
        {"serve --config no/such/panel.cfg", 1, "no/such/panel.cfg"},
        {"serve --config examples/panel/panel.cfg --window 7", 1, "has no [Window07]"},
        {"serve " + empty, 1, "holds no .gau files"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.arguments);
        const Outcome run = gauge_host(k.arguments);
        EXPECT_EQ(run.status, k.status) << run.output;
        EXPECT_NE(run.output.find(k.says), std::string::npos) << run.output;
    }
}

TEST(WebServe, a_port_in_use_is_an_error_naming_the_address) {
    // Must stay alive until the command has finished, as it is what holds the port the second
    // server is refused.
    Served served({testpaths::module("dunmo.flaps.gau")});
    const Outcome run = gauge_host("serve " + testpaths::module("dunmo.flaps.gau") + " --port " +
                                   std::to_string(served.port()));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("127.0.0.1:" + std::to_string(served.port()) + ": cannot listen"),
              std::string::npos)
        << run.output;
}

TEST(WebApi, a_served_screen_places_every_visible_windows_gauges_where_the_screen_shows_them) {
    const PanelConfig config = load_panel_config(SOURCE_DIR "/examples/panel/panel.cfg");
    const GaugeSearch search = find_gauges({DIST_DIR});
    const LivePanel panel(config, {&config.windows[0]}, search, 1280, 960);
    ASSERT_TRUE(panel.background());
    EXPECT_EQ(panel.background()->title, "Screen 1280 x 960");
    EXPECT_EQ(panel.background()->frame.width, 1280u);
    EXPECT_EQ(panel.background()->frame.height, 960u);
    // size_mm 446 of 640 -> 892 of 1280 pixels; 820 x 400 -> 892 x 435,
    // lower centre (position 7): at (194, 525). Each gauge scales by 892 / 820.
    const double s = 892.0 / 820;
    // The window is centred across, (1280 - 892) / 2 = 194, and rests on the lower edge, 960 - 435
    // = 525. The count is asserted before the first card is used.
    ASSERT_EQ(panel.cards().size(), 5u);
    const GaugeCard& compass = *panel.cards()[0];  // 335, 20, 150 x 60 in the window
    ASSERT_TRUE(compass.place);
    // With s about 1.0878 the compass lands at 194 + 364.41, rounded to 558, and 525 + 21.76,
    // rounded to 547, and measures 163 x 65. The offset is added before rounding, so position and
    // size are each rounded once.
    EXPECT_EQ(compass.place->x, int32_t(std::lround(194 + 335 * s)));
    EXPECT_EQ(compass.place->y, int32_t(std::lround(525 + 20 * s)));
    EXPECT_EQ(compass.place->width, uint32_t(std::lround(150 * s)));
    EXPECT_EQ(compass.place->height, uint32_t(std::lround(60 * s)));
}

}  // namespace

// A module file replaced while it is served: the gauge is loaded again on
// the same simulator (the variables keep their values) under the same id,
// and the answers describe and draw the new module; a file replaced by
// something that is no module keeps the old gauge running and says why.
TEST(WebApi, a_module_whose_file_changes_is_loaded_again_keeping_the_variables) {
    namespace fs = std::filesystem;
    // copy_file without an option refuses to write over an existing file, so a module left by an
    // earlier run would make the first copy throw.
    const std::string folder = testpaths::empty_scratch_folder("reload");
    const std::string file = folder + "/served.gau";
    fs::copy_file(testpaths::module("dunmo.flaps.gau"), file);
    Served served({file});
    httplib::Client c = served.client();
    send(c, "POST", "/api/set", R"({"name": "flaps", "value": 9360})");
    EXPECT_TRUE(served.panel().reload_changed().empty()) << "nothing changed yet";
    const uint64_t reloads = served.panel().reloads();

    fs::copy_file(testpaths::module("kestrav_compass.gau"), file,
                  fs::copy_options::overwrite_existing);
    // The list names gauges by id, and the id stays the one from the first load although the
    // gauge's own name is now kestrav_compass. Requests therefore go on using dunmo.flaps and get
    // the compass, 75 x 30.
    EXPECT_EQ(served.panel().reload_changed(), std::vector<std::string>{"dunmo.flaps"});
    EXPECT_EQ(served.panel().reloads(), reloads + 1);
    const json gauges = json::parse(send(c, "GET", "/api/gauges").body);
    const json& g = gauges["gauges"][0];
    EXPECT_EQ(g["id"], "dunmo.flaps");
    EXPECT_EQ(g["name"], "kestrav_compass");
    EXPECT_EQ(g["width"], 75);
    EXPECT_EQ(g["variables"], json::array({"compass_heading"}));
    EXPECT_EQ(g["error"], "");
    EXPECT_EQ(png_size(send(c, "GET", "/api/frame/dunmo.flaps.png").body),
              std::make_pair(75u, 30u));
    // Token 329 is the flaps variable, which the compass does not list among its own, so the value
    // must have lasted in the simulator itself.
    EXPECT_EQ(served.panel().get(329), 9360) << "the simulator kept its values";

    // Not a module: the compass goes on, its card saying why.
    {
        // The inner block closes the stream, so the bytes are in the file before the panel looks
        // at it again. They begin with the MZ signature of a Windows module but stop short of the
        // headers that should follow.
        std::ofstream broken(file, std::ios::binary | std::ios::trunc);
        broken << "MZ but nothing more";
    }
    EXPECT_EQ(served.panel().reload_changed(), std::vector<std::string>{"dunmo.flaps"});
    // Held by value: the parsed document is a temporary, and a reference to an element inside it
    // would dangle after this line. The failed reload is still reported in the list above, so a
    // caller learns that the card has changed.
    const json after = json::parse(send(c, "GET", "/api/gauges").body)["gauges"][0];
    EXPECT_EQ(after["name"], "kestrav_compass");
    EXPECT_NE(after["error"].get<std::string>().find("still running the module loaded before"),
              std::string::npos)
        << after["error"];
    EXPECT_EQ(send(c, "GET", "/api/frame/dunmo.flaps.png").status, 200);
    EXPECT_TRUE(served.panel().reload_changed().empty()) << "the broken file is not retried";
}

// What a click would hit, asked without clicking: the host's own hit test
// of the mouse list, with the area's words; nothing changes.
TEST(WebApi, a_hit_says_what_a_click_there_would_do_and_changes_nothing) {
    Served served(kFiveGauges);
    httplib::Client c = served.client();
    struct Case {
        std::string path;
        int status;
        int area, cursor;
        std::string does;
    };
    // The area number is not a count of clickable areas: the heading selector's left half is the
    // first of those and still has number 2. A point over no area gives -1 for both area and
    // cursor. The zeros in the refused cases are fillers, as the loop moves on before reading
    // them.
    const Case cases[] = {
        {"/api/hit/QUARVEL_HDG_SEL?x=20&y=270", 200, 2, 1, "SEL: heading bug \u22121\u00b0"},
        {"/api/hit/QUARVEL_HDG_SEL?x=40&y=270", 200, 3, 2, "SEL: heading bug +1\u00b0"},
        {"/api/hit/QUARVEL_HDG_SEL?x=150&y=150", 200, -1, -1, ""},
        {"/api/hit/Kestrav_altimeter?x=40&y=240", 200, 2, 1, "BARO: +0.01 inHg"},
        {"/api/hit/QUARVEL_HDG_SEL?x=20", 400, 0, 0, ""},
        {"/api/hit/QUARVEL_HDG_SEL?x=-1&y=2", 400, 0, 0, ""},
        {"/api/hit/nobody?x=1&y=1", 404, 0, 0, ""},
    };
    // Taken before the first question, so that a change made by any of the hits, refused ones
    // included, shows up when it is compared after the loop.
    const uint64_t version = served.panel().version();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        const Answer a = send(c, "GET", k.path);
        ASSERT_EQ(a.status, k.status) << a.body;
        if (k.status != 200) continue;
        const json hit = json::parse(a.body);
        EXPECT_EQ(hit["area"], k.area);
        EXPECT_EQ(hit["cursor"], k.cursor);
        EXPECT_EQ(hit["does"], k.does);
    }
    EXPECT_EQ(served.panel().version(), version) << "a hit clicks nothing";
    EXPECT_EQ(served.panel().get(107), 0);
}
