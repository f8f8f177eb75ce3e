/*
 * Reads index entries through a transaction and hands them on as record ids or as counts. The
 * simple iterators read single keys or one key range; the composite ones hold others, read them
 * from the front and drop each at its first empty answer. An empty batch or a count of 0 therefore
 * means the end, or a context that is done, and both calls move the same position. For ordered
 * reads the index is cut into regions by kind of value, each given an iterator that restores value
 * order where key order differs, and the regions are chained.
 */
#include "engine/dbs/planner/index_iterator.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_set>

#include "engine/dbs/doc/count_deltas.hpp"
#include "engine/dbs/doc/unreachable.hpp"
#include "engine/dbs/iterator.hpp"
#include "engine/key/index/count.hpp"
#include "engine/kvs/key_transaction.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"

namespace engine::dbs {

namespace {

using Batch = std::vector<IndexEntryRecord>;

std::span<const uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Every item of one iterator shares its details.
std::shared_ptr<const IteratorDetails> details_of(IteratorRef ref) {
    return std::make_shared<const IteratorDetails>(
        IteratorDetails{ref, std::nullopt, std::nullopt});
}

// Decodes the record id that an index entry stores as its value. The record's own value stays
// null, since the entry does not hold it.
Result<IndexEntryRecord> item_of(std::string_view stored,
                                 const std::shared_ptr<const IteratorDetails>& details) {
    sql::Thing rid = QVR_TRY(revision::from_bytes<sql::Thing>(bytes(stored)));
    return IndexEntryRecord{std::make_shared<const sql::Thing>(std::move(rid)), nullptr, details};
}

// The record ids stored as `vals`, of a batch: they share one allocation, which lives while any
// of them is held.
Result<Batch> batch_of(const kvs::Packed& vals,
                       const std::shared_ptr<const IteratorDetails>& details) {
    auto rids = std::make_shared<std::vector<sql::Thing>>();
    rids->reserve(vals.size());
    for (size_t i = 0; i < vals.size(); ++i) {
        sql::Thing& rid = rids->emplace_back();
        // The quick reader takes the plain ids; one it declines is decoded in full, which
        // overwrites whatever it left in `rid`.
        if (!revision::read_plain_thing(bytes(vals[i]), rid))
            rid = QVR_TRY(revision::from_bytes<sql::Thing>(bytes(vals[i])));
    }
    Batch out;
    out.reserve(rids->size());
    // The pointers are taken only now that the vector is complete, as growing it would move the
    // ids. Each one points at its own id but shares ownership of the whole vector, so `rids` must
    // not be changed from here on.
    for (const sql::Thing& rid : *rids)
        out.push_back(
            IndexEntryRecord{std::shared_ptr<const sql::Thing>(rids, &rid), nullptr, details});
    return out;
}

// Range reads take an empty result for the end of the range, so a limit of 0 must not reach the
// store: it would finish a range that still has entries.
uint32_t at_least_one(uint32_t max) {
    return max == 0 ? 1 : max;
}

// Forward: the begin key moves past the last entry read; backward: the end key moves down to
// the smallest entry read, which the half-open scan then leaves out.
class RangeIterator final : public IndexIterator {
  public:
    RangeIterator(IteratorRef ref, KeyRange range, ScanDirection direction)
        : details_(details_of(ref)), range_(std::move(range)), direction_(direction) {}

    Result<Batch> next_batch(const sql::Context&, kvs::Transaction& tx, uint32_t max) override {
        if (done_) return Batch{};
        // Each batch is read into the buffers of the one before.
        if (direction_ == ScanDirection::Forward)
            QVR_CHECK(tx.scan_into(request(), at_least_one(max), std::nullopt, vals_, last_));
        else
            QVR_CHECK(tx.scanr_into(request(), at_least_one(max), std::nullopt, vals_, last_));
        // Only an empty read ends the range, a short one does not. Five entries read with a `max`
        // of 2 come as 2, 2 and 1, and a fourth scan finds the end.
        if (vals_.empty()) {
            done_ = true;
            return Batch{};
        }
        // The bound moves only after the scan has succeeded, so a failed scan can be repeated over
        // the same range.
        advance(last_);
        return batch_of(vals_, details_);
    }

