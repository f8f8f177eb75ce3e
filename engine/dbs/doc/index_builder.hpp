#pragma once
// The datastore's registry of index builds running in the background. A build fills an index
// from the records its table holds while the table stays writable: it cleans the index, reads
// the table in batches (each indexed in a transaction of its own), then drains the changes
// that statements queued meanwhile and becomes ready. While a build of an index is registered,
// a record change is queued for the build (an `Appending` under the index's "!ia" key at the
// queue's tail, and the record's first queue position under its "!ip" key) instead of touching
// the index, unless the build is ready with nothing left in its queue and the index is not
// DEFERred. A DEFER index keeps a loop that drains its queue every 100 milliseconds. A writer
// that finds the record's first position writes it again, unchanged, so that a build's clean-up
// removing it beside that writer meets the writer there; the first positions stay until the
// build is ready (a DEFER index's loop takes each away with its change).
//
// A build that a statement starts or makes settles with the statement's transaction: one that
// runs in the background starts once that transaction has committed (so it reads what the
// transaction wrote), one built inside the transaction is reported built only once it has
// committed, and a transaction that ends otherwise leaves the index to a background build
// that makes it whole again. A build that replaces another goes on with its queue positions,
// so that changes queued for the old one and committed later are still drained.
//
// Locks, always in this order: the registry, a build's queue window, its status. The building
// task and the deferred loop never take the registry's lock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::kvs {
class Transaction;
struct KeyRange;
}  // namespace engine::kvs

namespace engine::doc {

class InFlight;

using IndexValues = std::optional<std::vector<sql::Value>>;

// The values a record gives the index's columns, in column order; none for no record (a None
// or Null value).
Result<IndexValues> compute_index_values(const sql::Context& ctx, const sql::Options& opt,
                                         const sql::DefineIndexStatement& def,
                                         const sql::Thing* rid, const sql::Value& value);

enum class BuildingState : uint8_t { Started, Cleaning, Indexing, Ready, Aborted, Error };

// The state of one build with its counts (absent: not known yet) and, for Error, the message.
struct BuildingStatus {
    BuildingState state = BuildingState::Started;
    std::optional<uint64_t> initial;
    std::optional<uint64_t> pending;
    std::optional<uint64_t> updated;
    std::string message;

    BuildingStatus() = default;
    BuildingStatus(BuildingState s) : state(s) {}  // NOLINT: a state alone is a status
    static BuildingStatus with_counts(BuildingState s, std::optional<uint64_t> initial,
                                      std::optional<uint64_t> pending,
                                      std::optional<uint64_t> updated);
    static BuildingStatus error(std::string message);

    // The object INFO FOR INDEX shows: the counts present, "error", and "status".
    sql::Value to_value() const;
};

// One queued record change, stored in the versioned form: revision 1, the values before and
// after (each an option of a list of values), the record's id.
struct Appending {
    IndexValues before_values;
    IndexValues after_values;
    sql::Id record_id;

    Result<std::vector<uint8_t>> to_bytes() const;
    static Result<Appending> from_bytes(std::span<const uint8_t> bytes);
};

// The queue position of a record's first queued change: revision 1, the position (varint).
struct PrimaryAppending {
    uint32_t position = 0;

    Result<std::vector<uint8_t>> to_bytes() const;
    static Result<PrimaryAppending> from_bytes(std::span<const uint8_t> bytes);
};

// The stored deferred-ready marker: one byte, 0 or 1; an absent key reads as false.
Result<bool> read_deferred_marker(std::span<const uint8_t> bytes);

// The change went to the build's queue: leave the index alone.
struct Queued {};
// No build takes the change: apply these values, handed back unchanged.
struct PassThrough {
    IndexValues before;
    IndexValues after;
};
using ChangeRouting = std::variant<Queued, PassThrough>;

// The stored queue entries of a build lie at positions [oldest, next); empty when equal.
struct QueueWindow {
    uint32_t oldest = 0;
    uint32_t next = 0;
    bool empty() const { return oldest == next; }
    uint32_t pending() const { return next - oldest; }
};

using TransactionFactory = std::function<Result<std::shared_ptr<kvs::Transaction>>(bool write)>;

// One build, shared by the registry, its building task and its deferred loop.
class IndexBuilding {
  public:
    // `ctx` gives the services the build's own context shares; the build's context has no
    // deadline, no transaction and a cancel flag of its own, so the build outlives the
    // statement that started it.
    IndexBuilding(const sql::Context& ctx, TransactionFactory factory, sql::Options opt,
                  std::shared_ptr<const sql::DefineIndexStatement> def);

