// What `gauge-host serve` answers: the page, and a JSON API over a live
// panel. The transport (host/web/web_server.h) hands every request here as
// method, path, query and body, so the answers can be tested and fuzzed
// without a socket.
//
//   GET  /                         the page (index.html, panel.css, panel.js)
//   GET  /api/gauges               every gauge: id, name, module, size, the
//                                  variables it reads, its mouse areas and
//                                  what each does in words, its place in the
//                                  window, its error if it failed
//   GET  /api/frame/<id>.png       Update then Draw; ?scale=1..4, ?keyed=1 for
//                                  a PNG whose keyed corners are transparent
//   GET  /api/background.png       the panel window's background (--config)
//   GET  /api/variables            every variable: name, token, unit, range,
//                                  value, which gauges read it, and the
//                                  marks a needle's table puts on its range
//   POST /api/set                  {"name": "flaps", "value": 4680}
//   POST /api/click                {"gauge": "QUARVEL_HDG_SEL", "x": 20, "y": 270}
//   GET  /api/hit/<id>?x=20&y=270  what a click there would hit, without clicking
//   POST /api/sweep                {"name": "bank", "seconds": 4} runs a variable
//                                  up and down its range on the server's clock;
//                                  {"name": "bank", "stop": true} ends it
//   GET  /api/stream               the page's WebSocket (host/web/panel_stream.h)
//   GET  /api/stream/stats         the stream's counters: pages, rounds, bytes
//                                  sent and queued
//   /api/edit...                   the panel editor's API, with --edit
//                                  (host/web/edit_api.h)
//
// Errors are JSON {"error": "..."}: 400 for a body or argument that is not
// what the path takes, 404 for an unknown path, gauge or variable, 405 for
// a method the path does not take, 413 for a body over kMaxRequestBody, 500
// with the gauge's own error when its module faulted under emulation, 503
// when the gauge stayed busy with another request (host/web/live_panel.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "host/web/live_panel.h"
#include "host/web/panel_stream.h"

namespace gaugehost {

inline constexpr size_t kMaxRequestBody = 64 * 1024;

struct ApiRequest {
    std::string method;  // "GET", "HEAD", "POST", ...
    std::string path;    // decoded, without the query
    std::multimap<std::string, std::string> query;
    std::string body;
    // Header names in lower case ("host", "origin", "x-gauge-token"), the
    // first of each name.
    std::map<std::string, std::string> headers = {};
};

struct ApiResponse {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
};

class EditSession;

// `stream`, when the panel is served with one, answers /api/stream/stats;
// `edit`, when it is served with --edit, the /api/edit paths.
ApiResponse handle_request(LivePanel& panel, const ApiRequest& request,
                           const PanelStream* stream = nullptr, EditSession* edit = nullptr);

// The stream's text messages: every variable's value and the sweeps under
// way; and the gauges whose error is not the one `told` holds (brought up to
// date), "" when none.
std::string variables_message(const LivePanel& panel);
std::string errors_message(const LivePanel& panel, std::map<std::string, std::string>& told);
// {"feed": "feed lost"} when the feed's words are not those `told` holds
// (brought up to date), "" when they are.
std::string feed_message(const LivePanel& panel, std::string& told);

// A page's message to the server: {"drawn": ROUND}, the round it has drawn.
// Returns the round, or sets `error` to why the text is not such a message.
bool parse_drawn(const std::string& text, uint32_t& round, std::string& error);

// The body of an error answer: {"error": what}.
std::string error_body(const std::string& what);
// The answers the panel's API and the editor's give: a JSON body (text that
// is not UTF-8 replaced, never thrown over), or {"error": what}.
ApiResponse json_answer(const nlohmann::json& body, int status = 200);
ApiResponse error_answer(int status, const std::string& what);

}  // namespace gaugehost
