/*
 * Answers the panel editor's HTTP requests: a JSON listing of the panel's windows and the modules
 * found, PNG images of both, and a save that rewrites one window's gauges. answer() checks where a
 * request comes from, then picks the method by path. The listing hands out the session's token and
 * the file's version, and a save has to bring both back. The panel file is read again for each
 * listing, background and save, while previews are drawn once and kept. set_port() sets the hosts
 * answer() accepts, so it comes before the first request.
 */
#include "host/web/edit_api.h"

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

#include "host/error.h"
#include "host/live/live_gauge.h"
#include "host/panel_config/panel_drawing.h"
#include "host/panel_config/panel_edit.h"
#include "host/text_match.h"
#include "host/web/png_stream.h"

namespace gaugehost {

namespace {

using nlohmann::json;

constexpr int64_t kMaxEditCoordinate = 1'000'000;  // |x|, |y|, width, height in a save

std::string header(const ApiRequest& request, const std::string& name) {
    // A missing header reads as an empty string, which answer() refuses just as it refuses a wrong
    // value.
    auto at = request.headers.find(name);
    return at == request.headers.end() ? "" : at->second;
}

// Equal strings, compared in a time that does not tell how much of them matched.
bool same_secret(const std::string& a, const std::string& b) {
    // The early return tells only the length, and new_token() makes 32 characters each time.
    if (a.size() != b.size()) return false;
    unsigned char differ = 0;
    for (size_t i = 0; i < a.size(); ++i) differ |= uint8_t(a[i] ^ b[i]);
    return differ == 0;
}

std::string new_token() {
    std::random_device device;  // /dev/urandom, or the processor's generator
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        // The zero padding keeps each part at eight digits, so four parts make 32, and the ninth
        // byte is for the terminator.
        std::snprintf(part, sizeof part, "%08x", unsigned(device()));
        token += part;
    }
    return token;
}

// "12" of "12.png" as an index below `count`.
std::optional<size_t> png_index(const std::string& name, size_t count) {
    const std::string png = ".png";
    // At most six digits may stand before .png, so stoul cannot overflow, and a bare .png is
    // refused here, so stoul gets at least one digit.
    if (name.size() <= png.size() || name.size() > png.size() + 6 ||
        name.compare(name.size() - png.size(), png.size(), png) != 0)
        return std::nullopt;
    const std::string digits = name.substr(0, name.size() - png.size());
    // stoul would also take leading spaces and a sign, so only digits get through to it.
    if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const size_t index = std::stoul(digits);
    if (index >= count) return std::nullopt;
    return index;
}

// The gauge line a name stands for, as the reader would take it.
PanelGaugeLine line_naming(const std::string& name) {
    PanelGaugeLine line;
    line.key = "gauge";
    const size_t bang = name.find('!');
    if (bang == std::string::npos) {
        line.gauge_name = name;
    } else {
        line.module_name = name.substr(0, bang);
        line.gauge_name = name.substr(bang + 1);
    }
    return line;
}

// The module a line names, as an index into the search; nullopt when none.
std::optional<size_t> module_index(const PanelGaugeLine& line, const GaugeSearch& search) {
    try {
        const FoundGauge& found = resolve_gauge(line, search, "");
        // The subtraction gives an index only because resolve_gauge() returns a reference to an
        // element of search.gauges; a reference to a copy would make it meaningless.
        return size_t(&found - search.gauges.data());
    } catch (const HostError&) {
        return std::nullopt;
    }
}

// What a line writes to name the module: its plain gauge name when that
// finds it, else module!gauge.
std::string name_for(const GaugeSearch& search, size_t index) {
    const FoundGauge& g = search.gauges[index];
    // When two modules have a gauge of the same name, the plain name finds at most one of them,
    // and the other is written with its module.
    if (module_index(line_naming(g.gauge_name), search) == index) return g.gauge_name;
    return g.module_name + "!" + g.gauge_name;
}

// A window laid out as `panel` lays it out, from the modules' stated sizes
// (no module runs): a gauge found nowhere, or without a readable size,
// holds a 64 x 64 place, as on the live panel. A window whose bitmap cannot
// be read is laid out as one without (the panel grey), so that one missing
// bitmap does not keep the other windows from being edited.
WindowLayout layout_of(const PanelConfig& config, const PanelWindow& window,
                       const GaugeSearch& search) {
    std::vector<GaugeShape> shapes;
    // One shape per line, in line order, even for a gauge not found: listing() pairs
    // layout.places[g] with window.gauges[g], so a skipped line would shift the places after it.
    for (const PanelGaugeLine& line : window.gauges) {
        GaugeShape shape{{64, 64}, 0};
        if (const std::optional<size_t> m = module_index(line, search)) {
            const FoundGauge& g = search.gauges[*m];
            if (g.width && g.height) shape.size = {g.width, g.height};
            shape.width_hint = g.width_hint;
        }
        shapes.push_back(shape);
    }
    Frame bitmap;
    try {
        bitmap = window_bitmap(config, window);
    } catch (const HostError&) {
        bitmap = Frame{};
    }
    return lay_out_window(config, window, std::move(bitmap), shapes);
}

std::optional<int64_t> whole(const json& value) {
    if (value.is_number_integer()) {
        // A larger unsigned value would turn negative in the conversion to int64_t.
        if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX))
            return std::nullopt;
        return value.get<int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Takes 3.0 as 3 and refuses 3.5. Up to 1e15, which is below 2^53, a double holds whole
        // numbers exactly and the cast is in range.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) <= 1e15) return int64_t(d);
    }
    return std::nullopt;
}

