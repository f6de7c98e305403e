#include "host/web/web_server.h"

#include "host/error.h"
#include "host/web/web_api.h"

namespace gaugehost {

namespace {

std::string status_text(int status) {
    switch (status) {
        case 400: return "bad request";
        case 404: return "not found";
        case 405: return "method not allowed";
        case 413: return "the body is over " + std::to_string(kMaxRequestBody) + " bytes";
        case 414: return "the request line is too long";
        case 416: return "range not satisfiable";
        default: return "HTTP status " + std::to_string(status);
    }
}

}  // namespace

void route_requests(httplib::Server& server, LivePanel& panel) {
    // httplib reads no more of a body than this and answers 413 itself.
    server.set_payload_max_length(kMaxRequestBody);
    // A client that stalls mid-request gives its thread back soon.
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    // Header and body go out as two writes: no waiting on the first one.
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1000);
    // An idle keep-alive connection holds a thread; Ctrl-C waits for it.
    server.set_keep_alive_timeout(1);
    const auto answer = [&panel](const httplib::Request& req, httplib::Response& res) {
        ApiRequest request{req.method, req.path, {req.params.begin(), req.params.end()}, req.body};
        ApiResponse response = handle_request(panel, request);
        res.status = response.status;
        res.set_content(std::move(response.body), response.content_type);
        // Frames and state change under the same address.
        res.set_header("Cache-Control", "no-store");
    };
    const std::string any = ".*";
    server.Get(any, answer);
    server.Post(any, answer);
    server.Put(any, answer);
    server.Patch(any, answer);
    server.Delete(any, answer);
    server.Options(any, answer);
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;  // one of our own answers
        res.set_content(error_body(status_text(res.status)),
                        "application/json");
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr thrown) {
            std::string what = "unknown failure";
            try {
                std::rethrow_exception(thrown);
            } catch (const std::exception& e) {
                what = e.what();
            }
            res.status = 500;
            res.set_content(error_body(what), "application/json");
        });
}

WebServer::WebServer(LivePanel& panel) {
    route_requests(server_, panel);
    // httplib's default also sets SO_REUSEPORT, with which a second server
    // binds a port already in use and the two share its connections.
    server_.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

int WebServer::bind(const std::string& host, int port) {
    const int bound = port == 0 ? server_.bind_to_any_port(host)
                                : (server_.bind_to_port(host, port) ? port : -1);
    if (bound < 0) fail(host + ":" + std::to_string(port), "cannot listen there (in use, or not an address of this machine)");
    return bound;
}

void WebServer::run() {
    if (!stop_requested_) server_.listen_after_bind();
    finished_ = true;
}

void WebServer::stop() {
    stop_requested_ = true;
    server_.stop();
}

}  // namespace gaugehost
