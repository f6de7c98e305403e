/*
 * Receives the simulator's lines on a loopback UDP socket and hands the newest values on from one
 * thread. Each round of run() waits briefly for packets, reads a bounded batch through
 * read_packet() into `latest_`, then tells a changed status, drains the values to the setter and
 * warns of malformed lines if one is due. Only the counts are shared with callers of counts(),
 * under `counts_lock_`; the parsing state belongs to the feed thread and needs no lock.
 */
#include "host/feed/udp_feed.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "host/error.h"

namespace gaugehost {

namespace {

// A packet is a line or a few: 64 KiB holds the largest UDP datagram.
constexpr size_t kPacketBuffer = 65536;
// Packets read before the newest values are handed on, so that a flood is
// still shown as it goes.
constexpr int kPacketsPerBatch = 1024;
// How often the thread looks whether it is to stop.
constexpr int kStopPollMs = 100;

}  // namespace

// The first call is always due. A refused call leaves `last_` alone, so with one second between
// warnings, calls at 0, 0.4 and 1.0 s answer yes, no, yes.
bool WarningPace::due(std::chrono::steady_clock::time_point now) {
    if (last_ && now - *last_ < interval_) return false;
    last_ = now;
    return true;
}

UdpFeed::UdpFeed(int port, Setter set, Warner warn, Status status)
    : set_(std::move(set)), warn_(std::move(warn)), status_(std::move(status)) {
    const std::string where = "the simulator's feed on 127.0.0.1:" + std::to_string(port);
    if (port < 0 || port > 65535) throw HostError(where + ": no such port");
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) throw HostError(where + ": " + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Copied before close(), which may change errno.
        const std::string why = std::strerror(errno);
        ::close(socket_);
        throw HostError(where + ": cannot listen (" + why + ")");
    }
    socklen_t length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    // Read back from the socket because port 0 lets the system choose one.
    port_ = ntohs(address.sin_port);
    // Started last, when the socket and `port_` that run() uses are ready.
    thread_ = std::thread([this] { run(); });
}

UdpFeed::~UdpFeed() {
    stopping_ = true;
    // Joined before the socket is closed, so the thread cannot poll or read a closed descriptor.
    // An idle poll delays this by up to kStopPollMs.
    thread_.join();
    ::close(socket_);
}

FeedCounts UdpFeed::counts() const {
    std::lock_guard<std::mutex> hold(counts_lock_);
    return counts_;
}

void UdpFeed::read_packet(const char* data, size_t size) {
    // Summed locally so that the counts lock is taken once a packet, not once a line.
    uint64_t lines = 0, malformed = 0, refused = 0;
    std::string_view rest(data, size);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // A last line without a newline is still parsed: "a\nb" gives "a", then "b" with nothing
        // left.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line == "\r") continue;  // the blank after a last newline
        const FeedSample sample = parse_feed_line(line);
        ++lines;
        malformed += sample.malformed;
        refused += sample.refused;
        latest_.take(sample);
    }
    unreported_ += malformed;
    std::lock_guard<std::mutex> hold(counts_lock_);
    counts_.lines += lines;
    counts_.malformed += malformed;
    counts_.refused_fields += refused;
}

void UdpFeed::run() {
    std::vector<char> buffer(kPacketBuffer);  // the one buffer every packet is read into
    while (!stopping_) {
        pollfd waiting{socket_, POLLIN, 0};
        if (::poll(&waiting, 1, kStopPollMs) > 0) {
            for (int packets = 0; packets < kPacketsPerBatch; ++packets) {
                const ssize_t n = ::recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n < 0) break;  // none left (or a transient error: poll again)
                read_packet(buffer.data(), size_t(n));
                watch_.line(std::chrono::steady_clock::now());
            }
        }
        // Looked at even when the poll timed out, so the status can also change because lines
        // stopped coming.
        if (status_) {
            const std::string now = watch_.status(std::chrono::steady_clock::now());
            if (now != told_) {
                told_ = now;
                status_(now);
            }
        }
        if (!latest_.empty()) {
            // The setter runs without `counts_lock_` held, so it may call counts(). `applied` goes
            // up once per batch handed on, not per packet or value.
            latest_.drain([&](int32_t token, double value) { set_(token, value); });
            std::lock_guard<std::mutex> hold(counts_lock_);
            ++counts_.applied;
        }
        // The order of the tests matters: due() records a warning as given when it says yes, so it
        // is asked only when there is something to report.
        if (unreported_ > 0 && pace_.due(std::chrono::steady_clock::now())) {
            warn_("the simulator's feed on 127.0.0.1:" + std::to_string(port_) + ": skipped " +
                  std::to_string(unreported_) + " malformed line" + (unreported_ == 1 ? "" : "s") +
                  " (each should be " + std::to_string(kFeedFields) +
                  " numbers separated by commas, as examples/flightgear/gauge-host.xml writes)");
            unreported_ = 0;
        }
    }
}

}  // namespace gaugehost
