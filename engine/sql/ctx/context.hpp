#pragma once
// Context: the evaluation context of a running statement. It holds the named values (query
// bindings, LET bindings, function arguments), the deadline and cancel flag, the capabilities,
// the statement's transaction and the services of the layers above (services.hpp).
//
// A child context borrows its parent, which outlives it, and sees the parent's values, deadline,
// cancel flag, capabilities, transaction and services unless it sets its own. A context that
// other tasks may read is never changed: it is frozen into a shared pointer, and changed again
// only by the holder of the only reference (`unfreeze`).
//
// Deadlines only move earlier: a child starts with its parent's and timeouts take the earlier
// of the two. Each context has a cancel flag of its own (made when first asked for); a flag is
// seen by the context that owns it and by every context below it, never by its parents.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/ctx/notification.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::kvs {
class Transaction;
}
namespace engine::idx {
class IndexStores;
}
namespace engine::doc {
class IndexBuilder;
}

namespace engine::sql {

class Capabilities;
class Services;

// "auth", "token", "access" and "session": the session's own values, which permissions,
// functions and `session::` read. Nothing a caller writes may bind one.
bool is_session_variable(std::string_view name);
// `InvalidParam` naming `name` where it is one of those, as LET refuses it.
Status check_bindable(std::string_view name);

// A map from a name to a shared value. Most levels bind a few names (a query's variables, a
// LET, a function's arguments): those are kept in a list that lookups walk, with no node to
// allocate nor name to hash, and the list keeps its room when cleared, as a recycled root
// context is. A level that binds many names also gets a hash index over them.
class ContextValueMap {
  public:
    using Shared = std::shared_ptr<const Value>;

    // Inserts or replaces; gives back the earlier value of the name, if any.
    Shared insert(std::string name, Shared value);
    const Value* get(std::string_view name) const;
    bool empty() const { return entries_.empty(); }
    // Drops every entry; the room the map has grown stays. An empty index is left alone:
    // clearing one still wipes its buckets, and most levels never build one.
    void clear() {
        entries_.clear();
        if (!index_.empty()) index_.clear();
    }

  private:
    // Names a level holds before lookups go through the index.
    static constexpr size_t kWalked = 8;
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // The position of `name` in `entries_`, or `entries_.size()`.
    size_t find(std::string_view name) const;

    std::vector<std::pair<std::string, Shared>> entries_;
    // Name to position in `entries_`; empty while the level holds at most `kWalked` names.
    std::unordered_map<std::string, size_t, Hash, std::equal_to<>> index_;
};

// Values a context gives only when they are first read, such as the session's: most
// statements read none of them, so they are not built for every statement.
class LazyValues {
  public:
    virtual ~LazyValues() = default;
    // The value of `name`, or null when this source has none. Safe to call from several
    // threads; a value once given stays at the same address while the source lives.
    virtual const Value* get(std::string_view name) const = 0;
};

// What one statement has built, in bytes, bounded by NIMBRAL_STATEMENT_OUTPUT_LIMIT together:
// what its built-ins built for the record at hand (counted again from nothing for each record),
// and what its ORDER and GROUP stores hold, which stays for the whole statement.
struct StatementBytes {
    std::atomic<uint64_t> built{0};
    std::atomic<uint64_t> held{0};

    StatementBytes() = default;
    // A context moved before its statement runs takes its count along.
    StatementBytes(StatementBytes&& o) noexcept
        : built(o.built.load(std::memory_order_relaxed)),
          held(o.held.load(std::memory_order_relaxed)) {}
    StatementBytes& operator=(StatementBytes&&) = delete;
};

// Why a context stopped: its own or a parent's deadline passed, or a cancel flag was set.
enum class DoneReason : uint8_t { Timedout, Cancelled };

// The query planner of a running statement, as a context carries it: opaque here, the
// executor layer gives it meaning (index lookups during evaluation find it through this).
class PlannerHandle {
  public:
    virtual ~PlannerHandle() = default;
};

class Context {
  public:
    using Clock = std::chrono::steady_clock;
    using Frozen = std::shared_ptr<const Context>;

