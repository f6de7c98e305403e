// gauge-host animate: the gauge run live frame after frame while one
// variable sweeps, written as an animated GIF.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "host/cli/commands.h"
#include "host/cli/gif_writer.h"
#include "host/feed/feed_recording.h"
#include "host/output_file.h"
#include "host/panel_config/panel_drawing.h"

namespace gaugehost::cli {

namespace {

// The frames are drawn twice and held one at a time (host/cli/gif_writer.h),
// so what bounds an animation is the work: 2^28 pixels (a thousand frames of
// 512 x 512) take a minute or so.
constexpr uint64_t kMaxAnimationPixels = uint64_t{1} << 28;
// A recorded flight's frames: ten minutes at 25 fps.
constexpr uint32_t kMaxFeedFrames = 15000;

// A bar on standard error, shown only when the run takes over a second and
// standard error is a terminal.
class Progress {
  public:
    explicit Progress(size_t total)
        : total_(total), start_(std::chrono::steady_clock::now()), tty_(isatty(STDERR_FILENO)) {}
    void step(size_t done) {
        if (!tty_ || std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
        const size_t filled = done * 30 / total_;
        std::cerr << "\ranimate [" << std::string(filled, '#') << std::string(30 - filled, ' ')
                  << "] " << done << "/" << total_ << std::flush;
        shown_ = true;
    }
    ~Progress() {
        if (shown_) std::cerr << "\n";
    }

  private:
    size_t total_;
    std::chrono::steady_clock::time_point start_;
    bool tty_, shown_ = false;
};

// The frames of a recorded flight: one each 1/fps seconds of the replay,
// from its first line to its last.
uint32_t feed_frames(const RecordingCursor& cursor, double fps, const std::string& file) {
    const double frames = std::floor(cursor.length() * fps + 1e-9) + 1;
    if (frames > kMaxFeedFrames) {
        throw UsageError(file + " replayed lasts " + number(cursor.length()) + " s, " +
                         number(frames) + " frames at " + number(fps) + " fps, over " +
                         std::to_string(kMaxFeedFrames) +
                         "; use a higher --speed or a lower --fps");
    }
    return uint32_t(frames);
}

// The window of --config that animate draws: --window N's, or the first.
const PanelWindow& animated_window(const PanelConfig& config, const Options& o) {
    for (const PanelWindow& window : config.windows) {
        if (!o.window || window.number == *o.window) return window;
    }
    fail(o.config, "has no [Window" + std::string(*o.window < 10 ? "0" : "") +
                       std::to_string(*o.window) + "]");
}

}  // namespace

int run_animate(const Options& o, const Command&) {
    if (o.config.empty() && o.files.size() != 1)
        throw UsageError("animate takes one FILE.gau, or --config PANEL.cfg");
    if (!o.config.empty() && !o.files.empty())
        throw UsageError("animate takes FILE.gau or --config, not both");
    if (o.config.empty() && (o.window || !o.gauges_dirs.empty()))
        throw UsageError("--window and --gauges go with --config");
    check_feed_options(o, false);
    if (o.sweep && !o.feed.empty()) throw UsageError("animate takes --sweep or --feed, not both");
    if (!o.sweep && o.feed.empty())
        throw UsageError("animate needs --sweep NAME=FROM:TO[:FRAMES] or --feed RECORDING");
    const std::string& source = o.config.empty() ? o.files[0] : o.config;

    // What the frames are drawn from: one gauge, or a panel window's gauges
    // kept open, each on its own simulator with the same variables.
    std::optional<PanelConfig> config;
    std::optional<GaugeSearch> search;
    std::vector<std::string> inputs = {source, o.feed};
    if (!o.config.empty()) {
        config = load_panel_config(o.config);
        for (const std::string& warning : config->warnings) warn(warning);
        search = find_gauges(gauge_folders(o.config, o.gauges_dirs));
        for (const std::string& warning : search->warnings) warn(warning);
        for (const FoundGauge& g : search->gauges) inputs.push_back(g.path);
        for (const PanelWindow& window : config->windows) {
            if (window.file) inputs.push_back(window_bitmap_path(*config, window));
        }
    }
    check_output(o, inputs, ".gif");

    std::optional<FeedRecording> recording;
    std::optional<RecordingCursor> cursor;
    uint32_t count = 0;
    if (o.sweep) {
        count = o.sweep->frames ? o.sweep->frames : 25;
    } else {
        recording = FeedRecording::read(o.feed);
        if (recording->malformed()) {
            warn(o.feed + ": skipped " + std::to_string(recording->malformed()) + " of " +
                 std::to_string(recording->lines()) + " lines that are not " +
                 std::to_string(kFeedFields) + " numbers separated by commas");
        }
        cursor.emplace(recording->lines(), o.feed_rate.value_or(10), o.speed.value_or(1));
        count = feed_frames(*cursor, o.fps, o.feed);
    }

    std::unique_ptr<LiveGauge> live;
    std::unique_ptr<LiveWindow> window;
    std::vector<const GaugeModel*> models;
    std::map<int32_t, double> values;  // a window's variables, set on each of its gauges
    if (config) {
        const PanelWindow& shown = animated_window(*config, o);
        check_panel_limits(*config, {&shown}, *search);
        window = std::make_unique<LiveWindow>(*config, shown, *search);
        for (const auto& gauge : window->gauges()) {
            apply_settings(*gauge, o);
            models.push_back(&gauge->model());
        }
    } else {
        live = std::make_unique<LiveGauge>(o.files[0]);
        live->open();
        apply_settings(*live, o);
        models.push_back(&live->model());
    }
    if (o.sweep) {
        // A sweep of a variable the gauge does not read is as suspect as a --set of one.
        Options check = o;
        check.settings.push_back({o.sweep->token, o.sweep->from, o.sweep->name + "=..."});
        warn_unread_settings(check, models);
    } else {
        warn_unread_settings(o, models);
    }
    const auto set = [&](int32_t token, double value) {
        if (live) {
            live->sim().set(token, value);
        } else {
            values[token] = value;
        }
    };
    const auto draw = [&]() -> Frame {
        if (live) return live->frame();
        DrawnWindow drawn = window->draw([&](LiveGauge& gauge) {
            for (const auto& [token, value] : values) gauge.sim().set(token, value);
        });
        return std::move(drawn.frame);
    };

    uint32_t width = 0, height = 0;
    if (live) {
        std::tie(width, height) = gauge_size(*live);
    } else {
        DrawnWindow first = window->draw(nullptr);
        for (const std::string& warning : first.warnings) warn(warning);
        width = first.frame.width;
        height = first.frame.height;
    }
    check_picture_size(uint64_t(width) * o.scale, uint64_t(height) * o.scale,
                       "a frame scaled by " + std::to_string(o.scale), source);
    const uint64_t pixels = uint64_t(width) * height * o.scale * o.scale * count;
    if (pixels > kMaxAnimationPixels) {
        throw UsageError(std::to_string(count) + " frames of " + std::to_string(width * o.scale) +
                         " x " + std::to_string(height * o.scale) + " pixels exceed " +
                         std::to_string(kMaxAnimationPixels) +
                         " pixels in all; use fewer frames or a smaller --scale" +
                         (recording ? " (or a higher --speed, a lower --fps)" : ""));
    }
    // Each frame is drawn when the GIF asks for it: the same sweep value
    // draws the same frame both times.
    Progress progress(2 * size_t{count});
    size_t asked = 0;
    std::optional<RecordingPlayer> player;
    if (recording) player.emplace(*recording);
    const auto frame_at = [&](size_t i) {
        if (player) {
            // The recording's values at the frame's moment of the replay.
            player->play_to(cursor->line_at(double(i) / o.fps), set);
        } else {
            const Sweep& sweep = *o.sweep;
            const double t = count > 1 ? double(i) / (count - 1) : 0;
            set(sweep.token, i + 1 == count ? sweep.to : sweep.from + (sweep.to - sweep.from) * t);
        }
        const Frame frame = draw();
        progress.step(++asked);
        return o.scale > 1 ? scale_frame(frame, o.scale) : frame;
    };
    const int delay = std::max(1, int(std::lround(100.0 / o.fps)));
    const std::vector<uint8_t> gif = encode_gif(count, delay, frame_at);
    if (live) live->close();
    if (window) {
        for (const auto& gauge : window->gauges()) gauge->close();
    }
    write_output_file(o.output, gif);
    return 0;
}

}  // namespace gaugehost::cli
