#pragma once
// Transaction: the engine's handle on one storage transaction, shared by reference counting
// among the code that works in it.
//
// Every storage operation takes the transaction's lock, runs the same-named operation of the
// KeyTransaction inside it to its end (key encoding, the backend call, any wait for the
// storage pool) and returns the outcome unchanged. The lock is not re-entrant: code that
// needs several storage operations as one step takes `lock()` and calls the KeyTransaction
// itself, and calls nothing here that locks until it lets go.
//
// The cache holds what the getters and record operations decoded; it has its own locks and
// is used without the transaction's. Writes and deletions never touch it: code that changes
// stored definitions empties it with `clear()` afterwards. Commit and cancel leave it too, so
// a getter that hits keeps answering after the end; one that misses fails with TxFinished.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/key/catalogue_key.hpp"
#include "engine/kvs/definition_cache.hpp"
#include "engine/kvs/key_transaction.hpp"
#include "engine/kvs/rocksdb/scanner.hpp"
#include "engine/kvs/savepoints.hpp"
#include "engine/kvs/transaction_cache.hpp"
#include "engine/kvs/tree_cache_map.hpp"
#include "engine/revision/catalogue_records.hpp"
#include "engine/sql/syntax/statements/control.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"
#include "engine/sql/syntax/statements/define_config.hpp"
#include "engine/sql/syntax/statements/define_database.hpp"
#include "engine/sql/syntax/statements/define_function.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/value/uuid.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct AccessGrant;
struct ApiDefinition;
}  // namespace engine::sql

namespace engine::kvs {

class Transaction {
  public:
    // Exclusive access to the KeyTransaction, for as long as the guard lives.
    class Guard {
      public:
        KeyTransaction* operator->() const noexcept { return tr_; }
        KeyTransaction& operator*() const noexcept { return *tr_; }

      private:
        friend class Transaction;
        Guard(std::mutex& m, KeyTransaction& tr) : lock_(m), tr_(&tr) {}
        std::unique_lock<std::mutex> lock_;
        KeyTransaction* tr_;
    };

    explicit Transaction(rocksdb::RocksdbTransaction inner,
                         std::shared_ptr<DefinitionCache> shared = nullptr,
                         DefinitionCache::Ticket ticket = {});
    // A new transaction over `inner`, with an empty cache. With `shared`, the catalogue
    // getters also read and fill the datastore's definition cache under `ticket`, which
    // was taken before `inner` took its snapshot.
    static std::shared_ptr<Transaction> make(rocksdb::RocksdbTransaction inner,
                                             std::shared_ptr<DefinitionCache> shared = nullptr,
                                             DefinitionCache::Ticket ticket = {});

    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // A transaction dropped without commit or cancel ends as cancelled for its end hooks.
    ~Transaction();

    // Waits until no one else holds the lock. Never fails.
    Guard lock() { return Guard(mutex_, tr_); }

    // Whether the document pipeline may take table and database definitions from the
    // datastore's shared definition cache first; and whether ranges can be read in reverse.
    // Both hold for the RocksDB store.
    bool shared_definitions_allowed() const noexcept { return true; }
    bool reverse_scan() const noexcept { return true; }
    // The sequence number of the committed state this transaction reads (see the backend's).
    uint64_t snapshot_sequence() const noexcept { return tr_.snapshot_sequence(); }
    // The sequence number of the store's latest write (see the backend's).
    uint64_t latest_sequence() const noexcept { return tr_.latest_sequence(); }

