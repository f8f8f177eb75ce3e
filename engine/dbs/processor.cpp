#include "engine/dbs/processor.hpp"

#include <algorithm>

#include "engine/dbs/iterator.hpp"
#include "engine/dbs/record_keys.hpp"
#include "engine/dbs/stored_condition.hpp"
#include "engine/dbs/top_k_filter.hpp"
#include "engine/key/graph/graph.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/value/stable_sort.hpp"

namespace engine::dbs {

namespace {

std::span<const uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Made as a changeable value behind a read-only handle: the document pipeline may move a
// record's own value out (ProcessedRecord::value_is_own).
std::shared_ptr<const sql::Value> shared(sql::Value v) {
    return std::make_shared<sql::Value>(std::move(v));
}

// The stored record in `bytes`, decoded where the handle keeps it.
Result<std::shared_ptr<const sql::Value>> shared_record(std::span<const uint8_t> bytes,
                                                        bool& plain) {
    auto v = std::make_shared<sql::Value>();
    QVR_CHECK(revision::read_value_into(bytes, *v, plain));
    return std::shared_ptr<const sql::Value>(std::move(v));
}

// Placeholders: None for a value the pipeline obtains itself, Null for one not needed. Each
// thread hands out one of each rather than allocating one per record: nothing changes a
// placeholder in place (a document copies a shared value before changing it, and only a value
// decoded for one record alone is ever taken over), and a handle outlives the thread's own.
std::shared_ptr<const sql::Value> none_value() {
    thread_local const std::shared_ptr<const sql::Value> none = shared(sql::Value());
    return none;
}
std::shared_ptr<const sql::Value> null_value() {
    thread_local const std::shared_ptr<const sql::Value> null = shared(sql::Value(sql::Null{}));
    return null;
}

struct NsDb {
    const std::string& ns;
    const std::string& db;
};

Result<NsDb> ns_db(const sql::Options& opt) {
    if (opt.ns() == nullptr) return Error(ErrorKind::NsEmpty);
    if (opt.db() == nullptr) return Error(ErrorKind::DbEmpty);
    return NsDb{*opt.ns(), *opt.db()};
}

Error not_executed(std::string_view why) {
    return Error::make(ErrorKind::QueryNotExecutedDetail, why);
}

// What reading a record named by id found: nothing read, as the read goes through the
// transaction's cache (a writing transaction, or a VERSION), no record, or its stored bytes.
enum class PointRead : uint8_t { Cached, Missing, Found };

// A read-only transaction reads one snapshot, so the transaction's cache keeps nothing from
// changing under the statement: a record named by id is read straight from the store, and
// decoded for its reader alone, which may move it into its output instead of copying it (a
// later read of the same record reads the store again). Writes and versioned reads go through
// the cache. The key is written, and the stored bytes read, into buffers the thread keeps,
// under one hold of the transaction's lock; the bytes are decoded once it is let go, and
// nothing the decoding calls reads the store, so the buffers are not reused under it.
thread_local kvs::Val point_bytes;

Result<PointRead> read_point(kvs::Transaction& tx, const NsDb& at, const sql::Thing& rid,
                             bool versioned) {
    thread_local key::Key k;
    Result<bool> found = false;
    {
        kvs::Transaction::Guard g = tx.lock();
        if (versioned || g->is_writable()) return PointRead::Cached;
        Status written = key::thing::write_record_key(k, at.ns, at.db, rid.tb, rid.id);
        found = written ? g->get_into(k, point_bytes) : Result<bool>(std::move(written).error());
    }
    return QVR_TRY(std::move(found)) ? PointRead::Found : PointRead::Missing;
}

// A rare large record does not stay held by the thread.
void let_go_of_large_record() {
    constexpr size_t kKeptRoom = size_t{64} << 10;
    if (point_bytes.capacity() > kKeptRoom) kvs::Val().swap(point_bytes);
}

// The record at `rid`, read for one document: a point read's or an index hit's.
Result<std::shared_ptr<const sql::Value>> point_record(kvs::Transaction& tx, const NsDb& at,
                                                       const sql::Thing& rid,
                                                       std::optional<uint64_t> version, bool& own,
                                                       bool& plain) {
    const PointRead read = QVR_TRY(read_point(tx, at, rid, version.has_value()));
    if (read == PointRead::Cached) return tx.get_record(at.ns, at.db, rid.tb, rid.id, version);
    if (read == PointRead::Missing) return none_value();
    own = true;
    Result<std::shared_ptr<const sql::Value>> value = shared_record(bytes_of(point_bytes), plain);
    let_go_of_large_record();
    return value;
}

// The key range of a record-id range: an unbounded side is the table's prefix or suffix; an
// excluded begin and an included end reach just past the bound's key.
Result<kvs::KeyRange> id_range_keys(const NsDb& at, std::string_view tb, const sql::IdRange& r) {
    using Kind = sql::Bound<sql::Id>::Kind;
    auto bound_key = [&](const sql::Bound<sql::Id>& b, bool after) -> Result<kvs::Key> {
        kvs::Key k = kvs::to_key(QVR_TRY(key::thing::Thing(at.ns, at.db, tb, *b.value).encode()));
        if (after) k.push_back('\0');
        return k;
    };
    kvs::KeyRange out;
    if (r.beg.kind == Kind::Unbounded)
        out.begin = kvs::to_key(QVR_TRY(key::thing::prefix(at.ns, at.db, tb)));
    else
        out.begin = QVR_TRY(bound_key(r.beg, r.beg.kind == Kind::Excluded));
    if (r.end.kind == Kind::Unbounded)
        out.end = kvs::to_key(QVR_TRY(key::thing::suffix(at.ns, at.db, tb)));
    else
        out.end = QVR_TRY(bound_key(r.end, r.end.kind == Kind::Included));
    return out;
}

using key::graph::Graph;

// The edge keys of one direction towards one subject of `from`.
Result<kvs::KeyRange> subject_keys(const NsDb& at, const sql::Thing& from, sql::Dir dir,
                                   const sql::GraphSubject& subject) {
    using Kind = sql::Bound<sql::Id>::Kind;
    if (const auto* t = std::get_if<sql::GraphSubject::Table>(&subject.v)) {
        const std::string& ft = t->table.name;
        return kvs::KeyRange{
            kvs::to_key(QVR_TRY(Graph::table_prefix(at.ns, at.db, from.tb, from.id, dir, ft))),
            kvs::to_key(QVR_TRY(Graph::table_suffix(at.ns, at.db, from.tb, from.id, dir, ft)))};
    }
    const auto& r = std::get<sql::GraphSubject::Range>(subject.v);
    const std::string& ft = r.table.name;
    auto edge_key = [&](const sql::Bound<sql::Id>& b, bool after) -> Result<kvs::Key> {
        kvs::Key k =
            kvs::to_key(QVR_TRY(Graph(at.ns, at.db, from.tb, from.id, dir, ft, *b.value).encode()));
        if (after) k.push_back('\0');
        return k;
    };
    kvs::KeyRange out;
    if (r.range.beg.kind == Kind::Unbounded)
        out.begin =
            kvs::to_key(QVR_TRY(Graph::table_prefix(at.ns, at.db, from.tb, from.id, dir, ft)));
    else
        out.begin = QVR_TRY(edge_key(r.range.beg, r.range.beg.kind == Kind::Excluded));
    if (r.range.end.kind == Kind::Unbounded)
        out.end =
            kvs::to_key(QVR_TRY(Graph::table_suffix(at.ns, at.db, from.tb, from.id, dir, ft)));
    else
        out.end = QVR_TRY(edge_key(r.range.end, r.range.end.kind == Kind::Included));
    return out;
}

// Every key range of an edges value, in scan order. A range whose keys do not encode stays in
// the list as its error, reported only when the scan reaches it.
std::vector<Result<kvs::KeyRange>> edge_ranges(const NsDb& at, const sql::Edges& e) {
    std::vector<Result<kvs::KeyRange>> out;
    const sql::Thing& r = e.from;
    if (e.what.items.empty()) {
        if (e.dir == sql::Dir::Both) {
            out.push_back([&]() -> Result<kvs::KeyRange> {
                return kvs::KeyRange{
                    kvs::to_key(QVR_TRY(Graph::record_prefix(at.ns, at.db, r.tb, r.id))),
                    kvs::to_key(QVR_TRY(Graph::record_suffix(at.ns, at.db, r.tb, r.id)))};
            }());
        } else {
            out.push_back([&]() -> Result<kvs::KeyRange> {
                return kvs::KeyRange{
                    kvs::to_key(QVR_TRY(Graph::dir_prefix(at.ns, at.db, r.tb, r.id, e.dir))),
                    kvs::to_key(QVR_TRY(Graph::dir_suffix(at.ns, at.db, r.tb, r.id, e.dir)))};
            }());
        }
        return out;
    }
    out.reserve(e.what.items.size() * (e.dir == sql::Dir::Both ? 2 : 1));
    for (const sql::GraphSubject& s : e.what.items) {
        if (e.dir == sql::Dir::Both) {
            out.push_back(subject_keys(at, r, sql::Dir::In, s));
            out.push_back(subject_keys(at, r, sql::Dir::Out, s));
        } else {
            out.push_back(subject_keys(at, r, e.dir, s));
        }
    }
    return out;
}

// Values that compare with any other such value as less, equal or greater: no NaN, and no
// text, whose comparison follows the order item's collation.
bool totally_ordered(const sql::Value& v) {
    switch (v.kind()) {
        case sql::ValueKind::Bool:
        case sql::ValueKind::Duration:
        case sql::ValueKind::Datetime:
        case sql::ValueKind::Uuid:
            return true;
        case sql::ValueKind::Number:
            return !v.number()->is_nan();
        default:
            return false;
    }
}

}  // namespace

// ---- records ----

Result<bool> read_own_record(kvs::Transaction& tx, const sql::Options& opt, const sql::Thing& rid,
                             sql::Value& out, bool& plain) {
    const NsDb at = QVR_TRY(ns_db(opt));
    {
        // Known before the table is checked: nothing is done for a read that goes elsewhere.
        kvs::Transaction::Guard g = tx.lock();
        if (opt.version() || g->is_writable()) return false;
    }
    QVR_CHECK(tx.check_ns_db_tb(at.ns, at.db, rid.tb, opt.strict()));
    const PointRead read = QVR_TRY(read_point(tx, at, rid, false));
    if (read == PointRead::Cached) return false;
    plain = false;
    if (read == PointRead::Found) {
        Status decoded = revision::read_value_into(bytes_of(point_bytes), out, plain);
        let_go_of_large_record();
        QVR_CHECK(std::move(decoded));
    }
    return true;
}

const sql::Value& RecordContent::value() const {
    static const sql::Value none;
    return std::visit(
        []<typename C>(const C& c) -> const sql::Value& {
            if constexpr (std::is_same_v<C, Count>)
                return none;
            else
                return c.value ? *c.value : none;
        },
        v);
}

ProcessedRecord ProcessedRecord::from_value(sql::Value v) {
    ProcessedRecord r;
    r.content.v = RecordContent::Value{shared(std::move(v))};
    return r;
}

Result<bool> DistinctFilter::check_already_processed(const sql::Thing* rid) {
    if (rid == nullptr) return false;
    auto stored = QVR_TRY(revision::to_bytes(*rid));
    return !seen_.emplace(stored.begin(), stored.end()).second;
}

Result<kvs::Transaction*> Processor::transaction() const {
    const auto& tx = ctx_.tx();
    if (!tx) return Error::make(ErrorKind::Unreachable, "a source runs without a transaction");
    return tx.get();
}

Status Processor::check_table(std::string_view table) {
    const NsDb at = QVR_TRY(ns_db(opt_));
    kvs::Transaction* tx = QVR_TRY(transaction());
    return tx->check_ns_db_tb(at.ns, at.db, table, opt_.strict());
}

Result<ProcessedRecord> Processor::process(SourceItem item, bool skip) {
    using S = SourceItem;
    return std::visit(
        [&]<typename I>(I& it) -> Result<ProcessedRecord> {
            ProcessedRecord r;
            if constexpr (std::is_same_v<I, S::EdgeKey>) {
                Graph g = QVR_TRY(Graph::decode(bytes_of(it.key)));
                auto rid = std::make_shared<const sql::Thing>(
                    sql::Thing{std::string(g.foreign_table), std::move(g.foreign_id)});
                std::shared_ptr<const sql::Value> value;
                if (skip) {
                    value = null_value();
                } else {
                    // The far end is read as it stands now, whatever the statement's VERSION.
                    const NsDb at = QVR_TRY(ns_db(opt_));
                    value =
                        QVR_TRY(QVR_TRY(transaction())->get_record(at.ns, at.db, rid->tb, rid->id));
                }
                r.record_id = std::move(rid);
                r.content.v = RecordContent::Value{std::move(value)};
            } else if constexpr (std::is_same_v<I, S::RangeKey> || std::is_same_v<I, S::TableKey>) {
                r.record_id = QVR_TRY(record_ids_.of(it.key));
                r.content.v = RecordContent::Value{null_value()};
                r.record_strategy = RecordStrategy::KeysOnly;
            } else if constexpr (std::is_same_v<I, S::Relatable>) {
                if (skip) {
                    r.content.v = RecordContent::Value{null_value()};
                } else {
                    QVR_CHECK(check_table(it.id.tb));
                    const NsDb at = QVR_TRY(ns_db(opt_));
                    auto value = QVR_TRY(
                        QVR_TRY(transaction())->get_record(at.ns, at.db, it.id.tb, it.id.id));
                    std::shared_ptr<const sql::Value> data;
                    if (it.data) data = shared(std::move(*it.data));
                    r.content.v = RecordContent::Relatable{std::move(it.in), std::move(value),
                                                           std::move(it.out), std::move(data)};
                }
                r.record_id = std::make_shared<const sql::Thing>(std::move(it.id));
            } else if constexpr (std::is_same_v<I, S::Thing>) {
                std::shared_ptr<const sql::Value> value;
                if (skip) {
                    value = null_value();
                } else {
                    QVR_CHECK(check_table(it.rid.tb));
                    const NsDb at = QVR_TRY(ns_db(opt_));
                    value = QVR_TRY(point_record(*QVR_TRY(transaction()), at, it.rid,
                                                 opt_.version(), r.value_is_own, r.value_is_plain));
                }
                r.record_id = std::make_shared<const sql::Thing>(std::move(it.rid));
                r.content.v = RecordContent::Value{std::move(value)};
            } else if constexpr (std::is_same_v<I, S::Yield>) {
                if (!skip) QVR_CHECK(check_table(it.table));
                r.generate_table = std::move(it.table);
                r.content.v = RecordContent::Value{none_value()};
            } else if constexpr (std::is_same_v<I, S::Value>) {
                r.content.v = RecordContent::Value{shared(std::move(it.value))};
            } else if constexpr (std::is_same_v<I, S::Defer>) {
                if (!skip) QVR_CHECK(check_table(it.rid.tb));
                r.record_id = std::make_shared<const sql::Thing>(std::move(it.rid));
                r.content.v = RecordContent::Value{none_value()};
            } else if constexpr (std::is_same_v<I, S::Mergeable>) {
                if (!skip) QVR_CHECK(check_table(it.rid.tb));
                r.record_id = std::make_shared<const sql::Thing>(std::move(it.rid));
                r.content.v = RecordContent::Mergeable{none_value(), shared(std::move(it.value))};
            } else if constexpr (std::is_same_v<I, S::KeyValue>) {
                r.record_id = QVR_TRY(record_ids_.of(it.key));
                r.content.v = RecordContent::Value{
                    QVR_TRY(shared_record(bytes_of(it.val), r.value_is_plain))};
                r.value_is_own = true;
            } else if constexpr (std::is_same_v<I, S::Count>) {
                r.content.v = RecordContent::Count{it.count};
                r.record_strategy = RecordStrategy::Count;
            } else {
                std::shared_ptr<const sql::Value> value = std::move(it.entry.value);
                r.value_is_own = it.entry.value_is_own && value != nullptr;
                if (!value) {
                    if (std::is_same_v<I, S::IndexHitKey> || skip) {
                        value = null_value();
                    } else if (read_ahead_ != nullptr) {
                        // As point_record reads it in a read-only transaction.
                        if (*read_ahead_) {
                            value =
                                QVR_TRY(shared_record(bytes_of(**read_ahead_), r.value_is_plain));
                            r.value_is_own = true;
                        } else {
                            value = none_value();
                        }
                    } else {
                        const NsDb at = QVR_TRY(ns_db(opt_));
                        value =
                            QVR_TRY(point_record(*QVR_TRY(transaction()), at, *it.entry.rid,
                                                 std::nullopt, r.value_is_own, r.value_is_plain));
                    }
                }
                r.record_id = std::move(it.entry.rid);
                r.index_record_info = std::move(it.entry.details);
                r.content.v = RecordContent::Value{std::move(value)};
                if constexpr (std::is_same_v<I, S::IndexHitKey>)
                    r.record_strategy = RecordStrategy::KeysOnly;
            }
            return r;
        },
        item.v);
}

// ---- the collect step ----

Status Processor::collect(SourceItem item) {
    const bool skip = start_skip_ && *start_skip_ > 0;
    if (distinct_ == nullptr) {
        if (skip) {
            --*start_skip_;
            return {};
        }
        if (const auto* kv = std::get_if<SourceItem::KeyValue>(&item.v))
            return collect_unskipped(*kv);
        // Handed on from the result it was made in. An index hit whose record is gone (an
        // earlier record of a writing statement deleted it) is passed over as a missing record
        // is: no UPSERT makes it again from its entry.
        const bool hit = std::holds_alternative<SourceItem::IndexHit>(item.v);
        Result<ProcessedRecord> rec = process(std::move(item), false);
        if (!rec) return std::move(rec).error();
        if (hit && rec->content.value().is_none()) return {};
        return sink_.process(std::move(*rec));
    }
    // As above, a hit whose record is gone.
    const bool hit = std::holds_alternative<SourceItem::IndexHit>(item.v);
    ProcessedRecord rec = QVR_TRY(process(std::move(item), skip));
    if (hit && !skip && rec.content.value().is_none()) return {};
    // Duplicates go before START is counted, so that one never uses up a START slot.
    if (QVR_TRY(distinct_->check_already_processed(rec.record_id.get()))) return {};
    if (skip) {
        --*start_skip_;
        return {};
    }
    return sink_.process(std::move(rec));
}

Status Processor::collect_unskipped(const SourceItem::KeyValue& kv) {
    bool key_checked = false;
    if (stored_cond_ != nullptr) {
        // The key is checked first, as decoding the record would.
        QVR_CHECK(record_ids_.check(kv.key));
        key_checked = true;
        if (!stored_cond_->may_pass(bytes_of(kv.val))) return {};
    }
    if (top_k_ != nullptr && !top_k_->may_keep(bytes_of(kv.val), top_k_->heap().next_seq())) {
        if (!key_checked) QVR_CHECK(record_ids_.check(kv.key));
        return {};
    }
    return collect_stored(kv, key_checked);
}

Status Processor::collect_stored(const SourceItem::KeyValue& kv, bool key_checked) {
    // The key first, as making the record's id would check it.
    if (!key_checked) QVR_CHECK(record_ids_.check(kv.key));
    if (sink_.takes_stored && QVR_TRY(sink_.process_stored(bytes_of(kv.val)))) return {};
    sql::Value value;
    bool plain = false;
    QVR_CHECK(revision::read_value_into(bytes_of(kv.val), value, plain));
    if (QVR_TRY(sink_.process_own(value, plain))) return {};
    ProcessedRecord r;
    r.record_id = QVR_TRY(record_ids_.of(kv.key));
    r.content.v = RecordContent::Value{shared(std::move(value))};
    r.value_is_own = true;
    r.value_is_plain = plain;
    return sink_.process(std::move(r));
}

// ---- sources ----

Status Processor::iterate_source(Iterable source, const QueryExecutor* qe) {
    if (is_done(ctx_, true)) return {};
    using I = Iterable;
    using S = SourceItem;
    return std::visit(
        [&]<typename T>(T& s) -> Status {
            if constexpr (std::is_same_v<T, I::Value>) {
                if (s.value.is_nullish()) return {};
                return collect(S{S::Value{std::move(s.value)}});
            } else if constexpr (std::is_same_v<T, I::Defer>) {
                return collect(S{S::Defer{std::move(s.thing)}});
            } else if constexpr (std::is_same_v<T, I::Yield>) {
                return collect(S{S::Yield{std::move(s.table)}});
            } else if constexpr (std::is_same_v<T, I::Thing>) {
                return collect(S{S::Thing{std::move(s.thing)}});
            } else if constexpr (std::is_same_v<T, I::Edges>) {
                return scan_edges(s.edges);
            } else if constexpr (std::is_same_v<T, I::Table>) {
                return scan_table(s.table, s.strategy, s.direction, s.version);
            } else if constexpr (std::is_same_v<T, I::Range>) {
                return scan_range(s.table, s.range, s.strategy, s.direction, s.version);
            } else if constexpr (std::is_same_v<T, I::Mergeable>) {
                return collect(S{S::Mergeable{std::move(s.thing), std::move(s.value)}});
            } else if constexpr (std::is_same_v<T, I::Relatable>) {
                return collect(S{S::Relatable{std::move(s.first), std::move(s.second),
                                              std::move(s.third), std::move(s.data)}});
            } else {
                return iterate_index(s.table, s.ref, s.strategy, qe);
            }
        },
        source.v);
}

Result<std::optional<kvs::KeyRange>> Processor::skip_start_keys(kvs::Transaction& tx,
                                                                kvs::KeyRange range,
                                                                ScanDirection dir) {
    const uint64_t n = start_skip_.value_or(0);
    if (n == 0) return std::optional<kvs::KeyRange>(std::move(range));
    auto keys = tx.stream_keys(range, n, dir);
    std::optional<kvs::Key> last;
    uint64_t c = 0;
    for (;;) {
        if (is_done(ctx_, c % 100 == 0)) break;
        std::optional<kvs::Key> k = QVR_TRY(keys.next());
        if (!k) break;
        last = std::move(k);
        ++c;
    }
    if (!last) return std::optional<kvs::KeyRange>();
    *start_skip_ -= c;
    if (dir == ScanDirection::Forward)
        range.begin = kvs::key_after(*last);
    else
        range.end = std::move(*last);
    return std::optional<kvs::KeyRange>(std::move(range));
}

Status Processor::scan_keys(kvs::KeyRange range, RecordStrategy strategy, ScanDirection dir,
                            kvs::Version version, bool table) {
    kvs::Transaction* tx = QVR_TRY(transaction());
    // Keys and counts have no versioned read: at a VERSION the records themselves are read, so
    // that what is counted or keyed is what stood then.
    if (version) return scan_versioned(*tx, std::move(range), strategy, dir, version, table);
    // A count has no condition: none counted is still a count, of 0.
    if (strategy == RecordStrategy::Count) {
        const size_t n = QVR_TRY(tx->count(std::move(range)));
        return collect(SourceItem{SourceItem::Count{n}});
    }
    std::optional<kvs::KeyRange> rest = QVR_TRY(skip_start_keys(*tx, std::move(range), dir));
    if (!rest) return {};
    uint64_t seen = 0;
    if (strategy == RecordStrategy::KeysOnly) {
        auto scan = tx->stream_keys(std::move(*rest), std::nullopt, dir);
        for (;; ++seen) {
            std::optional<kvs::Key> k = QVR_TRY(scan.next());
            if (!k || is_done(ctx_, seen % 100 == 0)) return {};
            QVR_CHECK(collect(table ? SourceItem{SourceItem::TableKey{std::move(*k)}}
                                    : SourceItem{SourceItem::RangeKey{std::move(*k)}}));
        }
    }
    auto scan = tx->stream(std::move(*rest), std::nullopt, dir);
    // In a writing transaction the records handed on before may write the ones after them (an
    // event, a subquery, a function): a record goes on as its batch read it only while no record
    // of the batch still to come was written. From the first such write on, the rest of the
    // batch is read again record by record as the transaction holds it, and a record gone
    // meanwhile is passed over as a missing one is. The next batch is read after those writes.
    std::optional<kvs::Transaction::RecordWatch> watch;
    if (tx->lock()->is_writable()) watch.emplace(*tx, dir == ScanDirection::Backward);
    uint64_t batch = 0;
    bool reread = false;
    for (;; ++seen) {
        const kvs::KeyVal* kv = QVR_TRY(scan.next_ref());
        if (kv == nullptr || is_done(ctx_, seen % 100 == 0)) return {};
        std::string_view val = kv->second;
        if (watch) {
            if (scan.batches() != batch) {
                batch = scan.batches();
                reread = false;
                watch->read_batch(scan.batch_last());
            }
            if (reread) {
                if (!QVR_TRY(tx->lock()->get_into(kv->first, reread_record_))) continue;
                val = reread_record_;
            } else {
                watch->hand_on(kv->first);
            }
        }
        // Past START and with no duplicates to drop, a record goes on as it was read.
        const SourceItem::KeyValue item{kv->first, val};
        QVR_CHECK(distinct_ == nullptr && !(start_skip_ && *start_skip_ > 0)
                      ? collect_unskipped(item)
                      : collect(SourceItem{item}));
        if (watch && !reread) reread = watch->written();
    }
}

Status Processor::scan_versioned(kvs::Transaction& tx, kvs::KeyRange range, RecordStrategy strategy,
                                 ScanDirection dir, kvs::Version version, bool table) {
    auto scan = tx.stream(std::move(range), version, dir);
    uint64_t seen = 0;
    for (;; ++seen) {
        std::optional<kvs::KeyVal> kv = QVR_TRY(scan.next());
        if (!kv || is_done(ctx_, seen % 100 == 0)) break;
        if (strategy == RecordStrategy::Count) continue;
        if (strategy == RecordStrategy::KeysOnly) {
            QVR_CHECK(collect(table ? SourceItem{SourceItem::TableKey{std::move(kv->first)}}
                                    : SourceItem{SourceItem::RangeKey{std::move(kv->first)}}));
            continue;
        }
        QVR_CHECK(collect(SourceItem{SourceItem::KeyValue{kv->first, kv->second}}));
    }
    if (strategy == RecordStrategy::Count) return collect(SourceItem{SourceItem::Count{seen}});
    return {};
}

Status Processor::scan_table(std::string_view table, RecordStrategy strategy, ScanDirection dir,
                             kvs::Version version) {
    QVR_CHECK(check_table(table));
    const NsDb at = QVR_TRY(ns_db(opt_));
    kvs::KeyRange range{kvs::to_key(QVR_TRY(key::thing::prefix(at.ns, at.db, table))),
                        kvs::to_key(QVR_TRY(key::thing::suffix(at.ns, at.db, table)))};
    return scan_keys(std::move(range), strategy, dir, version, true);
}

Status Processor::scan_range(std::string_view table, const sql::IdRange& range,
                             RecordStrategy strategy, ScanDirection dir, kvs::Version version) {
    QVR_CHECK(check_table(table));
    const NsDb at = QVR_TRY(ns_db(opt_));
    return scan_keys(QVR_TRY(id_range_keys(at, table, range)), strategy, dir, version, false);
}

Status Processor::scan_edges(const sql::Edges& edges) {
    const NsDb at = QVR_TRY(ns_db(opt_));
    std::vector<Result<kvs::KeyRange>> ranges = edge_ranges(at, edges);
    kvs::Transaction* tx = QVR_TRY(transaction());
    QVR_CHECK(tx->check_ns_db_tb(at.ns, at.db, edges.from.tb, opt_.strict()));
    for (Result<kvs::KeyRange>& range : ranges) {
        if (!range) return std::move(range).error();
        // Checked before the range is opened: a done iteration reads no further edge.
        if (is_done(ctx_, true)) continue;
        auto scan = tx->stream_keys(std::move(*range), std::nullopt, ScanDirection::Forward);
        for (uint64_t seen = 0;; ++seen) {
            std::optional<kvs::Key> k = QVR_TRY(scan.next());
            if (!k || is_done(ctx_, seen % 100 == 0)) break;
            QVR_CHECK(collect(SourceItem{SourceItem::EdgeKey{std::move(*k)}}));
        }
    }
    return {};
}

Status Processor::iterate_index(std::string_view table, IteratorRef ref, RecordStrategy strategy,
                                const QueryExecutor* qe) {
    QVR_CHECK(check_table(table));
    if (qe == nullptr) return not_executed("No QueryExecutor has been found.");
    std::unique_ptr<IndexIterator> it = QVR_TRY(qe->new_iterator(opt_, ref));
    if (!it) return not_executed("No iterator has been found.");
    kvs::Transaction* tx = QVR_TRY(transaction());
    const uint32_t batch = kvs::normal_fetch_size();
    if (strategy == RecordStrategy::Count) {
        // A count that the deadline cuts short is still handed on.
        uint64_t total = 0;
        while (!is_done(ctx_, true)) {
            const uint64_t n = QVR_TRY(it->next_count(ctx_, *tx, batch));
            if (n == 0) break;
            total += n;
        }
        // The entries of a condition that no record passes give no row, as the records
        // themselves would; a count index's 0 is the count of every record.
        if (total == 0 && !it->counts_every_record()) return {};
        return collect(SourceItem{SourceItem::Count{total}});
    }
    const bool best_first = top_k_ != nullptr && strategy == RecordStrategy::KeysAndValues;
    // A read-only transaction reads a batch's records together, as point_record would read
    // them one by one; a writing one reads each through its cache.
    const bool read_ahead = strategy == RecordStrategy::KeysAndValues && !tx->lock()->is_writable();
    // Read best first, the rows of a batch that the next one pushes out of the ordered store
    // went through the pipeline for nothing: batches twice the size hand fewer of them on.
    const auto rows = static_cast<uint32_t>(
        best_first ? std::min<uint64_t>(uint64_t{2} * batch, UINT32_MAX) : batch);
    uint32_t next = rows;
    if (first_index_batch_)
        next = static_cast<uint32_t>(std::clamp<uint64_t>(*first_index_batch_, 1, rows));
    while (!is_done(ctx_, true)) {
        std::vector<IndexEntryRecord> entries = QVR_TRY(it->next_batch(ctx_, *tx, next));
        next = rows;
        if (entries.empty()) break;
        if (best_first) {
            QVR_CHECK(collect_best_first(entries, *tx));
            continue;
        }
        if (strategy == RecordStrategy::KeysOnly) {
            for (size_t i = 0; i < entries.size(); ++i) {
                if (is_done(ctx_, i % 100 == 0)) return {};
                QVR_CHECK(collect(SourceItem{SourceItem::IndexHitKey{std::move(entries[i])}}));
            }
            continue;
        }
        if (read_ahead) {
            // The entries that START drops unread are not read ahead either.
            const size_t from = distinct_ == nullptr ? static_cast<size_t>(std::min<uint64_t>(
                                                           start_skip_.value_or(0), entries.size()))
                                                     : 0;
            QVR_CHECK(read_records(entries, from, *tx));
        }
        std::optional<std::string_view> ahead;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (is_done(ctx_, i % 100 == 0)) return {};
            const bool is_read = read_ahead && batch_records_.read(i);
            if (is_read) ahead = batch_records_.stored(i);
            read_ahead_ = is_read ? &ahead : nullptr;
            Status st = collect(SourceItem{SourceItem::IndexHit{std::move(entries[i])}});
            read_ahead_ = nullptr;
            if (!st) return st;
        }
    }
    return {};
}

