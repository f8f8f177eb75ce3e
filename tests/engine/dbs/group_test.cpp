/*
 * Turns documents into grouped rows and checks their values, their order and the errors on the
 * way. A document is first projected with grouping on, which leaves the argument of an aggregate
 * in the row; push then adds the row to its group, and output finishes the aggregates and returns
 * one row per group in key order. When the grouping runs inside a Results store, finish_group must
 * come after the last push and before take. The folded aggregates are also compared with totals
 * kept separately over generated documents, and the division behind the mean is tested alone.
 */
#include "engine/dbs/group.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "aggregate_test_util.hpp"
#include "dbs_test_util.hpp"
#include "engine/dbs/fields.hpp"
#include "engine/dbs/results.hpp"
#include "engine/sql/syntax/statements/select.hpp"

namespace engine::dbs {
namespace {

using dbs_test::outcome;
using dbs_test::parse_value;
using sql::Value;

using dbs_test::parse_select;

class Grouping : public testing::Test {
  protected:
    Grouping() { ctx.set_services(services); }

    // The SELECT's rows as the projection makes them for grouping, pushed one by one, then
    // the grouped rows; or the first error.
    Result<std::vector<Value>> group(const sql::SelectStatement& s,
                                     const std::vector<Value>& docs) {
        // A new collector for each call, so no group carries over from one query to the next.
        GroupCollector g(s);
        for (const Value& d : docs) {
            const sql::CursorDoc doc{nullptr, &d};
            // With true as the last argument, math::sum(v) for v = 2 puts 2 into the row, and the
            // adding up is left to the collector. The row owns its data, so the cursor document
            // may end with this round of the loop.
            Value row = QVR_TRY(compute_fields(s.expr, ctx, opt, &doc, true));
            QVR_CHECK(g.push(ctx, opt, RecordStrategy::KeysAndValues, std::move(row)));
        }
        return g.output(ctx, opt);
    }

    std::string run(const std::string& query, const std::string& docs) {
        // The text must be an array, because its items are used without a check. It is kept in a
        // variable since group reads the items by reference.
        const Value list = parse_value(docs);
        auto rows = group(parse_select(query), list.array()->items);
        if (!rows.has_value()) return "error: " + rows.error().message();
        return Value(sql::Array(std::move(*rows))).to_string();
    }