    Result<uint64_t> next_count(const sql::Context&, kvs::Transaction& tx, uint32_t max) override {
        if (done_) return 0;
        std::vector<kvs::Key> keys = direction_ == ScanDirection::Forward
                                         ? QVR_TRY(tx.keys(request(), at_least_one(max)))
                                         : QVR_TRY(tx.keysr(request(), at_least_one(max)));
        if (keys.empty()) {
            done_ = true;
            return 0;
        }
        // The last key in the direction of the read: the greatest going forward, the smallest
        // going backward.
        advance(keys.back());
        return keys.size();
    }

  private:
    kvs::KeyRange request() const { return kvs::KeyRange{range_.beg, range_.end}; }
    // For a range [a, m): a forward read that stopped at f goes on just after f, up to m; a
    // backward read that stopped at f goes on with [a, f). The range always describes what is
    // still unread.
    void advance(std::string_view last) {
        if (direction_ == ScanDirection::Forward)
            range_.beg = kvs::key_after(last);
        else
            range_.end = last;
    }

    std::shared_ptr<const IteratorDetails> details_;
    KeyRange range_;
    ScanDirection direction_;
    // Set by the first empty read, so that later calls do not go to the store.
    bool done_ = false;
    kvs::Packed vals_;
    kvs::Key last_;
};

// Reads one exact key, at most once. Whatever `max` says, the answer is one entry or none.
class PointIterator final : public IndexIterator {
  public:
    PointIterator(IteratorRef ref, kvs::Key key)
        : details_(details_of(ref)), key_(std::move(key)) {}

    Result<Batch> next_batch(const sql::Context&, kvs::Transaction& tx, uint32_t) override {
        if (!key_) return Batch{};
        // The key is taken out before the read, so the next call finds none and reports the end,
        // even after a read that failed.
        const kvs::Key key = std::move(*key_);
        key_.reset();
        std::optional<kvs::Val> val = QVR_TRY(tx.get(key));
        if (!val) return Batch{};
        Batch out;
        out.push_back(QVR_TRY(item_of(*val, details_)));
        return out;
    }

    Result<uint64_t> next_count(const sql::Context&, kvs::Transaction& tx, uint32_t) override {
        if (!key_) return 0;
        const kvs::Key key = std::move(*key_);
        key_.reset();
        return QVR_TRY(tx.exists(key)) ? 1 : 0;
    }

  private:
    std::shared_ptr<const IteratorDetails> details_;
    std::optional<kvs::Key> key_;
};

// Reads several ranges one after another, each forward, in the order given. Entries are neither
// merged nor compared between ranges, so overlapping ranges give their common entries more than
// once.
class RangeUnion final : public IndexIterator {
  public:
    RangeUnion(IteratorRef ref, std::deque<KeyRange> ranges)
        : ref_(ref), ranges_(std::move(ranges)) {}

    Result<Batch> next_batch(const sql::Context& ctx, kvs::Transaction& tx, uint32_t max) override {
        while (current() != nullptr) {
            if (is_done(ctx, true)) return Batch{};
            Batch b = QVR_TRY(current_->next_batch(ctx, tx, max));
            if (!b.empty()) return b;
            // An empty batch means this range is spent, not the union: dropping the iterator makes
            // `current()` open the next range. Returning the empty batch instead would end the
            // whole read at the first range without entries.
            current_.reset();
        }
        return Batch{};
    }

    Result<uint64_t> next_count(const sql::Context& ctx, kvs::Transaction& tx,
                                uint32_t max) override {
        while (current() != nullptr) {
            if (is_done(ctx, true)) return 0;
            const uint64_t n = QVR_TRY(current_->next_count(ctx, tx, max));
            if (n != 0) return n;
            current_.reset();
        }
        return 0;
    }

  private:
    // The range being read, opened only when its turn comes. Null once the last iterator was
    // dropped and no range is left, which ends the loops above.
    IndexIterator* current() {
        if (!current_ && !ranges_.empty()) {
            current_ =
                make_range_iterator(ref_, std::move(ranges_.front()), ScanDirection::Forward);
            ranges_.pop_front();
        }
        return current_.get();
    }

    IteratorRef ref_;
    std::deque<KeyRange> ranges_;
    IndexIteratorPtr current_;
};

// Looks up exact keys one at a time, in the order given. Keys without an entry are passed over,
// and a key listed twice gives its entry twice.
class PointUnion final : public IndexIterator {
  public:
    PointUnion(IteratorRef ref, std::deque<kvs::Key> keys)
        : details_(details_of(ref)), keys_(std::move(keys)) {}

