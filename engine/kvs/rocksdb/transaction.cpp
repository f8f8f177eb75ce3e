#include "engine/kvs/rocksdb/transaction.hpp"

#include <shared_mutex>

#include <rocksdb/iterator.h>
#include <rocksdb/utilities/write_batch_with_index.h>
#include <rocksdb/write_batch.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "engine/exe/stack.hpp"
#include "engine/kvs/rocksdb/backend_impl.hpp"
#include "engine/kvs/rocksdb/batch_records.hpp"
#include "engine/kvs/rocksdb/blocking_pool.hpp"
#include "engine/kvs/rocksdb/db_state.hpp"
#include "engine/kvs/rocksdb/setting.hpp"

template class engine::kvs::BackendTransaction<engine::kvs::rocksdb::RocksdbTransaction>;

namespace engine::kvs::rocksdb {

static_assert(RequiredOperations<RocksdbTransaction>);

namespace {

using Writes = TransactionState::Writes;

::rocksdb::Slice slice(std::string_view s) {
    return ::rocksdb::Slice(s.data(), s.size());
}
std::string_view view(const ::rocksdb::Slice& s) {
    return std::string_view(s.data(), s.size());
}

// The writes (set, put, putc, del, delc) wait in `deferred`, which point reads look in first:
// a write put into the RocksDB transaction is indexed for the reads that may follow (two
// searches of its index, as every write there may replace one before), and a read there
// searches that index. Whatever needs the transaction to hold them (an iterator, a savepoint,
// a new snapshot) puts them in first through `inner_of`, in key order; commit puts them into
// its batch unindexed, since nothing reads the transaction after it. Either way each is
// tracked for the commit's conflict check at the snapshot it was written under: the snapshot
// changes only after they are in. A write deferred is always newer than any write of its key
// in the RocksDB transaction, so a read that finds it there needs look no further.
//
// A fresh key (set_fresh) is tracked as any other, but at commit only when the store took a
// write since the snapshot: without one no other transaction can have written it since, and
// its tracking (a copy of the key into the tracked set and a search of the memtable at commit)
// would find nothing.
// At commit, returns the size of the batch it made; else 0.
size_t put_deferred(TransactionState& t, ::rocksdb::Transaction& inner, bool at_commit = false) {
    using Check = DeferredWrites::Check;
    const ::rocksdb::Snapshot* snap = t.read_options.snapshot;
    const bool check_fresh = !at_commit || snap == nullptr ||
                             t.db->db->GetLatestSequenceNumber() != snap->GetSequenceNumber();
    auto tracked = [&](Check c) {
        return c == Check::Always || (c == Check::IfStoreMoved && check_fresh);
    };
    ::rocksdb::Status s;
    size_t made = 0;
    if (!at_commit) {
        ++t.inner_changes;
        s = t.deferred.drain(
            [&](const ::rocksdb::Slice& k, const ::rocksdb::Slice& v, Check c) {
                return tracked(c) ? inner.Put(k, v) : inner.PutUntracked(k, v);
            },
            [&](const ::rocksdb::Slice& k, Check c) {
                return tracked(c) ? inner.Delete(k) : inner.DeleteUntracked(k);
            });
    } else {
        // With the transaction's indexing off its batch is only the records commit writes:
        // they are built in one pass after what the batch holds already, and become the
        // batch's bytes. A tracked key still goes through the transaction, for its conflict
        // check; the record that leaves in the batch is dropped with the rest of its tail.
        namespace records = batch_records;
        ::rocksdb::WriteBatch& batch = *inner.GetWriteBatch()->GetWriteBatch();
        const std::string_view before(batch.Data());
        const uint32_t count = records::count(before);
        uint32_t added = 0;
        bool puts = false, deletions = false;
        if (before.size() < records::kHeader) fatal("a write batch without its header");
        const size_t most = before.size() + t.deferred.batch_bytes();
        std::string rep = t.db->batch_bytes.take(most);
        rep.resize_and_overwrite(most, [&](char* out, size_t) {
            // Copied before the first tracked write grows the batch.
            std::memcpy(out, before.data(), before.size());
            char* at = out + before.size();
            s = t.deferred.drain(
                [&](const ::rocksdb::Slice& k, const ::rocksdb::Slice& v, Check c) {
                    ++added;
                    puts = true;
                    at = records::put_value(at, view(k), view(v));
                    return tracked(c) ? inner.Put(k, ::rocksdb::Slice()) : ::rocksdb::Status::OK();
                },
                [&](const ::rocksdb::Slice& k, Check c) {
                    ++added;
                    deletions = true;
                    at = records::put_deletion(at, view(k));
                    return tracked(c) ? inner.Delete(k) : ::rocksdb::Status::OK();
                });
            return static_cast<size_t>(at - out);
        });
        records::set_count(rep, count + added);
        made = rep.size();
        if (s.ok()) s = records::replace(batch, std::move(rep), puts, deletions);
    }
    // An optimistic transaction's write fails only for sizes a batch cannot hold, which are
    // never deferred.
    if (!s.ok()) fatal("a deferred write was refused: " + s.ToString());
    return made;
}

// The RocksDB transaction without the deferred writes put in: for reads that look in them
// first.
::rocksdb::Transaction& held_inner(TransactionState& t) {
    // Present until commit takes it, and commit sets `done` first: every caller has checked.
    if (!t.inner) fatal("RocksDB transaction missing from an open transaction");
    return *t.inner;
}

::rocksdb::Transaction& inner_of(TransactionState& t) {
    ::rocksdb::Transaction& inner = held_inner(t);
    if (!t.deferred.empty()) put_deferred(t, inner);
    return inner;
}

Status write_status(const ::rocksdb::Status& s) {
    if (s.ok()) return {};
    return from_status(s);
}

// Defers a write, unless the buffer is full: then it goes in with the others.
Status write_deferred(TransactionState& t, std::string_view key,
                      std::optional<std::string_view> val,
                      DeferredWrites::Check check = DeferredWrites::Check::Always) {
    if (t.deferred.full() || !DeferredWrites::fits(key, val.value_or(std::string_view()))) {
        // Not at commit: a fresh key is tracked.
        const bool tracked = check != DeferredWrites::Check::Never;
        ::rocksdb::Transaction& inner = inner_of(t);
        ++t.inner_changes;
        const ::rocksdb::Slice k = slice(key);
        if (val)
            return write_status(tracked ? inner.Put(k, slice(*val))
                                        : inner.PutUntracked(k, slice(*val)));
        return write_status(tracked ? inner.Delete(k) : inner.DeleteUntracked(k));
    }
    t.deferred.add(key, val, check);
    return {};
}

// Checks of reads: a version, then done.
Status check_read(const TransactionState& t, const Version& version) {
    if (version) return Error(ErrorKind::UnsupportedVersionedQueries);
    if (t.done) return Error(ErrorKind::TxFinished);
    return {};
}

// A write while effects are stopped: refused, and noted.
Status stopped_write(TransactionState& t) {
    t.effect_met = true;
    return Error(ErrorKind::EffectStopped);
}

// Checks of set and put; putc skips the version.
Status check_write(TransactionState& t, const Version& version) {
    if (t.effects_stopped) return stopped_write(t);
    if (t.read_and_deletion_only) return Error(ErrorKind::DbReadAndDeleteOnly);
    if (version) return Error(ErrorKind::UnsupportedVersionedQueries);
    if (t.done) return Error(ErrorKind::TxFinished);
    if (!t.write) return Error(ErrorKind::TxReadonly);
    return {};
}

Status check_delete(TransactionState& t) {
    if (t.effects_stopped) return stopped_write(t);
    if (t.done) return Error(ErrorKind::TxFinished);
    if (!t.write) return Error(ErrorKind::TxReadonly);
    return {};
}

// An iterator over what the transaction sees: its own writes over the snapshot for a writing
// transaction, the database at its snapshot for a read-only one, which has no RocksDB
// transaction.
std::unique_ptr<::rocksdb::Iterator> new_iterator(TransactionState& t,
                                                  const ::rocksdb::ReadOptions& ro) {
    return std::unique_ptr<::rocksdb::Iterator>(t.write ? inner_of(t).GetIterator(ro)
                                                        : t.db->db->NewIterator(ro));
}

// Whether reads must look in the RocksDB transaction's own writes: a read-only transaction has
// none, and a writing one mostly holds them all deferred until commit. Without any, the
// database at the snapshot reads the same, without a search of the transaction's index.
bool reads_inner(TransactionState& t) {
    return t.write && held_inner(t).GetWriteBatch()->GetWriteBatch()->Count() != 0;
}

// A pinned get through the transaction: its own writes over the snapshot. A plain read, so
// the key is not checked for conflicts at commit.
Result<bool> point_read(TransactionState& t, std::string_view key, ::rocksdb::PinnableSlice& out) {
    if (const auto own = t.deferred.find(key)) {
        if (!*own) return false;
        out.PinSelf(slice(**own));
        return true;
    }
    ::rocksdb::Status s =
        reads_inner(t)
            ? held_inner(t).Get(t.read_options, slice(key), &out)
            : t.db->db->Get(t.read_options, t.db->db->DefaultColumnFamily(), slice(key), &out);
    if (s.ok()) return true;
    if (s.IsNotFound()) return false;
    return from_status(s);
}

// Whether the stored value (if any) is what the caller expects.
Result<bool> condition_holds(TransactionState& t, std::string_view key,
                             const std::optional<std::string_view>& chk) {
    ::rocksdb::PinnableSlice found;
    bool present = QVR_TRY(point_read(t, key, found));
    if (!present) return !chk.has_value();
    return chk.has_value() && view(found) == *chk;
}

// The value of each key as a point read gives it, appended to `out` in their order, in one
// batched read: RocksDB looks the keys up level by level together instead of searching from
// the top for each. The first failing key in their order is the error, as reading them one by
// one would report it.
Status read_many(TransactionState& t, std::span<const std::string_view> keys, bool sorted,
                 Packed& out) {
    const size_t n = keys.size();
    if (n == 0) return {};
    if (n == 1) {
        ::rocksdb::PinnableSlice found;
        if (QVR_TRY(point_read(t, keys[0], found)))
            out.push(view(found));
        else
            out.push_absent();
        return {};
    }
    // The keys the transaction wrote itself are answered from its deferred writes; the rest
    // are read together.
    std::vector<std::optional<std::optional<std::string_view>>> own(n);
    std::vector<::rocksdb::Slice> slices;
    slices.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        own[i] = t.deferred.find(keys[i]);
        if (!own[i]) slices.push_back(slice(keys[i]));
    }
    const size_t m = slices.size();
    std::unique_ptr<::rocksdb::PinnableSlice[]> values(new ::rocksdb::PinnableSlice[m]);
    std::vector<::rocksdb::Status> statuses(m);
    ::rocksdb::ColumnFamilyHandle* cf = t.db->db->DefaultColumnFamily();
    if (m == 0) {
    } else if (reads_inner(t)) {
        held_inner(t).MultiGet(t.read_options, cf, m, slices.data(), values.get(), statuses.data(),
                               sorted);
    } else {
        t.db->db->MultiGet(t.read_options, cf, m, slices.data(), values.get(), statuses.data(),
                           sorted);
    }
    for (size_t i = 0, j = 0; i < n; ++i) {
        if (own[i]) {
            if (*own[i])
                out.push(**own[i]);
            else
                out.push_absent();
            continue;
        }
        const size_t at = j++;
        if (statuses[at].ok())
            out.push(view(values[at]));
        else if (statuses[at].IsNotFound())
            out.push_absent();
        else
            return from_status(statuses[at]);
    }
    return {};
}

enum class Direction { Forward, Backward };

// One pass of the iterator over the range. The read options are made afresh: the snapshot
// of the transaction, the range as iterate bounds, asynchronous I/O and the transaction's
// cache filling.
//
// Backward reads set no upper bound: the iterator that merges the transaction's own writes
// over the snapshot ends the whole iteration when an own write sits at or above the upper
// bound and the snapshot has nothing left, so the writes below it would be lost. The range
// check of the loop bounds those reads instead.
// `take(key, value)` for each entry, at most `limit` of them; `start()` first, unless the range
// is empty or the limit 0.
template <typename Start, typename Take>
Status iterate_each(TransactionState& t, const KeyRange& rng, uint32_t limit, Direction dir,
                    Start&& start, Take&& take) {
    if (limit == 0 || rng.is_empty()) return {};
    start();
    ::rocksdb::ReadOptions ro;
    ro.snapshot = t.read_options.snapshot;
    ::rocksdb::Slice lower = slice(rng.begin);
    ::rocksdb::Slice upper;
    ro.iterate_lower_bound = &lower;
    if (rng.end) {
        upper = slice(*rng.end);
        if (dir == Direction::Forward) ro.iterate_upper_bound = &upper;
    }
    ro.async_io = true;
    ro.fill_cache = t.read_options.fill_cache;
    std::unique_ptr<::rocksdb::Iterator> it = new_iterator(t, ro);
    if (dir == Direction::Forward) {
        it->Seek(lower);
    } else if (rng.end) {
        it->SeekForPrev(upper);
        // At or below `end`: step off `end` itself.
        while (it->Valid() && view(it->key()) >= view(upper)) it->Prev();
    } else {
        it->SeekToLast();
    }
    // Forward over the snapshot alone, the iterator's bounds are the range: it starts at the
    // lower one and stops before the upper one, and no key needs checking again.
    const bool bounded = dir == Direction::Forward && !t.write;
    for (uint32_t n = 0; n < limit && it->Valid(); ++n) {
        std::string_view k = view(it->key());
        if (!bounded && !rng.contains(k)) break;
        take(k, *it);
        if (dir == Direction::Forward)
            it->Next();
        else
            it->Prev();
    }
    // An iterator that stopped on an I/O or corruption error is an error, not a short result.
    if (::rocksdb::Status s = it->status(); !s.ok()) return from_status(s);
    return {};
}

// `s` made a copy of `bytes` in its own buffer, which mostly holds them already: a plain copy,
// not assign's general path that must allow for `bytes` lying inside `s`. The count given to
// the writer is not used: libstdc++ 12 passes the grown capacity there when `s` must grow.
void overwrite(std::string& s, std::string_view bytes) {
    s.resize_and_overwrite(bytes.size(), [bytes](char* to, size_t) {
        if (!bytes.empty()) std::memcpy(to, bytes.data(), bytes.size());
        return bytes.size();
    });
}

template <typename Item>
Status iterate_into(TransactionState& t, const KeyRange& rng, uint32_t limit, Direction dir,
                    std::vector<Item>& out) {
    // The items already in `out` are written over in place: their buffers hold the next
    // batch's bytes without a new allocation each.
    size_t n = 0;
    Status st = iterate_each(
        t, rng, limit, dir,
        // Batches are mostly full: room for a normal one up front spares the regrowth moves.
        [&] { out.reserve(std::min(limit, normal_fetch_size())); },
        [&](std::string_view k, ::rocksdb::Iterator& it) {
            if (n == out.size()) out.emplace_back();
            if constexpr (std::is_same_v<Item, Key>) {
                overwrite(out[n], k);
            } else {
                overwrite(out[n].first, k);
                overwrite(out[n].second, view(it.value()));
            }
            ++n;
        });
    out.resize(n);
    return st;
}

Status iterate_packed(TransactionState& t, const KeyRange& rng, uint32_t limit, Direction dir,
                      Packed& vals, Key& last) {
    vals.clear();
    // Each key is written over the one before: its room serves them all.
    return iterate_each(
        t, rng, limit, dir, [] {},
        [&](std::string_view k, ::rocksdb::Iterator& it) {
            last.assign(k);
            vals.push(view(it.value()));
        });
}

template <typename Item>
Result<std::vector<Item>> iterate(TransactionState& t, const KeyRange& rng, uint32_t limit,
                                  Direction dir) {
    std::vector<Item> out;
    QVR_CHECK(iterate_into(t, rng, limit, dir, out));
    return out;
}

// keys and scan: on the storage thread pool when there is one, while the caller waits; but
// inline on an engine thread, which a query owns while it runs: a hand-off per batch would
// cost more than the batch.
template <typename Item>
Result<std::vector<Item>> iterate_on_pool(TransactionState& t, const KeyRange& rng,
                                          uint32_t limit) {
    if (limit == 0 || rng.is_empty()) return std::vector<Item>{};
    if (BlockingPool* pool = BlockingPool::global(); pool && !exe::on_big_stack())
        return pool->run([&] { return iterate<Item>(t, rng, limit, Direction::Forward); });
    return iterate<Item>(t, rng, limit, Direction::Forward);
}

template <typename Item>
Status iterate_into_on_pool(TransactionState& t, const KeyRange& rng, uint32_t limit,
                            std::vector<Item>& out) {
    if (BlockingPool* pool = BlockingPool::global(); pool && !exe::on_big_stack())
        return pool->run([&] { return iterate_into(t, rng, limit, Direction::Forward, out); });
    return iterate_into(t, rng, limit, Direction::Forward, out);
}

Status iterate_packed_on_pool(TransactionState& t, const KeyRange& rng, uint32_t limit,
                              Packed& vals, Key& last) {
    if (BlockingPool* pool = BlockingPool::global(); pool && !exe::on_big_stack())
        return pool->run(
            [&] { return iterate_packed(t, rng, limit, Direction::Forward, vals, last); });
    return iterate_packed(t, rng, limit, Direction::Forward, vals, last);
}

}  // namespace

