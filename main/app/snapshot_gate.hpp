#pragma once
// Lets one snapshot be built at a time. Every runner request asks for a snapshot, and each one
// reads every stored record: built side by side they share the processors with the pushes to
// the dashboards and most of them are overtaken before they are sent. A request that waited
// here needs no build of its own when a snapshot begun after its change was sent meanwhile.
//
// The gate passes from holder to waiter in arrival order; a waiting coroutine suspends, never
// its thread.

#include <boost/asio/awaitable.hpp>

#include "main/app/keyed_gate.hpp"

namespace tracker {

class SnapshotGate {
  public:
    // Completes once the caller holds the gate.
    boost::asio::awaitable<void> enter() { return gate_.enter(kKey); }
    // Hands the gate to the longest waiter, or opens it.
    void leave() { gate_.leave(kKey); }

    // Holds the gate for a scope that entered it.
    class Held {
      public:
        explicit Held(SnapshotGate& g) : gate_(&g) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() { gate_->leave(); }

      private:
        SnapshotGate* gate_;
    };

  private:
    static inline const std::string kKey = "snapshot";
    KeyedGate gate_;
};

}  // namespace tracker
