#include "main/socket_slots.hpp"

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tracker {

struct SocketSlots::Pool {
    explicit Pool(size_t c) : capacity(c) {}
    const size_t capacity;
    std::mutex m;
    size_t used = 0;
    uint64_t next_age = 0;

    // The places that `take_making_room` gave out and that are still held, by address, each
    // address's oldest first, so that an eviction costs a look-up, not a pass over every place.
    struct Peer {
        struct Place {
            uint64_t age;
            std::weak_ptr<Slot::Held> held;
        };
        std::list<Place> places;
    };
    std::unordered_map<std::string, Peer> peers;
    // The addresses by the places they hold and then by the age of their oldest: the last one
    // gives way first. Holds (count, newest-first age, address).
    using Rank = std::tuple<size_t, uint64_t, const std::string*>;
    std::set<Rank> ranking;

    static Rank rank_of(const std::string& address, const Peer& peer) {
        return {peer.places.size(), UINT64_MAX - peer.places.front().age, &address};
    }

    // Under `m`: adds a place of `address`; gives where it is kept.
    std::pair<const std::string*, std::list<Peer::Place>::iterator> enqueue(
        const std::string& address, const std::shared_ptr<Slot::Held>& held) {
        auto [it, fresh] = peers.try_emplace(address);
        if (!fresh) ranking.erase(rank_of(it->first, it->second));
        auto at = it->second.places.insert(it->second.places.end(), {next_age++, held});
        ranking.insert(rank_of(it->first, it->second));
        return {&it->first, at};
    }

    // Under `m`: takes away the place at `at` of `address`.
    void dequeue(const std::string& address, std::list<Peer::Place>::iterator at) {
        auto it = peers.find(address);
        ranking.erase(rank_of(it->first, it->second));
        it->second.places.erase(at);
        if (it->second.places.empty())
            peers.erase(it);
        else
            ranking.insert(rank_of(it->first, it->second));
    }

    // Under `m`: the place to give to a newcomer from `peer` (see `take_making_room`), no longer
    // held by its socket; null when no place can be taken back. Places whose last copy is going
    // give themselves back, and are passed over.
    std::shared_ptr<Slot::Held> evict_for(const std::string& peer);
};

struct SocketSlots::Slot::Held {
    std::shared_ptr<Pool> pool;
    // Under the pool's lock.
    bool released = false;
    const std::string* peer = nullptr;
    std::list<Pool::Peer::Place>::iterator queued;
    // The eviction and what to do about it.
    std::mutex hook_m;
    bool evicted = false;
    std::function<void()> hook;

    // Under the pool's lock: the place is no longer this socket's.
    void leave_locked() {
        released = true;
        if (peer) pool->dequeue(*std::exchange(peer, nullptr), queued);
    }
    bool release() {
        std::lock_guard lock(pool->m);
        if (released) return false;
        leave_locked();
        --pool->used;
        return true;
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

std::shared_ptr<SocketSlots::Slot::Held> SocketSlots::Pool::evict_for(const std::string& peer) {
    if (ranking.empty()) return nullptr;
    // The newcomer counts for its own address: of two equal floods, its own gives way.
    std::vector<const std::string*> order;
    if (auto own = peers.find(peer);
        own != peers.end() && own->second.places.size() + 1 >= std::get<0>(*ranking.rbegin()))
        order.push_back(&own->first);
    // A place whose last copy is going waits for the lock to give itself back: it is passed
    // over, and so, seldom, are all of an address's.
    for (auto it = ranking.rbegin(); it != ranking.rend(); ++it) {
        if (order.size() == 8) break;
        order.push_back(std::get<2>(*it));
    }
    for (const std::string* address : order)
        for (auto& place : peers.find(*address)->second.places)
            if (std::shared_ptr<Slot::Held> h = place.held.lock()) {
                h->leave_locked();
                return h;
            }
    return nullptr;
}

bool SocketSlots::Slot::release() {
    return held_ && held_->release();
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
    std::shared_ptr<Slot::Held> evicted;
    {
        std::lock_guard lock(pool_->m);
        if (pool_->used >= pool_->capacity) {
            evicted = pool_->evict_for(peer);
            if (!evicted) {
                held->released = true;
                return std::nullopt;
            }
        } else {
            ++pool_->used;
        }
        std::tie(held->peer, held->queued) = pool_->enqueue(peer, held);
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
    http::Response r =
        http::Response::text(503, "text/plain; charset=utf-8",
                             "Too many " + std::string(what) + " are connected; try again later");
    r.close_connection = true;
    return r;
}

http::Response holding(http::Response upgrade, SocketSlots::Slot slot) {
    // The server keeps the response until the connection is closed, and drops it at once when
    // the upgrade fails: either way the place is given back with it.
    upgrade.websocket = [task = std::move(upgrade.websocket), slot = std::move(slot)](
                            std::shared_ptr<WebSocket> ws) { return task(std::move(ws)); };
    upgrade.websocket_held_by_route = true;
    return upgrade;
}

}  // namespace tracker
