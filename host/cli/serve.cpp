/*
 * Parses the serve arguments, builds a LivePanel from gauge files or from one window of a panel
 * configuration, and serves it until a signal arrives. Usage errors end in cmd_serve with status
 * 2, while failures in building the panel pass through to its caller. The order in cmd_serve
 * matters: the stop signals are blocked before the listener thread starts, the port is bound
 * before the address is printed, and the listener is joined before the server and panel are
 * destroyed.
 */
#include "host/cli/serve.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/error.h"
#include "host/web/live_panel.h"
#include "host/web/web_server.h"

namespace gaugehost {

namespace {

namespace fs = std::filesystem;

const char* kServeHelp =
    "usage: gauge-host serve [FILES.gau... | DIR] [--port N] [--host ADDR]\n"
    "       gauge-host serve --config PANEL.cfg [--window N] [--gauges DIR] [--port N] [--host ADDR]\n"
    "\n"
    "Serves the gauges, live under emulation, on a web page: a card for each\n"
    "gauge, a slider for every variable they read, clicks through their mouse\n"
    "lists. With no files it serves the .gau files of dist/. Ctrl-C stops it.\n"
    "\n"
    "  --port N       the port to listen on (default 8098; 0 picks a free one)\n"
    "  --host ADDR    the address to listen on (default 127.0.0.1). The page has no\n"
    "                 login: anyone who reaches another address can set and click\n"
    "  --config PANEL.cfg   lay the page out as a panel window of the file\n"
    "  --window N     the window of section [WindowNN] (default: the first)\n"
    "  --gauges DIR   where to find the gauges a panel names (default: the\n"
    "                 configuration file's folder, then dist/)\n";

// An empty config means the gauges come from files; window stays unset, not 0, when the option is
// absent, because 0 is a number the option accepts.
struct ServeOptions {
    std::vector<std::string> files;
    std::string config, gauges_dir;
    std::optional<int> window;
    int port = kDefaultServePort;
    std::string host = "127.0.0.1";
    bool help = false;
};

// A type of its own, so cmd_serve can tell a mistyped command line from the errors it lets
// through.
struct ServeUsage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Accepts only text that is a number to its end: for '80x' strtol leaves end on the x, and the
// text is refused. Empty text needs its own test, since strtol returns 0 for it with end on the
// terminator. A number too large for long comes back clamped, and the range test refuses it.
long whole(const std::string& option, const std::string& text, long low, long high) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n < low || n > high) {
        throw ServeUsage(option + " takes a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'");
    }
    return n;
}

ServeOptions parse_serve(int argc, char** argv) {
    ServeOptions o;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on to the value it takes, so the loop does not read that argument again as an
        // option or a file.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw ServeUsage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--port") {
            o.port = int(whole(a, value(), 0, 65535));
        } else if (a == "--host") {
            o.host = value();
        } else if (a == "--config") {
            o.config = value();
        } else if (a == "--window") {
            o.window = int(whole(a, value(), 0, 9999));
        } else if (a == "--gauges") {
            o.gauges_dir = value();
        } else if (!a.empty() && a[0] == '-') {
            throw ServeUsage("unknown option '" + a + "'");
        } else {
            o.files.push_back(a);
        }
    }
    // Checked after the loop, so the options may come in any order.
    if (!o.config.empty() && !o.files.empty())
        throw ServeUsage("serve takes FILES.gau, a DIR or --config, not both");
    if (o.config.empty() && (o.window || !o.gauges_dir.empty()))
        throw ServeUsage("--window and --gauges go with --config");
    return o;
}