RocksdbTransaction::RocksdbTransaction(std::unique_ptr<TransactionState> state)
    : st_(std::move(state)) {}
RocksdbTransaction::RocksdbTransaction(RocksdbTransaction&&) noexcept = default;
RocksdbTransaction& RocksdbTransaction::operator=(RocksdbTransaction&&) noexcept = default;
RocksdbTransaction::~RocksdbTransaction() = default;

bool RocksdbTransaction::is_done() const noexcept {
    return st_->done;
}
bool RocksdbTransaction::is_writable() const noexcept {
    return st_->write;
}

bool RocksdbTransaction::stop_effects(bool on) noexcept {
    const bool was = st_->effects_stopped;
    st_->effects_stopped = on;
    return was;
}

bool RocksdbTransaction::effects_stopped() const noexcept {
    return st_->effects_stopped;
}

Status RocksdbTransaction::stopped_effect() {
    if (!st_->effects_stopped) return {};
    return stopped_write(*st_);
}

bool RocksdbTransaction::take_effect_met() noexcept {
    return std::exchange(st_->effect_met, false);
}

uint64_t RocksdbTransaction::snapshot_sequence() const noexcept {
    const ::rocksdb::Snapshot* snap = st_->read_options.snapshot;
    return snap != nullptr ? snap->GetSequenceNumber() : 0;
}

