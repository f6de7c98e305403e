/*
 * Answers the panel's HTTP requests and writes the JSON texts exchanged with its pages.
 * handle_request() limits the body and hands over to route(), which picks a handler by path and
 * method; the handler checks its input, calls the LivePanel and wraps the outcome with
 * json_answer(), error_answer() or PNG bytes. Malformed input gives 400, an unknown gauge,
 * variable or path 404, and a drawing or click that fails 500, or 503 when the panel reports
 * itself busy. The message functions at the end do not pass through route(): two of them compare
 * the panel with what the caller was last told and return an empty string when nothing is new.
 */
#include "host/web/web_api.h"

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

#include "host/error.h"
#include "host/web/edit_api.h"
#include "host/web/page_assets.h"
#include "host/web/png_stream.h"

namespace gaugehost {

namespace {

using nlohmann::json;

// A range and step for a token no table row names: the sliders still work.
constexpr double kUnknownMin = -1000, kUnknownMax = 1000, kUnknownStep = 1;

// Text from a request that is not UTF-8 (a path, a name) is replaced in
// answers, never thrown over.
std::string dump(const json& body) {
    // An indent of -1 keeps the JSON on one line. The default error handler would throw on invalid
    // UTF-8, while `replace` puts U+FFFD in its place.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Returns null for a token without a table row; callers then fall back to an empty unit and
// meaning and to the kUnknown range.
const VariableInfo* variable_row(int32_t token) {
    for (const VariableInfo& v : known_variables()) {
        if (v.token == token) return &v;
    }
    return nullptr;
}

json gauges_json(LivePanel& panel, bool editable) {
    // Held until the function returns, so that the card fields are read under one hold.
    const auto facts = panel.hold_facts();
    json gauges = json::array();
    for (const auto& owned : panel.cards()) {
        const GaugeCard& card = *owned;
        json variables = json::array();
        for (int32_t token : card.tokens) variables.push_back(variable_label(token));
        json mouse = json::array();
        // Areas and their words are matched by index; an area beyond the end of area_words gets an
        // empty "does".
        for (size_t i = 0; i < card.mouse.size(); ++i) {
            const MouseArea& a = card.mouse[i];
            mouse.push_back({{"x", a.x},
                             {"y", a.y},
                             {"width", a.record.width},
                             {"height", a.record.height},
                             {"depth", a.depth},
                             {"clickable", a.clickable()},
                             {"cursor", a.record.cursor},
                             {"help_id", a.record.help_id},
                             {"event_id", a.record.event_id},
                             {"calls_function", a.record.function != 0},
                             {"does", i < card.area_words.size() ? card.area_words[i] : ""}});
        }
        json g = {{"id", card.id},
                  {"name", card.name},
                  {"module", card.module},
                  {"file", card.path},
                  {"width", card.width},
                  {"height", card.height},
                  {"width_hint", card.width_hint},
                  {"variables", variables},
                  {"mouse", mouse},
                  {"keyed", card.keyed},
                  {"frame", "/api/frame/" + card.id + ".png"},
                  {"error", panel.error(card)}};
        // "place" is present in either case, as an object or as null, so a reader can test its
        // value instead of looking for the key.
        if (card.place) {
            g["place"] = {{"x", card.place->x},
                          {"y", card.place->y},
                          {"width", card.place->width},
                          {"height", card.place->height},
                          {"clip",
                           {{"x", card.place->clip_x},
                            {"y", card.place->clip_y},
                            {"width", card.place->clip_width},
                            {"height", card.place->clip_height}}}};
        } else {
            g["place"] = nullptr;
        }
        gauges.push_back(std::move(g));
    }
    // Stays null for a panel without a window background; /api/background.png answers 404 in the
    // same case.
    json window = nullptr;
    if (panel.background()) {
        window = {{"title", panel.background()->title},
                  {"width", panel.background()->frame.width},
                  {"height", panel.background()->frame.height},
                  {"background", "/api/background.png"}};
    }
    return {
        {"gauges", gauges}, {"window", window}, {"version", panel.version()}, {"edit", editable}};
}

// Where the first card with a needle table for the token puts the table's
// values on the slider: rows the slider cannot reach are left out.
json slider_marks(LivePanel& panel, int32_t token, double min, double max) {
    // Reads the cards' marks without taking a hold itself; variables_json() calls it while its own
    // is in force.
    json marks = json::array();
    for (const auto& card : panel.cards()) {
        auto rows = card->marks.find(token);
        if (rows == card->marks.end()) continue;
        for (const NeedleMark& m : rows->second) {
            // A mark without a variable value has no position on the slider and is skipped as
            // well. Both ends of the range are included.
            if (!m.variable_value || *m.variable_value < min || *m.variable_value > max) continue;
            marks.push_back({{"value", *m.variable_value}, {"label", mark_label(m.table_value)}});
        }
        // Only the first card that has a table for the token counts, even if none of its rows fell
        // inside the range; marks of several gauges are never mixed.
        break;
    }
    return marks;
}

json variables_json(LivePanel& panel) {
    const auto facts = panel.hold_facts();
    const std::map<int32_t, double> values = panel.variables();
    // The union of tokens that have a value and tokens that some card reads, so a variable read
    // but not yet set is listed too.
    std::set<int32_t> tokens;
    for (const auto& [token, value] : values) tokens.insert(token);
    for (const auto& card : panel.cards()) tokens.insert(card->tokens.begin(), card->tokens.end());
    json list = json::array();
    // Table order first (the order the README lists), then any other token.
    std::vector<int32_t> order;
    for (const VariableInfo& v : known_variables()) order.push_back(v.token);
    // The set iterates in ascending order, so tokens outside the table follow it sorted by number.
    // Those with a row are already in the list and would otherwise appear twice.
    for (int32_t token : tokens) {
        if (!variable_row(token)) order.push_back(token);
    }
    for (int32_t token : order) {
        const VariableInfo* row = variable_row(token);
        json readers = json::array();
        for (const auto& card : panel.cards()) {
            for (int32_t t : card->tokens) {
                if (t == token) readers.push_back(card->id);
            }
        }
        // A token that only a card or the table mentions has no entry in `values` and is reported
        // as 0.
        auto value = values.find(token);
        const double min = row ? row->min : kUnknownMin, max = row ? row->max : kUnknownMax;
        list.push_back({{"name", variable_label(token)},
                        {"token", token},
                        {"unit", row ? row->unit : ""},
                        {"meaning", row ? row->meaning : ""},
                        {"min", min},
                        {"max", max},
                        {"step", row ? row->step : kUnknownStep},
                        {"value", value == values.end() ? 0.0 : value->second},
                        {"read_by", readers},
                        {"marks", slider_marks(panel, token, min, max)}});
    }
    return {{"variables", list}, {"version", panel.version()}};
}

// A query argument as a whole number in [low, high], or the default.
bool query_number(const ApiRequest& request, const std::string& key, long low, long high,
                  long fallback, long& out) {
    // The fallback is not checked against the range, which lets a caller pass a value outside it
    // to recognise a missing argument, as hit_answer() does with -1.
    auto it = request.query.find(key);
    if (it == request.query.end()) {
        out = fallback;
        return true;
    }
    const std::string& text = it->second;
    // At most nine characters means at most 999999999, which fits even a 32-bit long, so strtol
    // cannot overflow.
    if (text.empty() || text.size() > 9) return false;
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it cannot use: "12a" leaves `end` at the 'a' and is
    // refused, and so is a lone "-", where nothing was converted. `out` is not written on failure.
    if (*end != '\0' || n < low || n > high) return false;
    out = n;
    return true;
}

ApiResponse frame_answer(LivePanel& panel, const ApiRequest& request, const std::string& id) {
    GaugeCard* card = panel.find(id);
    if (!card) return error_answer(404, "no gauge '" + id + "' on this panel");
    long scale = 1, keyed = 0;
    // A missing argument takes its default, scale 1 and keyed 0; one that is present but invalid
    // is refused, not clamped.
    if (!query_number(request, "scale", 1, 4, 1, scale))
        return error_answer(400, "scale takes a whole number from 1 to 4");
    if (!query_number(request, "keyed", 0, 1, 0, keyed))
        return error_answer(400, "keyed takes 0 or 1");
    // Comes before the drawing, so that variables being swept have been moved on by the time the
    // frame is asked for.
    panel.advance_sweeps();
    CardFrame drawn = panel.frame(*card, keyed != 0);
    // Busy is kept apart from failure: 503 tells the client that the same request may work later,
    // 500 that the drawing itself went wrong.
    if (!drawn.error.empty())
        return error_answer(drawn.busy ? 503 : 500, card->id + ": " + drawn.error);
    // The cast loses nothing, as scale was held to 1 to 4 above.
    return {200, "image/png", encode_png(drawn.frame, uint32_t(scale), drawn.coverage)};
}

// The JSON object a POST carries, or an error answer.
bool parse_object(const ApiRequest& request, json& out, ApiResponse& error) {
    // With exceptions turned off, a syntax error comes back as a discarded value, which has to be
    // tested before the value is used.
    out = json::parse(request.body, nullptr, false);
    if (out.is_discarded()) {
        error = error_answer(400, "the body is not JSON");
        return false;
    }
    if (!out.is_object()) {
        error = error_answer(400, "the body is not a JSON object");
        return false;
    }
    return true;
}

ApiResponse set_answer(LivePanel& panel, const ApiRequest& request) {
    json body;
    ApiResponse error;
    // `error` is filled only when parse_object() returns false; otherwise `body` is known to be an
    // object and find() can be used on it.
    if (!parse_object(request, body, error)) return error;
    auto name = body.find("name");
    auto value = body.find("value");
    // A token has to be written as a string too: a bare JSON number under "name" is refused here,
    // before variable_token() sees it.
    if (name == body.end() || !name->is_string())
        return error_answer(400, "set takes {\"name\": variable name or token, \"value\": number}");
    if (value == body.end() || !value->is_number())
        return error_answer(400, "\"value\" is not a number");
    const double number = value->get<double>();
    if (!std::isfinite(number)) return error_answer(400, "\"value\" is not a finite number");
    const std::string text = name->get<std::string>();
    const std::optional<int32_t> token = variable_token(text);
    if (!token) return error_answer(404, "no variable '" + text + "'");
    panel.set(*token, number);
    // The value is read back after the set, so the answer shows what the panel now holds and not
    // merely what was asked for.
    return json_answer({{"name", variable_label(*token)},
                        {"token", *token},
                        {"value", panel.get(*token)},
                        {"version", panel.version()}});
}

// A whole number that fits in int32, written as a JSON integer or as an
// integral number (20.0).
bool whole_number(const json& value, int64_t& out) {
    if (value.is_number_integer()) {
        // The parser stores non-negative integers as unsigned. They are compared in that type
        // first, because a value above INT64_MAX would not survive conversion to int64_t.
        if (value.is_number_unsigned()) {
            const uint64_t u = value.get<uint64_t>();
            if (u > uint64_t(INT32_MAX)) return false;
            out = int64_t(u);
            return true;
        }
        // Only signed integers reach this point. `out` is written before the range test, so its
        // content means nothing when the result is false.
        out = value.get<int64_t>();
        return out >= INT32_MIN && out <= INT32_MAX;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 20.0 equals its floor and passes, while 20.5 has the floor 20 and fails. The bound is
        // tested before the cast below, since converting a double that does not fit an integer
        // type is undefined.
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 2147483647.0) return false;
        out = int64_t(d);
        return true;
    }
    return false;
}

ApiResponse hit_answer(LivePanel& panel, const ApiRequest& request, const std::string& id) {
    GaugeCard* card = panel.find(id);
    if (!card) return error_answer(404, "no gauge '" + id + "' on this panel");
    long x = 0, y = 0;
    // -1 lies outside the accepted 0 to 65535, so after a successful parse a negative x or y can
    // only mean that the argument was missing. Whether the point lies inside the gauge is not
    // checked here.
    if (!query_number(request, "x", 0, 65535, -1, x) ||
        !query_number(request, "y", 0, 65535, -1, y) || x < 0 || y < 0)
        return error_answer(400, "hit takes ?x=N&y=N, whole gauge pixels");
    const CardHit h = panel.hit(*card, int32_t(x), int32_t(y));
    if (!h.error.empty()) return error_answer(h.busy ? 503 : 500, card->id + ": " + h.error);
    std::string does;
    {
        // The hold begins only after panel.hit() has returned and covers just the copying of the
        // words. An area that is negative or past the list leaves `does` empty.
        const auto facts = panel.hold_facts();
        if (h.hit.area >= 0 && size_t(h.hit.area) < card->area_words.size())
            does = card->area_words[size_t(h.hit.area)];
    }
    return json_answer({{"area", h.hit.area},
                        {"cursor", h.hit.cursor},
                        {"help_id", h.hit.help_id},
                        {"does", does}});
}

ApiResponse click_answer(LivePanel& panel, const ApiRequest& request) {
    json body;
    ApiResponse error;
    if (!parse_object(request, body, error)) return error;
    auto gauge = body.find("gauge");
    auto x = body.find("x");
    auto y = body.find("y");
    // For x and y only presence is checked here; whole_number() below decides on their type and
    // range.
    if (gauge == body.end() || !gauge->is_string() || x == body.end() || y == body.end())
        return error_answer(400, "click takes {\"gauge\": id, \"x\": pixel, \"y\": pixel}");
    int64_t px = 0, py = 0;
    if (!whole_number(*x, px) || !whole_number(*y, py))
        return error_answer(400, "\"x\" and \"y\" are whole gauge pixels");
    const std::string id = gauge->get<std::string>();
    GaugeCard* card = panel.find(id);
    if (!card) return error_answer(404, "no gauge '" + id + "' on this panel");
    uint32_t width = 0, height = 0;
    {
        // The size is copied out in a block of its own, so the hold has ended before panel.click()
        // is called.
        const auto facts = panel.hold_facts();
        width = card->width;
        height = card->height;
    }
    // With a width of 0 no pixel could be inside, so the card's own error is reported instead of a
    // misleading "outside the gauge".
    if (width == 0) return error_answer(500, card->id + ": " + panel.error(*card));
    // The coordinates are still 64-bit here, so comparing them with the unsigned sizes is exact:
    // in a gauge 100 wide, 99 is the last valid x and 100 is refused.
    if (px < 0 || py < 0 || px >= width || py >= height) {
        return error_answer(400, "(" + std::to_string(px) + ", " + std::to_string(py) +
                                     ") is outside the gauge, which is " + std::to_string(width) +
                                     " x " + std::to_string(height));
    }
    // Narrowing is exact because whole_number() only lets int32 values through.
    const CardClick click = panel.click(*card, int32_t(px), int32_t(py));
    if (!click.error.empty())
        return error_answer(click.busy ? 503 : 500, card->id + ": " + click.error);
    json events = json::array();
    for (const KeyEventRecord& e : click.result.events) {
        // Null for an event id without an entry; the event is still listed, with an empty name.
        const KeyEventInfo* info = key_event_info(e.event_id);
        events.push_back({{"event_id", e.event_id},
                          {"hex", hex32(e.event_id, 5)},
                          {"name", info ? info->name : ""},
                          {"value", e.value},
                          {"known", e.known}});
    }
    json changed = json::array();
    // These are the variables the click itself reported as changed, with their values on either
    // side of it.
    for (const VariableChange& c : click.changed) {
        changed.push_back({{"name", variable_label(c.token)},
                           {"token", c.token},
                           {"before", c.before},
                           {"after", c.after}});
    }
    return json_answer({{"gauge", card->id},
                        {"clicked", click.result.clicked},
                        {"cursor", click.result.cursor},
                        {"help_id", click.result.help_id},
                        {"events", events},
                        {"changed", changed},
                        {"version", panel.version()}});
}

ApiResponse sweep_answer(LivePanel& panel, const ApiRequest& request) {
    json body;
    ApiResponse error;
    if (!parse_object(request, body, error)) return error;
    auto name = body.find("name");
    if (name == body.end() || !name->is_string())
        return error_answer(400,
                            "sweep takes {\"name\": variable, \"seconds\": each way} or "
                            "{\"name\": variable, \"stop\": true}");
    const std::string text = name->get<std::string>();
    // Resolved before "stop" is looked at, so stopping a sweep also needs a variable name that
    // resolves.
    const std::optional<int32_t> token = variable_token(text);
    if (!token) return error_answer(404, "no variable '" + text + "'");
    auto stop = body.find("stop");
    if (stop != body.end() && !stop->is_boolean())
        return error_answer(400, "\"stop\" is true or false");
    // "stop": false acts like leaving it out and starts a sweep. When it is true, "seconds" is
    // neither used nor checked.
    if (stop != body.end() && stop->get<bool>()) {
        panel.stop_sweep(*token);
    } else {
        // Used when the body names no time; a time that is given must lie from 0.1 to 3600, both
        // included.
        double seconds = 4;
        auto given = body.find("seconds");
        if (given != body.end()) {
            if (!given->is_number() || !std::isfinite(given->get<double>()) ||
                given->get<double>() < 0.1 || given->get<double>() > 3600)
                return error_answer(400, "\"seconds\" is a number from 0.1 to 3600");
            seconds = given->get<double>();
        }
        // The sweep runs over the same range that variables_json() gives the slider, including
        // -1000 to 1000 for a token without a row.
        const VariableInfo* row = variable_row(*token);
        panel.start_sweep(*token, row ? row->min : kUnknownMin, row ? row->max : kUnknownMax,
                          seconds);
    }
    // Lists the sweeps as they stand after the change, those of other variables included, not just
    // the one named in the request.
    json sweeping = json::array();
    for (int32_t t : panel.sweeping()) sweeping.push_back(variable_label(t));
    return json_answer({{"sweeping", sweeping}, {"version", panel.version()}});
}

json stats_json(const StreamStats& s) {
    return {{"clients", s.clients},
            {"connected", s.connected},
            {"dropped", s.dropped},
            {"refused", s.refused},
            {"rounds", s.rounds},
            {"messages", s.messages},
            {"bytes", s.bytes},
            {"queued_bytes", s.queued_bytes},
            {"largest_queue", s.largest_queue},
            {"store_bytes", s.store_bytes}};
}

const char* content_type_of(const std::string& path) {
    auto ends = [&](const char* ext) {
        const std::string e = ext;
        // The length test comes first, because for a path shorter than the extension the
        // subtraction would wrap around. The match is case-sensitive, so ".PNG" falls through to
        // the generic type.
        return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    return "application/octet-stream";
}

// Tests the paths in order and returns at the first match. `stream` and `edit` may be null, when
// the panel is served without a stream or without editing; their paths then answer 404.
ApiResponse route(LivePanel& panel, const ApiRequest& request, const PanelStream* stream,
                  EditSession* edit) {
    const std::string& path = request.path;
    // HEAD is routed like GET and does the same work; handle_request() drops the body afterwards.
    const bool get = request.method == "GET" || request.method == "HEAD";
    const bool post = request.method == "POST";
    // Returns an answer only when the method is refused. Handlers start with `if (auto no =
    // only(...)) return *no;`, so an empty result means carry on.
    auto only = [&](bool allowed, const char* methods) -> std::optional<ApiResponse> {
        if (allowed) return std::nullopt;
        return error_answer(405, path + " takes " + methods + ", not " + request.method);
    };

    // rfind with position 0 can match only at the start, which makes it a prefix test. Other paths
    // are looked up by exact name among the built-in assets, so no file is opened for them here.
    if (path.rfind("/api/", 0) != 0) {
        const std::string asset = path == "/" ? "/index.html" : path;
        for (const PageAsset& a : page_assets()) {
            if (a.path != asset) continue;
            if (auto no = only(get, "GET")) return *no;
            return {200, content_type_of(asset), std::string(a.bytes)};
        }
        return error_answer(404, "nothing at " + path);
    }
    // The whole subtree goes to the edit session, which receives the request before any method
    // check. The slash in the prefix keeps a path such as /api/editor out.
    if (path == "/api/edit" || path.rfind("/api/edit/", 0) == 0) {
        if (!edit) return error_answer(404, "this server was not started with --edit");
        return edit->answer(request);
    }
    if (path == "/api/gauges") {
        if (auto no = only(get, "GET")) return *no;
        // Pages learn from this flag whether the edit paths will answer.
        return json_answer(gauges_json(panel, edit != nullptr));
    }
    if (path == "/api/variables") {
        if (auto no = only(get, "GET")) return *no;
        return json_answer(variables_json(panel));
    }
    if (path == "/api/set") {
        if (auto no = only(post, "POST")) return *no;
        return set_answer(panel, request);
    }
    if (path == "/api/click") {
        if (auto no = only(post, "POST")) return *no;
        return click_answer(panel, request);
    }
    if (path == "/api/sweep") {
        if (auto no = only(post, "POST")) return *no;
        return sweep_answer(panel, request);
    }
    if (path == "/api/stream") {
        // The upgrade is taken before it gets here (host/web/web_server.cpp).
        if (auto no = only(get, "GET")) return *no;
        return error_answer(400, "/api/stream is a WebSocket: open it with an upgrade request");
    }
    if (path == "/api/stream/stats") {
        if (auto no = only(get, "GET")) return *no;
        if (!stream) return error_answer(404, "this panel is not served with a stream");
        return json_answer(stats_json(stream->stats()));
    }
    if (path == "/api/background.png") {
        if (auto no = only(get, "GET")) return *no;
        if (!panel.background()) return error_answer(404, "this panel has no window background");
        // Encoded at scale 1 and without coverage, unlike the gauge frames.
        return {200, "image/png", encode_png(panel.background()->frame, 1)};
    }
    const std::string hits = "/api/hit/";
    // The size test demands at least one character of id; a bare "/api/hit/" falls through to the
    // 404 at the end.
    if (path.rfind(hits, 0) == 0 && path.size() > hits.size()) {
        if (auto no = only(get, "GET")) return *no;
        return hit_answer(panel, request, path.substr(hits.size()));
    }
    const std::string frames = "/api/frame/", png = ".png";
    // Longer than prefix and suffix together, so the id is never empty and the length computed for
    // substr cannot wrap.
    if (path.rfind(frames, 0) == 0 && path.size() > frames.size() + png.size() &&
        path.compare(path.size() - png.size(), png.size(), png) == 0) {
        if (auto no = only(get, "GET")) return *no;
        // "/api/frame/a.png" has 16 characters; less 11 for the prefix and 4 for ".png", one is
        // left, the id "a".
        return frame_answer(panel, request,
                            path.substr(frames.size(), path.size() - frames.size() - png.size()));
    }
    return error_answer(404, "nothing at " + path);
}

}  // namespace

// Error answers carry an object with the single key "error". Quotes or broken UTF-8 in `what` are
// dealt with by dump(), so callers can insert request text as it came.
std::string error_body(const std::string& what) { return dump(json{{"error", what}}); }

ApiResponse json_answer(const json& body, int status) {
    return {status, "application/json", dump(body)};
}

ApiResponse error_answer(int status, const std::string& what) {
    return {status, "application/json", error_body(what)};
}

// Writes `round` on success and `error` on failure, and leaves the other one untouched.
bool parse_drawn(const std::string& text, uint32_t& round, std::string& error) {
    const json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        error = "a message to the server is a JSON object, {\"drawn\": round}";
        return false;
    }
    // Only a non-negative integer literal is stored as unsigned, so -1, 5.0 and "5" are refused.
    // The limit matches the 32 bits in which a rows message carries its round, and the size test
    // turns away an object with further keys.
    auto drawn = message.find("drawn");
    if (drawn == message.end() || !drawn->is_number_unsigned() ||
        drawn->get<uint64_t>() > UINT32_MAX || message.size() != 1) {
        error = "the page's message says only {\"drawn\": round}, the round it drew";
        return false;
    }
    round = uint32_t(drawn->get<uint64_t>());
    return true;
}

std::string variables_message(const LivePanel& panel) {
    // Created as an object so that a panel without variables sends {} and not null; the array
    // below is set up for the same reason.
    json values = json::object();
    for (const auto& [token, value] : panel.variables()) values[variable_label(token)] = value;
    json sweeping = json::array();
    for (int32_t t : panel.sweeping()) sweeping.push_back(variable_label(t));
    // A page builds itself again when the count of reloads moves.
    return dump({{"variables", values}, {"sweeping", sweeping}, {"reloads", panel.reloads()}});
}

// `told` belongs to the caller and has to be kept from call to call. It is updated as soon as a
// message is made, so the same status is not reported twice in a row.
std::string feed_message(const LivePanel& panel, std::string& told) {
    const std::string status = panel.feed_status();
    if (status == told) return "";
    told = status;
    return dump({{"feed", status}});
}

std::string errors_message(const LivePanel& panel, std::map<std::string, std::string>& told) {
    json errors = json::object();
    for (const auto& card : panel.cards()) {
        const std::string error = panel.error(*card);
        // operator[] adds an empty string for a card not seen before, so a card that starts
        // without an error is not mentioned. When an error goes away, the empty text differs from
        // the known one and is sent, which tells the page to clear it.
        std::string& known = told[card->id];
        if (error == known) continue;
        known = error;
        errors[card->id] = error;
    }
    // Cards whose error did not change are left out, so a reader has to merge the message into
    // what it already knows.
    return errors.empty() ? "" : dump({{"errors", errors}});
}

// The size limit comes before routing, so an oversized body is never parsed; one of exactly
// kMaxRequestBody bytes is still accepted. A HEAD request is routed in full and only then loses
// its body, which leaves it the status and content type that GET would have had.
ApiResponse handle_request(LivePanel& panel, const ApiRequest& request, const PanelStream* stream,
                           EditSession* edit) {
    if (request.body.size() > kMaxRequestBody)
        return error_answer(413, "the body is over " + std::to_string(kMaxRequestBody) + " bytes");
    ApiResponse answer = route(panel, request, stream, edit);
    if (request.method == "HEAD") answer.body.clear();
    return answer;
}

}  // namespace gaugehost
