// Sources read record by record on a real store: scans of tables and ranges, records by id,
// index sources through a scripted iterator, the collect step's distinct filter and early
// START, and the quiet end of a scan once the iteration has what it needs.

#include "engine/dbs/processor.hpp"

#include <atomic>
#include <functional>

#include "../kvs/rocksdb/kvs_test_util.hpp"
#include "engine/key/graph/graph.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "tests/engine/dbs/iteration_test_util.hpp"

namespace dbs_test {
namespace {

using kvs_test::describe;
using kvs_test::StoreTest;

Value doc(int64_t n) {
    sql::Object o;
    o.insert("n", Value(n));
    return Value(std::move(o));
}

std::string stored(const Value& v) {
    auto b = revision::to_bytes(v).value();
    return std::string(b.begin(), b.end());
}

std::string record_key(std::string_view tb, int64_t n) {
    return kvs::to_key(key::thing::Thing("n", "d", tb, Id::number(n)).encode().value());
}

// Collects what the processor hands on; cancels the context after `cancel_after` records,
// as the iteration does once it holds enough results.
class Collect : public RecordSink {
  public:
    Status process(ProcessedRecord&& r) override {
        records.push_back(std::move(r));
        if (cancel_after && records.size() >= *cancel_after) cancel->store(true);
        return {};
    }
    std::vector<int64_t> ids() const {
        std::vector<int64_t> out;
        for (const auto& r : records) out.push_back(std::get<int64_t>(r.record_id->id.v));
        return out;
    }
    std::vector<ProcessedRecord> records;
    std::optional<size_t> cancel_after;
    std::shared_ptr<std::atomic<bool>> cancel;
};

uint64_t count_of(const ProcessedRecord& r) {
    return std::get<RecordContent::Count>(r.content.v).count;
}

// An index iterator that gives scripted entries or counts, in batches of at most `max`.
class ScriptedIndex : public IndexIterator {
  public:
    std::vector<IndexEntryRecord> entries;
    std::vector<uint64_t> counts;
    std::function<void()> after_count;
    bool counts_all = false;

    Result<std::vector<IndexEntryRecord>> next_batch(const sql::Context&, kvs::Transaction&,
                                                     uint32_t max) override {
        std::vector<IndexEntryRecord> out;
        while (pos_ < entries.size() && out.size() < max) out.push_back(entries[pos_++]);
        return out;
    }
    Result<uint64_t> next_count(const sql::Context&, kvs::Transaction&, uint32_t) override {
        if (pos_ >= counts.size()) return uint64_t{0};
        const uint64_t n = counts[pos_++];
        if (after_count) after_count();
        return n;
    }
    bool counts_every_record() const override { return counts_all; }

  private:
    size_t pos_ = 0;
};

class ScriptedExecutor : public QueryExecutor {
  public:
    mutable std::unique_ptr<ScriptedIndex> next;
    Result<std::unique_ptr<IndexIterator>> new_iterator(const sql::Options&,
                                                        IteratorRef) const override {
        return std::unique_ptr<IndexIterator>(std::move(next));
    }
    bool covers_condition(IteratorRef, const sql::Value&) const override { return false; }
};

IndexEntryRecord entry(int64_t n, std::optional<Value> value = std::nullopt) {
    IndexEntryRecord e;
    e.rid = std::make_shared<const sql::Thing>(rid("t", n));
    if (value) e.value = std::make_shared<const Value>(std::move(*value));
    e.details =
        std::make_shared<const IteratorDetails>(IteratorDetails{0, std::nullopt, std::nullopt});
    return e;
}

class ProcessorTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        opt.set_ns("n").set_db("d");
        sink.cancel = cancel;
        ctx.add_cancel(cancel);
    }
    void TearDown() override {
        if (tx_) (void)tx_->cancel();
        tx_.reset();
    }
    // Records t:first..t:last with values {n: id}, committed.
    void put_records(std::string_view tb, int64_t first, int64_t last) {
        std::vector<kvs::KeyVal> kvs;
        for (int64_t i = first; i <= last; ++i) kvs.emplace_back(record_key(tb, i), stored(doc(i)));
        load(kvs);
    }
    // A processor over a fresh read transaction.
    Processor processor(bool strict = false) {
        tx_ = kvs::Transaction::make(begin(false));
        ctx.set_transaction(tx_);
        opt.set_strict(strict);
        return Processor(ctx, opt, start_skip, distinct ? &*distinct : nullptr, sink);
    }