bool names_a_file(const json& object) {
    return object.is_object() && (object.contains("path") || object.contains("file"));
}

}  // namespace

// The token is made once per session, so a page loaded from an earlier run of the server holds
// another one and has its saves refused until it reads the listing again.
EditSession::EditSession(std::string config, GaugeSearch search, std::optional<int> window,
                         std::string host)
    : config_(std::move(config)),
      search_(std::move(search)),
      window_(window),
      host_(std::move(host)),
      token_(new_token()) {}

void EditSession::set_port(int port) {
    const std::string p = ":" + std::to_string(port);
    own_hosts_ = {"127.0.0.1" + p, "localhost" + p, "[::1]" + p};
    // An IPv6 address has colons of its own and stands in brackets before the port, so ::1 at port
    // 8080 becomes [::1]:8080. The name is lowered because answer() lowers the header before
    // comparing.
    if (!host_.empty())
        own_hosts_.push_back(
            ascii_lower(host_.find(':') != std::string::npos ? "[" + host_ + "]" + p : host_ + p));
}

ApiResponse EditSession::answer(const ApiRequest& request) {
    const std::string host = header(request, "host");
    // Applies to reads too. A page opened under another name that resolves to this machine sends
    // that name as Host and gets nothing, not even the token from the listing.
    if (std::find(own_hosts_.begin(), own_hosts_.end(), ascii_lower(host)) == own_hosts_.end()) {
        return error_answer(403, "the Host '" + host +
                                     "' is not this server's address; the editor answers only "
                                     "the page this server serves");
    }
    // HEAD counts as a read. Every other method needs the token and the Origin, even on a path
    // that would go on to refuse it with 405.
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (!get) {
        if (!same_secret(header(request, "x-gauge-token"), token_))
            return error_answer(403,
                                "an edit request carries the X-Gauge-Token that GET "
                                "/api/edit gives");
        const std::string origin = header(request, "origin");
        // Scheme, host and port must all match the Host header as it was sent; a request without
        // an Origin is refused as well.
        if (origin != "http://" + host)
            return error_answer(
                403, "an edit request comes from http://" + host + ", not from '" + origin + "'");
    }
    const std::string& path = request.path;
    auto only = [&](bool allowed, const char* method) -> std::optional<ApiResponse> {
        if (allowed) return std::nullopt;
        return error_answer(405, path + " takes " + method + ", not " + request.method);
    };
    try {
        if (path == "/api/edit") {
            if (auto no = only(get, "GET")) return *no;
            return listing();
        }
        if (path == "/api/edit/save") {
            if (auto no = only(request.method == "POST", "POST")) return *no;
            return save(request);
        }
        const std::string backgrounds = "/api/edit/background/", modules = "/api/edit/module/";
        if (path.rfind(backgrounds, 0) == 0) {
            if (auto no = only(get, "GET")) return *no;
            return background(path.substr(backgrounds.size()));
        }
        if (path.rfind(modules, 0) == 0) {
            if (auto no = only(get, "GET")) return *no;
            return preview(path.substr(modules.size()));
        }
    } catch (const HostError& e) {
        // The panel file or a bitmap it names cannot be read as it stands now.
        return error_answer(500, e.what());
    }
    return error_answer(404, "nothing at " + path);
}

