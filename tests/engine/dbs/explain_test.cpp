/*
 * Checks the value an EXPLAIN answers with: an array of entries, each an object with an operation
 * and its detail. The tests build plans piece by piece or through ExplainPlan::build, turn them
 * into a value and compare its text, so entry order and key order are both part of what is
 * expected. A fake planner stands in for index planning, and result stores made by
 * Results::prepare supply the collector entries. Converting a plan consumes it, so each
 * expectation works on a plan of its own.
 */
#include "engine/dbs/explain.hpp"

#include <gtest/gtest.h>

#include "dbs_test_util.hpp"
#include "engine/dbs/results.hpp"
#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/statements/select.hpp"

namespace engine::dbs {
namespace {

using sql::Value;

sql::Thing thing(const char* tb, int64_t id) {
    return sql::Thing{tb, sql::Id::number(id)};
}

// Takes the plan by value because into_value() consumes it; callers move theirs in and must not
// use it afterwards.
std::string text(ExplainPlan plan) {
    return std::move(plan).into_value().to_string();
}

// A planner with one executor, on table "t", whose entry 0 serves an index option and entry 1
// a range; entries beyond are NONE.
class FakePlanner final : public ExplainPlanner {
  public:
    std::vector<std::string> fallback_reasons() const override { return reasons; }
    // Two kinds of absence are kept apart. No value at all means that the table has no executor,
    // and the entry then has no plan key; an empty Value means that the executor has no such
    // entry, and shows as "plan: NONE".
    std::optional<Value> index_plan(std::string_view table, IteratorRef ref) const override {
        if (table != "t") return std::nullopt;
        if (ref == 0) return Value("option");
        // The range runs from 5, included, to 9, excluded; each flag follows the bound it belongs
        // to.
        if (ref == 1) return index_range_detail("ix", Value(5), true, Value(9), false);
        return Value();
    }
    // Empty unless a test fills it, in which case each reason becomes a Fallback entry of a plan
    // built with this planner.
    std::vector<std::string> reasons;
};

struct SourceCase {
    const char* what;
    Iterable source;
    const char* expected;
};

TEST(Explain, EntriesOfEverySource) {
    sql::Edges edges;
    edges.from = thing("person", 1);
    const FakePlanner planner;
    // Keys come out sorted, whatever order they were added in: detail stands before operation, and
    // direction before table. The record strategy shows in the operation's name for tables and
    // indexes: KeysOnly adds "Keys", Count adds "Count", and KeysAndValues adds nothing.
    const SourceCase cases[] = {
        {"value",
         {Iterable::Value{Value(3)}},
         "[{ detail: { value: 3 }, operation: 'Iterate Value' }]"},
        {"defer",
         {Iterable::Defer{thing("t", 1)}},
         "[{ detail: { thing: t:1 }, operation: 'Iterate Defer' }]"},
        {"yield",
         {Iterable::Yield{"t"}},
         "[{ detail: { table: 't' }, operation: 'Iterate Yield' }]"},
        {"thing",
         {Iterable::Thing{thing("t", 2)}},
         "[{ detail: { thing: t:2 }, operation: 'Iterate Thing' }]"},
        {"edges",
         {Iterable::Edges{edges}},
         "[{ detail: { from: person:1 }, operation: 'Iterate Edges' }]"},
        {"table",
         {Iterable::Table{"t", RecordStrategy::KeysAndValues, ScanDirection::Forward}},
         "[{ detail: { direction: 'forward', table: 't' }, operation: 'Iterate Table' }]"},
        {"table keys backward",
         {Iterable::Table{"t", RecordStrategy::KeysOnly, ScanDirection::Backward}},
         "[{ detail: { direction: 'backward', table: 't' }, operation: 'Iterate Table Keys' }]"},
        {"table count",
         {Iterable::Table{"t", RecordStrategy::Count, ScanDirection::Forward}},
         "[{ detail: { direction: 'forward', table: 't' }, operation: 'Iterate Table Count' }]"},
        {"range",
         {Iterable::Range{"t",
                          sql::IdRange{sql::Bound<sql::Id>::included(sql::Id::number(1)),
                                       sql::Bound<sql::Id>::excluded(sql::Id::number(5))},
                          RecordStrategy::KeysAndValues, ScanDirection::Forward}},
         "[{ detail: { direction: 'forward', range: 1..5, table: 't' }, operation: 'Iterate "
         "Range' }]"},
        {"mergeable",
         {Iterable::Mergeable{thing("t", 1), Value("x")}},
         "[{ detail: { thing: t:1, value: 'x' }, operation: 'Iterate Mergeable' }]"},
        {"relatable without data",
         {Iterable::Relatable{thing("a", 1), thing("e", 2), thing("b", 3), std::nullopt}},
         "[{ detail: { \"thing-1\": a:1, \"thing-2\": e:2, \"thing-3\": b:3 }, operation: "
         "'Iterate Relatable' }]"},
        {"relatable with data",
         {Iterable::Relatable{thing("a", 1), thing("e", 2), thing("b", 3), Value(true)}},
         "[{ detail: { \"thing-1\": a:1, \"thing-2\": e:2, \"thing-3\": b:3, value: true }, "
         "operation: 'Iterate Relatable' }]"},
        {"index option",
         {Iterable::Index{"t", 0, RecordStrategy::KeysAndValues}},
         "[{ detail: { plan: 'option', table: 't' }, operation: 'Iterate Index' }]"},
        {"index range",
         {Iterable::Index{"t", 1, RecordStrategy::Count}},
         "[{ detail: { plan: { from: { inclusive: true, value: 5 }, index: 'ix', to: { "
         "inclusive: false, value: 9 } }, table: 't' }, operation: 'Iterate Index Count' }]"},
        {"index beyond the entries",
         {Iterable::Index{"t", 7, RecordStrategy::KeysOnly}},
         "[{ detail: { plan: NONE, table: 't' }, operation: 'Iterate Index Keys' }]"},
        {"index without executor",
         {Iterable::Index{"u", 0, RecordStrategy::KeysAndValues}},
         "[{ detail: { table: 'u' }, operation: 'Iterate Index' }]"},
    };
    for (const SourceCase& c : cases) {
        // A plan gathers entries as sources are added, so each case needs a new one to get an
        // array of exactly one entry.
        ExplainPlan plan;
        plan.add_source(c.source, &planner);
        EXPECT_EQ(text(std::move(plan)), c.expected) << c.what;
    }
}

TEST(Explain, PlainAndFullPlans) {
    // A default SELECT has neither grouping nor ordering, so its results go to the plain Memory
    // store named in the Collector entries below.
    const sql::SelectStatement s;
    auto memory = Results::prepare(&s, std::nullopt, std::nullopt, ResultsConfig{});
    ASSERT_TRUE(memory.has_value());
    const std::vector<Iterable> sources = {
        {Iterable::Table{"person", RecordStrategy::KeysAndValues, ScanDirection::Forward}}};

    // No EXPLAIN clause: no plan, and the iteration runs.
    auto [none, runs] = ExplainPlan::build(nullptr, sources, nullptr, *memory);
    EXPECT_FALSE(none.has_value());
    EXPECT_TRUE(runs);

    const sql::Explain plain{false};
    // The second part of the result tells the caller whether to iterate. A plain EXPLAIN describes
    // the sources and the collector and leaves the records unread; with no planner there are no
    // Fallback entries either.
    auto [p, iterate] = ExplainPlan::build(&plain, sources, nullptr, *memory);
    ASSERT_TRUE(p.has_value());
    EXPECT_FALSE(iterate);
    EXPECT_EQ(text(std::move(*p)),
              "[{ detail: { direction: 'forward', table: 'person' }, operation: 'Iterate Table' "
              "}, { detail: { type: 'Memory' }, operation: 'Collector' }]");

    FakePlanner planner;
    planner.reasons = {"no index", "other"};
    const sql::Explain full{true};
    // With the full form the iteration runs too, so entries can still be added after build
    // returns. There are no sources here, which puts the planner's reasons first, in the order it
    // gave them, and then the collector.
    auto [f, full_runs] = ExplainPlan::build(&full, {}, &planner, *memory);
    ASSERT_TRUE(f.has_value());
    EXPECT_TRUE(full_runs);
    f->add_record_strategy(RecordStrategy::KeysOnly);
    f->add_start_limit(std::nullopt, std::nullopt);  // neither: no entry
    // The start comes first and the limit second: 4 becomes SkipStart and 10 becomes
    // CancelOnLimit, printed in key order.
    f->add_start_limit(uint64_t{4}, uint32_t{10});
    // A fetch count of zero is still listed, unlike the start and limit entry when neither is
    // given.
    f->add_fetch(0);
    EXPECT_EQ(text(std::move(*f)),
              "[{ detail: { reason: 'no index' }, operation: 'Fallback' }, { detail: { reason: "
              "'other' }, operation: 'Fallback' }, { detail: { type: 'Memory' }, operation: "
              "'Collector' }, { detail: { type: 'KeysOnly' }, operation: 'RecordStrategy' }, { "
              "detail: { CancelOnLimit: 10, SkipStart: 4 }, operation: 'StartLimitStrategy' }, { "
              "detail: { count: 0 }, operation: 'Fetch' }]");
}

TEST(Explain, CollectorOfEveryStore) {
    struct Case {
        const char* query;
        // Given to prepare() apart from the statement, so the case whose query says LIMIT 5 has to
        // repeat the 5 here.
        std::optional<uint32_t> limit;
        const char* expected;
    };
    // For a grouped query the detail lists, under each field's idiom, how its values are gathered.
    // Two fields sharing a name share one list, sorted by name and not by position: s holds
    // math::max before math::sum although the sum is selected first. A bare count() shows as
    // "count", one with an argument as "count+func", and math::median as "array".
    const Case cases[] = {
        {"SELECT * FROM t", {}, "{ type: 'Memory' }"},
        {"SELECT * FROM t ORDER BY RAND()", {}, "{ type: 'MemoryRandom' }"},
        {"SELECT * FROM t ORDER BY a", {}, "{ type: 'MemoryOrdered' }"},
        {"SELECT * FROM t ORDER BY a LIMIT 5", 5, "{ limit: 5, type: 'MemoryOrderedLimit' }"},
        {"SELECT count() AS n, math::sum(v) AS s, math::max(v) AS s, a, a, b, "
         "math::median(v) AS m, count(v) AS c FROM t GROUP BY a",
         {},
         "{ idioms: { a: ['array'], b: ['first'], c: ['count+func'], m: ['array'], n: ['count'], "
         "s: ['math::max', 'math::sum'] }, type: 'Group' }"},
        // The calls nested in one field are listed together under its idiom.
        {"SELECT math::max(v) - math::min(v) + count() AS d, <string>math::median(v) AS e, "
         "count() AS n FROM t GROUP ALL",
         {},
         "{ idioms: { d: ['count', 'math::max', 'math::min'], e: ['array'], n: ['count'] }, "
         "type: 'Group' }"},
    };
    for (const Case& c : cases) {
        auto q = syn::parse(c.query);
        ASSERT_TRUE(q.has_value()) << c.query;
        const auto& s = std::get<sql::SelectStatement>(q->statements.at(0).v);
        auto store = Results::prepare(&s, std::nullopt, c.limit, ResultsConfig{});
        ASSERT_TRUE(store.has_value()) << c.query;
        ExplainPlan plan;
        plan.add_collector(*store);
        const Value out = std::move(plan).into_value();
        // The plan holds just the collector, so its entry is at index 0; comparing the detail
        // alone keeps the cases short.
        EXPECT_EQ(out.array()->items.at(0).object()->get("detail")->to_string(), c.expected)
            << c.query;
    }
}

TEST(Explain, DetailObjects) {
    // A repeated key keeps the later value; the caller's bound value stays.
    EXPECT_EQ(Value(two_field_object("b", Value(1), "b", Value(2))).to_string(), "{ b: 2 }");
    // The bound is used again after the call: bound_object has to leave its array as it was, which
    // the second check confirms.
    const Value bound(sql::Array({Value(1)}));
    EXPECT_EQ(bound_object(bound, false).to_string(), "{ inclusive: false, value: [1] }");
    EXPECT_EQ(bound.to_string(), "[1]");
    ExplainPlan plan;
    // The type key is set from the first argument, and the pairs are applied after it, later ones
    // winning: k ends as 2, and the caller's own type replaces "X" with "again".
    plan.add_collector("X", {{"k", Value(1)}, {"k", Value(2)}, {"type", Value("again")}});
    EXPECT_EQ(text(std::move(plan)),
              "[{ detail: { k: 2, type: 'again' }, operation: 'Collector' }]");
}

}  // namespace
}  // namespace engine::dbs