    // A root context: no values, no deadline, capabilities that allow nothing experimental, no
    // transaction, and the services that refuse everything.
    Context();
    // A child of `parent`, which must outlive it.
    explicit Context(const Context* parent);
    // A child that hides the parent's values except "auth", "token", "access" and "session":
    // what function and closure calls run in. It keeps the parent's deadline.
    static Context new_isolated(const Context& parent);
    // A root context that shares `from`'s capabilities, services, notification channel, index
    // builder and temporary directory, with no deadline, no transaction and a cancel flag of
    // its own: what work that outlives its statement runs in.
    static Context detached(const Context& from);
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    // Only while no child borrows it.
    Context(Context&&) noexcept;
    ~Context();

    // Back to a root context as the default constructor makes it, keeping the room its value
    // map has grown: how a statement's root context is recycled for the next statement.
    void reset();

    // Shares a finished context read-only.
    static Frozen freeze(Context&& ctx);
    // The context back for changing, when `frozen` is its only reference; otherwise
    // `Unreachable` ("...: Tried to unfreeze a Context with multiple references").
    static Result<Context*> unfreeze(const Frozen& frozen);

    // ---- named values ----
    // `Context::add_value`: publishes `value` under `name`, replacing an earlier one.
    void add_value(std::string name, std::shared_ptr<const Value> value);
    void add_value(std::string name, Value value) {
        add_value(std::move(name), std::make_shared<const Value>(std::move(value)));
    }
    // The value of `name` here or in a parent. An isolated context stops the search, except for
    // "auth", "token", "access" and "session", which always come from the parents.
    const Value* value(std::string_view name) const;
    // Whether no level binds any value yet: then every `value` lookup finds nothing.
    bool binds_nothing() const { return parent_ == nullptr && values_.empty() && !lazy_; }
    // Values found at this level after its own named values, built when first read.
    void set_lazy_values(std::shared_ptr<const LazyValues> values) { lazy_ = std::move(values); }
    // Calls and closures run in an isolated context: the caller's bindings stay hidden.
    void set_isolated(bool isolated) { isolated_ = isolated; }

    // ---- loops ----
    // A BREAK or CONTINUE is a signal only of a loop of the code that raised it. A FOR opens
    // each run of its body at a level of its own; code that is not the loop body's own (a
    // call, a closure, a future, a permission, a statement's work on records with everything
    // it runs for them) runs at a level that closes the loops around it, as an isolated one
    // does. A BREAK or CONTINUE with no loop open where it runs fails as its code's error.
    void open_loop() { loops_ = Loops::Open; }
    void close_loops() { loops_ = Loops::Closed; }
    // Whether the nearest level that opens or closes loops, here or in a parent, opens one.
    bool in_loop() const;
    // The context code of its own runs in from here: this one where no loop is open, else a
    // child made in `own` that closes the loops. Costs nothing outside loops.
    const Context& own_code(std::optional<Context>& own) const;
    // Whether the statements run at this level itself (never a child's) give the records a
    // plain SELECT * reads in their plain stored form as those bytes: a Bytes row each, the
    // form revision::read_plain_members reads. For a caller that reads them itself.
    bool stored_rows() const { return stored_rows_; }
    void set_stored_rows(bool on) { stored_rows_ = on; }
    // Binds the query's variables at this level. The names "auth", "token", "access" and
    // "session" are refused with `InvalidParam`; the pairs before the refused one stay bound.
    Status attach_variables(const Object& vars);
    Status attach_variables(Object&& vars);

    // ---- deadline and cancellation ----
    // The deadline becomes the earlier of the current one and now + `d` (saturating).
    void add_timeout(Clock::duration d);
    // The same for a query's duration; `InvalidTimeout` with its seconds, and the deadline
    // unchanged, when now + `d` lies past the clock's range.
    Status add_timeout(const Duration& d);
    void add_deadline(Clock::time_point at);
    std::optional<Clock::time_point> deadline() const { return deadline_; }
    // Time left before this context's own deadline: none without one, zero once it passed.
    std::optional<Clock::duration> timeout() const;
    // The cancel flag of this context, shared with whoever may cancel the work under it.
    void add_cancel(std::shared_ptr<std::atomic<bool>> flag) { cancel_ = std::move(flag); }
    // Makes a root context stop, too, when `other` (which must outlive it) is done, by its
    // deadlines or its flags, without seeing anything else of it: what a live query's
    // evaluation runs in, inside the statement that writes.
    void keep_to(const Context& other) { keeps_to_ = &other; }
    const std::shared_ptr<std::atomic<bool>>& cancel_flag();
    void cancel();
    // Walks to the root, and on through the context it keeps to; at each level a passed
    // deadline (now at or after it) gives `Timedout`, else a set flag `Cancelled`; none when
    // no level is done.
    std::optional<DoneReason> done_reason() const;
    bool is_ok() const { return !done_reason(); }
    // `deep`: any level's deadline passed or flag set; otherwise only the flags count.
    bool done(bool deep) const;
    bool is_cancelled() const { return done(false); }
    // Whether the first level found done is done by its deadline.
    bool is_timedout() const { return done_reason() == DoneReason::Timedout; }
    // `QueryTimedout` or `QueryCancelled` once the statement must stop; checked by the work
    // that can run long (iterators, loops, sleeps), not by plain evaluation.
    Status check_done() const;

