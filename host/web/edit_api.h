// The panel editor's side of `gauge-host serve --config panel.cfg --edit`:
// the panel file's windows and gauge lines as JSON, pictures to lay them out
// with, and a save that rewrites the window's gauge lines in place
// (host/panel_config/panel_edit.h). Without --edit every /api/edit path is
// 404.
//
//   GET  /api/edit                      the file, its version (a digest of its
//                                       bytes, read afresh), its windows and
//                                       gauge lines, where the layout puts each
//                                       gauge, and every module the gauge
//                                       search finds; and the run's token
//   GET  /api/edit/background/<i>.png   window i's background as `panel` draws it
//   GET  /api/edit/module/<i>.png       module i's gauge drawn once at the
//                                       simulator's initial values, 1:1
//   POST /api/edit/save                 {"version", "window": "Window00",
//                                       "gauges": [{"key" or null, "name", "x",
//                                       "y", "width", "height"}, ...]}
//
// Safety: a page of another site may send requests to this server, and a
// name it controls may be made to point at 127.0.0.1. So every /api/edit
// request must name this server in its Host header (127.0.0.1:PORT,
// localhost:PORT, [::1]:PORT or the --host address with the port), else 403;
// every request that may change something (any method but GET and HEAD)
// must carry the run's token (X-Gauge-Token, which only GET /api/edit tells,
// and another site's page cannot read) and the Origin http://HOST, else 403.
// No request names a file: a body with "path" or "file" is 403, and the
// server writes only the panel file it was started with.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/panel_config/gauge_search.h"
#include "host/web/web_api.h"

namespace gaugehost {

class EditSession {
  public:
    // `config` the panel file, searched for modules as `search` found them
    // (kept for the run); `window` the number of the window served (none:
    // the first); `host` the address listened on.
    EditSession(std::string config, GaugeSearch search, std::optional<int> window,
                std::string host);

    // The port listened on, once bound; before any request.
    void set_port(int port);
    // 32 hex digits from std::random_device, new each run.
    const std::string& token() const { return token_; }

    // An /api/edit request; any thread.
    ApiResponse answer(const ApiRequest& request);

  private:
    ApiResponse listing();
    ApiResponse background(const std::string& index);
    ApiResponse preview(const std::string& index);
    ApiResponse save(const ApiRequest& request);

    std::string config_;
    GaugeSearch search_;
    std::optional<int> window_;
    std::string host_;
    std::vector<std::string> own_hosts_;  // lower case, with the port
    std::string token_;

    std::mutex save_lock_;  // one save at a time, from reading the file to renaming over it
    bool backed_up_ = false;

    std::mutex preview_lock_;
    struct Preview {
        std::string png, error;
    };
    std::map<size_t, Preview> previews_;
};

}  // namespace gaugehost