    Status cancel();
    // Runs the before-commit steps in the order they were added, then commits. A failing
    // step cancels the transaction and its error is the commit's.
    Status commit();
    // Adds a step that writes its deferred changes into the transaction just before it
    // commits; a cancel drops it unrun.
    void before_commit(std::function<Status()> step);
    // Keeps `token` until the transaction commits or is cancelled (or is destroyed): how work
    // outside the transaction learns that what the transaction wrote has settled.
    void hold_until_end(std::shared_ptr<const void> token);
    // Runs `hook` once the transaction has ended, after the held tokens are released: with true
    // when a commit succeeded, with false after a cancel, a failed commit or destruction
    // without either. Hooks run in the order they were added.
    void on_end(std::function<void(bool committed)> hook);
    // As `on_end`, for a hook that settles what the transaction does from now on: a rollback to
    // a savepoint set before it also undoes that, and runs the hook then, with false. These
    // hooks run after those of `on_end`: in the order they were added after a commit, the last
    // added first otherwise, so that each undoes what was done after it first.
    void on_end_or_undo(std::function<void(bool committed)> hook);
    // Empties the cache; no lock, no storage. Code calls it after changing stored
    // definitions, so it also marks the catalogue as written.
    void clear() {
        note_catalogue_write();
        cache_.clear();
    }
    cache::tx::TransactionCache& cache() noexcept { return cache_; }

    // The datastore's definition cache, while this transaction may use it: it has not
    // written the catalogue and has not ended. Null otherwise.
    DefinitionCache* shared_definitions() const noexcept {
        if (!shared_ || catalogue_written_.load(std::memory_order_relaxed) ||
            ended_.load(std::memory_order_relaxed))
            return nullptr;
        return shared_.get();
    }
    const DefinitionCache::Ticket& ticket() const noexcept { return ticket_; }
    // From here on the transaction sees catalogue changes of its own: it leaves the shared
    // cache alone, and its commit empties it. Each one also moves the catalogue generation on.
    void note_catalogue_write() noexcept {
        catalogue_written_.store(true, std::memory_order_relaxed);
        catalogue_writes_.fetch_add(1, std::memory_order_relaxed);
    }
    // The count of catalogue writes so far: the definitions the transaction sees stay the same
    // for as long as this does (its snapshot's, overlaid with its own writes).
    uint64_t catalogue_generation() const noexcept {
        return catalogue_writes_.load(std::memory_order_relaxed);
    }
    // Whether the document pipeline may keep the definitions it looked up for later records
    // of the same catalogue generation: while the transaction reads definitions through the
    // datastore's cache and has not ended.
    bool definition_plans_allowed() const noexcept {
        return shared_ && !ended_.load(std::memory_order_relaxed);
    }

    // The three maps of decoded index-tree caches (tree_cache_map.hpp); which index store
    // uses which map is the index code's choice.
    static constexpr size_t kTreeCacheMaps = 3;
    const std::shared_ptr<TreeCacheMap>& tree_cache_map(size_t which) const {
        // Made when first asked for: most transactions read no index tree.
        std::call_once(tree_caches_made_, [this] {
            std::lock_guard guard(savepoint_lock_);
            for (auto& m : tree_caches_) m = std::make_shared<TreeCacheMap>(savepoints_);
        });
        return tree_caches_.at(which);
    }

    // ---- savepoints ----
    //
    // The storage transaction's savepoints (a stack; a release pops the most recent one
    // without undoing anything), followed by the tree cache maps and by every follower:
    // in-memory state that stands for writes the transaction has not been given yet.
    Status set_savepoint();
    // Undoes every write since the most recent savepoint, in storage and in the followers,
    // and pops it. The followers are rolled back even when storage fails.
    Status rollback_to_savepoint();
    Status release_savepoint();
    // `f` follows the savepoints set from now on, until the transaction ends.
    void follow_savepoints(std::shared_ptr<SavepointFollower> f);

    // ---- typed reads ----

