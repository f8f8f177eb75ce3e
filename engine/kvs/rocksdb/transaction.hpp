#pragma once
// One RocksDB optimistic transaction with the snapshot taken at its begin.
//
// Reads see the snapshot with the transaction's own writes applied; writes are buffered
// until commit, where RocksDB fails a transaction whose written keys another commit wrote
// after the snapshot (TxRetryable). Writes are held back from the RocksDB transaction, where
// point reads find them, until an iterator or a savepoint needs them there, so that they skip
// the index RocksDB keeps for reads (transaction.cpp). Versions are refused: the store keeps
// none. While the disk-space guard finds the table files at their limit, a transaction may
// read and delete but not write.
//
// Every operation checks, in a fixed order and before RocksDB is touched: stopped effects
// (below), the read-and-deletion-only mode (writes other than deletions), a present version, done,
// then writable. A failed check changes nothing.
//
// `keys` and `scan` iterate on the storage thread pool when the process has one, while the
// caller waits; everything else runs on the caller's thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/kvs/rocksdb/backend.hpp"
#include "engine/kvs/rocksdb/table_gates.hpp"

namespace engine::kvs::rocksdb {

struct TransactionState;

class RocksdbTransaction : public BackendTransaction<RocksdbTransaction> {
  public:
    RocksdbTransaction(RocksdbTransaction&&) noexcept;
    RocksdbTransaction& operator=(RocksdbTransaction&&) noexcept;
    // Discards whatever was not committed.
    ~RocksdbTransaction();

    // True once commit or cancel has ended the transaction.
    bool is_done() const noexcept;
    bool is_writable() const noexcept;
    // Stops every effect (`on`) or lets them happen again, and gives whether they were stopped
    // before: while stopped, each write, deletion, tracked key and table use is refused with
    // EffectStopped before it changes anything (the void ones only do nothing), and noted.
    bool stop_effects(bool on) noexcept;
    bool effects_stopped() const noexcept;
    // EffectStopped, noted, while effects are stopped: for an effect of the engine's that
    // touches no storage. Nothing otherwise.
    Status stopped_effect();
    // Whether an effect was refused since the last call.
    bool take_effect_met() noexcept;
    // The sequence number of the store's state this transaction reads: it sees every commit
    // whose writes were sequenced at or below it.
    uint64_t snapshot_sequence() const noexcept;
    // The sequence number of the store's latest write: a commit that has returned is at or
    // below it. Also after the end.
    uint64_t latest_sequence() const noexcept;

    // Ends the transaction and discards its writes; how read-only transactions end.
    Status cancel();
    // Makes the writes durable and ends the transaction. A read-only transaction is refused
    // (TxReadonly) and stays open.
    Status commit();

