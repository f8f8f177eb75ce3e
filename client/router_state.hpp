#pragma once
// The connection state that the router task creates and every route task shares: the
// datastore, the session, the variables and the live-query map, each map behind its own
// reader-writer lock. Commands run on engine threads, where plain locks are the right form; the
// locks are mutable so that commands which only read the state take it const. The lock order is
// always session, then variables.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "client/channel.hpp"
#include "client/response.hpp"
#include "engine/ds/datastore.hpp"
#include "engine/iam/session.hpp"
#include "engine/sql/value/uuid.hpp"
#include "engine/sql/value/value.hpp"

namespace client {

struct UuidHash {
    size_t operator()(const engine::sql::Uuid& u) const noexcept;
};

// Opened once the state that holds it is gone with every member: the router's shutdown waits
// for it, so that no task that held the state (a route still running, a drain of notifications)
// lets the datastore go after its owner, or its process, went on.
class StateGone {
  public:
    void open() {
        {
            std::lock_guard lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return open_; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

struct StateGoneSignal {
    std::shared_ptr<StateGone> gone = std::make_shared<StateGone>();
    StateGoneSignal() = default;
    StateGoneSignal(const StateGoneSignal&) = delete;
    StateGoneSignal& operator=(const StateGoneSignal&) = delete;
    ~StateGoneSignal() { gone->open(); }
};

struct RouterState {
    // First, so that it is destroyed last: opened once the members below are gone.
    StateGoneSignal gone;

    std::shared_ptr<const engine::ds::Datastore> datastore;

    mutable std::shared_mutex session_lock;
    engine::iam::Session session;

    mutable std::shared_mutex variables_lock;
    // Kept in name order.
    engine::sql::Object variables;

    mutable std::shared_mutex live_queries_lock;
    std::unordered_map<engine::sql::Uuid, Sender<Notification>, UuidHash> live_queries;
};

}  // namespace client