    template <TypedKey K>
    Result<bool> exists(const K& key, Version version = std::nullopt) {
        return lock()->exists(key, version);
    }
    template <TypedKey K>
    Result<std::optional<Val>> get(const K& key, Version version = std::nullopt) {
        return lock()->get(key, version);
    }
    // The value of each key (see RocksdbTransaction::get_each), in one locked read.
    Result<std::vector<std::optional<Val>>> get_each(std::span<const Key> keys,
                                                     Version version = std::nullopt) {
        return lock()->get_each(keys, version);
    }
    Status get_each_into(std::span<const std::string_view> keys, Version version, Packed& out) {
        return lock()->get_each_into(keys, version, out);
    }
    Result<std::vector<KeyVal>> getr(KeyRange rng, Version version = std::nullopt) {
        return lock()->getr(std::move(rng), version);
    }
    Result<std::vector<Key>> keys(KeyRange rng, uint32_t limit, Version version = std::nullopt) {
        return lock()->keys(std::move(rng), limit, version);
    }
    Result<std::vector<Key>> keysr(KeyRange rng, uint32_t limit, Version version = std::nullopt) {
        return lock()->keysr(std::move(rng), limit, version);
    }
    Result<std::vector<KeyVal>> scan(KeyRange rng, uint32_t limit, Version version = std::nullopt) {
        return lock()->scan(std::move(rng), limit, version);
    }
    Result<std::vector<KeyVal>> scanr(KeyRange rng, uint32_t limit,
                                      Version version = std::nullopt) {
        return lock()->scanr(std::move(rng), limit, version);
    }
    Status scan_into(KeyRange rng, uint32_t limit, Version version, std::vector<KeyVal>& out) {
        return lock()->scan_into(std::move(rng), limit, version, out);
    }
    Status scanr_into(KeyRange rng, uint32_t limit, Version version, std::vector<KeyVal>& out) {
        return lock()->scanr_into(std::move(rng), limit, version, out);
    }
    Status scan_into(KeyRange rng, uint32_t limit, Version version, Packed& vals, Key& last) {
        return lock()->scan_into(std::move(rng), limit, version, vals, last);
    }
    Status scanr_into(KeyRange rng, uint32_t limit, Version version, Packed& vals, Key& last) {
        return lock()->scanr_into(std::move(rng), limit, version, vals, last);
    }
    Result<size_t> count(KeyRange rng) { return lock()->count(std::move(rng)); }
    Result<Batch<Key>> batch_keys(KeyRange rng, uint32_t batch, Version version = std::nullopt) {
        return lock()->batch_keys(std::move(rng), batch, version);
    }
    Result<Batch<KeyVal>> batch_keys_vals(KeyRange rng, uint32_t batch,
                                          Version version = std::nullopt) {
        return lock()->batch_keys_vals(std::move(rng), batch, version);
    }
    Result<Batch<VersionedEntry>> batch_keys_vals_versions(KeyRange rng, uint32_t batch) {
        return lock()->batch_keys_vals_versions(std::move(rng), batch);
    }

    // Pairs of the range in batches of NIMBRAL_NORMAL_FETCH_SIZE, each batch one locked read.
    // No storage is touched until the first item is asked for.
    Scanner<Transaction, KeyVal> stream(KeyRange rng, Version version, ScanDirection direction) {
        return kvs::stream(*this, std::move(rng), version, direction);
    }
    Scanner<Transaction, Key> stream_keys(KeyRange rng, std::optional<uint64_t> limit,
                                          ScanDirection direction) {
        return kvs::stream_keys(*this, std::move(rng), limit, direction);
    }

    // ---- typed writes and deletions ----

