#pragma once
// Lets one holder at a time pass for each key: a holder of "execution:e1" and one of
// "execution:e2" go side by side, two of the same key one after the other. The gate of a key
// passes from holder to waiter in arrival order; a waiting coroutine suspends, never its
// thread. A key that nobody holds costs nothing.

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tracker {

namespace keyed_gate_detail {
struct Wake;
}

class KeyedGate {
  public:
    KeyedGate();
    ~KeyedGate();
    KeyedGate(const KeyedGate&) = delete;
    KeyedGate& operator=(const KeyedGate&) = delete;

    // Completes once the caller holds the gate of `key`.
    boost::asio::awaitable<void> enter(std::string key);
    // Hands the gate of `key` to its longest waiter, or opens it.
    void leave(const std::string& key);

    // Holds the gate of a key for a scope that entered it.
    class Held {
      public:
        Held(KeyedGate& g, std::string key) : gate_(&g), key_(std::move(key)) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() { gate_->leave(key_); }

      private:
        KeyedGate* gate_;
        std::string key_;
    };

  private:
    std::mutex m_;
    // The keys held, each with its waiters in arrival order.
    std::unordered_map<std::string, std::deque<std::shared_ptr<keyed_gate_detail::Wake>>> held_;
};

}  // namespace tracker
