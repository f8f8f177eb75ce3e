// The output stage over records that a stand-in pipeline shapes: ORDER, START, LIMIT, SPLIT and
// GROUP give the same rows with and without TEMPFILES; EXPLAIN's entries; the clause checks;
// and how document failures, skipped records and the UPSERT fallback reach the statement.

#include <gtest/gtest.h>

#include "../kvs/rocksdb/kvs_test_util.hpp"
#include "aggregate_test_util.hpp"
#include "dbs_test_util.hpp"
#include "engine/dbs/fields.hpp"
#include "engine/dbs/iterator.hpp"
#include "engine/dbs/planner.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/syntax/statements/select.hpp"
#include "engine/sql/syntax/statements/upsert.hpp"

namespace dbs_test {
namespace {

using namespace engine::dbs;

// The pipeline of a SELECT without a table: the record's value through the field list. A record
// holding "skip" is left out, one holding "fail" fails with its text.
Result<Value> project(const sql::Context& ctx, const sql::Options& opt, const StatementView& stm,
                      ProcessedRecord r) {
    const Value& v = r.content.value();
    if (const sql::Object* o = v.object()) {
        // Ignore is an error kind, yet it means the record is left out and not that the statement
        // failed. It is tested before "fail", so a record holding both fields is skipped.
        if (o->get("skip") != nullptr) return Error(ErrorKind::Ignore);
        if (const Value* f = o->get("fail")) return Error::make(ErrorKind::Thrown, f->as_string());
    }
    const sql::CursorDoc doc{nullptr, &v};
    // The field list is evaluated against the record itself. The last argument says whether the
    // statement groups, since a grouped field such as count() is not finished from a single
    // record.
    return compute_fields(stm.select->expr, ctx, opt, &doc, stm.has_group());
}

// Runs a whole statement through the iterator without a store. Each run makes its own Iterator and
// planner, so no sources, limits or results carry over between two queries of one test, while the
// services, the context and the temporary directory are shared.
class OutputStage : public testing::Test {
  protected:
    OutputStage() { ctx.set_services(services); }

    // The statement's value, or "error: " and the message.
    std::string run(const std::string& text, bool tempfiles = false) {
        sql::SelectStatement s = parse_select(text);
        // The flag is set before the view is taken, so the same query text can run in either mode.
        // A query that asks for TEMPFILES itself keeps it.
        s.tempfiles = s.tempfiles || tempfiles;
        const StatementView view = StatementView::of(s);
        Iterator it;
        it.set_record_runner(&project);
        it.set_temporary_directory(std::filesystem::path(dir.path()));
        TableScanPlanner planner(GrantedPermission::Full);
        const StatementContext sc{ctx, opt, view};
        // START and LIMIT are settled before any target is prepared, because an ONLY statement's
        // targets are checked against the limit as they are added. A value that is no count ends
        // the run here, with no source made.
        auto limit = it.setup_limit(ctx, opt, view);
        if (!limit) return "error: " + limit.error().message();
        for (const Value& w : s.what.items) {
            // Targets are computed without a current document, as nothing has been read yet. An
            // array literal arrives as one value here, and prepare turns its elements into
            // separate sources.
            auto target = w.compute(ctx, opt, nullptr);
            if (!target) return "error: " + target.error().message();
            auto ok = it.prepare(planner, sc, std::move(*target));
            if (!ok) return "error: " + ok.error().message();
        }
        // Reading, ordering, splitting, grouping and EXPLAIN all happen inside output. Everything
        // before this line sets limits and adds sources.
        return outcome(it.output(ctx, opt, view, RecordStrategy::KeysAndValues));
    }