    Result<Batch> next_batch(const sql::Context& ctx, kvs::Transaction& tx, uint32_t max) override {
        Batch out;
        out.reserve(std::min<size_t>(keys_.size(), at_least_one(max)));
        while (!keys_.empty()) {
            const kvs::Key key = std::move(keys_.front());
            keys_.pop_front();
            // The pace follows the entries found, not the keys tried: while nothing has been found
            // the size stays 0 and every key gets the full check.
            if (is_done(ctx, out.size() % 100 == 0)) return out;
            std::optional<kvs::Val> val = QVR_TRY(tx.get(key));
            // A miss uses up a key without filling the batch, so the loop goes on: returning here
            // could hand out an empty batch while keys remain.
            if (!val) continue;
            out.push_back(QVR_TRY(item_of(*val, details_)));
            if (out.size() >= at_least_one(max)) break;
        }
        return out;
    }

    Result<uint64_t> next_count(const sql::Context& ctx, kvs::Transaction& tx,
                                uint32_t max) override {
        uint64_t n = 0;
        while (!keys_.empty()) {
            const kvs::Key key = std::move(keys_.front());
            keys_.pop_front();
            if (is_done(ctx, n % 100 == 0)) return n;
            // `++n` runs only for a key that exists. With a `max` of 2 and keys that hit, miss and
            // hit, three keys are used up and the count is 2.
            if (QVR_TRY(tx.exists(key)) && ++n >= at_least_one(max)) break;
        }
        return n;
    }

  private:
    std::shared_ptr<const IteratorDetails> details_;
    std::deque<kvs::Key> keys_;
};

// Reads its members in order, each to its end. It does no sorting, so an ordered result needs
// members whose values already follow one another, as `make_order_iterator` arranges them.
class Sequence final : public IndexIterator {
  public:
    explicit Sequence(std::deque<IndexIteratorPtr> members) : members_(std::move(members)) {}

    Result<Batch> next_batch(const sql::Context& ctx, kvs::Transaction& tx, uint32_t max) override {
        // The return inside the loop skips `pop_front`, so a member that gave something stays in
        // front and is asked again at the next call; only one that gave nothing is dropped.
        for (; !members_.empty(); members_.pop_front()) {
            Batch b = QVR_TRY(members_.front()->next_batch(ctx, tx, max));
            if (!b.empty()) return b;
        }
        return Batch{};
    }

    Result<uint64_t> next_count(const sql::Context& ctx, kvs::Transaction& tx,
                                uint32_t max) override {
        for (; !members_.empty(); members_.pop_front()) {
            const uint64_t n = QVR_TRY(members_.front()->next_count(ctx, tx, max));
            if (n != 0) return n;
        }
        return 0;
    }

  private:
    std::deque<IndexIteratorPtr> members_;
};

// Works out a record count from changes kept in index keys, without reading a record. Each key
// carries an amount and a sign: keys for +5, +3 and -2 give 6.
class CountIterator final : public IndexIterator {
  public:
    explicit CountIterator(KeyRange deltas) : range_(std::move(deltas)) {}

    Result<Batch> next_batch(const sql::Context&, kvs::Transaction&, uint32_t) override {
        return QVR_DOC_UNREACHABLE(__FILE__, "IndexCount should not be used with next_batch");
    }

    // The whole total at the first call, whatever the batch size; 0 afterwards.
    Result<uint64_t> next_count(const sql::Context&, kvs::Transaction& tx, uint32_t) override {
        if (!range_) return 0;
        // The transaction's own pending changes count too.
        QVR_CHECK(doc::flush_count_deltas(tx));
        std::optional<kvs::KeyRange> next =
            kvs::KeyRange{std::move(range_->beg), std::move(range_->end)};
        // Clearing the range is what makes the next call return 0. Otherwise a caller that adds up
        // counts until 0 would add the same total forever.
        range_.reset();
        uint64_t total = 0;
        // Pages through the keys until a batch comes back without a following range. A subtraction
        // may come before its addition: 0 - 2 wraps around, and adding 5 then gives 3.
        while (next) {
            kvs::Batch<kvs::Key> b =
                QVR_TRY(tx.batch_keys(std::move(*next), kvs::count_batch_size()));
            for (const kvs::Key& k : b.result) {
                const key::index::IndexCountKey delta =
                    QVR_TRY(key::index::IndexCountKey::decode(bytes(k)));
                // Wrapping, as the deltas of a consistent index never take the total below 0.
                total = delta.positive ? total + delta.count : total - delta.count;
            }
            next = std::move(b.next);
        }
        return total;
    }

