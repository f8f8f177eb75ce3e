#include "main/app/socket_slots.hpp"

#include <algorithm>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tracker {

struct SocketSlots::Pool {
    explicit Pool(size_t c) : capacity(c) {}
    const size_t capacity;
    std::mutex m;
    size_t used = 0;
    // The places that `take_making_room` gave out and that are still held, oldest first.
    std::list<std::weak_ptr<Slot::Held>> queue;

    // Under `m`: the place to give to a newcomer from `peer` (see `take_making_room`), no longer
    // held by its socket; null when no place can be taken back. The places looked at are left
    // in `held`, to be let go after the lock: the last copy of one gives it back, which locks.
    std::shared_ptr<Slot::Held> evict_for(const std::string& peer,
                                          std::vector<std::shared_ptr<Slot::Held>>& held);
};

struct SocketSlots::Slot::Held {
    std::shared_ptr<Pool> pool;
    std::string peer;
    // Under the pool's lock.
    bool released = false;
    std::optional<std::list<std::weak_ptr<Held>>::iterator> queued;
    // The eviction and what to do about it.
    std::mutex hook_m;
    bool evicted = false;
    std::function<void()> hook;

    // Under the pool's lock: the place is no longer this socket's.
    void leave_locked() {
        released = true;
        if (queued) pool->queue.erase(*std::exchange(queued, std::nullopt));
    }
    void release() {
        std::lock_guard lock(pool->m);
        if (released) return;
        leave_locked();
        --pool->used;
    }
    void evict() {
        std::function<void()> told;
        {
            std::lock_guard lock(hook_m);
            evicted = true;
            told = std::exchange(hook, nullptr);
        }
        if (told) told();
    }
    ~Held() { release(); }
};

std::shared_ptr<SocketSlots::Slot::Held> SocketSlots::Pool::evict_for(
    const std::string& peer, std::vector<std::shared_ptr<Slot::Held>>& held) {
    // Places whose last copy is going give themselves back: they are passed over.
    held.reserve(queue.size());
    for (const auto& w : queue)
        if (auto h = w.lock()) held.push_back(std::move(h));
    std::unordered_map<std::string_view, size_t> count;
    for (const auto& h : held) ++count[h->peer];
    // The newcomer counts for its own address: of two equal floods, its own gives way.
    if (auto own = count.find(peer); own != count.end()) ++own->second;
    size_t most = 0;
    for (const auto& [address, n] : count) most = std::max(most, n);
    for (auto& h : held) {
        if (count[h->peer] != most) continue;
        h->leave_locked();
        return h;
    }
    return nullptr;
}

void SocketSlots::Slot::release() {
    if (held_) held_->release();
}

void SocketSlots::Slot::on_evict(std::function<void()> evicted) {
    if (!held_) return;
    {
        std::lock_guard lock(held_->hook_m);
        if (!held_->evicted) {
            held_->hook = std::move(evicted);
            return;
        }
    }
    evicted();
}

SocketSlots::SocketSlots(size_t capacity) : pool_(std::make_shared<Pool>(capacity)) {}

std::optional<SocketSlots::Slot> SocketSlots::try_take() {
    auto held = std::make_shared<Slot::Held>();
    held->pool = pool_;
    std::lock_guard lock(pool_->m);
    if (pool_->used >= pool_->capacity) {
        held->released = true;
        return std::nullopt;
    }
    ++pool_->used;
    return Slot(std::move(held));
}

std::optional<SocketSlots::Slot> SocketSlots::take_making_room(std::string peer) {
    auto held = std::make_shared<Slot::Held>();
    held->pool = pool_;
    std::vector<std::shared_ptr<Slot::Held>> looked_at;
    std::shared_ptr<Slot::Held> evicted;
    {
        std::lock_guard lock(pool_->m);
        if (pool_->used >= pool_->capacity) {
            evicted = pool_->evict_for(peer, looked_at);
            if (!evicted) {
                held->released = true;
                return std::nullopt;
            }
        } else {
            ++pool_->used;
        }
        held->peer = std::move(peer);
        held->queued = pool_->queue.insert(pool_->queue.end(), held);
    }
    // Told outside the lock: what it does may give back other places.
    if (evicted) evicted->evict();
    return Slot(std::move(held));
}

size_t SocketSlots::in_use() const {
    std::lock_guard lock(pool_->m);
    return pool_->used;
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