    // Declared before the context that is given these services, so it is destroyed after it.
    AggregateServices services;
    kvs_test::TempDir dir;
    sql::Context ctx;
    sql::Options opt;
};

// Both ends are included: numbered(1, 3) gives "[{ x: 1 }, { x: 2 }, { x: 3 }]". When from is
// greater than to the loop does not run and the text is "[]".
std::string numbered(int from, int to) {
    std::string out = "[";
    for (int i = from; i <= to; ++i)
        out += (i > from ? ", " : "") + std::string("{ x: ") + std::to_string(i) + " }";
    return out + "]";
}

TEST_F(OutputStage, ClausesGiveTheSameRowsInMemoryAndInFiles) {
    struct Case {
        std::string query;
        std::string rows;
    };
    // The clauses apply in the order SPLIT, GROUP, ORDER BY, START, LIMIT. For the rows 1 to 20,
    // ORDER BY x DESC gives 20 down to 1, START 5 drops 20 to 16, and LIMIT 10 keeps 15 to 6.
    // SPLIT makes one row for each element, so an empty array gives no row, while a value that is
    // no array, such as 5, passes through once. With two split fields the first one varies
    // slowest. START 4294967295 is the largest accepted count and simply leaves nothing.
    const std::vector<Case> cases = {
        {"SELECT * FROM [{x: 3}, {x: 1}, {x: 2}] ORDER BY x", "[{ x: 1 }, { x: 2 }, { x: 3 }]"},
        {"SELECT * FROM [{x: 3}, {x: 1}, {x: 2}] ORDER BY x DESC LIMIT 2", "[{ x: 3 }, { x: 2 }]"},
        {"SELECT * FROM " + numbered(1, 20) + " ORDER BY x DESC LIMIT 10 START 5",
         "[{ x: 15 }, { x: 14 }, { x: 13 }, { x: 12 }, { x: 11 }, { x: 10 }, { x: 9 }, "
         "{ x: 8 }, { x: 7 }, { x: 6 }]"},
        {"SELECT * FROM [1, 2, 3, 4] START 1 LIMIT 2", "[2, 3]"},
        {"SELECT * FROM [1, 2, 3] LIMIT 0", "[]"},
        {"SELECT * FROM [1, 2] START 4294967295", "[]"},
        // One source: START is dropped at the source and not again afterwards.
        {"SELECT * FROM 5 START 1", "[]"},
        {"SELECT * FROM 5 START 0", "[5]"},
        {"SELECT * FROM [{a: [1, 2, 3]}, {a: []}, {a: 5}] SPLIT a",
         "[{ a: 1 }, { a: 2 }, { a: 3 }, { a: 5 }]"},
        {"SELECT * FROM [{a: [1, 2], b: ['x', 'y', 'z']}] SPLIT a, b",
         "[{ a: 1, b: 'x' }, { a: 1, b: 'y' }, { a: 1, b: 'z' }, { a: 2, b: 'x' }, "
         "{ a: 2, b: 'y' }, { a: 2, b: 'z' }]"},
        {"SELECT * FROM [{a: [3, 1, 2]}] SPLIT a ORDER BY a DESC",
         "[{ a: 3 }, { a: 2 }, { a: 1 }]"},
        {"SELECT * FROM [{a: [3, 1, 2, 4]}] SPLIT a ORDER BY a START 1 LIMIT 2",
         "[{ a: 2 }, { a: 3 }]"},
        {"SELECT g, count() AS n FROM [{g: 'b'}, {g: 'a'}, {g: 'b'}] GROUP BY g",
         "[{ g: 'a', n: 1 }, { g: 'b', n: 2 }]"},
        // ORDER BY, START and LIMIT reach grouped rows.
        {"SELECT g, count() AS n FROM [{g: 'b'}, {g: 'a'}, {g: 'b'}] GROUP BY g ORDER BY n DESC",
         "[{ g: 'b', n: 2 }, { g: 'a', n: 1 }]"},
        {"SELECT g, count() AS n FROM [{g: 'b'}, {g: 'a'}, {g: 'c'}] GROUP BY g ORDER BY g DESC "
         "START 1 LIMIT 1",
         "[{ g: 'b', n: 1 }]"},
        // SPLIT reaches grouped rows too: each element counts in its own group.
        {"SELECT g, count() AS n FROM [{g: ['a', 'b']}, {g: ['b']}] SPLIT g GROUP BY g",
         "[{ g: 'a', n: 1 }, { g: 'b', n: 2 }]"},
        {"SELECT count() AS n FROM [{x: 1}, {x: 2}] GROUP ALL", "[{ n: 2 }]"},
        // Records the pipeline leaves out are not counted by START or LIMIT.
        {"SELECT * FROM [{skip: 1}, {x: 1}, {skip: 2}, {x: 2}, {x: 3}] START 1 LIMIT 1",
         "[{ x: 2 }]"},
        {"SELECT * FROM []", "[]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.query), c.rows) << c.query;
        // The second run forces the file-backed store on the same text, so any difference in
        // ordering or paging between the two stores fails on the query it concerns.
        EXPECT_EQ(run(c.query, true), c.rows) << c.query << " TEMPFILES";
    }
}

// A count must be an integer from 0 to 4294967295. 4294967296 is the first integer above that
// range, and fractions, strings, negative numbers and NONE are refused too. Zero passes, as the
// LIMIT 0 and START 0 cases of the previous test show.
TEST_F(OutputStage, StartAndLimitMustBeCounts) {
    struct Case {
        const char* query;
        const char* error;
    };
    // The message shows the raw value, so the string '5' appears without its quotes and looks like
    // a number, while the float 1.5 keeps its suffix as 1.5f.
    const std::vector<Case> cases = {
        {"SELECT * FROM [1] START -1",
         "Found -1 but the START clause must evaluate to a positive integer"},
        {"SELECT * FROM [1] START 4294967296",
         "Found 4294967296 but the START clause must evaluate to a positive integer"},
        {"SELECT * FROM [1] START 1.5",
         "Found 1.5f but the START clause must evaluate to a positive integer"},
        {"SELECT * FROM [1] START '5'",
         "Found 5 but the START clause must evaluate to a positive integer"},
        {"SELECT * FROM [1] LIMIT 4294967296",
         "Found 4294967296 but the LIMIT clause must evaluate to a positive integer"},
        {"SELECT * FROM [1] LIMIT 'ten'",
         "Found ten but the LIMIT clause must evaluate to a positive integer"},
        {"SELECT * FROM [1] LIMIT -1",
         "Found -1 but the LIMIT clause must evaluate to a positive integer"},
        {"SELECT * FROM [1] LIMIT NONE",
         "Found NONE but the LIMIT clause must evaluate to a positive integer"},
        // A FETCH item that names no path fails the statement.
        {"SELECT * FROM [1] FETCH type::fields(1)", "Cannot convert from '1' to 'Vec<Value>'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.query), std::string("error: ") + c.error) << c.query;
    // Values that hold no record id are left as they are.
    EXPECT_EQ(run("SELECT * FROM [1, { x: 2 }] FETCH x"), "[1, { x: 2 }]");
    // The sum 4294967295 + 2 is 4294967297, which does not fit 32 bits. Wrapped, it would be 1:
    // collection would stop after the first record and START 2 would then leave no row, instead of
    // the 3 expected here.
    EXPECT_EQ(run("SELECT * FROM [1, 2, 3] LIMIT 4294967295 START 2"), "[3]");
}

// Plain EXPLAIN lists the sources and the collector without reading a record. EXPLAIN FULL runs
// the iteration and adds what happened: the record strategy, any early skip or cancel, and a count
// in place of the rows.
TEST_F(OutputStage, ExplainDescribesTheSourcesAndTheStore) {
    struct Case {
        const char* query;
        const char* report;
    };
    // The first case holds a record that would fail if it were read, so its clean report proves
    // that nothing ran. In the ordered case the collector's limit is 2, START 1 plus LIMIT 1: both
    // rows must be held until sorting is done, then START drops one and the count is 1. That case
    // has no StartLimitStrategy entry, because ORDER BY over plain values needs every record and
    // nothing can be skipped or cancelled early.
    const std::vector<Case> cases = {
        {"SELECT * FROM [1, {fail: 'never read'}] EXPLAIN",
         "[{ detail: { value: 1 }, operation: 'Iterate Value' }, "
         "{ detail: { value: { fail: 'never read' } }, operation: 'Iterate Value' }, "
         "{ detail: { type: 'Memory' }, operation: 'Collector' }]"},
        {"SELECT * FROM 5 LIMIT 1 EXPLAIN FULL",
         "[{ detail: { value: 5 }, operation: 'Iterate Value' }, "
         "{ detail: { type: 'Memory' }, operation: 'Collector' }, "
         "{ detail: { type: 'KeysAndValues' }, operation: 'RecordStrategy' }, "
         "{ detail: { CancelOnLimit: 1 }, operation: 'StartLimitStrategy' }, "
         "{ detail: { count: 1 }, operation: 'Fetch' }]"},
        {"SELECT * FROM [3, 1, 2] ORDER BY x LIMIT 1 START 1 EXPLAIN FULL",
         "[{ detail: { value: 3 }, operation: 'Iterate Value' }, "
         "{ detail: { value: 1 }, operation: 'Iterate Value' }, "
         "{ detail: { value: 2 }, operation: 'Iterate Value' }, "
         "{ detail: { limit: 2, type: 'MemoryOrderedLimit' }, operation: 'Collector' }, "
         "{ detail: { type: 'KeysAndValues' }, operation: 'RecordStrategy' }, "
         "{ detail: { count: 1 }, operation: 'Fetch' }]"},
        // EXPLAIN FULL does not fetch.
        {"SELECT * FROM [1, 2] FETCH x EXPLAIN FULL",
         "[{ detail: { value: 1 }, operation: 'Iterate Value' }, "
         "{ detail: { value: 2 }, operation: 'Iterate Value' }, "
         "{ detail: { type: 'Memory' }, operation: 'Collector' }, "
         "{ detail: { type: 'KeysAndValues' }, operation: 'RecordStrategy' }, "
         "{ detail: { count: 2 }, operation: 'Fetch' }]"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.query), c.report) << c.query;
    // With TEMPFILES, Fetch counts every record written: START and LIMIT come at read-back.
    EXPECT_EQ(run("SELECT * FROM [1, 2, 3] LIMIT 1 EXPLAIN FULL", true),
              "[{ detail: { value: 1 }, operation: 'Iterate Value' }, "
              "{ detail: { value: 2 }, operation: 'Iterate Value' }, "
              "{ detail: { value: 3 }, operation: 'Iterate Value' }, "
              "{ detail: { type: 'TempFiles' }, operation: 'Collector' }, "
              "{ detail: { type: 'KeysAndValues' }, operation: 'RecordStrategy' }, "
              "{ detail: { CancelOnLimit: 1 }, operation: 'StartLimitStrategy' }, "
              "{ detail: { count: 1 }, operation: 'Fetch' }]");
}

// The error takes the place of the rows, so {x: 1}, collected before the failure, does not appear
// in the outcome.
TEST_F(OutputStage, ADocumentFailureIsTheStatementsError) {
    // Kept although other records were collected; the later failure wins.
    EXPECT_EQ(run("SELECT * FROM [{x: 1}, {fail: 'first'}]"), "error: An error occurred: first");
    // The failure cancels the iteration: records after it are not read.
    EXPECT_EQ(run("SELECT * FROM [{fail: 'first'}, {fail: 'second'}]"),
              "error: An error occurred: first");
}

// UPSERT ... WHERE: the pipeline makes a record for a Yield and keeps stored records with x = 1.
Result<Value> upsert_where(const sql::Context&, const sql::Options&, const StatementView&,
                           ProcessedRecord r) {
    // The Yield case is decided first, so content is read only for records that come from the
    // store.
    if (r.generate_table) {
        sql::Object made;
        // The made record names its table, which lets a test tell a created row from a stored one
        // by its text alone.
        made.insert("made", Value(r.generate_table->c_str()));
        return Value(std::move(made));
    }
    const sql::Object* o = r.content.value().object();
    // Values that are no object and objects without x fall through to Ignore. If every stored
    // record does so, the iterator turns to its fallback source.
    if (o != nullptr && o->get("x") != nullptr && *o->get("x") == Value(1))
        return r.content.value();
    return Error(ErrorKind::Ignore);
}

// Leaves out every stored record, so an UPSERT with a WHERE clause is bound to reach the fallback,
// and fails there. This shows that an error raised while making the new record is reported like
// any other.
Result<Value> cannot_make(const sql::Context&, const sql::Options&, const StatementView&,
                          ProcessedRecord r) {
    if (r.generate_table) return Error::make(ErrorKind::Thrown, "cannot make");
    return Error(ErrorKind::Ignore);
}

// Statements over a table of a real store.
class StoredOutput : public kvs_test::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        ctx.set_services(services);
        // The namespace and database must match the ones in the keys that put writes, or a scan
        // would look in another place and find no records.
        opt.set_ns("n").set_db("d");
    }
    void TearDown() override {
        // run leaves its transaction open, so the last one is cancelled here. The pointer is null
        // if the test never called run, and the result of the cancel is dropped on purpose.
        if (tx_) (void)tx_->cancel();
    }
    // Writes the encoded value straight under the record's key in table t, without a statement or
    // the pipeline. A second put with the same id replaces the first value, which the UPSERT test
    // uses to take away its match.
    void put(int64_t id, const std::string& value) {
        const Value v = parse_value(value);
        auto bytes = revision::to_bytes(v).value();
        load({{kvs::to_key(key::thing::Thing("n", "d", "t", sql::Id::number(id)).encode().value()),
               std::string(bytes.begin(), bytes.end())}});
    }
    template <typename S>
    std::string run(const S& s, Iterator::RecordRunner runner) {
        // Each run opens a new transaction, so it sees the records put since the run before it.
        tx_ = kvs::Transaction::make(begin(true));
        // The transaction must be in the context before targets are prepared, since choosing a
        // scan direction asks the store whether it can read backward.
        ctx.set_transaction(tx_);
        const StatementView view = StatementView::of(s);
        Iterator it;
        it.set_record_runner(runner);
        TableScanPlanner planner(GrantedPermission::Full);
        const StatementContext sc{ctx, opt, view};
        auto limit = it.setup_limit(ctx, opt, view);
        if (!limit) return "error: " + limit.error().message();
        for (const Value& w : s.what.items) {
            auto ok = it.prepare(planner, sc, w.compute(ctx, opt, nullptr).value());
            if (!ok) return "error: " + ok.error().message();
        }
        return outcome(it.output(ctx, opt, view, RecordStrategy::KeysAndValues));
    }
    // The text must begin with an UPSERT statement: the first statement is taken, and std::get
    // throws if it is of another kind.
    std::string upsert(const std::string& text, Iterator::RecordRunner runner = &upsert_where) {
        auto q = syn::parse(text);
        EXPECT_TRUE(q.has_value()) << text;
        return run(std::get<sql::UpsertStatement>(q->statements.at(0).v), runner);
    }
    std::string select(const std::string& text) { return run(parse_select(text), &project); }

    AggregateServices services;
    sql::Context ctx;
    sql::Options opt;
    std::shared_ptr<kvs::Transaction> tx_;
};

// The scan comes first and the fallback runs when it keeps nothing. An empty table and a table
// holding just x = 2 both give a made record. Once record 2 has x = 1 it is returned and nothing
// is made. The runners return values without storing them, so the table holds exactly what put
// wrote.
TEST_F(StoredOutput, UpsertMakesARecordOnlyWhenNoneMatches) {
    EXPECT_EQ(upsert("UPSERT t WHERE x = 1"), "[{ made: 't' }]");
    put(1, "{ x: 2 }");
    EXPECT_EQ(upsert("UPSERT t WHERE x = 1"), "[{ made: 't' }]");
    put(2, "{ x: 1 }");
    EXPECT_EQ(upsert("UPSERT t WHERE x = 1"), "[{ x: 1 }]");
    put(2, "{ x: 3 }");
    EXPECT_EQ(upsert("UPSERT t WHERE x = 1", &cannot_make),
              "error: An error occurred: cannot make");
}

TEST_F(StoredOutput, TableScansApplyStartAndLimit) {
    for (int64_t i = 1; i <= 6; ++i) put(i, "{ n: " + std::to_string(i) + " }");
    // Without a WHERE clause START is dropped at the source and the scan stops at LIMIT.
    EXPECT_EQ(select("SELECT * FROM t LIMIT 2 START 3"), "[{ n: 4 }, { n: 5 }]");
    // START 3 is dropped at the source, so collection has to reach just 2 rows and not 5. The
    // report shows both decisions, and the count is 2 because the scan ends after n = 5.
    EXPECT_EQ(select("SELECT * FROM t LIMIT 2 START 3 EXPLAIN FULL"),
              "[{ detail: { direction: 'forward', table: 't' }, operation: 'Iterate Table' }, "
              "{ detail: { type: 'Memory' }, operation: 'Collector' }, "
              "{ detail: { type: 'KeysAndValues' }, operation: 'RecordStrategy' }, "
              "{ detail: { CancelOnLimit: 2, SkipStart: 3 }, operation: 'StartLimitStrategy' }, "
              "{ detail: { count: 2 }, operation: 'Fetch' }]");
    // Ordering needs the whole table: 6 down to 1 is sorted first, START 1 drops 6, and LIMIT 2
    // keeps 5 and 4.
    EXPECT_EQ(select("SELECT * FROM t ORDER BY n DESC LIMIT 2 START 1"), "[{ n: 5 }, { n: 4 }]");
    // The end of the range is excluded, so t:2..4 reads records 2 and 3.
    EXPECT_EQ(select("SELECT * FROM t:2..4 ORDER BY n DESC"), "[{ n: 3 }, { n: 2 }]");
    EXPECT_EQ(select("SELECT count() AS c FROM t GROUP ALL"), "[{ c: 6 }]");
}

}  // namespace
}  // namespace dbs_test
