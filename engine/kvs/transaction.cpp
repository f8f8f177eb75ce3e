/*
 * Ends a storage transaction, keeps in-memory state in step with its savepoints, and reads and
 * deletes records through a per-transaction cache. Tokens, followers and hooks registered by other
 * code wait in lists; an ending swaps them out under a lock and runs or destroys them after
 * letting go, so none of them meets a lock held here. Followers and undoable hooks carry the
 * number of savepoints open when they joined, and comparing that with the current count decides
 * what a rollback or release does to them. Separate mutexes guard storage, savepoints, the
 * registered lists and the record watches.
 */
#include "engine/kvs/transaction.hpp"

#include <algorithm>
#include <iterator>

#include "engine/key/thing/thing.hpp"
#include "engine/revision/value.hpp"

namespace engine::kvs {

using cache::tx::Entry;
using cache::tx::LookupKey;

Transaction::Transaction(rocksdb::RocksdbTransaction inner, std::shared_ptr<DefinitionCache> shared,
                         DefinitionCache::Ticket ticket)
    : tr_(std::move(inner)),
      cache_(cache::tx::TransactionCache::default_capacity()),
      shared_(std::move(shared)),
      ticket_(ticket) {}

std::shared_ptr<Transaction> Transaction::make(rocksdb::RocksdbTransaction inner,
                                               std::shared_ptr<DefinitionCache> shared,
                                               DefinitionCache::Ticket ticket) {
    return std::make_shared<Transaction>(std::move(inner), std::move(shared), ticket);
}

Transaction::~Transaction() {
    // Commit and cancel set this flag and do the releasing and hook running themselves, so the
    // hooks are not told of a second ending here.
    if (ended_.load(std::memory_order_relaxed)) return;
    release_held();
    run_end_hooks(false);
}

Status Transaction::cancel() {
    ended_.store(true, std::memory_order_relaxed);
    // The steps are moved here and never called; their captures are destroyed on return, outside
    // held_lock_.
    std::vector<std::function<Status()>> steps;
    if (registered_.load(std::memory_order_acquire)) {
        std::lock_guard guard(held_lock_);
        steps.swap(before_commit_);
    }
    // The guard is a temporary that dies with this statement, so the storage lock is free again
    // when the tokens go and the hooks run.
    Status s = lock()->cancel();
    release_held();
    run_end_hooks(false);
    return s;
}

Status Transaction::commit() {
    std::vector<std::function<Status()>> steps;
    {
        // Held only for the swap: the mutex is not recursive, and a step that adds a token or an
        // end hook takes it too.
        std::lock_guard guard(held_lock_);
        steps.swap(before_commit_);
    }
    for (auto& step : steps) {
        if (Status st = step(); !st) {
            ended_.store(true, std::memory_order_relaxed);
            (void)lock()->cancel();
            release_held();
            run_end_hooks(false);
            return st;
        }
    }
    // Destroys the steps and whatever they captured before the storage commit, not after the end
    // hooks.
    steps.clear();
    ended_.store(true, std::memory_order_relaxed);
    Status s;
    // Tested only after the steps have run, so a catalogue write made by a step also takes the
    // branch that goes through the shared cache.
    if (!shared_ || !catalogue_written_.load(std::memory_order_relaxed)) {
        s = lock()->commit();
    } else {
        // Others stop using the shared cache before the change becomes visible, and it is
        // empty by then.
        shared_->commit_begins();
        s = lock()->commit();
        // Called whether or not the commit succeeded, so each commit_begins is paired with a
        // commit_ends.
        shared_->commit_ends();
    }
    release_held();
    run_end_hooks(s.has_value());
    return s;
}

void Transaction::hold_until_end(std::shared_ptr<const void> token) {
    std::lock_guard guard(held_lock_);
    held_.push_back(std::move(token));
    registered_.store(true, std::memory_order_release);
}

void Transaction::on_end(std::function<void(bool committed)> hook) {
    std::lock_guard guard(held_lock_);
    end_hooks_.push_back(std::move(hook));
    registered_.store(true, std::memory_order_release);
}

void Transaction::on_end_or_undo(std::function<void(bool committed)> hook) {
    std::lock_guard savepoints(savepoint_lock_);
    std::lock_guard guard(held_lock_);
    // The hook remembers the open count: added with two savepoints open it gets 2, and the
    // rollback of the second one runs it. Added with none open it gets 0, and only the
    // transaction's end runs it.
    undoable_hooks_.push_back(UndoableHook{std::move(hook), savepoints_});
    undoable_.store(true, std::memory_order_relaxed);
    registered_.store(true, std::memory_order_release);
}

void Transaction::run_end_hooks(bool committed) {
    if (!registered_.load(std::memory_order_acquire)) return;
    std::vector<std::function<void(bool)>> hooks;
    std::vector<UndoableHook> undoable;
    {
        std::lock_guard guard(held_lock_);
        hooks.swap(end_hooks_);
        undoable.swap(undoable_hooks_);
    }
    // The hooks run with held_lock_ released, and the swap has emptied the lists, so a hook runs
    // at most once.
    for (auto& hook : hooks) hook(committed);
    if (committed) {
        for (auto& hook : undoable) hook.run(true);
    } else {
        for (auto it = undoable.rbegin(); it != undoable.rend(); ++it) it->run(false);
    }
}

std::vector<Transaction::UndoableHook> Transaction::take_undone_hooks() {
    std::vector<UndoableHook> undone;
    std::lock_guard guard(held_lock_);
    // joined_at never decreases along the list: hooks are appended with the current count, a
    // rollback removes the tail and a release lowers the tail to the new count. The first match
    // therefore starts the whole group to undo; with values 0, 1, 2, 2 and two savepoints open,
    // the last two are taken.
    const auto first = std::find_if(undoable_hooks_.begin(), undoable_hooks_.end(),
                                    [&](const UndoableHook& h) { return h.joined_at >= savepoints_; });
    undone.assign(std::make_move_iterator(first), std::make_move_iterator(undoable_hooks_.end()));
    undoable_hooks_.erase(first, undoable_hooks_.end());
    return undone;
}

void Transaction::before_commit(std::function<Status()> step) {
    std::lock_guard guard(held_lock_);
    before_commit_.push_back(std::move(step));
    registered_.store(true, std::memory_order_release);
}

void Transaction::release_held() {
    if (!registered_.load(std::memory_order_acquire)) return;
    // Both local vectors outlive their lock scopes, so the destructors of tokens and followers run
    // with neither lock held.
    std::vector<std::shared_ptr<const void>> held;
    {
        std::lock_guard guard(held_lock_);
        held.swap(held_);
    }
    std::vector<Follower> followers;
    {
        std::lock_guard guard(savepoint_lock_);
        followers.swap(followers_);
    }
}

void Transaction::follow_savepoints(std::shared_ptr<SavepointFollower> f) {
    {
        std::lock_guard guard(savepoint_lock_);
        followers_.push_back(Follower{std::move(f), savepoints_});
    }
    registered_.store(true, std::memory_order_release);
}

Status Transaction::set_savepoint() {
    // Shared pointers are copied so that the followers stay alive while they write without
    // savepoint_lock_.
    std::vector<std::shared_ptr<SavepointFollower>> holders;
    {
        std::lock_guard guard(savepoint_lock_);
        for (const Follower& f : followers_) holders.push_back(f.state);
    }
    // Outside the lock: their writes take the transaction's.
    for (const auto& f : holders) QVR_CHECK(f->write_held_back());
    // A failure here or in a held-back write returns before the count is raised, so no follower or
    // tree cache map hears of a savepoint that storage does not have.
    QVR_CHECK(lock()->set_savepoint());
    std::lock_guard guard(savepoint_lock_);
    ++savepoints_;
    // The maps are made together under savepoint_lock_, so the first one stands for all. Maps made
    // later are given the current count at construction instead.
    if (tree_caches_[0])
        for (const auto& m : tree_caches_) m->savepoint_set();
    for (const Follower& f : followers_) f.state->savepoint_set();
    return {};
}

Status Transaction::rollback_to_savepoint() {
    // The status is kept rather than checked, so the in-memory side is rolled back and the count
    // lowered even when storage reports an error.
    Status st = lock()->rollback_to_savepoint();
    std::vector<UndoableHook> undone;
    {
        std::lock_guard guard(savepoint_lock_);
        if (savepoints_ == 0) return st;
        if (tree_caches_[0])
            for (const auto& m : tree_caches_) m->savepoint_rolled_back();
        // Those that joined after the savepoint go with it.
        std::erase_if(followers_, [&](const Follower& f) {
            // With two savepoints open, a follower that joined at 1 saw the second being set and
            // is rolled back; one that joined at 2 did not, and is abandoned and dropped.
            if (f.joined_at < savepoints_) {
                f.state->savepoint_rolled_back();
                return false;
            }
            f.state->savepoint_abandoned();
            return true;
        });
        // Must come before the count is lowered, because take_undone_hooks compares with the
        // number that still includes this savepoint.
        if (undoable_.load(std::memory_order_relaxed)) undone = take_undone_hooks();
        --savepoints_;
    }
    // Outside the locks, as at the end: a hook may start work of its own.
    for (auto it = undone.rbegin(); it != undone.rend(); ++it) it->run(false);
    return st;
}

Status Transaction::release_savepoint() {
    // Unlike a rollback, a failed release returns at once and leaves followers, hooks and count as
    // they were.
    QVR_CHECK(lock()->release_savepoint());
    std::lock_guard guard(savepoint_lock_);
    if (savepoints_ == 0) return {};
    if (tree_caches_[0])
        for (const auto& m : tree_caches_) m->savepoint_released();
    // A follower that joined after this savepoint was never told of it, so it is not told of the
    // release; its join count drops instead. With two open, 2 becomes 1, and a rollback of the
    // remaining savepoint then abandons it.
    for (Follower& f : followers_) {
        if (f.joined_at < savepoints_)
            f.state->savepoint_released();
        else
            f.joined_at = savepoints_ - 1;
    }
    // What the released savepoint guarded now belongs to the one below it.
    if (undoable_.load(std::memory_order_relaxed)) {
        std::lock_guard held(held_lock_);
        for (UndoableHook& h : undoable_hooks_)
            if (h.joined_at >= savepoints_) h.joined_at = savepoints_ - 1;
    }
    --savepoints_;
    return {};
}

namespace {

Result<std::shared_ptr<const sql::Value>> decode_record(const Val& bytes) {
    auto v = QVR_TRY(revision::from_bytes<sql::Value>(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
    return std::make_shared<const sql::Value>(std::move(v));
}

std::shared_ptr<const sql::Value> none_value() {
    return std::make_shared<const sql::Value>(sql::None{});
}

}  // namespace

Result<std::shared_ptr<const sql::Value>> Transaction::get_record(std::string_view ns,
                                                                  std::string_view db,
                                                                  std::string_view tb,
                                                                  const sql::Id& id,
                                                                  Version version) {
    key::thing::Thing k(ns, db, tb, id);
    // The cache's lookup key carries no version, so a historical value stored there would later be
    // served as the current one.
    if (version) {
        auto stored = QVR_TRY(get(k, version));
        if (!stored) return none_value();
        return decode_record(*stored);
    }
    LookupKey lk = LookupKey::record(ns, db, tb, id);
    if (auto hit = cache_.get(lk)) return std::move(*hit).into_val();
    auto stored = QVR_TRY(get(k));
    if (!stored) return none_value();
    // A decoding error returns here, before the insert, so only values that decoded reach the
    // cache.
    auto val = QVR_TRY(decode_record(*stored));
    cache_.insert(lk, Entry::val(val));
    return val;
}

void Transaction::set_record_cache(std::string_view ns, std::string_view db, std::string_view tb,
                                   const sql::Id& id, std::shared_ptr<const sql::Value> val) {
    cache_.insert(LookupKey::record(ns, db, tb, id), Entry::val(std::move(val)));
}

Status Transaction::del_record(std::string_view key, std::string_view ns, std::string_view db,
                               std::string_view tb, const sql::Id& id) {
    // Storage goes first: if the deletion fails, the cached value stays, as the record does.
    QVR_CHECK(lock()->del(key));
    cache_.remove(LookupKey::record(ns, db, tb, id));
    return {};
}

void Transaction::note_record_write(std::string_view key) {
    record_writes_.fetch_add(1, std::memory_order_relaxed);
    // The count is raised above even when no scan is watching; the lock and the key comparisons
    // are skipped then.
    if (record_watch_count_.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::mutex> g(record_watches_lock_);
    for (RecordWatch* w : record_watches_)
        if (w->covers(key)) w->written_.store(true, std::memory_order_relaxed);
}

// The transaction keeps a bare pointer to the watch, so it must outlive the watch, whose
// destructor takes the pointer out again.
Transaction::RecordWatch::RecordWatch(Transaction& tx, bool backward)
    : tx_(tx), backward_(backward) {
    std::lock_guard<std::mutex> g(tx_.record_watches_lock_);
    tx_.record_watches_.push_back(this);
    tx_.record_watch_count_.store(tx_.record_watches_.size(), std::memory_order_release);
}

Transaction::RecordWatch::~RecordWatch() {
    std::lock_guard<std::mutex> g(tx_.record_watches_lock_);
    std::erase(tx_.record_watches_, this);
    tx_.record_watch_count_.store(tx_.record_watches_.size(), std::memory_order_release);
}

void Transaction::RecordWatch::read_batch(std::string_view last) {
    std::lock_guard<std::mutex> g(tx_.record_watches_lock_);
    last_.assign(last);
}

void Transaction::RecordWatch::hand_on(std::string_view key) {
    // The start key and the flag change under the lock that note_record_write holds, so a write is
    // judged against the old position or the new one, never a mix. The flag is cleared here, so a
    // caller has to read written() before handing on the next key.
    std::lock_guard<std::mutex> g(tx_.record_watches_lock_);
    from_.assign(key);
    written_.store(false, std::memory_order_relaxed);
}

// Reads both bounds, so the caller holds record_watches_lock_.
bool Transaction::RecordWatch::covers(std::string_view key) const {
    // Keys order as their bytes do, unsigned.
    const std::string_view from = from_;
    const std::string_view last = last_;
    // The key being handed on is excluded and the batch's last is included. Forward from b to d
    // covers c and d; backward from d to b covers c and b.
    return backward_ ? key < from && key >= last : key > from && key <= last;
}

}  // namespace engine::kvs