    // Stands before ctx so that it is constructed first and destroyed last; the constructor body
    // hands it to the context once both exist.
    dbs_test::AggregateServices services;
    sql::Context ctx;
    sql::Options opt;
};

struct GroupCase {
    const char* query;
    const char* docs;
    const char* expected;
};

// No rows means no groups, so GROUP ALL over an empty list gives [] and not a total of 0. For
// SPLIT the helper does nothing itself: the collector splits each row as it is pushed, so the two
// rows with 'a' give n: 2 and the empty array adds nothing.
TEST_F(Grouping, RowsOfEachGroupInKeyOrder) {
    // Values that are not numbers are passed over. For the means, (1 + 2) / 2 gives the float 1.5,
    // (2 + 4) / 2 stays the integer 3, and a group holding only 'x' divides 0 by 0. For the sums,
    // 2 + 1.5 gives 3.5 with 'a' left out, while a group with only NULL has the sum 0 and no
    // minimum or maximum. count(age > 18) counts the rows where the condition holds: 20 and 30,
    // but neither 10 nor the missing age.
    const GroupCase cases[] = {
        {"SELECT count() AS total FROM t GROUP ALL", "[{}, {}, {}, {}, {}]", "[{ total: 5 }]"},
        {"SELECT count() AS total FROM t GROUP ALL", "[]", "[]"},
        // Rows without the field group under NONE, which sorts first.
        {"SELECT country, count() AS n FROM t GROUP BY country",
         "[{ country: 'uk' }, { country: 'fr' }, {}, { country: 'uk' }]",
         "[{ country: NONE, n: 1 }, { country: 'fr', n: 1 }, { country: 'uk', n: 2 }]"},
        {"SELECT g, math::mean(v) AS m FROM t GROUP BY g",
         "[{ g: 1, v: 1 }, { g: 1, v: 2 }, { g: 2, v: 2 }, { g: 2, v: 4 }, { g: 3, v: 'x' }]",
         "[{ g: 1, m: 1.5f }, { g: 2, m: 3 }, { g: 3, m: -NaN }]"},
        {"SELECT g, math::sum(v) AS s, math::min(v) AS lo, math::max(v) AS hi FROM t GROUP BY g",
         "[{ g: 1, v: 2 }, { g: 1, v: 'a' }, { g: 1, v: 1.5f }, { g: 2, v: NULL }]",
         "[{ g: 1, hi: 2, lo: 1.5f, s: 3.5f }, { g: 2, hi: NONE, lo: NONE, s: 0 }]"},
        {"SELECT time::min(t) AS a, time::max(t) AS b FROM t GROUP ALL",
         "[{ t: d'2020-01-02T00:00:00Z' }, { t: 5 }, { t: d'2019-05-01T00:00:00Z' }]",
         "[{ a: d'2019-05-01T00:00:00Z', b: d'2020-01-02T00:00:00Z' }]"},
        {"SELECT count(age > 18) AS adults FROM t GROUP ALL",
         "[{ age: 20 }, { age: 10 }, { age: 30 }, {}]", "[{ adults: 2 }]"},
        // Not folded: called once per group over every value.
        {"SELECT g, math::median(v) AS m FROM t GROUP BY g",
         "[{ g: 1, v: 9 }, { g: 1, v: 1 }, { g: 1, v: 5 }]", "[{ g: 1, m: 5 }]"},
        // A plain field takes the group's first value that is not NONE.
        {"SELECT g, name FROM t GROUP BY g", "[{ g: 1 }, { g: 1, name: 'b' }, { g: 1, name: 'c' }]",
         "[{ g: 1, name: 'b' }]"},
        // A user-defined function of the same name is no aggregate: the first value is kept.
        {"SELECT fn::count(v) AS c FROM t GROUP ALL", "[{ v: 7 }, { v: 8 }]", "[{ c: 7 }]"},
        // Nested output idioms build nested objects; keys of several idioms.
        {"SELECT a.b AS x.y, count() AS n FROM t GROUP BY x.y",
         "[{ a: { b: 2 } }, { a: { b: 1 } }, { a: { b: 2 } }]",
         "[{ n: 1, x: { y: 1 } }, { n: 2, x: { y: 2 } }]"},
        {"SELECT a, b, count() AS n FROM t GROUP BY a, b",
         "[{ a: 1, b: 2 }, { a: 1, b: 1 }, { a: 1, b: 2 }, { a: 0, b: 9 }]",
         "[{ a: 0, b: 9, n: 1 }, { a: 1, b: 1, n: 1 }, { a: 1, b: 2, n: 2 }]"},
        // Split before grouping: each element of the split field forms its own row.
        {"SELECT tag, count() AS n FROM t SPLIT tag GROUP BY tag",
         "[{ tag: ['a', 'b'] }, { tag: ['a'] }, { tag: [] }]",
         "[{ n: 2, tag: 'a' }, { n: 1, tag: 'b' }]"},
    };
    for (const GroupCase& c : cases) EXPECT_EQ(run(c.query, c.docs), c.expected) << c.query;
}

TEST_F(Grouping, FieldsOfOneIdiomShareTheirState) {
    // Two plain fields of one idiom collect every value; two count() of one alias take the
    // count once, the second gets NONE.
    const sql::SelectStatement s =
        parse_select("SELECT a, a, count() AS n, count() AS n FROM t GROUP ALL");
    // The plan of the aggregates is fixed by the statement alone, so it can be read before any row
    // is pushed. In the output both count() fields write to n, and the NONE of the second replaces
    // the count taken by the first.
    const GroupCollector g(s);
    EXPECT_EQ(g.explain_idioms().to_string(), "{ a: ['array'], n: ['count'] }");
    EXPECT_EQ(
        run("SELECT a, a, count() AS n, count() AS n FROM t GROUP ALL", "[{ a: 1 }, { a: 2 }]"),
        "[{ a: 1, n: NONE }]");
}

TEST_F(Grouping, CountingScanPushesOneNumber) {
    const sql::SelectStatement s = parse_select("SELECT count() AS total FROM t GROUP ALL");
    // Zero is the telling case: a pushed count of 0 makes a group and gives total: 0, whereas a
    // collector that was pushed nothing returns no row at all.
    for (int64_t n : {0, 7}) {
        GroupCollector g(s);
        // Under the Count strategy the pushed value is the number of rows itself, not an object
        // with fields.
        ASSERT_TRUE(g.push(ctx, opt, RecordStrategy::Count, Value(n)).has_value());
        // transform wraps the rows into one array value that outcome can print; an error passes
        // through untouched.
        EXPECT_EQ(outcome(g.output(ctx, opt).transform(
                      [](auto rows) { return Value(sql::Array(std::move(rows))); })),
                  "[{ total: " + std::to_string(n) + " }]");
    }
}

TEST_F(Grouping, FailuresEndThePushOrTheOutput) {
    // A sum past the Int range fails the push; an unknown aggregate fails at output, and no
    // row of any group is returned.
    EXPECT_EQ(run("SELECT g, math::sum(v) AS s FROM t GROUP BY g",
                  "[{ g: 1, v: 9223372036854775807 }, { g: 1, v: 1 }]"),
              "error: Cannot perform addition with '9223372036854775807' and '1'");
    // The single values are accepted by push, and the function is looked up only when output calls
    // it over the collected group.
    EXPECT_EQ(run("SELECT math::stddev(v) AS s FROM t GROUP ALL", "[{ v: 1 }, { v: 2 }]"),
              "error: There was a problem running the math::stddev() function. no such builtin "
              "function found");
}

TEST_F(Grouping, OrderByAndStartLimitApplyToGroupedRows) {
    const sql::SelectStatement s =
        parse_select("SELECT g, count() AS n FROM t GROUP BY g ORDER BY n DESC");
    auto store = Results::prepare(&s, std::nullopt, std::nullopt, ResultsConfig{});
    ASSERT_TRUE(store.has_value());
    ASSERT_EQ(store->kind(), ResultsKind::Group);
    // Groups 2 and 3 hold three rows each and keep their key order under the sort.
    for (int64_t g : {1, 2, 2, 3, 3, 3, 2}) {
        sql::Object row;
        row.insert("g", Value(g));
        // Stands for what count() puts into a projected row; the collector adds these up per
        // group.
        row.insert("n", Value(1));
        ASSERT_TRUE(store->push(ctx, opt, RecordStrategy::KeysAndValues, Value(std::move(row)))
                        .has_value());
    }
    // Seven rows were pushed, but len counts the groups.
    EXPECT_EQ(store->len(), 3u);
    // Replaces the group store by an ordered memory store that holds the finished rows. That is
    // why take works as usual from here on, and why ORDER BY can use n, a value that exists only
    // after grouping.
    ASSERT_TRUE(store->finish_group(ctx, opt, s).has_value());
    EXPECT_EQ(store->kind(), ResultsKind::MemoryOrdered);
    auto rows = store->take(sql::Context());
    ASSERT_TRUE(rows.has_value());
    // The sort by n descending gives the groups 2, 3, 1 with the counts 3, 3, 1. START 1 drops
    // group 2, and a limit of 5 is more than the two rows left.
    Results::apply_start_limit(*rows, 1, 5);
    EXPECT_EQ(Value(sql::Array(std::move(*rows))).to_string(), "[{ g: 3, n: 3 }, { g: 1, n: 1 }]");
}

// ---- aggregates against a reference over generated groups ----

struct Reference {
    int64_t rows = 0;
    bool any_number = false;
    // Set by the first float in a group, since one float among integers makes the whole sum a
    // float.
    bool float_sum = false;
    // Adds only the integers, exactly; fsum beside it adds every number as a double. Which of the
    // two is compared depends on float_sum.
    int64_t isum = 0;
    double fsum = 0;
    std::optional<double> lo, hi;
    // The divisor of the mean. It can be smaller than rows, because NULL, text and missing values
    // are not counted.
    int64_t numbers = 0;
    Value first;
};

TEST_F(Grouping, FoldedAggregatesMatchAReference) {
    const sql::SelectStatement s = parse_select(
        "SELECT g, count() AS n, math::sum(v) AS s, math::mean(v) AS m, math::min(v) AS lo, "
        "math::max(v) AS hi, w FROM t GROUP BY g");
    std::mt19937_64 rng(42);
    for (int round = 0; round < 20; ++round) {
        std::vector<Value> docs;
        // An ordered map, so walking it later meets the groups in the same ascending order as the
        // output.
        std::map<int64_t, Reference> ref;
        const int rows = static_cast<int>(rng() % 40);
        for (int i = 0; i < rows; ++i) {
            const int64_t g = static_cast<int64_t>(rng() % 5);
            sql::Object d;
            d.insert("g", Value(g));
            // Creates the entry even if the row turns out to have no v, because such a row still
            // forms a group and counts for count().
            Reference& r = ref[g];
            ++r.rows;
            Value v;
            switch (rng() % 6) {
                case 0:
                    v = Value(static_cast<int64_t>(rng() % 200) - 100);
                    break;
                case 1:
                    // Multiples of 1/8 between -60 and 64.875 have exact binary forms, so their
                    // sums are free of rounding and do not depend on the order of adding.
                    v = Value(static_cast<double>(rng() % 1000) / 8.0 - 60.0);
                    break;
                case 2:
                    v = Value(sql::Null{});
                    break;
                case 3:
                    v = Value("text");
                    break;
                default:
                    break;  // NONE: the field is missing
            }
            if (const sql::Number* n = v.number()) {
                const double x = n->to_float();
                if (n->is_int())
                    r.isum += n->int_value();
                else
                    r.float_sum = true;
                r.fsum += x;
                ++r.numbers;
                r.lo = r.lo ? std::min(*r.lo, x) : x;
                r.hi = r.hi ? std::max(*r.hi, x) : x;
            }
            if (!v.is_none()) {
                d.insert("v", v);
                // NULL counts as a first value here; only NONE is passed over.
                if (r.first.is_none()) r.first = v;
                // The same value under a plain field, so that one query checks the aggregates over
                // v and the first value rule on w.
                d.insert("w", v);
            }
            docs.push_back(Value(std::move(d)));
        }
        auto out = group(s, docs);
        ASSERT_TRUE(out.has_value()) << out.error().message();
        // Also holds for a round without documents, where both sides have no groups.
        ASSERT_EQ(out->size(), ref.size());
        size_t i = 0;
        for (const auto& [g, r] : ref) {
            const sql::Object& o = *(*out)[i++].object();
            SCOPED_TRACE(testing::Message() << "round " << round << " group " << g);
            EXPECT_EQ(o.get("g")->number()->int_value(), g);
            EXPECT_EQ(o.get("n")->number()->int_value(), r.rows);
            const sql::Number& sum = *o.get("s")->number();
            EXPECT_EQ(sum.is_float(), r.float_sum);
            if (r.float_sum) {
                EXPECT_DOUBLE_EQ(sum.to_float(), r.fsum);
            } else {
                EXPECT_EQ(sum.int_value(), r.isum);
            }
            const sql::Number& mean = *o.get("m")->number();
            if (r.numbers == 0) {
                EXPECT_TRUE(std::isnan(mean.to_float()));
            } else {
                EXPECT_DOUBLE_EQ(mean.to_float(), r.fsum / static_cast<double>(r.numbers));
            }
            // An integer sum that divides exactly gives an integer mean.
            EXPECT_EQ(mean.is_int(), !r.float_sum && r.numbers > 0 && r.isum % r.numbers == 0);
            if (r.lo) {
                EXPECT_DOUBLE_EQ(o.get("lo")->number()->to_float(), *r.lo);
                EXPECT_DOUBLE_EQ(o.get("hi")->number()->to_float(), *r.hi);
            } else {
                // A group without numbers may have the key missing or set to NONE; both pass.
                EXPECT_TRUE(o.get("lo") == nullptr || o.get("lo")->is_none());
                EXPECT_TRUE(o.get("hi") == nullptr || o.get("hi")->is_none());
            }
            const Value* w = o.get("w");
            EXPECT_EQ(w ? *w : Value(), r.first);
        }
    }
}

TEST(AggregateMean, IntegerSumsDivideExactlyOrGiveFloats) {
    struct Case {
        sql::Number sum;
        uint64_t count;
        const char* expected;
    };
    // 0 / 0 gives the processor's NaN, whose sign bit is set.
    const Case cases[] = {
        {sql::Number(3), 2, "1.5f"}, {sql::Number(6), 2, "3"},    {sql::Number(0), 0, "-NaN"},
        {sql::Number(-9), 3, "-3"},  {sql::Number(4.0), 2, "2f"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mean_of(c.sum, c.count).to_string(), c.expected) << c.sum.to_string();
}

}  // namespace
}  // namespace engine::dbs
