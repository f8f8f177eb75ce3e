#pragma once
// A fixed number of places for one kind of socket. A connection takes a place before it is
// served as that kind (accepted, its upgrade answered), so that no kind of peer can take every
// descriptor the process may hold.
// Where the places are full, a newcomer is either refused (`try_take`) or given the place of one
// that has waited longest (`take_making_room`), which is told to go.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "main/http.hpp"

namespace tracker {

class SocketSlots {
  public:
    struct Pool;

    // One place taken. Copies share it; it is given back by `release`, when it is given to a
    // newcomer, or when the last copy goes, whichever comes first.
    class Slot {
      public:
        Slot() = default;
        // Whether this gave the place back: not when it had been given back, or given to a
        // newcomer, before.
        bool release();
        // `evicted` is called once when the place is given to a newcomer: from then on, on the
        // newcomer's thread; at once when that has already happened. Replaces an earlier one.
        void on_evict(std::function<void()> evicted);

      private:
        friend class SocketSlots;
        friend struct Pool;
        struct Held;
        explicit Slot(std::shared_ptr<Held> held) : held_(std::move(held)) {}
        std::shared_ptr<Held> held_;
    };

    explicit SocketSlots(size_t capacity);
    SocketSlots(const SocketSlots&) = delete;
    SocketSlots& operator=(const SocketSlots&) = delete;

    // A free place, or none while all are taken.
    std::optional<Slot> try_take();
    // A place for a socket of the peer address `peer`: a free one, or else the place of the
    // oldest socket of the address that holds the most places, which is evicted. So a flood
    // from one address pushes out its own sockets first, and each socket keeps its place for as
    // long as the others take to fill the pool. None only when there are no places at all.
    std::optional<Slot> take_making_room(std::string peer);
    size_t in_use() const;

  private:
    // Shared with the places taken, which may outlive this.
    std::shared_ptr<Pool> pool_;
};

// The answer to an upgrade that finds no free place: 503, and why, in words.
http::Response refuse_for_capacity(std::string_view what);

// The upgrade `upgrade` whose socket holds `slot` until its connection has ended, its close
// included; so it leaves the share of connections that have not shown the token once answered.
http::Response holding(http::Response upgrade, SocketSlots::Slot slot);

}  // namespace tracker
