// Frames per second of the flap indicator on our host, and the yardstick
// they are held against: a plain copy of as many pixels as the gauge has.
//
//   make bench        (or build/bench/gauge-bench)

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "host/live/live_gauge.h"

using namespace gaugehost;

namespace {

const std::string kFlaps = std::string(DIST_DIR) + "/dunmo.flaps.gau";

// Update + Draw through the gauge's own routines: the services fill the
// SimVar, call flap_position under emulation, and draw the chain.
void update_and_plot(benchmark::State& state) {
    LiveGauge live(kFlaps);
    live.open();
    double flaps = 0;
    for (auto _ : state) {
        live.sim().set(329, flaps);
        flaps = flaps > 100 * 234 ? 0 : flaps + 37;
        benchmark::DoNotOptimize(live.frame().rgb.data());
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(update_and_plot);

// Drawing alone: the live gauge's renderer on the states of one update, into
// the frame it reuses.
void plot_only(benchmark::State& state) {
    LiveGauge live(kFlaps);
    live.open();
    live.sim().set(329, 35 * 234);
    live.update();
    GaugeRenderer renderer(live.gauge().module(), live.model());
    Frame frame;
    for (auto _ : state) {
        renderer.render(live.states(), frame);
        benchmark::DoNotOptimize(frame.rgb.data());
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(plot_only);

// The yardstick: a plain copy of as many RGB pixels as the gauge has
// (302 x 302), between two buffers kept from copy to copy.
void plain_copy(benchmark::State& state) {
    std::vector<uint8_t> source(302 * 302 * 3, 0x5A), copy(source.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(plain_copy);

}  // namespace

BENCHMARK_MAIN();
