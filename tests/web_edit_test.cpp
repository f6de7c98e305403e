// The panel editor's API through handle_request, over a scratch copy of
// examples/panel/: what GET /api/edit lists and draws, saves that rewrite
// the gauge lines and keep one backup a run, and every request that must
// not write (a foreign Host or Origin, no token or a wrong one, a body that
// names a file, a file changed on disk, a write that fails) leaving the
// file as it was.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host/panel_config/panel_edit.h"
#include "host/web/edit_api.h"
#include "support/test_paths.h"

using namespace gaugehost;
using nlohmann::json;

namespace {

namespace fs = std::filesystem;

constexpr int kPort = 8098;

// Binary mode keeps the bytes exactly as they are on disk, since the results are compared with
// file versions and backups. A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What a file is, to tell that nothing wrote it: its bytes and its mtime.
struct Stamp {
    std::string bytes;
    timespec mtime{};
    // The mtime is compared down to the nanosecond, so a rewrite that puts the same bytes back can
    // be told from no write at all.
    bool operator==(const Stamp& o) const {
        return bytes == o.bytes && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

Stamp stamp(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {read_file(path), st.st_mtim};
}

// Reads width and height from a PNG's first chunk, IHDR, whose data starts at byte 16 after the
// 8-byte signature, a 4-byte length and a 4-byte type. Both are 4-byte big-endian numbers, hence
// the minimum of 24 bytes. Anything shorter or without the signature gives {0, 0}, which fails the
// size comparisons below.
std::pair<uint32_t, uint32_t> png_size(const std::string& png) {
    if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be32 = [&](size_t at) {
        // Each char goes through uint8_t first, because a signed char of 0x80 or more would widen
        // with its upper bits set and spoil the result. The bytes 00 00 03 34 give 3 * 256 + 52 =
        // 820.
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
    };
    return {be32(16), be32(20)};
}

// The sample panel in a scratch folder of its own, and an editor over it.
class EditApi : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder carries the running test's name, so tests do not share files. It has to be
        // empty because fs::copy_file throws when the target already exists.
        folder = testpaths::empty_scratch_folder(
            std::string("edit-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        for (const char* f : {"panel.cfg", "panel.bmp"})
            fs::copy_file(std::string(SOURCE_DIR) + "/examples/panel/" + f, folder + "/" + f);
        config = folder + "/panel.cfg";
        // The untouched text is kept before any session exists, as the reference for the backups
        // and for the file after a failed save.
        original = read_file(config);
        session = new_session();
    }
    // Builds a session over the current file. SetUp makes the first, and the save test makes
    // another to act as a second run of the program. The port must be set to the one that
    // request() puts in Host and Origin.
    std::unique_ptr<EditSession> new_session() {
        auto s = std::make_unique<EditSession>(
            config, find_gauges(gauge_folders(config, {DIST_DIR})), std::nullopt, "127.0.0.1");
        s->set_port(kPort);
        return s;
    }
    // Builds a request as the editor's page would send it, with all three headers acceptable; the
    // refusal test then spoils one at a time. The token is read from the current session at each
    // call, so requests built after session is replaced carry the new one's token.
    ApiRequest request(const std::string& method, const std::string& path,
                       const std::string& body = "") const {
        ApiRequest r;
        r.method = method;
        r.path = path;
        r.body = body;
        r.headers = {{"host", "127.0.0.1:8098"},
                     {"origin", "http://127.0.0.1:8098"},
                     {"x-gauge-token", session->token()}};
        return r;
    }
    // Passes the session along. A handle_request call without it behaves as a server started
    // without the editor, which the listing test checks.
    ApiResponse send(const ApiRequest& r) {
        return handle_request(panel, r, nullptr, session.get());
    }
    json listing() {
        const ApiResponse a = send(request("GET", "/api/edit"));
        // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in
        // void functions.
        EXPECT_EQ(a.status, 200) << a.body;
        return json::parse(a.body);
    }
    // The window's gauges as GET lists them, ready to be sent back.
    json gauges_of(const json& list) {
        json gauges = json::array();
        for (const json& g : list["windows"][0]["gauges"]) {
            gauges.push_back({{"key", g["key"]},
                              {"name", g["name"]},
                              {"x", g["x"]},
                              {"y", g["y"]},
                              {"width", g["width"]},
                              {"height", g["height"]}});
        }
        return gauges;
    }
    // The version says which state of the file the list was made from; once the file has moved on
    // from it, the save is answered 409.
    ApiResponse save(const std::string& version, const json& gauges) {
        return send(
            request("POST", "/api/edit/save",
                    json{{"version", version}, {"window", "Window00"}, {"gauges", gauges}}.dump()));
    }
    std::vector<std::string> folder_names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
        // directory_iterator promises no order, so the names are sorted to compare with a fixed
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

    LivePanel panel{std::vector<std::string>{}};
    std::string folder, config, original;
    std::unique_ptr<EditSession> session;
};

TEST_F(EditApi, the_listing_gives_the_windows_gauge_lines_their_places_and_the_modules) {
    const json list = listing();
    EXPECT_EQ(list["file"], "panel.cfg");
    EXPECT_EQ(list["version"], panel_file_version(original));
    EXPECT_EQ(list["token"], session->token());
    EXPECT_EQ(list["token"].get<std::string>().size(), 32u);
    EXPECT_EQ(list["window"], 0);
    ASSERT_EQ(list["windows"].size(), 1u);
    const json& w = list["windows"][0];
    EXPECT_EQ(w["section"], "Window00");
    EXPECT_EQ(w["title"], "Main Panel");
    EXPECT_EQ(w["width"], 820);
    EXPECT_EQ(w["height"], 400);
    EXPECT_EQ(w["size_mm"], 446.0);
    ASSERT_EQ(w["gauges"].size(), 5u);
    const json& altimeter = w["gauges"][1];
    EXPECT_EQ(altimeter["key"], "gauge01");
    EXPECT_EQ(altimeter["name"], "Kestrav_altimeter");
    EXPECT_EQ(altimeter["x"], 20);
    // The gauge's line gives no width, so "width" is null while "shown" holds the computed size:
    // 98 * 820 / 446 is about 180.2, drawn as 180.
    EXPECT_TRUE(altimeter["width"].is_null());
    EXPECT_EQ(altimeter["shown"]["width"], 180);  // width_hint 98 of 446 units, on 820 pixels
    EXPECT_EQ(w["gauges"][0]["shown"]["width"], 150);
    EXPECT_EQ(w["gauges"][0]["shown"]["height"], 60);
    EXPECT_EQ(w["gauges"][2]["name"], "ADI!Zantrel.ADI");

    ASSERT_EQ(list["modules"].size(), 5u);
    for (const json& g : w["gauges"]) {
        // "module" is an index into list["modules"]. It is checked for a negative value before it
        // is read as size_t on the next line.
        ASSERT_GE(g["module"].get<int>(), 0) << g;
        const json& m = list["modules"][g["module"].get<size_t>()];
        // Compares the part after '!', so ADI!Zantrel.ADI is matched as Zantrel.ADI. For a name
        // without '!', find gives npos, and npos + 1 wraps to 0, which keeps the whole name.
        EXPECT_TRUE(same_name(m["gauge"], g["name"].get<std::string>().substr(
                                              g["name"].get<std::string>().find('!') + 1)))
            << m;
    }
    // Each module's preview is its gauge at its natural size.
    for (const json& m : list["modules"]) {
        SCOPED_TRACE(m.dump());
        const ApiResponse png = send(request("GET", m["preview"]));
        ASSERT_EQ(png.status, 200) << png.body;
        EXPECT_EQ(png.content_type, "image/png");
        EXPECT_EQ(png_size(png.body),
                  std::make_pair(m["width"].get<uint32_t>(), m["height"].get<uint32_t>()));
    }
    const ApiResponse back = send(request("GET", w["background"]));
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(png_size(back.body), std::make_pair(820u, 400u));
    // Both indexes are one past the end: the sample has one window, number 0, and five modules, 0
    // to 4.
    EXPECT_EQ(send(request("GET", "/api/edit/background/1.png")).status, 404);
    EXPECT_EQ(send(request("GET", "/api/edit/module/5.png")).status, 404);
    EXPECT_EQ(send(request("POST", "/api/edit", "{}")).status, 405);

    // Without --edit, none of it.
    const ApiResponse off = handle_request(panel, request("GET", "/api/edit"));
    EXPECT_EQ(off.status, 404);
    EXPECT_NE(off.body.find("not started with --edit"), std::string::npos);
}

TEST_F(EditApi, a_window_whose_bitmap_is_missing_is_listed_on_the_panel_grey) {
    // The bitmap goes after SetUp built the session but before the first listing, so the listing
    // has to cope with its absence.
    fs::remove(folder + "/panel.bmp");
    const json list = listing();
    const json& w = list["windows"][0];
    EXPECT_EQ(w["gauges"].size(), 5u);
    const ApiResponse back = send(request("GET", w["background"]));
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(png_size(back.body),
              std::make_pair(w["width"].get<uint32_t>(), w["height"].get<uint32_t>()));
    EXPECT_NE(w["width"], 820);  // the box that holds the gauges, not the bitmap
}

TEST_F(EditApi, a_request_from_anywhere_but_this_servers_page_is_refused_and_writes_nothing) {
    const json list = listing();
    json moved = gauges_of(list);
    // The body asks for a move because a save that changes nothing writes nothing, and an
    // untouched file would then say little about the refusal.
    moved[0]["x"] = 1;
    const std::string body =
        json{{"version", list["version"]}, {"window", "Window00"}, {"gauges", moved}}.dump();
    json with_file = json::parse(body);
    with_file["path"] = "/etc/passwd";
    json gauge_file = json::parse(body);
    gauge_file["gauges"][0]["file"] = "other.cfg";
    const Stamp before = stamp(config);
    struct Case {
        const char* what;
        std::string method, path, header, value;  // a header made so ("" drops it)
        std::string body;
    };
    const Case cases[] = {
        {"no token", "POST", "/api/edit/save", "x-gauge-token", "", body},
        {"a wrong token", "POST", "/api/edit/save", "x-gauge-token", std::string(32, '0'), body},
        {"a foreign Origin", "POST", "/api/edit/save", "origin", "http://evil.example", body},
        {"no Origin", "POST", "/api/edit/save", "origin", "", body},
        {"a rebound name as Host", "POST", "/api/edit/save", "host", "evil.example:8098", body},
        {"another port as Host", "GET", "/api/edit", "host", "127.0.0.1:9999", ""},
        {"a rebound name, reading", "GET", "/api/edit", "host", "evil.example:8098", ""},
        {"a body naming a path", "POST", "/api/edit/save", "", "", with_file.dump()},
        {"a gauge naming a file", "POST", "/api/edit/save", "", "", gauge_file.dump()},
    };
    // Each case differs from an acceptable request in one respect. An empty header name leaves the
    // headers alone, for the cases where the body is what gets refused.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ApiRequest r = request(k.method, k.path, k.body);
        if (!k.header.empty()) {
            r.headers.erase(k.header);
            if (!k.value.empty()) r.headers[k.header] = k.value;
        }
        const ApiResponse a = send(r);
        EXPECT_EQ(a.status, 403) << a.body;
        EXPECT_TRUE(json::parse(a.body).contains("error"));
        EXPECT_TRUE(stamp(config) == before);
    }
    // The stamp covers panel.cfg alone; this shows that no backup or temporary file was left
    // either.
    EXPECT_EQ(folder_names(), (std::vector<std::string>{"panel.bmp", "panel.cfg"}));
    // This server's own names all pass.
    for (const char* host : {"localhost:8098", "[::1]:8098", "LOCALHOST:8098"}) {
        ApiRequest r = request("GET", "/api/edit");
        r.headers["host"] = host;
        EXPECT_EQ(send(r).status, 200) << host;
    }
}

TEST_F(EditApi, saves_rewrite_the_lines_and_keep_one_backup_a_run_never_overwriting_one) {
    const json list = listing();
    json gauges = gauges_of(list);
    gauges[1]["x"] = 25;
    const ApiResponse first = save(list["version"], gauges);
    ASSERT_EQ(first.status, 200) << first.body;
    const json one = json::parse(first.body);
    const std::string written = read_file(config);
    EXPECT_EQ(one["written"], true);
    EXPECT_EQ(one["backup"], "panel.cfg.bak");
    // The reply's version is that of the text just written, so the next save can use it without
    // listing again, as the second one below does.
    EXPECT_EQ(one["version"], panel_file_version(written));
    EXPECT_EQ(one["keys"], json({"gauge00", "gauge01", "gauge02", "gauge03", "gauge04"}));
    EXPECT_EQ(one["lines"], json({17}));  // gauge01's line
    EXPECT_EQ(read_file(config + ".bak"), original);
    EXPECT_NE(written.find("gauge01=Kestrav_altimeter, 25, 110 "), std::string::npos);

    // The second save of the run: no second backup. A delete and an add.
    gauges.erase(3);
    gauges.push_back({{"key", nullptr},
                      {"name", "dunmo.flaps"},
                      {"x", 1},
                      {"y", 2},
                      {"width", 40},
                      {"height", nullptr}});
    const ApiResponse second = save(one["version"], gauges);
    ASSERT_EQ(second.status, 200) << second.body;
    const json two = json::parse(second.body);
    EXPECT_TRUE(two["backup"].is_null());
    // The added gauge is numbered after the highest key, gauge05, and does not take the freed
    // gauge03. The other keys stay as they were.
    EXPECT_EQ(two["keys"], json({"gauge00", "gauge01", "gauge02", "gauge04", "gauge05"}));
    EXPECT_EQ(two["lines"], json({20}));  // after gauge04
    // Reads the file back through the panel's own loader, so the rewritten text must also parse as
    // a configuration.
    const PanelConfig saved = load_panel_config(config);
    ASSERT_EQ(saved.windows[0].gauges.size(), 5u);
    EXPECT_EQ(saved.windows[0].gauges[4].key, "gauge05");
    EXPECT_EQ(saved.windows[0].gauges[4].width, 40);
    EXPECT_EQ(folder_names(),
              (std::vector<std::string>{"panel.bmp", "panel.cfg", "panel.cfg.bak"}));

    // Nothing changed: nothing written.
    const Stamp before = stamp(config);
    const ApiResponse same = save(two["version"], gauges_of(listing()));
    ASSERT_EQ(same.status, 200) << same.body;
    EXPECT_EQ(json::parse(same.body)["written"], false);
    EXPECT_EQ(json::parse(same.body)["lines"], json::array());
    EXPECT_TRUE(stamp(config) == before);

    // A new run keeps its own first old file beside the earlier backup.
    session = new_session();
    const json again = listing();
    json moved = gauges_of(again);
    moved[0]["y"] = 21;
    const ApiResponse third = save(again["version"], moved);
    ASSERT_EQ(third.status, 200) << third.body;
    // panel.cfg.bak is taken by the earlier run, so the name gets a number. The new backup holds
    // the file as this run found it, while the first still holds the original.
    EXPECT_EQ(json::parse(third.body)["backup"], "panel.cfg.bak1");
    EXPECT_EQ(read_file(config + ".bak"), original);
    EXPECT_EQ(read_file(config + ".bak1"), before.bytes);
}

TEST_F(EditApi, a_file_changed_on_disk_since_it_was_read_is_a_conflict_and_is_not_written) {
    const json list = listing();
    // The temporary stream closes at the end of the statement, so the edit is on disk before the
    // stamp is taken. The listing's version is now out of date.
    std::ofstream(config, std::ios::app) << "; a hand edit\n";
    const Stamp before = stamp(config);
    json gauges = gauges_of(list);
    gauges[0]["x"] = 1;
    const ApiResponse a = save(list["version"], gauges);
    EXPECT_EQ(a.status, 409);
    // The whole body is compared, so the "conflict" flag that marks this error is checked along
    // with its text.
    EXPECT_EQ(json::parse(a.body),
              json({{"error", "panel.cfg changed on disk since it was read; reload it"},
                    {"conflict", true}}));
    EXPECT_TRUE(stamp(config) == before);
    EXPECT_EQ(folder_names(), (std::vector<std::string>{"panel.bmp", "panel.cfg"}));
}

TEST_F(EditApi, a_list_the_file_cannot_take_is_refused_with_what_is_wrong) {
    const json list = listing();
    struct Case {
        const char* field;
        json value;
        const char* says;
    };
    // Each case replaces one field of the first gauge. 70000 passes the general range of a million
    // either way and is refused by a later, narrower check, hence its different message. A key
    // must name an existing line; a new gauge has a null key instead.
    const Case cases[] = {
        {"name", "dunmo.flap",
         "no gauge 'dunmo.flap' among the modules found (did you mean "
         "'dunmo.flaps'?)"},
        {"x", 1.5, "\"x\" is a whole number"},
        {"x", "10", "\"x\" is a whole number"},
        {"y", 1000001, "\"y\" is a whole number from -1000000 to 1000000"},
        {"width", 0, "\"width\" is a whole number from 1"},
        {"x", 70000, "x 70000 is not within"},  // past what the file's reader takes
        {"key", "gauge09", "no gauge line 'gauge09'"},
        {"key", 3, "\"key\" is a string or null"},
    };
    const Stamp before = stamp(config);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.says);
        json gauges = gauges_of(list);
        gauges[0][k.field] = k.value;
        const ApiResponse a = save(list["version"], gauges);
        EXPECT_EQ(a.status, 400);
        EXPECT_NE(json::parse(a.body)["error"].get<std::string>().find(k.says), std::string::npos)
            << a.body;
    }
    // Gauge 1 has a null width in the file, so this sends a height without a width, which is
    // refused.
    json no_width = gauges_of(list);
    no_width[1]["height"] = 50;
    EXPECT_EQ(save(list["version"], no_width).status, 400);
    // The gauge list is empty, so the unknown window is what the refusal is about.
    const ApiResponse window = send(request(
        "POST", "/api/edit/save",
        json{{"version", list["version"]}, {"window", "Window05"}, {"gauges", json::array()}}
            .dump()));
    EXPECT_EQ(window.status, 400);
    EXPECT_NE(window.body.find("no [Window05]"), std::string::npos) << window.body;
    // One stamp for all the refusals above: a write by any of them would show here.
    EXPECT_TRUE(stamp(config) == before);
}