uint64_t RocksdbTransaction::latest_sequence() const noexcept {
    return st_->db->db->GetLatestSequenceNumber();
}

Status RocksdbTransaction::cancel() {
    auto& t = *st_;
    if (t.done) return Error(ErrorKind::TxFinished);
    t.done = true;
    t.deferred.clear();
    t.holds.reset();
    // A read-only transaction has nothing to roll back. The rolled-back RocksDB transaction
    // stays until this one is released.
    if (!t.write) return {};
    return write_status(inner_of(t).Rollback());
}

namespace {

// The sequence of the oldest snapshot open in the store; with none open, one above every
// sequence, as every transaction begun from now on reads at or above the latest.
uint64_t oldest_snapshot(::rocksdb::DB& db) {
    uint64_t open = 0;
    uint64_t oldest = 0;
    if (!db.GetIntProperty(::rocksdb::DB::Properties::kNumSnapshots, &open) ||
        !db.GetIntProperty(::rocksdb::DB::Properties::kOldestSnapshotSequence, &oldest))
        return 0;
    return open == 0 ? UINT64_MAX : oldest;
}

}  // namespace

Status RocksdbTransaction::commit() {
    auto& t = *st_;
    if (t.done) return Error(ErrorKind::TxFinished);
    if (!t.write) return Error(ErrorKind::TxReadonly);
    t.done = true;
    if (t.disk_space) {
        // Measured anew: the store may have filled up since begin. Deletions only, or
        // nothing at all, still commit; their writes are discarded at release otherwise.
        uint64_t total = t.disk_space->measure();
        if (total >= t.disk_space->limit && t.writes == Writes::Other)
            return Error(ErrorKind::DbReadAndDeleteOnly);
    }
    std::unique_ptr<::rocksdb::Transaction> inner = std::move(t.inner);
    if (!inner) fatal("RocksDB transaction missing from an open transaction");
    size_t made = 0;
    if (!t.deferred.empty()) {
        inner->DisableIndexing();
        made = put_deferred(t, *inner, true);
    }
    ::rocksdb::Status s;
    // A removal that a rollback to a savepoint took back is no longer listed: it passes no gate.
    for (const GateRemoval& r : t.gate_removals) {
        if (r.ac)
            t.gate_uses.add_access(t.db->gates,
                                   r.root ? std::nullopt : std::optional<std::string_view>(r.ns),
                                   r.db, *r.ac, TableUse::Remove, r.snapshot);
        else
            t.gate_uses.add(t.db->gates, r.ns, r.db, r.tb, r.use, r.snapshot);
    }
    // Entered last, and left as soon as the commit returns: a writer waits here only for a
    // build's or a removal's commit, never for another writer.
    const bool gated = !t.gate_uses.empty();
    if (gated && !t.gate_uses.enter(t.holds.get())) {
        s = ::rocksdb::Status::Busy();
    } else if (t.db->manual_wal_flush) {
        std::shared_lock flushing(t.db->wal_flush);
        s = inner->Commit();
    } else {
        s = inner->Commit();
    }
    if (gated) {
        if (s.ok())
            t.gate_uses.committed(t.db->db->GetLatestSequenceNumber());
        else
            t.gate_uses.leave();
    }
    if (s.ok() && !t.gate_removals.empty()) {
        const uint64_t oldest = oldest_snapshot(*t.db->db);
        const auto latest = [&] { return t.db->db->GetLatestSequenceNumber(); };
        for (const GateRemoval& r : t.gate_removals)
            if (r.use == TableUse::Remove) t.db->gates.retire(r, latest, oldest);
    }
    // Its writers go on once it has committed; should the commit fail, the holds stay for an
    // attempt made again, or go with the transaction.
    if (s.ok()) t.holds.reset();
    // Written or refused, the batch made here is read no more (the commit clears it, keeping
    // its room): the room serves the next commit.
    if (made != 0)
        t.db->batch_bytes.give(batch_records::release(*inner->GetWriteBatch()->GetWriteBatch()),
                               made);
    inner.reset();
    if (!s.ok()) return t.db->write_failed(s);
    t.db->forget_read_snapshot();
    if (t.read_and_deletion_only) {
        // Free the space of what was deleted now, so that writes can come back.
        ::rocksdb::CompactRangeOptions options;
        (void)t.db->db->GetBaseDB()->CompactRange(options, nullptr, nullptr);
    }
    return {};
}

