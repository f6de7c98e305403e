// gauge-host as a user runs it: each command on the built gauges, with good
// and bad input, judged by exit status, what it prints on each stream and
// what it writes.

#include <cairo.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "host/feed/feed_recording.h"
#include "support/test_paths.h"

namespace {

using nlohmann::json;

// The default of -1 stands for a command that did not exit on its own, so it can match none of the
// statuses 0, 1 and 2 that the tests expect. The two streams are kept apart because several tests
// check that a message is on one of them and absent from the other.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Binary mode keeps PNG and GIF bytes as they are, so the result can be searched for markers or
// compared byte by byte. A file that cannot be opened gives an empty string and no error, so a
// test that needs content has to check for it.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `gauge-host arguments` through the shell (sh), with `prefix` before
// it (a `ulimit`, say).
Outcome gauge_host(const std::string& arguments, const std::string& prefix = "") {
    // Per process: CTest runs the tests of this file side by side.
    const std::string tag = std::to_string(getpid());
    // Each call in one process reuses these two names and the shell truncates the files first.
    // That is why the texts are read into the Outcome before returning: a test can run two
    // commands and still compare both results.
    const std::string out = testpaths::scratch("cli-stdout-" + tag),
                      err = testpaths::scratch("cli-stderr-" + tag);
    // The prefix is joined on as it stands, so it has to bring its own separator, as "ulimit -f 8;
    // " does. The arguments go to the shell unquoted: it splits them at blanks, and a caller has
    // to quote a word such as '#3060A0' itself, because a word that begins with # would start a
    // shell comment.
    const std::string command =
        prefix + std::string(GAUGE_HOST) + " " + arguments + " >" + out + " 2>" + err;
    const int status = std::system(command.c_str());
    Outcome run;
    // std::system returns a wait status, not the exit code, so the code has to be unpacked with
    // WEXITSTATUS, and that means something only when WIFEXITED holds. Anything else becomes -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

// These strings are built during static initialisation, before main runs, so testpaths::module has
// to work without any set-up by a test. Later tests rely on the sizes of these gauges: flaps is
// 302 x 302 pixels, the heading gauge 307 x 311 and the altimeter 272 wide.
const std::string kFlaps = testpaths::module("dunmo.flaps.gau");
const std::string kHeading = testpaths::module("QUARVEL_HDG_SEL.gau");
const std::string kAltimeter = testpaths::module("kestrav_altimeter.gau");
const std::string kRecording = std::string(SOURCE_DIR) + "/examples/flightgear/climbing-turn.csv";

// Pixels lie row by row without padding, width times height of them. The zero size is also the
// sign that nothing could be read, which the tests use to prove that no picture was written.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB
    // In a picture 302 wide, (1, 2) is pixel 2 * 302 + 1 = 605. Neither coordinate is checked
    // against the size, so the picture must be known to have been read and to be large enough
    // before a pixel is asked for.
    uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

// A PNG read back through Cairo; width 0 when the file is no PNG.
Picture read_png(const std::string& path) {
    Picture p;
    // Cairo returns a surface even when the file is missing or no PNG, and puts the failure in its
    // status. So the status is tested here instead of a null pointer, and the surface is destroyed
    // on both paths.
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        // Cairo asks for a flush before the pixel memory is read directly, so that any pending
        // drawing has reached it.
        cairo_surface_flush(s);
        p.width = cairo_image_surface_get_width(s);
        p.height = cairo_image_surface_get_height(s);
        // The stride is in bytes and may be more than four times the width, so each row is found
        // from the stride and not by counting pixels on from the row before.
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < p.height; ++y) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
            // Each pixel is one 32-bit word with the alpha or an unused byte at the top. The mask
            // removes it, so that pixels compare equal to plain 0xRRGGBB numbers whichever of the
            // two formats the PNG was loaded as.
            for (int x = 0; x < p.width; ++x) p.pixels.push_back(row[x] & 0xFFFFFF);
        }
    }
    cairo_surface_destroy(s);
    return p;
}

// Every frame of a GIF as the viewer shows it: each image drawn over the
// picture the frames before it left.
std::vector<Picture> read_gif(const std::string& path) {
    std::vector<Picture> frames;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    // A file that cannot be opened and one that cannot be decoded both give an empty list, so
    // callers assert the number of frames before they take the first or last one.
    if (!gif) return frames;
    if (DGifSlurp(gif) == GIF_OK) {
        // The canvas has the size of the whole animation and starts black. It lives outside the
        // loop because an image may cover just a part of it, and the rest has to keep what earlier
        // images drew.
        Picture canvas{gif->SWidth, gif->SHeight,
                       std::vector<uint32_t>(size_t(gif->SWidth) * gif->SHeight)};
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& image = gif->SavedImages[i];
            const GifImageDesc& d = image.ImageDesc;
            // A frame's own colour table takes precedence over the table shared by the whole file,
            // as the GIF format has it.
            const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
            for (int y = 0; y < d.Height; ++y) {
                for (int x = 0; x < d.Width; ++x) {
                    const GifColorType c = map->Colors[image.RasterBits[y * d.Width + x]];
                    // The image's position is added to both coordinates. With Left 10 and Top 5,
                    // its first pixel lands at 5 * canvas.width + 10. The source index uses
                    // d.Width instead, because the raster holds the image alone.
                    canvas.pixels[size_t(y + d.Top) * canvas.width + x + d.Left] =
                        uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
                }
            }
            // The canvas is copied here, so drawing the next image leaves the frames already
            // stored unchanged.
            frames.push_back(canvas);
        }
    }
    // Closing frees the saved images and colour tables that DGifSlurp allocated, so it comes after
    // the last use of them. It runs after a failed decode too.
    DGifCloseFile(gif, &error);
    return frames;
}

// Largest difference of one colour channel between two pictures of a size.
int largest_difference(const Picture& a, const Picture& b) {
    // The bound comes from a and the same index is used on b, so both must have the same size. For
    // 0x102030 and 0x142030 the red channels 0x10 and 0x14 differ by 4 and the result is 4. An
    // empty a gives 0, so an upper bound on the result says something only once a is known to hold
    // pixels.
    int worst = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        for (int shift : {0, 8, 16}) {
            // Both channels are turned into int before the subtraction. Left unsigned, a darker a
            // would wrap round to a huge number instead of giving a small negative one for abs.
            const int d = int((a.pixels[i] >> shift) & 0xFF) - int((b.pixels[i] >> shift) & 0xFF);
            worst = std::max(worst, std::abs(d));
        }
    }
    return worst;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each row is one run of the program. Status 0 means the work was done, perhaps with a warning, 1
