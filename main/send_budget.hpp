#pragma once
// The memory held by answers and pushes written to clients that have not shown the token (plain
// requests, dashboards) and not yet taken by them. A client that reads nothing would otherwise
// keep its answer, and the snapshot version the answer lies in, for as long as it stays
// connected; many such clients hold one version each.
//
// A body is counted once however many connections hold it, and the one the tracker keeps anyway
// (the latest snapshot) not at all, so that a body larger than the whole budget is still served
// to every reader while it is the latest. Past the budget, the connections holding the oldest
// counted shared body (a snapshot version) are reset, and then those of the next oldest, until
// the rest fit; an answer's own memory is small beside a version and frees little, so such
// answers are let go, oldest first, only once no shared body is left to let go of.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace tracker::http {

// Budget unless set otherwise: a few snapshots of the largest size the tracker's bounds let a
// store reach in ordinary use.
inline constexpr size_t kSendMemoryDefault = size_t{64} << 20;

class SendBudget {
    struct State;

  public:
    explicit SendBudget(size_t limit);
    SendBudget(const SendBudget&) = delete;
    SendBudget& operator=(const SendBudget&) = delete;
    ~SendBudget();

    // One connection as the budget sees it: the holds made for it count together, and the
    // budget lets it go as a whole, once. Made by `client`.
    class Client {
      public:
        explicit Client(std::function<void()> reset) : reset_(std::move(reset)) {}

      private:
        friend class SendBudget;
        // Guarded by the budget's lock.
        std::function<void()> reset_;
        bool let_go_ = false;
    };
    // `reset` ends the connection (posting to its strand); it is called at most once, from any
    // thread and never under the budget's lock, when the budget lets the connection go.
    static std::shared_ptr<Client> client(std::function<void()> reset);

    // One hold on one body; let go when destroyed.
    class Hold {
      public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        ~Hold();

      private:
        friend class SendBudget;
        Hold(std::shared_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
        std::shared_ptr<State> state_;
        uint64_t id_ = 0;
    };

    // `body`, of `bytes`, held for `client` until the hold goes: a body other answers or pushes
    // may share. A client let go has its holds counted no more, those made after too.
    Hold hold(const std::shared_ptr<Client>& client, const void* body, size_t bytes);
    // The `bytes` an answer keeps of its own (its text, its header fields), `answer` naming it,
    // held for `client` until the hold goes; let go of after every shared body.
    Hold hold_own(const std::shared_ptr<Client>& client, const void* answer, size_t bytes);

    // The body the tracker keeps anyway, counted by none of its holds; the one kept before
    // counts from now on. Kept alive here until the next.
    void set_kept(std::shared_ptr<const void> body);

    size_t limit() const;
    // The bytes counted now.
    size_t counted() const;
    // How many clients the budget has let go.
    uint64_t resets() const;

  private:
    Hold take(const std::shared_ptr<Client>& client, const void* body, size_t bytes, bool shared);

    std::shared_ptr<State> state_;
};

}  // namespace tracker::http
