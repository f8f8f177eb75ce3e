// The plan chosen for a table target over a store that holds the table's index and field
// definitions: sources with their direction, record strategy and reason, the iteration
// stages, the permission check, and the refusals with their messages.

#include <fmt/format.h>

#include "engine/dbs/explain.hpp"
#include "engine/dbs/results.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "tests/engine/dbs/planner/planner_test_util.hpp"

namespace planner_test {
namespace {

// Each test plans one query's target and compares the result as short text. plan() opens a fresh
// transaction, parses the query, checks the permission, asks a new planner for the sources and
// copies out sources, fallback reasons and stages. It leaves planner_, view_ and stm_ in the
// fixture, so a test can go on to add a second target, explain the plan or run the operator
// against the same planner. Definitions have to be stored before plan() is called. Reasons add up
// within one planner, but the next plan() starts without them.
Defs schema() {
    return {{index("ix_a", "t", {"a"}), index("ix_bc", "t", {"b", "c"}), index("ix_count", "t", {}),
             index("ix_name", "person", {"name"})},
            {field("t", "author", record_of({"person"}))},
            {}};
}

// A value other than Count or KeysOnly is printed as KeysAndValues.
std::string strategy_name(RecordStrategy s) {
    switch (s) {
        case RecordStrategy::Count:
            return "Count";
        case RecordStrategy::KeysOnly:
            return "KeysOnly";
        default:
            return "KeysAndValues";
    }
}

// One line per source: "table <name> <strategy> <direction>".
std::string describe(const std::vector<Iterable>& sources) {
    // Sources are joined without a separator, so an expected text fits one source. An empty list
    // gives the "" that a denied target expects. Only a table shows its direction, which is why
    // ORDER BY a and ORDER BY a DESC expect the same index text.
    std::string out;
    for (const Iterable& s : sources) {
        if (const auto* t = s.get_if<Iterable::Table>())
            out += fmt::format("table {} {} {}", t->table, strategy_name(t->strategy),
                               t->direction == ScanDirection::Forward ? "forward" : "backward");
        else if (const auto* ix = s.get_if<Iterable::Index>())
            out += fmt::format("index {} {} {}", ix->table, ix->ref, strategy_name(ix->strategy));
        else
            out += "other";
    }
    return out;
}

// The stages in order, separated by commas. A stage that is neither Iterate nor CollectKnn is
// printed as BuildKnn.
std::string stages(const std::vector<IterationStage>& list) {
    std::string out;
    for (const IterationStage& s : list) {
        if (!out.empty()) out += ",";
        out += std::holds_alternative<IterationStage::Iterate>(s.v)      ? "Iterate"
               : std::holds_alternative<IterationStage::CollectKnn>(s.v) ? "CollectKnn"
                                                                         : "BuildKnn";
    }
    return out;
}

class Plans : public PlannerTest {
  protected:
    void SetUp() override {
        // The base set-up comes first: it prepares the store and selects namespace n and database
        // d, the ones define() writes its keys under.
        PlannerTest::SetUp();
        define(schema());
        ctx.add_value("obj", dbs_test::parse_value("{ x: 5 }"));
    }
};

TEST_F(Plans, SourcesCarryStrategyDirectionAndReason) {
    struct Case {
        const char* query;
        const char* source;
        const char* reason;  // "" for none
    };
    // The number in "index t 0" is the source's reference to an executor entry, not the index's
    // place in the schema: ix_count is defined third and still shows 0. Counting has several
    // outcomes: GROUP ALL lets an index answer with Count, a bare count() without it scans
    // KeysOnly, and selecting a as well needs KeysAndValues.
    const Case cases[] = {
        {"SELECT * FROM t", "table t KeysAndValues forward", ""},
        {"SELECT * FROM t WHERE a = 1", "index t 0 KeysAndValues", ""},
        {"SELECT * FROM t WITH NOINDEX WHERE a = 1", "table t KeysAndValues forward",
         "WITH NOINDEX"},
        {"SELECT * FROM t WITH INDEX ix_a WHERE a = 1", "index t 0 KeysAndValues", ""},
        {"SELECT * FROM t WHERE a = { x: 1 }", "table t KeysAndValues forward",
         "Unsupported value: { x: 1 }"},
        {"SELECT * FROM t WHERE a = (SELECT * FROM u)", "table t KeysAndValues forward",
         "Unsupported subquery: (SELECT * FROM u)"},
        {"SELECT * FROM t WHERE !a = 1", "table t KeysAndValues forward",
         "unary expressions not supported"},
        // A computable operand that fails is the scan's business, not the planner's.
        {"SELECT * FROM t WHERE a = math::max([1])", "table t KeysAndValues forward",
         "Unsupported value: math::max([1])"},
        // The first unsupported operand in pre-order decides.
        {"SELECT * FROM t WHERE a = { x: 1 } OR b = <future> { 1 }",
         "table t KeysAndValues forward", "Unsupported value: { x: 1 }"},
        {"SELECT * FROM t ORDER BY id DESC", "table t KeysAndValues backward", ""},
        {"SELECT * FROM t ORDER BY id", "table t KeysAndValues forward", ""},
        {"SELECT * FROM t ORDER BY a DESC", "index t 0 KeysAndValues", ""},
        {"SELECT * FROM t ORDER BY a", "index t 0 KeysAndValues", ""},
        {"SELECT count() FROM t GROUP ALL", "index t 0 Count", ""},
        {"SELECT count() AS n FROM t", "table t KeysOnly forward", ""},
        {"SELECT count() FROM t ORDER BY RAND()", "table t KeysOnly forward", ""},
        {"SELECT count(), a FROM t GROUP ALL", "table t KeysAndValues forward", ""},
        {"SELECT count(), a FROM t GROUP BY a", "table t KeysAndValues forward", ""},
        {"SELECT count() FROM t WHERE a = 1 GROUP ALL", "index t 0 Count", ""},
        {"SELECT * FROM t WITH NOINDEX WHERE a = 1 ORDER BY id DESC",
         "table t KeysAndValues backward", "WITH NOINDEX"},
        {"DELETE t", "table t KeysAndValues forward", ""},
        {"UPDATE t SET x = 1", "table t KeysAndValues forward", ""},
        {"DELETE t WITH NOINDEX WHERE a = 1", "table t KeysAndValues forward", "WITH NOINDEX"},
        {"UPSERT t WITH NOINDEX SET x = 1 WHERE a = 1", "table t KeysAndValues forward",
         "WITH NOINDEX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Planned p = plan(c.query);
        // A failed plan carries nothing but its message, so the checks below would have nothing to
        // compare. The assertion ends the whole test, including the cases still to come.
        ASSERT_EQ(p.error, "");
        EXPECT_EQ(describe(p.sources), c.source);
        // The whole list is compared, so a reason must be recorded exactly once and a case with ""
        // must record none.
        const std::vector<std::string> reasons =
            *c.reason ? std::vector<std::string>{c.reason} : std::vector<std::string>{};
        EXPECT_EQ(p.fallbacks, reasons);
        EXPECT_EQ(stages(p.stages), "Iterate");
        EXPECT_EQ(planner_->executor("t")->table(), "t");
        // An index source names its entry; a scan leaves the executor without entries.
        EXPECT_EQ(planner_->executor("t")->entries().empty(),
                  p.sources.at(0).get_if<Iterable::Index>() == nullptr);
    }
}

TEST_F(Plans, ExplainShowsEachReasonAsAFallbackEntry) {
    // Reads planner_ at the time of the call, so after another plan() the same lambda explains the
    // new planner. The default statement gives the in-memory collector that closes each expected
    // text.
    const auto explain = [&](const std::vector<Iterable>& sources) {
        const sql::SelectStatement s;
        auto memory = Results::prepare(&s, std::nullopt, std::nullopt, ResultsConfig{});
        const sql::Explain plain{false};
        auto [p, runs] = ExplainPlan::build(&plain, sources, &*planner_, *memory);
        return std::move(*p).into_value().to_string();
    };
    // Not const, because the source of a second table is appended below.
    Planned p = plan("SELECT * FROM t WITH NOINDEX WHERE a = 1");
    ASSERT_EQ(p.error, "");
    const StatementContext sc{ctx, opt, view_};
    Iterator it;
    // Adds u to the same planner, which records a second reason, since WITH NOINDEX belongs to the
    // statement and not to one table. The permission is passed in directly, so no check runs for
    // u.
    ASSERT_TRUE(planner_->add_table_sources(sc, "u", GrantedPermission::Full, it).has_value());
    p.sources.push_back(it.sources().at(0));
    // Fallback entries follow all sources and come from the planner, not from the sources passed
    // in: the next expectation passes other sources and still shows both.
    EXPECT_EQ(explain(p.sources),
              "[{ detail: { direction: 'forward', table: 't' }, operation: 'Iterate Table' }, "
              "{ detail: { direction: 'forward', table: 'u' }, operation: 'Iterate Table' }, "
              "{ detail: { reason: 'WITH NOINDEX' }, operation: 'Fallback' }, "
              "{ detail: { reason: 'WITH NOINDEX' }, operation: 'Fallback' }, "
              "{ detail: { type: 'Memory' }, operation: 'Collector' }]");
    // An index source of a planned table whose executor lacks the entry shows plan NONE; one
    // of a table without executor shows no plan.
    EXPECT_EQ(explain({Iterable{Iterable::Index{"t", 3, RecordStrategy::KeysOnly}},
                       Iterable{Iterable::Index{"v", 0, RecordStrategy::KeysOnly}}}),
              "[{ detail: { plan: NONE, table: 't' }, operation: 'Iterate Index Keys' }, "
              "{ detail: { table: 'v' }, operation: 'Iterate Index Keys' }, "
              "{ detail: { reason: 'WITH NOINDEX' }, operation: 'Fallback' }, "
              "{ detail: { reason: 'WITH NOINDEX' }, operation: 'Fallback' }, "
              "{ detail: { type: 'Memory' }, operation: 'Collector' }]");
    // Replaces the planner, and with it the two reasons, so the explanation below has no Fallback
    // entry.
    p = plan("SELECT * FROM t WHERE a = 1");
    ASSERT_EQ(p.error, "");
    // Reference 0 is looked up in the executor of t, whose entry supplies the index, operator and
    // value shown as the plan.
    EXPECT_EQ(explain(p.sources),
              "[{ detail: { plan: { index: 'ix_a', operator: '=', value: 1 }, table: 't' }, "
              "operation: 'Iterate Index' }, { detail: { type: 'Memory' }, operation: "
              "'Collector' }]");
}

TEST_F(Plans, NearestNeighboursWithoutAnIndexCollectFirst) {
    // Nothing indexes v, but the named distance is enough to measure each record in a scan.
    Planned p = plan("SELECT * FROM t WHERE v <|2, EUCLIDEAN|> [1, 2]");
    ASSERT_EQ(p.error, "");
    // Iterate is not listed here. The vector index test below builds that stage itself from the
    // result of build_knn_results().
    EXPECT_EQ(stages(p.stages), "CollectKnn,BuildKnn");
    // Without a distance only a vector index could measure, and there is none.
    p = plan("SELECT * FROM t WHERE v <|2|> [1, 2]");
    EXPECT_EQ(p.error, "There was no suitable index supporting the expression: v <|2|> [1, 2]");
}

// Both fields have a vector index, yet the plan is a table scan in two stages. The queries name no
// distance, so the ranking has to come from the index definition.
TEST_F(Plans, VectorIndexesWithoutTheirReadersMeasureEveryRecord) {
    sql::MTreeParams manhattan;
    manhattan.dimension = 2;
    manhattan.distance.v = sql::Distance::Manhattan{};
    // The distance stays at its default, which the h case relies on to rank the two records as
    // Euclid does.
    sql::HnswParams euclid;
    euclid.dimension = 2;
    define(
        {{index_of(manhattan, "ix_m", "t", {"m"}), index_of(euclid, "ix_h", "t", {"h"})}, {}, {}});
    struct Case {
        const char* query;
        const char* field;
        int64_t kept;  // the nearest of the two records by the index's distance
    };
    // [1, 1] is nearer by Euclid, [0, 1.9] by Manhattan.
    const Case cases[] = {
        {"SELECT * FROM t WHERE m <|1|> [0, 0]", "m", 2},
        {"SELECT * FROM t WHERE h <|1,10|> [0, 0]", "h", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Planned p = plan(c.query);
        ASSERT_EQ(p.error, "");
        EXPECT_EQ(describe(p.sources), "table t KeysAndValues forward");
        EXPECT_EQ(stages(p.stages), "CollectKnn,BuildKnn");
        // Taken after plan(), which fills view_ for this query. The next plan() replaces both the
        // view and the statement.
        const auto& cond = **view_.cond->get_if<sql::Box<sql::Expression>>();
        // Evaluates the condition for one record in the given stage. Both operand values are
        // empty, so the record's vector can come only from the cursor's document.
        const auto apply = [&](int64_t id, const IterationStage& stage) {
            const sql::Thing rid{"t", sql::Id::number(id)};
            // Doubled braces are literal ones in fmt: for field m and id 1 the text is "{ m: [1,
            // 1] }".
            const Value doc = dbs_test::parse_value(
                fmt::format("{{ {}: {} }}", c.field, id == 1 ? "[1, 1]" : "[0, 1.9]"));
            // Holds the addresses of rid and doc, so both must outlive the operator call.
            const sql::CursorDoc cursor{&rid, &doc};
            return dbs_test::outcome(index_operator(cond, Value(), Value(), ctx, opt, &cursor,
                                                    {&*planner_, nullptr, {}, &stage}));
        };
        // While collecting, the operator answers true for both records, even the one that is
        // dropped later.
        const IterationStage collect{IterationStage::CollectKnn{}};
        EXPECT_EQ(apply(1, collect), "true");
        EXPECT_EQ(apply(2, collect), "true");
        // Must follow both collecting calls, because the result is built from the records offered
        // so far.
        const IterationStage iterate{IterationStage::Iterate{planner_->build_knn_results()}};
        // With one neighbour asked for, exactly one record passes. From [0, 0], Euclid gives about
        // 1.41 for [1, 1] and 1.9 for [0, 1.9], so h keeps record 1. Manhattan gives 2 and 1.9, so
        // m keeps record 2.
        EXPECT_EQ(apply(1, iterate), c.kept == 1 ? "true" : "false");
        EXPECT_EQ(apply(2, iterate), c.kept == 2 ? "true" : "false");
    }
}

TEST_F(Plans, RefusalsCarryTheirMessages) {
    struct Case {
        const char* query;
        const char* error;
    };
    // A string is refused as a whole, with the value in the message. In an array the first bad
    // element is reported through its own conversion error.
    const Case cases[] = {
        {"SELECT * FROM t WHERE v <|2, EUCLIDEAN|> 'abc'",
         "The value cannot be converted to a vector: 'abc'"},
        {"SELECT * FROM t WHERE v <|2, EUCLIDEAN|> [1, true]",
         "The value cannot be converted to a vector: Cannot convert from 'true' to 'Number'"},
        // Array operands are computed when planned; their errors end the statement.
        {"SELECT * FROM t WHERE a IN [math::max([1])]",
         "There was a problem running the math::max() function. no such builtin function found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(plan(c.query).error, c.error);
    }
    opt.set_ns(std::nullopt);
    EXPECT_EQ(plan("SELECT * FROM t").error, "Specify a namespace to use");
    // Puts the namespace back, so that the database is the only thing missing.
    opt.set_ns("n").set_db(std::nullopt);
    EXPECT_EQ(plan("SELECT * FROM t").error, "Specify a database to use");
}

TEST_F(Plans, PermissionsFollowTheTableClauseForTheStatementKind) {
    // Select, update and delete each get a different kind of permission, so a lookup of the wrong
    // clause changes the result.
    sql::DefineTableStatement tb;
    tb.name = "t";
    tb.permissions.select.v = sql::Permission::Specific{dbs_test::parse_value("a = 1")};
    tb.permissions.update.v = sql::Permission::None{};
    tb.permissions.delete_.v = sql::Permission::Full{};
    define({{}, {}, {tb}});
    struct Case {
        const char* query;
        GrantedPermission granted;
        const char* source;
    };
    // Without permissions the count query is served by an index with Count. Under a Specific
    // permission it becomes a full scan with values, as the condition a = 1 has to be tested on
    // each record.
    const Case cases[] = {
        {"SELECT count() FROM t GROUP ALL", GrantedPermission::Specific,
         "table t KeysAndValues forward"},
        {"SELECT * FROM t", GrantedPermission::Specific, "table t KeysAndValues forward"},
        {"UPDATE t SET x = 1", GrantedPermission::None, ""},
        {"DELETE t", GrantedPermission::Full, "table t KeysAndValues forward"},
    };
    // The clauses count only while this is on. The end of the test turns it off and gets Full for
    // the UPDATE that is denied here.
    opt.set_auth_enabled(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Planned p = plan(c.query);
        ASSERT_EQ(p.error, "");
        EXPECT_EQ(p.granted, c.granted);
        EXPECT_EQ(p.specific, c.granted == GrantedPermission::Specific);
        // For None, plan() never asks for sources, so the text is empty.
        EXPECT_EQ(describe(p.sources), c.source);
    }
    // A table that does not exist is planned, not refused.
    EXPECT_EQ(plan("SELECT * FROM nothing", "nothing").granted, GrantedPermission::Full);
    // Without permission checks no definition decides.
    opt.set_auth_enabled(false);
    const Planned p = plan("UPDATE t SET x = 1");
    EXPECT_EQ(p.granted, GrantedPermission::Full);
    EXPECT_EQ(describe(p.sources), "table t KeysAndValues forward");
}

TEST_F(Plans, TableScansReadAtTheStatementsVersion) {
    // Run for its side effects: it leaves the planner and view that the versioned call below uses.
    ASSERT_EQ(plan("SELECT * FROM t").error, "");
    // A fresh iterator, so the size check counts only the source added by the next call.
    Iterator it;
    ASSERT_TRUE(planner_
                    ->add_table_sources(StatementContext{ctx, opt, view_, 42}, "t",
                                        GrantedPermission::Full, it)
                    .has_value());
    ASSERT_EQ(it.sources().size(), 1u);
    EXPECT_EQ(it.sources()[0].get_if<Iterable::Table>()->version, 42u);
}

TEST_F(Plans, ALaterTargetOfTheSameTableReplacesItsExecutor) {
    ASSERT_EQ(plan("SELECT * FROM t WITH NOINDEX WHERE v <|2, EUCLIDEAN|> [1, 2]").error, "");
    const StatementContext sc{ctx, opt, view_};
    Iterator it;
    // Kept only to compare addresses. It is not read through once the second call has replaced the
    // executor.
    const PlannedExecutor* first = planner_->executor("t");
    ASSERT_TRUE(planner_->add_table_sources(sc, "t", GrantedPermission::Full, it).has_value());
    EXPECT_NE(planner_->executor("t"), first);
    // The executor is replaced but the reasons are not: each of the two calls leaves its own.
    EXPECT_EQ(planner_->fallbacks(), (std::vector<std::string>{"WITH NOINDEX", "WITH NOINDEX"}));
    EXPECT_EQ(it.sources().size(), 1u);
}

}  // namespace
}  // namespace planner_test