Result<bool> RocksdbTransaction::exists(std::string_view key, Version version) {
    auto& t = *st_;
    QVR_CHECK(check_read(t, version));
    ::rocksdb::PinnableSlice found;
    return point_read(t, key, found);
}

Result<std::optional<Val>> RocksdbTransaction::get(std::string_view key, Version version) {
    auto& t = *st_;
    QVR_CHECK(check_read(t, version));
    ::rocksdb::PinnableSlice found;
    bool present = QVR_TRY(point_read(t, key, found));
    if (!present) return std::optional<Val>();
    return std::optional<Val>(Val(view(found)));
}

Result<bool> RocksdbTransaction::get_into(std::string_view key, Val& out, Version version) {
    auto& t = *st_;
    QVR_CHECK(check_read(t, version));
    ::rocksdb::PinnableSlice found;
    if (!QVR_TRY(point_read(t, key, found))) return false;
    out.assign(found.data(), found.size());
    return true;
}

Result<std::vector<std::optional<Val>>> RocksdbTransaction::get_each(std::span<const Key> keys,
                                                                     Version version) {
    std::vector<std::string_view> views(keys.begin(), keys.end());
    Packed found;
    QVR_CHECK(get_each_into(views, version, found));
    std::vector<std::optional<Val>> out(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        if (found.has(i)) out[i] = Val(found[i]);
    return out;
}

Status RocksdbTransaction::get_each_into(std::span<const std::string_view> keys, Version version,
                                         Packed& out) {
    auto& t = *st_;
    out.clear();
    QVR_CHECK(check_read(t, version));
    size_t i = 0;
    const bool ascending =
        std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<>()) == keys.end();
    if (ascending && keys.size() > 1) {
        // The iterator reads the same snapshot and own writes as a point read does.
        ::rocksdb::ReadOptions ro;
        ro.snapshot = t.read_options.snapshot;
        const Key upper_key = key_after(keys.back());
        const ::rocksdb::Slice lower = slice(keys.front());
        const ::rocksdb::Slice upper = slice(upper_key);
        ro.iterate_lower_bound = &lower;
        ro.iterate_upper_bound = &upper;
        ro.fill_cache = t.read_options.fill_cache;
        std::unique_ptr<::rocksdb::Iterator> it = new_iterator(t, ro);
        // The iterator stays at the first stored key at or after the key looked for.
        it->Seek(lower);
        constexpr int kSteps = 2;
        for (; i < keys.size(); ++i) {
            // The stored key against the one looked for, compared once per step.
            int c = 0;
            for (int steps = 0; it->Valid(); ++steps) {
                c = view(it->key()).compare(keys[i]);
                if (c >= 0 || steps == kSteps) break;
                it->Next();
            }
            if (!it->Valid()) break;
            // Other keys stored between: the batched read serves the rest better.
            if (c < 0) break;
            if (c > 0) {
                out.push_absent();
                continue;
            }
            out.push(view(it->value()));
            it->Next();
        }
        if (::rocksdb::Status s = it->status(); !s.ok()) return from_status(s);
        if (!it->Valid()) {
            // The iterator ran off the last key: none of the others is stored.
            for (; i < keys.size(); ++i) out.push_absent();
            return {};
        }
    }
    return read_many(t, keys.subspan(i), ascending, out);
}