// that a file or a gauge failed, and 2 that the command line was refused. A new message or option
// is covered by adding a row; the loop at the end applies the rules common to all of them.
TEST(Cli, each_command_line_gives_its_status_and_says_what_it_should_on_its_stream) {
    // The rows run one after another, so they can share these output names. None of them looks at
    // the picture, just at the status and the text.
    const std::string out = testpaths::scratch("cli-case.png");
    const std::string gif = testpaths::scratch("cli-case.gif");
    // An existing folder, used where a file is expected: once as the recording to fly and once as
    // the picture to write.
    const std::string folder = testpaths::scratch("");
    // A row looks at one stream for one fragment of text. A command with more to prove has several
    // rows, as the click at 32,270 does: its warning is looked for on standard error and its
    // "nothing sent" on standard output.
    struct Case {
        std::string arguments;
        int status;
        char stream;  // 'o' standard output, 'e' standard error
        std::string says;
    };
    // Some limits can be worked out from the rows. Flaps at scale 4 is 302 * 4 = 1208 pixels a
    // side, so 1000 frames come to 1,459,264,000 pixels, over the 268,435,456 allowed. The 201
    // recorded lines at one a second last 200 s, which at 100 fps makes 200 * 100 + 1 = 20001
    // frames. In the flaps table the variable is 234 times the dial value: 10 goes with 2340 and
    // 70 with 16380.
    const Case cases[] = {
        // Clicks: off the gauge an error naming its size, on nothing a warning.
        {"render " + kFlaps + " --click 500,500 -o " + out, 2, 'e',
         "--click 500,500 lies outside the gauge, which is 302 x 302 pixels"},
        {"click " + kFlaps + " -5,99999", 2, 'e', "click at -5,99999 lies outside the gauge"},
        {"click " + kFlaps + " 99999999999,1", 2, 'e', "point '99999999999,1' does not fit"},
        {"click " + kHeading + " 20:270", 2, 'e', "not a point"},
        {"render " + kHeading + " --click 32,270 -o " + out, 0, 'e',
         "warning: --click 32,270 hits no clickable area of QUARVEL_HDG_SEL (only help 0xA02D)"},
        {"click " + kHeading + " 32,270", 0, 'e',
         "warning: click at 32,270 hits no clickable area"},
        {"click " + kHeading + " 32,270", 0, 'o', "nothing sent"},
        // Settings.
        {"render " + kFlaps + " --set altitude=300 -o " + out, 0, 'e',
         "warning: --set altitude=300: dunmo.flaps does not read 74 (altitude); it reads 329 "
         "(flaps)"},
        {"panel " + kFlaps + " " + kHeading + " --set pitch=3 -o " + out, 0, 'e',
         "none of the gauges reads 77 (pitch); they read 81 (heading), 107 (selected_heading), "
         "329 (flaps)"},
        {"render " + kFlaps + " --set 999=3 -o " + out, 2, 'e', "unknown token number 999"},
        {"render " + kFlaps + " --set wind=3 -o " + out, 2, 'e', "unknown variable 'wind'"},
        {"render " + kFlaps + " --set flap=3 -o " + out, 2, 'e', "did you mean 'flaps'?"},
        {"render " + kFlaps + " --set flaps=nan -o " + out, 2, 'e', "not a finite number"},
        {"render " + kFlaps + " --set flaps=-inf -o " + out, 2, 'e', "not a finite number"},
        {"render " + kFlaps + " --set flaps=1e999 -o " + out, 2, 'e', "not a finite number"},
        {"render " + kFlaps + " --set flaps=lots -o " + out, 2, 'e', "not a number"},
        {"render " + kFlaps + " --set flaps -o " + out, 2, 'e', "NAME=VALUE"},
        // Commands, options, help.
        {"rendr " + kFlaps, 2, 'e', "unknown command 'rendr'; did you mean 'render'?"},
        {"render " + kFlaps + " --scael 2 -o " + out, 2, 'e',
         "unknown option '--scael'; did you mean '--scale'?"},
        {"info " + kFlaps + " --colour", 2, 'e', "try 'gauge-host info --help'"},
        {"render " + kFlaps + " --scale 0 -o " + out, 2, 'e', "try 'gauge-host render --help'"},
        {"variables extra", 2, 'e', "variables takes no arguments"},
        {"", 2, 'e', "usage: gauge-host"},
        {"help click", 0, 'o', "usage: gauge-host click FILE.gau X,Y"},
        {"help clack", 2, 'e', "did you mean 'click'?"},
        {"animate --help", 0, 'o', "--sweep NAME=FROM:TO[:FRAMES]"},
        {"animate " + kFlaps + " --sweep flaps=0:1:1000 --scale 4 -o " + gif, 2, 'e',
         "1000 frames of 1208 x 1208 pixels exceed 268435456 pixels in all"},
        {"animate " + kFlaps + " --sweep flaps=0:1:1 -o " + gif, 2, 'e',
         "FRAMES in --sweep is a whole number from 2 to 1000"},
        {"animate " + kFlaps + " --sweep flaps=0 -o " + gif, 2, 'e', "NAME=FROM:TO[:FRAMES]"},
        {"animate " + kFlaps + " -o " + gif, 2, 'e', "animate needs --sweep"},
        // Feeds: a recorded flight's file, or the live simulator.
        {"animate " + kFlaps + " --feed " + kRecording + " --speed 0 -o " + gif, 2, 'e',
         "--speed takes a number over 0 and at most 1000, not '0'"},
        {"animate " + kFlaps + " --feed " + kRecording + " --speed -2 -o " + gif, 2, 'e',
         "--speed takes a number over 0"},
        {"animate " + kFlaps + " --feed " + kRecording + " --speed 1001 -o " + gif, 2, 'e',
         "at most 1000, not '1001'"},
        {"animate " + kFlaps + " --feed " + kRecording + " --speed nan -o " + gif, 2, 'e',
         "not a finite number"},
        {"animate " + kFlaps + " --feed " + kRecording + " --feed-rate 0 -o " + gif, 2, 'e',
         "--feed-rate takes lines a second over 0"},
        {"animate " + kFlaps + " --feed flightgear -o " + gif, 2, 'e',
         "animate --feed takes a recorded flight's FILE, not the live 'flightgear' (./flightgear "
         "for a file of that name)"},
        {"animate " + kFlaps + " --feed " + kRecording + " --sweep flaps=0:1 -o " + gif, 2, 'e',
         "--sweep or --feed, not both"},
        {"animate " + kFlaps + " --sweep flaps=0:1 --speed 2 -o " + gif, 2, 'e',
         "--speed, --feed-rate and --loop go with --feed FILE"},
        {"animate " + kFlaps + " --feed " + kRecording + " --fps 100 --feed-rate 1 -o " + gif, 2,
         'e', "lasts 200 s, 20001 frames at 100 fps, over 15000; use a higher --speed"},
        {"animate " + kFlaps + " --feed " + folder + " -o " + gif, 1, 'e',
         "is a folder, not a recorded flight"},
        {"animate " + kFlaps + " --feed /dev/zero -o " + gif, 1, 'e',
         "/dev/zero: is a character device, not a regular file"},
        {"serve --feed " + kRecording + " --feed-out 5501", 2, 'e',
         "--feed-out goes with --feed flightgear[:PORT]"},
        {"serve --feed flightgear --loop", 2, 'e', "--loop go with --feed FILE"},
        {"serve --feed flightgear --feed-out 0", 2, 'e', "--feed-out takes a port from 1 to 65535"},
        {"serve --feed /no/such/flight.csv", 1, 'e', "/no/such/flight.csv: cannot be opened"},
        {"animate --config " + std::string(SOURCE_DIR) + "/examples/panel/panel.cfg " + kFlaps +
             " --sweep flaps=0:1 -o " + gif,
         2, 'e', "animate takes FILE.gau or --config, not both"},
        {"animate " + kFlaps + " --window 1 --sweep flaps=0:1 -o " + gif, 2, 'e',
         "--window and --gauges go with --config"},
        {"animate --config " + std::string(SOURCE_DIR) + "/examples/panel/panel.cfg --window 7 " +
             "--sweep flaps=0:1 -o " + gif,
         1, 'e', "has no [Window07]"},
        {"serve --help", 0, 'o', "--feed FILE [--feed-rate HZ] [--speed N] [--loop]"},
        {"--version", 0, 'o', "gauge-host " GAUGE_VERSION "\n"},
        {"info", 2, 'e', "info takes one FILE.gau"},
        // Output files.
        {"render " + kFlaps, 2, 'e', "needs -o OUT.png"},
        {"render " + kFlaps + " -o -", 0, 'o', "\x89PNG\r\n"},
        {"render " + kFlaps + " -o " + testpaths::scratch("cli-case.txt"), 0, 'e',
         "cli-case.txt does not end in .png"},
        {"render " + kFlaps + " -o /no/such/folder/x.png", 1, 'e',
         "/no/such/folder/x.png: cannot write: No such file or directory"},
        {"render " + kFlaps + " -o " + folder, 1, 'e', "cannot write: Is a directory"},
        {"render " + kFlaps + " -o " + kFlaps, 2, 'e', "is one of the input files"},
        {"panel " + kFlaps + " " + kHeading + " -o " + kHeading, 2, 'e',
         "is one of the input files"},
        {"panel " + kFlaps + " -o " + kHeading, 2, 'e', "is a program or gauge module"},
        // Failures of the gauge or the file.
        {"info /no/such/gauge.gau", 1, 'e', "gauge-host: error: /no/such/gauge.gau"},
        {"info " + testpaths::fixture("unnamed_gauge.gau"), 1, 'e',
         "unnamed_gauge.gau: GaugeHeader.name is an empty string"},
        {"render " + testpaths::fixture("faulty_callbacks.gau") + " -o " + out, 1, 'e',
         "did not return within"},
        {"info " + testpaths::fixture("cyclic_chain.gau"), 1, 'e',
         "cyclic_chain.gau: element chain has a cycle"},
        // The report in words.
        {"info " + kFlaps, 0, 'o', "flags 0x01: pure black is transparent"},
        {"info " + kFlaps, 0, 'o', "key 1 action 2"},
        {"info " + kFlaps, 0, 'o', "host-defined"},
        {"info " + kFlaps, 0, 'o', "0 -> 357.9 deg -> 0\n"},
        {"info " + kFlaps, 0, 'o', "10 -> 55.6 deg -> 2340\n"},
        {"info " + kFlaps, 0, 'o', "70 -> 240.4 deg -> 16380\n"},
        {"info " + kHeading, 0, 'o', "area x 2..31, y 242..301, calls a mouse function at 0x2000"},
        {"info " + kHeading, 0, 'o', ", cursor 1, a pointing hand"},
        {"info " + kHeading, 0, 'o', "help text 0xA02D"},
        {"info " + kAltimeter, 0, 'o', "sends 0x1015C value 0 (baro_down)"},
        // The trace: values, results, turns, offsets, mouse functions.
        {"trace " + kFlaps + " --set flaps=2340", 0, 'o', "(2340) returned 10\n"},
        {"trace " + kFlaps + " --set flaps=2340", 0, 'o',
         "needle points 55.64 deg clockwise from up"},
        {"trace " + kAltimeter + " --set altitude=500", 0, 'o', "moving image strip offset (0, "},
        {"trace " + kHeading + " --click 20,270", 0, 'o', "(click point, 0x20000000) returned 0"},
        {"trace " + kHeading + " --click 20,270", 0, 'o', "SendKeyEvent(0x00010158, 0x00000000)"},
        {"trace " + kHeading + " --click 400,1", 2, 'e', "outside the gauge"},
        // Backgrounds: #RGB, #RRGGBB, a colour name or a .bmp; nothing else.
        {"render " + kFlaps + " --background 3060A0 -o " + out, 2, 'e',
         "--background takes #RGB, #RRGGBB, a colour name (steelblue) or FILE.bmp, not '3060A0'"},
        {"render " + kFlaps + " --background blu -o " + out, 2, 'e', "did you mean 'blue'?"},
        {"render " + kFlaps + " --background '#12345' -o " + out, 2, 'e', "not '#12345'"},
        // --name=value as --name value.
        {"render " + kFlaps + " --scael=2 -o " + out, 2, 'e',
         "unknown option '--scael'; did you mean '--scale'?"},
        {"render " + kFlaps + " --show-areas=1 -o " + out, 2, 'e',
         "--show-areas takes no value, not '1'"},
        {"render " + kFlaps + " --scale=17 -o " + out, 2, 'e', "--scale takes a whole number"},
        {"render " + kFlaps + " --set=wind=3 -o " + out, 2, 'e', "unknown variable 'wind'"},
        // The simulator's feed: by name, with a port that is one; any other
        // name is a recorded flight's file, read before anything is served.
        {"serve " + kFlaps + " --feed xplane", 1, 'e',
         "gauge-host: error: xplane: cannot be opened: No such file or directory"},
        {"serve " + kFlaps + " --feed flightgear:70000", 2, 'e', "not 'flightgear:70000'"},
        {"serve " + kFlaps + " --feed flightgear:", 2, 'e', "not 'flightgear:'"},
        {"render " + kFlaps + " --feed flightgear -o " + out, 2, 'e', "unknown option '--feed'"},
    };
    // The checks are EXPECTs, so one failing row does not hide the rows after it. The trace adds
    // the arguments to each failure, which is what tells the rows apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome run = gauge_host(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        const std::string& stream = c.stream == 'o' ? run.out : run.err;
        EXPECT_TRUE(contains(stream, c.says)) << "expected '" << c.says << "' on std"
                                              << (c.stream == 'o' ? "out" : "err") << ", got:\n"
                                              << stream;
        // The row's fragment may match anywhere in the text. This also asks for the common prefix,
        // so that a script can recognise a failure whatever its cause.
        if (c.status == 1) {
            EXPECT_TRUE(contains(run.err, "gauge-host: error: ")) << run.err;
        }
        // Checked whichever stream the row names. Output that is piped or redirected must not
        // receive part of a report, or the usage text, when the command line was refused.
        if (c.status == 2) {
            EXPECT_EQ(run.out, "") << "a usage error prints nothing on stdout";
        }
    }
}

