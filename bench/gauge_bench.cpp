// Frames per second of every gauge on our host, and the yardstick they are
// held against: a plain copy of as many RGB pixels as the gauge has.
//
//   make bench                      (or build/bench/gauge-bench)
//   taskset -c 3 build/bench/gauge-bench       pinned to one core
//
// Benchmarks, per gauge (named by its module file, dunmo.flaps ...):
//   update_and_plot/<g>   Update + Draw under emulation, the variables
//                         moving every frame
//   update/<g>            Update alone: the emulated calls and callbacks
//   plot/<g>              drawing alone (GaugeRenderer::draw, as PlotElements
//                         draws), the element states moving every frame
//   plot_unchanged/<g>    drawing alone, the same states frame after frame
//   plain_copy/<g>        memcpy of the frame's bytes
//   cairo/<g>, pixman/<g> the same scene as plot/<g> (bitmaps, placements,
//                         frame size, the same 64 states) drawn by Cairo and
//                         by pixman with their bilinear filter, whole frames
//                         (library_anchor.h)
//   load/<g>              file to first frame
//   load_steps/<g>        the same, each step timed (construct, open, first
//                         Update, first Draw, destroy; µs and pages faulted
//                         in, per load, as counters)
//   million_frames/<g>    with --million-frames only (minutes): 10^6 frames of
//                         Update + Draw, counting the growth of the resident
//                         set (rss_growth_KiB)
// and update_and_plot/panel: all gauges, one frame each, per iteration.
// After the run a table pairs them: Plot / copy and Plot / the better of
// Cairo and pixman, per gauge.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/live/live_gauge.h"
#include "library_anchor.h"

using namespace gaugehost;

namespace {

std::vector<std::string> module_names() {
    std::vector<std::string> names;
    std::stringstream list(BENCH_MODULES);
    for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    return names;
}

std::string module_path(const std::string& name) {
    return std::string(DIST_DIR) + "/" + name + ".gau";
}

// Every variable a gauge may read, each swept over its own range with a step
// that never repeats a frame soon, so every needle, drum and ball moves.
struct Sweep {
    int32_t token;
    double low, high, step;
};
constexpr Sweep kSweeps[] = {
    {74, 0, 20000, 37.3},     // altitude
    {76, 28.1, 31.5, 0.013},  // baro_setting
    {77, -43, 43, 0.37},      // pitch
    {79, -90, 90, 0.71},      // bank
    {81, 0, 360, 1.3},        // heading
    {83, 0, 360, 0.9},        // compass_heading
    {107, 0, 360, 1.1},       // selected_heading
    {109, 0, 20000, 53.0},    // altitude_marker
    {329, 0, 70 * 234, 37},   // flaps
};

void set_frame_variables(Sim& sim, uint64_t frame) {
    for (const Sweep& s : kSweeps) {
        const double span = s.high - s.low;
        double v = s.step * static_cast<double>(frame % 100000);
        v -= span * static_cast<double>(static_cast<uint64_t>(v / span));
        sim.set(s.token, s.low + v);
    }
}

void count_frames(benchmark::State& state, double frames_per_iteration = 1) {
    state.counters["frames/s"] = benchmark::Counter(
        double(state.iterations()) * frames_per_iteration, benchmark::Counter::kIsRate);
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

void update_and_plot(benchmark::State& state, const std::string& name) {
    LiveGauge live(module_path(name));
    live.open();
    uint64_t n = 0;
    for (auto _ : state) {
        set_frame_variables(live.sim(), n++);
        benchmark::DoNotOptimize(live.frame().pixels.data());
    }
    count_frames(state);
}

void update_only(benchmark::State& state, const std::string& name) {
    LiveGauge live(module_path(name));
    live.open();
    uint64_t n = 0;
    for (auto _ : state) {
        set_frame_variables(live.sim(), n++);
        live.update();
        benchmark::DoNotOptimize(live.states().data());
    }
    count_frames(state);
}

// The states of `count` successive frames of the sweep, as Update left them.
std::vector<ElementStates> swept_states(LiveGauge& live, int count) {
    std::vector<ElementStates> states;
    for (int i = 0; i < count; ++i) {
        set_frame_variables(live.sim(), static_cast<uint64_t>(i));
        live.update();
        states.push_back(live.states());
    }
    return states;
}

void plot(benchmark::State& state, const std::string& name) {
    LiveGauge live(module_path(name));
    live.open();
    const std::vector<ElementStates> states = swept_states(live, 64);
    GaugeRenderer renderer(live.gauge().module(), live.model());
    size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(renderer.draw(states[n++ % states.size()]).pixels.data());
    }
    count_frames(state);
}

void library_anchor(benchmark::State& state, const std::string& name, gaugebench::Library library) {
    LiveGauge live(module_path(name));
    live.open();
    gaugebench::LibraryScene scene(live.gauge().module(), live.model(), swept_states(live, 64),
                                   library);
    for (auto _ : state) {
        benchmark::DoNotOptimize(scene.draw());
        benchmark::ClobberMemory();
    }
    count_frames(state);
}

void plot_unchanged(benchmark::State& state, const std::string& name) {
    LiveGauge live(module_path(name));
    live.open();
    const ElementStates still = swept_states(live, 8).back();
    GaugeRenderer renderer(live.gauge().module(), live.model());
    for (auto _ : state) benchmark::DoNotOptimize(renderer.draw(still).pixels.data());
    count_frames(state);
}

void plain_copy(benchmark::State& state, const std::string& name) {
    LiveGauge live(module_path(name));
    live.open();
    const Frame& frame = live.frame();
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame.pixels.data());
    std::vector<uint8_t> source(bytes, bytes + frame.pixels.size() * sizeof(uint32_t));
    std::vector<uint8_t> copy(source.size() + 4096);
    // The copy lands half a page off the source: a destination a few bytes
    // past the source modulo 4 KiB slows memcpy several times over (loads
    // seem to depend on the stores just made), which would flatter the
    // ratio by chance of where the allocator put the buffers.
    const auto gap = reinterpret_cast<uintptr_t>(source.data()) + 2048 -
                     reinterpret_cast<uintptr_t>(copy.data());
    uint8_t* target = copy.data() + gap % 4096;
    for (auto _ : state) {
        std::memcpy(target, source.data(), source.size());
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
    }
    count_frames(state);
}

