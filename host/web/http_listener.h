// The sockets of `gauge-host serve`: one thread that accepts connections
// and waits on all of them with poll(), and a pool of workers that only
// ever see a request whose head (and body, when its length is given) has
// already arrived.
//
// Why our own front-end and not cpp-httplib's listen(): the Debian 12
// library (0.11.4) gives each connection a pool thread from accept on, and
// its read timeout counts per recv(), so a client sending a header byte a
// second holds a thread for as long as it likes; fourteen such clients fill
// its pool and every other request waits. Here a connection costs a thread
// only while its request is answered: reading is poll()'s, the whole request
// must arrive within ListenLimits::request_time of the server starting to
// wait for it, and answers are written out by the same poll() loop, so a
// client that does not read holds no thread either. httplib still parses
// and routes each request (WebServer hands the worker's connection to it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gaugehost {

using ListenClock = std::chrono::steady_clock;

struct ListenLimits {
    // The head and the body of one request, from the moment the server
    // waits for it (the connection accepted, or the previous answer sent);
    // an idle connection is closed after it too.
    std::chrono::milliseconds request_time{5000};
    // Writing out one answer.
    std::chrono::milliseconds answer_time{30000};
    size_t head_bytes = 16 * 1024;
    // A body up to this size is read before the request goes to a worker;
    // a larger one (or one without a length) is read by the worker, still
    // within request_time.
    size_t body_bytes = 64 * 1024;
    // Connections one client address holds at once: a new one over it
    // closes that address's connection that has waited longest for a
    // request; with none waiting, the new one is refused.
    size_t per_address = 64;
    // Connections in all (held below the process's file limit as well).
    size_t connections = 1000;
    size_t workers = 64;
};

// One client connection, owned by the listener's loop or by one worker at
// a time, never by two.
struct HttpConnection {
    int fd = -1;
    std::string peer;  // numeric address
    int peer_port = 0;
    std::string local;
    int local_port = 0;
    std::string in;      // bytes read and not yet taken by a request
    size_t in_used = 0;  // how much of `in` is taken
    std::string out;     // answer bytes not yet sent
    size_t out_sent = 0;
    ListenClock::time_point waiting_since;
    ListenClock::time_point read_deadline, write_deadline;
    uint32_t answered = 0;  // requests answered on this connection
    bool keep = false;      // wait for another request once `out` is sent
    bool reading = true;    // false: writing `out`
    bool has_bytes() const { return in.size() > in_used; }
};

class HttpListener {
  public:
    // Runs on a worker for each request that has arrived; returns whether
    // the connection is kept for another. Whatever it leaves in `out` is
    // sent by the listener's loop. Setting `fd` to -1 takes the socket
    // away: the listener forgets the connection without closing it.
    using Serve = std::function<bool(HttpConnection&)>;

    HttpListener(ListenLimits limits, Serve serve);
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    // Binds host:port (0: a free port); returns the port, or -1.
    int bind(const std::string& host, int port);
    // Accepts and answers until stop(); the requests under way are finished.
    void run();
    // From any thread, before or during run().
    void stop();

    // Requests answered on one connection before it is closed.
    static constexpr uint32_t kRequestsPerConnection = 1000;

  private:
    using Owned = std::unique_ptr<HttpConnection>;

    void wake();
    void accept_all();
    bool admit(const std::string& peer);
    void read_from(Owned& c);
    // Whether the request at the front of `c->in` has arrived whole.
    bool request_arrived(const HttpConnection& c) const;
    void flush(Owned& c);
    void close(Owned& c);
    // A short answer of the loop's own (408, 431, 503): one try, never waits.
    void refuse(int fd, int status, const char* reason, const std::string& what);
    void hand_over(Owned c);
    void work();
    void finished(Owned c, bool keep);
    void start_waiting(HttpConnection& c);

    ListenLimits limits_;
    Serve serve_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    std::vector<Owned> polled_;  // the loop's: reading a request or writing an answer

    std::mutex lock_;  // guards everything below
    bool stopping_ = false;
    std::map<std::string, size_t> per_peer_;  // connections open, polled or with a worker
    size_t open_ = 0;
    std::deque<Owned> queue_;      // requests waiting for a worker
    std::vector<Owned> returned_;  // back from workers, for the loop
    std::condition_variable work_ready_;
    size_t idle_workers_ = 0;
    std::vector<std::thread> workers_;
};

}  // namespace gaugehost
