/*
 * Checks the ordering of values and syntax nodes, where a comparison may answer less, greater,
 * equal or no order. The builders at the top make operands, and expect_cases runs a table of pairs
 * through partial_cmp in both directions. The kind of a value ranks first, and content is compared
 * only within one kind. Some content, such as a call, has no order even against itself;
 * partial_cmp then reports unordered, while total_cmp turns it into a tie.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <compare>
#include <limits>
#include <string>
#include <vector>

#include "engine/sql/syntax/syntax_cmp.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {
namespace value_cmp_test {

using PO = std::partial_ordering;

Value dec(std::string_view text) {
    return Value(Number(*Decimal::parse(text)));
}

Value obj(std::vector<std::pair<std::string, Value>> entries) {
    Object o;
    for (auto& [k, v] : entries) o.insert(k, std::move(v));
    return Value(std::move(o));
}

// The Object is moved out of the temporary Value before that temporary ends with the return
// statement, so no reference to it escapes.
Object object(std::vector<std::pair<std::string, Value>> entries) {
    return std::move(*obj(std::move(entries)).object());
}

Value arr(std::vector<Value> items) {
    return Value(Array(std::move(items)));
}

Value thing(std::string tb, Id id) {
    return Value(Thing{std::move(tb), std::move(id)});
}

// A call without arguments serves as the operand without an order: it ranks by kind against other
// kinds but is unordered against another call.
Value call(std::string name) {
    return Value(Box<Function>(Function{Function::Normal{std::move(name), {}}}));
}

Part field(std::string name) {
    return Part{Part::Field{std::move(name)}};
}

Value idiom(std::vector<Part> parts) {
    return Value(Idiom(std::move(parts)));
}

// Builds entries 0 to n-1. What matters to the order is whether n is zero, because two non-empty
// blocks have no order.
Block block(size_t n) {
    std::vector<Entry> es;
    for (size_t i = 0; i < n; ++i) es.push_back(Entry{Value(static_cast<int64_t>(i))});
    return Block(std::move(es));
}

Value range(Bound<Value> beg, Bound<Value> end) {
    return Value(Box<Range>(Range{std::move(beg), std::move(end)}));
}

const char* name(PO c) {
    if (c == PO::less) return "less";
    if (c == PO::greater) return "greater";
    if (c == PO::equivalent) return "equal";
    return "no order";
}

struct CmpCase {
    const char* what;
    Value a;
    Value b;
    PO expected;
};

void expect_cases(const std::vector<CmpCase>& cases) {
    for (const auto& c : cases) {
        const PO got = c.a.partial_cmp(c.b);
        // One side is a std::string because EXPECT_EQ on two C strings would compare their
        // addresses.
        EXPECT_EQ(name(got), std::string(name(c.expected))) << c.what;
        // Swapping the operands reverses the answer.
        const PO back = c.b.partial_cmp(c.a);
        // Only less and greater swap; equivalent and unordered are their own reverse.
        const PO reversed = c.expected == PO::less      ? PO::greater
                            : c.expected == PO::greater ? PO::less
                                                        : c.expected;
        EXPECT_EQ(name(back), std::string(name(reversed))) << c.what << " (swapped)";
    }
}

TEST(ValueOrder, KindsRankInDeclarationOrder) {
    Uuid u = Uuid::nil();
    // One value of every kind, in rank order; the contents are chosen to disagree with the rank.
    std::vector<Value> ranked = {
        Value(None{}),
        Value(Null{}),
        Value(true),
        Value(1e300),
        Value("zzz"),
        Value(Duration::max()),
        Value(Datetime::max()),
        Value(u),
        arr({Value("zzz")}),
        obj({{"z", 1}}),
        Value(Geometry(Point{1e9, 1e9})),
        Value(Bytes{{0xff}}),
        thing("a", Id::number(1)),
        Value(Param{"a"}),
        idiom({field("a")}),
        Value(Table{"a"}),
        Value(Box<Mock>(Mock{Mock::Count{"a", 1}})),
        Value(Regex("a", nullptr)),
        Value(Box<Cast>(Cast{Kind{Kind::Int{}}, Value(1)})),
        Value(Box<Block>(block(0))),
        range(Bound<Value>::unbounded(), Bound<Value>::unbounded()),
        Value(Box<Edges>(Edges{Dir::In, Thing{"a", Id::number(1)}, {}})),
        Value(Box<Future>(Future{block(0)})),
        Value(Constant::MathE),
        call("a"),
        Value(Box<Subquery>(Subquery{Value(1)})),
        Value(Box<Expression>(Expression{Expression::Unary{Operator{Operator::Neg{}}, 1}})),
        Value(Query{}),
        Value(Box<Model>(Model{"a", "1", {}})),
        Value(Box<Closure>(Closure{{}, std::nullopt, Value(1)})),
        Value(Refs{}),
    };
    ASSERT_EQ(ranked.size(), 31u);
    for (size_t i = 0; i < ranked.size(); ++i) {
        // The position in the list has to match index(), otherwise the pair checks below would
        // test the wrong rank.
        ASSERT_EQ(ranked[i].index(), i);
        // Starts at i + 1 because values of one kind are not ranked by kind, and some, such as
        // casts, have no order with themselves.
        for (size_t j = i + 1; j < ranked.size(); ++j) {
            EXPECT_EQ(name(ranked[i].partial_cmp(ranked[j])), std::string("less")) << i << " " << j;
            EXPECT_EQ(name(ranked[j].partial_cmp(ranked[i])), std::string("greater"))
                << j << " " << i;
        }
    }
}

TEST(ValueOrder, NumbersAgreeWithEquality) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The list mixes integers, floats and decimals, with near misses such as 0.30000000000000004
    // beside decimal 0.3. The loop does not say which pairs are equal, only that each pair has an
    // order and that it agrees with eq.
    std::vector<Value> numbers = {Value(-inf), Value(int64_t{-3}), dec("-2.5"),
                                  Value(-2.5), Value(-0.0),        Value(0),
                                  dec("0.1"),  Value(0.1),         Value(0.30000000000000004),
                                  dec("0.3"),  Value(1),           dec("1.50"),
                                  Value(1.5),  Value(inf),         Value(nan),
                                  Value(-nan)};
    for (const Value& a : numbers) {
        for (const Value& b : numbers) {
            const PO c = a.partial_cmp(b);
            EXPECT_NE(c, PO::unordered)
                << a.number()->to_string() << " " << b.number()->to_string();
            EXPECT_EQ(c == 0, a.eq(b)) << a.number()->to_string() << " " << b.number()->to_string();
        }
    }
    // NaN is placed by its sign, above +inf or below -inf, and equals itself. The sum 0.1 + 0.2 is
    // 0.30000000000000004 as a double, so it must land above decimal 0.3.
    expect_cases({
        {"int 3, float 3.5", Value(3), Value(3.5), PO::less},
        {"NaN above +inf", Value(nan), Value(inf), PO::greater},
        {"negative NaN below -inf", Value(-nan), Value(-inf), PO::less},
        {"NaN against itself", Value(nan), Value(nan), PO::equivalent},
        {"0.1 + 0.2 above decimal 0.3", Value(0.1 + 0.2), dec("0.3"), PO::greater},
    });
}

// Sequences compare element by element: the first difference decides and a prefix comes first.
// Bytes count as unsigned, so z (0x7a) precedes 0xc3, which a signed char would make negative. An
// element without order ends the walk as well, so [f(), 1] against [f(), 2] has none although 1 <
// 2, while [1, f()] against [2, f()] is settled before the call is reached. In objects a key
// outweighs its value: {a: 2} precedes {b: 1}.
TEST(ValueOrder, TextBytesAndLists) {
    expect_cases({
        {"B before a", Value("B"), Value("a"), PO::less},
        {"prefix is less", Value("ab"), Value("abc"), PO::less},
        {"bytes unsigned", Value("z"), Value("\xc3\xa9"), PO::less},
        {"bytes prefix", Value(Bytes{{1, 2}}), Value(Bytes{{1, 2, 0}}), PO::less},
        {"bytes unsigned order", Value(Bytes{{0x7f}}), Value(Bytes{{0x80}}), PO::less},
        {"[1, 2] < [1, 2, 0]", arr({1, 2}), arr({1, 2, 0}), PO::less},
        {"[2] > [1, 5]", arr({2}), arr({1, 5}), PO::greater},
        {"[] = []", arr({}), arr({}), PO::equivalent},
        {"calls first: no order", arr({call("f"), 1}), arr({call("f"), 2}), PO::unordered},
        {"decided before the call", arr({1, call("f")}), arr({2, call("f")}), PO::less},
        {"{a: 1} < {a: 1, b: 0}", obj({{"a", 1}}), obj({{"a", 1}, {"b", 0}}), PO::less},
        {"{a: 2} < {b: 1}", obj({{"a", 2}}), obj({{"b", 1}}), PO::less},
        {"object values", obj({{"a", 1}}), obj({{"a", 2}}), PO::less},
        {"object value no order", obj({{"a", call("f")}}), obj({{"a", call("f")}}), PO::unordered},
        {"durations", Value(Duration{1, 5}), Value(Duration{2, 0}), PO::less},
        {"datetimes", Value(Datetime::epoch()), Value(Datetime::max()), PO::less},
        {"false < true", Value(false), Value(true), PO::less},
    });
    // Every comparison predicate is false on no order.
    const PO c = arr({call("f"), 1}).partial_cmp(arr({call("f"), 2}));
    EXPECT_FALSE(c < 0);
    EXPECT_FALSE(c > 0);
    EXPECT_FALSE(c <= 0);
    EXPECT_FALSE(c >= 0);
    EXPECT_FALSE(c == 0);
}

TEST(ValueOrder, GeometriesDelegate) {
    // A NaN coordinate leaves a point without order even against itself, although a NaN number is
    // equal to itself.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each variant changes one ring, so that ring alone decides: other_hole moves the hole's
    // second point from 2,1 to 3,1, and bigger_exterior moves the exterior's first point from 0,0
    // to 5,5.
    Polygon with_hole(Line{{{0, 0}, {9, 0}, {9, 9}}}, {Line{{{1, 1}, {2, 1}, {2, 2}}}});
    Polygon other_hole(Line{{{0, 0}, {9, 0}, {9, 9}}}, {Line{{{1, 1}, {3, 1}, {2, 2}}}});
    Polygon bigger_exterior(Line{{{5, 5}, {9, 0}, {9, 9}}}, {Line{{{1, 1}, {2, 1}, {2, 2}}}});
    expect_cases({
        {"point < line", Value(Geometry(Point{9, 9})), Value(Geometry(Line{{{0, 0}}})), PO::less},
        {"points by x then y", Value(Geometry(Point{1, 9})), Value(Geometry(Point{2, 0})),
         PO::less},
        {"NaN x: no order", Value(Geometry(Point{nan, 0})), Value(Geometry(Point{nan, 0})),
         PO::unordered},
        {"-0.0 equals 0", Value(Geometry(Point{-0.0, 1})), Value(Geometry(Point{0.0, 1})),
         PO::equivalent},
        {"interior rings first", Value(Geometry(with_hole)), Value(Geometry(other_hole)), PO::less},
        {"exterior after the holes", Value(Geometry(with_hole)), Value(Geometry(bigger_exterior)),
         PO::less},
    });
}

TEST(ValueOrder, Ranges) {
    using B = Bound<Value>;
    // The begin bounds are compared first and the ends break ties. At the begin the order is
    // unbounded, included, excluded, and this outranks the value, so included 2 precedes excluded
    // 0. At the end unbounded comes last, and excluded 5 precedes included 5. Unlike an array
    // element, a bound whose values have no order counts as a tie, so in the pair with f() the
    // ends 1 and 2 decide.
    expect_cases({
        {"end excluded < end included", range(B::included(1), B::excluded(5)),
         range(B::included(1), B::included(5)), PO::less},
        {"unbounded begins, ends decide", range(B::unbounded(), B::excluded(3)),
         range(B::unbounded(), B::excluded(7)), PO::less},
        {"begin kind before its value", range(B::included(2), B::unbounded()),
         range(B::excluded(0), B::unbounded()), PO::less},
        {"unbounded begin first", range(B::unbounded(), B::unbounded()),
         range(B::included(0), B::unbounded()), PO::less},
        {"unbounded end last", range(B::included(0), B::unbounded()),
         range(B::included(0), B::included(9)), PO::greater},
        {"no order in a bound counts as equal", range(B::included(call("f")), B::excluded(1)),
         range(B::included(call("f")), B::excluded(2)), PO::less},
        {"equal ranges", range(B::included(1), B::excluded(2)),
         range(B::included(1.0), B::excluded(2)), PO::equivalent},
    });
}

TEST(ValueOrder, RecordIds) {
    Uuid u = Uuid::nil();
    // One key of every kind in rank order.
    std::vector<Id> ids = {
        Id::number(99),
        Id::string("a"),
        Id{u},
        Id{Array({Value(1)})},
        Id{object({{"a", 1}})},
        Id{Gen::Rand},
        Id{Box<IdRange>(IdRange{Bound<Id>::unbounded(), Bound<Id>::unbounded()})},
    };
    // Only neighbours are compared, which fixes the whole ranking as long as the order is
    // transitive.
    for (size_t i = 0; i + 1 < ids.size(); ++i)
        EXPECT_EQ(name(thing("t", ids[i]).partial_cmp(thing("t", ids[i + 1]))), std::string("less"))
            << i;
    // The table name is compared before the key, so a:z precedes b:0. A call inside a plain array
    // key leaves the two ids without order.
    expect_cases({
        {"number key before text key", thing("p", Id::number(1)), thing("p", Id::string("1")),
         PO::less},
        {"table first", thing("a", Id::string("z")), thing("b", Id::number(0)), PO::less},
        {"record id before the table", thing("p", Id::number(1)), Value(Table{"p"}), PO::less},
        {"generators", thing("p", Id{Gen::Ulid}), thing("p", Id{Gen::Uuid}), PO::less},
        {"array key with a call", thing("p", Id{Array({call("f")})}),
         thing("p", Id{Array({call("f")})}), PO::unordered},
    });
    // Inside a key range the array keys order totally: the call's position counts as equal.
    auto key_range = [](Value first, Value second) {
        return thing("p", Id{Box<IdRange>(IdRange{
                              Bound<Id>::included(Id{Array({std::move(first), std::move(second)})}),
                              Bound<Id>::unbounded()})});
    };
    expect_cases({
        {"range keys total", key_range(call("f"), 1), key_range(call("f"), 2), PO::less},
    });
    // Calls to different functions tie here, so equivalent from total_cmp does not mean that two
    // ids are equal.
    EXPECT_EQ(total_cmp(Id{Array({call("f")})}, Id{Array({call("g")})}),
              std::weak_ordering::equivalent);
}

// Blocks are ordered by emptiness alone: two empty ones are equal, an empty one precedes a
// non-empty one, and two non-empty ones have no order even with the same content. Futures follow
// their block. Mocks rank by form before content, so a count for z precedes a range for a.
TEST(ValueOrder, BlocksAndCode) {
    Value cast = Value(Box<Cast>(Cast{Kind{Kind::Int{}}, Value(1)}));
    expect_cases({
        {"two empty blocks", Value(Box<Block>(block(0))), Value(Box<Block>(block(0))),
         PO::equivalent},
        {"empty before one entry", Value(Box<Block>(block(0))), Value(Box<Block>(block(1))),
         PO::less},
        {"two non-empty blocks", Value(Box<Block>(block(1))), Value(Box<Block>(block(1))),
         PO::unordered},
        {"futures as blocks", Value(Box<Future>(Future{block(0)})),
         Value(Box<Future>(Future{block(2)})), PO::less},
        {"casts", cast, cast, PO::unordered},
        {"calls", call("f"), call("f"), PO::unordered},
        {"subqueries", Value(Box<Subquery>(Subquery{Value(1)})),
         Value(Box<Subquery>(Subquery{Value(1)})), PO::unordered},
        {"regex by source", Value(Regex("a", nullptr)), Value(Regex("b", nullptr)), PO::less},
        {"constants by rank", Value(Constant::MathE), Value(Constant::MathPi), PO::less},
        {"mock count before range", Value(Box<Mock>(Mock{Mock::Count{"z", 9}})),
         Value(Box<Mock>(Mock{Mock::Range{"a", 0, 0}})), PO::less},
        {"mock ranges", Value(Box<Mock>(Mock{Mock::Range{"a", 1, 5}})),
         Value(Box<Mock>(Mock{Mock::Range{"a", 1, 3}})), PO::greater},
    });
    // Two casts never order, yet equality still compares them.
    EXPECT_TRUE(cast.eq(cast));
    // total_cmp has no unordered answer and reports a tie where partial_cmp finds no order.
    EXPECT_EQ(cast.total_cmp(cast), std::weak_ordering::equivalent);
}

TEST(SyntaxOrder, Idioms) {
    Value ab = idiom({field("a"), field("b")});
    Value a0 = idiom({field("a"), Part{Part::Index{Number(int64_t{0})}}});
    expect_cases({
        {"field before index", ab, a0, PO::less},
        {"prefix is less", idiom({field("a")}), ab, PO::less},
        {"index numbers", a0, idiom({field("a"), Part{Part::Index{Number(0.5)}}}), PO::less},
        {"where with a call", idiom({Part{Part::Where{call("f")}}}),
         idiom({Part{Part::Where{call("f")}}}), PO::unordered},
        {"all before flatten", idiom({Part{Part::All{}}}), idiom({Part{Part::Flatten{}}}),
         PO::less},
    });
}

TEST(SyntaxOrder, ExpressionsClosuresAndStatements) {
    // Refs is the last kind in rank, so a unary holding it precedes a binary of zeros only because
    // the form is compared before the operands.
    auto unary = [](Value v) {
        return Value(Box<Expression>(Expression{Expression::Unary{Operator{Operator::Not{}}, v}}));
    };
    auto binary = [](Value l, Value r) {
        return Value(Box<Expression>(
            Expression{Expression::Binary{std::move(l), Operator{Operator::Neg{}}, std::move(r)}}));
    };
    Closure plain{{{"x", Kind{Kind::Int{}}}}, std::nullopt, Value(1)};
    // A copy that differs only in its return kind; an absent kind sorts before a present one.
    Closure typed = plain;
    typed.returns = Kind{Kind::Any{}};
    expect_cases({
        {"unary before binary", unary(Value(Refs{})), binary(0, 0), PO::less},
        {"binary operands", binary(1, 2), binary(1, 3), PO::less},
        {"closure without return kind first", Value(Box<Closure>(plain)),
         Value(Box<Closure>(typed)), PO::less},
    });

    CreateStatement create;
    create.what.items.push_back(Value(Table{"t"}));
    // Copied before the timeout is set, so the two statements differ in nothing else and the
    // absent timeout sorts first.
    CreateStatement timed = create;
    timed.timeout = Timeout{Duration::from_secs(1)};
    Query q1;
    q1.statements.push_back(Statement{create});
    Query q2;
    q2.statements.push_back(Statement{timed});
    expect_cases({{"query without timeout first", Value(q1), Value(q2), PO::less}});

    // f1 and f2 differ only in their blocks, which are both non-empty and so have no order. f3
    // iterates over [2] instead of [1], and that decides before the blocks are reached.
    ForeachStatement f1{Param{"x"}, arr({1}), block(1)};
    ForeachStatement f2{Param{"x"}, arr({1}), block(2)};
    EXPECT_EQ(partial_cmp(f1, f2), PO::unordered);
    ForeachStatement f3{Param{"x"}, arr({2}), block(2)};
    EXPECT_EQ(partial_cmp(f1, f3), PO::less);

    // The call is compared before the idiom: f() against f() has no order, so a before b cannot
    // settle it.
    Field s1{Field::Single{call("f"), Idiom({field("a")})}};
    Field s2{Field::Single{call("f"), Idiom({field("b")})}};
    EXPECT_EQ(partial_cmp(s1, s2), PO::unordered);
    EXPECT_EQ(partial_cmp(Field{Field::All{}}, s1), PO::less);

    // 32-bit floats of a definition: a NaN gives no order.
    SearchParams p1;
    // Only the scoring is changed from the defaults that p1 has, so the missing order comes from
    // the NaN.
    SearchParams p2;
    p2.sc = Scoring{Scoring::Bm{std::numeric_limits<float>::quiet_NaN(), 0.75f}};
    EXPECT_EQ(partial_cmp(p1, p2), PO::unordered);
    EXPECT_EQ(partial_cmp(p1, p1), PO::equivalent);
    EXPECT_EQ(partial_cmp(Scoring{Scoring::Vs{}}, p1.sc), PO::greater);
}

}  // namespace value_cmp_test
}  // namespace engine::sql
