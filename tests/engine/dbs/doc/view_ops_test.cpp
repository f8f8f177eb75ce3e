// The entries that keep a grouped view's aggregate fields up to date: their query text, and what
// they make of a view record when applied in order as an UPSERT's SET would apply them.

#include "engine/dbs/doc/view_ops.hpp"

#include <ostream>

#include "engine/sql/render/render.hpp"
#include "tests/engine/dbs/doc/check_test_util.hpp"
#include "tests/engine/dbs/unreachable_test_util.hpp"

namespace check_test {
namespace {

sql::Idiom idiom(const char* text) {
    auto i = syn::idiom(text);
    EXPECT_TRUE(i.has_value()) << text;
    return i.has_value() ? std::move(i).value() : sql::Idiom();
}

// The view of these tests: the minimum of x as `lo`, grouped by g and h, over a and b where
// y > 1; and its unaliased maximum.
struct ViewFixture {
    ViewFixture()
        : tb(parse_define<sql::DefineTableStatement>(
              "DEFINE TABLE v AS SELECT math::min(x) AS lo, math::max(x), g, h FROM a, b WHERE "
              "y > 1 GROUP BY g, h")) {}
    doc::ViewFieldContext context(bool removing) const {
        return doc::ViewFieldContext{
            removing, {Value(1), Value("k")}, &*tb.view, tb.view->group->items};
    }
    const sql::Field& lo() const { return tb.view->expr.items[0]; }
    const sql::Field& unaliased() const { return tb.view->expr.items[1]; }
    sql::DefineTableStatement tb;
};

std::vector<std::string> text(const doc::ViewOps& ops) {
    std::vector<std::string> out;
    for (const auto& [path, op, value] : ops)
        out.push_back(sql::to_text(path) + " " + sql::to_text(op) + " " + value.to_string());
    return out;
}

using Lines = std::vector<std::string>;

TEST(ViewCounterName, IsTheMd5OfThePathsText) {
    EXPECT_EQ(doc::view_counter_name(idiom("avg")), "e322d423f075b0ab2daad27011d24909");
    EXPECT_EQ(doc::view_counter_name(idiom("a.b")), "e32b629f658481c8aa169aa08acc0625");
}

struct BuildCase {
    const char* name;
    // Appends to the two lists.
    void (*build)(const ViewFixture&, doc::ViewOps&, doc::ViewOps&);
    Lines set_ops;
    Lines del_ops;