    sql::Context ctx;
    sql::Options opt;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::optional<uint64_t> start_skip;
    std::optional<DistinctFilter> distinct;
    Collect sink;
    std::shared_ptr<kvs::Transaction> tx_;
};

TEST_F(ProcessorTest, TableScansReadRecordsInKeyOrder) {
    put_records("t", -2, 3);
    put_records("u", 0, 0);  // another table, never read
    auto p = processor();
    ASSERT_OK(p.scan_table("t", RecordStrategy::KeysAndValues, ScanDirection::Forward));
    EXPECT_EQ(sink.ids(), (std::vector<int64_t>{-2, -1, 0, 1, 2, 3}));
    for (const auto& r : sink.records) {
        EXPECT_EQ(r.record_strategy, RecordStrategy::KeysAndValues);
        EXPECT_EQ(r.record_id->tb, "t");
        EXPECT_EQ(r.content.value(), doc(std::get<int64_t>(r.record_id->id.v)));
    }
    sink.records.clear();
    ASSERT_OK(p.scan_table("t", RecordStrategy::KeysOnly, ScanDirection::Backward));
    EXPECT_EQ(sink.ids(), (std::vector<int64_t>{3, 2, 1, 0, -1, -2}));
    EXPECT_TRUE(sink.records.front().content.value().is_null());
    EXPECT_EQ(sink.records.front().record_strategy, RecordStrategy::KeysOnly);
    sink.records.clear();
    ASSERT_OK(p.scan_table("t", RecordStrategy::Count, ScanDirection::Forward));
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(count_of(sink.records[0]), 6u);
    EXPECT_EQ(sink.records[0].record_strategy, RecordStrategy::Count);
    // A count has no condition: a table or range without records counts 0, still one item.
    sink.records.clear();
    const sql::IdRange past{sql::Bound<Id>::included(Id::number(7)), sql::Bound<Id>::unbounded()};
    ASSERT_OK(p.scan_table("empty", RecordStrategy::Count, ScanDirection::Forward));
    ASSERT_OK(p.scan_range("t", past, RecordStrategy::Count, ScanDirection::Forward));
    ASSERT_EQ(sink.records.size(), 2u);
    EXPECT_EQ(count_of(sink.records[0]), 0u);
    EXPECT_EQ(count_of(sink.records[1]), 0u);
}

// A statement's VERSION reaches the scan: a store without versions refuses it rather than
// answering with the records as they stand now.
TEST_F(ProcessorTest, ScansAtAVersionReadAtIt) {
    put_records("t", 1, 2);
    auto p = processor();
    const sql::IdRange range{sql::Bound<Id>::unbounded(), sql::Bound<Id>::unbounded()};
    for (RecordStrategy s :
         {RecordStrategy::Count, RecordStrategy::KeysOnly, RecordStrategy::KeysAndValues}) {
        SCOPED_TRACE(static_cast<int>(s));
        EXPECT_EQ(describe(p.scan_table("t", s, ScanDirection::Forward, 7)),
                  "The underlying datastore does not support versioned queries");
        EXPECT_EQ(describe(p.scan_range("t", range, s, ScanDirection::Forward, 7)),
                  "The underlying datastore does not support versioned queries");
    }
    EXPECT_TRUE(sink.records.empty());
}