ApiResponse EditSession::listing() {
    // Version and content come from the same bytes. With two reads, a change in between could give
    // the page old gauges under a new version, and its save would overwrite that change.
    const std::string bytes = read_panel_bytes(config_);
    const PanelConfig config = parse_panel_config(bytes, config_);
    json windows = json::array();
    // Stays 0, the first window, when no window number was given or none matches.
    size_t served = 0;
    for (size_t i = 0; i < config.windows.size(); ++i) {
        const PanelWindow& window = config.windows[i];
        if (window_ && window.number == *window_) served = i;
        const WindowLayout layout = layout_of(config, window, search_);
        json gauges = json::array();
        for (size_t g = 0; g < window.gauges.size(); ++g) {
            const PanelGaugeLine& line = window.gauges[g];
            const GaugePlace& place = layout.places[g];
            const std::optional<size_t> module = module_index(line, search_);
            // x, y, width and height are what the line says, with null for a size it leaves out,
            // in the form save() takes back; shown is the place the layout gave it. A module of -1
            // means the line's gauge was not found.
            gauges.push_back({{"key", line.key},
                              {"name", written_name(line)},
                              {"x", line.x},
                              {"y", line.y},
                              {"width", line.width ? json(*line.width) : json(nullptr)},
                              {"height", line.height ? json(*line.height) : json(nullptr)},
                              {"shown",
                               {{"x", place.x},
                                {"y", place.y},
                                {"width", place.size.width},
                                {"height", place.size.height}}},
                              {"module", module ? int64_t(*module) : int64_t{-1}}});
        }
        windows.push_back(
            {{"index", i},
             {"section", window.section},
             {"title", window.title},
             {"width", layout.background.width},
             {"height", layout.background.height},
             {"size_mm", window.size_mm_width ? json(*window.size_mm_width) : json(nullptr)},
             {"background", "/api/edit/background/" + std::to_string(i) + ".png"},
             {"gauges", gauges}});
    }
    json modules = json::array();
    for (size_t i = 0; i < search_.gauges.size(); ++i) {
        const FoundGauge& g = search_.gauges[i];
        modules.push_back({{"name", name_for(search_, i)},
                           {"module", g.module_name},
                           {"gauge", g.gauge_name},
                           {"width", g.width},
                           {"height", g.height},
                           {"width_hint", g.width_hint},
                           {"preview", "/api/edit/module/" + std::to_string(i) + ".png"}});
    }
    return json_answer({{"token", token_},
                        {"file", std::filesystem::path(config_).filename().string()},
                        {"version", panel_file_version(bytes)},
                        {"window", served},
                        {"windows", windows},
                        {"modules", modules}});
}

