// gauge-build on small descriptions: a valid one built and run through the
// host (its value map's steps, its mouse areas and the events they send),
// and a table of broken ones, each stopped by its one error, named with the
// file, the line and the key.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "art/bmp.h"
#include "host/live/live_gauge.h"
#include "host/sim/sim.h"
#include "support/test_paths.h"

using namespace gaugehost;

namespace {

// Runs the gauge-build program as a child process and judges it by its exit status and its printed
// text. The fixture lays bitmaps in a scratch folder, write() saves a description beside them and
// run_tool() builds from it. A good module is then loaded into the host and driven by variable
// values and clicks. The broken descriptions are each made from kKnob by one text replacement, so
// kKnob has to stay valid and keep the exact strings that the table looks for.
struct ToolRun {
    // Stays -1 when the pipe could not be opened or the tool did not exit normally; the tests
    // expect 0 or 1, so either case fails them.
    int status = -1;
    std::string output;  // standard error and output together
};

// The arguments reach the shell as written, with no quoting added, so paths passed here must hold
// no spaces or shell characters.
ToolRun run_tool(const std::string& arguments) {
    ToolRun r;
    FILE* pipe = popen((std::string(GAUGE_BUILD) + " " + arguments + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    // pclose waits for the child and gives a wait status, not an exit code; WEXITSTATUS means
    // something only once WIFEXITED holds. A tool killed by a signal therefore reads as -1 and not
    // as some chance number.
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Each pixel takes palette entry 1, so the picture is one flat colour; pure black sits in entry 0
// but no pixel uses it.
gaugeart::Bitmap8 plain_bitmap(int width, int height, gaugeart::Rgb colour) {
    gaugeart::Bitmap8 b;
    b.width = width;
    b.height = height;
    b.palette = {gaugeart::kPureBlack, colour};
    // The cast comes before the product, so the multiplication is done in size_t and not in int.
    b.pixels.assign(static_cast<size_t>(width) * height, 1);
    return b;
}

// A 40 x 30 knob: a needle reading the heading through two steps, and two
// halves, the left sending its event as the host sends it, the right
// sending its event with a value of its own.
const std::string kKnob = R"(# a test knob
[gauge]
name = "test.knob"
width_hint = 20

[[element]]
kind = "static"
bitmap = "face.bmp"

[[element]]
kind = "needle"
bitmap = "needle.bmp"
position = [20, 15]
pivot = [1, 2]
variable = "heading"
map = [ { wrap = [0, 360] }, { offset = -90 } ]

[mouse]
help_id = 0x10
[[mouse.area]]
box = [0, 0, 20, 30]
help_id = 0x11
event = "selected_heading_left"
[[mouse.area]]
box = [20, 0, 20, 30]
event = "selected_heading_right"
value = 5
)";

class GaugeBuild : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder carries the running test's name, so tests do not find each other's files. For
        // a table row that name includes the row's own name, which gives each row a folder to
        // itself.
        folder = testpaths::empty_scratch_folder(
            std::string("gauge_build_") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The sizes matter to the descriptions: two areas 20 wide fill the 40 x 30 face exactly,
        // and the pivot (1, 2) lies inside the 10 x 4 needle while (12, 2) does not.
        gaugeart::write_bmp(plain_bitmap(40, 30, {40, 40, 40}), folder + "/face.bmp");
        gaugeart::write_bmp(plain_bitmap(10, 4, {250, 250, 250}), folder + "/needle.bmp");
        // One pixel wider than the 4096 limit; only the bitmap_too_large row names this file.
        gaugeart::write_bmp(plain_bitmap(4097, 1, {250, 250, 250}), folder + "/huge.bmp");
    }
    // Replaces any earlier gauge.toml. The temporary stream closes at the end of its statement, so
    // the text is on disk before the path is handed to the tool.
    std::string write(const std::string& text) {
        const std::string path = folder + "/gauge.toml";
        std::ofstream(path) << text;
        return path;
    }
    std::string folder;
};

TEST_F(GaugeBuild, a_built_knob_maps_its_variable_and_sends_its_events) {
    const ToolRun built = run_tool(write(kKnob) + " -o " + folder + "/knob.gau");
    ASSERT_EQ(built.status, 0) << built.output;
    // A valid description builds in silence: even a warning with exit status 0 would fail here.
    EXPECT_EQ(built.output, "");

    LiveGauge knob(folder + "/knob.gau");
    knob.open();
    std::vector<double> needle;
    // Set after open(), so only later reads are collected. Comparing the whole list below also
    // demands exactly one read for each update.
    knob.on_value_read = [&](const ValueRead& read) { needle.push_back(read.result); };
    // 450 wraps to 90 and gives 0; -30 wraps to 330 and gives 240; 90 is in range already and
    // gives 0.
    for (double heading : {450.0, -30.0, 90.0}) {
        knob.sim().set(*variable_token("heading"), heading);
        knob.update();
    }
    EXPECT_EQ(needle, (std::vector<double>{0.0, 240.0, 0.0}));  // wrapped, then less 90

    const ClickResult left = knob.click(5, 5);
    ASSERT_EQ(left.events.size(), 1u);
    EXPECT_EQ(left.events[0].event_id, 0x10158u);
    EXPECT_EQ(left.events[0].value, 0u);
    // The left area's own help id, not the 0x10 set for the mouse section as a whole.
    EXPECT_EQ(left.help_id, 0x11u);
    EXPECT_EQ(left.cursor, 1);
    const ClickResult right = knob.click(30, 5);
    ASSERT_EQ(right.events.size(), 1u);
    EXPECT_EQ(right.events[0].event_id, 0x10157u);
    EXPECT_EQ(right.events[0].value, 5u);  // sent by the gauge's own mouse function
    EXPECT_NE(right.function, 0u);
}

// A 40 x 30 face on the keyed field: a 2-pixel black border round `inside`,
// the ring next to the border `edge`.
gaugeart::Bitmap8 framed_face(gaugeart::Rgb edge, gaugeart::Rgb inside) {
    gaugeart::Bitmap8 b;
    b.width = 40;
    b.height = 30;
    b.palette = {gaugeart::kPureBlack, edge, inside};
    b.pixels.assign(size_t{40} * 30, 0);
    // The bounds leave two pixels of index 0 on each side of a 40 x 30 picture, so the ring falls
    // on columns 2 and 37 and rows 2 and 27. Change the size or the border and all of these
    // numbers must change together.
    for (int y = 2; y < 28; ++y) {
        for (int x = 2; x < 38; ++x) {
            const bool ring = x == 2 || y == 2 || x == 37 || y == 27;
            b.pixels[size_t(y) * 40 + x] = ring ? 1 : 2;
        }
    }
    return b;
}

TEST_F(GaugeBuild, an_edge_blended_toward_black_is_warned_of_and_a_shape_dark_all_through_is_not) {
    const std::string path = write(kKnob);
    struct Case {
        gaugeart::Rgb edge, inside;
        bool warned;
    };
    // A dark edge of 12 round an inside of 120 is warned of. An edge of 16 round the same 16 is
    // not, nor is an edge of 90, so neither a dark shape nor a mere step in brightness is enough.
    for (const Case& c :
         {Case{{12, 12, 12}, {120, 120, 120}, true}, Case{{16, 16, 16}, {16, 16, 16}, false},
          Case{{90, 90, 90}, {120, 120, 120}, false}}) {
        SCOPED_TRACE(int(c.edge.r));
        // Overwrites the face from SetUp; the description names the same file, so it is written
        // only once.
        gaugeart::write_bmp(framed_face(c.edge, c.inside), folder + "/face.bmp");
        const ToolRun r = run_tool(path + " --check -o " + folder + "/knob.gau");
        // The fringe is a warning, not an error: the exit status is 0 in all three cases.
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("dark fringe") != std::string::npos, c.warned) << r.output;
    }
}

struct Broken {
    const char* name;
    // Must occur in kKnob; where it occurs more than once, the first place is the one replaced.
    const char* from;  // text of the valid description ...
    const char* to;    // ... replaced by this; its first line is where the error is
    // Empty when the error belongs to no key, as with text that does not parse.
    const char* key;
    const char* message;  // a part of what the error says
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Broken.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Broken& b, std::ostream* out) { *out << b.name; }

class BrokenDescription : public GaugeBuild, public ::testing::WithParamInterface<Broken> {};

TEST_P(BrokenDescription, stops_with_its_one_error_at_its_line_and_key) {
    const Broken& b = GetParam();
    std::string text = kKnob;
    const size_t at = text.find(b.from);
    ASSERT_NE(at, std::string::npos) << b.from;
    text.replace(at, std::string(b.from).size(), b.to);
    const int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
    const std::string path = write(text);

    const ToolRun r = run_tool(path + " -o " + folder + "/knob.gau");
    EXPECT_EQ(r.status, 1) << r.output;
    std::vector<std::string> errors;
    std::istringstream lines(r.output);
    // Only lines with the error prefix are counted; other output does not matter here.
    for (std::string l; std::getline(lines, l);)
        if (l.starts_with("gauge-build: error: ")) errors.push_back(l);
    ASSERT_EQ(errors.size(), 1u) << r.output;
    const std::string key = b.key;
    const std::string where =
        path + ":" + std::to_string(line) + ": " + (key.empty() ? "" : key + ": ");
    // Position 0 means the line begins with this text, so file, line and key must match exactly,
    // while the message is only searched for.
    EXPECT_EQ(errors[0].find("gauge-build: error: " + where), 0u)
        << errors[0] << "\nwanted " << where;
    EXPECT_NE(errors[0].find(b.message), std::string::npos) << errors[0];
    // The scratch folder held no module before the run, so a file that opens here can only come
    // from this build.
    std::ifstream module(folder + "/knob.gau");
    EXPECT_FALSE(module.good()) << "a module was written";
}

// Elements, areas and steps are numbered from 1 in the keys. The first two rows share one mistake
// and check two parts of its message. The box rows sit right at the limits: [20, 0, 21, 30] ends
// at 41, one column past the face, while [19, 0, 21, 30] fits but shares column 19 with the left
// area. Row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenDescription,
    ::testing::Values(
        Broken{"missing_picture", "\"face.bmp\"", "\"fase.bmp\"", "element[1].bitmap",
               "not found in "},
        Broken{"missing_picture_named_nearest", "\"face.bmp\"", "\"fase.bmp\"", "element[1].bitmap",
               "did you mean 'face.bmp'?"},
        Broken{"bitmap_too_large", "\"needle.bmp\"", "\"huge.bmp\"", "element[2].bitmap",
               "4097 x 1 pixels; a gauge bitmap is at most 4096 a side"},
        Broken{"pivot_outside_its_bitmap", "pivot = [1, 2]", "pivot = [12, 2]", "element[2].pivot",
               "(12, 2) lies outside the 10 x 4 bitmap"},
        Broken{"unknown_variable", "\"heading\"", "\"headng\"", "element[2].variable",
               "unknown variable 'headng'; did you mean 'heading'?"},
        Broken{"unknown_event", "\"selected_heading_right\"", "\"selected_heading_rihgt\"",
               "mouse.area[2].event", "did you mean 'selected_heading_right'?"},
        Broken{"wrap_without_a_span", "{ wrap = [0, 360] }", "{ wrap = [360, 0] }",
               "element[2].map[1].wrap", "the low end must lie below the high end"},
        Broken{"scale_dividing_by_zero", "{ offset = -90 }", "{ scale = [1, 0] }",
               "element[2].map[2].scale", "divides by zero"},
        Broken{"misspelt_step", "{ offset = -90 }", "{ ofset = -90 }", "element[2].map[2].ofset",
               "unknown key 'ofset'; did you mean 'offset'?"},
        Broken{"outside_on_a_step_that_is_no_clamp", "{ offset = -90 }",
               "{ offset = -90, outside = 0 }", "element[2].map[2].outside",
               "belongs only to a clamp step"},
        Broken{"area_outside_the_gauge", "box = [20, 0, 20, 30]", "box = [20, 0, 21, 30]",
               "mouse.area[2].box", "reaches outside the 40 x 30 gauge"},
        Broken{"overlapping_siblings", "box = [20, 0, 20, 30]", "box = [19, 0, 21, 30]",
               "mouse.area[2].box", "overlaps its sibling mouse.area[1]"},
        Broken{"misspelt_key", "width_hint = 20", "image_bass = 0x10000000\nwidth_hint = 20",
               "gauge.image_bass", "did you mean 'image_base'?"},
        Broken{"misspelt_element_kind", "kind = \"needle\"", "kind = \"neddle\"", "element[2].kind",
               "did you mean 'needle'?"},
        Broken{"size_unlike_the_background", "width_hint = 20", "size = [41, 30]\nwidth_hint = 20",
               "gauge.size", "is 41 x 30 but the background bitmap"},
        Broken{"value_without_an_event", "event = \"selected_heading_right\"\n", "",
               "mouse.area[2].value", "is the value of an event"},
        Broken{"not_toml", "width_hint = 20", "width_hint = ", "", "is not valid TOML"}),
    [](const ::testing::TestParamInfo<Broken>& info) { return std::string(info.param.name); });

}  // namespace
