#include "host/web/panel_stream.h"

#include <sys/socket.h>
#include <unistd.h>

// clang-format off
#include <utility>  // first: Boost 1.74's Asio uses std::exchange without it
// clang-format on

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "host/web/round_pump.h"
#include "host/web/web_api.h"

namespace gaugehost {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

std::string http_answer(int status, const char* reason, const std::string& what) {
    const std::string body = error_body(what);
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The host[:port] of an Origin such as "http://127.0.0.1:8098"; "" when it
// is no such thing ("null", say).
std::string origin_host(std::string_view origin) {
    const size_t scheme = origin.find("://");
    if (scheme == std::string_view::npos) return "";
    std::string_view rest = origin.substr(scheme + 3);
    return std::string(rest.substr(0, rest.find('/')));
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

}  // namespace

struct PanelStream::Impl {
    class Session;

    Impl(LivePanel& panel, StreamLimits limits)
        : panel(panel),
          limits(limits),
          pump(panel, limits.round_interval, limits.gauge_wait,
               [this] { asio::post(io, [this] { offer_all(); }); }),
          guard(asio::make_work_guard(io)),
          ticker(io) {
        panel.on_change([this] { pump.changed(); });
        tick();
        thread = std::thread([this] { io.run(); });
    }

    // The server's listener is gone by now (it is destroyed first), so no
    // request changes the panel while its hook is taken away.
    ~Impl() {
        stop();
        panel.on_change(nullptr);
    }

    void stop() {
        if (stopped.exchange(true)) return;
        asio::post(io, [this] { close_all(); });
        if (thread.joinable()) thread.join();
        pump.stop();
    }

    // On the io thread, each: once every half second, a page that has drawn
    // nothing it was sent for too long goes.
    void tick();
    void offer_all();
    void close_all();
    // Whether some page waits for a round, told to the pump.
    void want();

    void note_queue(ptrdiff_t change, size_t session_queue) {
        std::lock_guard<std::mutex> hold(stats_lock);
        queued = size_t(ptrdiff_t(queued) + change);
        largest_queue = std::max(largest_queue, session_queue);
    }

    LivePanel& panel;
    const StreamLimits limits;
    asio::io_context io;
    RoundPump pump;
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    asio::steady_timer ticker;
    std::thread thread;
    std::atomic<bool> stopped{false};

    std::set<std::shared_ptr<Session>> sessions;  // the io thread's
    // The latest round's messages, by the rounds a page was at (io thread's).
    std::map<std::vector<uint64_t>, std::string> cache;
    uint64_t cache_round = 0;
    std::atomic<size_t> clients{0};  // sessions, and those on their way there
    std::atomic<uint64_t> connected{0}, dropped{0}, refused{0}, messages{0}, bytes{0};
    mutable std::mutex stats_lock;
    size_t queued = 0, largest_queue = 0;
};

class PanelStream::Impl::Session : public std::enable_shared_from_this<Session> {
  public:
    Session(Impl& hub, tcp::socket socket) : hub_(hub), ws_(std::move(socket)) {
        beast::error_code ec;
        const auto peer = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec);
        local_ = !ec && peer.address().is_loopback();
    }

    void start(http::request<http::empty_body> request) {
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = std::chrono::seconds(5);
        // An open page that sees nothing move still answers the pings.
        timeout.idle_timeout = std::chrono::seconds(20);
        timeout.keep_alive_pings = true;
        ws_.set_option(timeout);
        // No permessage-deflate: the rows come deflated once for every page
        // that is at the same round (host/web/round_store.h).
        ws_.read_message_max(hub_.limits.message_bytes);
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "gauge-host"); }));
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->end();
            self->open_ = true;
            self->read();
            self->offer();
            self->hub_.want();
        });
    }

    // Whether the page may be sent a round now.
    bool hungry() const {
        return open_ && !closing_ && !writing_ && in_flight_.size() < hub_.limits.window;
    }

    bool overdue(Clock::time_point now) const {
        return !in_flight_.empty() && now - in_flight_.front().sent > hub_.limits.drawn_time;
    }

    // Sends what changed for this page, if it may be sent anything now.
    void offer() {
        // A page with its window full is sent nothing, text neither: it
        // hears of everything with its next round.
        if (!hungry()) return;
        LivePanel& panel = hub_.panel;
        const uint64_t version = panel.version();
        if (version != told_version_) {
            told_version_ = version;
            std::string text = variables_message(panel);
            if (text != told_variables_) {
                told_variables_ = text;
                queue(false, std::move(text));
            }
            std::string feed = feed_message(panel, told_feed_);
            if (!feed.empty()) queue(false, std::move(feed));
        }
        std::string errors = errors_message(panel, told_errors_);
        if (!errors.empty()) queue(false, std::move(errors));
        std::string rows;
        uint64_t round = 0;
        std::vector<uint64_t> from = since_;
        from.push_back(local_);  // what a page is sent depends on where it is too
        bool cached = false;
        hub_.pump.read([&](const RoundStore& store) {
            if (store.round() == brought_to_) return;
            round = brought_to_ = store.round();
            // Pages at the same round get the same message, made once.
            if (hub_.cache_round != round) {
                hub_.cache.clear();
                hub_.cache_round = round;
            }
            auto made = hub_.cache.find(from);
            if (made != hub_.cache.end()) {
                rows = made->second;
                since_.assign(store.gauges(), round);
                cached = true;
            } else {
                rows = store.rows(since_);
            }
        });
        if (!cached && !rows.empty()) {
            rows = deflated_rows(rows, local_);
            hub_.cache[from] = rows;
        } else if (!cached && round) {
            hub_.cache[from] = "";
        }
        if (!rows.empty()) {
            in_flight_.push_back({uint32_t(round), Clock::now()});
            queue(true, std::move(rows));
        }
        write_next();
    }

    // Closes at once, without the closing handshake: the server stops, or
    // the page drew nothing in time (and may not be reading at all).
    void drop() {
        closing_ = true;
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
        end();
    }

  private:
    struct Sent {
        uint32_t round;
        Clock::time_point sent;
    };
    struct Message {
        bool binary;
        std::string bytes;
    };

    void queue(bool binary, std::string bytes) {
        queued_bytes_ += bytes.size();
        hub_.note_queue(ptrdiff_t(bytes.size()), queued_bytes_);
        out_.push_back({binary, std::move(bytes)});
    }

    void write_next() {
        if (writing_ || out_.empty() || closing_) return;
        writing_ = true;
        ws_.binary(out_.front().binary);
        ws_.async_write(
            asio::buffer(out_.front().bytes),
            [self = shared_from_this()](beast::error_code ec, size_t) { self->written(ec); });
    }

    void written(beast::error_code ec) {
        writing_ = false;
        const size_t size = out_.front().bytes.size();
        out_.pop_front();
        if (!ended_) {
            queued_bytes_ -= size;
            hub_.note_queue(-ptrdiff_t(size), queued_bytes_);
        }
        if (ec) return end();
        ++hub_.messages;
        hub_.bytes += size;
        if (closing_) {
            if (close_reason_) close_now();
            return;
        }
        if (!out_.empty()) return write_next();
        offer();
        hub_.want();
    }

    void read() {
        ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) {
                // Over the size limit the transport closes itself; a page
                // that went away just ends.
                return self->end();
            }
            const bool binary = self->ws_.got_binary();
            const std::string text = beast::buffers_to_string(self->in_.data());
            self->in_.consume(self->in_.size());
            if (binary)
                return self->refuse(websocket::close_code::unknown_data,
                                    "the page sends text messages only");
            uint32_t round = 0;
            std::string error;
            if (!parse_drawn(text, round, error))
                return self->refuse(websocket::close_code::policy_error, error);
            if (!self->drew(round))
                return self->refuse(websocket::close_code::policy_error,
                                    "drawn " + std::to_string(round) + ", which was not sent");
            self->read();
            self->offer();
            self->hub_.want();
        });
    }

    bool drew(uint32_t round) {
        for (auto it = in_flight_.begin(); it != in_flight_.end(); ++it) {
            if (it->round == round) {
                in_flight_.erase(in_flight_.begin(), it + 1);
                return true;
            }
        }
        return false;
    }

    // Closes with the reason, the closing handshake done by the transport.
    // Nothing more is sent but the message being written, then the close.
    void refuse(websocket::close_code code, const std::string& why) {
        if (closing_) return;
        closing_ = true;
        while (out_.size() > (writing_ ? 1u : 0u)) {
            queued_bytes_ -= out_.back().bytes.size();
            hub_.note_queue(-ptrdiff_t(out_.back().bytes.size()), queued_bytes_);
            out_.pop_back();
        }
        // A close frame carries 123 bytes of reason at most.
        close_reason_.emplace(code, why.substr(0, 123));
        if (!writing_) close_now();
    }

    void close_now() {
        websocket::close_reason reason = *close_reason_;
        close_reason_.reset();
        ws_.async_close(reason, [self = shared_from_this()](beast::error_code) { self->end(); });
    }

    void end() {
        if (ended_) return;
        ended_ = true;
        open_ = false;
        closing_ = true;
        hub_.note_queue(-ptrdiff_t(queued_bytes_), 0);
        queued_bytes_ = 0;
        auto self = shared_from_this();
        if (hub_.sessions.erase(self)) --hub_.clients;
        hub_.want();
    }

    Impl& hub_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer in_;
    std::deque<Message> out_;
    size_t queued_bytes_ = 0;
    std::deque<Sent> in_flight_;
    std::vector<uint64_t> since_;
    bool local_ = false;  // the page is on this machine
    uint64_t brought_to_ = 0;
    uint64_t told_version_ = ~uint64_t{0};
    std::string told_variables_;
    std::string told_feed_ = "\n";  // no words are that: a new page is told the feed's at once
    std::map<std::string, std::string> told_errors_;
    std::optional<websocket::close_reason> close_reason_;
    bool open_ = false, writing_ = false, closing_ = false, ended_ = false;
};

