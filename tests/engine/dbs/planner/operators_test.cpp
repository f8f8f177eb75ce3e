// Operator expressions record by record: MATCHES and the nearest-neighbour operators through
// the table's executor (no full-text index, brute-force candidates over two passes), and the
// other operators with their short circuits.

#include <gmock/gmock.h>

#include "engine/dbs/planner/key_range.hpp"
#include "engine/dbs/planner/knn_search.hpp"
#include "engine/dbs/services.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "tests/engine/dbs/planner/planner_test_util.hpp"

namespace planner_test {
namespace {

class Operators : public PlannerTest {
  protected:
    const sql::Expression& condition() const {
        return **view_.cond->get_if<sql::Box<sql::Expression>>();
    }
    Result<Value> apply(const sql::Thing* rid, const Value* doc, const OperatorScope& scope) {
        const sql::CursorDoc cursor{rid, doc};
        return index_operator(condition(), Value(), Value(), ctx, opt, &cursor, scope);
    }
};

TEST_F(Operators, MatchesWithoutAFullTextIndexIsRefusedForARecordOfThePlannedTable) {
    ASSERT_EQ(plan("SELECT * FROM t WHERE a @@ 'x'").error, "");
    OperatorScope scope;
    scope.planner = &*planner_;
    const sql::Thing rid{"t", sql::Id::number(1)};
    const Value doc = dbs_test::parse_value("{ a: 'x' }");
    EXPECT_EQ(dbs_test::outcome(apply(&rid, &doc, scope)),
              "error: There was no suitable index supporting the expression: a @@ 'x'");
    // Without a record, or for a table the planner has no executor of, the answer is false.
    EXPECT_EQ(dbs_test::outcome(apply(nullptr, &doc, scope)), "false");
    const sql::Thing other{"u", sql::Id::number(1)};
    EXPECT_EQ(dbs_test::outcome(apply(&other, &doc, scope)), "false");
    EXPECT_EQ(dbs_test::outcome(apply(&rid, &doc, OperatorScope{})), "false");
}

TEST_F(Operators, BruteForceNeighboursAreMeasuredThenLookedUp) {
    ASSERT_EQ(plan("SELECT * FROM t WHERE v <|2, EUCLIDEAN|> [0, 0]").error, "");
    struct Rec {
        int64_t id;
        const char* doc;
        const char* measured;  // the answer of the collection pass
        const char* kept;      // the answer once the results are built
    };
    const Rec recs[] = {
        {1, "{ v: [1, 0] }", "true", "true"},
        // Dropped once record 4 comes nearer.
        {2, "{ v: [0, 2] }", "true", "false"},
        // Tied with the farthest kept when the list is full: not taken.
        {3, "{ v: [2, 0] }", "true", "false"},
        {4, "{ v: [0, 0.5] }", "true", "true"},
        {5, "{ v: [0, 0, 0] }", "false", "false"},
        {6, "{ v: 'abc' }", "false", "false"},
        {7, "{ w: [0, 0] }", "false", "false"},
    };
    const IterationStage collect{IterationStage::CollectKnn{}};
    for (const Rec& r : recs) {
        SCOPED_TRACE(r.id);
        const sql::Thing rid{"t", sql::Id::number(r.id)};
        const Value doc = dbs_test::parse_value(r.doc);
        EXPECT_EQ(dbs_test::outcome(apply(&rid, &doc, {&*planner_, nullptr, {}, &collect})),
                  r.measured);
    }
    const IterationStage iterate{IterationStage::Iterate{planner_->build_knn_results()}};
    const IterationStage no_results{IterationStage::Iterate{}};
    for (const Rec& r : recs) {
        SCOPED_TRACE(r.id);
        const sql::Thing rid{"t", sql::Id::number(r.id)};
        const Value doc = dbs_test::parse_value(r.doc);
        EXPECT_EQ(dbs_test::outcome(apply(&rid, &doc, {&*planner_, nullptr, {}, &iterate})),
                  r.kept);
        EXPECT_EQ(dbs_test::outcome(apply(&rid, &doc, {&*planner_, nullptr, {}, &no_results})),
                  "false");
    }
}

TEST_F(Operators, EvaluationFindsThePlannerTheStatementAttached) {
    const EngineServices engine;
    // The condition evaluated as a statement's WHERE would be, on record t:1.
    const auto where = [&](const sql::Context& parent, const PlannerHandleImpl* handle,
                           const char* doc) {
        sql::Context child(&parent);
        child.set_services(engine);
        if (handle != nullptr)
            child.set_planner(
                std::shared_ptr<const sql::PlannerHandle>(std::shared_ptr<void>(), handle));
        const sql::Thing rid{"t", sql::Id::number(1)};
        const Value d = dbs_test::parse_value(doc);
        const sql::CursorDoc cursor{&rid, &d};
        return dbs_test::outcome(view_.cond->compute(child, opt, &cursor));
    };
    ASSERT_EQ(plan("SELECT * FROM t WHERE a @@ 'x'").error, "");
    const PlannerHandleImpl matches(planner_);
    EXPECT_EQ(where(ctx, nullptr, "{ a: 'x' }"), "false");
    EXPECT_EQ(where(ctx, &matches, "{ a: 'x' }"),
              "error: There was no suitable index supporting the expression: a @@ 'x'");

    ASSERT_EQ(plan("SELECT * FROM t WHERE v <|1, EUCLIDEAN|> [0, 0] AND 1 = 1").error, "");
    const PlannerHandleImpl knn(planner_);
    const auto collect = knn.in_stage(IterationStage{IterationStage::CollectKnn{}});
    EXPECT_EQ(where(ctx, collect.get(), "{ v: [3, 4] }"), "true");
    EXPECT_EQ(where(ctx, collect.get(), "{ v: 'abc' }"), "false");
    const auto iterate =
        knn.in_stage(IterationStage{IterationStage::Iterate{planner_->build_knn_results()}});
    EXPECT_EQ(where(ctx, iterate.get(), "{ v: [3, 4] }"), "true");
    // A context below the one the planner was attached to sees it too, and a pass's context
    // runs its stage.
    sql::Context outer(&ctx);
    outer.set_planner(std::make_shared<const PlannerHandleImpl>(planner_));
    std::optional<sql::Context> own;
    const sql::Context& results_pass = context_in_stage(
        outer, IterationStage{IterationStage::Iterate{planner_->build_knn_results()}}, own);
    EXPECT_EQ(where(results_pass, nullptr, "{ v: [3, 4] }"), "true");
    std::optional<sql::Context> empty;
    const sql::Context& no_results =
        context_in_stage(outer, IterationStage{IterationStage::Iterate{}}, empty);
    EXPECT_EQ(where(no_results, nullptr, "{ v: [3, 4] }"), "false");
    std::optional<sql::Context> unused;
    EXPECT_EQ(&context_in_stage(ctx, IterationStage{IterationStage::CollectKnn{}}, unused), &ctx);
    EXPECT_FALSE(unused);
    // Without a stage the record is measured, as in the collection pass.
    EXPECT_EQ(where(ctx, &knn, "{ v: [3, 4] }"), "true");
}

TEST(EqualKeyLists, EveryKeyFormThatHoldsAnEqualValue) {
    const auto dec = [](const char* text) {
        return Value(sql::Number(sql::Decimal::parse(text).value()));
    };
    struct Case {
        Value columns;
        const char* lists;
    };
    const Case cases[] = {
        {Value(1), "[1], [1f], [1dec]"},
        {Value(1.5), "[1.5f], [1.5dec]"},
        // Zero has two signs in the float and decimal types.
        {Value(-0.0), "[0], [0f], [-0f], [0dec], [-0dec]"},
        {Value(int64_t{0}), "[0], [0f], [-0f], [0dec], [-0dec]"},
        {Value(std::nan("")), "[NaN]"},
        // Past the largest Int: no Int form.
        {Value(9.3e18), "[9300000000000000000f], [9300000000000000000dec]"},
        // Forms that differ in value are no forms of it: 1.5 has no Int, 2^53 + 1 no Float.
        {dec("1.5"), "[1.5f], [1.5dec]"},
        {Value(int64_t{9007199254740993}), "[9007199254740993], [9007199254740993dec]"},
        {dec("0.1"), "[0.1f], [0.1dec]"},
        // A decimal stands as its shortest text, whose trailing zeros its interval holds.
        {dec("2.50"), "[2.5f], [2.5dec]"},
        {Value("a"), "['a']"},
        {dbs_test::parse_value("[1, 'a']"),
         "[1, 'a'], [1f, 'a'], [1dec, 'a'], [1.0dec, 'a'], [1.00dec, 'a']"},
        {dbs_test::parse_value("['a', 1]"), "['a', 1], ['a', 1f], ['a', 1dec]"},
        // A column that others follow stands as each of its decimal texts.
        {dbs_test::parse_value("[2.5dec, 'a']"),
         "[2.5f, 'a'], [2.5dec, 'a'], [2.50dec, 'a'], [2.500dec, 'a'], [2.5000dec, 'a']"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns.to_string());
        std::string out;
        size_t shown = 0;
        for (const std::vector<Value>& l : equal_key_lists(c.columns)) {
            if (++shown > 5) break;
            out += (out.empty() ? "" : ", ") + Value(sql::Array(l)).to_string();
        }
        EXPECT_EQ(out, c.lists);
    }
    // Every text of 2.5 a decimal can have, up to the largest scale.
    EXPECT_EQ(equal_key_lists(dbs_test::parse_value("[2.5dec, 'a']")).size(), 1 + 28);
    // So does a value read with the texts of its decimal, as a prefix of a range is.
    EXPECT_EQ(equal_key_values(Value(2.5), true).size(), 1 + 28);
}

TEST(KnnCandidates, KeepTheKNearestWithEveryRecordTiedAtTheKth) {
    const double nan = std::nan("");
    struct Case {
        uint32_t k;
        std::vector<double> distances;  // record i + 1 at distances[i]
        const char* kept;
    };
    const Case cases[] = {
        // Three records enter, and all come out: the nearer one and both tied at 2.
        {2, {2, 2, 1}, "t:1=2f t:2=2f t:3=1f"},
        {2, {2, 2, 1, 1.5}, "t:3=1f t:4=1.5f"},
        // Full, and 2 ties with the farthest kept: it stays with it, whatever came first.
        {2, {1, 2, 2}, "t:1=1f t:2=2f t:3=2f"},
        {2, {2, 1, 2}, "t:1=2f t:2=1f t:3=2f"},
        {3, {5, 5, 5, 5}, "t:1=5f t:2=5f t:3=5f t:4=5f"},
        {2, {2, 2, 2, 1, 1}, "t:4=1f t:5=1f"},
        {1, {3, 2, 1}, "t:3=1f"},
        {0, {1, 2}, ""},
        // NaN sorts after every number.
        {1, {nan, 1}, "t:2=1f"},
        {1, {1, nan}, "t:1=1f"},
        {2, {nan, nan, 1, 2}, "t:3=1f t:4=2f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.distances));
        KnnCandidateList list(c.k);
        for (size_t i = 0; i < c.distances.size(); ++i)
            list.add(sql::Number(c.distances[i]),
                     sql::Thing{"t", sql::Id::number(static_cast<int64_t>(i + 1))});
        std::string kept;
        for (const auto& [rid, distance] : list.kept())
            kept += (kept.empty() ? "" : " ") + rid + "=" + Value(distance).to_string();
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(KnnCandidates, ARecordMeasuredTwiceCountsOnce) {
    KnnCandidateList list(2);
    const sql::Thing a{"t", sql::Id::number(int64_t{1})};
    list.add(sql::Number(int64_t{1}), a);
    list.add(sql::Number(int64_t{1}), a);
    list.add(sql::Number(int64_t{3}), sql::Thing{"t", sql::Id::number(int64_t{2})});
    EXPECT_EQ(list.kept().size(), 2u);
}

TEST_F(Operators, DistancesAreNumbersAsTheBuiltInsGiveThem) {
    const auto ints = [](std::initializer_list<int64_t> l) {
        std::vector<sql::Number> out;
        for (int64_t i : l) out.emplace_back(i);
        return out;
    };
    struct Case {
        sql::Distance::Variant d;
        const char* want;
    };
    const Case cases[] = {
        {sql::Distance::Euclidean{}, "5f"},
        {sql::Distance::Manhattan{}, "7"},
        {sql::Distance::Chebyshev{}, "4f"},
        {sql::Distance::Hamming{}, "2"},
        {sql::Distance::Minkowski{sql::Number(int64_t{1})}, "7f"},
        // A zero vector has no direction: 0 / 0, the NaN whose sign bit is set.
        {sql::Distance::Cosine{}, "-NaN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d.index());
        auto r = vector_distance(sql::Distance{c.d}, ints({0, 0}), ints({3, 4}));
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(Value(*r).to_string(), c.want);
    }
    EXPECT_EQ(
        Value(vector_distance(sql::Distance{sql::Distance::Cosine{}}, ints({1, 0}), ints({0, 2}))
                  .value())
            .to_string(),
        "1f");
    for (const sql::Distance::Variant& d : {sql::Distance::Variant{sql::Distance::Euclidean{}},
                                            sql::Distance::Variant{sql::Distance::Hamming{}},
                                            sql::Distance::Variant{sql::Distance::Cosine{}}}) {
        auto r = vector_distance(sql::Distance{d}, ints({1}), ints({1, 2}));
        ASSERT_FALSE(r.has_value());
        EXPECT_THAT(r.error().message(),
                    testing::EndsWith("The two vectors must be of the same dimension."));
    }
}

// A record measured in an index's stead: its value converted to the index's element type and
// checked against its dimension, then measured by the index's own distance, the M-tree taking
// equal vectors as 0 apart and refusing a distance that is no finite number; the query
// refused as the index's search refuses it.
TEST(IndexMeasures, ARecordIsMeasuredAsItsIndexMeasuresIt) {
    using D = sql::Distance;
    using T = sql::VectorType;
    const auto index = [](bool mtree, const D::Variant& d, T t) {
        const auto with = [&](auto p) {
            p.dimension = 2;
            p.distance = sql::Distance{d};
            p.vector_type = t;
            sql::DefineIndexStatement def;
            def.index.v = p;
            return def;
        };
        return mtree ? with(sql::MTreeParams{}) : with(sql::HnswParams{});
    };
    const auto numbers = [](const char* text) {
        return dbs_test::parse_value(text).to_number_vector().value();
    };
    struct Case {
        bool mtree;
        D::Variant d;
        T t;
        const char* query;
        const char* value;
        const char* want;
    };
    const Case cases[] = {
        // Integers truncated: [2, 0] against [3, 0].
        {true, D::Euclidean{}, T::I16, "[3, 0]", "[2.9, 0.8]", "1f"},
        {false, D::Euclidean{}, T::I32, "[3, 0]", "[2.9dec, 0.8]", "1f"},
        {false, D::Euclidean{}, T::F64, "[3, 0]", "[2.5, 0]", "0.5f"},
        // Jaccard over F64 is 1 - common / union, over integers common / union; the M-tree
        // takes equal vectors as 0 apart.
        {false, D::Jaccard{}, T::F64, "[1, 2]", "[1, 2]", "0f"},
        {false, D::Jaccard{}, T::F64, "[1, 2]", "[2, 3]", "0.6666666666666667f"},
        {false, D::Jaccard{}, T::I16, "[1, 2]", "[1, 2]", "1f"},
        {true, D::Jaccard{}, T::I16, "[1, 2]", "[1.5, 2.5]", "0f"},
        {true, D::Jaccard{}, T::I64, "[1, 2]", "[2, 3]", "0.3333333333333333f"},
        // A zero vector has no direction: HNSW measures NaN, the M-tree refuses it.
        {false, D::Cosine{}, T::F64, "[1, 1]", "[0, 0]", "-NaN"},
        {true, D::Cosine{}, T::F64, "[1, 1]", "[0, 0]",
         "error: Unable to compute distance.The calculated result is not a valid number: NaN"},
        // What the index would hold no vector for is no neighbour.
        {true, D::Euclidean{}, T::F64, "[3, 0]", "NONE", "none"},
        {false, D::Euclidean{}, T::F64, "[3, 0]", "NULL", "none"},
        {true, D::Euclidean{}, T::F64, "[3, 0]", "[1, 2, 3]", "none"},
        {false, D::Euclidean{}, T::F64, "[3, 0]", "['a', 1]", "none"},
        {true, D::Euclidean{}, T::I16, "[3, 0]", "[40000, 1]", "none"},
        // The query is refused as the index's search refuses it.
        {true, D::Euclidean{}, T::I16, "[40000, 0]", "[1, 1]",
         "error: Expected a i16 but cannot convert 40000 into a i16"},
        {false, D::Euclidean{}, T::F32, "[1]", "[1, 1]",
         "error: Incorrect vector dimension (1). Expected a vector of 2 dimension."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mtree ? "M-tree " : "HNSW ") + c.query + " " + c.value);
        const Result<IndexMeasure> m =
            IndexMeasure::make(index(c.mtree, c.d, c.t), numbers(c.query));
        std::string got;
        if (!m) {
            got = "error: " + m.error().message();
        } else {
            const Result<std::optional<double>> d = m->measure(dbs_test::parse_value(c.value));
            got = !d   ? "error: " + d.error().message()
                  : *d ? Value(sql::Number(**d)).to_string()
                       : "none";
        }
        EXPECT_THAT(got, testing::StartsWith(c.want));
    }
}

TEST(Expressions, OperatorsWithTheirShortCircuits) {
    struct Case {
        const char* expr;
        const char* want;
    };
    const Case cases[] = {
        {"NONE ?? 2", "2"},
        {"NULL ?? 2", "2"},
        {"0 ?? math::max([1])", "0"},  // the right operand would fail: never evaluated
        {"'' ?? math::max([1])", "''"},
        {"0 || 'x'", "'x'"},
        {"'' OR 2", "2"},
        {"[] ?: 3", "3"},
        {"1 || math::max([1])", "1"},
        {"1 && 'y'", "'y'"},
        {"0 && math::max([1])", "0"},
        {"1 / 0", "NaN"},
        {"'a' / 2", "NaN"},
        {"[] ALLINSIDE [1]", "true"},
        {"[] *= 1", "true"},
        {"[] ?= 1", "false"},
        {"[1, 1] *= 1", "true"},
        {"2 *= 2", "true"},
        {"(1, 2) OUTSIDE 'x'", "true"},
        {"(1, 2) INTERSECTS 'x'", "false"},
        {"!0", "true"},
        {"!'x'", "false"},
        {"!!1", "true"},
        {"1 + 2 * 3", "7"},
        {"{ RETURN 4 } + 1", "8"},
        {"1 < 'a'", "true"},
        {"<future> { 1 } < <future> { 2 }", "false"},
        {"<future> { 1 } >= <future> { 2 }", "false"},
        {"-$min", "error: Cannot negate the value '-9223372036854775808'"},
        {"[1, 2] ANYINSIDE [2, 3]", "true"},
        {"[] ?~ 'a'", "false"},
        {"[] *~ 'a'", "true"},
        {"1 = 1.0", "true"},
    };
    sql::Context ctx;
    dbs_test::TestServices services;
    ctx.set_services(services);
    ctx.add_value("min", Value(std::numeric_limits<int64_t>::min()));
    const sql::Options opt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(dbs_test::outcome(dbs_test::parse_value(c.expr).compute(ctx, opt, nullptr)),
                  c.want);
    }
}

}  // namespace
}  // namespace planner_test