TEST(Cli, an_option_takes_its_value_after_an_equals_sign_as_well) {
    const std::string out = testpaths::scratch("cli-equals.png");
    // Removing the old picture first means that one left by an earlier run cannot pass for this
    // run's output.
    std::remove(out.c_str());
    const Outcome run =
        gauge_host("render " + kFlaps + " --scale=2 --set=flaps=9360 --output=" + out);
    ASSERT_EQ(run.status, 0) << run.err;
    // The size proves that --scale=2 and --output= both took effect, since 302 * 2 = 604. In
    // --set=flaps=9360 just the first equals sign separates the option from its value; the second
    // belongs to NAME=VALUE, and splitting there would make the command fail.
    const Picture p = read_png(out);
    EXPECT_EQ(p.width, 604);
    EXPECT_EQ(p.height, 604);
}

// On /dev/full each write fails for lack of space. Output is buffered, so the failure may show no
// earlier than the final flush, and a program that does not check that would end with status 0 and
// a lost report.
TEST(Cli, a_report_that_cannot_be_written_to_standard_output_is_an_error) {
    for (const char* command : {"info ", "info --json ", "variables", "trace "}) {
        SCOPED_TRACE(command);
        // The commands that take a gauge carry their own trailing blank and get the flaps module
        // appended. "variables" takes no arguments and would answer one with a usage error, status
        // 2, instead of the 1 wanted here.
        const std::string args =
            std::string(command) + (std::string(command) == "variables" ? "" : kFlaps);
        const std::string err = testpaths::scratch("cli-full-" + std::to_string(getpid()));
        // std::system is called directly because gauge_host() adds its own redirection of standard
        // output, which would come after this one and replace it.
        const int status =
            std::system((std::string(GAUGE_HOST) + " " + args + " >/dev/full 2>" + err).c_str());
        const std::string said = slurp(err);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << said;
        EXPECT_TRUE(contains(said, "standard output")) << said;
    }
}

TEST(Cli, variables_as_json_lists_every_variable_and_key_event_the_text_names) {
    const Outcome text = gauge_host("variables");
    const Outcome run = gauge_host("variables --json");
    ASSERT_EQ(run.status, 0) << run.err;
    // With exceptions switched off, bad JSON comes back as a discarded value. The assertion below
    // can then show the output itself instead of a parser exception.
    const nlohmann::json doc = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.out;
    ASSERT_TRUE(doc["variables"].is_array());
    // Without this the loop over the variables would pass on an empty list, having compared
    // nothing.
    ASSERT_FALSE(doc["variables"].empty());
    for (const auto& v : doc["variables"]) {
        EXPECT_TRUE(contains(text.out, v["name"].get<std::string>())) << v.dump();
        EXPECT_LE(v["min"].get<double>(), v["max"].get<double>()) << v.dump();
    }
    for (const auto& e : doc["key_events"])
        EXPECT_TRUE(contains(text.out, e["name"].get<std::string>())) << e.dump();
    // One known pair is looked up as well, because the loops above just compare the two outputs
    // with each other. Token 74 for altitude is the number the warning in the command-line table
    // names too.
    bool altitude = false;
    for (const auto& v : doc["variables"])
        altitude = altitude || (v["name"] == "altitude" && v["token"] == 74);
    EXPECT_TRUE(altitude);
}

