#include "engine/exe/cancel.hpp"

#include "engine/exe/alloc_account.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace engine::exe {

namespace {

struct Watchers {
    std::mutex mu;
    std::vector<std::pair<std::mutex*, std::condition_variable*>> list;
    std::atomic<std::size_t> count{0};
    std::atomic<uint64_t> epoch{0};
};

Watchers& watchers() {
    // Never destroyed: a flag may be raised while the process exits.
    static Watchers* w = new Watchers;
    return *w;
}

}  // namespace

void raise_cancel(std::atomic<bool>& flag) noexcept {
    flag.store(true, std::memory_order_relaxed);
    Watchers& w = watchers();
    // The count is read after the epoch moved: a sleeper that registered later reads the new
    // epoch before it sleeps, and so sees the flag.
    w.epoch.fetch_add(1);
    if (w.count.load() == 0) return;
    std::lock_guard registry(w.mu);
    for (const auto& [mu, cv] : w.list) {
        // Taking the sleeper's lock orders the wake after its look at the flags: it is either
        // asleep, and woken, or has not looked yet, and sees the flag.
        { std::lock_guard sleeper(*mu); }
        cv->notify_all();
    }
}

uint64_t cancel_epoch() noexcept {
    return watchers().epoch.load();
}

CancelWatch::CancelWatch(std::mutex& mu, std::condition_variable& cv) : mu_(&mu), cv_(&cv) {
    // The registry is the process's, kept past the call that grew it.
    const AccountPause uncharged;
    Watchers& w = watchers();
    std::lock_guard registry(w.mu);
    w.list.emplace_back(mu_, cv_);
    w.count.fetch_add(1);
}

CancelWatch::~CancelWatch() {
    Watchers& w = watchers();
    std::lock_guard registry(w.mu);
    const auto at = std::find(w.list.begin(), w.list.end(), std::pair(mu_, cv_));
    if (at != w.list.end()) {
        *at = w.list.back();
        w.list.pop_back();
    }
    w.count.fetch_sub(1);
}

}  // namespace engine::exe
