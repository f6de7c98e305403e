// gauge-host serve: the gauges live on a local web page (host/web/).

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/cli/commands.h"
#include "host/error.h"
#include "host/feed/feed_recording.h"
#include "host/feed/recording_replay.h"
#include "host/feed/simulator_input.h"
#include "host/feed/udp_feed.h"
#include "host/panel_config/panel_drawing.h"
#include "host/pe/pe_image.h"
#include "host/web/edit_api.h"
#include "host/web/live_panel.h"
#include "host/web/web_server.h"

namespace gaugehost::cli {

namespace {

namespace fs = std::filesystem;

// FILES.gau as given; a folder stands for its .gau files, in name order.
// With none, the program's own modules (dist/ of its checkout, or those
// installed with it). A file that is missing or no module is refused here,
// before anything is served; one that loads and faults later gets its card.
std::vector<std::string> gauge_files(const std::vector<std::string>& given) {
    std::vector<std::string> files;
    if (given.empty()) {
        const std::vector<std::string> own = program_gauge_folders();
        for (const std::string& folder : own) {
            files = gauge_module_files(folder);
            // The first folder that holds modules wins; those after it are not added.
            if (!files.empty()) return files;
        }
        std::string tried;
        for (const std::string& folder : own) tried += (tried.empty() ? "" : ", ") + folder;
        fail("serve", "found no .gau files" + (tried.empty() ? std::string() : " in " + tried) +
                          "; name the modules or their folder: gauge-host serve DIR");
    }
    for (const std::string& item : given) {
        std::error_code code;
        if (fs::is_directory(item, code)) {
            const std::vector<std::string> found = gauge_module_files(item);
            // An empty folder is an error even when other arguments do bring modules, so a
            // mistyped folder does not go unnoticed.
            if (found.empty()) fail(item, "holds no .gau files");
            files.insert(files.end(), found.begin(), found.end());
            continue;
        }
        if (!fs::exists(item, code)) fail(item, "no such file or folder");
        // The result is dropped: the call is made for the error it raises.
        load_pe_file(item);  // a module by its bytes; none of its code runs yet
        files.push_back(item);
    }
    return files;
}

// Builds the panel in one of three ways: from module files without --config, from several windows
// laid on a screen with --screen, or from a single window. Warnings from reading the panel file,
// searching for gauges and building the panel are passed on before it is returned.
std::unique_ptr<LivePanel> panel_of(const Options& o) {
    if (o.config.empty()) return std::make_unique<LivePanel>(gauge_files(o.files));
    const PanelConfig config = load_panel_config(o.config);
    for (const std::string& warning : config.warnings) warn(warning);
    const GaugeSearch search = find_gauges(gauge_folders(o.config, o.gauges_dirs));
    for (const std::string& warning : search.warnings) warn(warning);
    if (o.screen) {
        std::vector<const PanelWindow*> shown;
        for (const PanelWindow& window : config.windows) {
            if (o.all_windows || window.visible) shown.push_back(&window);
        }
        if (shown.empty()) {
            fail(o.config,
                 "has no window with visible=1 to lay on the screen; --all lays every window");
        }
        auto panel =
            std::make_unique<LivePanel>(config, shown, search, o.screen->first, o.screen->second);
        for (const std::string& warning : panel->warnings()) warn(warning);
        return panel;
    }
    for (const PanelWindow& window : config.windows) {
        // Without --window the first window of the file matches at once; with it, the first one
        // that has this number.
        if (!o.window || window.number == *o.window) {
            auto panel = std::make_unique<LivePanel>(config, window, search);
            for (const std::string& warning : panel->warnings()) warn(warning);
            return panel;
        }
    }
    fail(o.config, "has no [Window" + std::string(*o.window < 10 ? "0" : "") +
                       std::to_string(*o.window) + "]");
}

}  // namespace

// Matches the bare word or the word with a colon, so a recording called flightgear.csv still
// counts as a file. Whatever follows the colon is not judged here: flightgear:abc counts as a live
// feed and is refused by feed_port.
bool is_udp_feed(const std::string& source) {
    return source == "flightgear" || source.rfind("flightgear:", 0) == 0;
}

// Checks the feed options against the kind of feed named: a live simulator, a recorded file, or
// none. A caller that only animates passes serving as false, which rules out the live kind.
void check_feed_options(const Options& o, bool serving) {
    const bool file = !o.feed.empty() && !is_udp_feed(o.feed);
    // What counts is whether the speed and rate were given, not their values, so even a value
    // equal to the default is refused without a recording.
    if ((o.speed || o.feed_rate || o.loop) && !file)
        throw UsageError("--speed, --feed-rate and --loop go with --feed FILE (a recorded flight)");
    if (o.feed_out && (o.feed.empty() || file))
        throw UsageError(
            "--feed-out goes with --feed flightgear[:PORT]: it answers a live simulator");
    // The ./ hint works because is_udp_feed looks at the start of the text: ./flightgear does not
    // begin with the word and so is read as a file.
    if (!serving && !o.feed.empty() && !file)
        throw UsageError("animate --feed takes a recorded flight's FILE, not the live '" + o.feed +
                         "' (./" + o.feed + " for a file of that name)");
}

namespace {

// "flightgear" or "flightgear:PORT" -> the port.
int feed_port(const std::string& source) {
    const std::string name = "flightgear";
    if (source == name) return kDefaultFeedPort;
    if (source.rfind(name + ":", 0) == 0) {
        const std::string digits = source.substr(name.size() + 1);
        // The digit test refuses signs and spaces, which stoi would accept, and the limit of five
        // digits keeps its result within an int. So flightgear:70000 passes both and is stopped by
        // the range test, while an empty port fails at once. All of them end in the error below.
        if (!digits.empty() && digits.size() <= 5 &&
            digits.find_first_not_of("0123456789") == std::string::npos &&
            std::stoi(digits) <= 65535)
            return std::stoi(digits);
    }
    throw UsageError("--feed takes flightgear or flightgear:PORT (0 to 65535), not '" + source +
                     "'");
}

// Compares the text only and looks no name up. The answer decides whether run_serve warns; it does
// not keep the server from listening.
bool loopback(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "::1" ||
           host.rfind("127.", 0) == 0;
}

}  // namespace

// The order matters: options and recording are checked first, signals are blocked before any
// thread is started here, and the port is bound before the feeds and the listener begin. The
// thread then waits for a signal and takes the parts down while the panel they use still exists.
int run_serve(const Options& o, const Command&) {
    if (!o.config.empty() && !o.files.empty())
        throw UsageError("serve takes FILES.gau, a DIR or --config, not both");
    if (o.config.empty() && (o.window || !o.gauges_dirs.empty() || o.screen || o.all_windows))
        throw UsageError("--window, --gauges, --screen and --all go with --config");
    if (o.window && (o.screen || o.all_windows))
        throw UsageError(
            "--window shows one window; --screen shows the visible ones (--all: every one)");
    if (o.all_windows && !o.screen) throw UsageError("--all goes with --screen in serve");
    if (o.edit && o.config.empty())
        throw UsageError("--edit goes with --config: it edits that panel file");
    check_feed_options(o, true);
    // -1: no live feed (none, or a recording)
    const int feed_on = o.feed.empty() || !is_udp_feed(o.feed) ? -1 : feed_port(o.feed);
    // A recording is read whole before anything is served: a bad one is an error now.
    std::optional<FeedRecording> recording;
    // A feed that is named while feed_on is negative is a recording. Port 0 is accepted for a live
    // feed, which is why the tests compare with zero instead of treating 0 as "none".
    if (!o.feed.empty() && feed_on < 0) {
        recording = FeedRecording::read(o.feed);
        // Malformed lines only bring a warning with their count; the rest of the recording is
        // still replayed.
        if (recording->malformed()) {
            warn(o.feed + ": skipped " + std::to_string(recording->malformed()) + " of " +
                 std::to_string(recording->lines()) + " lines that are not " +
                 std::to_string(kFeedFields) + " numbers separated by commas");
        }
    }
    const std::string host = o.host.empty() ? "127.0.0.1" : o.host;
    if (!loopback(host)) {
        warn("listening on " + host +
             ": the page has no login, and anyone who reaches that address can set variables "
             "and click the gauges");
    }
    // Ctrl-C and SIGTERM are taken by this thread alone (sigwait below); the
    // server's threads, started after this, inherit the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // A blocked signal stays pending instead of ending the process, so a Ctrl-C while the gauges
    // load takes effect once sigwait is reached.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::unique_ptr<LivePanel> panel = panel_of(o);
    for (const auto& card : panel->cards()) {
        // A gauge that failed to load keeps its card and does not stop the others from being
        // served.
        if (!card->error.empty()) warn(card->error);  // it names the file
    }
    // The simulator's heading bug and altimeter setting, turned on a page,
    // go back to it; what it sent itself does not. Hooked in before anything
    // serves, and kept until the end.
    std::unique_ptr<SimulatorInput> input;
    if (feed_on >= 0) {
        // Both callbacks hold references to locals of this function, so panel and input must
        // outlive everything that can change a variable.
        input = std::make_unique<SimulatorInput>(o.feed_out.value_or(kDefaultInputPort),
                                                 [&](int32_t token) { return panel->get(token); });
        panel->also_on_change([&] { input->check(); });
    }
    StreamLimits stream;
    // Without the option, the limit StreamLimits starts with stays in force.
    if (o.client_timeout) stream.drawn_time = std::chrono::seconds(*o.client_timeout);
    std::unique_ptr<EditSession> edit;
    if (o.edit) {
        edit = std::make_unique<EditSession>(
            o.config, find_gauges(gauge_folders(o.config, o.gauges_dirs)), o.window, host);
    }
    // The server gets a plain pointer to the edit session, null without --edit, so the session is
    // made first and stays owned here.
    WebServer server(*panel, {}, stream, edit.get());
    const int port = server.bind(host, o.port.value_or(kDefaultServePort));
    // The session was made before the port was known, so it is told the one that bind returned.
    if (edit) edit->set_port(port);
    // An IPv6 address has colons of its own and needs brackets before the port in a URL: ::1 is
    // shown as [::1].
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::cout << "gauge-host: serving " << panel->cards().size() << " gauge"
              << (panel->cards().size() == 1 ? "" : "s") << " at http://" << shown << ":" << port
              << "/ (Ctrl-C stops)" << std::endl;
    if (edit) {
        std::cout << "gauge-host: editing " << o.config
                  << " (/api/edit; saves keep the old file as a .bak)" << std::endl;
    }

    // The simulator's lines set the variables as a page's slider does, so
    // every open page shows them.
    std::unique_ptr<UdpFeed> feed;
    std::unique_ptr<RecordingReplay> replay;
    const auto feed_status = [&](const std::string& status) { panel->set_feed_status(status); };
    if (feed_on >= 0) {
        feed = std::make_unique<UdpFeed>(
            feed_on,
            [&](int32_t token, double value) {
                // The value reaches the panel through input, which is handed the setter, so that
                // it can tell the simulator's own changes from those made on a page.
                input->from_feed(token, value, [&](int32_t t, double v) { panel->set(t, v); });
            },
            [](const std::string& text) { warn(text); }, feed_status);
        // Both ports are asked from the objects that use them, not repeated from the options.
        std::cout << "gauge-host: reading the simulator's lines on udp://127.0.0.1:" << feed->port()
                  << ", sending its settings to udp://127.0.0.1:" << input->port() << std::endl;
    }
    if (recording) {
        ReplayPace pace;
        // Rate and speed fall back to the values a fresh ReplayPace holds when the options are
        // absent.
        pace.rate = o.feed_rate.value_or(pace.rate);
        pace.speed = o.speed.value_or(pace.speed);
        pace.loop = o.loop;
        // This cursor serves only to work out the length printed below; the replay is given the
        // recording and the pace.
        const RecordingCursor cursor(recording->lines(), pace.rate, pace.speed);
        std::cout << "gauge-host: replaying " << o.feed << ": " << recording->lines()
                  << " lines in " << number(cursor.length()) << " s"
                  << (pace.loop ? ", again and again" : "") << std::endl;
        replay = std::make_unique<RecordingReplay>(
            *recording, pace, [&](int32_t token, double value) { panel->set(token, value); },
            [&](const std::string& status) {
                feed_status(status);
                if (status == kRecordingEnded) {
                    std::cout << "gauge-host: " << o.feed
                              << ": the recording ended; its last values stay" << std::endl;
                }
            });
    }

    // On an ordinary stop run() returns as well and the kill is sent again. SIGTERM is still
    // blocked then, so it stays pending and the shutdown below runs to its end.
    std::thread listener([&] {
        server.run();
        // Ended by itself (not by a signal): wake the waiting thread.
        kill(getpid(), SIGTERM);
    });
    // A module file that changes (rebuilt by gauge-build, say) is loaded
    // again within half a second; every open page shows it.
    std::mutex watch_lock;
    std::condition_variable watch_stop;
    // Shared between this thread and the watcher, and read and written only while watch_lock is
    // held.
    bool stopping = false;
    std::thread watcher([&] {
        std::unique_lock<std::mutex> hold(watch_lock);
        while (
            !watch_stop.wait_for(hold, std::chrono::milliseconds(500), [&] { return stopping; })) {
            // The lock is let go while modules load, so a stop request need not wait for it. The
            // wait tests the flag before it sleeps, so a stop set during a reload is seen on the
            // next round.
            hold.unlock();
            for (const std::string& id : panel->reload_changed()) {
                const std::string error = panel->error(*panel->find(id));
                if (error.empty()) {
                    std::cout << "gauge-host: " << id << ": loaded again" << std::endl;
                } else {
                    // A module that fails to load again only brings a warning; the watcher goes on
                    // and picks up a later change.
                    warn(error);
                }
            }
            hold.lock();
        }
    });
    int signal_number = 0;
    // Either signal ends the wait and both lead to the same shutdown; the number is not looked at.
    sigwait(&stop_signals, &signal_number);
    {
        std::lock_guard<std::mutex> hold(watch_lock);
        // Set under the lock so that the change cannot fall between the watcher's test of the flag
        // and its sleep, where the notification would be lost.
        stopping = true;
    }
    watch_stop.notify_all();
    // The watcher uses the panel, so it has to be finished before this function's locals go away.
    watcher.join();
    // The feed and the replay go while panel and input still exist, because their callbacks write
    // to them.
    feed.reset();
    replay.reset();
    // The stop is asked for again every 5 ms until the server reports that it has finished, so the
    // shutdown does not hang on a single request arriving at the right moment.
    while (!server.finished()) {
        server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A std::thread destroyed while still joinable ends the program, so the listener is joined
    // before the function returns.
    listener.join();
    std::cout << "gauge-host: stopped" << std::endl;
    return 0;
}

}  // namespace gaugehost::cli