TEST(Cli, list_names_each_gauge_of_a_folder_as_a_panel_line_takes_it_without_running_any) {
    const std::string dist = std::string(DIST_DIR);
    const Outcome text = gauge_host("list " + dist);
    ASSERT_EQ(text.status, 0) << text.err;
    // The form is the file's name without .gau, an exclamation mark, then the gauge's own name.
    // The two can differ, as in ADI!Zantrel.ADI, or differ in case alone, as with the altimeter.
    for (const char* name :
         {"ADI!Zantrel.ADI", "dunmo.flaps!dunmo.flaps", "kestrav_altimeter!Kestrav_altimeter"})
        EXPECT_TRUE(contains(text.out, name)) << text.out;
    EXPECT_TRUE(contains(text.out, "302 x 302  width hint 80  dunmo.flaps.gau")) << text.out;

    const Outcome doc = gauge_host("list --json " + dist);
    ASSERT_EQ(doc.status, 0) << doc.err;
    const json parsed = json::parse(doc.out, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << doc.out;
    // The number of modules in the dist folder. Adding or removing a gauge changes it here and in
    // the "serving 5 gauges" check of the install test.
    EXPECT_EQ(parsed["gauges"].size(), 5u);

    // A module whose entry routine would take seconds is listed at once.
    const Outcome fixtures = gauge_host("list " + std::string(FIXTURE_DIR));
    // The fixture folder also holds a module that cannot be listed. It is named on standard error,
    // while the others are still listed and the status stays 0, so one bad module does not spoil a
    // folder.
    EXPECT_EQ(fixtures.status, 0) << fixtures.err;
    EXPECT_TRUE(contains(fixtures.out, "hostile_slow_entry!hostile_slow_entry")) << fixtures.out;
    EXPECT_TRUE(contains(fixtures.err, "unnamed_gauge.gau")) << fixtures.err;

    // A path to a module instead of its folder is an error, although the file exists.
    const Outcome missing = gauge_host("list " + dist + "/ADI.gau");
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err, "is no folder")) << missing.err;
}

TEST(Cli, the_man_page_renders_every_command_and_loses_no_line) {
    // The page is looked for beside the built program, so the build has to have made it before
    // this test runs.
    const std::string page =
        (std::filesystem::path(GAUGE_HOST).parent_path() / "gauge-host.1").string();
    const Outcome general = gauge_host("--help");
    const std::string out = testpaths::scratch("cli-man-" + std::to_string(getpid()));
    // The wide page keeps man from breaking the lines that are searched for below; at a narrow
    // width a phrase could be split over two lines. Standard error goes into the same file, so
    // man's complaints show up in the text too.
    ASSERT_EQ(std::system(("MANWIDTH=200 man -l " + page + " >" + out + " 2>&1").c_str()), 0);
    const std::string text = slurp(out);
    for (const char* section : {"SYNOPSIS", "DESCRIPTION", "EXAMPLES", "FILES", "EXIT STATUS"})
        EXPECT_TRUE(contains(text, section)) << section;
    // Every command's own help, with its lines: one beginning ".gau" once vanished.
    std::istringstream commands(general.out.substr(general.out.find("commands:")));
    for (std::string line; std::getline(commands, line);) {
        // A command's line is taken to start with two blanks and then its name. The heading starts
        // with a letter, and a continuation line is indented further, so both are passed over. The
        // length test comes first because line[2] is read after it.
        if (line.size() < 3 || line[0] != ' ' || line[2] == ' ') continue;
        // For "  info FILE" the blank after the name is at 6, so 6 - 2 = 4 characters are taken,
        // which gives "info". A line with nothing after the name gives the rest of the line.
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        SCOPED_TRACE(name);
        EXPECT_TRUE(contains(text, "usage: gauge-host " + name)) << name;
    }
    // In roff a line that begins with a dot is a request, and an unknown one is dropped without a
    // trace. This text begins with ".gau", so it is there just when the page escapes such lines.
    EXPECT_TRUE(contains(text, ".gau files of this program's checkout")) << text.substr(0, 400);
    EXPECT_TRUE(contains(text, "PREFIX/share/panel-gauges"));
}

TEST(Cli, a_picture_is_not_written_onto_a_terminal_unless_forced) {
    // script(1) gives the command a terminal for standard output.
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced);
        // The command is put between single quotes for script below, so it must not contain a
        // single quote itself.
        const std::string command =
            std::string(GAUGE_HOST) + " render " + kFlaps + " -o -" + (forced ? " --force" : "");
        const std::string out = testpaths::scratch("cli-tty-" + std::to_string(getpid()));
        // With -e script returns the status of the command it ran, without which the refusal could
        // not be told from success. The typescript goes to /dev/null, and what the terminal showed
        // arrives on script's standard output.
        const int status =
            std::system(("script -qec '" + command + "' /dev/null >" + out + " 2>&1").c_str());
        const std::string seen = slurp(out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (forced ? 0 : 2)) << seen;
        if (forced) {
            // Just the three letters are looked for, because a terminal turns line feeds into
            // carriage return and line feed, so the signature's bytes do not arrive unchanged.
            EXPECT_TRUE(contains(seen, "PNG")) << seen.substr(0, 200);
        } else {
            EXPECT_TRUE(contains(seen, "would write the picture's bytes onto this terminal"))
                << seen;
            EXPECT_FALSE(contains(seen, "PNG"));
        }
    }
}

TEST(Cli, render_writes_a_png_of_the_gauge_at_its_size_scale_and_width) {
    const std::string out = testpaths::scratch("cli-flaps.png");
    struct Case {
        std::string options;
        int width, height;
    };
    // The second row names the flaps variable by its token number, 329, instead of its name. Scale
    // 2 doubles 302 to 604, and --width 151 halves it, with the height following in proportion.
    const Case cases[] = {{"--set flaps=2340", 302, 302},
                          {"--set 329=2340 --scale 2", 604, 604},
                          {"--width 151", 151, 151}};
    for (const Case& c : cases) {
        // The three cases write the same file, so without this the picture of the case before
        // could be measured instead.
        std::remove(out.c_str());
        const Outcome run = gauge_host("render " + kFlaps + " " + c.options + " -o " + out);
        ASSERT_EQ(run.status, 0) << run.err;
        const Picture p = read_png(out);
        EXPECT_EQ(p.width, c.width) << c.options;
        EXPECT_EQ(p.height, c.height) << c.options;
    }
}

TEST(Cli, a_background_shows_where_the_gauge_keys_pure_black_and_nowhere_else) {
    const std::string plain = testpaths::scratch("cli-plain.png"),
                      blue = testpaths::scratch("cli-blue.png");
    ASSERT_EQ(gauge_host("render " + kAltimeter + " -o " + plain).status, 0);
    // The quotes are for the shell, which would otherwise take # and the rest of the line, the
    // output option included, for a comment.
    ASSERT_EQ(gauge_host("render " + kAltimeter + " --background '#3060A0' -o " + blue).status, 0);
    const Picture a = read_png(plain), b = read_png(blue);
    ASSERT_EQ(a.width, 272);
    ASSERT_EQ(b.width, 272);
    EXPECT_EQ(a.at(0, 0), 0x000000u);  // the keyed corner
    EXPECT_EQ(b.at(0, 0), 0x3060A0u);
    // Column 136 is the middle of the 272-pixel gauge. Equal pixels here show that the background
    // fills keyed places and does not tint or cover what the gauge draws.
    EXPECT_EQ(a.at(136, 60), b.at(136, 60));  // the dial face is drawn as it was
    // The short form and the names of CSS, in any case.
    for (const auto& [given, rgb] : {std::pair<std::string, uint32_t>{"'#36A'", 0x3366AAu},
                                     {"SteelBlue", 0x4682B4u},
                                     {"grey", 0x808080u}}) {
        SCOPED_TRACE(given);
        // The run must succeed before the picture is read, since the file still holds the colour
        // of the pass before. In the short form each digit is doubled, so #36A is 3366AA.
        ASSERT_EQ(
            gauge_host("render " + kAltimeter + " --background " + given + " -o " + blue).status,
            0);
        EXPECT_EQ(read_png(blue).at(0, 0), rgb);
    }
}