    bool counts_every_record() const override { return true; }

  private:
    std::optional<KeyRange> range_;
};

// The remote iterators find records of the linked table; each distinct record id among them
// is looked up in the local index, whose entries are the records linking to it.
class JoinIterator final : public IndexIterator {
  public:
    JoinIterator(IteratorRef ref, JoinTarget target, std::deque<IndexIteratorPtr> remotes)
        : ref_(ref), target_(std::move(target)), remotes_(std::move(remotes)) {}

    Result<Batch> next_batch(const sql::Context& ctx, kvs::Transaction& tx, uint32_t max) override {
        while (!is_done(ctx, true)) {
            // The current lookup is drained before the next remote id is taken, so the records
            // linking to one id come out together.
            if (local_) {
                Batch b = QVR_TRY(local_->next_batch(ctx, tx, max));
                if (!b.empty()) return b;
            }
            // False means that no remote id is left or that the context is done; both end the read
            // with an empty batch.
            if (!QVR_TRY(next_local(ctx, tx, max))) break;
        }
        return Batch{};
    }

    Result<uint64_t> next_count(const sql::Context& ctx, kvs::Transaction& tx,
                                uint32_t max) override {
        while (!is_done(ctx, true)) {
            if (local_) {
                const uint64_t n = QVR_TRY(local_->next_count(ctx, tx, max));
                if (n != 0) return n;
            }
            if (!QVR_TRY(next_local(ctx, tx, max))) break;
        }
        return 0;
    }

  private:
    // Installs the lookup of the next remote record id not joined before; false at the end.
    Result<bool> next_local(const sql::Context& ctx, kvs::Transaction& tx, uint32_t max) {
        while (!is_done(ctx, true)) {
            for (uint64_t skipped = 0; pos_ < remote_batch_.size(); ++skipped) {
                // The item is moved out of the batch, so `pos_` has to advance with it: the same
                // place must not be read twice.
                IndexEntryRecord item = std::move(remote_batch_[pos_++]);
                if (is_done(ctx, skipped % 100 == 0)) return false;
                std::vector<uint8_t> form = QVR_TRY(revision::to_bytes(*item.rid));
                // The serialized id is the key of the set. If two remote iterators both find the
                // same record, the second find is skipped; otherwise every record linking to it
                // would be returned twice.
                if (!seen_.emplace(form.begin(), form.end()).second) continue;
                const sql::Value link(item.rid->clone());
                // The lookup encodes `link` into its keys before it returns, so the iterator kept
                // in `local_` does not depend on this local value.
                local_ = QVR_TRY(equal_iterator(ref_, target_.ns, target_.db, target_.index.def(),
                                                std::span(&link, 1)));
                return true;
            }
            if (!QVR_TRY(next_remote_batch(ctx, tx, max))) return false;
        }
        return false;
    }

    // Refills the batch from the first remote that still gives something, dropping those that are
    // spent. The position is reset together with the batch, as it indexes into it.
    Result<bool> next_remote_batch(const sql::Context& ctx, kvs::Transaction& tx, uint32_t max) {
        remote_batch_.clear();
        pos_ = 0;
        while (!is_done(ctx, true) && !remotes_.empty()) {
            remote_batch_ = QVR_TRY(remotes_.front()->next_batch(ctx, tx, max));
            if (!remote_batch_.empty()) return true;
            remotes_.pop_front();
        }
        return false;
    }

    IteratorRef ref_;
    JoinTarget target_;
    std::deque<IndexIteratorPtr> remotes_;
    Batch remote_batch_;
    size_t pos_ = 0;
    // Grows by one entry for each distinct remote id and is kept as long as the iterator, since a
    // repeat may turn up in any later batch.
    std::unordered_set<std::string> seen_;
    IndexIteratorPtr local_;
};

// The three numeric key regions of an index's column, merged by value: the key form keeps
// Ints, Floats and Decimals apart, while ORDER BY compares numbers across types.
class NumberMerge final : public IndexIterator {
  public:
    NumberMerge(IteratorRef ref, std::array<KeyRange, 3> regions, size_t column,
                ScanDirection direction)
        : details_(details_of(ref)), column_(column), direction_(direction) {
        // The order matters: `make_order_iterator` passes Ints, Floats, Decimals, and `fill`
        // treats the third region as the one that has to be sorted.
        for (size_t i = 0; i < 3; ++i) regions_[i].range = std::move(regions[i]);
    }