    // Writes under a definition or live-query key, and range deletions (which may take
    // definitions with them), count as catalogue writes.
    template <TypedKey K, Bytes V>
    Status set(const K& key, const V& val, Version version = std::nullopt) {
        note_if_catalogue(key);
        return lock()->set(key, val, version);
    }
    template <TypedKey K, Bytes V>
    Status put(const K& key, const V& val, Version version = std::nullopt) {
        note_if_catalogue(key);
        return lock()->put(key, val, version);
    }
    template <TypedKey K, Bytes V>
    Status putc(const K& key, const V& val, std::optional<std::string_view> chk) {
        note_if_catalogue(key);
        return lock()->putc(key, val, chk);
    }
    template <TypedKey K, Bytes V>
    Status replace(const K& key, const V& val) {
        note_if_catalogue(key);
        return lock()->replace(key, val);
    }
    template <TypedKey K>
    Status del(const K& key) {
        note_if_catalogue(key);
        return lock()->del(key);
    }
    // Writes the commit does not check for conflicts (KeyTransaction::set_untracked).
    template <TypedKey K, Bytes V>
    Status set_untracked(const K& key, const V& val) {
        note_if_catalogue(key);
        return lock()->set_untracked(key, val);
    }
    template <TypedKey K>
    Status del_untracked(const K& key) {
        note_if_catalogue(key);
        return lock()->del_untracked(key);
    }
    // A write of a key no other transaction can know (KeyTransaction::set_fresh).
    template <TypedKey K, Bytes V>
    Status set_fresh(const K& key, const V& val) {
        note_if_catalogue(key);
        return lock()->set_fresh(key, val);
    }
    // `set` or `set_untracked`, `del` or `del_untracked`, as `tracked` says.
    template <TypedKey K, Bytes V>
    Status set_tracked(const K& key, const V& val, bool tracked) {
        return tracked ? set(key, val) : set_untracked(key, val);
    }
    template <TypedKey K>
    Status del_tracked(const K& key, bool tracked) {
        return tracked ? del(key) : del_untracked(key);
    }
    // The key's conflict check without a read or a write (RocksdbTransaction::track).
    template <TypedKey K>
    Status track(const K& key) {
        return lock()->track(key);
    }
    // What the transaction does to a table, for the table's gate at commit
    // (RocksdbTransaction::use_table).
    void use_table(std::string_view ns, std::string_view db, std::string_view tb,
                   rocksdb::TableUse use) {
        lock()->backend().use_table(ns, db, tb, use);
    }
    // The same for a removal's or a re-scan's use, which a rollback to a savepoint set before
    // it takes back (RocksdbTransaction::use_table_undoably).
    void use_table_undoably(std::string_view ns, std::string_view db, std::string_view tb,
                            rocksdb::TableUse use) {
        lock()->backend().use_table_undoably(ns, db, tb, use);
    }
    // The same for a use under a table, a database (no `tb`) or a namespace (no `db`).
    void use_names(std::string_view ns, std::optional<std::string_view> db,
                   std::optional<std::string_view> tb, rocksdb::TableUse use) {
        lock()->backend().use_names(ns, db, tb, use);
    }
    // A removal of a table, database (no `tb`) or namespace (no `db`), before it reads what it
    // deletes: its commit meets every commit under the names that its snapshot misses, and
    // their gates go once it has committed (RocksdbTransaction::remove_gates).
    void remove_gates(std::string_view ns, std::optional<std::string_view> db = std::nullopt,
                      std::optional<std::string_view> tb = std::nullopt) {
        lock()->backend().remove_gates(ns, db, tb);
    }
    // The same for access method `ac` of a database, a namespace (no `db`) or the root (no
    // `ns`), whose grants go with it; and a grant's write, which meets its removal.
    void remove_access_gate(std::optional<std::string_view> ns, std::optional<std::string_view> db,
                            std::string_view ac) {
        lock()->backend().remove_access_gate(ns, db, ac);
    }
    void use_access(std::optional<std::string_view> ns, std::optional<std::string_view> db,
                    std::string_view ac) {
        lock()->backend().use_access(ns, db, ac, rocksdb::TableUse::Under);
    }
    // A removal or a re-scan of what lies under a table, a database (no `tb`) or a namespace
    // (no `db`), or under an access method, calls this before it reads: in a statement's own
    // transaction the first call holds the names' writers off and answers TxRetryable, after
    // which the statement runs again from a fresh snapshot with them held
    // (RocksdbTransaction::hold_gates); anywhere else it does nothing, and the commit meets
    // those writers at the gates as before.
    Status hold_gates(std::string_view ns, std::optional<std::string_view> db = std::nullopt,
                      std::optional<std::string_view> tb = std::nullopt) {
        if (lock()->backend().hold_gates(ns, db, tb)) return Error(ErrorKind::TxRetryable);
        return {};
    }
    Status hold_access_gate(std::optional<std::string_view> ns, std::optional<std::string_view> db,
                            std::string_view ac) {
        if (lock()->backend().hold_access_gate(ns, db, ac)) return Error(ErrorKind::TxRetryable);
        return {};
    }
    // A statement's own transaction, which may run again from a fresh snapshot keeping the
    // holds of the attempt before (`take_holds`); whether its statement asked to.
    void allow_rerun(std::shared_ptr<rocksdb::GateHolds> holds = nullptr) {
        lock()->backend().allow_rerun(std::move(holds));
    }
    bool rerun_wanted() { return lock()->backend().rerun_wanted(); }
    // Once a removal holding gates has stopped the builds under its names, it reads what they
    // committed (RocksdbTransaction::renew_snapshot_if_holding).
    Status renew_snapshot_if_holding() { return lock()->backend().renew_snapshot_if_holding(); }
    std::shared_ptr<rocksdb::GateHolds> take_holds() { return lock()->backend().take_holds(); }
    // ---- stopped effects ----
    //
    // Code computed again only to judge a write (as its next UPDATE would judge it) may have
    // no effect: while a `StoppedEffects` lives, every write, deletion and table use of the
    // transaction is refused with EffectStopped before it changes anything, and so is every
    // other effect the engine asks about through `stopped_effect`. `met` tells whether the
    // code met one, whatever it then did with the error. The statement's own thread holds it;
    // it gives back the state it found.
    class StoppedEffects {
      public:
        explicit StoppedEffects(Transaction& tx) : tx_(tx) {
            Guard g = tx_.lock();
            was_ = g->backend().stop_effects(true);
            g->backend().take_effect_met();
            tx_.effects_stopped_ = true;
        }
        ~StoppedEffects() {
            tx_.lock()->backend().stop_effects(was_);
            tx_.effects_stopped_ = was_;
        }
        StoppedEffects(const StoppedEffects&) = delete;
        StoppedEffects& operator=(const StoppedEffects&) = delete;
        // Whether an effect was refused since the guard began; asked once.
        bool met() { return tx_.lock()->backend().take_effect_met(); }