Status RocksdbTransaction::set(std::string_view key, std::string_view val, Version version) {
    auto& t = *st_;
    QVR_CHECK(check_write(t, version));
    t.writes = Writes::Other;
    return write_deferred(t, key, val);
}

Status RocksdbTransaction::set_untracked(std::string_view key, std::string_view val) {
    auto& t = *st_;
    QVR_CHECK(check_write(t, std::nullopt));
    t.writes = Writes::Other;
    return write_deferred(t, key, val, DeferredWrites::Check::Never);
}

Status RocksdbTransaction::set_fresh(std::string_view key, std::string_view val) {
    auto& t = *st_;
    QVR_CHECK(check_write(t, std::nullopt));
    t.writes = Writes::Other;
    return write_deferred(t, key, val, DeferredWrites::Check::IfStoreMoved);
}

Status RocksdbTransaction::del_untracked(std::string_view key) {
    auto& t = *st_;
    QVR_CHECK(check_delete(t));
    if (t.writes == Writes::None) t.writes = Writes::DeletionsOnly;
    return write_deferred(t, key, std::nullopt, DeferredWrites::Check::Never);
}

Status RocksdbTransaction::track(std::string_view key) {
    auto& t = *st_;
    if (t.effects_stopped) return stopped_write(t);
    if (t.done) return Error(ErrorKind::TxFinished);
    if (!t.write) return {};
    ++t.inner_changes;
    // Without a value to fill, RocksDB reads nothing: the key is only tracked, at the snapshot.
    return write_status(
        held_inner(t).GetForUpdate(t.read_options, slice(key), static_cast<std::string*>(nullptr)));
}