    Result<Batch> next_batch(const sql::Context&, kvs::Transaction& tx, uint32_t max) override {
        Batch out;
        // Each round takes the best of the three heads. Ints 1 and 3, a Float 2.5 and a Decimal
        // 2.7 come out forward as 1, 2.5, 2.7, 3.
        while (out.size() < at_least_one(max)) {
            Region* r = QVR_TRY(next_region(tx, max));
            if (r == nullptr) break;
            out.push_back(QVR_TRY(item_of(r->buffer[r->pos].second, details_)));
            r->take();
        }
        return out;
    }

    Result<uint64_t> next_count(const sql::Context&, kvs::Transaction& tx, uint32_t max) override {
        uint64_t n = 0;
        while (n < at_least_one(max)) {
            Region* r = QVR_TRY(next_region(tx, max));
            if (r == nullptr) break;
            r->take();
            ++n;
        }
        return n;
    }

  private:
    struct Region {
        KeyRange range;
        std::vector<kvs::KeyVal> buffer;
        size_t pos = 0;
        bool done = false;
        // The value of the entry at `pos`, decoded once and kept while other regions win the
        // comparison. `take` clears it, as it would otherwise stand for the entry already handed
        // out.
        std::optional<sql::Value> head;

        void take() {
            ++pos;
            head.reset();
        }
    };

    // The region whose next entry comes first in the direction; none once all are read.
    Result<Region*> next_region(kvs::Transaction& tx, uint32_t max) {
        Region* best = nullptr;
        for (Region& r : regions_) {
            // Every region needs its head before one can be chosen, since any of them may hold the
            // next value. A region without entries simply drops out.
            if (!QVR_TRY(fill(r, tx, max))) continue;
            if (best == nullptr) {
                best = &r;
                continue;
            }
            const std::partial_ordering c = r.head->partial_cmp(*best->head);
            // The comparison is strict, so on a tie the earlier region wins in both directions:
            // Int 1 comes before Float 1.0.
            if (direction_ == ScanDirection::Forward ? c < 0 : c > 0) best = &r;
        }
        return best;
    }

    // Decimals are keyed by their text: their region is read whole, once, and sorted.
    Status load_sorted(Region& r, kvs::Transaction& tx) {
        std::vector<std::pair<sql::Value, kvs::KeyVal>> all;
        // Follows the pages to the end whatever batch size the caller asked for, because the
        // smallest value may have the last key.
        for (std::optional<kvs::KeyRange> next = kvs::KeyRange{r.range.beg, r.range.end}; next;) {
            kvs::Batch<kvs::KeyVal> b =
                QVR_TRY(tx.batch_keys_vals(std::move(*next), kvs::normal_fetch_size()));
            for (kvs::KeyVal& kv : b.result) {
                key::index::Index entry = QVR_TRY(key::index::Index::decode(bytes(kv.first)));
                all.emplace_back(value_of(entry), std::move(kv));
            }
            next = std::move(b.next);
        }
        const bool forward = direction_ == ScanDirection::Forward;
        // As text, 10 comes before 9; sorting by value puts 9 first. The direction is applied
        // here, and equal values keep the order in which they were read.
        std::stable_sort(all.begin(), all.end(), [&](const auto& a, const auto& b) {
            return forward ? a.first.partial_cmp(b.first) < 0 : a.first.partial_cmp(b.first) > 0;
        });
        r.buffer.clear();
        for (auto& [v, kv] : all) r.buffer.push_back(std::move(kv));
        r.pos = 0;
        // Marks the region as fully read, so that `fill` neither loads it again nor scans its
        // range once the buffer is used up.
        r.done = true;
        return {};
    }

    // Whether the region has a next entry, with its first column's value decoded.
    Result<bool> fill(Region& r, kvs::Transaction& tx, uint32_t max) {
        if (&r == &regions_[2] && !r.done) QVR_CHECK(load_sorted(r, tx));
        // A new page is read only when the buffer is used up, so entries that have not yet won a
        // comparison are never overwritten.
        if (r.pos >= r.buffer.size()) {
            if (r.done) return false;
            kvs::KeyRange req{r.range.beg, r.range.end};
            r.buffer = direction_ == ScanDirection::Forward
                           ? QVR_TRY(tx.scan(std::move(req), at_least_one(max)))
                           : QVR_TRY(tx.scanr(std::move(req), at_least_one(max)));
            r.pos = 0;
            if (r.buffer.empty()) {
                r.done = true;
                return false;
            }
            // The bound passes the whole page at once, although its entries are handed out one by
            // one: what is not yet handed out is in the buffer.
            if (direction_ == ScanDirection::Forward)
                r.range.beg = kvs::key_after(r.buffer.back().first);
            else
                r.range.end = r.buffer.back().first;
        }
        if (!r.head) {
            key::index::Index entry =
                QVR_TRY(key::index::Index::decode(bytes(r.buffer[r.pos].first)));
            r.head = value_of(entry);
        }
        return true;
    }

