// Fuzzing the served API: any bytes as one HTTP request (method, path,
// query, headers, body) read by the server as from a socket, routed and
// answered, end in a 2xx, 3xx or 4xx answer; never a crash, a hang, a leak
// or a 5xx. The five gauges of dist/ stand behind it, so every frame, set and
// click runs the real modules.
//
//   cmake --build build-fuzz --target web_request_fuzz
//   mkdir -p corpus-web && build-fuzz/tests/fuzz/web_request_fuzz -max_total_time=120 \
//       -max_len=70000 corpus-web tests/fuzz/web_seeds

#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/web/live_panel.h"
#include "host/web/web_server.h"

using namespace gaugehost;

namespace {

// The request bytes as a connection that ends after them.
class BytesStream : public httplib::Stream {
  public:
    explicit BytesStream(const std::string& in) : in_(in) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        const size_t n = std::min(size, in_.size() - at_);
        std::memcpy(ptr, in_.data() + at_, n);
        at_ += n;
        return ssize_t(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        out_.append(ptr, size);
        return ssize_t(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 40000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = kDefaultServePort;
    }
    socket_t socket() const override { return INVALID_SOCKET; }
    const std::string& written() const { return out_; }

  private:
    const std::string& in_;
    size_t at_ = 0;
    std::string out_;
};

// httplib's own request handling, fed from a stream instead of a socket.
class FedServer : public httplib::Server {
  public:
    void answer(httplib::Stream& stream) {
        bool closed = false;
        process_request(stream, true, closed, nullptr);
    }
};

std::vector<std::string> shipped_gauges() {
    std::vector<std::string> files;
    for (const char* name : {"ADI.gau", "QUARVEL_HDG_SEL.gau", "dunmo.flaps.gau",
                             "kestrav_altimeter.gau", "kestrav_compass.gau"})
        files.push_back(std::string(DIST_DIR) + "/" + name);
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static LivePanel panel(shipped_gauges());
    static FedServer server;
    static const bool routed = (route_requests(server, panel), true);
    (void)routed;
    const std::string request(reinterpret_cast<const char*>(data), size);
    BytesStream stream(request);
    server.answer(stream);
    const std::string& out = stream.written();
    // "HTTP/1.1 NNN ..." unless httplib dropped a request it could not read.
    if (out.size() >= 12 && out.compare(0, 5, "HTTP/") == 0) {
        const int status = std::atoi(out.c_str() + 9);
        if (status < 200 || status >= 500) {
            std::fprintf(stderr, "answered %d:\n%.400s\n", status, out.c_str());
            std::abort();
        }
    }
    return 0;
}
