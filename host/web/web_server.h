// The HTTP side of `gauge-host serve`: our own listener (host/web/
// http_listener.h) takes the connections and waits for each request to
// arrive; cpp-httplib parses and routes it. Every request of any method goes
// to handle_request (host/web/web_api.h), and the requests that httplib
// refuses itself (a malformed request line, a body over the limit) get the
// same JSON error bodies.
#pragma once

#include <httplib.h>

#include <atomic>
#include <string>

#include "host/web/http_listener.h"
#include "host/web/live_panel.h"
#include "host/web/panel_stream.h"
#include "host/web/web_api.h"

namespace gaugehost {

inline constexpr int kDefaultServePort = 8098;

// Routes and limits of a server answering for `panel` (and `stream`, and
// `edit` with --edit), which outlive it.
void route_requests(httplib::Server& server, LivePanel& panel, const PanelStream* stream = nullptr,
                    EditSession* edit = nullptr);

class WebServer {
  public:
    explicit WebServer(LivePanel& panel, ListenLimits limits = {}, StreamLimits stream = {},
                       EditSession* edit = nullptr);
    // Binds host:port (port 0: a free port); returns the port. Throws
    // HostError naming the address when it cannot.
    int bind(const std::string& host, int port);
    // Answers requests until stop(); the requests under way are finished.
    void run();
    // From any thread, before or during run().
    void stop();
    bool finished() const { return finished_; }

  private:
    // httplib's parsing and routing of one request on a connection our
    // listener holds (its own listen() is not used).
    class Router : public httplib::Server {
      public:
        bool answer(httplib::Stream& stream, bool last, bool& client_closes) {
            return process_request(stream, last, client_closes, nullptr);
        }
    };

    // Destroyed after the listener, whose workers may still reach it.
    PanelStream stream_;
    Router router_;
    HttpListener listener_;
    std::atomic<bool> finished_{false};
};

}  // namespace gaugehost