      private:
        Transaction& tx_;
        bool was_ = false;
    };
    // EffectStopped while effects are stopped, for an effect that writes nothing to storage
    // (or writes only after its first steps); nothing otherwise.
    // Costs a flag's read while they are not.
    Status stopped_effect() {
        if (!effects_stopped_) return {};
        return lock()->backend().stopped_effect();
    }
    // A key put once and never overwritten (KeyTransaction::del_once).
    Status del_once(std::string_view key) { return lock()->del_once(key); }
    Status delr(KeyRange rng) {
        note_catalogue_write();
        return lock()->delr(std::move(rng));
    }
    template <TypedKey P>
    Status delp(const P& prefix) {
        note_catalogue_write();
        return lock()->delp(prefix);
    }
    template <TypedKey K>
    Status clr(const K& key) {
        note_if_catalogue(key);
        return lock()->clr(key);
    }
    template <TypedKey P>
    Status clrp(const P& prefix) {
        note_catalogue_write();
        return lock()->clrp(prefix);
    }

    // ---- records, through the cache ----

    // The stored record, or the value None when there is none (not cached). With a version
    // the cache is neither read nor filled.
    Result<std::shared_ptr<const sql::Value>> get_record(std::string_view ns, std::string_view db,
                                                         std::string_view tb, const sql::Id& id,
                                                         Version version = std::nullopt);
    // Caches `val` as the record's value; the caller has written it.
    void set_record_cache(std::string_view ns, std::string_view db, std::string_view tb,
                          const sql::Id& id, std::shared_ptr<const sql::Value> val);
    // Deletes the record under `key` (the record key of `id` in `tb`) and, once that
    // succeeded, its cached value.
    Status del_record(std::string_view key, std::string_view ns, std::string_view db,
                      std::string_view tb, const sql::Id& id);
    // Counts the document pipeline's writes of records, `key` the record key written, and tells
    // the scans that watch it. A write whose own clauses (a subquery, a function, a condition)
    // may have written its record since it read it learns from the count whether any record was
    // written meanwhile, and only then reads what the transaction holds for it: a write that
    // wrote nothing else reads nothing more.
    void note_record_write(std::string_view key);
    uint64_t record_writes() const noexcept {
        return record_writes_.load(std::memory_order_relaxed);
    }

