#include "engine/sql/ctx/stop_at_look.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "engine/exe/cancel.hpp"
#include "engine/sql/ctx/context.hpp"

namespace engine::sql {

// One statement watched: the context whose deadline it keeps, with that deadline (a
// statement's context is recycled for the next one); by cancel, none.
struct StopAtLook::Watched {
    const Context* owner = nullptr;
    Context::Clock::time_point deadline{};
    uint64_t at = 0;
    uint64_t looks = 0;
    std::optional<Context::Clock::time_point> stopped;
    uint64_t after = 0;
};

namespace {

// The living ones, under one lock: work a test gave up on and left running may still look once
// its test's object is gone, and finds it no longer listed.
std::mutex& living_lock() {
    static std::mutex m;
    return m;
}

std::vector<StopAtLook*>& living() {
    static std::vector<StopAtLook*> v;
    return v;
}

}  // namespace

std::atomic<bool> StopAtLook::armed_{false};

StopAtLook::StopAtLook(bool by_cancel, std::vector<uint64_t> at, Flag scope)
    : by_cancel_(by_cancel), at_(std::move(at)), scope_(std::move(scope)) {
    std::lock_guard lock(living_lock());
    // One unscoped watches everything: it cannot share the statements with another.
    const bool alone = std::any_of(living().begin(), living().end(),
                                   [](const StopAtLook* s) { return s->scope_ == nullptr; });
    if (alone || (scope_ == nullptr && !living().empty())) {
        std::fputs("StopAtLook: one without a flag lives beside another\n", stderr);
        std::abort();
    }
    living().push_back(this);
    armed_.store(true, std::memory_order_relaxed);
}

StopAtLook::StopAtLook(std::vector<uint64_t> at, Flag scope)
    : StopAtLook(false, std::move(at), std::move(scope)) {}

StopAtLook::StopAtLook(ByCancel, Flag flag, uint64_t at)
    : StopAtLook(true, {at}, std::move(flag)) {}

StopAtLook::~StopAtLook() {
    std::lock_guard lock(living_lock());
    std::erase(living(), this);
    armed_.store(!living().empty(), std::memory_order_relaxed);
}

size_t StopAtLook::watched() const {
    std::lock_guard lock(living_lock());
    return watched_.size();
}

uint64_t StopAtLook::looks(size_t k) const {
    std::lock_guard lock(living_lock());
    return k < watched_.size() ? watched_[k].looks : 0;
}

std::optional<StopAtLook::Clock::time_point> StopAtLook::stopped_at(size_t k) const {
    std::lock_guard lock(living_lock());
    return k < watched_.size() ? watched_[k].stopped : std::nullopt;
}

uint64_t StopAtLook::looks_after_stop(size_t k) const {
    std::lock_guard lock(living_lock());
    return k < watched_.size() ? watched_[k].after : 0;
}

std::optional<DoneReason> StopAtLook::look(const Context& ctx, bool deep) {
    std::vector<Flag> raise;
    std::optional<DoneReason> out;
    {
        std::lock_guard lock(living_lock());
        for (StopAtLook* s : living())
            if (const std::optional<DoneReason> r = s->look_here(ctx, deep, raise)) out = r;
    }
    // Raised as a caller raises a flag, outside the lock: the look then finds it set.
    for (const Flag& f : raise) exe::raise_cancel(*f);
    return out;
}

std::optional<DoneReason> StopAtLook::look_here(const Context& ctx, bool deep,
                                                std::vector<Flag>& raise) {
    if (scope_) {
        bool under = false;
        for (const Context* c = &ctx; c && !under; c = c->limits_above())
            under = c->cancel_ == scope_;
        if (!under) return std::nullopt;
    }
    const Context::Clock::time_point now = Context::Clock::now();
    if (by_cancel_) {
        if (watched_.empty()) watched_.push_back({nullptr, {}, at_.front(), 0, std::nullopt, 0});
        Watched& w = watched_.front();
        if (w.stopped || w.at == 0 || ++w.looks < w.at) return std::nullopt;
        w.stopped = now;
        raise.push_back(scope_);
        return std::nullopt;
    }
    if (!deep) return std::nullopt;
    // The statement is the level that set the nearest deadline: children start with their
    // parent's.
    const Context* owner = &ctx;
    while (owner && !owner->deadline_) owner = owner->limits_above();
    if (!owner) return std::nullopt;
    for (const Context* up = owner->limits_above(); up && up->deadline_ == owner->deadline_;
         up = up->limits_above())
        owner = up;
    const auto it = std::find_if(watched_.begin(), watched_.end(), [&](const Watched& e) {
        return e.owner == owner && e.deadline == *owner->deadline_;
    });
    Watched* w = it != watched_.end() ? &*it : nullptr;
    if (!w) {
        const size_t k = watched_.size();
        w = &watched_.emplace_back(
            Watched{owner, *owner->deadline_, k < at_.size() ? at_[k] : 0, 0, std::nullopt, 0});
    }
    if (w->stopped) {
        ++w->after;
        return DoneReason::Timedout;
    }
    if (w->at == 0) {
        // Only counted: where its own deadline falls.
        if (now < w->deadline) ++w->looks;
        return std::nullopt;
    }
    if (++w->looks < w->at) return std::nullopt;
    w->stopped = now;
    return DoneReason::Timedout;
}

}  // namespace engine::sql
