// The live page's push: each open page holds one WebSocket (GET /api/stream)
// over which the server sends what changed, and nothing while nothing does.
//
//   server -> page, text:   {"variables": {name: value, ...}, "sweeping": [name, ...],
//                            "version": N}  when any variable or sweep changed
//                           {"errors": {gauge id: why}}  when a gauge fails
//                           {"feed": words}  when serve --feed's words change
//                           ("feed lost", "recording ended"; "" when none)
//   server -> page, binary: the rows message (host/web/round_store.h): the
//                           pixels each gauge changed since the page's last
//   page -> server, text:   {"drawn": ROUND}, once the page has drawn a round
//
// Pacing: a page has at most StreamLimits::window rounds sent and not yet
// drawn; the next goes out when it says it drew one, with every pixel that
// changed meanwhile, so a slow page gets fewer, newer rounds and the server
// never queues more than one message for it. A page that draws nothing it
// was sent for StreamLimits::drawn_time is dropped.
//
// Drawing: a round is drawn only while some page waits for one and the
// panel changed (a set, a click, a sweep, from any client), at most once
// per round_interval. Each gauge draws on a thread of its own; a round
// waits gauge_wait at most for a gauge, so a slow one holds back only its
// own pictures, which go out with a later round.
//
// Transport: Boost.Beast's WebSocket on Boost.Asio, one thread for every
// connection; the HTTP listener (host/web/http_listener.h) hands over the
// upgrade request's connection whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/web/live_panel.h"

namespace gaugehost {

struct StreamLimits {
    size_t clients = 32;
    uint32_t window = 2;
    std::chrono::milliseconds drawn_time{10000};
    std::chrono::milliseconds round_interval{4};
    std::chrono::milliseconds gauge_wait{20};
    // The largest message a page may send.
    size_t message_bytes = 4096;
};

// The stream's own counters, for GET /api/stream/stats.
struct StreamStats {
    size_t clients = 0;
    uint64_t connected = 0;    // pages ever connected
    uint64_t dropped = 0;      // dropped for drawing nothing in time
    uint64_t refused = 0;      // over the clients limit, or from another site
    uint64_t rounds = 0;       // rounds drawn
    uint64_t messages = 0;     // messages sent, to all pages
    uint64_t bytes = 0;        // their bytes, before the transport's compression
    size_t queued_bytes = 0;   // built and not yet sent, all pages
    size_t largest_queue = 0;  // the most one page has had waiting
    size_t store_bytes = 0;    // the pictures kept for every page
};

class PanelStream {
  public:
    PanelStream(LivePanel& panel, StreamLimits limits = {});
    ~PanelStream();
    PanelStream(const PanelStream&) = delete;
    PanelStream& operator=(const PanelStream&) = delete;

    enum class Adopted {
        not_a_stream,  // anything else: answered as HTTP
        taken,         // the stream owns the socket now
        refused,       // `answer` holds the HTTP answer to send, then close
    };
    // A request whose head starts `head`, on a connected socket: a WebSocket
    // upgrade of GET /api/stream takes the socket (with the head), unless
    // the page comes from another site (its Origin is not this server) or
    // there are StreamLimits::clients pages already.
    Adopted adopt(int fd, std::string_view head, std::string& answer);

    StreamStats stats() const;
    // Closes every page's stream and stops drawing; from any thread.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gaugehost
