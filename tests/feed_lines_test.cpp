// The simulator's lines as our output protocol makes it write them: which
// field sets which variable, with what conversion, and what a bad line or a
// bad field does. The bank's sign is checked on the shipped ADI's picture.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/feed/flightgear_lines.h"
#include "host/feed/simulator_input.h"
#include "host/live/live_gauge.h"
#include "host/sim/sim.h"
#include "support/test_paths.h"

using namespace gaugehost;

namespace {

std::optional<double> field(const FeedSample& s, const char* variable) {
    for (size_t i = 0; i < kFeedFields; ++i) {
        if (std::string(feed_fields()[i].variable) == variable) return s.values[i];
    }
    ADD_FAILURE() << "no field sets " << variable;
    return std::nullopt;
}

TEST(FeedLines, a_line_sets_each_variable_with_its_conversion) {
    const FeedSample s = parse_feed_line("4012.5,29.92,3.5,-12.25,271.0,-5,360,4500,0.5\r");
    ASSERT_FALSE(s.malformed);
    EXPECT_EQ(s.refused, 0u);
    struct Row {
        const char* variable;
        double want;
    };
    const Row rows[] = {
        {"altitude", 4012.5},    {"baro_setting", 29.92},   {"pitch", 3.5},
        {"bank", -12.25},        {"heading", 271},          {"compass_heading", 355},
        {"selected_heading", 0}, {"altitude_marker", 4500}, {"flaps", 8190},
    };
    for (const Row& r : rows) {
        const std::optional<double> v = field(s, r.variable);
        ASSERT_TRUE(v) << r.variable;
        EXPECT_DOUBLE_EQ(*v, r.want) << r.variable;
    }
}

TEST(FeedLines, flap_position_is_held_to_the_indicator_range) {
    struct Row {
        const char* norm;
        double raw;
    };
    for (const Row r : {Row{"0", 0}, Row{"1", kFullFlapRaw}, Row{"1.2", kFullFlapRaw},
                        Row{"-0.1", 0}, Row{"0.25", 4095}}) {
        const FeedSample s = parse_feed_line(std::string("0,29.92,0,0,0,0,0,0,") + r.norm);
        ASSERT_FALSE(s.malformed) << r.norm;
        EXPECT_DOUBLE_EQ(*field(s, "flaps"), r.raw) << r.norm;
    }
}

TEST(FeedLines, a_line_that_is_not_nine_numbers_is_malformed_whole) {
    for (const char* line :
         {"", "1,2,3,4,5,6,7,8", "1,2,3,4,5,6,7,8,9,10", "1,2,3,4,,6,7,8,9", "1,2,3,4,5x,6,7,8,9",
          "altitude,2,3,4,5,6,7,8,9", "1,2,3,4,5,6,7,8,9,", "1;2;3;4;5;6;7;8;9"}) {
        const FeedSample s = parse_feed_line(line);
        EXPECT_TRUE(s.malformed) << "'" << line << "'";
        for (const auto& v : s.values) EXPECT_FALSE(v) << "'" << line << "'";
    }
}

TEST(FeedLines, nan_and_infinite_fields_are_refused_alone) {
    const FeedSample s = parse_feed_line("nan,29.92,inf,-inf,90,-nan,10,4000,0");
    ASSERT_FALSE(s.malformed);
    EXPECT_EQ(s.refused, 4u);
    EXPECT_FALSE(field(s, "altitude"));
    EXPECT_FALSE(field(s, "pitch"));
    EXPECT_FALSE(field(s, "bank"));
    EXPECT_FALSE(field(s, "compass_heading"));
    EXPECT_DOUBLE_EQ(*field(s, "baro_setting"), 29.92);
    EXPECT_DOUBLE_EQ(*field(s, "heading"), 90);
    EXPECT_DOUBLE_EQ(*field(s, "altitude_marker"), 4000);
}

TEST(FeedLines, the_newest_value_of_each_field_wins) {
    FeedLatest latest;
    latest.take(parse_feed_line("100,29.92,1,2,3,4,5,6,0"));
    latest.take(parse_feed_line("200,nan,1,2,3,4,5,6,1"));
    latest.take(parse_feed_line("bad line"));
    std::vector<std::pair<int32_t, double>> applied;
    latest.drain([&](int32_t token, double v) { applied.push_back({token, v}); });
    ASSERT_EQ(applied.size(), kFeedFields);
    EXPECT_EQ(applied[0], std::make_pair(*variable_token("altitude"), 200.0));
    EXPECT_EQ(applied[1], std::make_pair(*variable_token("baro_setting"), 29.92));
    EXPECT_EQ(applied[8], std::make_pair(*variable_token("flaps"), kFullFlapRaw));
    EXPECT_TRUE(latest.empty());
    applied.clear();
    latest.drain([&](int32_t token, double v) { applied.push_back({token, v}); });
    EXPECT_TRUE(applied.empty());
}

// A right roll (right wing down, positive in the simulator) must show as a
// right bank: the horizon higher on the right of the window than on its left.
TEST(FeedLines, a_right_roll_shows_as_a_right_bank_on_the_shipped_adi) {
    LiveGauge live(testpaths::module("ADI.gau"));
    live.open();
    FeedLatest latest;
    latest.take(parse_feed_line("4000,29.92,0,20,0,0,0,0,0"));
    latest.drain([&](int32_t token, double v) { live.sim().set(token, v); });
    const Frame f = live.frame();
    // The first dark ground pixel going down column x, from a row that lies
    // inside the window at both columns looked at.
    const auto horizon = [&](uint32_t x) {
        for (uint32_t y = 86; y < 172; ++y) {
            const Rgb c = f.at(x, y);
            if (c.r < 40 && c.g < 40 && c.b < 40) return int(y);
        }
        return -1;
    };
    const int left = horizon(40), right = horizon(216);  // clear of the aircraft symbol
    ASSERT_GT(left, 0);
    ASSERT_GT(right, 0);
    // tan(20 degrees) * 176 pixels apart: some 64 pixels.
    EXPECT_GT(left - right, 50) << "horizon at row " << left << " on the left, " << right
                                << " on the right";
}

// The text of each <node>...</node> of a protocol file, in order, without
// the white space around it; "(unclosed)" for a <node> that never ends.
std::vector<std::string> nodes_of(const std::string& xml) {
    std::vector<std::string> nodes;
    for (size_t at = xml.find("<node>"); at != std::string::npos; at = xml.find("<node>", at + 1)) {
        const size_t end = xml.find("</node>", at);
        if (end == std::string::npos) {
            nodes.push_back("(unclosed)");
            break;
        }
        std::string text = xml.substr(at + 6, end - at - 6);
        const size_t first = text.find_first_not_of(" \t\r\n");
        const size_t last = text.find_last_not_of(" \t\r\n");
        nodes.push_back(first == std::string::npos ? "" : text.substr(first, last - first + 1));
    }
    return nodes;
}

// The protocol file we ship names the table's properties, in its order.
TEST(FeedLines, the_shipped_protocol_file_writes_the_table_in_order) {
    std::ifstream in(SOURCE_DIR "/examples/flightgear/gauge-host.xml");
    ASSERT_TRUE(in) << "examples/flightgear/gauge-host.xml";
    std::stringstream text;
    text << in.rdbuf();
    const std::string xml = text.str();
    const std::vector<std::string> nodes = nodes_of(xml);
    ASSERT_EQ(nodes.size(), kFeedFields);
    for (size_t i = 0; i < kFeedFields; ++i) EXPECT_EQ(nodes[i], feed_fields()[i].property) << i;
    EXPECT_NE(xml.find("<var_separator>,</var_separator>"), std::string::npos);
    EXPECT_NE(xml.find(R"(<line_separator>newline</line_separator>)"), std::string::npos);
}

// The protocol files as the simulator reads them: well-formed XML (no "--"
// inside a comment, which its reader refuses, and then writes nothing), and
// their <node>s the properties of our tables, in order.
TEST(FeedLines, the_shipped_protocol_files_name_our_tables_properties_and_are_well_formed) {
    struct Shipped {
        const char* file;
        std::vector<std::string> properties;
    };
    std::vector<std::string> out, in;
    for (const FeedField& f : feed_fields()) out.push_back(f.property);
    for (const InputField& f : input_fields()) in.push_back(f.property);
    for (const Shipped& p : {Shipped{"gauge-host.xml", out}, Shipped{"gauge-host-in.xml", in}}) {
        std::ifstream file(std::string(SOURCE_DIR) + "/examples/flightgear/" + p.file);
        std::stringstream text;
        text << file.rdbuf();
        const std::string xml = text.str();
        ASSERT_FALSE(xml.empty()) << p.file;
        for (size_t at = xml.find("<!--"); at != std::string::npos; at = xml.find("<!--", at)) {
            const size_t end = xml.find("-->", at + 4);
            ASSERT_NE(end, std::string::npos) << p.file << ": a comment that does not end";
            EXPECT_EQ(xml.substr(at + 4, end - at - 4).find("--"), std::string::npos)
                << p.file << ": \"--\" inside the comment at byte " << at;
            at = end + 3;
        }
        EXPECT_EQ(nodes_of(xml), p.properties) << p.file;
    }
}

}  // namespace