namespace {

// The record bytes a thread's spare batch buffers may keep between statements.
constexpr size_t kSpareRecordBytes = size_t{4} << 20;

}  // namespace

thread_local Processor::BatchRecords Processor::spare_batch_records_;

Processor::BatchRecords& Processor::batch_records() {
    if (!spare_taken_) {
        std::swap(batch_records_, spare_batch_records_);
        spare_taken_ = true;
    }
    return batch_records_;
}

Processor::~Processor() {
    if (!spare_taken_) return;
    size_t bytes = 0;
    for (size_t i = 0; i < batch_records_.values.size(); ++i)
        bytes += batch_records_.values[i].size();
    if (bytes <= kSpareRecordBytes) std::swap(batch_records_, spare_batch_records_);
}

Status Processor::read_records(const std::vector<IndexEntryRecord>& entries, size_t from,
                               kvs::Transaction& tx) {
    const NsDb at = QVR_TRY(ns_db(opt_));
    BatchRecords& out = batch_records();
    const size_t n = entries.size();
    out.slot.assign(n, BatchRecords::kUnread);
    out.keys.clear();
    out.key_ends.clear();
    RecordKeys record_keys(at.ns, at.db);
    for (size_t i = from; i < n; ++i) {
        if (entries[i].value) continue;
        QVR_CHECK(record_keys.append(*entries[i].rid, out.keys));
        out.slot[i] = static_cast<uint32_t>(out.key_ends.size());
        out.key_ends.push_back(out.keys.size());
    }
    out.values.clear();
    if (out.key_ends.empty()) return {};
    // Viewed once all are written: the buffer may move while it grows.
    out.key_views.clear();
    const auto* bytes = reinterpret_cast<const char*>(out.keys.data());
    size_t begin = 0;
    for (const size_t end : out.key_ends) {
        out.key_views.emplace_back(bytes + begin, end - begin);
        begin = end;
    }
    return tx.get_each_into(out.key_views, std::nullopt, out.values);
}