    // A scan's watch on the records of its batch it has still to hand on, while it lives: the
    // keys after the one being handed on, up to the batch's last, in the scan's direction. A
    // record written among them (an event, a subquery or a function of an earlier record wrote
    // or deleted it) is no longer what the batch read.
    class RecordWatch {
      public:
        RecordWatch(Transaction& tx, bool backward);
        ~RecordWatch();
        RecordWatch(const RecordWatch&) = delete;
        RecordWatch& operator=(const RecordWatch&) = delete;
        // The last key of the batch read: the keys up to it are watched.
        void read_batch(std::string_view last);
        // The record being handed on: the keys after it are watched from now on.
        void hand_on(std::string_view key);
        // Whether a record among them was written since the last `hand_on`.
        bool written() const noexcept { return written_.load(std::memory_order_relaxed); }

      private:
        friend class Transaction;
        bool covers(std::string_view key) const;
        Transaction& tx_;
        const bool backward_;
        Key from_;
        Key last_;
        std::atomic<bool> written_{false};
    };

    // ---- catalogue getters, through the cache ----
    //
    // Each answers a hit from the cache without the lock; a miss reads the definition's key
    // (locking for that read only), decodes it and caches the shared result. A missing
    // definition is its kind's not-found error and is never cached.

    template <typename T>
    using Shared = std::shared_ptr<const T>;
    template <typename T>
    using List = std::shared_ptr<const std::vector<T>>;

    Result<Shared<revision::Node>> get_node(const sql::Uuid& id);
    Result<Shared<sql::DefineNamespaceStatement>> get_ns(std::string_view ns);
    Result<Shared<sql::DefineDatabaseStatement>> get_db(std::string_view ns, std::string_view db);
    Result<Shared<sql::DefineTableStatement>> get_tb(std::string_view ns, std::string_view db,
                                                     std::string_view tb);
    Result<Shared<sql::DefineFieldStatement>> get_tb_field(std::string_view ns, std::string_view db,
                                                           std::string_view tb,
                                                           std::string_view fd);
    Result<Shared<sql::DefineEventStatement>> get_tb_event(std::string_view ns, std::string_view db,
                                                           std::string_view tb,
                                                           std::string_view ev);
    Result<Shared<sql::DefineParamStatement>> get_db_param(std::string_view ns, std::string_view db,
                                                           std::string_view pa);
    Result<Shared<sql::DefineFunctionStatement>> get_db_function(std::string_view ns,
                                                                 std::string_view db,
                                                                 std::string_view fc);
    Result<Shared<sql::DefineIndexStatement>> get_tb_index(std::string_view ns, std::string_view db,
                                                           std::string_view tb,
                                                           std::string_view ix);
    Result<Shared<sql::DefineAnalyzerStatement>> get_db_analyzer(std::string_view ns,
                                                                 std::string_view db,
                                                                 std::string_view az);
    // An absent config is no error here; get_db_config makes it CgNotFound. Both share a key.
    Result<std::optional<Shared<sql::DefineConfigStatement>>> get_db_optional_config(
        std::string_view ns, std::string_view db, std::string_view cg);
    Result<Shared<sql::DefineConfigStatement>> get_db_config(std::string_view ns,
                                                             std::string_view db,
                                                             std::string_view cg);
    // Each version of a model is a definition of its own.
    Result<Shared<sql::DefineModelStatement>> get_db_model(std::string_view ns, std::string_view db,
                                                           std::string_view ml,
                                                           std::string_view vn);
    Result<Shared<sql::ApiDefinition>> get_db_api(std::string_view ns, std::string_view db,
                                                  std::string_view ap);

    // Users, access methods and grants, on the root, a namespace or a database.
    Result<Shared<sql::DefineUserStatement>> get_root_user(std::string_view us);
    Result<Shared<sql::DefineAccessStatement>> get_root_access(std::string_view ra);
    Result<Shared<sql::AccessGrant>> get_root_access_grant(std::string_view ac,
                                                           std::string_view gr);
    Result<Shared<sql::DefineUserStatement>> get_ns_user(std::string_view ns, std::string_view us);
    Result<Shared<sql::DefineAccessStatement>> get_ns_access(std::string_view ns,
                                                             std::string_view na);
    Result<Shared<sql::AccessGrant>> get_ns_access_grant(std::string_view ns, std::string_view ac,
                                                         std::string_view gr);
    Result<Shared<sql::DefineUserStatement>> get_db_user(std::string_view ns, std::string_view db,
                                                         std::string_view us);
    Result<Shared<sql::DefineAccessStatement>> get_db_access(std::string_view ns,
                                                             std::string_view db,
                                                             std::string_view da);
    Result<Shared<sql::AccessGrant>> get_db_access_grant(std::string_view ns, std::string_view db,
                                                         std::string_view ac, std::string_view gr);