    Result<bool> exists(std::string_view key, Version version = std::nullopt);
    Result<std::optional<Val>> get(std::string_view key, Version version = std::nullopt);
    // `get` into `out`, whose room is kept: a caller that reads record after record into one
    // buffer allocates nothing for a value that fits it. False, `out` unchanged, for no value.
    Result<bool> get_into(std::string_view key, Val& out, Version version = std::nullopt);
    // The value of each key, as `get` gives it. Keys in strictly ascending order are walked
    // with one iterator while each is the stored key right after the one before, which costs a
    // step where a point read searches from the top; the others are read in one batched read.
    Result<std::vector<std::optional<Val>>> get_each(std::span<const Key> keys,
                                                     Version version = std::nullopt);
    // The same into `out`, one entry per key (absent for no value), its room kept from one
    // read to the next; `out` is unspecified after a failure.
    Status get_each_into(std::span<const std::string_view> keys, Version version, Packed& out);
    // Stores `val` whether or not the key has a value.
    Status set(std::string_view key, std::string_view val, Version version = std::nullopt);
    // `set` and `del` of a key the commit does not check for conflicts: only for keys that
    // change together with a key that is checked, so that a concurrent writer of them is
    // caught on that one.
    Status set_untracked(std::string_view key, std::string_view val);
    Status del_untracked(std::string_view key);
    // `set` of a fresh key, one no other transaction can know before this one commits it (a
    // key drawn at random for a new record): checked for conflicts at commit only when the
    // store took a write since the snapshot, as without one nothing can have written it.
    Status set_fresh(std::string_view key, std::string_view val);
    // Makes the commit conflict (TxRetryable) with a commit of another transaction that wrote
    // the key after this one's snapshot, as a written key does, without reading or writing it:
    // for a key whose absence of change a write relies on.
    Status track(std::string_view key);
    // Records what the transaction does to a table, for the table's gate (table_gates.hpp),
    // which its commit then passes. A read-only transaction passes none.
    void use_table(std::string_view ns, std::string_view db, std::string_view tb, TableUse use);
    // The same for a use under a table, a database (no `tb`) or a namespace (no `db`).
    void use_names(std::string_view ns, std::optional<std::string_view> db,
                   std::optional<std::string_view> tb, TableUse use);
    // A table, a database (no `tb`) or a namespace (no `db`) that the transaction removes,
    // deleting what its snapshot now holds under the names: its commit passes their gate as
    // their removal (table_gates.hpp), and lets go of the gates under them once it has
    // committed. Called before the removal reads what it deletes.
    void remove_gates(std::string_view ns, std::optional<std::string_view> db,
                      std::optional<std::string_view> tb);
    // The same for access method `ac` of a database, a namespace (no `db`) or the root (no
    // `ns`), whose grants go with it; and a use of its gate (writing a grant).
    void remove_access_gate(std::optional<std::string_view> ns, std::optional<std::string_view> db,
                            std::string_view ac);
    void use_access(std::optional<std::string_view> ns, std::optional<std::string_view> db,
                    std::string_view ac, TableUse use);
    // `use_table` for a removal's or a re-scan's use, which a rollback to a savepoint set
    // before it takes back, as it takes back a removal.
    void use_table_undoably(std::string_view ns, std::string_view db, std::string_view tb,
                            TableUse use);
    // In a transaction that may run again (`allow_rerun`), holds the gates of a table, a
    // database (no `tb`) or a namespace (no `db`), or of an access method, that a removal or a
    // re-scan covers (GateHolds): true where they were not all held yet, and the statement is
    // to begin again in a fresh transaction that takes the holds over; false, holding nothing,
    // in any other transaction.
    bool hold_gates(std::string_view ns, std::optional<std::string_view> db,
                    std::optional<std::string_view> tb);
    bool hold_access_gate(std::optional<std::string_view> ns, std::optional<std::string_view> db,
                          std::string_view ac);
    // Marks the transaction as one statement's own, which may run again from a fresh snapshot,
    // with the holds an earlier attempt took.
    void allow_rerun(std::shared_ptr<GateHolds> holds);
    bool rerun_wanted() const;
    // In an attempt that holds gates, reads from now on from a snapshot taken now: what was
    // committed through no gate before this (a background build's last batch, stopped since)
    // is read, and deleted, with the rest.
    Status renew_snapshot_if_holding();
    // The holds, for the attempt made next: they stay when the transaction ends.
    std::shared_ptr<GateHolds> take_holds();
    // Stores `val` only when the key has no value (else TxKeyAlreadyExists).
    Status put(std::string_view key, std::string_view val, Version version = std::nullopt);
    // Stores `val` only when the key holds exactly `chk`, or has no value when `chk` is
    // absent (else TxConditionNotMet).
    Status putc(std::string_view key, std::string_view val, std::optional<std::string_view> chk);
    // Removes the key; a key without a value is no error.
    Status del(std::string_view key);
    // Removes a key that was put exactly once and never overwritten (count deltas, each under
    // a key of its own): the deletion and the put then cancel out when the store compacts them,
    // so no tombstone stays behind for later range reads to step over. Removing any other key
    // so may bring an older value back.
    Status del_once(std::string_view key);
    // Removes the key only when it holds exactly `chk`, or has no value when `chk` is absent.
    Status delc(std::string_view key, std::optional<std::string_view> chk);

    // At most `limit` entries of the range: keys/scan ascending, keysr/scanr descending.
    Result<std::vector<Key>> keys(const KeyRange& rng, uint32_t limit,
                                  Version version = std::nullopt);
    Result<std::vector<Key>> keysr(const KeyRange& rng, uint32_t limit,
                                   Version version = std::nullopt);
    Result<std::vector<KeyVal>> scan(const KeyRange& rng, uint32_t limit,
                                     Version version = std::nullopt);
    Result<std::vector<KeyVal>> scanr(const KeyRange& rng, uint32_t limit,
                                      Version version = std::nullopt);
    // scan and scanr into `out`, its entries written over in place and their buffers reused.
    Status scan_into(const KeyRange& rng, uint32_t limit, Version version,
                     std::vector<KeyVal>& out);
    Status scanr_into(const KeyRange& rng, uint32_t limit, Version version,
                      std::vector<KeyVal>& out);
    // The values alone into `vals`, its room kept, and the key of the last one into `last`
    // (left as it was when there is none): where a next batch goes on from.
    Status scan_into(const KeyRange& rng, uint32_t limit, Version version, Packed& vals, Key& last);
    Status scanr_into(const KeyRange& rng, uint32_t limit, Version version, Packed& vals,
                      Key& last);

    // A stack of savepoints. Rolling back undoes the writes made since the most recent one
    // and removes it; releasing removes it and keeps the writes. Rolling back or releasing
    // with none set fails (Tx). After a commit there is no RocksDB transaction left to act
    // on, and all three fail with TxFinished.
    Status set_savepoint();
    // Takes a new snapshot: later reads see what others have committed until now, and keys
    // first written from here on conflict only with commits made after now; keys written
    // before keep their earlier check. Rolling back to a savepoint set before goes back to the
    // snapshot it saved.
    Status renew_snapshot();
    Status rollback_to_savepoint();
    Status release_savepoint();

  private:
    friend class RocksdbDatastore;
    explicit RocksdbTransaction(std::unique_ptr<TransactionState> state);

    std::unique_ptr<TransactionState> st_;
};

}  // namespace engine::kvs::rocksdb

// The provided operations are compiled once, in transaction.cpp.
extern template class engine::kvs::BackendTransaction<engine::kvs::rocksdb::RocksdbTransaction>;
