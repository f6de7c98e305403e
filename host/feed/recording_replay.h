// A recorded flight replayed on the clock, on a thread of its own, for
// serve --feed FILE: the lines are set as they fall due (RecordingCursor),
// each field's newest value at a time, however fast the replay runs. At the
// end of the recording the last values stay and the replay says so, or,
// looping, it starts again from the first line.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "host/feed/feed_recording.h"

namespace gaugehost {

// What a page shows once a recording has run out (and stays at its end).
inline constexpr const char* kRecordingEnded = "recording ended";

struct ReplayPace {
    double rate = 10;   // the recording's lines a second (its --generic HZ)
    double speed = 1;   // how much faster than recorded
    bool loop = false;  // start again at the end
};

class RecordingReplay {
  public:
    using Setter = std::function<void(int32_t token, double value)>;
    // kRecordingEnded at the end (not looping), "" while it plays.
    using Status = std::function<void(const std::string& status)>;

    // Starts at once; `set` and `status` are called on the replay's thread.
    RecordingReplay(const FeedRecording& recording, ReplayPace pace, Setter set, Status status);
    ~RecordingReplay();  // stops, and waits for the thread
    RecordingReplay(const RecordingReplay&) = delete;
    RecordingReplay& operator=(const RecordingReplay&) = delete;

    // Times the recording came to its end (each loop once).
    uint64_t ends() const;

  private:
    void run();

    const FeedRecording& recording_;
    ReplayPace pace_;
    Setter set_;
    Status status_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    uint64_t ends_ = 0;
    std::thread thread_;
};

}  // namespace gaugehost