    const sql::DefineIndexStatement& definition() const { return *def_; }
    BuildingStatus status() const;
    // The status's state alone, without a copy of its message.
    BuildingState state() const;
    // Replaces the status, unless it is an Error, which stays.
    void update_status(BuildingStatus s);
    // Kept for callers that know the state only.
    void set_status(BuildingStatus s) { update_status(std::move(s)); }
    QueueWindow queue() const;

    // Queues the change in the context's transaction, or passes it through when the build is
    // ready, its queue empty and the index not DEFERred. A taken position is not given back
    // when a later step fails.
    Result<ChangeRouting> enqueue_change(const sql::Context& ctx, IndexValues before,
                                         IndexValues after, const sql::Thing& rid);

    // The queue window from the "!ia" keys in storage, after a restart.
    Status recover_queue();
    // Cleans the index, indexes the table in batches, then drains the queue (or, DEFERred,
    // marks the index as built). An abort ends it with success.
    Status run();
    // Applies the queued changes in position order, batch by batch, until the queue is empty.
    Status drain_queue(std::optional<uint64_t> initial);

    void request_abort() { abort_requested_.store(true); }
    bool abort_requested() const { return abort_requested_.load(); }
    // Returns once the building task has ended and no deferred loop runs.
    void await_stopped();

    // The building task (and the deferred loop of a DEFER index after it), on a thread of its
    // own; `done`, when given, receives the build's result. With `drain_only` the task drains
    // the queue of an index built otherwise.
    struct ResultSlot;
    // A build that no thread can be started for ends failed, saying so.
    static void spawn_task(std::shared_ptr<IndexBuilding> b, std::shared_ptr<ResultSlot> done,
                           bool drain_only = false);
    // The deferred loop alone, for a DEFER index whose initial build had completed.
    static void spawn_deferred_loop(std::shared_ptr<IndexBuilding> b);
    void mark_build_finished() { set_flag(build_finished_, true); }

    // Before each batch of a background build commits, for tests that hold a build there.
    using CommitHook = std::function<void(const IndexBuilding&)>;
    static void set_commit_hook(CommitHook hook);
    // Each time a drain finds the writer of the oldest queued position still writing, and waits
    // for it: for tests that make certain a drain came upon such a change.
    static void set_in_flight_hook(CommitHook hook);
    // Before each commit of a background build's clean-up: for tests that write beside it.
    static void set_clean_up_hook(CommitHook hook);

  private:
    friend class IndexBuilder;
    // Takes over the queue window and the positions still being written of the build this one
    // replaces (stopped by then).
    void continue_queue_of(const IndexBuilding& prev);
    // Empties the queue window when no writer holds a position in it and no change is stored
    // in the queue: true once empty.
    Result<bool> settle_queue();
    void before_commit() const;
    void before_clean_up_commit() const;
    void on_in_flight() const;
    bool abort_check();
    void set_flag(std::atomic<bool>& flag, bool value);
    Result<std::shared_ptr<kvs::Transaction>> begin(bool write) const;
    // Records the store's sequence now as the one a reader's snapshot must reach.
    void note_ready_sequence();
    // Indexes the records a scan batch read, `covered` being the part of the table it read.
    Status run_scan_batch(kvs::Transaction& tx, const sql::Context& wctx,
                          std::vector<std::pair<std::string, std::string>>& pairs,
                          const kvs::KeyRange& covered, uint64_t& initial);
    // Counts the records of `covered` that a change queued for the build had deleted before
    // the batch read it: the drain takes each such record away again. Another kind's entry
    // that the drain removes is absent anyway.
    Status count_records_gone(kvs::Transaction& tx, const sql::Context& wctx,
                              const std::vector<std::pair<std::string, std::string>>& pairs,
                              const kvs::KeyRange& covered, bool& needs_compaction);
    Status apply_positions(kvs::Transaction& tx, const sql::Context& wctx, uint32_t from,
                           uint32_t to, std::optional<uint64_t> initial,
                           std::optional<uint64_t>& updated);
    Status queue_compaction(kvs::Transaction& tx, bool& needs_compaction) const;
    void set_indexing(std::optional<uint64_t> initial, std::optional<uint64_t> updated);
    static void deferred_loop(const std::shared_ptr<IndexBuilding>& b);