TEST_F(ProcessorTest, RangesKeepToTheirBounds) {
    put_records("t", 1, 6);
    using B = sql::Bound<Id>;
    struct Case {
        const char* what;
        B beg, end;
        std::vector<int64_t> ids;
    };
    const std::vector<Case> cases = {
        {"2..=4", B::included(Id::number(2)), B::included(Id::number(4)), {2, 3, 4}},
        {"2..4", B::included(Id::number(2)), B::excluded(Id::number(4)), {2, 3}},
        {"2>..4", B::excluded(Id::number(2)), B::excluded(Id::number(4)), {3}},
        {"..3", B{}, B::excluded(Id::number(3)), {1, 2}},
        {"5..", B::included(Id::number(5)), B{}, {5, 6}},
        {"..", B{}, B{}, {1, 2, 3, 4, 5, 6}},
        {"4..2", B::included(Id::number(4)), B::included(Id::number(2)), {}},
    };
    auto p = processor();
    for (const auto& c : cases) {
        sink.records.clear();
        ASSERT_OK(p.scan_range("t", sql::IdRange{c.beg, c.end}, RecordStrategy::KeysAndValues,
                               ScanDirection::Forward));
        EXPECT_EQ(sink.ids(), c.ids) << c.what;
    }
}

TEST_F(ProcessorTest, EarlyStartDropsRecordsWithoutReadingThem) {
    // The first two records do not read back: dropping them unread is what keeps this going.
    load({{record_key("t", 1), "junk"}, {record_key("t", 2), "junk"}});
    put_records("t", 3, 4);
    start_skip = 2;
    auto p = processor();
    for (int64_t n : {1, 2, 3, 4, 9})
        ASSERT_OK(p.iterate_source(Iterable{Iterable::Thing{rid("t", n)}}));
    EXPECT_EQ(start_skip, uint64_t{0});
    EXPECT_EQ(sink.ids(), (std::vector<int64_t>{3, 4, 9}));
    EXPECT_EQ(sink.records[0].content.value(), doc(3));
    EXPECT_TRUE(sink.records[2].content.value().is_none());  // no such record

    // Unskipped, the same record fails.
    EXPECT_ERR(p.iterate_source(Iterable{Iterable::Thing{rid("t", 1)}}), Revision);
}

// A record read by id in a read-only transaction (its key written directly, its bytes read into
// a buffer the thread keeps) reads as through the record cache of a writing transaction: every
// kind of id, a record larger than the buffer is kept at, the records after it, a missing one.
TEST_F(ProcessorTest, RecordsByIdReadAlikeInReadAndWriteTransactions) {
    sql::Object key_obj;
    key_obj.insert("k", Value("v"));
    const std::vector<sql::Thing> ids = {
        {"t", Id::number(0)},
        {"t", Id::number(-7)},
        {"t", Id::number(INT64_MAX)},
        {"t", Id::string("")},
        {"t", Id::string("abc")},
        {"t", Id{sql::Uuid::new_v4()}},
        {"t", Id{sql::Array(std::vector<Value>{Value(1), Value("x")})}},
        {"t", Id{key_obj}},
        {"u", Id::number(1)}};
    std::vector<Value> expected;
    std::vector<kvs::KeyVal> kvs;
    for (size_t i = 0; i < ids.size(); ++i) {
        sql::Object o;
        o.insert("n", Value(static_cast<int64_t>(i)));
        if (i == 3) o.insert("big", Value(std::string(100000, 'x')));
        expected.emplace_back(std::move(o));
        // The store's keys from the general writer of key kinds.
        const key::thing::Thing k("n", "d", ids[i].tb, ids[i].id);
        kvs.emplace_back(
            kvs::to_key(static_cast<const key::Record<key::thing::Thing>&>(k).encode().value()),
            stored(expected.back()));
    }
    load(kvs);
    auto read_all = [&](bool write) {
        tx_ = kvs::Transaction::make(begin(write));
        ctx.set_transaction(tx_);
        Processor p(ctx, opt, start_skip, nullptr, sink);
        for (const sql::Thing& id : ids)
            EXPECT_OK(p.iterate_source(Iterable{Iterable::Thing{id.clone()}}));
        EXPECT_OK(p.iterate_source(Iterable{Iterable::Thing{rid("t", 12345)}}));
        std::vector<Value> out;
        for (const ProcessedRecord& r : sink.records) out.push_back(r.content.value());
        sink.records.clear();
        (void)tx_->cancel();
        tx_.reset();
        return out;
    };
    expected.emplace_back();  // the missing record
    EXPECT_EQ(read_all(false), expected);
    EXPECT_EQ(read_all(true), expected);
    // Once more after the large record: the kept buffers read the small ones right.
    EXPECT_EQ(read_all(false), expected);
}

