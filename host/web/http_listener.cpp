#include "host/web/http_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace gaugehost {

namespace {

constexpr size_t kReadChunk = 16 * 1024;

std::string lower(std::string text) {
    for (char& ch : text) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Numeric address and port of a socket address.
void numeric(const sockaddr_storage& address, socklen_t size, std::string& host, int& port) {
    char text[NI_MAXHOST] = "", service[NI_MAXSERV] = "";
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), size, text, sizeof text, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        host = text;
        port = std::atoi(service);
    }
}

// The connections this process may hold: each is a file, and a few files
// stay for the modules, the listener and the standard streams.
size_t file_limit() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return files.rlim_cur > 128 ? size_t(files.rlim_cur) - 64 : 16;
}

}  // namespace

HttpListener::HttpListener(ListenLimits limits, Serve serve)
    : limits_(limits), serve_(std::move(serve)) {
    limits_.connections = std::max<size_t>(1, std::min(limits_.connections, file_limit()));
    limits_.workers = std::max<size_t>(1, limits_.workers);
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

HttpListener::~HttpListener() {
    stop();
    for (std::thread& t : workers_) {
        if (t.joinable()) t.join();
    }
    for (Owned& c : polled_) {
        if (c) ::close(c->fd);
    }
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

int HttpListener::bind(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    for (addrinfo* a = found; a && listen_fd_ < 0; a = a->ai_next) {
        const int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        // Not SO_REUSEPORT: with it a second server binds a port in use and
        // the two share its connections.
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, SOMAXCONN) == 0) {
            listen_fd_ = fd;
        } else {
            ::close(fd);
        }
    }
    freeaddrinfo(found);
    if (listen_fd_ < 0) return -1;
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &size);
    std::string address;
    int bound_port = -1;
    numeric(bound, size, address, bound_port);
    return bound_port;
}

void HttpListener::stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    wake();
}

void HttpListener::wake() {
    const uint64_t one = 1;
    if (wake_fd_ >= 0) {
        [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
    }
}

void HttpListener::run() {
    std::vector<pollfd> fds;
    while (true) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (stopping_) break;
            for (Owned& c : returned_) polled_.push_back(std::move(c));
            returned_.clear();
        }
        // Answers back from the workers go out at once; most fit the socket.
        for (Owned& c : polled_) {
            if (c && !c->reading) flush(c);
        }
        std::erase(polled_, nullptr);

        fds.clear();
        fds.push_back({wake_fd_, POLLIN, 0});
        fds.push_back({listen_fd_, POLLIN, 0});
        ListenClock::time_point next = ListenClock::time_point::max();
        for (const Owned& c : polled_) {
            fds.push_back({c->fd, short(c->reading ? POLLIN : POLLOUT), 0});
            next = std::min(next, c->reading ? c->read_deadline : c->write_deadline);
        }
        int timeout = -1;
        if (next != ListenClock::time_point::max()) {
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(next - ListenClock::now());
            timeout = int(std::clamp<int64_t>(wait.count() + 1, 0, 60'000));
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;

        if (fds[0].revents) {
            uint64_t count = 0;
            [[maybe_unused]] ssize_t n = read(wake_fd_, &count, sizeof count);
        }
        const ListenClock::time_point now = ListenClock::now();
        const size_t polled = polled_.size();
        for (size_t i = 0; i < polled; ++i) {
            Owned& c = polled_[i];
            if (!c) continue;  // closed to make room for a newer one
            const short events = fds[i + 2].revents;
            if (c->reading) {
                if (events) read_from(c);
                if (c && now >= c->read_deadline) {
                    // Part of a request, and no more within the time: told
                    // so. A connection idle between requests just closes.
                    if (c->has_bytes())
                        refuse(c->fd, 408, "Request Timeout",
                               "the request did not arrive within " +
                                   std::to_string(limits_.request_time.count()) + " ms");
                    close(c);
                }
            } else {
                if (events) flush(c);
                if (c && now >= c->write_deadline) close(c);
            }
        }
        if (fds[1].revents) accept_all();
        std::erase(polled_, nullptr);
    }

    // Stopping: nothing new is read; the answers under way are finished by
    // their workers and then closed.
    std::deque<Owned> queued;
    {
        std::lock_guard<std::mutex> hold(lock_);
        queued.swap(queue_);
    }
    for (Owned& c : queued) close(c);
    for (Owned& c : polled_) close(c);
    polled_.clear();
    work_ready_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    std::vector<Owned> answered;
    {
        std::lock_guard<std::mutex> hold(lock_);
        answered.swap(returned_);
    }
    // What fits the socket still goes out; nothing waits for it.
    for (Owned& c : answered) {
        c->keep = false;
        flush(c);
        close(c);
    }
}

void HttpListener::accept_all() {
    while (true) {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE) {
                // Out of files: the connection that has waited longest goes.
                auto oldest = polled_.end();
                for (auto it = polled_.begin(); it != polled_.end(); ++it) {
                    if (*it && (*it)->reading &&
                        (oldest == polled_.end() ||
                         (*it)->waiting_since < (*oldest)->waiting_since))
                        oldest = it;
                }
                if (oldest != polled_.end()) close(*oldest);
            }
            return;
        }
        auto c = std::make_unique<HttpConnection>();
        c->fd = fd;
        numeric(address, size, c->peer, c->peer_port);
        sockaddr_storage local{};
        socklen_t local_size = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) == 0)
            numeric(local, local_size, c->local, c->local_port);
        const int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        if (!admit(c->peer)) {
            refuse(fd, 503, "Service Unavailable",
                   "too many connections from " + c->peer + " are being answered");
            ::close(fd);
            continue;
        }
        start_waiting(*c);
        polled_.push_back(std::move(c));
    }
}