void PanelStream::Impl::tick() {
    ticker.expires_after(std::chrono::milliseconds(500));
    ticker.async_wait([this](beast::error_code ec) {
        // A wait that ended just before the cancel still runs, unaborted:
        // it must not wait again, or the loop never ends.
        if (ec || stopped) return;
        const Clock::time_point now = Clock::now();
        for (const auto& s : std::set<std::shared_ptr<Session>>(sessions)) {
            if (s->overdue(now)) {
                ++dropped;
                s->drop();
            }
        }
        tick();
    });
}

void PanelStream::Impl::offer_all() {
    for (const auto& s : std::set<std::shared_ptr<Session>>(sessions)) s->offer();
    want();
}

void PanelStream::Impl::close_all() {
    ticker.cancel();
    for (const auto& s : std::set<std::shared_ptr<Session>>(sessions)) s->drop();
    guard.reset();
}

void PanelStream::Impl::want() {
    bool waiting = false;
    for (const auto& s : sessions) waiting |= s->hungry();
    pump.wanted(waiting);
}

PanelStream::PanelStream(LivePanel& panel, StreamLimits limits)
    : impl_(std::make_unique<Impl>(panel, limits)) {}

PanelStream::~PanelStream() = default;

void PanelStream::stop() { impl_->stop(); }

