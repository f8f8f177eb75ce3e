// Stored operators and the expression members of values: casts, calls, operator expressions,
// subqueries, blocks, futures, graph edges, closures and reference lists.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "syntax_test_util.hpp"

namespace syntax_expr_test {

using namespace revtest;
using sql::Operator;
using sql::Value;

template <size_t... I>
std::vector<Operator> every_operator(std::index_sequence<I...>) {
    return {Operator{Operator::Variant(std::in_place_index<I>)}...};
}

// Takes the operands by value and moves them into a boxed Binary node, so the result of one call
// can be passed on as an operand of another.
Value binary(Value l, Operator o, Value r) {
    return Value(sql::Box<sql::Expression>(
        sql::Expression{sql::Expression::Binary{std::move(l), std::move(o), std::move(r)}}));
}

// Builds the Normal form of a function, stored under index 0. The Custom, Script and Anonymous
// forms carry other members and are spelled out where a test needs them.
Value call(std::string name, std::vector<Value> args) {
    return Value(sql::Box<sql::Function>(
        sql::Function{sql::Function::Normal{std::move(name), std::move(args)}}));
}

sql::Block block(std::vector<sql::Entry> entries) {
    return sql::Block(std::move(entries));
}

TEST(OperatorForm, EveryOperatorAndItsPayload) {
    auto ops = every_operator(std::make_index_sequence<std::variant_size_v<Operator::Variant>>{});
    // The count is a literal so that adding or removing an operator fails here. 43 alternatives
    // occupy the indices 0 to 42, which agrees with index 43 being refused at revision 2 in the
    // next test.
    ASSERT_EQ(ops.size(), 43u);
    for (size_t i = 0; i < ops.size(); ++i) {
        // An operator is written as its revision and then its index. No index exceeds 42, so each
        // fits one byte and the second byte can be compared with i directly.
        Buffer b = written_form(ops[i]);
        EXPECT_EQ(b.at(0), 2) << i;
        EXPECT_EQ(b.at(1), i) << "the index is the declaration order";
        expect_round_trip(ops[i], "operator");
    }
    sql::Distance minkowski{sql::Distance::Minkowski{sql::Number(int64_t{3})}};
    struct Case {
        const char* what;
        Operator op;
        Buffer want;
    };
    // The loop above goes by position alone, so these named operators are what ties an index to a
    // meaning: moving Add away from index 6 would fail here. In the Minkowski case 2, 40 is the
    // operator, 5 the neighbour count, 1 marks the distance as present, 1, 6 is the distance's
    // revision and index, and 1, 0, 6 is the number 3, since a signed integer is stored doubled
    // when it is not negative. The counts and the Matches reference are unsigned and stored as
    // they are.
    const Case cases[] = {
        {"add", Operator{Operator::Add{}}, bytes({2, 6})},
        {"matches without reference", Operator{Operator::Matches{}}, bytes({2, 23, 0})},
        {"matches reference 3", Operator{Operator::Matches{3}}, bytes({2, 23, 1, 3})},
        {"knn without distance", Operator{Operator::Knn{5, std::nullopt}}, bytes({2, 40, 5, 0})},
        {"knn minkowski 3", Operator{Operator::Knn{5, minkowski}},
         bytes({2, 40, 5, 1, 1, 6, 1, 0, 6})},
        {"ann", Operator{Operator::Ann{10, 40}}, bytes({2, 41, 10, 40})},
        {"rem", Operator{Operator::Rem{}}, bytes({2, 42})},
    };
    // Writing and reading are each compared with fixed bytes. A round trip alone would still pass
    // if writer and reader changed in the same way, although stored data would no longer be
    // readable.
    for (const Case& c : cases) {
        EXPECT_EQ(written_form(c.op), c.want) << c.what;
        EXPECT_TRUE(read_form<Operator>(c.want) == c.op) << c.what;
    }
}

// Index 41 means Rem at revision 1 and Ann at revision 2, where Rem moved to 42. The reader
// therefore has to choose its index table by the revision byte, while Add and Knn keep their
// places in both.
TEST(OperatorForm, RevisionOneHadRemWhereAnnNowIs) {
    EXPECT_TRUE(read_form<Operator>(bytes({1, 41})) == Operator{Operator::Rem{}});
    EXPECT_TRUE(read_form<Operator>(bytes({1, 40, 2, 0})) == (Operator{Operator::Knn{2, {}}}));
    EXPECT_TRUE(read_form<Operator>(bytes({1, 6})) == Operator{Operator::Add{}});
    // 42 is the first index past the end at revision 1, though it is Rem at revision 2. The
    // message names the revision that was read, not the current one.
    EXPECT_EQ(read_failure_of<Operator>(bytes({1, 42})),
              kDe + "Invalid discriminant `42` for enum `Operator` revision `1`");
    EXPECT_EQ(read_failure_of<Operator>(bytes({2, 43})),
              kDe + "Invalid discriminant `43` for enum `Operator` revision `2`");
    EXPECT_EQ(read_failure_of<Operator>(bytes({3, 0})),
              kDe + "Invalid revision `3` for type `Operator`");
    // The operator itself is valid here: count 1, distance present, distance revision 1. Index 8
    // then fails inside the distance, and the message names Distance, the innermost type being
    // read.
    EXPECT_EQ(read_failure_of<Operator>(bytes({2, 40, 1, 1, 1, 8})),
              kDe + "Invalid discriminant `8` for enum `Distance` revision `1`");
}

TEST(ExpressionMembers, GoldenBytes) {
    struct Case {
        const char* what;
        Value v;
        Buffer want;
    };
    // Every nested type brings its own revision, so a change to one shifts no index of another. In
    // "1 + 2" the bytes 2, 26 are the value, 1, 1 the binary expression, 2, 3, 1, 0, 2 the number
    // 1, then 2, 6 is Add and 2, 3, 1, 0, 4 the number 2: left operand, operator, right operand.
    const Case cases[] = {
        {"cast to int", Value(sql::Box<sql::Cast>(sql::Cast{kind_int(), Value("5")})),
         bytes({2, 18, 1, 2, 8, 2, 4, 1, 1, '5'})},
        {"empty block", Value(sql::Box<sql::Block>(block({}))), bytes({2, 19, 1, 0})},
        {"math::max()", call("math::max", {}),
         cat({bytes({2, 24, 2, 0}), text("math::max"), bytes({0})})},
        {"1 + 2", binary(Value(1), Operator{Operator::Add{}}, Value(2)),
         bytes({2, 26, 1, 1, 2, 3, 1, 0, 2, 2, 6, 2, 3, 1, 0, 4})},
        {"subquery of a value", Value(sql::Box<sql::Subquery>(sql::Subquery{Value(true)})),
         bytes({2, 25, 4, 0, 2, 2, 1})},
        {"empty reference list", Value(sql::Refs{}), bytes({2, 30, 1, 0})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(written_form(c.v), c.want) << c.what;
        EXPECT_EQ(read_form<Value>(c.want), c.v) << c.what;
    }

    // Entries are written at revision 4. Break and continue have no members, so their own revision
    // byte ends the entry, while throw goes on with its value.
    EXPECT_EQ(written_form(sql::Entry{sql::BreakStatement{}}), bytes({4, 13, 1}));
    EXPECT_EQ(written_form(sql::Entry{sql::ContinueStatement{}}), bytes({4, 14, 1}));
    EXPECT_EQ(written_form(sql::Entry{sql::ThrowStatement{Value("x")}}),
              bytes({4, 12, 1, 2, 4, 1, 1, 'x'}));
}

TEST(ExpressionMembers, RoundTripOfEveryMember) {
    sql::Edges edges;
    edges.dir = sql::Dir::Out;
    edges.from = sql::Thing{"person", sql::Id::number(1)};
    edges.what.items.push_back(sql::GraphSubject{sql::GraphSubject::Table{sql::Table{"likes"}}});

    // One argument has a plain kind and one an optional kind, and the return kind is set. The
    // default closure in the list below covers the opposite case, with no arguments and no return
    // kind.
    sql::Closure closure;
    closure.args = {{"a", kind_int()}, {"b", option_of(sql::Kind{sql::Kind::String{}})}};
    closure.returns = kind_int();
    closure.body = binary(Value(sql::Param{"a"}), Operator{Operator::Mul{}}, Value(2));

    // Table and idiom are optional in a reference entry, so one entry leaves both out and the
    // other fills both.
    sql::Refs refs;
    refs.entries = {sql::RefsEntry{}, sql::RefsEntry{sql::Table{"post"}, idiom({field("by")})}};

    const std::vector<Value> values{
        Value(sql::Box<sql::Cast>(sql::Cast{option_of(kind_int()), Value(sql::Null{})})),
        Value(sql::Box<sql::Block>(block({sql::Entry{Value(1)}, sql::Entry{sql::BreakStatement{}},
                                          sql::Entry{sql::ContinueStatement{}},
                                          sql::Entry{sql::ThrowStatement{Value("stop")}}}))),
        Value(sql::Box<sql::Edges>(edges)),
        Value(sql::Box<sql::Future>(sql::Future{block({sql::Entry{Value(2)}})})),
        call("string::len", {Value("abc")}),
        Value(sql::Box<sql::Function>(
            sql::Function{sql::Function::Custom{"greet", {Value("x"), Value(1)}}})),
        Value(sql::Box<sql::Function>(
            sql::Function{sql::Function::Script{sql::Script{"return 1;"}, {Value(true)}}})),
        Value(sql::Box<sql::Function>(
            sql::Function{sql::Function::Anonymous{Value(sql::Param{"f"}), {Value(1)}, true}})),
        Value(sql::Box<sql::Subquery>(sql::Subquery{Value(idiom({field("a")}))})),
        Value(sql::Box<sql::Expression>(sql::Expression{
            sql::Expression::Unary{Operator{Operator::Not{}}, Value(idiom({field("a")}))}})),
        binary(Value(1), Operator{Operator::Knn{3, std::nullopt}}, Value(2)),
        Value(sql::Box<sql::Closure>(closure)),
        Value(sql::Box<sql::Closure>(sql::Closure{})),
        Value(refs),
    };
    // The value's own text serves as the label, so a failure shows which member did not survive.
    for (const Value& v : values) expect_round_trip(v, v.to_string().c_str());
}

TEST(ExpressionMembers, OlderRevisions) {
    // An anonymous call of revision 1 has no flag and reads as false.
    sql::Function anonymous{sql::Function::Anonymous{Value(sql::Param{"f"}), {}, false}};
    // The function's index 3 is followed by the callee, parameter `f`, and an argument count of 0,
    // where a revision 1 call ends.
    EXPECT_TRUE(read_form<sql::Function>(bytes({1, 3, 2, 13, 1, 1, 1, 'f', 0})) == anonymous);
    std::get<sql::Function::Anonymous>(anonymous.v).args_computed = true;
    // The same bytes under revision 2 need one more, the flag. Here it is 1, which is why the
    // expected value was switched to true just before.
    EXPECT_TRUE(read_form<sql::Function>(bytes({2, 3, 2, 13, 1, 1, 1, 'f', 0, 1})) == anonymous);
    sql::Function normal{sql::Function::Normal{"f", {}}};
    EXPECT_TRUE(read_form<sql::Function>(cat({bytes({1, 0}), text("f"), bytes({0})})) == normal);

    // Edges of revision 1 held edge tables.
    sql::Edges ab;
    // The direction stays at its default, which has to be the one stored as index 0 for the
    // comparisons below to hold.
    ab.from = sql::Thing{"p", sql::Id::number(1)};
    for (const char* t : {"a", "b"})
        ab.what.items.push_back(sql::GraphSubject{sql::GraphSubject::Table{sql::Table{t}}});
    const Buffer from = bytes({1, 1, 'p', 1, 0, 2});  // Thing p:1
    // The old list holds bare tables, 1, 1, 'a' and 1, 1, 'b' after its count of 2. Each has to
    // come back wrapped as a table subject, in the stored order.
    EXPECT_TRUE(read_form<sql::Edges>(
                    cat({bytes({1, 1, 0}), from, bytes({1, 2, 1, 1, 'a', 1, 1, 'b'})})) == ab);
    sql::Edges none = ab;
    none.what.items.clear();
    EXPECT_TRUE(read_form<sql::Edges>(cat({bytes({1, 1, 0}), from, bytes({1, 0})})) == none);

    // Block entries: each revision appended one statement.
    EXPECT_TRUE(read_form<sql::Entry>(bytes({1, 14, 1})) == sql::Entry{sql::ContinueStatement{}});
    // Index 0 is a plain value, here the empty one stored as 2, 0. Because statements were
    // appended at the end, an index known to revision 1 keeps its meaning later.
    EXPECT_TRUE(read_form<sql::Entry>(bytes({1, 0, 2, 0})) == sql::Entry{Value()});
}

TEST(ExpressionMembers, CorruptInputFailsWithItsMessage) {
    const std::string io = "An IO error occured: failed to fill whole buffer";
    struct Case {
        const char* what;
        Buffer in;
        std::string message;
    };
    // Most index cases use the first index that is unknown to their revision, so the boundary
    // moves with it: an entry ends before 16 at revision 1 and before 19 at revision 4. Where a
    // case stops with a revision byte, the failure must come before any member is read, since no
    // bytes follow.
    const Case cases[] = {
        {"cast revision 2", bytes({2, 18, 2}), kDe + "Invalid revision `2` for type `Cast`"},
        {"function revision 3", bytes({2, 24, 3, 0}),
         kDe + "Invalid revision `3` for type `Function`"},
        {"function index 4", bytes({2, 24, 2, 4}),
         kDe + "Invalid discriminant `4` for enum `Function` revision `2`"},
        {"anonymous flag byte 2", bytes({2, 24, 2, 3, 2, 0, 0, 2}),
         "Tried to deserialize a boolean value with an invalid byte value."},
        {"expression index 2", bytes({2, 26, 1, 2}),
         kDe + "Invalid discriminant `2` for enum `Expression` revision `1`"},
        {"subquery revision 5", bytes({2, 25, 5, 0}),
         kDe + "Invalid revision `5` for type `Subquery`"},
        {"subquery revision 1 index 11", bytes({2, 25, 1, 11}),
         kDe + "Invalid discriminant `11` for enum `Subquery` revision `1`"},
        {"subquery revision 2 index 12", bytes({2, 25, 2, 12}),
         kDe + "Invalid discriminant `12` for enum `Subquery` revision `2`"},
        {"subquery revision 4 index 14", bytes({2, 25, 4, 14}),
         kDe + "Invalid discriminant `14` for enum `Subquery` revision `4`"},
        {"subquery revision 2 rebuild revision 2", bytes({2, 25, 2, 11, 2}),
         kDe + "Invalid revision `2` for type `RebuildStatement`"},
        {"subquery of a legacy DEFINE TOKEN cut short", bytes({2, 25, 4, 9, 1, 4, 1}),
         "An IO error occured: failed to fill whole buffer"},
        {"subquery of a DEFINE revision 2 index 13", bytes({2, 25, 4, 9, 2, 13}),
         kDe + "Invalid discriminant `13` for enum `DefineStatement` revision `2`"},
        {"block revision 2", bytes({2, 19, 2, 0}), kDe + "Invalid revision `2` for type `Block`"},
        {"entry revision 5", bytes({2, 19, 1, 1, 5, 0}),
         kDe + "Invalid revision `5` for type `Entry`"},
        {"entry revision 1 index 16", bytes({2, 19, 1, 1, 1, 16}),
         kDe + "Invalid discriminant `16` for enum `Entry` revision `1`"},
        {"entry revision 4 index 19", bytes({2, 19, 1, 1, 4, 19}),
         kDe + "Invalid discriminant `19` for enum `Entry` revision `4`"},
        // The second entry's failure is the block's.
        {"second entry fails", bytes({2, 19, 1, 2, 4, 13, 1, 4, 13, 2}),
         kDe + "Invalid revision `2` for type `BreakStatement`"},
        {"future revision 2", bytes({2, 22, 2}), kDe + "Invalid revision `2` for type `Future`"},
        {"edges revision 3", bytes({2, 21, 3}), kDe + "Invalid revision `3` for type `Edges`"},
        {"closure returns option byte 2", bytes({2, 29, 1, 0, 2}), kDe + "Invalid option value 2"},
        {"closure argument name cut", bytes({2, 29, 1, 1, 1, 3, 'a'}), io},
        {"refs table option byte 2", bytes({2, 30, 1, 1, 2}), kDe + "Invalid option value 2"},
        {"refs idiom option byte 7", bytes({2, 30, 1, 1, 0, 7}), kDe + "Invalid option value 7"},
        {"query of an ALTER revision 2", bytes({2, 27, 1, 1, 1, 5, 29, 2}),
         kDe + "Invalid revision `2` for type `AlterStatement`"},
    };
    // Everything is read as a Value, hence the leading 2 and member index in each input. The
    // message must be that of the failing inner type, passed up unchanged through the enclosing
    // ones.
    for (const Case& c : cases) EXPECT_EQ(read_failure_of<Value>(c.in), c.message) << c.what;
}

}  // namespace syntax_expr_test
