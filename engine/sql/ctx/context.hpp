#pragma once
// Context: the evaluation context of a running statement. It holds the named values (query
// bindings, LET bindings, function arguments), the deadline and cancel flag, the capabilities,
// the statement's transaction and the services of the layers above (services.hpp).
//
// A child context borrows its parent, which outlives it, and sees the parent's values, deadline,
// cancel flag, capabilities, transaction and services unless it sets its own. A context that
// other tasks may read is never changed.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::kvs {
class Transaction;
}

namespace engine::sql {

class Capabilities;
class Services;

// A hash map from a name to a shared value.
class ContextValueMap {
  public:
    using Shared = std::shared_ptr<const Value>;

    // Inserts or replaces; gives back the earlier value of the name, if any.
    Shared insert(std::string name, Shared value);
    const Value* get(std::string_view name) const;
    bool empty() const { return map_.empty(); }

  private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, Shared, Hash, std::equal_to<>> map_;
};

class Context {
  public:
    using Clock = std::chrono::steady_clock;

    // A root context: no values, no deadline, capabilities that allow nothing experimental, no
    // transaction, and the services that refuse everything.
    Context();
    // A child of `parent`, which must outlive it.
    explicit Context(const Context* parent);
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context();

    // ---- named values ----
    // `Context::add_value`: publishes `value` under `name`, replacing an earlier one.
    void add_value(std::string name, std::shared_ptr<const Value> value);
    void add_value(std::string name, Value value) {
        add_value(std::move(name), std::make_shared<const Value>(std::move(value)));
    }
    // The value of `name` here or in a parent. An isolated context stops the search, except for
    // "auth", "token", "access" and "session", which always come from the parents.
    const Value* value(std::string_view name) const;
    // Calls and closures run in an isolated context: the caller's bindings stay hidden.
    void set_isolated(bool isolated) { isolated_ = isolated; }

    // ---- deadline and cancellation ----
    // The deadline becomes the earlier of this one and any deadline of the parents.
    void add_timeout(Clock::duration d);
    void add_deadline(Clock::time_point at);
    std::optional<Clock::time_point> deadline() const { return deadline_; }
    // A flag shared with whoever may cancel the statement; cancelling a parent cancels this.
    void add_cancel(std::shared_ptr<std::atomic<bool>> flag) { cancel_ = std::move(flag); }
    bool is_cancelled() const;
    bool is_timedout() const;
    // `QueryCancelled` or `QueryTimedout` once the statement must stop; checked by the work
    // that can run long (iterators, loops, sleeps), not by plain evaluation.
    Status check_done() const;

    // ---- capabilities, transaction, services ----
    const Capabilities& capabilities() const;
    void set_capabilities(std::shared_ptr<const Capabilities> caps) { caps_ = std::move(caps); }
    const std::shared_ptr<kvs::Transaction>& tx() const;
    void set_transaction(std::shared_ptr<kvs::Transaction> tx) { tx_ = std::move(tx); }
    const Services& services() const { return *services_; }
    // `services` must outlive the context and its children.
    void set_services(const Services& services) { services_ = &services; }

  private:
    const Context* parent_ = nullptr;
    bool isolated_ = false;
    ContextValueMap values_;
    std::optional<Clock::time_point> deadline_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::shared_ptr<const Capabilities> caps_;
    std::shared_ptr<kvs::Transaction> tx_;
    const Services* services_;
};

}  // namespace engine::sql
