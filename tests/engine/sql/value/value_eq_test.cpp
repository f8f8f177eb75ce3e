/*
 * Checks which values, and which pieces of parsed syntax, count as equal. Value cases are rows of
 * two values and the expected answer, and one helper tests each row in both directions and through
 * the unequal operator; the syntax tests compare nodes directly. Two ideas run through the tables:
 * numbers compare by value whatever their kind, also when nested in containers, record keys or
 * expressions, while syntax compares as written, without evaluating it or reordering its parts.
 * Many rows therefore pair things that look or behave alike but must differ.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {
namespace value_eq_test {

// Takes text so that a case can write out trailing zeros or a negative zero. The parse result is
// dereferenced unchecked, so the text has to be a valid decimal.
Value dec(std::string_view text) {
    return Value(Number(*Decimal::parse(text)));
}

// Sets the exact bits of the double, because the NaN cases depend on the payload and arithmetic
// gives no control over it.
Value nan_with(uint64_t bits) {
    return Value(std::bit_cast<double>(bits));
}

// Inserts in the order given, which lets a case build the same object in two written orders.
Value obj(std::vector<std::pair<std::string, Value>> entries) {
    Object o;
    for (auto& [k, v] : entries) o.insert(k, std::move(v));
    return Value(std::move(o));
}

Value arr(std::vector<Value> items) {
    return Value(Array(std::move(items)));
}

Value thing(std::string tb, Id id) {
    return Value(Thing{std::move(tb), std::move(id)});
}

Part field(std::string name) {
    return Part{Part::Field{std::move(name)}};
}

// Builds the expression node without evaluating it. Plain numbers convert to values, so binary(1,
// kAdd, 2) is the syntax 1 + 2 and not 3.
Value binary(Value l, Operator op, Value r) {
    return Value(Box<Expression>(Expression{Expression::Binary{std::move(l), op, std::move(r)}}));
}

const Operator kAdd{Operator::Add{}};
const Operator kEqual{Operator::Equal{}};

struct EqCase {
    const char* name;
    Value a;
    Value b;
    bool equal;
};

// Swapping the sides catches a comparison that looks at one side only: if just the left entries
// were looked up, {a: 1} would equal {a: 1, b: 0}, and only the swapped check would fail. The
// third check keeps the unequal operator in step with eq.
void expect_cases(const std::vector<EqCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.eq(c.b), c.equal) << c.name;
        EXPECT_EQ(c.b.eq(c.a), c.equal) << c.name << " (swapped)";
        EXPECT_EQ(c.a != c.b, !c.equal) << c.name;
    }
}

// Comparison must not go through a rounded double: 2^53 + 1 has no double of its own and would
// round to 2^53, making the pair look equal. Float 0.1 still equals decimal 0.1, although the
// double is not exactly a tenth. Infinity lies beyond the largest decimal and must not be clamped
// to it.
TEST(ValueEq, NumbersCompareByValueAcrossKinds) {
    // NaN compares by its bits here, so a NaN equals itself, unlike in IEEE comparison. Setting
    // the lowest bit, as kNan | 1 does, gives another NaN that is not equal.
    const uint64_t kNan = 0x7ff8000000000000ull;
    expect_cases({
        {"int 1, float 1.0", Value(1), Value(1.0), true},
        {"int 1, decimal 1", Value(1), dec("1"), true},
        {"float 1.0, decimal 1", Value(1.0), dec("1"), true},
        {"int 1, float 1.5", Value(1), Value(1.5), false},
        {"2^53 + 1 is not its float", Value(int64_t{9007199254740993}), Value(9007199254740992.0),
         false},
        {"+0.0, -0.0", Value(0.0), Value(-0.0), true},
        {"int 0, -0.0", Value(0), Value(-0.0), true},
        {"decimal 1.50, 1.5", dec("1.50"), dec("1.5"), true},
        {"decimal -0.00, int 0", dec("-0.00"), Value(0), true},
        {"float 0.1, decimal 0.1", Value(0.1), dec("0.1"), true},
        {"NaN, same NaN", nan_with(kNan), nan_with(kNan), true},
        {"NaN, other payload", nan_with(kNan), nan_with(kNan | 1), false},
        {"NaN, int", nan_with(kNan), Value(0), false},
        {"inf, decimal max", Value(std::numeric_limits<double>::infinity()),
         Value(Number(Decimal::max())), false},
    });
}

// The same text or a matching truth value does not bridge two variants: "person" as a string, a
// table and a param are three different values, and 1 is not true. None and null are each equal to
// themselves but not to each other.
TEST(ValueEq, DifferentVariantsNeverEqual) {
    expect_cases({
        {"none, null", Value(None{}), Value(Null{}), false},
        {"null, empty string", Value(Null{}), Value(""), false},
        {"string, table", Value("person"), Value(Table{"person"}), false},
        {"string, param", Value("person"), Value(Param{"person"}), false},
        {"table, param", Value(Table{"person"}), Value(Param{"person"}), false},
        {"int 1, true", Value(1), Value(true), false},
        {"string, bytes", Value("a"), Value(Bytes{{'a'}}), false},
        {"none, none", Value(None{}), Value(None{}), true},
        {"null, null", Value(Null{}), Value(Null{}), true},
    });
}

// Written order is ignored for object keys but counts for array elements. Members use the same
// value equality, so 1 and 1.0 match at any depth, while keys compare exactly and "a" is not "A".
TEST(ValueEq, ContainersCompareStructurally) {
    expect_cases({
        {"objects in other written order", obj({{"a", 1}, {"b", 2}}), obj({{"b", 2}, {"a", 1}}),
         true},
        {"object values by number", obj({{"a", 1}}), obj({{"a", 1.0}}), true},
        {"object with one more entry", obj({{"a", 1}}), obj({{"a", 1}, {"b", 0}}), false},
        {"object keys differ", obj({{"a", 1}}), obj({{"A", 1}}), false},
        {"arrays in other order", arr({1, 2}), arr({2, 1}), false},
        {"array elements by number", arr({1}), arr({1.0}), true},
        {"arrays of other lengths", arr({1}), arr({1, 1}), false},
        {"nested", arr({obj({{"x", arr({1, "s"})}})}), arr({obj({{"x", arr({1.0, "s"})}})}), true},
        {"bytes", Value(Bytes{{1, 2}}), Value(Bytes{{1, 2}}), true},
        {"bytes differ", Value(Bytes{{1, 2}}), Value(Bytes{{1, 3}}), false},
    });
}

// Times compare by what they denote: one minute is 60 seconds, and 02:00 at offset +02:00 is
// midnight UTC. A single nanosecond is enough to differ. Regexes compare by their source, so a and
// (a) differ although they match the same strings, and the constant for pi is not its numeric
// value.
TEST(ValueEq, LeavesOfTimeAndText) {
    expect_cases({
        {"1m and 60s", Value(*Duration::from_mins(1)), Value(Duration::from_secs(60)), true},
        {"durations differ in nanos", Value(Duration{1, 1}), Value(Duration{1, 0}), false},
        {"same instant", Value(*Datetime::from_text("2024-01-01T02:00:00+02:00")),
         Value(*Datetime::from_text("2024-01-01T00:00:00Z")), true},
        {"other instant", Value(*Datetime::from_text("2024-01-01T00:00:00Z")),
         Value(*Datetime::from_text("2024-01-01T00:00:00.000000001Z")), false},
        {"strings by bytes, no folding", Value("a"), Value("A"), false},
        {"regex a, a", Value(Regex("a", nullptr)), Value(Regex("a", nullptr)), true},
        {"regex a, (a)", Value(Regex("a", nullptr)), Value(Regex("(a)", nullptr)), false},
        {"constants", Value(Constant::MathPi), Value(Constant::MathPi), true},
        {"constant is not its value", Value(Constant::MathPi), Value(M_PI), false},
    });
}

// A number key and a text key differ even when both read 1, whereas array keys follow value
// equality, so [1] and [1.0] name the same record. Generator keys compare by which generator they
// name, without drawing an id, so two Ulid keys are equal.
TEST(ValueEq, RecordIdsWithEveryKeyKind) {
    Uuid u = Uuid::nil();
    u.bytes[15] = 1;
    // Wraps both bounds in a boxed range, as a range is itself one kind of record key.
    auto range = [](Bound<Id> beg, Bound<Id> end) {
        return Id{Box<IdRange>(IdRange{std::move(beg), std::move(end)})};
    };
    // An unbounded bound's placeholder takes no part.
    Bound<Id> unbounded_with_junk = Bound<Id>::unbounded();
    *unbounded_with_junk.value = Id::number(99);
    expect_cases({
        {"number keys", thing("person", Id::number(1)), thing("person", Id::number(1)), true},
        {"number and text key", thing("person", Id::number(1)), thing("person", Id::string("1")),
         false},
        {"other table", thing("person", Id::number(1)), thing("people", Id::number(1)), false},
        {"uuid keys", thing("t", Id{u}), thing("t", Id{u}), true},
        {"array keys by number", thing("t", Id{Array({Value(1)})}),
         thing("t", Id{Array({Value(1.0)})}), true},
        {"object keys", thing("t", Id{std::get<Object>(obj({{"a", 1}}).variant())}),
         thing("t", Id{std::get<Object>(obj({{"a", 2}}).variant())}), false},
        {"same generator", thing("t", Id{Gen::Ulid}), thing("t", Id{Gen::Ulid}), true},
        {"other generator", thing("t", Id{Gen::Ulid}), thing("t", Id{Gen::Uuid}), false},
        {"ranges", thing("t", range(Bound<Id>::included(Id::number(1)), Bound<Id>::unbounded())),
         thing("t", range(Bound<Id>::included(Id::number(1)), Bound<Id>::unbounded())), true},
        {"range bound kinds", thing("t", range(Bound<Id>::included(Id::number(1)), {})),
         thing("t", range(Bound<Id>::excluded(Id::number(1)), {})), false},
        {"unbounded ignores its placeholder", thing("t", range(unbounded_with_junk, {})),
         thing("t", range(Bound<Id>::unbounded(), {})), true},
    });
}

// Coordinates follow IEEE rules, so -0.0 equals 0 and a point with a NaN is not equal even to
// itself. This differs from plain numbers, where a NaN with the same bits is equal. The kind of
// shape counts besides its points, and a ring compares from its first vertex on, so the same
// triangle started at another corner is a different value.
TEST(ValueEq, GeometriesUseIeeeCoordinates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Line line{{{0, 0}, {1, 1}}};
    expect_cases({
        {"point -0.0 and 0", Value(Geometry(Point{0, -0.0})), Value(Geometry(Point{0, 0})), true},
        {"NaN point is not itself", Value(Geometry(Point{nan, 0})), Value(Geometry(Point{nan, 0})),
         false},
        {"line and multipoint", Value(Geometry(line)),
         Value(Geometry(MultiPoint{{{0, 0}, {1, 1}}})), false},
        {"lines", Value(Geometry(line)), Value(Geometry(Line{{{0, 0}, {1, 1}}})), true},
        {"ring from another vertex",
         Value(Geometry(Polygon(Line{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}))),
         Value(Geometry(Polygon(Line{{{1, 0}, {1, 1}, {0, 0}, {1, 0}}}))), false},
    });
}

// Nothing is computed: 1 + 2 and 2 + 1 have the same sum but differ in their operands' places. The
// operands themselves use value equality, so 1 + 2 equals 1.0 + 2, and index 0 equals index 0.0.
TEST(ValueEq, ExpressionsCompareAsWritten) {
    Value a = Value(Idiom({field("a")}));
    expect_cases({
        {"1 + 2, 2 + 1", binary(1, kAdd, 2), binary(2, kAdd, 1), false},
        {"1 + 2, 1.0 + 2", binary(1, kAdd, 2), binary(1.0, kAdd, 2), true},
        {"a = 1, a = 1", binary(a, kEqual, 1), binary(a, kEqual, 1), true},
        {"other operator", binary(a, kEqual, 1), binary(a, kAdd, 1), false},
        {"unary and binary",
         Value(Box<Expression>(Expression{Expression::Unary{Operator{Operator::Neg{}}, 1}})),
         binary(0, kAdd, 1), false},
        {"index 0 and 0.0", Value(Idiom({field("a"), Part{Part::Index{Number(int64_t{0})}}})),
         Value(Idiom({field("a"), Part{Part::Index{Number(0.0)}}})), true},
        {"param is not evaluated", Value(Param{"x"}), Value(1), false},
    });
}

// The alternatives of a kind and the tables of a record kind are ordered lists, so a reordered
// list is unequal even where it admits the same values. An array kind without a size is not a
// wildcard for one with size 3.
TEST(SyntaxEq, KindsListsAndOptionalSizes) {
    auto either = [](std::vector<Kind> ks) { return Kind{Kind::Either{std::move(ks)}}; };
    auto record = [](std::vector<std::string> tbs) {
        Kind::Record r;
        for (auto& t : tbs) r.tables.push_back(Table{t});
        return Kind{r};
    };
    auto array = [](std::optional<uint64_t> size) {
        return Kind{Kind::Array{Box<Kind>(Kind{Kind::Int{}}), size}};
    };
    const Kind i{Kind::Int{}};
    const Kind s{Kind::String{}};
    EXPECT_FALSE(either({i, s}) == either({s, i}));
    EXPECT_TRUE(either({i, s}) == either({i, s}));
    EXPECT_FALSE(record({"a", "b"}) == record({"b", "a"}));
    EXPECT_FALSE(array(3) == array(std::nullopt));
    EXPECT_TRUE(array(3) == array(3));
    EXPECT_TRUE(Kind{Literal{Literal::Number{Number(int64_t{2})}}} ==
                Kind{Literal{Literal::Number{Number(2.0)}}});
}

TEST(SyntaxEq, OperatorsWithData) {
    // Only the order of the Minkowski distance varies; the count stays 3, so a difference can come
    // from the distance alone.
    auto knn = [](Number order) {
        return Operator{Operator::Knn{3, Distance{Distance::Minkowski{order}}}};
    };
    EXPECT_TRUE(knn(Number(int64_t{2})) == knn(Number(2.0)));
    EXPECT_FALSE(knn(Number(int64_t{2})) == knn(Number(int64_t{3})));
    // A distance left out differs from one given. The extra parentheses are needed because the
    // preprocessor does not group by braces: the comma inside Knn{3, std::nullopt} would split the
    // macro's argument.
    EXPECT_FALSE(knn(Number(int64_t{2})) == (Operator{Operator::Knn{3, std::nullopt}}));
    EXPECT_FALSE((Operator{Operator::Matches{1}}) == (Operator{Operator::Matches{std::nullopt}}));
    EXPECT_TRUE((Operator{Operator::Ann{1, 2}}) == (Operator{Operator::Ann{1, 2}}));
    EXPECT_FALSE((Operator{Operator::Ann{1, 2}}) == (Operator{Operator::Ann{2, 1}}));
}

TEST(SyntaxEq, StatementsCompareEveryField) {
    SelectStatement plain;
    plain.what.items.push_back(Value(Table{"person"}));
    // Copies of the plain statement leave the timeout as the sole difference: first set against
    // unset, then 5 against 6 seconds.
    SelectStatement timed = plain;
    timed.timeout = Timeout{Duration::from_secs(5)};
    SelectStatement timed_other = plain;
    timed_other.timeout = Timeout{Duration::from_secs(6)};
    EXPECT_TRUE(plain == plain);
    EXPECT_FALSE(plain == timed);
    EXPECT_FALSE(timed == timed_other);

    // Both statements get the same target, so that only their kind can tell them apart once they
    // are held as a Statement.
    UpdateStatement update;
    update.what.items.push_back(Value(Table{"person"}));
    UpsertStatement upsert;
    upsert.what.items.push_back(Value(Table{"person"}));
    EXPECT_FALSE(Statement{update} == Statement{upsert});
    EXPECT_TRUE(Statement{update} == Statement{update});

    // Bookkeeping fields count like any other.
    DefineTableStatement t1;
    t1.name = "person";
    DefineTableStatement t2 = t1;
    EXPECT_TRUE(t1 == t2);
    t2.cache_fields_ts.bytes[0] = 1;
    EXPECT_FALSE(t1 == t2);
}

TEST(SyntaxEq, BlocksKeepTheirOrder) {
    // Makes each value an entry of the block, in the order given.
    auto block = [](std::vector<Value> vs) {
        std::vector<Entry> es;
        for (auto& v : vs) es.push_back(Entry{std::move(v)});
        return Block(std::move(es));
    };
    EXPECT_FALSE(block({1, 2}) == block({2, 1}));
    EXPECT_TRUE(block({1, 2}) == block({1, 2.0}));
    // The two empty blocks sit in separate boxes, so equality has to look at the contents and not
    // at where they are stored.
    EXPECT_TRUE(Value(Box<Block>(block({}))) == Value(Box<Block>(block({}))));
}

}  // namespace value_eq_test
}  // namespace engine::sql