    // Moves the value out of `entry`, which must not be used for that column afterwards. A key
    // with too few columns gives a default value instead of reading past the end.
    sql::Value value_of(key::index::Index& entry) const {
        return entry.values.size() > column_ ? std::move(entry.values[column_]) : sql::Value();
    }

    std::shared_ptr<const IteratorDetails> details_;
    size_t column_;
    ScanDirection direction_;
    std::array<Region, 3> regions_;
};

// The entries of a key range in the order of the column's values, where keys order otherwise:
// the entries whose keys share their first `group` bytes are read together and sorted by value,
// the groups themselves lying in value order (a whole kind region is one group).
class SortedGroups final : public IndexIterator {
  public:
    // `group` counts key bytes from the very start of the key, so it includes the part that all
    // keys of the range share. `column` is the position of the value to sort by.
    SortedGroups(IteratorRef ref, KeyRange range, size_t group, size_t column,
                 ScanDirection direction)
        : details_(details_of(ref)),
          range_(std::move(range)),
          group_(group),
          column_(column),
          direction_(direction) {}

    Result<Batch> next_batch(const sql::Context&, kvs::Transaction& tx, uint32_t max) override {
        Batch out;
        while (out.size() < at_least_one(max)) {
            if (pos_ >= ready_.size() && !QVR_TRY(refill(tx, max))) break;
            out.push_back(QVR_TRY(item_of(ready_[pos_++].second, details_)));
        }
        return out;
    }

    Result<uint64_t> next_count(const sql::Context&, kvs::Transaction& tx, uint32_t max) override {
        uint64_t n = 0;
        while (n < at_least_one(max)) {
            if (pos_ >= ready_.size() && !QVR_TRY(refill(tx, max))) break;
            // Counting moves past entries without decoding their record ids, but still builds the
            // groups as `next_batch` does.
            ++pos_;
            ++n;
        }
        return n;
    }

  private:
    // A key shorter than the group length is compared whole.
    std::string_view head(const kvs::Key& k) const {
        return std::string_view(k).substr(0, std::min(group_, k.size()));
    }

    // The next group, sorted; false once every entry is read. A group of one entry, as most
    // are (records seldom share a second), is taken as it is: only a group of several is
    // decoded and sorted.
    Result<bool> refill(kvs::Transaction& tx, uint32_t max) {
        ready_.clear();
        pos_ = 0;
        for (;;) {
            // Pages and groups are independent: with a `max` of 2, a group of five entries is
            // gathered over three scans before any of it is sorted.
            if (at_ >= buffer_.size()) {
                if (done_) break;
                kvs::KeyRange req{range_.beg, range_.end};
                buffer_ = direction_ == ScanDirection::Forward
                              ? QVR_TRY(tx.scan(std::move(req), at_least_one(max)))
                              : QVR_TRY(tx.scanr(std::move(req), at_least_one(max)));
                at_ = 0;
                if (buffer_.empty()) {
                    done_ = true;
                    break;
                }
                if (direction_ == ScanDirection::Forward)
                    range_.beg = kvs::key_after(buffer_.back().first);
                else
                    range_.end = buffer_.back().first;
            }
            kvs::KeyVal& kv = buffer_[at_];
            // The first entry of the next group ends this one. It is left in the buffer, with
            // `at_` still on it, and opens the group of the next call.
            if (!ready_.empty() && head(kv.first) != head(ready_.front().first)) break;
            ready_.push_back(std::move(kv));
            ++at_;
        }
        // Nothing gathered means that the range is spent; a single entry needs no sorting.
        if (ready_.size() < 2) return !ready_.empty();
        std::vector<std::pair<sql::Value, size_t>> group;
        group.reserve(ready_.size());
        for (size_t i = 0; i < ready_.size(); ++i) {
            key::index::Index entry = QVR_TRY(key::index::Index::decode(bytes(ready_[i].first)));
            // Values are sorted together with their positions, so the entries themselves are moved
            // only once, when the order is known.
            group.emplace_back(
                entry.values.size() > column_ ? std::move(entry.values[column_]) : sql::Value(), i);
        }
        const bool forward = direction_ == ScanDirection::Forward;
        std::stable_sort(group.begin(), group.end(), [&](const auto& a, const auto& b) {
            const std::partial_ordering c = a.first.partial_cmp(b.first);
            return forward ? c < 0 : c > 0;
        });
        std::vector<kvs::KeyVal> sorted;
        sorted.reserve(ready_.size());
        for (const auto& [v, i] : group) sorted.push_back(std::move(ready_[i]));
        ready_ = std::move(sorted);
        return true;
    }

