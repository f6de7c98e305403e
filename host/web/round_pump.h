// Draws rounds of a live panel into a RoundStore, for the pages that wait
// for one (host/web/panel_stream.h): a round only while some page waits
// and the panel changed since the last, at most one per `interval`. Each
// gauge draws on a thread of its own, and a round waits `gauge_wait` at
// most for any: a gauge that is slow (or spins to its time limit) is left
// out of the rounds it misses, and its frame goes out with the round after
// it is done.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/web/live_panel.h"
#include "host/web/round_store.h"

namespace gaugehost {

class RoundPump {
  public:
    // `published` runs on the pump's thread after each round that changed
    // a pixel; it must not block.
    RoundPump(LivePanel& panel, std::chrono::milliseconds interval,
              std::chrono::milliseconds gauge_wait, std::function<void()> published);
    ~RoundPump();
    RoundPump(const RoundPump&) = delete;
    RoundPump& operator=(const RoundPump&) = delete;

    // Whether some page waits for a round; from any thread.
    void wanted(bool waiting);
    // The panel changed (its on_change hook); from any thread.
    void changed();
    // Ends the threads; the rounds under way are finished.
    void stop();

    // The store, under its lock, for as long as `use` runs.
    void read(const std::function<void(const RoundStore&)>& use) const;
    uint64_t rounds() const;

  private:
    struct Worker {
        GaugeCard* card = nullptr;
        std::thread thread;
        // Under lock_:
        bool asked = false, busy = false, done = false;
        CardFrame result;
    };

    void run();
    void work(Worker& w);

    LivePanel& panel_;
    const std::chrono::milliseconds interval_, gauge_wait_;
    std::function<void()> published_;

    mutable std::mutex lock_;  // guards what follows, and the workers' flags
    std::condition_variable wake_, ask_;
    bool stopping_ = false, waiting_ = false, late_ = false;
    uint64_t seen_ = 0;  // the panel's version as changed() last saw it
    std::vector<std::unique_ptr<Worker>> workers_;
    std::thread thread_;

    mutable std::mutex store_lock_;
    RoundStore store_;
    uint64_t rounds_ = 0;
};

}  // namespace gaugehost