void RocksdbTransaction::remove_gates(std::string_view ns, std::optional<std::string_view> db,
                                      std::optional<std::string_view> tb) {
    auto& t = *st_;
    if (t.effects_stopped) {
        t.effect_met = true;
        return;
    }
    if (t.done || !t.write) return;
    GateRemoval r{std::string(ns), std::nullopt, std::nullopt,
                  std::nullopt,    false,        snapshot_sequence()};
    if (db) r.db.emplace(*db);
    if (db && tb) r.tb.emplace(*tb);
    t.gate_removals.push_back(std::move(r));
    t.removal_savepoints.push_back(t.savepoints_open);
}

void RocksdbTransaction::remove_access_gate(std::optional<std::string_view> ns,
                                            std::optional<std::string_view> db,
                                            std::string_view ac) {
    auto& t = *st_;
    if (t.effects_stopped) {
        t.effect_met = true;
        return;
    }
    if (t.done || !t.write) return;
    GateRemoval r{std::string(ns.value_or(std::string_view())),
                  std::nullopt,
                  std::nullopt,
                  std::string(ac),
                  !ns,
                  snapshot_sequence()};
    if (ns && db) r.db.emplace(*db);
    t.gate_removals.push_back(std::move(r));
    t.removal_savepoints.push_back(t.savepoints_open);
}

void RocksdbTransaction::use_table_undoably(std::string_view ns, std::string_view db,
                                            std::string_view tb, TableUse use) {
    auto& t = *st_;
    if (t.effects_stopped) {
        t.effect_met = true;
        return;
    }
    if (t.done || !t.write) return;
    GateRemoval r{std::string(ns),
                  std::string(db),
                  std::string(tb),
                  std::nullopt,
                  false,
                  snapshot_sequence(),
                  use};
    t.gate_removals.push_back(std::move(r));
    t.removal_savepoints.push_back(t.savepoints_open);
}