    std::shared_ptr<const IteratorDetails> details_;
    KeyRange range_;
    size_t group_;
    size_t column_;
    ScanDirection direction_;
    // Entries read from the store; those from `at_` on have not been put in a group yet.
    std::vector<kvs::KeyVal> buffer_;
    size_t at_ = 0;
    bool done_ = false;
    // The current group in its final order; those from `pos_` on have not been handed out yet.
    std::vector<kvs::KeyVal> ready_;
    size_t pos_ = 0;
};

// An iterator made when it is first read.
class Deferred final : public IndexIterator {
  public:
    using Make = std::function<Result<IndexIteratorPtr>()>;
    explicit Deferred(Make make) : make_(std::move(make)) {}

    Result<Batch> next_batch(const sql::Context& ctx, kvs::Transaction& tx, uint32_t max) override {
        QVR_CHECK(made());
        return it_->next_batch(ctx, tx, max);
    }

    Result<uint64_t> next_count(const sql::Context& ctx, kvs::Transaction& tx,
                                uint32_t max) override {
        QVR_CHECK(made());
        return it_->next_count(ctx, tx, max);
    }

  private:
    // Makes the iterator on first use, then drops the maker along with the values it captured. If
    // making fails, the error is returned and the maker is kept, so a later read tries again.
    Status made() {
        if (!it_) {
            it_ = QVR_TRY(make_());
            make_ = nullptr;
        }
        return {};
    }

