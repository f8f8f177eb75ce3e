#include "main/app/socket_slots.hpp"

#include <string>
#include <utility>

namespace tracker {

struct SocketSlots::Slot::Held {
    std::shared_ptr<SocketSlots::Counter> counter;
    std::atomic<bool> released{false};

    void release() {
        if (!released.exchange(true)) counter->used.fetch_sub(1);
    }
    ~Held() { release(); }
};

void SocketSlots::Slot::release() {
    if (held_) held_->release();
}

SocketSlots::SocketSlots(size_t capacity) : counter_(std::make_shared<Counter>(capacity)) {}

std::optional<SocketSlots::Slot> SocketSlots::try_take() {
    size_t used = counter_->used.load();
    do {
        if (used >= counter_->capacity) return std::nullopt;
    } while (!counter_->used.compare_exchange_weak(used, used + 1));
    auto held = std::make_shared<Slot::Held>();
    held->counter = counter_;
    return Slot(std::move(held));
}

// The peer is told to go: a refused connection kept open would hold the very descriptor
// that was short.
http::Response refuse_for_capacity(std::string_view what) {
    http::Response r = http::Response::text(
        503, "text/plain; charset=utf-8",
        "Too many " + std::string(what) + " are connected; try again later");
    r.close_connection = true;
    return r;
}

http::Response holding(http::Response upgrade, SocketSlots::Slot slot) {
    // The server keeps the response until the connection is closed, and drops it at once when
    // the upgrade fails: either way the place is given back with it.
    upgrade.websocket = [task = std::move(upgrade.websocket), slot = std::move(slot)](
                            std::shared_ptr<WebSocket> ws) { return task(std::move(ws)); };
    return upgrade;
}

}  // namespace tracker