TEST_F(ProcessorTest, DuplicatesAreDroppedBeforeStartCounts) {
    put_records("t", 1, 4);
    start_skip = 2;
    distinct.emplace();
    ScriptedExecutor qe;
    qe.next = std::make_unique<ScriptedIndex>();
    // r3 carries its value in the index: it is not read from the store.
    qe.next->entries = {entry(1), entry(1), entry(2), entry(3, Value("from the index")),
                        entry(4), entry(3)};
    auto p = processor();
    ASSERT_OK(p.iterate_index("t", 0, RecordStrategy::KeysAndValues, &qe));
    EXPECT_EQ(sink.ids(), (std::vector<int64_t>{3, 4}));
    EXPECT_EQ(sink.records[0].content.value(), Value("from the index"));
    EXPECT_EQ(sink.records[1].content.value(), doc(4));
    ASSERT_NE(sink.records[0].index_record_info, nullptr);
}

TEST_F(ProcessorTest, IndexKeysAndCounts) {
    ScriptedExecutor qe;
    qe.next = std::make_unique<ScriptedIndex>();
    qe.next->entries = {entry(7), entry(8, Value(true))};
    auto p = processor();
    ASSERT_OK(p.iterate_index("t", 0, RecordStrategy::KeysOnly, &qe));
    ASSERT_EQ(sink.ids(), (std::vector<int64_t>{7, 8}));
    EXPECT_EQ(sink.records[0].record_strategy, RecordStrategy::KeysOnly);
    EXPECT_TRUE(sink.records[0].content.value().is_null());
    EXPECT_EQ(sink.records[1].content.value(), Value(true));

    // The entries of a condition that no record passes hand on no row, as reading the records
    // would; a count index's 0 counts every record and is handed on. A count cut short by a
    // passed deadline is handed on as it is.
    sink.records.clear();
    qe.next = std::make_unique<ScriptedIndex>();
    ASSERT_OK(p.iterate_index("t", 0, RecordStrategy::Count, &qe));
    EXPECT_TRUE(sink.records.empty());
    qe.next = std::make_unique<ScriptedIndex>();
    qe.next->counts_all = true;
    ASSERT_OK(p.iterate_index("t", 0, RecordStrategy::Count, &qe));
    qe.next = std::make_unique<ScriptedIndex>();
    qe.next->counts = {500, 500, 37};
    qe.next->after_count = [&] { ctx.add_deadline(sql::Context::Clock::now()); };
    ASSERT_OK(p.iterate_index("t", 0, RecordStrategy::Count, &qe));
    ASSERT_EQ(sink.records.size(), 2u);
    EXPECT_EQ(count_of(sink.records[0]), 0u);
    EXPECT_EQ(count_of(sink.records[1]), 500u);
    // The deadline above has passed: a context done before the first count still hands on a
    // count index's 0.
    sink.records.clear();
    qe.next = std::make_unique<ScriptedIndex>();
    qe.next->counts_all = true;
    qe.next->counts = {5};
    ASSERT_OK(p.iterate_index("t", 0, RecordStrategy::Count, &qe));
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(count_of(sink.records[0]), 0u);
}