    const std::string ns_;
    const std::string db_;
    const sql::Options opt_;
    const std::shared_ptr<const sql::DefineIndexStatement> def_;
    const std::unique_ptr<sql::Context> ctx_;
    const TransactionFactory factory_;
    mutable std::shared_mutex status_lock_;
    BuildingStatus status_;
    mutable std::shared_mutex queue_lock_;
    QueueWindow queue_;
    std::atomic<bool> abort_requested_{false};
    std::atomic<bool> build_finished_{false};
    std::atomic<bool> deferred_loop_running_{false};
    // Set once the initial build of a DEFER index has completed: its entries then lag only
    // by what its loop has still to drain.
    std::atomic<bool> initial_built_{false};
    // The store's sequence number when the build last became ready: a transaction whose
    // snapshot lies below it reads the index as it was before its last entries were written.
    std::atomic<uint64_t> ready_sequence_{0};
    std::mutex stopped_lock_;
    std::condition_variable stopped_;
    // The queued positions whose writers' transactions have not ended.
    std::shared_ptr<InFlight> in_flight_;
    // Set while the index built inside a statement's transaction waits for that transaction:
    // changes go to the index as they would once it is built (the transaction's commit and
    // theirs conflict where they meet).
    std::atomic<bool> pass_through_{false};
    // While the build waits for the transaction of the statement that made it (both written
    // under the registry's lock): that transaction, and whether the index is left short of
    // built if it ends without a commit.
    const kvs::Transaction* owner_ = nullptr;
    bool rebuild_unless_committed_ = false;
};

class IndexBuilder : public std::enable_shared_from_this<IndexBuilder> {
  public:
    // Without a transaction factory the builder only routes changes (builds cannot run).
    IndexBuilder() = default;
    explicit IndexBuilder(TransactionFactory factory) : factory_(std::move(factory)) {}
    ~IndexBuilder();
    IndexBuilder(const IndexBuilder&) = delete;
    IndexBuilder& operator=(const IndexBuilder&) = delete;

    // Starts the build of `def` on the options' namespace and database, stopping and replacing
    // an earlier one; with `wait`, returns the build's result once it has ended. Without
    // `wait`, a build asked for within a transaction starts once that transaction commits.
    Status build(const sql::Context& ctx, const sql::Options& opt,
                 const sql::DefineIndexStatement& def, bool wait);
    // Builds `def` in the context's own transaction and returns once it is built: the records
    // that transaction wrote are indexed too, and a failure leaves nothing of the build behind
    // when the transaction is cancelled (the index as it was included). Stops an earlier build
    // of the index first; registers the finished build, so that INFO FOR INDEX reports it and a
    // DEFER index gets its loop.
    Status build_in_transaction(const sql::Context& ctx, const sql::Options& opt,
                                const sql::DefineIndexStatement& def);
    // Registers a building of `def` without a task, its status and queue driven by the caller;
    // `node` is the id its count changes are written under.
    std::shared_ptr<IndexBuilding> start(std::string ns, std::string db,
                                         sql::DefineIndexStatement def,
                                         const sql::Uuid& node = sql::Uuid::nil());
    // For a statement that removes the index in `tx`: stops its build at once, so that nothing
    // the build writes outlives the removal, and forgets it once `tx` commits. Until then
    // changes stay queued where the index was not whole, and reach a whole one as before; a
    // transaction that ends otherwise, or a rollback to a savepoint set before the removal,
    // leaves the index as it was, its build resumed where it was not whole.
    void forget_index(kvs::Transaction& tx, const std::string& ns, const std::string& db,
                      const std::string& tb, const std::string& ix);
    // Whether the planner may read the index in `tx`: it holds every record's entries there.
    // An index whose build has not caught up with the table is not read.
    bool readable(const kvs::Transaction* tx, const std::string& ns, const std::string& db,
                  const std::string& tb, const std::string& ix);
    // The status of the index's build; Ready without counts when none is registered.
    BuildingStatus status_of(const std::string& ns, const std::string& db, const std::string& tb,
                             const std::string& ix);
    // Whether a build of the index is registered.
    bool has_building(const std::string& ns, const std::string& db, const std::string& tb,
                      const std::string& ix);

