#include "engine/dbs/processor.hpp"

#include "engine/dbs/iterator.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"

namespace engine::dbs {

namespace {

std::span<const uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::shared_ptr<const sql::Value> shared(sql::Value v) {
    return std::make_shared<const sql::Value>(std::move(v));
}

std::shared_ptr<const sql::Value> null_value() {
    return shared(sql::Value(sql::Null{}));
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

}  // namespace

// ---- records ----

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

Result<ProcessedRecord> ProcessedRecord::from_key_value(std::string_view key,
                                                        std::string_view val) {
    key::thing::Thing k = QVR_TRY(key::thing::decode(bytes_of(key)));
    sql::Value v = QVR_TRY(revision::from_bytes<sql::Value>(bytes_of(val)));
    ProcessedRecord r;
    r.record_id = std::make_shared<const sql::Thing>(sql::Thing{std::string(k.tb), std::move(k.id)});
    r.content.v = RecordContent::Value{shared(std::move(v))};
    return r;
}

ProcessedRecord ProcessedRecord::from_index_key(const IndexEntryRecord& entry) {
    ProcessedRecord r;
    r.record_strategy = RecordStrategy::KeysOnly;
    r.record_id = entry.rid;
    r.index_record_info = entry.details;
    r.content.v = RecordContent::Value{entry.value ? entry.value : null_value()};
    return r;
}

Result<bool> DistinctFilter::check_already_processed(const sql::Thing* rid) {
    if (rid == nullptr) return false;
    auto stored = QVR_TRY(revision::to_bytes(*rid));
    return !seen_.emplace(stored.begin(), stored.end()).second;
}

Result<std::shared_ptr<const sql::Value>> Processor::fetch_record(const sql::Options& opt,
                                                                  kvs::Transaction& tx,
                                                                  const sql::Thing& rid) {
    const NsDb at = QVR_TRY(ns_db(opt));
    return tx.get_record(at.ns, at.db, rid.tb, rid.id);
}

Result<kvs::Transaction*> Processor::transaction() const {
    const auto& tx = ctx_.tx();
    if (!tx) return Error::make(ErrorKind::Unreachable, "a source runs without a transaction");
    return tx.get();
}

Result<ProcessedRecord> Processor::make_record(SourceItem item, bool skipped) {
    // A record that START drops is not read: Null stands in for its value.
    auto read = [&](const sql::Thing& rid) -> Result<std::shared_ptr<const sql::Value>> {
        if (skipped) return null_value();
        return fetch_record(opt_, *QVR_TRY(transaction()), rid);
    };
    return std::visit(
        [&]<typename I>(I& it) -> Result<ProcessedRecord> {
            ProcessedRecord r;
            if constexpr (std::is_same_v<I, SourceItem::Count>) {
                r.record_strategy = RecordStrategy::Count;
                r.content.v = RecordContent::Count{it.count};
            } else if constexpr (std::is_same_v<I, SourceItem::IndexEntry>) {
                r.record_id = it.entry.rid;
                r.index_record_info = it.entry.details;
                r.content.v = RecordContent::Value{it.entry.value ? it.entry.value : QVR_TRY(read(*it.entry.rid))};
            } else if constexpr (std::is_same_v<I, SourceItem::IndexEntryKey>) {
                return ProcessedRecord::from_index_key(it.entry);
            } else if constexpr (std::is_same_v<I, SourceItem::KeyValue>) {
                return ProcessedRecord::from_key_value(it.key, it.val);
            } else if constexpr (std::is_same_v<I, SourceItem::Key>) {
                key::thing::Thing k = QVR_TRY(key::thing::decode(bytes_of(it.key)));
                r.record_strategy = RecordStrategy::KeysOnly;
                r.record_id = std::make_shared<const sql::Thing>(
                    sql::Thing{std::string(k.tb), std::move(k.id)});
                r.content.v = RecordContent::Value{null_value()};
            } else if constexpr (std::is_same_v<I, SourceItem::Value>) {
                return ProcessedRecord::from_value(std::move(it.value));
            } else if constexpr (std::is_same_v<I, SourceItem::Thing>) {
                r.content.v = RecordContent::Value{QVR_TRY(read(it.rid))};
                r.record_id = std::make_shared<const sql::Thing>(std::move(it.rid));
            } else if constexpr (std::is_same_v<I, SourceItem::Defer>) {
                r.record_id = std::make_shared<const sql::Thing>(std::move(it.rid));
                r.content.v = RecordContent::Value{shared(sql::Value())};
            } else {
                r.generate_table = std::move(it.table);
                r.content.v = RecordContent::Value{shared(sql::Value())};
            }
            return r;
        },
        item.v);
}

// ---- the collect step ----

Status Processor::collect_item(SourceItem item) {
    const bool skipped = start_skip_ && *start_skip_ > 0;
    if (distinct_ == nullptr) {
        if (skipped) {
            --*start_skip_;
            return {};
        }
        return sink_.process(QVR_TRY(make_record(std::move(item), false)));
    }
    ProcessedRecord rec = QVR_TRY(make_record(std::move(item), skipped));
    // Duplicates go before START is counted, so that one never uses up a START slot.
    if (QVR_TRY(distinct_->check_already_processed(rec.record_id.get()))) return {};
    if (skipped) {
        if (start_skip_ && *start_skip_ > 0) --*start_skip_;
        return {};
    }
    return sink_.process(std::move(rec));
}

// ---- sources ----

Status Processor::check_table(std::string_view table) {
    const NsDb at = QVR_TRY(ns_db(opt_));
    kvs::Transaction* tx = QVR_TRY(transaction());
    return tx->check_ns_db_tb(at.ns, at.db, table, strict_);
}

Status Processor::process_source(const Iterable& source, const QueryExecutor* qe) {
    return std::visit(
        [&]<typename S>(const S& s) -> Status {
            if constexpr (std::is_same_v<S, Iterable::Value>) {
                return collect_item(SourceItem{SourceItem::Value{s.value}});
            } else if constexpr (std::is_same_v<S, Iterable::Defer>) {
                return collect_item(SourceItem{SourceItem::Defer{s.thing.clone()}});
            } else if constexpr (std::is_same_v<S, Iterable::Yield>) {
                return collect_item(SourceItem{SourceItem::Yield{s.table}});
            } else if constexpr (std::is_same_v<S, Iterable::Thing>) {
                QVR_CHECK(check_table(s.thing.tb));
                return collect_item(SourceItem{SourceItem::Thing{s.thing.clone()}});
            } else if constexpr (std::is_same_v<S, Iterable::Table>) {
                return scan_table(s.table, s.strategy, s.direction, s.version);
            } else if constexpr (std::is_same_v<S, Iterable::Range>) {
                return scan_range(s.table, s.range, s.strategy, s.direction, s.version);
            } else if constexpr (std::is_same_v<S, Iterable::Index>) {
                return scan_index_source(s.table, s.ref, s.strategy, qe);
            } else {
                // Edges, and records with data to merge or relate, are read with the graph
                // and document code.
                return Error::make(ErrorKind::Unimplemented, "graph and data-carrying sources");
            }
        },
        source.v);
}

Status Processor::scan_keys(kvs::KeyRange range, RecordStrategy strategy, ScanDirection dir,
                            kvs::Version version) {
    kvs::Transaction* tx = QVR_TRY(transaction());
    // Keys and counts have no versioned read: at a VERSION the records themselves are read.
    if (version) return scan_versioned(*tx, std::move(range), strategy, dir, version);
    if (strategy == RecordStrategy::Count) {
        if (is_done(ctx_, true)) return {};
        const size_t n = QVR_TRY(tx->count(std::move(range)));
        return collect_item(SourceItem{SourceItem::Count{n}});
    }
    uint64_t seen = 0;
    if (strategy == RecordStrategy::KeysOnly) {
        auto scan = tx->stream_keys(std::move(range), std::nullopt, dir);
        for (;; ++seen) {
            if (is_done(ctx_, seen % 100 == 0)) return {};
            std::optional<kvs::Key> k = QVR_TRY(scan.next());
            if (!k) return {};
            QVR_CHECK(collect_item(SourceItem{SourceItem::Key{std::move(*k)}}));
        }
    }
    auto scan = tx->stream(std::move(range), std::nullopt, dir);
    for (;; ++seen) {
        if (is_done(ctx_, seen % 100 == 0)) return {};
        std::optional<kvs::KeyVal> kv = QVR_TRY(scan.next());
        if (!kv) return {};
        QVR_CHECK(collect_item(
            SourceItem{SourceItem::KeyValue{std::move(kv->first), std::move(kv->second)}}));
    }
}

Status Processor::scan_versioned(kvs::Transaction& tx, kvs::KeyRange range, RecordStrategy strategy,
                                 ScanDirection dir, kvs::Version version) {
    auto scan = tx.stream(std::move(range), version, dir);
    uint64_t seen = 0;
    for (;; ++seen) {
        if (is_done(ctx_, seen % 100 == 0)) return {};
        std::optional<kvs::KeyVal> kv = QVR_TRY(scan.next());
        if (!kv) break;
        if (strategy == RecordStrategy::Count) continue;
        if (strategy == RecordStrategy::KeysOnly) {
            QVR_CHECK(collect_item(SourceItem{SourceItem::Key{std::move(kv->first)}}));
            continue;
        }
        QVR_CHECK(collect_item(
            SourceItem{SourceItem::KeyValue{std::move(kv->first), std::move(kv->second)}}));
    }
    if (strategy == RecordStrategy::Count)
        return collect_item(SourceItem{SourceItem::Count{static_cast<size_t>(seen)}});
    return {};
}

Status Processor::scan_table(std::string_view table, RecordStrategy strategy, ScanDirection dir,
                             kvs::Version version) {
    QVR_CHECK(check_table(table));
    const NsDb at = QVR_TRY(ns_db(opt_));
    kvs::KeyRange range{kvs::to_key(QVR_TRY(key::thing::prefix(at.ns, at.db, table))),
                        kvs::to_key(QVR_TRY(key::thing::suffix(at.ns, at.db, table)))};
    return scan_keys(std::move(range), strategy, dir, version);
}

Status Processor::scan_range(std::string_view table, const sql::IdRange& range,
                             RecordStrategy strategy, ScanDirection dir, kvs::Version version) {
    QVR_CHECK(check_table(table));
    const NsDb at = QVR_TRY(ns_db(opt_));
    return scan_keys(QVR_TRY(id_range_keys(at, table, range)), strategy, dir, version);
}

Status Processor::scan_index_source(std::string_view table, IteratorRef ref,
                                    RecordStrategy strategy, const QueryExecutor* qe) {
    const NsDb at = QVR_TRY(ns_db(opt_));
    kvs::Transaction* tx = QVR_TRY(transaction());
    QVR_CHECK(tx->check_ns_db_tb(at.ns, at.db, table, strict_));
    if (qe == nullptr) return not_executed("No QueryExecutor has been found.");
    std::unique_ptr<IndexIterator> it = QVR_TRY(qe->new_iterator(opt_, ref));
    if (!it) return not_executed("No iterator has been found.");
    const uint32_t batch = kvs::normal_fetch_size();
    if (strategy == RecordStrategy::Count) {
        // A count that the deadline cuts short is still handed on.
        uint64_t total = 0;
        while (!is_done(ctx_, true)) {
            const uint64_t n = QVR_TRY(it->next_count(ctx_, *tx, batch));
            if (n == 0) break;
            total += n;
        }
        return collect_item(SourceItem{SourceItem::Count{total}});
    }
    while (!is_done(ctx_, true)) {
        std::vector<IndexEntryRecord> entries = QVR_TRY(it->next_batch(ctx_, *tx, batch));
        if (entries.empty()) return {};
        for (size_t i = 0; i < entries.size(); ++i) {
            if (is_done(ctx_, i % 100 == 0)) break;
            if (strategy == RecordStrategy::KeysOnly)
                QVR_CHECK(
                    collect_item(SourceItem{SourceItem::IndexEntryKey{std::move(entries[i])}}));
            else
                QVR_CHECK(collect_item(SourceItem{SourceItem::IndexEntry{std::move(entries[i])}}));
        }
    }
    return {};
}

}  // namespace engine::dbs