TEST_F(ProcessorTest, IndexSourceRefusals) {
    ScriptedExecutor qe;
    auto p = processor();
    auto no_executor = p.iterate_index("t", 0, RecordStrategy::KeysAndValues, nullptr);
    ASSERT_FALSE(no_executor.has_value());
    EXPECT_EQ(no_executor.error().message(),
              "The query was not executed due to a failed transaction. No QueryExecutor has been "
              "found.");
    auto no_iterator = p.iterate_index("t", 0, RecordStrategy::KeysAndValues, &qe);
    ASSERT_FALSE(no_iterator.has_value());
    EXPECT_EQ(no_iterator.error().message(),
              "The query was not executed due to a failed transaction. No iterator has been "
              "found.");
    // Strict mode wants the table defined.
    auto strict = processor(true);
    EXPECT_ERR(strict.iterate_index("t", 0, RecordStrategy::KeysAndValues, &qe), NsNotFound);
    EXPECT_ERR(strict.scan_table("t", RecordStrategy::KeysAndValues, ScanDirection::Forward),
               NsNotFound);
    // No namespace: refused before anything else.
    opt.set_ns(std::nullopt);
    auto unscoped = processor();
    auto r = unscoped.iterate_index("t", 0, RecordStrategy::KeysAndValues, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Specify a namespace to use");
    opt.set_ns("n").set_db(std::nullopt);
    EXPECT_ERR(unscoped.scan_table("t", RecordStrategy::Count, ScanDirection::Forward), DbEmpty);
}

TEST_F(ProcessorTest, ACancelledIterationEndsTheScanQuietly) {
    put_records("t", 1, 1200);  // more than two fetch batches
    sink.cancel_after = 3;
    auto p = processor();
    ASSERT_OK(p.scan_table("t", RecordStrategy::KeysAndValues, ScanDirection::Forward));
    EXPECT_EQ(sink.ids(), (std::vector<int64_t>{1, 2, 3}));

    ScriptedExecutor qe;
    qe.next = std::make_unique<ScriptedIndex>();
    for (int64_t i = 0; i < 10; ++i) qe.next->entries.push_back(entry(i, Value(i)));
    ASSERT_OK(p.iterate_index("t", 0, RecordStrategy::KeysAndValues, &qe));
    EXPECT_EQ(sink.records.size(), 3u);  // already cancelled: nothing more

    // A deadline that has passed ends it too.
    cancel->store(false);
    sink.records.clear();
    sink.cancel_after.reset();
    ctx.add_deadline(sql::Context::Clock::now());
    ASSERT_OK(p.scan_table("t", RecordStrategy::KeysOnly, ScanDirection::Forward));
    EXPECT_TRUE(sink.records.empty());
}

TEST_F(ProcessorTest, StoredPairsBecomeRecordsOrErrors) {
    auto p = processor();
    const std::string key = record_key("t", 5);
    auto r = p.process(SourceItem{SourceItem::KeyValue{key, stored(doc(5))}}, false);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->record_id->tb, "t");
    EXPECT_EQ(std::get<int64_t>(r->record_id->id.v), 5);
    EXPECT_EQ(r->content.value(), doc(5));
    EXPECT_EQ(r->index_record_info, nullptr);

    // A key that ends right after the table name's NUL.
    const std::string cut = kvs::to_key(key::thing::prefix("n", "d", "t").value());
    const std::string table_end = cut.substr(0, cut.find('\0', cut.find("*t")) + 1);
    EXPECT_ERR(p.process(SourceItem{SourceItem::KeyValue{table_end, stored(doc(5))}}, false),
               Decode);
    EXPECT_ERR(p.process(SourceItem{SourceItem::KeyValue{key, "\x01\x02"}}, false), Revision);

    const auto v = ProcessedRecord::from_value(Value("x"));
    EXPECT_EQ(v.record_id, nullptr);
    EXPECT_EQ(v.record_strategy, RecordStrategy::KeysAndValues);
    EXPECT_EQ(v.content.value(), Value("x"));
}

TEST_F(ProcessorTest, DeferredAndYieldedRecordsReadNothing) {
    auto p = processor();
    ASSERT_OK(p.iterate_source(Iterable{Iterable::Defer{rid("t", 1)}}));
    ASSERT_OK(p.iterate_source(Iterable{Iterable::Yield{"t"}}));
    ASSERT_OK(p.iterate_source(Iterable{Iterable::Value{Value(42)}}));
    ASSERT_EQ(sink.records.size(), 3u);
    EXPECT_EQ(std::get<int64_t>(sink.records[0].record_id->id.v), 1);
    EXPECT_TRUE(sink.records[0].content.value().is_none());
    EXPECT_EQ(sink.records[1].generate_table, "t");
    EXPECT_EQ(sink.records[1].record_id, nullptr);
    EXPECT_EQ(sink.records[2].content.value(), Value(42));
}

}  // namespace
}  // namespace dbs_test

