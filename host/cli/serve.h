// `gauge-host serve`: the built gauges, live, on a local web page.
#pragma once

namespace gaugehost {

// argv[1] is "serve". Returns the exit status; throws HostError for a file
// that cannot be served (exit 1).
int cmd_serve(int argc, char** argv);

}  // namespace gaugehost