void load(benchmark::State& state, const std::string& name) {
    for (auto _ : state) {
        LiveGauge live(module_path(name));
        live.open();
        benchmark::DoNotOptimize(live.frame().pixels.data());
    }
}

// load/<g> step by step: the mean time of each step (µs) and the pages the
// kernel handed the process in it (minor faults), per load.
void load_steps(benchmark::State& state, const std::string& name) {
    using Clock = std::chrono::steady_clock;
    const auto faults = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_minflt);
    };
    static const char* const kSteps[] = {"construct", "open", "update", "draw", "destroy"};
    double micros[5] = {}, pages[5] = {};
    for (auto _ : state) {
        Clock::time_point at[6];
        double faulted[6];
        at[0] = Clock::now();
        faulted[0] = faults();
        auto live = std::make_unique<LiveGauge>(module_path(name));
        at[1] = Clock::now();
        faulted[1] = faults();
        live->open();
        at[2] = Clock::now();
        faulted[2] = faults();
        live->update();
        at[3] = Clock::now();
        faulted[3] = faults();
        live->draw();
        benchmark::DoNotOptimize(live->frame_drawn().pixels.data());
        at[4] = Clock::now();
        faulted[4] = faults();
        live.reset();
        at[5] = Clock::now();
        faulted[5] = faults();
        for (int i = 0; i < 5; ++i) {
            micros[i] += std::chrono::duration<double, std::micro>(at[i + 1] - at[i]).count();
            pages[i] += faulted[i + 1] - faulted[i];
        }
    }
    const double loads =
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    for (int i = 0; i < 5; ++i) {
        state.counters[std::string(kSteps[i]) + "_us"] = micros[i] / loads;
        state.counters[std::string(kSteps[i]) + "_pages"] = pages[i] / loads;
    }
}

void million_frames(benchmark::State& state, const std::string& name) {
    LiveGauge live(module_path(name));
    live.open();
    // A first stretch lets buffers and translated code reach their size.
    for (uint64_t n = 0; n < 10000; ++n) {
        set_frame_variables(live.sim(), n);
        live.frame();
    }
    const long before = resident_kib();
    uint64_t n = 0;
    for (auto _ : state) {
        set_frame_variables(live.sim(), n++);
        benchmark::DoNotOptimize(live.frame().pixels.data());
    }
    state.counters["rss_growth_KiB"] = double(resident_kib() - before);
    count_frames(state);
}