    // Hands the change to the registered build of the index, if any.
    Result<ChangeRouting> intercept_change(const sql::Context& ctx, const sql::Options& opt,
                                           const sql::DefineIndexStatement& def, IndexValues before,
                                           IndexValues after, const sql::Thing& rid);

    // At start-up, for one index: a DEFER index whose initial build had completed gets its
    // queue window back and its deferred loop; one whose build had not completed, or that was
    // being built when the process stopped, is built again. Other indexes are left alone.
    Status restart_deferred(const sql::Context& ctx, const sql::Options& opt,
                            const sql::DefineIndexStatement& def);

    // Asks every build to stop and waits until they have; the datastore's end.
    void shutdown();

  private:
    using BuildKey = std::tuple<std::string, std::string, std::string, std::string>;
    // Orders as the tuple of names would, with one comparison of each pair of names where the
    // tuple's order makes two: a change looks its index up here on every record it writes.
    struct BuildKeyLess {
        using is_transparent = void;
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const {
            return compare<0>(a, b) < 0;
        }
        template <size_t I, typename A, typename B>
        static int compare(const A& a, const B& b) {
            const int c = std::string_view(std::get<I>(a)).compare(std::get<I>(b));
            if constexpr (I == 3) {
                return c;
            } else {
                return c != 0 ? c : compare<I + 1>(a, b);
            }
        }
    };
    using Builds = std::map<BuildKey, std::shared_ptr<IndexBuilding>, BuildKeyLess>;
    // Removes the key's build, stops it and returns it; under the registry's lock.
    std::shared_ptr<IndexBuilding> take_stopped(const BuildKey& key);
    // Whether the index stays short of built if the statement that replaces `prev` in `tx`
    // does not commit.
    static bool left_unbuilt(const IndexBuilding* prev, const kvs::Transaction* tx);
    // Settles `b` with the end of the transaction that made it (see the file's comment).
    void on_transaction_end(const BuildKey& key, const std::shared_ptr<IndexBuilding>& b,
                            const std::shared_ptr<IndexBuilding>& prev, bool committed);
    void on_removal_end(const BuildKey& key, const std::shared_ptr<IndexBuilding>& held,
                        const std::shared_ptr<IndexBuilding>& prev, bool committed);
    // The statement that put the build at `it` in the place of `prev` (stopped, or none) did
    // not commit, or a rollback to a savepoint took it back: the index is as it was before it,
    // `prev` registered again where it can be; under the registry's lock.
    void undo_replacement(Builds::iterator it, const std::shared_ptr<IndexBuilding>& prev);
    // Builds the index again after `b`, going on with its queue: the whole build, or with
    // `drain_only` only the changes queued for it; under the registry's lock.
    void resume_after(Builds::iterator it, bool drain_only);
    void settle_when_ended(kvs::Transaction& tx, BuildKey key, std::shared_ptr<IndexBuilding> b,
                           std::shared_ptr<IndexBuilding> prev);
    Result<std::shared_ptr<IndexBuilding>> spawn_building(
        const sql::Context& ctx, const sql::Options& opt,
        std::shared_ptr<const sql::DefineIndexStatement> def,
        std::shared_ptr<IndexBuilding::ResultSlot> done, bool recover_first);

    TransactionFactory factory_;
    std::shared_mutex lock_;
    Builds builds_;
    // Set by shutdown: transactions that end later start nothing.
    bool shut_down_ = false;
};

}  // namespace engine::doc