TEST(Cli, show_areas_outlines_the_knob_halves_in_two_colours_and_the_group_dashed) {
    const std::string out = testpaths::scratch("cli-areas.png");
    ASSERT_EQ(gauge_host("render " + kHeading + " --show-areas -o " + out).status, 0);
    const Picture p = read_png(out);
    ASSERT_EQ(p.width, 307);
    // Left half x 2..31, right half x 33..62, y 242..301; the group x 1..60,
    // y 241..300, dashed 4 on 3 off from its corner.
    EXPECT_EQ(p.at(2, 270), 0x00E6FFu);  // cursor 1
    // The samples lie on the edges of the two areas: x 2 and 31 are the left and right edge of the
    // first, x 33 and 62 those of the second. Both pairs have rows well inside y 242..301, away
    // from the corners.
    EXPECT_EQ(p.at(31, 250), 0x00E6FFu);
    EXPECT_EQ(p.at(33, 270), 0xFF28DCu);  // cursor 2
    EXPECT_EQ(p.at(62, 250), 0xFF28DCu);
    // Down the group's left edge the first dash covers y 241 to 244 and the gap y 245 to 247. The
    // two rows tested are therefore the last of the dash and the first of the gap, and a pattern
    // shifted by one pixel would fail.
    EXPECT_EQ(p.at(1, 244), 0xFFFFFFu);  // a dash of the group
    EXPECT_NE(p.at(1, 245), 0xFFFFFFu);  // the gap after it
}

TEST(Cli, animate_writes_the_frames_asked_for_first_and_last_as_render_draws_them) {
    const std::string gif = testpaths::scratch("cli-sweep.gif");
    const std::string first = testpaths::scratch("cli-first.png"),
                      last = testpaths::scratch("cli-last.png");
    // Seven frames from 10 to 200 leave six steps of about 31.7 degrees, with both ends included.
    // That is why the first and last frame can be compared with plain renders at heading 10 and
    // 200.
    const Outcome run = gauge_host("animate " + kHeading +
                                   " --sweep heading=10:200:7 --set selected_heading=45 "
                                   "--fps 10 -o " +
                                   gif);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(
        gauge_host("render " + kHeading + " --set heading=10 --set selected_heading=45 -o " + first)
            .status,
        0);
    ASSERT_EQ(
        gauge_host("render " + kHeading + " --set heading=200 --set selected_heading=45 -o " + last)
            .status,
        0);
    const std::vector<Picture> frames = read_gif(gif);
    ASSERT_EQ(frames.size(), 7u);
    for (const Picture& f : frames) {
        EXPECT_EQ(f.width, 307);
        EXPECT_EQ(f.height, 311);
    }
    // The renders set the same selected_heading as the sweep. Otherwise a difference could come
    // from that setting instead of from the palette.
    const Picture a = read_png(first), b = read_png(last);
    // One 256-colour palette for the whole animation: every colour lands
    // close to the true one.
    EXPECT_LE(largest_difference(frames.front(), a), 24);
    // The limit of 24 out of 255 in a channel allows for the reduction to 256 colours. The check
    // below asks for more than 100 between the two ends, so that a palette error cannot be
    // mistaken for movement, nor an animation that stands still for a good one.
    EXPECT_LE(largest_difference(frames.back(), b), 24);
    // The first frame is not the last one's picture: the pointer moved.
    EXPECT_GT(largest_difference(frames.front(), b), 100);

    const Outcome scaled =
        gauge_host("animate " + kFlaps + " --sweep flaps=0:4680:3 --scale 2 -o " + gif);
    ASSERT_EQ(scaled.status, 0) << scaled.err;
    const std::vector<Picture> big = read_gif(gif);
    // This count also shows that the file was written anew, since the same name held seven frames
    // before.
    ASSERT_EQ(big.size(), 3u);
    EXPECT_EQ(big.front().width, 604);

    // More pixels in all than any one picture may hold: the frames are drawn
    // as the GIF takes them, never all held at once.
    const Outcome longer = gauge_host("animate " + testpaths::module("ADI.gau") +
                                      " --sweep bank=-30:30:200 --scale 2 -o " + gif);
    ASSERT_EQ(longer.status, 0) << longer.err;
    const std::vector<Picture> many = read_gif(gif);
    ASSERT_EQ(many.size(), 200u);
    EXPECT_EQ(many.back().width, 512);
    const std::string level = testpaths::scratch("cli-level.png");
    ASSERT_EQ(gauge_host("render " + testpaths::module("ADI.gau") + " --set bank=30 --scale 2 -o " +
                         level)
                  .status,
              0);
    // The last of the 200 frames is the end of the sweep, bank 30, so it is compared with a render
    // at that value and the same scale. It shows that the picture is still right at the end of a
    // long animation.
    EXPECT_LE(largest_difference(many.back(), read_png(level)), 24);
}

// The delay of each frame, in hundredths of a second, from the GIF's
// graphic control extensions (21 F9 04, flags, delay low, delay high).
std::vector<int> gif_delays(const std::string& gif) {
    std::vector<int> delays;
    // The marker is searched for in the raw bytes. The size test comes after the test for npos and
    // keeps the two delay bytes, at 4 and 5 past the marker, inside the string.
    for (size_t at = gif.find("\x21\xF9\x04"); at != std::string::npos && at + 6 < gif.size();
         at = gif.find("\x21\xF9\x04", at + 1))
        delays.push_back(uint8_t(gif[at + 4]) | uint8_t(gif[at + 5]) << 8);
    return delays;
}

// A panel window flying the recording: its gauges stay open from frame to
// frame, and each frame is the window `panel --config --set` draws for that
// moment's values (to the animation's one palette).
TEST(Cli, animate_config_flies_a_panel_window_from_the_recording) {
    const std::string gif = testpaths::scratch("cli-window-flight.gif");
    const std::string cfg = std::string(SOURCE_DIR) + "/examples/panel/panel.cfg";
    const Outcome run = gauge_host("animate --config " + cfg + " --feed " + kRecording +
                                   " --speed 10 --fps 5 -o " + gif);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Picture> frames = read_gif(gif);
    ASSERT_EQ(frames.size(), 11u) << "20 s at ten times as fast, 5 a second";
    const gaugehost::FeedRecording flight = gaugehost::FeedRecording::read(kRecording);
    for (const size_t frame : {size_t{0}, size_t{5}, size_t{10}}) {
        const gaugehost::FeedSample line = flight.sample(frame * 20);
        std::string sets;
        for (size_t i = 0; i < gaugehost::kFeedFields; ++i) {
            // Each field is handed over under its variable's name, so a new field in the feed is
            // included here without a change. The value is dereferenced unchecked, so the
            // recording has to fill every field on the three lines used.
            sets += std::string(" --set ") + gaugehost::feed_fields()[i].variable + "=" +
                    std::to_string(*line.values[i]);
        }
        const std::string png = testpaths::scratch("cli-window-" + std::to_string(frame) + ".png");
        const Outcome drawn = gauge_host("panel --config " + cfg + sets + " -o " + png);
        ASSERT_EQ(drawn.status, 0) << drawn.err;
        const Picture want = read_png(png);
        // The sizes are asserted first because largest_difference() walks both pictures with one
        // index and needs them equal.
        ASSERT_EQ(frames[frame].width, want.width);
        ASSERT_EQ(frames[frame].height, want.height);
        EXPECT_LE(largest_difference(frames[frame], want), 24) << "frame " << frame;
    }
    EXPECT_GT(largest_difference(frames.front(), frames.back()), 100) << "the panel flew";
}

// The shipped recording, 201 lines at 10 a second, four times as fast at
// 10 fps: 51 frames, frame i at line 4i.
TEST(Cli, animate_feed_flies_the_recording_a_frame_each_tenth_of_a_second_of_the_replay) {
    const std::string gif = testpaths::scratch("cli-flight.gif");
    const std::string adi = testpaths::module("ADI.gau");
    const Outcome run =
        gauge_host("animate " + adi + " --feed " + kRecording + " --speed 4 --fps 10 -o " + gif);
    ASSERT_EQ(run.status, 0) << run.err;
    // Standard error must be empty, so not even a warning is allowed for the recorded variables
    // that this gauge does not read.
    EXPECT_EQ(run.err, "") << "the ADI reads pitch and bank, which the recording sets";
    const std::vector<Picture> frames = read_gif(gif);
    ASSERT_EQ(frames.size(), 51u);
    const gaugehost::FeedRecording flight = gaugehost::FeedRecording::read(kRecording);
    for (const size_t frame : {size_t{0}, size_t{25}, size_t{50}}) {
        const gaugehost::FeedSample line = flight.sample(frame * 4);
        const std::string png = testpaths::scratch("cli-flight-" + std::to_string(frame) + ".png");
        // Values 2 and 3 are taken by position as pitch and bank. If the order of the feed's
        // fields changes, these indices have to change with it.
        ASSERT_EQ(gauge_host("render " + adi + " --set pitch=" + std::to_string(*line.values[2]) +
                             " --set bank=" + std::to_string(*line.values[3]) + " -o " + png)
                      .status,
                  0);
        // One palette for the whole flight: each colour close to the true one.
        EXPECT_LE(largest_difference(frames[frame], read_png(png)), 24) << "frame " << frame;
    }
    EXPECT_GT(largest_difference(frames.front(), frames.back()), 100) << "the ball rolled";
}