    friend void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }
};

class ViewOpsText : public testing::TestWithParam<BuildCase> {};

TEST_P(ViewOpsText, Build) {
    const BuildCase& c = GetParam();
    ViewFixture v;
    doc::ViewOps set_ops, del_ops;
    c.build(v, set_ops, del_ops);
    EXPECT_EQ(text(set_ops), c.set_ops);
    EXPECT_EQ(text(del_ops), c.del_ops);
}

// The query text of a field's contribution counter.
std::string counter_text(const char* field) {
    return sql::to_text(
        sql::Idiom({sql::Part{sql::Part::Field{"__"}},
                    sql::Part{sql::Part::Field{doc::view_counter_name(idiom(field))}},
                    sql::Part{sql::Part::Field{"c"}}}));
}

constexpr const char* kAvgCounter = "__.e322d423f075b0ab2daad27011d24909.c";
const std::string kLoCounter = counter_text("lo");

INSTANTIATE_TEST_SUITE_P(
    Entries, ViewOpsText,
    testing::Values(
        BuildCase{"CountIn",
                  [](const ViewFixture&, doc::ViewOps& s, doc::ViewOps& d) {
                      doc::view_increment(s, d, false, idiom("n"), Value(1));
                  },
                  {"n += 1"},
                  {}},
        BuildCase{"CountOut",
                  [](const ViewFixture&, doc::ViewOps& s, doc::ViewOps& d) {
                      doc::view_increment(s, d, true, idiom("n"), Value(1));
                  },
                  {"n -= 1"},
                  {"n = 0"}},
        // A total says nothing of whether the group is empty.
        BuildCase{"SumOut",
                  [](const ViewFixture&, doc::ViewOps& s, doc::ViewOps&) {
                      doc::view_sum(s, true, idiom("total"), Value(3));
                  },
                  {"total -= 3"},
                  {}},
        BuildCase{"MeanIn",
                  [](const ViewFixture&, doc::ViewOps& s, doc::ViewOps& d) {
                      doc::view_mean(s, d, false, idiom("avg"), Value(5));
                  },
                  {std::string("avg = (((avg ?? 0) * (") + kAvgCounter + " ?? 0)) + 5) / ((" +
                       kAvgCounter + " ?? 0) + 1)",
                   std::string(kAvgCounter) + " += 1"},
                  {}},
        BuildCase{"MeanOut",
                  [](const ViewFixture&, doc::ViewOps& s, doc::ViewOps& d) {
                      doc::view_mean(s, d, true, idiom("avg"), Value(5));
                  },
                  {std::string("avg = IF (") + kAvgCounter + " ?? 0) <= 1 THEN NONE ELSE " +
                       "(((avg ?? 0) * (" + kAvgCounter + " ?? 0)) - 5) / ((" + kAvgCounter +
                       " ?? 0) - 1) END",
                   std::string(kAvgCounter) + " -= 1"},
                  {std::string(kAvgCounter) + " = 0"}},
        BuildCase{"MinIn",
                  [](const ViewFixture& v, doc::ViewOps& s, doc::ViewOps& d) {
                      ASSERT_TRUE(
                          doc::view_min(s, d, v.context(false), v.lo(), idiom("lo"), Value(4))
                              .has_value());
                  },
                  {"lo = IF lo == NONE OR lo > 4 THEN 4 ELSE lo END", kLoCounter + " += 1"},
                  {}},
        BuildCase{"MaxIn",
                  [](const ViewFixture& v, doc::ViewOps& s, doc::ViewOps& d) {
                      ASSERT_TRUE(
                          doc::view_max(s, d, v.context(false), v.lo(), idiom("lo"), Value(4))
                              .has_value());
                  },
                  {"lo = IF lo == NONE OR lo < 4 THEN 4 ELSE lo END", kLoCounter + " += 1"},
                  {}},
        // Taking out the current minimum recomputes it from the group's source records.
        BuildCase{"MinOut",
                  [](const ViewFixture& v, doc::ViewOps& s, doc::ViewOps& d) {
                      ASSERT_TRUE(
                          doc::view_min(s, d, v.context(true), v.lo(), idiom("lo"), Value(4))
                              .has_value());
                  },
                  {"lo = IF lo = 4 THEN array::first((SELECT math::min(x) AS lo FROM a, b "
                   "WHERE g = 1 AND h = 'k' AND y > 1 GROUP BY g, h)).lo ELSE lo END",
                   kLoCounter + " -= 1"},
                  {kLoCounter + " = 0"}},
        BuildCase{"GroupAllWithoutWhere",
                  [](const ViewFixture&, doc::ViewOps& s, doc::ViewOps& d) {
                      const auto tb = parse_define<sql::DefineTableStatement>(
                          "DEFINE TABLE w AS SELECT time::max(at) AS last FROM a GROUP ALL");
                      const doc::ViewFieldContext ctx{true, {}, &*tb.view, {}};
                      ASSERT_TRUE(
                          doc::view_max(s, d, ctx, tb.view->expr.items[0], idiom("last"), Value(7))
                              .has_value());
                  },
                  {"last = IF last = 7 THEN array::first((SELECT time::max(at) AS last FROM a "
                   "GROUP ALL)).last ELSE last END",
                   counter_text("last") + " -= 1"},
                  {counter_text("last") + " = 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ViewRecompute, ReadsTheFieldWhereTheViewRecordKeepsIt) {
    ViewFixture v;
    doc::ViewOps set_ops, del_ops;
    // Unaliased, the field sits at the key its call names.
    ASSERT_TRUE(doc::view_max(set_ops, del_ops, v.context(true), v.unaliased(),
                              idiom("`math::max`"), Value(4))
                    .has_value());
    EXPECT_EQ(text(set_ops).at(0),
              "`math::max` = IF `math::max` = 4 THEN array::first((SELECT math::max(x) FROM a, "
              "b WHERE g = 1 AND h = 'k' AND y > 1 GROUP BY g, h)).`math::max` ELSE "
              "`math::max` END");
    // A nested alias is read at its whole path.
    const sql::Field nested{sql::Field::Single{Value(1), idiom("stats.lo")}};
    auto r = doc::view_recompute(v.context(true), nested, idiom("stats.lo"), Value(4));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_NE(r->to_string().find(")).stats.lo ELSE"), std::string::npos) << r->to_string();
}

TEST(ViewRecompute, RefusesAllFields) {
    ViewFixture v;
    doc::ViewOps set_ops{{idiom("kept"), sql::Operator{sql::Operator::Equal{}}, Value(1)}};
    doc::ViewOps del_ops;
    const sql::Field all{sql::Field::All{}};
    auto r = doc::view_max(set_ops, del_ops, v.context(true), all, idiom("hi"), Value(4));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(dbs_test::without_line(r.error().message()),
              "The database encountered unreachable logic: doc/view_ops: Unexpected field type "
              "encountered: All");
    // A refused contribution leaves the lists as they were.
    EXPECT_EQ(text(set_ops), Lines{"kept = 1"});
    EXPECT_TRUE(del_ops.empty());
}

// The entries applied to a view record in order: `=` assigns, `+=` and `-=` add to and take
// from the number at the path (NONE counting as nothing yet).
Value apply_ops(Value record, const doc::ViewOps& ops) {
    EvalContext e;
    const sql::Options opt;
    for (const auto& [path, op, expr] : ops) {
        const sql::CursorDoc cursor{nullptr, &record};
        auto r = expr.compute(e.ctx, opt, &cursor);
        EXPECT_TRUE(r.has_value()) << expr.to_string() << ": " << r.error().message();
        if (!r.has_value()) return Value();
        Value v = std::move(r).value();
        const Value old = record.pick(path.parts);
        if (std::holds_alternative<sql::Operator::Inc>(op.v))
            v = old.is_none() ? v : Value::try_add(old, v).value();
        if (std::holds_alternative<sql::Operator::Dec>(op.v))
            v = Value::try_sub(old.is_none() ? Value(0) : old, v).value();
        record.put(path.parts, std::move(v));
    }
    return record;
}

enum class Agg { Min, Max, Mean, Count };

struct ApplyCase {
    const char* name;
    Agg agg;
    bool removing;
    // The field's value and its contribution counter before (NONE: a new group).
    std::string field;
    std::string counter;
    int64_t value;
    std::string field_after;
    std::string counter_after;

    friend void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }
};

class ViewOpsApplied : public testing::TestWithParam<ApplyCase> {};

TEST_P(ViewOpsApplied, OnTheViewRecord) {
    const ApplyCase& c = GetParam();
    ViewFixture v;
    const sql::Idiom path = idiom("f");
    const sql::Idiom counter({sql::Part{sql::Part::Field{"__"}},
                              sql::Part{sql::Part::Field{doc::view_counter_name(path)}},
                              sql::Part{sql::Part::Field{"c"}}});
    Value record(sql::Object{});
    if (c.field != "NONE") record.put(path.parts, parse_value(c.field));
    if (c.counter != "NONE") record.put(counter.parts, parse_value(c.counter));
    doc::ViewOps set_ops, del_ops;
    switch (c.agg) {
        case Agg::Min:
            ASSERT_TRUE(
                doc::view_min(set_ops, del_ops, v.context(c.removing), v.lo(), path, Value(c.value))
                    .has_value());
            break;
        case Agg::Max:
            ASSERT_TRUE(
                doc::view_max(set_ops, del_ops, v.context(c.removing), v.lo(), path, Value(c.value))
                    .has_value());
            break;
        case Agg::Mean:
            doc::view_mean(set_ops, del_ops, c.removing, path, Value(c.value));
            break;
        case Agg::Count:
            doc::view_increment(set_ops, del_ops, c.removing, path, Value(c.value));
            break;
    }
    const Value after = apply_ops(record, set_ops);
    EXPECT_EQ(after.pick(path.parts).to_string(), c.field_after);
    EXPECT_EQ(after.pick(counter.parts).to_string(), c.counter_after);
}

INSTANTIATE_TEST_SUITE_P(
    Contributions, ViewOpsApplied,
    testing::Values(
        ApplyCase{"MinOfNewGroupTakesTheValue", Agg::Min, false, "NONE", "NONE", 4, "4", "1"},
        ApplyCase{"MinKeepsASmallerValue", Agg::Min, false, "3", "1", 4, "3", "2"},
        ApplyCase{"MinTakesASmallerValue", Agg::Min, false, "3", "1", 2, "2", "2"},
        ApplyCase{"MaxOfNewGroupTakesTheValue", Agg::Max, false, "NONE", "NONE", 4, "4", "1"},
        ApplyCase{"MaxTakesALargerValue", Agg::Max, false, "3", "1", 9, "9", "2"},
        ApplyCase{"MaxKeepsALargerValue", Agg::Max, false, "9", "1", 3, "9", "2"},
        // Only the counter moves when the removed value is not the extreme.
        ApplyCase{"MinOutOfAnotherValue", Agg::Min, true, "2", "3", 4, "2", "2"},
        ApplyCase{"MaxOutOfAnotherValue", Agg::Max, true, "9", "3", 4, "9", "2"},
        ApplyCase{"MeanOfNewGroup", Agg::Mean, false, "NONE", "NONE", 5, "5", "1"},
        ApplyCase{"MeanIn", Agg::Mean, false, "5", "1", 7, "6", "2"},
        ApplyCase{"MeanOut", Agg::Mean, true, "6", "2", 7, "5", "1"},
        // The last contribution leaving divides by nothing.
        ApplyCase{"MeanOutOfTheLast", Agg::Mean, true, "7", "1", 7, "NONE", "0"},
        // Count and sum keep no counter.
        ApplyCase{"CountIn", Agg::Count, false, "2", "NONE", 1, "3", "NONE"},
        ApplyCase{"CountOut", Agg::Count, true, "10", "NONE", 4, "6", "NONE"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace check_test