ApiResponse EditSession::background(const std::string& name) {
    // The index counts the windows of the file as it reads now, which may differ from the listing
    // the page holds.
    const PanelConfig config = load_panel_config(config_);
    const std::optional<size_t> index = png_index(name, config.windows.size());
    if (!index) return error_answer(404, "no window background " + name);
    const WindowLayout layout = layout_of(config, config.windows[*index], search_);
    return {200, "image/png", encode_png(layout.background, 1)};
}

ApiResponse EditSession::preview(const std::string& name) {
    const std::optional<size_t> index = png_index(name, search_.gauges.size());
    if (!index) return error_answer(404, "no module preview " + name);
    {
        std::lock_guard<std::mutex> hold(preview_lock_);
        auto made = previews_.find(*index);
        if (made != previews_.end()) {
            // Failures are kept like images, so a module that could not be drawn is not run again
            // in this session.
            if (!made->second.error.empty()) return error_answer(500, made->second.error);
            return {200, "image/png", made->second.png};
        }
    }
    // Drawn outside the lock: a slow module holds up only requests for itself.
    Preview made;
    try {
        LiveGauge gauge(search_.gauges[*index].path);
        gauge.open();
        const Frame frame = gauge.frame();
        made.png = encode_png(frame, 1, gauge.coverage());
    } catch (const HostError& e) {
        made.error = e.what();
    }
    std::lock_guard<std::mutex> hold(preview_lock_);
    // Two requests may draw the same module at once. emplace keeps the first result, and both
    // answer from kept, since made may have been moved from either way.
    const Preview& kept = previews_.emplace(*index, std::move(made)).first->second;
    if (!kept.error.empty()) return error_answer(500, kept.error);
    return {200, "image/png", kept.png};
}