TEST(Cli, animate_writes_25_frames_unless_told_and_each_shows_for_one_over_fps) {
    const std::string gif = testpaths::scratch("cli-default.gif");
    ASSERT_EQ(gauge_host("animate " + kFlaps + " --sweep flaps=0:4680 -o " + gif).status, 0);
    EXPECT_EQ(read_gif(gif).size(), 25u);
    // GIF delays are whole hundredths of a second, so 25 frames a second come out exactly, at 4
    // each.
    EXPECT_EQ(gif_delays(slurp(gif)), std::vector<int>(25, 4)) << "25 frames a second";
    ASSERT_EQ(gauge_host("animate " + kFlaps + " --sweep flaps=0:4680:6 --fps 8 -o " + gif).status,
              0);
    EXPECT_EQ(read_gif(gif).size(), 6u);
    // The 12.5 hundredths cannot be stored, and the expected value is rounded up to 13. The six
    // frames thus show for 78 hundredths in all instead of 75.
    EXPECT_EQ(gif_delays(slurp(gif)), std::vector<int>(6, 13)) << "1/8 s is 12.5 hundredths";
}

TEST(Cli, json_output_parses_and_holds_the_facts_of_the_text) {
    const Outcome info_text = gauge_host("info " + kFlaps);
    // Here parse may throw on bad output, which GoogleTest reports as a failure of this test. The
    // text for comparison was taken before, from the same command without --json.
    const json info = json::parse(gauge_host("info " + kFlaps + " --json").out);
    EXPECT_EQ(info["gauge"], "dunmo.flaps");
    EXPECT_EQ(info["width"], 302);
    EXPECT_EQ(info["width_hint"], 80);
    const json& table = info["elements"][1]["table"];
    ASSERT_EQ(table.size(), 9u);
    for (const json& row : table) {
        // Every row the JSON gives is a line of the text.
        std::ostringstream line;
        // A stream prints a double with up to six significant digits and no trailing zeros, which
        // gives "10 -> 55.6 deg -> 2340", the form the text report uses. A change to the number
        // format in either output shows up here.
        line << row["value"].get<double>() << " -> " << row["direction"].get<double>() << " deg -> "
             << row["variable_value"].get<double>() << "\n";
        EXPECT_TRUE(contains(info_text.out, line.str())) << line.str();
    }
    EXPECT_EQ(table[1]["variable_value"], 2340);

    // The point 20,270 is in the heading gauge's left area, x 2..31 and y 242..301. Clicking there
    // sends event 0x10158, which takes the selected heading from 10 down to 9.
    const json click = json::parse(
        gauge_host("click " + kHeading + " 20,270 --set selected_heading=10 --json").out);
    EXPECT_EQ(click["clicked"], true);
    EXPECT_EQ(click["events"][0]["event"], "0x10158");
    EXPECT_EQ(click["variables"]["selected_heading"]["value"], 9);
    EXPECT_EQ(click["variables"]["selected_heading"]["was"], 10);
    const Outcome click_text =
        gauge_host("click " + kHeading + " 20,270 --set selected_heading=10");
    EXPECT_TRUE(contains(click_text.out, "107 (selected_heading) = 9   (was 10)"))
        << click_text.out;

    // The trace's calls in the same order as its text.
    const Outcome trace_text = gauge_host("trace " + kFlaps + " --set flaps=2340");
    const json trace = json::parse(gauge_host("trace " + kFlaps + " --set flaps=2340 --json").out);
    size_t at = 0, calls = 0;
    for (const json& step : trace["steps"]) {
        for (const json& call : step["calls"]) {
            // Each search starts from the place of the last match, so a call that the text shows
            // before its predecessor in the JSON is not found. The opening bracket keeps a
            // service's name from matching where it is just mentioned in words.
            const size_t found = trace_text.out.find(call["service"].get<std::string>() + "(", at);
            ASSERT_NE(found, std::string::npos) << call;
            at = found;
            ++calls;
        }
    }
    // The lower bound makes sure that calls were compared at all; with no steps in the document
    // the loops above would pass without checking anything.
    EXPECT_GE(calls, 9u);
    EXPECT_EQ(trace["steps"][4]["step"], "Update");
    // The gauge was given flaps=2340 and its callback answered 10, the same pair as in the table
    // row tested above.
    EXPECT_EQ(trace["steps"][4]["values"][0]["result"], 10);
}

