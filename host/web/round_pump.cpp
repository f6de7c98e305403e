#include "host/web/round_pump.h"

namespace gaugehost {

RoundPump::RoundPump(LivePanel& panel, std::chrono::milliseconds interval,
                     std::chrono::milliseconds gauge_wait, std::function<void()> published)
    : panel_(panel),
      interval_(interval),
      gauge_wait_(gauge_wait),
      published_(std::move(published)),
      store_(panel.cards().size()) {
    for (const auto& card : panel.cards()) {
        auto w = std::make_unique<Worker>();
        w->card = card.get();
        workers_.push_back(std::move(w));
    }
    for (auto& w : workers_) w->thread = std::thread([this, raw = w.get()] { work(*raw); });
    thread_ = std::thread([this] { run(); });
}

RoundPump::~RoundPump() { stop(); }

void RoundPump::stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    ask_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (auto& w : workers_) {
        if (w->thread.joinable()) w->thread.join();
    }
}

void RoundPump::wanted(bool waiting) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        waiting_ = waiting;
    }
    if (waiting) wake_.notify_all();
}

void RoundPump::changed() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        seen_ = panel_.version();
    }
    wake_.notify_all();
}

void RoundPump::read(const std::function<void(const RoundStore&)>& use) const {
    std::lock_guard<std::mutex> hold(store_lock_);
    use(store_);
}

uint64_t RoundPump::rounds() const {
    std::lock_guard<std::mutex> hold(store_lock_);
    return rounds_;
}

void RoundPump::work(Worker& w) {
    std::unique_lock<std::mutex> hold(lock_);
    while (true) {
        ask_.wait(hold, [&] { return stopping_ || w.asked; });
        if (stopping_) return;
        w.asked = false;
        hold.unlock();
        bool with_coverage = false;
        {
            // Laid on a window, a gauge's keyed field lets the window show
            // (a reload may change whether it has one).
            const auto facts = panel_.hold_facts();
            with_coverage = panel_.background() && w.card->place && w.card->keyed;
        }
        CardFrame frame = panel_.frame(*w.card, with_coverage);
        hold.lock();
        w.result = std::move(frame);
        w.busy = false;
        w.done = true;
        late_ = true;  // taken by the round that waits for it, or the next
        wake_.notify_all();
    }
}

void RoundPump::run() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> hold(lock_);
    uint64_t drawn = 0;  // the panel's version the last round drew
    bool first = true;
    Clock::time_point last = Clock::now() - interval_;
    while (true) {
        wake_.wait(hold, [&] {
            return stopping_ || (waiting_ && (first || late_ || seen_ != drawn ||
                                              panel_.version() != drawn || panel_.any_sweeping()));
        });
        if (stopping_) return;
        // At most one round an interval: what changes meanwhile goes in it.
        if (Clock::now() < last + interval_) {
            wake_.wait_until(hold, last + interval_, [&] { return stopping_; });
            if (stopping_) return;
        }
        last = Clock::now();
        hold.unlock();
        panel_.advance_sweeps();
        const uint64_t version = panel_.version();
        hold.lock();
        first = false;
        std::vector<Worker*> asked;
        for (auto& w : workers_) {
            if (w->busy) continue;  // still on an earlier round
            w->asked = w->busy = true;
            asked.push_back(w.get());
        }
        ask_.notify_all();
        wake_.wait_until(hold, last + gauge_wait_, [&] {
            if (stopping_) return true;
            for (Worker* w : asked) {
                if (w->busy) return false;
            }
            return true;
        });
        if (stopping_) return;
        std::vector<CardFrame> frames(workers_.size());
        std::vector<bool> have(workers_.size(), false);
        for (size_t i = 0; i < workers_.size(); ++i) {
            Worker& w = *workers_[i];
            if (!w.done) continue;
            w.done = false;
            // A failed or busy gauge keeps its last pictures; its error goes
            // to the pages on its own.
            if (w.result.error.empty()) {
                frames[i] = std::move(w.result);
                have[i] = true;
            }
            w.result = {};
        }
        late_ = false;
        // A change that moves no pixel (the feed's words, a variable no
        // gauge shows) is news for the pages' text all the same.
        const bool news = version != drawn;
        drawn = version;
        hold.unlock();
        bool moved = false;
        {
            std::lock_guard<std::mutex> store(store_lock_);
            store_.next_round();
            ++rounds_;
            for (size_t i = 0; i < frames.size(); ++i) {
                if (have[i]) moved |= store_.take(i, frames[i].frame, frames[i].coverage);
            }
        }
        if ((moved || news) && published_) published_();
        hold.lock();
    }
}

}  // namespace gaugehost