void panel(benchmark::State& state) {
    std::vector<std::unique_ptr<LiveGauge>> gauges;
    for (const std::string& name : module_names()) {
        gauges.push_back(std::make_unique<LiveGauge>(module_path(name)));
        gauges.back()->open();
    }
    uint64_t n = 0;
    for (auto _ : state) {
        for (auto& g : gauges) {
            set_frame_variables(g->sim(), n);
            benchmark::DoNotOptimize(g->frame().pixels.data());
        }
        ++n;
    }
    count_frames(state);
}

// Collects every run as the console prints it, for the table at the end.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            // In nanoseconds whatever unit the run reports in.
            times_[run.benchmark_name()] =
                run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_table(const std::vector<std::string>& names) const {
        std::printf(
            "\n| gauge | update_and_plot | frames/s | update | plot | plot_unchanged | "
            "plain_copy | plot / copy | unchanged / copy | cairo | pixman | plot / best | load "
            "|\n");
        std::printf(
            "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |\n");
        for (const std::string& name : names) {
            const double frame = get("update_and_plot/" + name), upd = get("update/" + name),
                         p = get("plot/" + name), still = get("plot_unchanged/" + name),
                         copy = get("plain_copy/" + name), ld = get("load/" + name),
                         cairo = get("cairo/" + name), pixman = get("pixman/" + name);
            const double best = cairo < 0 ? pixman : (pixman < 0 ? cairo : std::min(cairo, pixman));
            std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
                        name.c_str(), micros(frame).c_str(), rate(frame).c_str(),
                        micros(upd).c_str(), micros(p).c_str(), micros(still).c_str(),
                        micros(copy).c_str(), ratio(p, copy).c_str(), ratio(still, copy).c_str(),
                        micros(cairo).c_str(), micros(pixman).c_str(), ratio(p, best).c_str(),
                        micros(ld).c_str());
        }
        const double panel = get("update_and_plot/panel");
        std::printf("| panel (all %zu) | %s | %s | | | | | | | | | | |\n", names.size(),
                    micros(panel).c_str(), rate(panel).c_str());
    }

  private:
    double get(const std::string& key) const {
        auto it = times_.find(key);
        return it == times_.end() ? -1 : it->second;
    }
    static std::string micros(double ns) {
        if (ns < 0) return "-";
        char text[32];
        std::snprintf(text, sizeof text, ns < 10000 ? "%.2f us" : "%.0f us", ns / 1000);
        return text;
    }
    static std::string rate(double ns) {
        if (ns <= 0) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.0f", 1e9 / ns);
        return text;
    }
    static std::string ratio(double a, double b) {
        if (a < 0 || b <= 0) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", a / b);
        return text;
    }
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> names = module_names();
    bool million = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--million-frames") == 0) {
            million = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    for (const std::string& name : names) {
        benchmark::RegisterBenchmark(("update_and_plot/" + name).c_str(), update_and_plot, name);
        benchmark::RegisterBenchmark(("update/" + name).c_str(), update_only, name);
        benchmark::RegisterBenchmark(("plot/" + name).c_str(), plot, name);
        benchmark::RegisterBenchmark(("plot_unchanged/" + name).c_str(), plot_unchanged, name);
        benchmark::RegisterBenchmark(("plain_copy/" + name).c_str(), plain_copy, name);
        benchmark::RegisterBenchmark(("cairo/" + name).c_str(), library_anchor, name,
                                     gaugebench::Library::kCairo);
        benchmark::RegisterBenchmark(("pixman/" + name).c_str(), library_anchor, name,
                                     gaugebench::Library::kPixman);
        benchmark::RegisterBenchmark(("load/" + name).c_str(), load, name)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("load_steps/" + name).c_str(), load_steps, name)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("update_and_plot/panel", panel);
    for (const std::string& name : million ? names : std::vector<std::string>{}) {
        benchmark::RegisterBenchmark(("million_frames/" + name).c_str(), million_frames, name)
            ->Iterations(1000000)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_table(names);
    benchmark::Shutdown();
    return 0;
}