TEST(Cli, a_trace_shows_each_update_with_its_own_values_and_what_ran_until_an_error) {
    // Each of the gauge's UpdateElements runs 200 callbacks that each send a
    // key event, until host call 10,001 of Update: 49 whole updates (201
    // calls each), then a 50th whose 150th callback was the last to return.
    const std::string flood = testpaths::fixture("hostile_key_flood.gau");
    // The limit works out as follows: 49 whole updates use 49 * 201 = 9849 calls, the 50th
    // UpdateElements is call 9850, and its first 150 callbacks bring the total to 10,000. The
    // 151st callback makes call 10,001, which is refused.
    const Outcome text = gauge_host("trace " + flood);
    EXPECT_EQ(text.status, 1);
    EXPECT_TRUE(contains(text.err, "called SendKeyEvent as host call number 10001")) << text.err;
    // Searching backwards from position 0 can match at the very start alone, so this asks whether
    // the text begins with ModuleInit.
    EXPECT_EQ(text.out.rfind("ModuleInit\n", 0), 0u);
    auto count = [&](const std::string& part) {
        size_t n = 0;
        for (size_t at = text.out.find(part); at != std::string::npos;
             at = text.out.find(part, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("  UpdateElements("), 50u);
    // Callback number k belongs to element k + 1, so element 201 is the last of an update. It is
    // reached in the 49 whole updates and not in the 50th, although that one has begun and is
    // counted above.
    EXPECT_EQ(count("    element 201 needle 0x5000 at "), 49u);
    EXPECT_EQ(count("    element 201 needle points "), 49u);
    // The text ends with a line feed, so the search starts one character before it and finds the
    // end of the line before the last. For "a\nb\n", of size 4, it starts at 2, finds 1 and gives
    // 2, the start of "b".
    const size_t last_line = text.out.rfind('\n', text.out.size() - 2) + 1;
    // The last line is the 150th callback, at element 151. The trace therefore ends with the last
    // callback that returned, and nothing is printed for the one that failed.
    EXPECT_EQ(text.out.find("    element 151 needle 0x5000 at ", last_line), last_line);

    // The JSON document stays whole and names the error after its steps.
    const Outcome run = gauge_host("trace " + flood + " --json");
    EXPECT_EQ(run.status, 1);
    const json doc = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.out.substr(run.out.size() - 200);
    EXPECT_TRUE(
        contains(doc["error"].get<std::string>(), "called SendKeyEvent as host call number 10001"));
    const json& update = doc["steps"].back();
    EXPECT_EQ(update["step"], "Update");
    // The refused call 10,001 is not in the list. The values number 9950, since the unfinished
    // update's 150 results are kept, while the placements number 9800, since needles are placed
    // just in an update that ran to its end.
    EXPECT_EQ(update["calls"].size(), 10'000u);
    EXPECT_EQ(update["values"].size(), 49u * 200 + 150);
    EXPECT_EQ(update["placed"].size(), 49u * 200);
}

TEST(Cli, an_output_is_never_an_input_and_a_failed_write_keeps_the_old_file) {
    namespace fs = std::filesystem;
    // The folder has to start out empty because the files in it are counted at the end.
    const std::string dir = testpaths::empty_scratch_folder("cli-outputs");
    const std::string module = dir + "/a.gau", link = dir + "/b.gau";
    fs::copy_file(kFlaps, module);
    // A hard link has a different path but leads to the same file, so comparing names would miss
    // it. Both are made from a copy, so that a failure of the check spoils the copy and not the
    // built module.
    fs::create_hard_link(module, link);
    const std::string before = slurp(module);
    // Another name of the same file is the same file.
    Outcome run = gauge_host("render " + module + " -o " + link);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(contains(run.err, "is one of the input files")) << run.err;
    EXPECT_EQ(slurp(module), before);

    // A write cut short by a file size limit leaves the good picture there.
    const std::string picture = dir + "/flaps.png";
    ASSERT_EQ(gauge_host("render " + kFlaps + " -o " + picture).status, 0);
    const std::string good = slurp(picture);
    // The limit lets the larger picture be started but not finished. By default the system ends a
    // process that exceeds it with the signal SIGXFSZ; status 1 and the message "File too large"
    // require that the program survives the signal and reports the failed write.
    run = gauge_host("render " + kFlaps + " --scale 4 -o " + picture, "ulimit -f 8; ");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, picture + ": cannot write: File too large")) << run.err;
    // The old picture has to be the same byte for byte, so the new one may not be written straight
    // over it.
    EXPECT_EQ(slurp(picture), good);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file();
    // The three are a.gau, its hard link b.gau and flaps.png.
    EXPECT_EQ(files, 3) << "no temporary file is left behind";
}

TEST(Cli, trace_lists_the_host_calls_of_a_life_cycle_in_order) {
    Outcome run = gauge_host("trace " + kFlaps);
    ASSERT_EQ(run.status, 0) << run.err;
    // These are the calls in the order they must first follow each other. The search is
    // case-sensitive, so "RegisterMouseRects" does not match inside "UnregisterMouseRects".
    const char* order[] = {"QueryElements",
                           "InstallElements",
                           "InstallMouseRects",
                           "RegisterMouseRects",
                           "SendKeyEvent(0x000100E0, 0x00000008)",
                           "InitializeElements",
                           "UpdateElements",
                           "GenerateElements",
                           "PlotElements",
                           "UnregisterMouseRects",
                           "KillElements"};
    size_t at = 0;
    for (const char* call : order) {
        // The search goes on from the last match, so other calls may stand between two listed
        // ones, but a listed call that comes before its predecessor is not found.
        size_t found = run.out.find(call, at);
        ASSERT_NE(found, std::string::npos) << call << " after position " << at << " in:\n"
                                            << run.out;
        at = found;
    }
}

TEST(Cli, panel_puts_several_gauges_on_one_sheet) {
    std::string out = testpaths::scratch("cli-panel.png");
    std::remove(out.c_str());
    Outcome run = gauge_host("panel " + kFlaps + " " + kHeading + " -o " + out);
    ASSERT_EQ(run.status, 0) << run.err;
    const Picture p = read_png(out);
    // The two gauges are 302 and 307 pixels wide, so a sheet wider than 609 has them side by side
    // with room around them. The height has to exceed that of the taller one, 311.
    EXPECT_GT(p.width, 302 + 307);
    EXPECT_GT(p.height, 311);
    // Each gauge keys its pure-black corners as a panel window does: the
    // sheet's grey (58, 62, 66) shows there, where the gauge starts at its
    // 16-pixel margin, and not a black square.
    EXPECT_EQ(p.at(16, 16), 0x3A3E42u);
    // The second sample is near the lower left corner: column 1 and row 300 of a gauge whose last
    // row is 301. The colour 0x3A3E42 is the grey 58, 62, 66 in hexadecimal.
    EXPECT_EQ(p.at(16 + 1, 16 + 300), 0x3A3E42u);
}

// With a column as wide as the gauge alone the sheet would be 16 + 75 + 16 = 107 pixels, below the
// 132 that the check asks it to exceed. So the test fails unless the name sets the width.
TEST(Cli, panel_widens_the_column_of_a_gauge_narrower_than_its_name) {
    std::string out = testpaths::scratch("cli-panel-compass.png");
    std::remove(out.c_str());
    Outcome run = gauge_host("panel " + testpaths::module("kestrav_compass.gau") + " -o " + out);
    ASSERT_EQ(run.status, 0) << run.err;
    const Picture p = read_png(out);
    // The gauge is 75 pixels wide; its 15-letter name in 15-pixel bold
    // letters needs well over 100, with the 16-pixel margins either side.
    EXPECT_GT(p.width, 16 + 100 + 16);
    EXPECT_GT(p.height, 30);
}

TEST(Cli, every_command_has_help) {
    // Each entry but the first ends in a blank, because --help is appended directly; the empty one
    // asks for the program's own help. The list is kept by hand, so a new command has to be added
    // here. The help of serve is checked in the command-line table.
    for (const char* command : {"", "info ", "render ", "click ", "trace ", "animate ", "panel ",
                                "variables ", "list ", "help "}) {
        Outcome run = gauge_host(std::string(command) + "--help");
        EXPECT_EQ(run.status, 0) << command << run.err;
        EXPECT_TRUE(contains(run.out, "usage: gauge-host")) << command << run.out;
    }
    Outcome vars = gauge_host("variables");
    EXPECT_EQ(vars.status, 0);
    EXPECT_TRUE(contains(vars.out, "altitude")) << vars.out;
}

TEST(Cli, panel_config_draws_the_sample_panel_window_at_its_background_size) {
    const std::string out = testpaths::scratch("sample-panel.png");
    std::remove(out.c_str());
    Outcome run = gauge_host("panel --config " + std::string(SOURCE_DIR) +
                             "/examples/panel/panel.cfg --gauges " + std::string(DIST_DIR) +
                             " --set altitude=3500 -o " + out);
    ASSERT_EQ(run.status, 0) << run.err;
    const Picture p = read_png(out);
    // The size of the sample panel's background bitmap, 820 x 400, is the size of the window,
    // whatever gauges lie on it.
    EXPECT_EQ(p.width, 820);
    EXPECT_EQ(p.height, 400);
}

TEST(Cli, panel_config_errors_name_the_line_and_draw_nothing) {
    const std::string dir = testpaths::scratch("cli-panel-config");
    std::filesystem::create_directories(dir);
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"[Window00]\ngauge00=dunmo.flops, 1, 2\n",
         "panel.cfg: line 2: gauge00 'dunmo.flops': no such gauge (did you mean 'dunmo.flaps'?) "
         "in"},
        {"[Window00]\ngauge00=dunmo.flaps, 1, two\n",
         "panel.cfg: line 2: gauge00 y 'two' is not a whole number"},
        {"[Window00]\nfile=missing.bmp\ngauge00=dunmo.flaps, 1, 2\n",
         "panel.cfg: line 2: [Window00] file=missing.bmp: no such file or folder 'missing.bmp' "
         "in "},
    };
    const std::string out = dir + "/out.png";
    for (const Case& c : cases) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the program reads it. A named stream would still be open, with its text
        // perhaps unwritten.
        std::ofstream(dir + "/panel.cfg") << c.text;
        std::remove(out.c_str());
        Outcome run = gauge_host("panel --config " + dir + "/panel.cfg --gauges " +
                                 std::string(DIST_DIR) + " -o " + out);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(contains(run.err, "gauge-host: error: ")) << run.err;
        EXPECT_TRUE(contains(run.err, c.says)) << run.err;
        // The old picture was removed before the run, so width 0 means that this run wrote none.
        EXPECT_EQ(read_png(out).width, 0) << "nothing drawn for " << c.text;
    }
    // A key the simulator ignores is a warning, and the window is drawn.
    std::ofstream(dir + "/panel.cfg") << "[Window00]\ncolour=red\ngauge00=dunmo.flaps, 1, 2, 40\n";
    // This run gives two warnings at once, one for the unknown key and one for a setting that the
    // gauge does not read, and still has to end with status 0.
    Outcome run = gauge_host("panel --config " + dir + "/panel.cfg --gauges " +
                             std::string(DIST_DIR) + " --set pitch=1 -o " + out);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "gauge-host: warning: ")) << run.err;
    EXPECT_TRUE(contains(run.err, "line 2: unknown key 'colour'; skipped")) << run.err;
    EXPECT_TRUE(contains(run.err, "--set pitch=1: dunmo.flaps does not read 77 (pitch)"))
        << run.err;
    // Without a bitmap the window is the smallest box that holds the gauge.
    const Picture p = read_png(out);
    // The gauge is placed at 1, 2 and drawn 40 pixels wide, so the window runs from 0 to its far
    // edges: 41 by 42.
    EXPECT_EQ(p.width, 1 + 40);
    EXPECT_EQ(p.height, 2 + 40);
    // The configuration, its bitmaps and its modules are inputs.
    run = gauge_host("panel --config " + dir + "/panel.cfg --gauges " + std::string(DIST_DIR) +
                     " -o " + dir + "/panel.cfg");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(contains(run.err, "is one of the input files")) << run.err;
    // --window and --all need --config; a window that is not there is named.
    EXPECT_EQ(gauge_host("panel " + kFlaps + " --all -o " + out).status, 2);
    run = gauge_host("panel --config " + dir + "/panel.cfg --window 3 -o " + out);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "has no [Window03] (its windows: 0)")) << run.err;
}