bool HttpListener::admit(const std::string& peer) {
    // Over a limit, the connection that has waited longest for its request
    // (from this address, or from any for the limit of all) makes room:
    // slow clients give way to new ones, and a browser's next request
    // still comes in.
    auto count = [&](bool same_peer) {
        std::lock_guard<std::mutex> hold(lock_);
        if (same_peer) {
            auto it = per_peer_.find(peer);
            return it == per_peer_.end() ? size_t(0) : it->second;
        }
        return open_;
    };
    auto make_room = [&](bool same_peer) {
        // What has arrived is read first: a request already whole in the
        // socket goes to its worker and is no candidate, so a busy loop
        // never closes a quick client's connection in its place.
        for (Owned& c : polled_) {
            if (c && c->reading && (!same_peer || c->peer == peer)) read_from(c);
        }
        if (count(same_peer) < (same_peer ? limits_.per_address : limits_.connections)) return true;
        auto oldest = polled_.end();
        for (auto it = polled_.begin(); it != polled_.end(); ++it) {
            const Owned& c = *it;
            if (!c || !c->reading || (same_peer && c->peer != peer)) continue;
            if (oldest == polled_.end() || c->waiting_since < (*oldest)->waiting_since) oldest = it;
        }
        if (oldest == polled_.end()) return false;
        close(*oldest);
        return true;
    };
    if (count(true) >= limits_.per_address && !make_room(true)) return false;
    if (count(false) >= limits_.connections && !make_room(false)) return false;
    std::lock_guard<std::mutex> hold(lock_);
    ++per_peer_[peer];
    ++open_;
    return true;
}

void HttpListener::start_waiting(HttpConnection& c) {
    c.in.erase(0, c.in_used);
    c.in_used = 0;
    c.reading = true;
    c.waiting_since = ListenClock::now();
    c.read_deadline = c.waiting_since + limits_.request_time;
}

namespace {

// Where the head at the front of `view` ends: past its first empty line (CR
// LF or a bare LF, as httplib reads lines); npos while it has not arrived.
size_t head_end(std::string_view view) {
    for (size_t at = view.find('\n'); at != std::string::npos; at = view.find('\n', at + 1)) {
        if (at + 1 < view.size() && view[at + 1] == '\n') return at + 2;
        if (at + 2 < view.size() && view[at + 1] == '\r' && view[at + 2] == '\n') return at + 3;
    }
    return std::string::npos;
}

}  // namespace

