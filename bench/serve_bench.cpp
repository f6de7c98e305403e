// The served page's speed on loopback: PNG frames of the five gauges, as the
// page asks for them, by eight clients at once; and the time from a
// POST /api/set to the frame that shows it.
//
//   build/bench/gauge-bench --benchmark_filter=served

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/web/live_panel.h"
#include "host/web/png_stream.h"
#include "host/web/web_server.h"

using namespace gaugehost;

namespace {

const std::vector<std::string> kGauges = {"Zantrel.ADI", "QUARVEL_HDG_SEL", "dunmo.flaps",
                                          "Kestrav_altimeter", "kestrav_compass"};

// One server on 127.0.0.1 for the whole run.
struct BenchServer {
    LivePanel panel{{std::string(DIST_DIR) + "/ADI.gau",
                     std::string(DIST_DIR) + "/QUARVEL_HDG_SEL.gau",
                     std::string(DIST_DIR) + "/dunmo.flaps.gau",
                     std::string(DIST_DIR) + "/kestrav_altimeter.gau",
                     std::string(DIST_DIR) + "/kestrav_compass.gau"}};
    WebServer server{panel};
    int port = server.bind("127.0.0.1", 0);
    std::thread thread{[this] { server.run(); }};
    ~BenchServer() {
        while (!server.finished()) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        thread.join();
    }
};

BenchServer& bench_server() {
    static BenchServer served;
    return served;
}

// Without the network: Update, Draw and PNG encoding of one gauge in turn,
// what each served frame costs the server.
void served_frame_making(benchmark::State& state) {
    LivePanel& panel = bench_server().panel;
    size_t next = 0;
    for (auto _ : state) {
        GaugeCard& card = *panel.cards()[next++ % panel.cards().size()];
        benchmark::DoNotOptimize(encode_png(panel.frame(card).frame, 1).data());
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(served_frame_making);

// Each iteration one frame of one gauge, the gauges in turn: a page round is
// five iterations.
void served_frames(benchmark::State& state) {
    httplib::Client client("127.0.0.1", bench_server().port);
    size_t next = size_t(state.thread_index());
    for (auto _ : state) {
        httplib::Result r = client.Get("/api/frame/" + kGauges[next++ % kGauges.size()] + ".png");
        if (!r || r->status != 200) {
            state.SkipWithError("a frame was not served");
            break;
        }
        benchmark::DoNotOptimize(r->body.data());
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(served_frames)->Threads(1)->Threads(8)->UseRealTime();

// A new flap position set, then the flap indicator's next frame, which shows
// it: what a slider's move costs before the page can show it.
void served_set_to_frame(benchmark::State& state) {
    httplib::Client client("127.0.0.1", bench_server().port);
    double flaps = 0;
    std::string last;
    for (auto _ : state) {
        flaps = flaps >= 70 * 234 ? 0 : flaps + 234;
        const std::string body = "{\"name\": \"flaps\", \"value\": " + std::to_string(flaps) + "}";
        httplib::Result set = client.Post("/api/set", body, "application/json");
        httplib::Result frame = client.Get("/api/frame/dunmo.flaps.png");
        if (!set || set->status != 200 || !frame || frame->status != 200 || frame->body == last) {
            state.SkipWithError("the frame after a set did not show it");
            break;
        }
        last = frame->body;
    }
}
BENCHMARK(served_set_to_frame)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