TEST(Cli, panel_screen_lays_the_visible_windows_and_outlines_the_default_view) {
    const std::string dir = testpaths::empty_scratch_folder("cli-screen");
    // The bitmap is copied under a name in different case from the file=panel.bmp below. On a file
    // system that tells case apart, the window can be drawn just when the program looks the name
    // up without regard to case.
    std::filesystem::copy(std::string(SOURCE_DIR) + "/examples/panel/panel.bmp",
                          dir + "/Panel.BMP");
    std::ofstream(dir + "/panel.cfg")
        << "[Window00]\nfile=panel.bmp\nsize_mm=320\nposition=8\ngauge00=dunmo.flaps, 0, 0\n"
           "[Window01]\nvisible=0\ngauge00=kestrav_compass, 0, 0\n"
           "[Default View]\nX=4096\nY=0\nSIZE_X=2048\nSIZE_Y=2048\n";
    const std::string out = dir + "/screen.png";
    Outcome run = gauge_host("panel --config " + dir + "/panel.cfg --screen 800x600 -o " + out);
    ASSERT_EQ(run.status, 0) << run.err;
    Picture p = read_png(out);
    ASSERT_EQ(p.width, 800);
    ASSERT_EQ(p.height, 600);
    // size_mm 320 of a 640-wide screen: 400 of 800 pixels, 820 x 400 -> 400
    // x 195, lower right. The view: units 4096..6144 across, 0..2048 down ->
    // pixels 400..599, 0..199.
    const uint32_t outside = 0x7096BE, outline = 0xFAD228;
    // The window covers x 400 to 799 and y 405 to 599, since 600 - 195 = 405. The samples lie just
    // outside its left edge, just inside it, and in the row above its top.
    EXPECT_EQ(p.at(399, 500), outside);
    EXPECT_NE(p.at(401, 500), outside);
    EXPECT_EQ(p.at(500, 404), outside);
    // The outline is drawn on the view's own outermost pixels, so the samples are on row 0, row
    // 199, column 400 and column 599, one for each side.
    EXPECT_EQ(p.at(450, 0), outline);
    EXPECT_EQ(p.at(450, 199), outline);
    EXPECT_EQ(p.at(400, 100), outline);
    EXPECT_EQ(p.at(599, 100), outline);
    EXPECT_EQ(p.at(10, 10), outside);  // the hidden window is not shown ...
    run = gauge_host("panel --config " + dir + "/panel.cfg --screen 800x600 --all -o " + out);
    ASSERT_EQ(run.status, 0) << run.err;
    p = read_png(out);
    EXPECT_NE(p.at(10, 10), outside);  // ... unless --all
    // A size without a height and one that is far too wide are both refused as usage errors before
    // any drawing.
    EXPECT_EQ(gauge_host("panel --config " + dir + "/panel.cfg --screen 800 -o " + out).status, 2);
    EXPECT_EQ(gauge_host("panel --config " + dir + "/panel.cfg --screen 99999x2 -o " + out).status,
              2);
}

TEST(Cli, gauge_search_names_the_folders_it_tried_and_the_nearest_name) {
    const std::string dir = testpaths::empty_scratch_folder("cli-gauge-search");
    std::ofstream(dir + "/panel.cfg") << "[Window00]\ngauge00=dunmo.flap, 0, 0\n";
    const std::string out = dir + "/out.png";
    // No --gauges is given here, so the program falls back on its own search folders. The comma
    // expected after the panel's folder shows that it names at least one more.
    Outcome run = gauge_host("panel --config " + dir + "/panel.cfg -o " + out);
    EXPECT_EQ(run.status, 1);
    // The panel's folder, then dist/ beside the program's build folder.
    EXPECT_TRUE(contains(run.err,
                         "line 2: gauge00 'dunmo.flap': no such gauge (did you mean "
                         "'dunmo.flaps'?) in " +
                             dir + ", "))
        << run.err;
    EXPECT_TRUE(contains(run.err, "--gauges DIR")) << run.err;
    // A folder given by hand that does not exist is reported as such. Otherwise the user would be
    // told that the gauge is missing and would look for the mistake in the wrong place.
    run = gauge_host("panel --config " + dir + "/panel.cfg --gauges " + dir + "/nothere -o " + out);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, dir + "/nothere: no such folder (given with --gauges)"))
        << run.err;
}

TEST(Cli, serve_refuses_files_that_are_missing_or_no_module_before_serving) {
    // Port 0 lets the system choose a free port, so a run that got that far could not collide with
    // another test. A server that did start would keep this call waiting, since serve runs until
    // it is interrupted; the files therefore have to be checked first.
    Outcome run = gauge_host("serve " + testpaths::scratch("nothere.gau") + " --port 0");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "nothere.gau: no such file or folder")) << run.err;
    EXPECT_FALSE(contains(run.out, "serving")) << run.out;
    const std::string readme = std::string(SOURCE_DIR) + "/README.md";
    run = gauge_host("serve " + readme + " --port 0");
    EXPECT_EQ(run.status, 1);
    // The whole of standard error is compared, not a fragment, so the error has to be the one line
    // printed.
    EXPECT_EQ(run.err, "gauge-host: error: " + readme + ": not a PE file: no MZ signature\n");
}

// `make install PREFIX=...` as a user runs it, then the installed program
// from a folder that holds no gauges: it finds the installed modules.
TEST(Cli, an_installed_gauge_host_finds_the_installed_gauges_from_any_folder) {
    const std::string prefix = testpaths::scratch("installed");
    // An earlier installation is removed, so that files left by it cannot stand in for ones that
    // the install step no longer copies.
    std::filesystem::remove_all(prefix);
    const std::string build = std::filesystem::path(GAUGE_HOST).parent_path();
    ASSERT_EQ(
        std::system(("cmake --install " + build + " --prefix " + prefix + " >/dev/null").c_str()),
        0);
    // The folder gets the panel and its bitmap but no modules, so the gauges can come from nowhere
    // near the configuration.
    const std::string elsewhere = testpaths::empty_scratch_folder("installed-aircraft");
    for (const char* f : {"panel.cfg", "panel.bmp"})
        std::filesystem::copy(std::string(SOURCE_DIR) + "/examples/panel/" + f,
                              elsewhere + "/" + f);
    const std::string program = prefix + "/bin/gauge-host";
    const std::string log = elsewhere + "/log";
    // The program runs from inside that folder with relative names, as a user would call it, so
    // both the configuration and window.png are resolved against the current folder.
    int status = std::system(
        ("cd " + elsewhere + " && " + program + " panel --config panel.cfg -o window.png 2>" + log)
            .c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0) << slurp(log);
    EXPECT_EQ(read_png(elsewhere + "/window.png").width, 820);
    // Served until SIGINT, 3 s later: the five installed gauges.
    status = std::system(("cd " + elsewhere + " && timeout --preserve-status -s INT 3 " + program +
                          " serve --port 0 >" + log + " 2>&1")
                             .c_str());
    // Without --preserve-status, timeout would return 124 for a program that it had to stop. With
    // it the status is the server's own, and 0 shows that the server ends in good order on SIGINT.
    EXPECT_EQ(WEXITSTATUS(status), 0) << slurp(log);
    // No file was named on the command line, so the five gauges are the ones it found by itself
    // among the installed modules.
    EXPECT_TRUE(contains(slurp(log), "serving 5 gauges at http://127.0.0.1:")) << slurp(log);
    EXPECT_FALSE(contains(slurp(log), "warning")) << slurp(log);
}

}  // namespace
