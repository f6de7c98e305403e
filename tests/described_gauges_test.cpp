// The flap indicator, the strip compass and the ADI as gauge-build makes
// them from examples/builder/: each passes the suite every shipped module
// passes, with the shipped gauge's own row of facts, and draws the same
// pixels as the shipped module at every state its previews show (and at a
// variable that is no number), frame for frame through the host.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/live/live_gauge.h"
#include "host/sim/sim.h"
#include "support/shipped_module_suite.h"
#include "support/test_paths.h"

using namespace gaugehost;

namespace {

using shipped::kEndOfList;
using shipped::kEndOfParent;
using shipped::ShippedGauge;
using shipped::ShippedModule;

// The tests behind ShippedModule come from the suite header; this instantiation only runs them
// again on three more rows. The folder field is what sends a row to the described build, since
// module_file and name alone don't say which build is meant. The name can differ from the file, as
// with ADI.gau and Zantrel.ADI. Each mouse list closes with kEndOfParent and then kEndOfList, so a
// new entry has to go before both.
INSTANTIATE_TEST_SUITE_P(
    Described, ShippedModule,
    ::testing::Values(
        ShippedGauge{.module_file = "dunmo.flaps.gau",
                     .name = "dunmo.flaps",
                     .width_hint = 80,
                     .allowance = 6 * 1024,
                     .mouse = {{1, 0, 0, 0, 0, -1, 0, 0, 0, false}, kEndOfParent, kEndOfList},
                     .after_install = {{0x100E0, 8}},
                     .folder = shipped::suite_target().described_dir},
        ShippedGauge{.module_file = "kestrav_compass.gau",
                     .name = "kestrav_compass",
                     .width_hint = 40,
                     .allowance = 4 * 1024,
                     .mouse = {{1, 0, 0, 0, 0, -1, 0xA50E, 0, 0, false}, kEndOfParent, kEndOfList},
                     .after_install = {},
                     .folder = shipped::suite_target().described_dir},
        ShippedGauge{.module_file = "ADI.gau",
                     .name = "Zantrel.ADI",
                     .width_hint = 256,
                     .allowance = 5 * 1024,
                     .mouse = {{1, 0, 0, 0, 0, -1, 0xA004, 0, 0, false}, kEndOfParent, kEndOfList},
                     .after_install = {},
                     .folder = shipped::suite_target().described_dir}),
    shipped::test_name);

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Holds only the variables to set for this state, not a full snapshot; whatever it leaves out is
// not set again before the frame is drawn.
struct State {
    std::vector<std::pair<const char*, double>> settings;
};

// The one file name locates both modules, so the described build must have the same file name as
// the shipped one.
struct SamePixels {
    const char* module_file;
    std::vector<State> states;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SamePixels. Without it a failing case would be printed as raw bytes instead of the module's file
// name.
void PrintTo(const SamePixels& c, std::ostream* out) { *out << c.module_file; }

class DescribedGauge : public ::testing::TestWithParam<SamePixels> {};

// The preview states of gauges/<gauge>/previews.cmake, then no number.
TEST_P(DescribedGauge, draws_the_shipped_modules_pixels_at_every_preview_state) {
    LiveGauge shipped(testpaths::module(GetParam().module_file));
    LiveGauge described(std::string(shipped::suite_target().described_dir) + "/" +
                        GetParam().module_file);
    // Each gauge is opened once, before the loop, and both then go through the same sequence of
    // states, so a difference in what they carry from one frame to the next can show up too.
    shipped.open();
    described.open();
    for (const State& state : GetParam().states) {
        std::string label;
        for (const auto& [name, value] : state.settings) {
            // The lookup result is dereferenced directly, so a name in the tables must be one that
            // variable_token knows.
            const int32_t token = *variable_token(name);
            shipped.sim().set(token, value);
            described.sim().set(token, value);
            label += std::string(name) + "=" + std::to_string(value) + " ";
        }
        const Frame& a = shipped.frame();
        const Frame& b = described.frame();
        // A size mismatch ends the whole case, since comparing pixels of unlike frames would tell
        // nothing. The checks below use EXPECT, so a mismatch there still lets the later states
        // run.
        ASSERT_EQ(a.width, b.width) << label;
        ASSERT_EQ(a.height, b.height) << label;
        // Comparing inside EXPECT_TRUE keeps a failure down to the label, for example
        // "pitch=10.000000 differs", instead of printing both pixel buffers.
        EXPECT_TRUE(a.pixels == b.pixels) << label << "differs";
        EXPECT_EQ(shipped.coverage(), described.coverage()) << label;
    }
}

// Order matters within a list, because nothing is reset between states. For the ADI, pitch goes
// back to 0 together with bank 30, so the next two states, which set only bank, follow a pitch of
// 0 and not 60. The kNaN state is last, so nothing a gauge might keep from it can reach the
// numbered states.
INSTANTIATE_TEST_SUITE_P(Examples, DescribedGauge,
                         ::testing::Values(SamePixels{"dunmo.flaps.gau",
                                                      {{{{"flaps", 0}}},
                                                       {{{"flaps", 2340}}},
                                                       {{{"flaps", 4680}}},
                                                       {{{"flaps", 16380}}},
                                                       {{{"flaps", 23400}}},
                                                       {{{"flaps", 9360}}},
                                                       {{{"flaps", kNaN}}}}},
                                           SamePixels{"kestrav_compass.gau",
                                                      {{{{"compass_heading", 0}}},
                                                       {{{"compass_heading", 45}}},
                                                       {{{"compass_heading", 90}}},
                                                       {{{"compass_heading", 180}}},
                                                       {{{"compass_heading", 270}}},
                                                       {{{"compass_heading", 359}}},
                                                       {{{"compass_heading", 400}}},
                                                       {{{"compass_heading", -5}}},
                                                       {{{"compass_heading", kNaN}}}}},
                                           SamePixels{"ADI.gau",
                                                      {{{{"pitch", 0}, {"bank", 0}}},
                                                       {{{"pitch", 10}}},
                                                       {{{"pitch", -10}}},
                                                       {{{"pitch", 43}}},
                                                       {{{"pitch", 60}}},
                                                       {{{"pitch", 0}, {"bank", 30}}},
                                                       {{{"bank", -30}}},
                                                       {{{"bank", 60}}},
                                                       {{{"pitch", 15}, {"bank", -20}}},
                                                       {{{"pitch", kNaN}, {"bank", 5}}}}}),
                         [](const ::testing::TestParamInfo<SamePixels>& info) {
                             std::string name = info.param.module_file;
                             // Drops the four characters of ".gau", so every module_file must end
                             // in an extension of that length.
                             name.resize(name.size() - 4);
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so "dunmo.flaps" becomes "dunmo_flaps". The results
                             // must also stay distinct within this instantiation.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
