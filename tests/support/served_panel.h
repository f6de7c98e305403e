// A live panel served on 127.0.0.1 at a free port for the life of a test,
// by the server `gauge-host serve` runs, and what its answers carry. For the
// web_ suites only (they link the web room).
#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/web/live_panel.h"
#include "host/web/web_server.h"

namespace testserve {

class Served {
  public:
    explicit Served(const std::vector<std::string>& files, gaugehost::ListenLimits limits = {},
                    gaugehost::ModuleOptions options = {})
        : panel_(std::make_unique<gaugehost::LivePanel>(files, options)), server_(*panel_, limits) {
        port_ = server_.bind("127.0.0.1", 0);
        thread_ = std::thread([this] { server_.run(); });
    }
    ~Served() {
        while (!server_.finished()) {
            server_.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        thread_.join();
    }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_connection_timeout(5);
        c.set_read_timeout(10);
        return c;
    }
    gaugehost::LivePanel& panel() { return *panel_; }
    int port() const { return port_; }

  private:
    std::unique_ptr<gaugehost::LivePanel> panel_;
    gaugehost::WebServer server_;
    int port_ = 0;
    std::thread thread_;
};

struct Answer {
    int status = 0;
    std::string type, body;
};

inline Answer send(httplib::Client& c, const std::string& method, const std::string& path,
                   const std::string& body = "") {
    httplib::Result r = method == "GET"      ? c.Get(path)
                        : method == "POST"   ? c.Post(path, body, "application/json")
                        : method == "PUT"    ? c.Put(path, body, "application/json")
                        : method == "DELETE" ? c.Delete(path)
                                             : c.Options(path);
    if (!r) return {-1, "", "no answer: " + httplib::to_string(r.error())};
    return {r->status, r->get_header_value("Content-Type"), r->body};
}

}  // namespace testserve
