#pragma once
// A fixed number of places for one kind of socket. A connection takes a place before its
// upgrade is answered and is refused while none is free, so that no kind of peer can take every
// descriptor the process may hold.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "main/http.hpp"

namespace tracker {

class SocketSlots {
  public:
    // One place taken. Copies share it; it is given back by `release` or when the last copy
    // goes, whichever comes first.
    class Slot {
      public:
        Slot() = default;
        void release();

      private:
        friend class SocketSlots;
        struct Held;
        explicit Slot(std::shared_ptr<Held> held) : held_(std::move(held)) {}
        std::shared_ptr<Held> held_;
    };

    explicit SocketSlots(size_t capacity);
    SocketSlots(const SocketSlots&) = delete;
    SocketSlots& operator=(const SocketSlots&) = delete;

    // A free place, or none while all are taken.
    std::optional<Slot> try_take();
    size_t in_use() const { return counter_->used.load(); }

  private:
    struct Counter {
        explicit Counter(size_t c) : capacity(c) {}
        const size_t capacity;
        std::atomic<size_t> used{0};
    };
    // Shared with the places taken, which may outlive this.
    std::shared_ptr<Counter> counter_;
};

// The answer to an upgrade that finds no free place: 503, and why, in words.
http::Response refuse_for_capacity(std::string_view what);

// The upgrade `upgrade` whose socket holds `slot` until its connection has ended.
http::Response holding(http::Response upgrade, SocketSlots::Slot slot);

}  // namespace tracker