    Make make_;
    IndexIteratorPtr it_;
};

}  // namespace

// Returns the entries under `prefix` in the value order of the column that follows it. The key
// range is cut at the borders between kinds of value, and the parts are read in turn.
Result<IndexIteratorPtr> make_order_iterator(IteratorRef ref, std::string_view ns,
                                             std::string_view db,
                                             const sql::DefineIndexStatement& def,
                                             std::span<const sql::Value> prefix,
                                             ScanDirection direction) {
    // Without bounds, this is every entry whose leading columns equal `prefix`; the first and last
    // parts take their outer ends from it.
    const KeyRange all = QVR_TRY(prefix_key_range(ns, db, def, prefix, RangeBounds{}));
    const auto region = [&](sql::ValueKind kind) {
        return value_region(ns, db, def, prefix, static_cast<uint32_t>(kind), &all);
    };
    const KeyRange numbers = QVR_TRY(region(sql::ValueKind::Number));
    const KeyRange times = QVR_TRY(region(sql::ValueKind::Datetime));
    const KeyRange uuids = QVR_TRY(region(sql::ValueKind::Uuid));
    const KeyRange arrays = QVR_TRY(region(sql::ValueKind::Array));
    // The numbers' own regions are keyed when the read reaches them: a LIMIT met in the values
    // before them (or after them, reading backwards) never does. The definition outlives the
    // iterator, as the query executor that holds it does.
    auto merge = [ref, ns = std::string(ns), db = std::string(db), def = &def,
                  prefix = std::vector<sql::Value>(prefix.begin(), prefix.end()), all,
                  direction]() -> Result<IndexIteratorPtr> {
        std::array<KeyRange, 3> regions{
            QVR_TRY(number_region(ns, db, *def, prefix, NumberKind::Int, &all)),
            QVR_TRY(number_region(ns, db, *def, prefix, NumberKind::Float, &all)),
            QVR_TRY(number_region(ns, db, *def, prefix, NumberKind::Decimal, &all))};
        return std::make_unique<NumberMerge>(ref, std::move(regions), prefix.size(), direction);
    };
    // Columns count from 0, so the one after a prefix of two values is column 2.
    const size_t column = prefix.size();
    const auto sorted = [&](KeyRange r, size_t group) -> IndexIteratorPtr {
        return std::make_unique<SortedGroups>(ref, std::move(r), group, column, direction);
    };
    // Datetimes by their second while the year has four digits; signed years sorted whole.
    const auto signed_years = [&](char sign) {
        KeyRange r{times.beg + sign, {}};
        r.end = prefix_end(r.beg);
        return r;
    };
    KeyRange negative = signed_years('-');
    KeyRange far = signed_years('+');
    // In bytes '+' comes before '-', and both come before the digits, so the four-digit years
    // begin where the keys with '-' end.
    KeyRange four_digits{negative.end, times.end};
    std::deque<IndexIteratorPtr> parts;
    // NONE, NULL and booleans; the numbers; texts and durations; the datetimes; uuids; and the
    // kinds from arrays on, whose keys hold numbers or other values keyed otherwise than they
    // order, sorted whole.
    parts.push_back(make_range_iterator(ref, KeyRange{all.beg, numbers.beg}, direction));
    parts.push_back(std::make_unique<Deferred>(std::move(merge)));
    parts.push_back(make_range_iterator(ref, KeyRange{numbers.end, times.beg}, direction));
    // The three datetime parts are queued by value, not by key: negative years, then four-digit
    // years, then years with '+', although the keys with '+' come first in the index.
    parts.push_back(sorted(std::move(negative), times.beg.size()));
    // Years of equal width already put the seconds in time order, so only entries within the same
    // second have to be gathered and sorted.
    parts.push_back(sorted(four_digits, times.beg.size() + kDatetimeSecondText));
    parts.push_back(sorted(std::move(far), times.beg.size()));
    parts.push_back(make_range_iterator(ref, uuids, direction));
    // The shorter head makes one group of everything from arrays on, so all of it is read and
    // sorted before its first entry is returned.
    parts.push_back(sorted(KeyRange{arrays.beg, all.end}, arrays.beg.size() - 4));
    // Each part already reads backward within itself; the parts have to be turned round as well,
    // or the kinds would still come in ascending order.
    if (direction == ScanDirection::Backward) std::reverse(parts.begin(), parts.end());
    return make_sequence(std::move(parts));
}

IndexIteratorPtr make_range_iterator(IteratorRef ref, KeyRange range, ScanDirection direction) {
    return std::make_unique<RangeIterator>(ref, std::move(range), direction);
}

IndexIteratorPtr make_point_iterator(IteratorRef ref, kvs::Key key) {
    return std::make_unique<PointIterator>(ref, std::move(key));
}

IndexIteratorPtr make_range_union(IteratorRef ref, std::deque<KeyRange> ranges) {
    return std::make_unique<RangeUnion>(ref, std::move(ranges));
}

IndexIteratorPtr make_point_union(IteratorRef ref, std::deque<kvs::Key> keys) {
    return std::make_unique<PointUnion>(ref, std::move(keys));
}

IndexIteratorPtr make_sequence(std::deque<IndexIteratorPtr> members) {
    return std::make_unique<Sequence>(std::move(members));
}

IndexIteratorPtr make_count_iterator(KeyRange deltas) {
    return std::make_unique<CountIterator>(std::move(deltas));
}

IndexIteratorPtr make_join(IteratorRef ref, JoinTarget target,
                           std::deque<IndexIteratorPtr> remotes) {
    return std::make_unique<JoinIterator>(ref, std::move(target), std::move(remotes));
}

bool is_unique_index(const sql::DefineIndexStatement& def) {
    return std::holds_alternative<sql::Index::Uniq>(def.index.v);
}

// Finds the entries whose leading columns equal `values`. The keys are encoded before returning,
// so `values` need not outlive the call.
Result<IndexIteratorPtr> equal_iterator(IteratorRef ref, std::string_view ns, std::string_view db,
                                        const sql::DefineIndexStatement& def,
                                        std::span<const sql::Value> values) {
    // A single exact key will do only for a unique index of one column. With more columns `values`
    // may name just the first ones, as a join does with its one link, and an index that is not
    // unique can hold many records under one value; both are read as a range.
    if (is_unique_index(def) && def.cols.items.size() < 2) {
        key::Key k = QVR_TRY(key::index::Index::encode_values(ns, db, def, values));
        return make_point_iterator(ref, kvs::to_key(k));
    }
    key::index::Range r = QVR_TRY(key::index::Index::range(ns, db, def, values));
    return make_range_iterator(ref, KeyRange{kvs::to_key(r.begin), kvs::to_key(r.end)},
                               ScanDirection::Forward);
}

}  // namespace engine::dbs