    // ---- what a statement builds ----
    // Makes this context the one that counts what its statement builds and holds, from
    // nothing: the executor marks each statement's root so, and children find the count
    // through their parents. Counted in place, so a statement that builds nothing pays for
    // no more than the mark.
    void count_statement() {
        counts_ = true;
        bytes_.built.store(0, std::memory_order_relaxed);
        bytes_.held.store(0, std::memory_order_relaxed);
    }
    // The count of the nearest level that keeps one; null where no statement keeps count.
    StatementBytes* statement_bytes() const;

    // ---- notifications ----
    // Where statements send live-query notifications; none when the datastore has no channel.
    const NotificationSender& notifications() const { return notifications_; }
    void set_notifications(NotificationSender sender) { notifications_ = std::move(sender); }

    // ---- capabilities, transaction, services ----
    const Capabilities& capabilities() const;
    void set_capabilities(std::shared_ptr<const Capabilities> caps) { caps_ = std::move(caps); }
    const std::shared_ptr<kvs::Transaction>& tx() const;
    void set_transaction(std::shared_ptr<kvs::Transaction> tx) { tx_ = std::move(tx); }
    const Services& services() const { return *services_; }
    // The planner of the nearest statement that attached one, inherited by children.
    const std::shared_ptr<const PlannerHandle>& planner() const { return planner_; }
    void set_planner(std::shared_ptr<const PlannerHandle> p) { planner_ = std::move(p); }
    // The datastore's builder of indexes in the background, inherited by children; null when
    // the statement runs without one (its index changes then go straight to the indexes).
    const std::shared_ptr<doc::IndexBuilder>& index_builder() const { return index_builder_; }
    void set_index_builder(std::shared_ptr<doc::IndexBuilder> b) { index_builder_ = std::move(b); }
    // The datastore's index-tree caches and loaded mapper files, inherited by children; null
    // when the statement runs outside a datastore.
    const std::shared_ptr<idx::IndexStores>& index_stores() const { return index_stores_; }
    void set_index_stores(std::shared_ptr<idx::IndexStores> s) { index_stores_ = std::move(s); }
    // Where TEMPFILES statements keep their records: the datastore's temporary directory,
    // inherited by children; null when none is configured.
    const std::shared_ptr<const std::string>& temporary_directory() const { return temp_dir_; }
    void set_temporary_directory(std::shared_ptr<const std::string> dir) {
        temp_dir_ = std::move(dir);
    }
    // `services` must outlive the context and its children.
    void set_services(const Services& services) { services_ = &services; }

  private:
    friend class StopAtLook;
    const Context* limits_above() const;

    const Context* parent_ = nullptr;
    // Where the walks of the deadlines and flags go on from a root (keep_to).
    const Context* keeps_to_ = nullptr;
    enum class Loops : uint8_t { Inherited, Open, Closed };
    bool isolated_ = false;
    Loops loops_ = Loops::Inherited;
    bool stored_rows_ = false;
    bool counts_ = false;
    ContextValueMap values_;
    std::shared_ptr<const LazyValues> lazy_;
    std::optional<Clock::time_point> deadline_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    mutable StatementBytes bytes_;
    NotificationSender notifications_;
    std::shared_ptr<const Capabilities> caps_;
    std::shared_ptr<kvs::Transaction> tx_;
    std::shared_ptr<const PlannerHandle> planner_;
    std::shared_ptr<doc::IndexBuilder> index_builder_;
    std::shared_ptr<idx::IndexStores> index_stores_;
    std::shared_ptr<const std::string> temp_dir_;
    const Services* services_;
};

}  // namespace engine::sql