namespace dbs_test {
namespace {

using kvs_test::describe;

std::string edge_key(const sql::Thing& from, sql::Dir dir, const sql::Thing& to) {
    return kvs::to_key(
        key::graph::Graph("n", "d", from.tb, from.id, dir, to.tb, to.id).encode().value());
}

std::vector<std::string> shown_ids(const Collect& sink) {
    std::vector<std::string> out;
    for (const auto& r : sink.records) out.push_back(Value(*r.record_id).to_string());
    return out;
}

class ProcessorItems : public ProcessorTest {};

// Each item kind with and without a namespace, skipped or not: what it becomes.
TEST_F(ProcessorItems, EachKindBecomesItsRecord) {
    put_records("t", 1, 1);
    load({{edge_key(rid("a", 1), sql::Dir::Out, rid("t", 1)), ""}});
    using S = SourceItem;
    // A scanned pair is viewed where the scan holds it: here, for the whole test.
    const auto scanned_key = record_key("t", 1);
    const auto scanned_val = stored(doc(1));
    auto item = [&](int kind) -> S {
        switch (kind) {
            case 0:
                return S{S::EdgeKey{edge_key(rid("a", 1), sql::Dir::Out, rid("t", 1))}};
            case 1:
                return S{S::RangeKey{record_key("t", 1)}};
            case 2:
                return S{S::TableKey{record_key("t", 1)}};
            case 3:
                return S{S::Relatable{rid("p", 1), rid("t", 1), rid("q", 2), Value("data")}};
            case 4:
                return S{S::Thing{rid("t", 1)}};
            case 5:
                return S{S::Yield{"t"}};
            case 6:
                return S{S::Value{Value(7)}};
            case 7:
                return S{S::Defer{rid("t", 1)}};
            case 8:
                return S{S::Mergeable{rid("t", 1), Value("merge")}};
            case 9:
                return S{S::KeyValue{scanned_key, scanned_val}};
            case 10:
                return S{S::Count{4}};
            case 11:
                return S{S::IndexHit{entry(1)}};
            default:
                return S{S::IndexHitKey{entry(1)}};
        }
    };
    // The record as "<id> <content> <value> <strategy>", or the error.
    auto show = [](const Result<ProcessedRecord>& r) -> std::string {
        if (!r) return "error: " + r.error().message();
        static const char* contents[] = {"Value", "Mergeable", "Relatable", "Count"};
        static const char* strategies[] = {"Count", "KeysOnly", "KeysAndValues"};
        std::string out = r->record_id ? Value(*r->record_id).to_string() : "-";
        out += std::string(" ") + contents[r->content.v.index()] + " " +
               r->content.value().to_string() + " " +
               strategies[static_cast<int>(r->record_strategy)];
        if (r->generate_table) out += " new in " + *r->generate_table;
        if (const auto* rel = std::get_if<RecordContent::Relatable>(&r->content.v))
            out += " " + Value(rel->in).to_string() + "->" + Value(rel->out).to_string() + " " +
                   rel->data->to_string();
        if (const auto* m = std::get_if<RecordContent::Mergeable>(&r->content.v))
            out += " merge " + m->merge->to_string();
        return out;
    };
    struct Case {
        int kind;
        std::string scoped, skipped, unscoped;
    };
    const std::string ns_empty = "error: Specify a namespace to use";
    const std::vector<Case> cases = {
        // The far end of the edge, read as it stands.
        {0, "t:1 Value { n: 1 } KeysAndValues", "t:1 Value NULL KeysAndValues", ns_empty},
        {1, "t:1 Value NULL KeysOnly", "t:1 Value NULL KeysOnly", "t:1 Value NULL KeysOnly"},
        {2, "t:1 Value NULL KeysOnly", "t:1 Value NULL KeysOnly", "t:1 Value NULL KeysOnly"},
        {3, "t:1 Relatable { n: 1 } KeysAndValues p:1->q:2 'data'", "t:1 Value NULL KeysAndValues",
         ns_empty},
        {4, "t:1 Value { n: 1 } KeysAndValues", "t:1 Value NULL KeysAndValues", ns_empty},
        {5, "- Value NONE KeysAndValues new in t", "- Value NONE KeysAndValues new in t", ns_empty},
        {6, "- Value 7 KeysAndValues", "- Value 7 KeysAndValues", "- Value 7 KeysAndValues"},
        {7, "t:1 Value NONE KeysAndValues", "t:1 Value NONE KeysAndValues", ns_empty},
        {8, "t:1 Mergeable NONE KeysAndValues merge 'merge'",
         "t:1 Mergeable NONE KeysAndValues merge 'merge'", ns_empty},
        {9, "t:1 Value { n: 1 } KeysAndValues", "t:1 Value { n: 1 } KeysAndValues",
         "t:1 Value { n: 1 } KeysAndValues"},
        {10, "- Count NONE Count", "- Count NONE Count", "- Count NONE Count"},
        {11, "t:1 Value { n: 1 } KeysAndValues", "t:1 Value NULL KeysAndValues", ns_empty},
        {12, "t:1 Value NULL KeysOnly", "t:1 Value NULL KeysOnly", "t:1 Value NULL KeysOnly"},
    };
    auto p = processor();
    for (const auto& c : cases) {
        opt.set_ns("n");
        EXPECT_EQ(show(p.process(item(c.kind), false)), c.scoped) << c.kind;
        EXPECT_EQ(show(p.process(item(c.kind), true)), c.skipped) << c.kind;
        opt.set_ns(std::nullopt);
        EXPECT_EQ(show(p.process(item(c.kind), false)), c.unscoped) << c.kind;
        // Skipped records need no namespace.
        EXPECT_EQ(show(p.process(item(c.kind), true)).starts_with("error"), false) << c.kind;
    }
    opt.set_ns("n");
    // Index hits carry their value when the index has it: nothing is read.
    EXPECT_EQ(show(p.process(S{S::IndexHit{entry(9, Value("kept"))}}, false)),
              "t:9 Value 'kept' KeysAndValues");
    // The read version is the statement's for records named by id only.
    opt = opt.with_version(7);
    EXPECT_EQ(show(p.process(item(4), false)),
              "error: The underlying datastore does not support versioned queries");
    EXPECT_EQ(show(p.process(item(0), false)), "t:1 Value { n: 1 } KeysAndValues");
}

TEST_F(ProcessorItems, BadEdgeKeysDoNotDecode) {
    auto p = processor();
    std::string key = edge_key(rid("a", 1), sql::Dir::Out, rid("t", 1));
    // The direction is the 4-byte index after the record's id: make it 3.
    const std::string with_in = edge_key(rid("a", 1), sql::Dir::In, rid("t", 1));
    size_t at = 0;
    while (key[at] == with_in[at]) ++at;
    key[at] = 3;
    EXPECT_ERR(p.process(SourceItem{SourceItem::EdgeKey{key}}, false), Decode);
    EXPECT_ERR(p.process(SourceItem{SourceItem::EdgeKey{key.substr(0, 8)}}, true), Decode);
}

TEST_F(ProcessorItems, EdgeScansGoSubjectBySubjectInKeyOrder) {
    const sql::Thing a = rid("a", 1);
    load({{edge_key(a, sql::Dir::In, rid("b", 1)), ""},
          {edge_key(a, sql::Dir::In, rid("c", 1)), ""},
          {edge_key(a, sql::Dir::Out, rid("b", 2)), ""},
          {edge_key(a, sql::Dir::Out, rid("b", 3)), ""},
          {edge_key(a, sql::Dir::Out, rid("c", 2)), ""},
          {edge_key(rid("a", 2), sql::Dir::Out, rid("b", 9)), ""}});
    using B = sql::Bound<Id>;
    auto table = [](const char* t) {
        return sql::GraphSubject{sql::GraphSubject::Table{sql::Table{t}}};
    };
    auto range = [](const char* t, B beg, B end) {
        return sql::GraphSubject{sql::GraphSubject::Range{sql::Table{t}, sql::IdRange{beg, end}}};
    };
    struct Case {
        const char* what;
        sql::Edges edges;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases = {
        {"out", {sql::Dir::Out, a, {}}, {"b:2", "b:3", "c:2"}},
        {"both: in before out", {sql::Dir::Both, a, {}}, {"b:1", "c:1", "b:2", "b:3", "c:2"}},
        {"both, per subject",
         {sql::Dir::Both, a, {{table("c"), table("b")}}},
         {"c:1", "c:2", "b:1", "b:2", "b:3"}},
        {"range after 2",
         {sql::Dir::Out, a, {{range("b", B::excluded(Id::number(2)), B{})}}},
         {"b:3"}},
        {"range up to 2",
         {sql::Dir::Out, a, {{range("b", B{}, B::included(Id::number(2)))}}},
         {"b:2"}},
        {"none", {sql::Dir::In, rid("a", 3), {}}, {}},
    };
    auto p = processor();
    for (const auto& c : cases) {
        sink.records.clear();
        ASSERT_OK(p.iterate_source(Iterable{Iterable::Edges{c.edges}}));
        EXPECT_EQ(shown_ids(sink), c.ids) << c.what;
    }
}

TEST_F(ProcessorItems, StartIsDroppedAtKeyLevel) {
    // Records that START drops are never decoded: junk under them does not fail the scan.
    load(
        {{record_key("t", 1), "junk"}, {record_key("t", 2), "junk"}, {record_key("t", 3), "junk"}});
    put_records("t", 4, 5);
    struct Case {
        uint64_t skip;
        ScanDirection dir;
        RecordStrategy strategy;
        std::vector<int64_t> ids;
        uint64_t left;
    };
    const std::vector<Case> cases = {
        {3, ScanDirection::Forward, RecordStrategy::KeysAndValues, {4, 5}, 0},
        {3, ScanDirection::Forward, RecordStrategy::KeysOnly, {4, 5}, 0},
        {3, ScanDirection::Backward, RecordStrategy::KeysOnly, {2, 1}, 0},
        {10, ScanDirection::Forward, RecordStrategy::KeysAndValues, {}, 5},
    };
    auto p = processor();
    for (const auto& c : cases) {
        sink.records.clear();
        start_skip = c.skip;
        ASSERT_OK(p.scan_table("t", c.strategy, c.dir));
        EXPECT_EQ(sink.ids(), c.ids) << c.skip;
        EXPECT_EQ(start_skip, c.left) << c.skip;
    }
    // An empty range leaves the count as it was; a count scan does not skip.
    start_skip = 10;
    ASSERT_OK(p.scan_table("u", RecordStrategy::KeysAndValues, ScanDirection::Forward));
    EXPECT_EQ(start_skip, uint64_t{10});
    start_skip.reset();
    sink.records.clear();
    const sql::IdRange from4{sql::Bound<Id>::included(Id::number(4)), sql::Bound<Id>::unbounded()};
    start_skip = 1;
    ASSERT_OK(p.scan_range("t", from4, RecordStrategy::KeysAndValues, ScanDirection::Forward));
    EXPECT_EQ(sink.ids(), (std::vector<int64_t>{5}));
}

TEST_F(ProcessorItems, SingleSources) {
    auto p = processor();
    for (const Value& v :
         {Value(), Value(sql::Null{}), Value(false), Value(0), Value(""), Value(sql::Array{})})
        ASSERT_OK(p.iterate_source(Iterable{Iterable::Value{v}}));
    ASSERT_EQ(sink.records.size(), 4u);  // None and Null give nothing
    sink.records.clear();
    ASSERT_OK(p.iterate_source(Iterable{Iterable::Mergeable{rid("t", 1), Value("m")}}));
    ASSERT_OK(p.iterate_source(
        Iterable{Iterable::Relatable{rid("p", 1), rid("e", 1), rid("q", 1), std::nullopt}}));
    ASSERT_EQ(shown_ids(sink), (std::vector<std::string>{"t:1", "e:1"}));
    const auto& rel = std::get<RecordContent::Relatable>(sink.records[1].content.v);
    EXPECT_EQ(rel.data, nullptr);
    EXPECT_TRUE(rel.value->is_none());  // no such relation yet

    // A done context reads nothing.
    sink.records.clear();
    cancel->store(true);
    ASSERT_OK(p.iterate_source(Iterable{Iterable::Value{Value(1)}}));
    EXPECT_TRUE(sink.records.empty());
}

}  // namespace
}  // namespace dbs_test