void RocksdbTransaction::use_access(std::optional<std::string_view> ns,
                                    std::optional<std::string_view> db, std::string_view ac,
                                    TableUse use) {
    auto& t = *st_;
    if (t.done || !t.write) return;
    t.gate_uses.add_access(t.db->gates, ns, db, ac, use, snapshot_sequence());
}

bool RocksdbTransaction::hold_gates(std::string_view ns, std::optional<std::string_view> db,
                                    std::optional<std::string_view> tb) {
    auto& t = *st_;
    if (!t.rerunnable || t.done || !t.write) return false;
    if (!t.holds) t.holds = std::make_shared<GateHolds>();
    t.rerun_wanted = t.rerun_wanted || t.holds->hold(t.db->gates, ns, db, tb);
    return t.rerun_wanted;
}

bool RocksdbTransaction::hold_access_gate(std::optional<std::string_view> ns,
                                          std::optional<std::string_view> db, std::string_view ac) {
    auto& t = *st_;
    if (!t.rerunnable || t.done || !t.write) return false;
    if (!t.holds) t.holds = std::make_shared<GateHolds>();
    t.rerun_wanted = t.rerun_wanted || t.holds->hold_access(t.db->gates, ns, db, ac);
    return t.rerun_wanted;
}

void RocksdbTransaction::allow_rerun(std::shared_ptr<GateHolds> holds) {
    st_->rerunnable = true;
    st_->holds = std::move(holds);
}

bool RocksdbTransaction::rerun_wanted() const {
    return st_->rerun_wanted;
}

Status RocksdbTransaction::renew_snapshot_if_holding() {
    if (!st_->holds || st_->holds->empty()) return {};
    return renew_snapshot();
}

std::shared_ptr<GateHolds> RocksdbTransaction::take_holds() {
    return std::move(st_->holds);
}

void RocksdbTransaction::use_table(std::string_view ns, std::string_view db, std::string_view tb,
                                   TableUse use) {
    auto& t = *st_;
    if (t.effects_stopped) {
        t.effect_met = true;
        return;
    }
    if (t.done || !t.write) return;
    t.gate_uses.add(t.db->gates, ns, db, tb, use, snapshot_sequence());
}

void RocksdbTransaction::use_names(std::string_view ns, std::optional<std::string_view> db,
                                   std::optional<std::string_view> tb, TableUse use) {
    auto& t = *st_;
    if (t.done || !t.write) return;
    t.gate_uses.add(t.db->gates, ns, db, tb, use, snapshot_sequence());
}

Status RocksdbTransaction::put(std::string_view key, std::string_view val, Version version) {
    auto& t = *st_;
    QVR_CHECK(check_write(t, version));
    t.writes = Writes::Other;
    ::rocksdb::PinnableSlice found;
    if (QVR_TRY(point_read(t, key, found))) return Error(ErrorKind::TxKeyAlreadyExists);
    return write_deferred(t, key, val);
}

Status RocksdbTransaction::putc(std::string_view key, std::string_view val,
                                std::optional<std::string_view> chk) {
    auto& t = *st_;
    QVR_CHECK(check_write(t, std::nullopt));
    t.writes = Writes::Other;
    if (!QVR_TRY(condition_holds(t, key, chk))) return Error(ErrorKind::TxConditionNotMet);
    return write_deferred(t, key, val);
}

Status RocksdbTransaction::del(std::string_view key) {
    auto& t = *st_;
    QVR_CHECK(check_delete(t));
    if (t.writes == Writes::None) t.writes = Writes::DeletionsOnly;
    return write_deferred(t, key, std::nullopt);
}

Status RocksdbTransaction::del_once(std::string_view key) {
    auto& t = *st_;
    QVR_CHECK(check_delete(t));
    if (t.writes == Writes::None) t.writes = Writes::DeletionsOnly;
    ::rocksdb::Transaction& inner = inner_of(t);
    ++t.inner_changes;
    return write_status(inner.SingleDelete(slice(key)));
}

Status RocksdbTransaction::delc(std::string_view key, std::optional<std::string_view> chk) {
    auto& t = *st_;
    QVR_CHECK(check_delete(t));
    if (t.writes == Writes::None) t.writes = Writes::DeletionsOnly;
    if (!QVR_TRY(condition_holds(t, key, chk))) return Error(ErrorKind::TxConditionNotMet);
    return write_deferred(t, key, std::nullopt);
}

Result<std::vector<Key>> RocksdbTransaction::keys(const KeyRange& rng, uint32_t limit,
                                                  Version version) {
    QVR_CHECK(check_read(*st_, version));
    return iterate_on_pool<Key>(*st_, rng, limit);
}

Result<std::vector<Key>> RocksdbTransaction::keysr(const KeyRange& rng, uint32_t limit,
                                                   Version version) {
    QVR_CHECK(check_read(*st_, version));
    return iterate<Key>(*st_, rng, limit, Direction::Backward);
}

Result<std::vector<KeyVal>> RocksdbTransaction::scan(const KeyRange& rng, uint32_t limit,
                                                     Version version) {
    QVR_CHECK(check_read(*st_, version));
    return iterate_on_pool<KeyVal>(*st_, rng, limit);
}

