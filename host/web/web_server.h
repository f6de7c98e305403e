// The HTTP side of `gauge-host serve`, on cpp-httplib: every request of any
// method goes to handle_request (host/web/web_api.h), and the requests that
// httplib refuses itself (a malformed request line, a body over the limit)
// get the same JSON error bodies.
#pragma once

#include <httplib.h>

#include <atomic>
#include <string>

#include "host/web/live_panel.h"

namespace gaugehost {

inline constexpr int kDefaultServePort = 8098;

// Routes, limits and timeouts of a server answering for `panel`, which
// outlives it.
void route_requests(httplib::Server& server, LivePanel& panel);

class WebServer {
  public:
    explicit WebServer(LivePanel& panel);
    // Binds host:port (port 0: a free port); returns the port. Throws
    // HostError naming the address when it cannot.
    int bind(const std::string& host, int port);
    // Answers requests until stop(); the requests under way are finished.
    void run();
    // From any thread. Called before run() has begun listening, it may
    // come too early to end it: call it until finished().
    void stop();
    bool finished() const { return finished_; }

  private:
    httplib::Server server_;
    std::atomic<bool> stop_requested_{false}, finished_{false};
};

}  // namespace gaugehost