// FILES.gau as given; a folder stands for its .gau files, in name order.
std::vector<std::string> gauge_files(const std::vector<std::string>& given) {
    std::vector<std::string> files;
    for (const std::string& item : given.empty() ? std::vector<std::string>{"dist"} : given) {
        std::error_code code;
        // A path that is missing or cannot be examined also lands here and is passed on as a file;
        // this function does not report it.
        if (!fs::is_directory(item, code)) {
            files.push_back(item);
            continue;
        }
        std::vector<std::string> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(item, code)) {
            std::string ext = entry.path().extension().string();
            // tolower is undefined for negative values, which a plain char above 127 can be.
            for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (ext == ".gau" && entry.is_regular_file(code)) found.push_back(entry.path().string());
        }
        // Directory iteration has no set order. Each folder is sorted by itself, so the arguments
        // keep the order they were given in.
        std::sort(found.begin(), found.end());
        if (found.empty()) fail(item, "holds no .gau files");
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

std::unique_ptr<LivePanel> panel_of(const ServeOptions& o) {
    if (o.config.empty()) return std::make_unique<LivePanel>(gauge_files(o.files));
    const PanelConfig config = load_panel_config(o.config);
    for (const std::string& warning : config.warnings)
        std::cerr << "gauge-host: warning: " << warning << "\n";
    std::vector<std::string> folders;
    if (!o.gauges_dir.empty()) {
        folders.push_back(o.gauges_dir);
    } else {
        // A bare 'panel.cfg' has an empty parent path and searches '.', while 'cfg/panel.cfg'
        // searches 'cfg'.
        const std::string beside = fs::path(o.config).parent_path().string();
        folders.push_back(beside.empty() ? "." : beside);
        folders.push_back("dist");
    }
    const GaugeSearch search = find_gauges(folders);
    for (const std::string& warning : search.warnings)
        std::cerr << "gauge-host: warning: " << warning << "\n";
    for (const PanelWindow& window : config.windows) {
        // With no --window the first window of the file matches at once.
        if (!o.window || window.number == *o.window)
            return std::make_unique<LivePanel>(config, window, search, folders);
    }
    fail(o.config, "has no [Window" + std::string(*o.window < 10 ? "0" : "") +
                       std::to_string(*o.window) + "]");
}

// Judges the text alone, without a name lookup. It only decides whether cmd_serve prints its
// warning and does not limit where the server listens.
bool loopback(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "::1" ||
           host.rfind("127.", 0) == 0;
}

}  // namespace

int cmd_serve(int argc, char** argv) {
    ServeOptions o;
    try {
        o = parse_serve(argc, argv);
    } catch (const ServeUsage& error) {
        std::cerr << "gauge-host: " << error.what() << "\ntry 'gauge-host serve --help'\n";
        return 2;
    }
    if (o.help) {
        std::cout << kServeHelp;
        return 0;
    }
    if (!loopback(o.host)) {
        std::cerr << "gauge-host: warning: listening on " << o.host
                  << ": the page has no login, and anyone who reaches that address can set "
                     "variables and click the gauges\n";
    }
    // Ctrl-C and SIGTERM are taken by this thread alone (sigwait below); the
    // server's threads, started after this, inherit the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // A Ctrl-C while the gauges load stays pending and takes effect at the sigwait below.
    std::unique_ptr<LivePanel> panel = panel_of(o);
    for (const auto& card : panel->cards()) {
        if (!card->error.empty())
            std::cerr << "gauge-host: warning: " << card->path << ": " << card->error << "\n";
    }
    WebServer server(*panel);
    // The returned port is the one printed, since --port 0 leaves the choice open.
    const int port = server.bind(o.host, o.port);
    // An IPv6 address needs brackets in a URL, or its colons would run into the port: ::1 is shown
    // as [::1].
    const std::string shown = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
    std::cout << "gauge-host: serving " << panel->cards().size() << " gauge"
              << (panel->cards().size() == 1 ? "" : "s") << " at http://" << shown << ":" << port
              << "/ (Ctrl-C stops)" << std::endl;

    // The SIGTERM is also sent after a stop by Ctrl-C. The signal is still blocked then, so it
    // stays pending and does not end the process before its normal exit.
    std::thread listener([&] {
        server.run();
        // Ended by itself (not by a signal): wake the waiting thread.
        kill(getpid(), SIGTERM);
    });
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    // The signal can arrive before the listener thread has entered run, so stop is asked again
    // every 5 ms until the server reports that it has finished.
    while (!server.finished()) {
        server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Destroying a thread that is still joinable would terminate the process.
    listener.join();
    std::cout << "gauge-host: stopped" << std::endl;
    return 0;
}

}  // namespace gaugehost