bool HttpListener::request_arrived(const HttpConnection& c) const {
    const std::string_view view = std::string_view(c.in).substr(c.in_used);
    const size_t end = head_end(view);
    if (end == std::string::npos) return false;
    size_t length = 0;
    size_t line_start = view.find('\n') + 1;
    while (line_start < end) {
        const size_t line_end = view.find('\n', line_start);
        const std::string line(view.substr(line_start, line_end - line_start));
        line_start = line_end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = lower(trimmed(line.substr(0, colon)));
        const std::string value = trimmed(line.substr(colon + 1));
        // The worker reads these bodies itself: one sent in chunks, or one
        // sent only once the client is told to go on.
        if (name == "transfer-encoding" || name == "expect") return true;
        if (name == "content-length") {
            if (value.empty() || value.size() > 12 ||
                value.find_first_not_of("0123456789") != std::string::npos)
                return true;  // httplib answers it
            length = std::stoull(value);
            if (length > limits_.body_bytes) return true;  // and this: 413
        }
    }
    return view.size() >= end + length;
}

void HttpListener::read_from(Owned& c) {
    const size_t most = limits_.head_bytes + limits_.body_bytes;
    while (c->in.size() - c->in_used < most) {
        char buffer[kReadChunk];
        const size_t room = most - (c->in.size() - c->in_used);
        const ssize_t n = recv(c->fd, buffer, std::min(sizeof buffer, room), 0);
        if (n > 0) {
            c->in.append(buffer, size_t(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0 && errno == EINTR) continue;
        close(c);  // the client closed, or the connection broke
        return;
    }
    if (request_arrived(*c)) {
        hand_over(std::move(c));
        return;
    }
    const std::string_view unread = std::string_view(c->in).substr(c->in_used);
    if (unread.size() >= limits_.head_bytes && head_end(unread) == std::string::npos) {
        refuse(c->fd, 431, "Request Header Fields Too Large",
               "the request's head is over " + std::to_string(limits_.head_bytes) + " bytes");
        close(c);
    }
}

void HttpListener::flush(Owned& c) {
    while (c->fd >= 0 && c->out_sent < c->out.size()) {
        const ssize_t n = send(c->fd, c->out.data() + c->out_sent, c->out.size() - c->out_sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c->out_sent += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // the loop waits
        close(c);
        return;
    }
    c->out.clear();
    c->out_sent = 0;
    if (!c->keep) {
        close(c);
        return;
    }
    start_waiting(*c);
    // A request sent behind the last one may be here already.
    if (request_arrived(*c)) hand_over(std::move(c));
}

void HttpListener::close(Owned& c) {
    if (!c) return;
    if (c->fd >= 0) ::close(c->fd);  // -1: the answer took the socket over
    {
        std::lock_guard<std::mutex> hold(lock_);
        --open_;
        auto it = per_peer_.find(c->peer);
        if (it != per_peer_.end() && --it->second == 0) per_peer_.erase(it);
    }
    c.reset();
}

void HttpListener::refuse(int fd, int status, const char* reason, const std::string& what) {
    const std::string body = "{\"error\": \"" + what + "\"}";
    const std::string answer =
        "HTTP/1.1 " + std::to_string(status) + " " + reason +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    [[maybe_unused]] ssize_t n =
        send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(fd, SHUT_WR);
}

void HttpListener::hand_over(Owned c) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        queue_.push_back(std::move(c));
        if (idle_workers_ == 0 && workers_.size() < limits_.workers)
            workers_.emplace_back([this] { work(); });
    }
    work_ready_.notify_one();
}

void HttpListener::work() {
    while (true) {
        Owned c;
        {
            std::unique_lock<std::mutex> hold(lock_);
            ++idle_workers_;
            work_ready_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
            --idle_workers_;
            if (stopping_ || queue_.empty()) return;
            c = std::move(queue_.front());
            queue_.pop_front();
        }
        bool keep = false;
        try {
            keep = serve_(*c);
        } catch (...) {
            keep = false;  // nothing more is answered on it
        }
        finished(std::move(c), keep);
    }
}

void HttpListener::finished(Owned c, bool keep) {
    c->keep = keep;
    c->reading = false;
    c->write_deadline = ListenClock::now() + limits_.answer_time;
    {
        std::lock_guard<std::mutex> hold(lock_);
        returned_.push_back(std::move(c));
    }
    wake();
}

}  // namespace gaugehost