// Checks the form of the whole request before it takes the lock or reads the file, so a malformed
// one changes nothing. Answers 400 for content it cannot use, 403 for a body that names a file,
// and 409 when the file is no longer the version the page read.
ApiResponse EditSession::save(const ApiRequest& request) {
    const std::string shape =
        "a save takes {\"version\", \"window\": \"Window00\", \"gauges\": [{\"key\": \"gauge03\" "
        "or null, \"name\", \"x\", \"y\", \"width\": number or null, \"height\": number or null}]}";
    // With exceptions off, bad JSON gives a discarded value; a thrown parse error would pass by
    // answer(), which catches only HostError.
    const json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) return error_answer(400, "the body is not JSON");
    if (!body.is_object()) return error_answer(400, "the body is not a JSON object");
    // Looked at before the fields are checked, so an object that names a file gets 403 even when
    // its other fields are wrong or absent.
    bool file_named = names_a_file(body);
    if (auto gauges = body.find("gauges"); gauges != body.end() && gauges->is_array()) {
        for (const json& g : *gauges) file_named = file_named || names_a_file(g);
    }
    if (file_named) {
        return error_answer(403, "a save names no file: this server writes only " +
                                     std::filesystem::path(config_).filename().string() +
                                     ", the panel file it was started with");
    }
    auto version = body.find("version"), window = body.find("window"), gauges = body.find("gauges");
    if (version == body.end() || !version->is_string() || window == body.end() ||
        !window->is_string() || gauges == body.end() || !gauges->is_array())
        return error_answer(400, shape);

    std::vector<EditedGauge> list;
    for (size_t i = 0; i < gauges->size(); ++i) {
        const json& g = (*gauges)[i];
        const std::string which = "gauge " + std::to_string(i) + " of the list";
        if (!g.is_object()) return error_answer(400, which + " is not an object; " + shape);
        EditedGauge edited;
        auto key = g.find("key"), name = g.find("name");
        if (key != g.end() && !key->is_null()) {
            if (!key->is_string())
                return error_answer(400, which + ": \"key\" is a string or null");
            edited.key = key->get<std::string>();
        }
        if (name == g.end() || !name->is_string())
            return error_answer(400, which + ": \"name\" is the gauge's name, a string");
        edited.name = name->get<std::string>();
        struct Number {
            const char* field;
            bool optional;
            int64_t low;
            std::optional<int32_t>* out;
            int32_t* plain;
        };
        std::optional<int32_t> x, y;
        // Each row is a field, whether it may be null, its lowest value and where it goes. x and y
        // are plain numbers in EditedGauge, so local optionals serve as out and plain carries the
        // value over. Sizes start at 1, so a width of 0 is refused.
        const Number numbers[] = {{"x", false, -kMaxEditCoordinate, &x, &edited.x},
                                  {"y", false, -kMaxEditCoordinate, &y, &edited.y},
                                  {"width", true, 1, &edited.width, nullptr},
                                  {"height", true, 1, &edited.height, nullptr}};
        for (const Number& n : numbers) {
            auto at = g.find(n.field);
            if (n.optional && (at == g.end() || at->is_null())) continue;
            const std::optional<int64_t> value = at == g.end() ? std::nullopt : whole(*at);
            if (!value || *value < n.low || *value > kMaxEditCoordinate) {
                return error_answer(400, which + ": \"" + n.field + "\" is a whole number from " +
                                             std::to_string(n.low) + " to " +
                                             std::to_string(kMaxEditCoordinate) +
                                             (n.optional ? ", or null" : ""));
            }
            *n.out = int32_t(*value);
            if (n.plain) *n.plain = int32_t(*value);
        }
        if (edited.height && !edited.width)
            return error_answer(400, which + ": a \"height\" goes with a \"width\"");
        // One unknown name refuses the whole list. The hint is picked from the same names the
        // listing shows for the modules.
        if (!module_index(line_naming(edited.name), search_)) {
            std::vector<std::string> names;
            for (size_t m = 0; m < search_.gauges.size(); ++m)
                names.push_back(name_for(search_, m));
            const std::string near = closest(edited.name, names);
            return error_answer(400, "no gauge '" + edited.name + "' among the modules found" +
                                         (near.empty() ? "" : " (did you mean '" + near + "'?)"));
        }
        list.push_back(std::move(edited));
    }

    // Held from the read to the end, so when two saves bring the same version, the second reads
    // the file the first has changed and gets 409. It guards backed_up_ as well.
    std::lock_guard<std::mutex> hold(save_lock_);
    const std::string file = std::filesystem::path(config_).filename().string();
    const json changed = {{"error", file + " changed on disk since it was read; reload it"},
                          {"conflict", true}};
    // Outside the try blocks below, so an unreadable file reaches answer() as a 500, not a 400.
    const std::string bytes = read_panel_bytes(config_);
    if (panel_file_version(bytes) != version->get<std::string>()) return json_answer(changed, 409);
    PanelEdit edit;
    try {
        edit = edit_window_gauges(bytes, file, window->get<std::string>(), list);
        // What the reader would refuse (a coordinate past its limits, too
        // many gauges) is refused before anything is written.
        parse_panel_config(edit.bytes, file);
    } catch (const HostError& e) {
        // Here the request's content is what failed, so the answer is 400 instead of the 500 that
        // answer() would give.
        return error_answer(400, e.what());
    }
    PanelSave saved;
    try {
        // A backup is asked for until one save has made it; later saves of the session then ask
        // for none.
        saved = save_panel_bytes(config_, bytes, edit.bytes, !backed_up_);
    } catch (const PanelFileChanged&) {
        return json_answer(changed, 409);
    }
    if (!saved.backup.empty()) backed_up_ = true;
    json lines = json::array();
    if (saved.written) lines = edit.lines;
    // The new version goes back so that the page can save again without reading the listing. lines
    // stays empty when nothing was written.
    return json_answer(
        {{"version", panel_file_version(edit.bytes)},
         {"keys", edit.keys},
         {"backup", saved.backup.empty()
                        ? json(nullptr)
                        : json(std::filesystem::path(saved.backup).filename().string())},
         {"written", saved.written},
         {"lines", lines}});
}

}  // namespace gaugehost
