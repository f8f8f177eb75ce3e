#pragma once
// The bytes of request bodies the server holds at once, over all its connections. Each body
// takes its room before it is read and keeps it until its request has been handled, so that
// many clients sending large bodies at once cost at most the budget, however many they are.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

namespace tracker::http {

class BodyBudget {
    struct State;

  public:
    explicit BodyBudget(size_t capacity);
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;
    ~BodyBudget();

    // Room taken; given back when it is destroyed.
    class Lease {
      public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease();
        size_t bytes() const { return bytes_; }
        // Gives back what is held past `bytes`.
        void shrink_to(size_t bytes);

      private:
        friend class BodyBudget;
        Lease(std::shared_ptr<State> state, size_t bytes)
            : state_(std::move(state)), bytes_(bytes) {}
        std::shared_ptr<State> state_;
        size_t bytes_ = 0;
    };

    // Room for `bytes`: at once when it is free and nobody waits for room, else once those who
    // asked before have theirs and it is free, in the order asked. None when `bytes` is more
    // than the whole budget, or when `patience` passes first. Runs on a strand or a single
    // thread: the wait's timer lives on the caller's executor.
    boost::asio::awaitable<std::optional<Lease>> take(size_t bytes,
                                                      std::chrono::steady_clock::duration patience);

    size_t capacity() const;
    // Bytes not taken.
    size_t available() const;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace tracker::http