PanelStream::Adopted PanelStream::adopt(int fd, std::string_view head, std::string& answer) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(64 * 1024);
    beast::error_code ec;
    parser.eager(false);
    parser.put(asio::buffer(head.data(), head.size()), ec);
    if (ec || !parser.is_header_done()) return Adopted::not_a_stream;
    const auto& request = parser.get();
    const std::string_view target(request.target().data(), request.target().size());
    if (target.substr(0, target.find('?')) != "/api/stream") return Adopted::not_a_stream;
    if (request.method() != http::verb::get || !websocket::is_upgrade(request))
        return Adopted::not_a_stream;  // the API says what the address takes

    // A page of another site must not read or drive the panel: a browser
    // names the page's origin, which must be this server.
    const auto origin = request.find(http::field::origin);
    if (origin != request.end()) {
        const auto host = request.find(http::field::host);
        const std::string from =
            lower(origin_host({origin->value().data(), origin->value().size()}));
        if (host == request.end() || from != lower({host->value().data(), host->value().size()})) {
            ++impl_->refused;
            answer =
                http_answer(403, "Forbidden", "a page from another site may not open the stream");
            return Adopted::refused;
        }
    }
    if (impl_->stopped || impl_->clients.fetch_add(1) >= impl_->limits.clients) {
        if (!impl_->stopped) --impl_->clients;
        ++impl_->refused;
        answer = http_answer(503, "Service Unavailable",
                             std::to_string(impl_->limits.clients) + " pages are open already");
        return Adopted::refused;
    }
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    const tcp protocol = local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
    ++impl_->connected;
    auto owned = std::make_shared<http::request<http::empty_body>>(parser.release());
    asio::post(impl_->io, [impl = impl_.get(), fd, protocol, owned] {
        tcp::socket socket(impl->io);
        beast::error_code error;
        socket.assign(protocol, fd, error);
        if (error || impl->stopped) {
            ::close(fd);
            --impl->clients;
            return;
        }
        auto session = std::make_shared<Impl::Session>(*impl, std::move(socket));
        impl->sessions.insert(session);
        session->start(std::move(*owned));
    });
    return Adopted::taken;
}

StreamStats PanelStream::stats() const {
    StreamStats s;
    s.clients = impl_->clients;
    s.connected = impl_->connected;
    s.dropped = impl_->dropped;
    s.refused = impl_->refused;
    s.rounds = impl_->pump.rounds();
    s.messages = impl_->messages;
    s.bytes = impl_->bytes;
    {
        std::lock_guard<std::mutex> hold(impl_->stats_lock);
        s.queued_bytes = impl_->queued;
        s.largest_queue = impl_->largest_queue;
    }
    impl_->pump.read([&](const RoundStore& store) { s.store_bytes = store.bytes(); });
    return s;
}

}  // namespace gaugehost