// Writes past a size fail (EFBIG) for root too, where a read-only folder
// would not stop it.
class FileSizeLimit {
  public:
    // SIGXFSZ would by default end the process when a write passes the limit; once ignored, the
    // write returns an error that the code under test can handle. It is ignored before the limit
    // drops, and the destructor goes in reverse order. The limit holds for the whole process, so
    // keep an object's scope to the one save it is meant for.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
        // Starting from the old values lowers the soft limit alone. The hard limit stays, which
        // lets the destructor raise the soft one again without privileges.
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_signal_);
    }

  private:
    rlimit old_{};
    sighandler_t old_signal_;
};

TEST_F(EditApi, a_write_that_fails_keeps_the_old_file_and_leaves_no_temporary_file) {
    json list = listing();
    json gauges = gauges_of(list);
    gauges[0]["x"] = 300;
    {
        // The backup cannot be written: the file is not touched.
        FileSizeLimit limit(64);
        // The backup is written before the file itself, so 64 bytes already stop the save there,
        // and the error names the backup.
        const ApiResponse a = save(list["version"], gauges);
        EXPECT_EQ(a.status, 500);
        EXPECT_NE(a.body.find("panel.cfg.bak"), std::string::npos) << a.body;
    }
    EXPECT_EQ(read_file(config), original);
    EXPECT_EQ(folder_names(), (std::vector<std::string>{"panel.bmp", "panel.cfg"}));

    // The same list and version are accepted now, since the failed save left the file alone. That
    // failure also did not count as the run's backup, which is made here.
    ASSERT_EQ(save(list["version"], gauges).status, 200);  // the backup is made now
    const Stamp before = stamp(config);
    // The save above changed the file, so a fresh version is needed; with the old one the next
    // save would end in a conflict, not in a write error.
    list = listing();
    gauges[0]["x"] = 301;
    {
        // The new file cannot be written (the backup is this run's already).
        FileSizeLimit limit(before.bytes.size() / 2);
        // Going from 300 to 301 keeps the text's length, so half the present size stops the write
        // partway. With no backup due, the failure falls on the new file.
        const ApiResponse a = save(list["version"], gauges);
        EXPECT_EQ(a.status, 500);
        EXPECT_NE(a.body.find("panel.cfg: cannot write"), std::string::npos) << a.body;
    }
    // The same bytes and mtime show that the new text was not written over the old file in place.
    EXPECT_TRUE(stamp(config) == before);
    EXPECT_EQ(folder_names(),
              (std::vector<std::string>{"panel.bmp", "panel.cfg", "panel.cfg.bak"}));
}

}  // namespace