Result<std::vector<KeyVal>> RocksdbTransaction::scanr(const KeyRange& rng, uint32_t limit,
                                                      Version version) {
    QVR_CHECK(check_read(*st_, version));
    return iterate<KeyVal>(*st_, rng, limit, Direction::Backward);
}

Status RocksdbTransaction::scan_into(const KeyRange& rng, uint32_t limit, Version version,
                                     std::vector<KeyVal>& out) {
    QVR_CHECK(check_read(*st_, version));
    return iterate_into_on_pool(*st_, rng, limit, out);
}

Status RocksdbTransaction::scanr_into(const KeyRange& rng, uint32_t limit, Version version,
                                      std::vector<KeyVal>& out) {
    QVR_CHECK(check_read(*st_, version));
    return iterate_into(*st_, rng, limit, Direction::Backward, out);
}

Status RocksdbTransaction::scan_into(const KeyRange& rng, uint32_t limit, Version version,
                                     Packed& vals, Key& last) {
    QVR_CHECK(check_read(*st_, version));
    return iterate_packed_on_pool(*st_, rng, limit, vals, last);
}

Status RocksdbTransaction::scanr_into(const KeyRange& rng, uint32_t limit, Version version,
                                      Packed& vals, Key& last) {
    QVR_CHECK(check_read(*st_, version));
    return iterate_packed(*st_, rng, limit, Direction::Backward, vals, last);
}

// A read-only transaction keeps its savepoints itself, as RocksDB's would: each restores the
// snapshot current when it was set, and one missing is NotFound.
Status RocksdbTransaction::set_savepoint() {
    if (!st_->write) {
        st_->savepoints.push_back(st_->read_options.snapshot);
        return {};
    }
    if (!st_->inner) return Error(ErrorKind::TxFinished);
    inner_of(*st_).SetSavePoint();
    st_->savepoint_changes.push_back(st_->inner_changes);
    ++st_->savepoints_open;
    return {};
}

Status RocksdbTransaction::rollback_to_savepoint() {
    if (!st_->write) {
        if (st_->savepoints.empty()) return write_status(::rocksdb::Status::NotFound());
        st_->read_options.snapshot = st_->savepoints.back();
        st_->savepoints.pop_back();
        return {};
    }
    if (!st_->inner) return Error(ErrorKind::TxFinished);
    // Setting the savepoint put in every write held before it: those held now came after it.
    st_->deferred.clear();
    // RocksDB's rollback rebuilds the index of its whole batch, which costs as much as all the
    // transaction wrote before. Where nothing reached it since the savepoint, dropping the held
    // writes has undone everything, and the savepoint is only taken off.
    auto& marks = st_->savepoint_changes;
    const bool untouched = !marks.empty() && marks.back() == st_->inner_changes;
    if (!marks.empty()) marks.pop_back();
    Status s = write_status(untouched ? held_inner(*st_).PopSavePoint()
                                      : held_inner(*st_).RollbackToSavePoint());
    if (st_->savepoints_open > 0) {
        // Made after the savepoint: they lie at the end.
        auto& at = st_->removal_savepoints;
        size_t keep = at.size();
        while (keep > 0 && at[keep - 1] >= st_->savepoints_open) --keep;
        at.resize(keep);
        st_->gate_removals.resize(keep);
        --st_->savepoints_open;
    }
    // The rollback restores the snapshot the savepoint saved; reads follow it.
    st_->read_options.snapshot = st_->inner->GetSnapshot();
    return s;
}

Status RocksdbTransaction::renew_snapshot() {
    if (st_->done || (st_->write && !st_->inner)) return Error(ErrorKind::TxFinished);
    if (!st_->write) {
        st_->renewed.push_back(st_->db->db->GetSnapshot());
        st_->read_options.snapshot = st_->renewed.back();
        return {};
    }
    inner_of(*st_).SetSnapshot();
    ++st_->inner_changes;
    st_->read_options.snapshot = st_->inner->GetSnapshot();
    return {};
}

Status RocksdbTransaction::release_savepoint() {
    if (!st_->write) {
        if (st_->savepoints.empty()) return write_status(::rocksdb::Status::NotFound());
        st_->savepoints.pop_back();
        return {};
    }
    if (!st_->inner) return Error(ErrorKind::TxFinished);
    // Popped, not left on the stack: a later rollback must reach the savepoint below it and
    // never undo the work that this one guarded and that succeeded.
    if (st_->savepoints_open > 0) {
        // What the released savepoint guarded now belongs to the one below it.
        for (size_t& at : st_->removal_savepoints) at = std::min(at, st_->savepoints_open - 1);
        --st_->savepoints_open;
    }
    // The writes it guarded belong to the savepoint below, set before them: those still held
    // stay held.
    auto& marks = st_->savepoint_changes;
    if (!marks.empty()) marks.pop_back();
    return write_status(held_inner(*st_).PopSavePoint());
}

}  // namespace engine::kvs::rocksdb