    // Every definition of a kind under its parent, in key order, read once per transaction.
    // The version of all_tb and all_tb_fields goes to the range read and is not part of the
    // cache key.
    Result<List<revision::Node>> all_nodes();
    Result<List<sql::DefineNamespaceStatement>> all_ns();
    Result<List<sql::DefineDatabaseStatement>> all_db(std::string_view ns);
    Result<List<sql::DefineFunctionStatement>> all_db_functions(std::string_view ns,
                                                                std::string_view db);
    Result<List<sql::DefineParamStatement>> all_db_params(std::string_view ns, std::string_view db);
    Result<List<sql::DefineTableStatement>> all_tb(std::string_view ns, std::string_view db,
                                                   Version version = std::nullopt);
    Result<List<sql::DefineEventStatement>> all_tb_events(std::string_view ns, std::string_view db,
                                                          std::string_view tb);
    Result<List<sql::DefineFieldStatement>> all_tb_fields(std::string_view ns, std::string_view db,
                                                          std::string_view tb,
                                                          Version version = std::nullopt);
    // The tables that are views over `tb`.
    Result<List<sql::DefineTableStatement>> all_tb_views(std::string_view ns, std::string_view db,
                                                         std::string_view tb);
    Result<List<sql::DefineIndexStatement>> all_tb_indexes(std::string_view ns, std::string_view db,
                                                           std::string_view tb);
    // The live queries registered on `tb`, in the order of their ids.
    Result<List<sql::LiveStatement>> all_tb_lives(std::string_view ns, std::string_view db,
                                                  std::string_view tb);
    Result<List<sql::ApiDefinition>> all_db_apis(std::string_view ns, std::string_view db);
    Result<List<sql::DefineAnalyzerStatement>> all_db_analyzers(std::string_view ns,
                                                                std::string_view db);
    Result<List<sql::DefineModelStatement>> all_db_models(std::string_view ns, std::string_view db);
    Result<List<sql::DefineConfigStatement>> all_db_configs(std::string_view ns,
                                                            std::string_view db);
    Result<List<sql::DefineUserStatement>> all_root_users();
    Result<List<sql::DefineAccessStatement>> all_root_accesses();
    Result<List<sql::AccessGrant>> all_root_access_grants(std::string_view ra);
    Result<List<sql::DefineUserStatement>> all_ns_users(std::string_view ns);
    Result<List<sql::DefineAccessStatement>> all_ns_accesses(std::string_view ns);
    Result<List<sql::AccessGrant>> all_ns_access_grants(std::string_view ns, std::string_view na);
    Result<List<sql::DefineUserStatement>> all_db_users(std::string_view ns, std::string_view db);
    Result<List<sql::DefineAccessStatement>> all_db_accesses(std::string_view ns,
                                                             std::string_view db);
    Result<List<sql::AccessGrant>> all_db_access_grants(std::string_view ns, std::string_view db,
                                                        std::string_view da);

    // ---- definitions on demand ----
    //
    // Outside strict mode a missing level is defined with default settings (written with put
    // and cached at once, and the cached list of its kind under its owner dropped, so later
    // getters and list getters of this transaction see it); in strict mode the highest
    // missing level is reported. A found definition is returned without a look at its
    // owners. `upwards` also makes sure of the owners first.

