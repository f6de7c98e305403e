/*
 * Turns each HTTP request on a connection into one call of handle_request and puts the answer in
 * the connection's output buffer. The listener's callback first offers the connection to the panel
 * stream; only if that is no stream request does it wrap the connection in a ConnectionStream and
 * let httplib parse and route it. Its return value tells the listener whether to keep the
 * connection for another request. Input and output both live in HttpConnection, so what is still
 * unread or unsent outlasts the wrapper made for one request.
 */
#include "host/web/web_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "host/error.h"
#include "host/text_match.h"
#include "host/web/web_api.h"

namespace gaugehost {

namespace {

// One connection as httplib reads and writes it: the bytes the listener
// has read first, then the socket, never past the request's deadline; what
// is written goes out at once as far as the socket takes it, the rest is
// left for the listener to send.
class ConnectionStream : public httplib::Stream {
  public:
    explicit ConnectionStream(HttpConnection& c) : c_(c) {}

    bool is_readable() const override { return c_.has_bytes() || wait(POLLIN, 0); }
    bool is_writable() const override { return true; }

    // A short count is normal: with 10 buffered bytes and room for 4096 it returns 10 and does not
    // touch the socket until the next call.
    ssize_t read(char* ptr, size_t size) override {
        if (c_.has_bytes()) {
            const size_t n = std::min(size, c_.in.size() - c_.in_used);
            std::memcpy(ptr, c_.in.data() + c_.in_used, n);
            c_.in_used += n;
            return ssize_t(n);
        }
        send_what_fits();  // a "100 Continue" the client waits for
        // The time left is computed anew on each pass against one fixed moment, so retries cannot
        // stretch the deadline. It is cut to whole milliseconds: with 0.6 ms left the read already
        // fails. A return of 0 means that the client closed its end.
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                c_.read_deadline - ListenClock::now());
            if (left.count() <= 0 || !wait(POLLIN, int(left.count()))) return -1;
            const ssize_t n = recv(c_.fd, ptr, size, 0);
            if (n >= 0) return n;
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        }
    }

    ssize_t write(const char* ptr, size_t size) override {
        // Reports the full size whatever the socket took, so a slow client makes `out` grow
        // instead of blocking this thread.
        c_.out.append(ptr, size);
        send_what_fits();
        return ssize_t(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.peer;
        port = c_.peer_port;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.local;
        port = c_.local_port;
    }
    socket_t socket() const override { return c_.fd; }

  private:
    bool wait(short events, int milliseconds) const {
        pollfd p{c_.fd, events, 0};
        return ::poll(&p, 1, milliseconds) > 0;
    }
    void send_what_fits() {
        while (c_.out_sent < c_.out.size()) {
            const ssize_t n = send(c_.fd, c_.out.data() + c_.out_sent, c_.out.size() - c_.out_sent,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            // A full socket and a failed one both end here with out_sent kept, so the next attempt
            // goes on at the first unsent byte: after 300 of 1000 bytes, at offset 300.
            if (n <= 0) return;
            c_.out_sent += size_t(n);
        }
        c_.out.clear();
        c_.out_sent = 0;
    }

    HttpConnection& c_;
};

std::string status_text(int status) {
    switch (status) {
        case 400:
            return "bad request";
        case 404:
            return "not found";
        case 405:
            return "method not allowed";
        case 413:
            return "the body is over " + std::to_string(kMaxRequestBody) + " bytes";
        case 414:
            return "the request line is too long";
        case 416:
            return "range not satisfiable";
        default:
            return "HTTP status " + std::to_string(status);
    }
}

}  // namespace

void route_requests(httplib::Server& server, LivePanel& panel, const PanelStream* stream,
                    EditSession* edit) {
    // httplib reads no more of a body than this and answers 413 itself.
    server.set_payload_max_length(kMaxRequestBody);
    const auto answer = [&panel, stream, edit](const httplib::Request& req,
                                               httplib::Response& res) {
        ApiRequest request{
            req.method, req.path, {req.params.begin(), req.params.end()}, req.body, {}};
        // emplace leaves an existing key alone, which is what keeps the first of a repeated
        // header.
        for (const auto& [name, value] : req.headers)
            request.headers.emplace(ascii_lower(name), value);
        ApiResponse response = handle_request(panel, request, stream, edit);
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
        res.set_content(error_body(status_text(res.status)), "application/json");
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

WebServer::WebServer(LivePanel& panel, ListenLimits limits, StreamLimits stream, EditSession* edit)
    : stream_(panel, stream),
      listener_(
          [&] {
              // Overrides whatever limit the caller passed, so the listener and httplib cannot
              // disagree on the largest body.
              limits.body_bytes = kMaxRequestBody;
              return limits;
          }(),
          [this](HttpConnection& c) {
              std::string refusal;
              // The stream sees the unread bytes without consuming them: in_used stays put, and
              // httplib can still parse the same request from its first byte.
              const std::string_view head = std::string_view(c.in).substr(c.in_used);
              switch (stream_.adopt(c.fd, head, refusal)) {
                  case PanelStream::Adopted::taken:
                      c.fd = -1;  // the stream's now
                      return false;
                  case PanelStream::Adopted::refused:
                      c.out = std::move(refusal);
                      return false;
                  case PanelStream::Adopted::not_a_stream:
                      break;
              }
              ConnectionStream stream(c);
              // Counted before the comparison, so the request that reaches kRequestsPerConnection
              // is still answered, with httplib told that it is the last.
              const bool last = ++c.answered >= HttpListener::kRequestsPerConnection;
              bool client_closes = false;
              const bool answered = router_.answer(stream, last, client_closes);
              return answered && !client_closes && !last;
          }) {
    route_requests(router_, panel, &stream_, edit);
}

int WebServer::bind(const std::string& host, int port) {
    const int bound = listener_.bind(host, port);
    if (bound < 0) {
        fail(host + ":" + std::to_string(port),
             "cannot listen there (in use, or not an address of this machine)");
    }
    return bound;
}

void WebServer::run() {
    listener_.run();
    // Set only once the listener's run() has returned, so finished() stays false while a stop() is
    // still taking effect.
    finished_ = true;
}

void WebServer::stop() {
    listener_.stop();
    stream_.stop();
}

}  // namespace gaugehost