Status Processor::collect_best_first(std::vector<IndexEntryRecord>& entries, kvs::Transaction& tx) {
    MemoryOrderedLimit& heap = top_k_->heap();
    const size_t w = top_k_->width();
    const size_t n = entries.size();
    // Arrival numbers as the batch came: the kept rows are those of processing it in order.
    const uint64_t base = heap.next_seq();
    std::vector<sql::Value> values(n * w);
    std::vector<uint64_t> ordered;
    std::vector<size_t> others;
    ordered.reserve(n);
    // The records are read together: an index's entries of one value hold their record ids in
    // order, which a walk over the record keys reads step by step.
    QVR_CHECK(read_records(entries, 0, tx));
    const BatchRecords& records = batch_records_;
    // Whether every value read compares to every other as less, equal or greater: then the
    // comparison is a strict weak order and the least candidates can be picked by a heap.
    bool total = true;
    for (size_t i = 0; i < n; ++i) {
        IndexEntryRecord& e = entries[i];
        if (e.value) {
            others.push_back(i);
            continue;
        }
        const std::optional<std::string_view> stored = records.stored(i);
        if (!stored) {
            // The pipeline passes over a record that is gone, as it does for any read.
            e.value = none_value();
            others.push_back(i);
            continue;
        }
        if (top_k_->read(bytes_of(*stored), values.data() + i * w)) {
            ordered.push_back(i);
            for (size_t j = 0; j < w; ++j) total = total && totally_ordered(values[i * w + j]);
        } else {
            others.push_back(i);
        }
    }
    auto hand_on = [&](size_t i) -> Status {
        IndexEntryRecord& e = entries[i];
        if (!e.value) {
            bool plain = false;
            e.value = QVR_TRY(shared_record(bytes_of(*records.stored(i)), plain));
            e.value_is_own = true;
        }
        heap.set_next_seq(base + i);
        return collect(SourceItem{SourceItem::IndexHit{std::move(e)}});
    };
    uint64_t handed = 0;
    for (size_t i : others) {
        if (is_done(ctx_, handed++ % 100 == 0)) return {};
        QVR_CHECK(hand_on(i));
    }
    std::vector<const sql::Value*> keys(n * w);
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = &values[i];
    // What the rows kept so far beat is passed over unread; a full store only gets better.
    std::erase_if(ordered, [&](uint64_t i) { return !heap.admits(keys.data() + i * w, base + i); });
    if (!total) {
        // Without a total order the store alone tells what it keeps: all go, as they came.
        for (uint64_t i : ordered) {
            if (is_done(ctx_, handed++ % 100 == 0)) return {};
            QVR_CHECK(hand_on(i));
        }
        heap.set_next_seq(base + n);
        return {};
    }
    // The candidates go least first, ties in arrival order, so that the store fills with the
    // least rows the pipeline passes. The pipeline may still refuse a candidate (a condition
    // the index does not answer), so none is dropped for its rank alone: the walk ends only
    // at the first one the full store does not admit, which every later one orders after.
    // `after` orders the candidates so.
    const auto pick = [&](const auto& after) -> Status {
        // A first run already in order, as an index read in the ORDER BY's own order gives it,
        // goes as it came; after one the full store refuses, the rest of the run orders after
        // it too.
        size_t run = 0;
        bool refused = false;
        for (; run < ordered.size(); ++run) {
            const uint64_t i = ordered[run];
            if (run > 0 && after(ordered[run - 1], i)) break;
            if (refused) continue;
            if (!heap.admits(keys.data() + i * w, base + i)) {
                refused = true;
                continue;
            }
            if (is_done(ctx_, handed++ % 100 == 0)) return {};
            QVR_CHECK(hand_on(i));
        }
        ordered.erase(ordered.begin(), ordered.begin() + static_cast<std::ptrdiff_t>(run));
        std::erase_if(ordered,
                      [&](uint64_t i) { return !heap.admits(keys.data() + i * w, base + i); });
        std::make_heap(ordered.begin(), ordered.end(), after);
        while (!ordered.empty()) {
            std::pop_heap(ordered.begin(), ordered.end(), after);
            const uint64_t i = ordered.back();
            ordered.pop_back();
            if (!heap.admits(keys.data() + i * w, base + i)) break;
            if (is_done(ctx_, handed++ % 100 == 0)) return {};
            QVR_CHECK(hand_on(i));
        }
        heap.set_next_seq(base + n);
        return {};
    };
    // Under one order item whose candidates all hold datetimes, two compare by those straight,
    // as the store compares two datetimes, without its walk over the order list.
    std::vector<const sql::Datetime*> times;
    if (w == 1) {
        times.resize(n, nullptr);
        for (uint64_t i : ordered) {
            times[i] = values[i].get_if<sql::Datetime>();
            if (times[i] == nullptr) {
                times.clear();
                break;
            }
        }
    }
    if (!times.empty()) {
        const bool ascending = heap.ascending(0);
        return pick([&](uint64_t a, uint64_t b) {
            const auto c = ascending ? *times[a] <=> *times[b] : *times[b] <=> *times[a];
            return c > 0 || (c == 0 && a > b);
        });
    }
    return pick([&](uint64_t a, uint64_t b) {
        const auto c = heap.compare_keys(keys.data() + a * w, keys.data() + b * w);
        return c > 0 || (c == 0 && a > b);
    });
}

}  // namespace engine::dbs