    Result<Shared<sql::DefineNamespaceStatement>> get_or_add_ns(std::string_view ns, bool strict);
    Result<Shared<sql::DefineDatabaseStatement>> get_or_add_db(std::string_view ns,
                                                               std::string_view db, bool strict);
    Result<Shared<sql::DefineTableStatement>> get_or_add_tb(std::string_view ns,
                                                            std::string_view db,
                                                            std::string_view tb, bool strict);
    // The table, with whatever is missing of its namespace and database.
    Result<Shared<sql::DefineTableStatement>> ensure_ns_db_tb(std::string_view ns,
                                                              std::string_view db,
                                                              std::string_view tb, bool strict);
    // In strict mode, the highest missing level's error; outside it, nothing is read.
    Status check_ns_db_tb(std::string_view ns, std::string_view db, std::string_view tb,
                          bool strict);
    Result<Shared<sql::DefineNamespaceStatement>> get_or_add_ns_upwards(std::string_view ns,
                                                                        bool strict, bool upwards);
    Result<Shared<sql::DefineDatabaseStatement>> get_or_add_db_upwards(std::string_view ns,
                                                                       std::string_view db,
                                                                       bool strict, bool upwards);
    Result<Shared<sql::DefineTableStatement>> get_or_add_tb_upwards(std::string_view ns,
                                                                    std::string_view db,
                                                                    std::string_view tb,
                                                                    bool strict, bool upwards);

  private:
    template <typename K>
    void note_if_catalogue(const K& k) {
        if constexpr (key::is_catalogue_key<std::remove_cvref_t<K>>) {
            note_catalogue_write();
            use_names_of(k.head);
        }
    }
    // A definition or a live query kept under a table, a database or a namespace is written
    // under their names, and meets their removal there.
    template <typename Head>
    void use_names_of(const Head& h) {
        constexpr auto under = rocksdb::TableUse::Under;
        if constexpr (requires { h.ns, h.db, h.tb; })
            lock()->backend().use_names(h.ns, h.db, h.tb, under);
        else if constexpr (requires { h.ns, h.db; })
            lock()->backend().use_names(h.ns, h.db, std::nullopt, under);
        else if constexpr (requires { h.ns; })
            lock()->backend().use_names(h.ns, std::nullopt, std::nullopt, under);
    }

    std::mutex mutex_;
    KeyTransaction tr_;
    cache::tx::TransactionCache cache_;
    std::shared_ptr<DefinitionCache> shared_;
    DefinitionCache::Ticket ticket_;
    std::atomic<bool> catalogue_written_{false};
    std::atomic<uint64_t> catalogue_writes_{0};
    // Whether a StoppedEffects lives: set and read by the statement's own thread only.
    bool effects_stopped_ = false;
    std::atomic<uint64_t> record_writes_{0};
    // The scans' watches, under their own lock; a write takes it only while one lives.
    std::mutex record_watches_lock_;
    std::vector<RecordWatch*> record_watches_;
    std::atomic<size_t> record_watch_count_{0};
    std::atomic<bool> ended_{false};
    mutable std::once_flag tree_caches_made_;
    mutable std::array<std::shared_ptr<TreeCacheMap>, kTreeCacheMaps> tree_caches_;
    // Guards the savepoint count, the followers and the making of the tree cache maps; taken
    // before held_lock_ where both are.
    mutable std::mutex savepoint_lock_;
    size_t savepoints_ = 0;
    struct Follower {
        std::shared_ptr<SavepointFollower> state;
        // The savepoints open when it joined.
        size_t joined_at;
    };
    std::vector<Follower> followers_;
    std::mutex held_lock_;
    // Raised once anything is added to the lists below: until then, as for most
    // statements' transactions, ending one takes no lock for them.
    std::atomic<bool> registered_{false};
    std::vector<std::shared_ptr<const void>> held_;
    std::vector<std::function<void(bool)>> end_hooks_;
    struct UndoableHook {
        std::function<void(bool)> run;
        // The savepoints open when it was added: the rollback of the last of them runs it.
        size_t joined_at;
    };
    std::vector<UndoableHook> undoable_hooks_;
    // Raised with the first undoable hook: until then a savepoint's release or rollback takes
    // no lock for them.
    std::atomic<bool> undoable_{false};
    std::vector<std::function<Status()>> before_commit_;
    void release_held();
    void run_end_hooks(bool committed);
    // Takes the undoable hooks added since the savepoint being rolled back; under
    // savepoint_lock_.
    std::vector<UndoableHook> take_undone_hooks();
};

}  // namespace engine::kvs
