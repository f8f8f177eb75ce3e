/*
 * Checks the operators on SQL values: arithmetic, truth and null tests, equality, fuzzy matching,
 * containment, ordering, and the assignments that add to, subtract from or extend a value. Small
 * builders turn literals into operands, and tables pair these with an operator and the expected
 * text. A result or an error is reduced to one string, so both can stand in the same column.
 * Operands large enough to need stopping run against a watch tied to a context that has expired or
 * been cancelled. The path tests change one document call after call, so the order of those calls
 * decides the final text.
 */
#include "engine/sql/value/value_ops.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/regex.hpp"
#include "engine/sql/value/value_path.hpp"

namespace engine::sql {
namespace value_ops_test {

constexpr int64_t kMaxInt = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinInt = std::numeric_limits<int64_t>::min();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The text must be a valid decimal, because the parse result is dereferenced without a check.
// Trailing zeros count: "1.50" keeps its scale and negates to -1.50dec.
Value dec(std::string_view text) {
    return Value(Number(*Decimal::parse(text)));
}

// An empty brace list gives an empty array, while a list holding one NONE gives an array of length
// one; the truthiness table depends on that difference.
Value arr(std::vector<Value> items) {
    return Value(Array(std::move(items)));
}

// The order of the entries does not show in the expected texts, since an object prints in key
// order: members added as n, tags, neg, deep come out as deep, n, neg, tags.
Value obj(std::vector<std::pair<std::string, Value>> entries) {
    Object o;
    for (auto& [k, v] : entries) o.insert(k, std::move(v));
    return Value(std::move(o));
}

// Midnight UTC on the given day. The date must exist in the calendar and lie in the supported
// range, because the optional result is dereferenced directly.
Value dt(int64_t y, uint32_t m, uint32_t d) {
    return Value(*Datetime::from_civil(y, m, d));
}

// Seconds and nanoseconds are stored as given, so a caller keeps the nanoseconds below one second.
// Zero in both is a valid duration, printed as 0ns.
Value dur(uint64_t secs, uint32_t nanos = 0) {
    return Value(Duration{secs, nanos});
}

// The count must be small enough for its seconds to fit, as the conversion result is dereferenced
// directly.
Value days(uint64_t n) {
    return Value(*Duration::from_days(n));
}

// The pattern must compile. It is searched for anywhere in a text unless it carries its own
// anchors: "b" matches abc, "^b" does not.
Value re(std::string_view source) {
    return Value(*make_regex(source));
}

// The text must be a well-formed uuid. Matching works on its lower-case hyphenated form, which is
// why a search for upper-case digits can fail.
Value uuid(std::string_view text) {
    return Value(*Uuid::parse(text));
}

// A record id with an integer key: table user and key 1 print as user:1, the text a regex is
// matched against.
Value thing(std::string tb, int64_t key) {
    return Value(Thing{std::move(tb), Id::number(key)});
}

// Each end carries its own kind of bound (included, excluded or unbounded), and the ends may hold
// values of any kind, even ones that have no order.
Value range(Bound<Value> beg, Bound<Value> end) {
    return Value(Box<Range>(Range{std::move(beg), std::move(end)}));
}

Value point(double x, double y) {
    return Value(Geometry(Point{x, y}));
}

// The square with corners (0, 0) and (s, s).
Value square(double s) {
    // The ring lists five points for four corners: the first is repeated at the end to close it.
    return Value(Geometry(Polygon(Line{{{0, 0}, {s, 0}, {s, s}, {0, s}, {0, 0}}})));
}

// A block of code: no order against another one.
Value block() {
    // Two calls build equal content, yet both <= and >= between them must answer false. That shows
    // a missing order rather than a tie.
    std::vector<Entry> es;
    es.push_back(Entry{Value(1)});
    return Value(Box<Block>(Block(std::move(es))));
}

// Builds an operator from a default-made alternative, which suits operators that carry no data.
// Knn and Ann take arguments and are therefore spelled out where they are used.
template <typename T>
Operator op() {
    return Operator{T{}};
}

// The result's query text, or the error's message.
std::string outcome(const Result<Value>& r) {
    // Query text shows the kind of a value as well as its content: the string 5 prints with
    // quotes, a float with a trailing f, a decimal with dec. Comparing texts therefore also
    // catches a result of the wrong kind.
    return r.has_value() ? r.value().to_string() : r.error().message();
}

// The fields stand in the order of the written expression, so a row reads as left side, operator,
// right side and answer.
struct BinaryCase {
    Value l;
    Operator o;
    Value r;
    std::string expected;
};

void expect_binary(const std::vector<BinaryCase>& cases) {
    for (const auto& c : cases) {
        // A mismatch does not end the loop, so one run reports each failing row. The operator is
        // printed as the index of its variant alternative, which has to be looked up in the
        // operator's declaration.
        EXPECT_EQ(outcome(apply_binary(c.o, c.l, c.r)), c.expected)
            << c.l.to_string() << " [op " << c.o.v.index() << "] " << c.r.to_string();
    }
}

using Op = Operator;

// ---- Arithmetic ----

TEST(ValueArithmetic, NumbersFollowTheCheckedNumberOperations) {
    // An integer meeting a float gives a float, and meeting a decimal gives a decimal. A remainder
    // takes the sign of the left side: 7 by -2 leaves 1, -7 by 2 leaves -1. A power of two
    // integers stays an integer, so 2 to the 62 fits while the exponent -1 is refused; the
    // exponent 0.5 moves the work to floats.
    expect_binary({
        {Value(1), op<Op::Add>(), Value(1.5), "2.5f"},
        {Value(1), op<Op::Add>(), dec("1.5"), "2.5dec"},
        {Value(kMaxInt), op<Op::Add>(), Value(1),
         "Cannot perform addition with '9223372036854775807' and '1'"},
        {Value(kMinInt), op<Op::Sub>(), Value(1),
         "Cannot perform subtraction with '-9223372036854775808' and '1'"},
        {Value(6), op<Op::Mul>(), Value(7), "42"},
        {Value(7), op<Op::Rem>(), Value(-2), "1"},
        {Value(-7), op<Op::Rem>(), Value(2), "-1"},
        {Value(1), op<Op::Rem>(), Value(0), "Cannot perform remainder with '1' and '0'"},
        {Value(2), op<Op::Pow>(), Value(62), "4611686018427387904"},
        {Value(2), op<Op::Pow>(), Value(-1), "Cannot raise the value '2' with '-1'"},
        {Value(2), op<Op::Pow>(), Value(0.5), "1.4142135623730951f"},
    });
}

// The single quotes in these messages belong to the message, not to the operand: the string ab
// appears as 'ab', the array [1] as '[1]'. The string "2" is not read as a number, so raising it
// to 2 fails although the message shows two equal texts.
TEST(ValueArithmetic, RefusedPairsNameBothOperandsByPlainText) {
    expect_binary({
        {Value("ab"), op<Op::Add>(), Value(1), "Cannot perform addition with 'ab' and '1'"},
        {Value(), op<Op::Add>(), Value(1), "Cannot perform addition with 'NONE' and '1'"},
        {arr({Value(1)}), op<Op::Add>(), arr({Value(2)}),
         "Cannot perform addition with '[1]' and '[2]'"},
        {Value("a"), op<Op::Mul>(), Value(2), "Cannot perform multiplication with 'a' and '2'"},
        {Value("a"), op<Op::Sub>(), Value("b"), "Cannot perform subtraction with 'a' and 'b'"},
        {Value(2), op<Op::Rem>(), Value(Null{}), "Cannot perform remainder with '2' and 'NULL'"},
        {Value("2"), op<Op::Pow>(), Value(2), "Cannot raise the value '2' with '2'"},
        // A datetime by its RFC 3339 text, a uuid hyphenated, a duration by its query text.
        {dt(2020, 1, 1), op<Op::Add>(), Value(1),
         "Cannot perform addition with '2020-01-01T00:00:00Z' and '1'"},
        {uuid("0190a0c0-0000-7000-8000-000000000000"), op<Op::Mul>(), dur(1),
         "Cannot perform multiplication with '0190a0c0-0000-7000-8000-000000000000' and '1s'"},
        {dt(2020, 1, 1), op<Op::Add>(), dt(2020, 1, 1),
         "Cannot perform addition with '2020-01-01T00:00:00Z' and '2020-01-01T00:00:00Z'"},
        {dur(1), op<Op::Mul>(), Value(2), "Cannot perform multiplication with '1s' and '2'"},
    });
}

// The empty string adds nothing, and characters outside ASCII pass through joining and printing
// without being escaped.
TEST(ValueArithmetic, StringsJoin) {
    expect_binary({
        {Value("ab"), op<Op::Add>(), Value("cd"), "'abcd'"},
        {Value(""), op<Op::Add>(), Value("é"), "'é'"},
    });
}

// Nanoseconds carry into seconds: 1.6s and 0.5s make 2s100ms. Equal durations subtract to 0ns, and
// just a result below zero is refused. A duration minus a datetime gives the same as the datetime
// minus the duration, and the message names the duration first in both cases. The millisecond
// limit is passed narrowly: 9223372036854776 seconds are 9223372036854776000 ms, 193 more than a
// signed 64-bit integer holds.
TEST(ValueArithmetic, DurationsAndDatetimes) {
    expect_binary({
        {dt(2020, 1, 31), op<Op::Add>(), days(1), "d'2020-02-01T00:00:00Z'"},
        {days(1), op<Op::Add>(), dt(2020, 1, 31), "d'2020-02-01T00:00:00Z'"},
        {days(1), op<Op::Sub>(), dt(2020, 1, 2), "d'2020-01-01T00:00:00Z'"},
        {dt(2020, 1, 2), op<Op::Sub>(), days(1), "d'2020-01-01T00:00:00Z'"},
        {dt(2020, 1, 2), op<Op::Sub>(), dt(2020, 1, 1), "1d"},
        {dt(2020, 1, 1), op<Op::Sub>(), dt(2020, 1, 2),
         "Failed to compute: \"d'2020-01-01T00:00:00Z' - d'2020-01-02T00:00:00Z'\", as the "
         "operation results in a negative value."},
        {dur(1, 600'000'000), op<Op::Add>(), dur(0, 500'000'000), "2s100ms"},
        {dur(1), op<Op::Sub>(), dur(2),
         "Failed to compute: \"1s - 2s\", as the operation results in a negative value."},
        {dur(2), op<Op::Sub>(), dur(2), "0ns"},
        {dur(UINT64_MAX), op<Op::Add>(), dur(1),
         "Failed to compute: \"584942417355y3w5d7h15s + 1s\", as the operation results in an "
         "arithmetic overflow."},
        // Past 2^63 - 1 milliseconds: the duration comes first whichever side it stood on.
        {Value(dur(9223372036854776)), op<Op::Add>(), dt(2020, 1, 1),
         "Failed to compute: \"292471208y35w2d7h12m56s + d'2020-01-01T00:00:00Z'\", as the "
         "operation results in an arithmetic overflow."},
        {dt(-262143, 1, 1), op<Op::Sub>(), dur(1),
         "Failed to compute: \"1s - d'-262143-01-01T00:00:00Z'\", as the operation results in "
         "a negative value."},
    });
}

// Integer division drops the fraction toward zero, so 7 by -2 is -3. Where no integer answer
// exists the result is NaN: division by zero, and the smallest integer by -1, whose quotient 2^63
// does not fit. A float divided by zero gives infinity, printed as 1e309f, a literal beyond the
// largest double. Operands that are not numbers also give NaN instead of an error.
TEST(ValueArithmetic, DivisionNeverFails) {
    expect_binary({
        {Value(7), op<Op::Div>(), Value(-2), "-3"},
        {Value(1), op<Op::Div>(), Value(0), "NaN"},
        {Value(kMinInt), op<Op::Div>(), Value(-1), "NaN"},
        {Value(1.0), op<Op::Div>(), Value(0), "1e309f"},
        {dec("1"), op<Op::Div>(), dec("4"), "0.25dec"},
        {dec("1"), op<Op::Div>(), dec("0"), "NaN"},
        {Value("a"), op<Op::Div>(), Value(2), "NaN"},
        {Value(2), op<Op::Div>(), Value(), "NaN"},
    });
}

TEST(ValueArithmetic, UnaryOperators) {
    struct Case {
        Operator o;
        Value v;
        std::string expected;
    };
    // Negating the smallest integer fails because its positive counterpart is one more than the
    // largest. Not answers with the opposite of truthiness, so an array holding 0 gives false: its
    // length counts, not its content. Unary plus hands back its operand, even a string.
    const std::vector<Case> cases = {
        {op<Op::Neg>(), Value(5), "-5"},
        {op<Op::Neg>(), Value(kMinInt), "Cannot negate the value '-9223372036854775808'"},
        {op<Op::Neg>(), Value(0.0), "-0f"},
        {op<Op::Neg>(), dec("1.50"), "-1.50dec"},
        {op<Op::Neg>(), Value(), "Cannot negate the value 'NONE'"},
        // Query text, quotes included, unlike the binary refusals.
        {op<Op::Neg>(), Value("a"), "Cannot negate the value ''a''"},
        {op<Op::Neg>(), dur(1), "Cannot negate the value '1s'"},
        {op<Op::Not>(), Value(""), "true"},
        {op<Op::Not>(), arr({Value(0)}), "false"},
        {op<Op::Add>(), Value("x"), "'x'"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(apply_unary(c.o, c.v)), c.expected);

    // The sign bit flips on NaN too.
    Result<Value> n = Value::try_neg(Value(kNaN));
    // Stops the test on failure, because the checks below dereference the result.
    ASSERT_TRUE(n.has_value());
    // The sign is compared with that of the input instead of a fixed one, since the sign of a
    // quiet NaN is left to the implementation.
    EXPECT_TRUE(std::signbit(n->number()->float_value()) != std::signbit(kNaN));
    EXPECT_TRUE(std::isnan(n->number()->float_value()));
}

// ---- Truthiness and the logical operators ----

TEST(ValueLogic, Truthiness) {
    struct Case {
        Value v;
        bool truthy;
    };
    // Numbers are true unless they equal zero, which makes NaN true and -0.0 false. Strings,
    // arrays and objects go by length, so a single space or an array holding NONE is true.
    // Datetimes, uuids, points and record ids are true whatever they hold, as the epoch, the
    // all-zero uuid, the origin and key 0 show. Bytes and regexes are false even when they are not
    // empty.
    const std::vector<Case> cases = {
        {Value(true), true},
        {Value(false), false},
        {Value(0), false},
        {Value(-3), true},
        {Value(0.0), false},
        {Value(-0.0), false},
        {Value(kNaN), true},
        {dec("0.00"), false},
        {dec("-0.01"), true},
        {Value(""), false},
        {Value(" "), true},
        {dur(0), false},
        {dur(0, 1), true},
        {arr({}), false},
        {arr({Value()}), true},
        {obj({}), false},
        {obj({{"a", Value()}}), true},
        {dt(1970, 1, 1), true},
        {uuid("00000000-0000-0000-0000-000000000000"), true},
        {point(0, 0), true},
        {thing("t", 0), true},
        {Value(), false},
        {Value(Null{}), false},
        {Value(Bytes{{1}}), false},
        {re("a"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.is_truthy(), c.truthy) << c.v.to_string();
}

TEST(ValueLogic, OrAndCoalesceReturnAnOperand) {
    // The answer is one of the operands, unconverted, not a boolean. Or and Tco give the left side
    // if it is truthy and otherwise the right, so 0 or false yields false. And works the other way
    // round: an empty array on the left is returned as it is. Nco passes over NONE and NULL but
    // keeps 0 and the empty string, which Or would replace.
    expect_binary({
        {Value(""), op<Op::Or>(), Value(5), "5"},
        {Value(0), op<Op::Or>(), Value(false), "false"},
        {arr({Value(0)}), op<Op::Or>(), Value(5), "[0]"},
        {Value(kNaN), op<Op::Or>(), Value(5), "NaN"},
        {dur(0), op<Op::Or>(), Value(1), "1"},
        {thing("user", 1), op<Op::Or>(), Value(2), "user:1"},
        {Value(), op<Op::Or>(), Value(Null{}), "NULL"},
        {Value(0), op<Op::Tco>(), Value("x"), "'x'"},
        {Value(1), op<Op::And>(), Value("s"), "'s'"},
        {arr({}), op<Op::And>(), Value(1), "[]"},
        {Value(0), op<Op::And>(), Value(1), "0"},
        {Value(), op<Op::Nco>(), Value(1), "1"},
        {Value(Null{}), op<Op::Nco>(), Value(1), "1"},
        {Value(0), op<Op::Nco>(), Value(1), "0"},
        {Value(""), op<Op::Nco>(), Value(1), "''"},
    });
}

TEST(ValueLogic, OperatorsOutsideTheBinaryFormAreUnreachable) {
    const std::vector<std::pair<Operator, std::string>> rejected = {
        {op<Op::Inc>(), "Inc"}, {op<Op::Dec>(), "Dec"}, {op<Op::Ext>(), "Ext"},
        {op<Op::Neg>(), "Neg"}, {op<Op::Not>(), "Not"},
    };
    for (const auto& [o, name] : rejected) {
        // Both operands are plain integers, so the refusal can come from the operator alone.
        std::string m = outcome(apply_binary(o, Value(1), Value(2)));
        // The start and the end of the message are compared separately, which leaves the text
        // between them open.
        EXPECT_TRUE(m.starts_with("The database encountered unreachable logic: ")) << m;
        EXPECT_TRUE(m.ends_with(": Invalid operator '" + name + "' encountered")) << m;
    }
    // The operator is printed with its arguments, and an absent optional one shows as None.
    std::string m = outcome(apply_unary(Operator{Op::Knn{3, std::nullopt}}, Value(1)));
    EXPECT_TRUE(m.ends_with(": Invalid operator 'Knn(3, None)' encountered")) << m;
    m = outcome(apply_unary(op<Op::Mul>(), Value(1)));
    EXPECT_TRUE(m.ends_with(": Invalid operator 'Mul' encountered")) << m;

    // MATCHES and the nearest-neighbour operators are answered with the current document.
    for (const Operator& o :
         {Operator{Op::Matches{}}, Operator{Op::Knn{2, std::nullopt}}, Operator{Op::Ann{2, 10}}}) {
        // A caller can ask beforehand whether an operator needs the document. Passing such an
        // operator to apply_binary regardless gives an error of kind Unreachable, not a wrong
        // answer.
        EXPECT_TRUE(needs_context(o));
        Result<Value> r = apply_binary(o, Value(1), Value(2));
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().is(ErrorKind::Unreachable));
    }
    EXPECT_FALSE(needs_context(op<Op::Equal>()));
}

TEST(ValueLogic, NumberVectors) {
    // Each element keeps its own number kind: the integer 1 is not widened to a float because 2.5
    // stands beside it.
    Result<std::vector<Number>> v = arr({Value(1), Value(2.5)}).to_number_vector();
    ASSERT_TRUE(v.has_value());
    ASSERT_EQ(v->size(), 2u);
    EXPECT_TRUE((*v)[0].is_int());
    EXPECT_TRUE((*v)[1].is_float());
    EXPECT_EQ((*v)[1].float_value(), 2.5);

    const Value mixed = arr({Value(1), Value("a")});
    // The message for a bad element names that element by its query text, hence the doubled quotes
    // around a. A value that is no array at all is named whole, as the next check shows.
    EXPECT_EQ(mixed.to_number_vector().error().message(),
              "The value cannot be converted to a vector: Cannot convert from ''a'' to 'Number'");
    EXPECT_EQ(Value(1).to_number_vector().error().message(),
              "The value cannot be converted to a vector: 1");
    // Called on a temporary copy, the conversion must report the same error as on the named
    // constant.
    EXPECT_EQ(Value(mixed).to_number_vector().error().message(),
              mixed.to_number_vector().error().message());
    // An empty array is a valid vector of length zero, not an error.
    EXPECT_TRUE(arr({}).to_number_vector()->empty());
}

// ---- Equality and matching ----

TEST(ValueMatching, LooseEquality) {
    const Value t = Value(true);
    const Value f = Value(false);
    // A regex on either side is matched against the text of a string, a record id or a uuid, but
    // not of a number, so the pattern 1 does not equal the integer 1. Two regexes are equal when
    // their patterns are: a+ and a differ. Numbers compare by value across kinds, even under
    // Exact, where 1 and 1.0dec are the same. NONE and NULL each equal themselves and not each
    // other.
    expect_binary({
        {Value("abc"), op<Op::Equal>(), re("b"), "true"},
        {re("b"), op<Op::Equal>(), Value("abc"), "true"},
        {Value("abc"), op<Op::Equal>(), re("^b"), "false"},
        {Value("abc"), op<Op::Equal>(), Value("ABC"), "false"},
        {Value(1), op<Op::Equal>(), Value("1"), "false"},
        {Value(1), op<Op::Equal>(), Value(1.0), "true"},
        {Value(), op<Op::Equal>(), Value(), "true"},
        {Value(Null{}), op<Op::Equal>(), Value(Null{}), "true"},
        {Value(), op<Op::Equal>(), Value(Null{}), "false"},
        {arr({Value(1), Value(2)}), op<Op::Equal>(), arr({Value(1), Value(2)}), "true"},
        // Elements compare structurally: no regex matching inside arrays.
        {arr({Value("a")}), op<Op::Equal>(), arr({re("a")}), "false"},
        {thing("user", 1), op<Op::Equal>(), re("^user:"), "true"},
        {re("^user:1$"), op<Op::Equal>(), thing("user", 1), "true"},
        {uuid("0190a0c0-0000-7000-8000-000000000000"), op<Op::Equal>(), re("^0190a0c0-"), "true"},
        {re("1"), op<Op::Equal>(), Value(1), "false"},
        {re("a+"), op<Op::Equal>(), re("a+"), "true"},
        {re("a+"), op<Op::Equal>(), re("a"), "false"},
        {Value("a+"), op<Op::NotEqual>(), re("a+"), "false"},
        {Value(1), op<Op::NotEqual>(), Value(2), "true"},
        // Exact is structural: a regex is no string.
        {Value("abc"), op<Op::Exact>(), re("b"), "false"},
        {Value(1), op<Op::Exact>(), dec("1.0"), "true"},
    });
}

TEST(ValueMatching, AllAndAnyEqual) {
    // Over an empty array the all form is true and the any form false. A left side that is not an
    // array is treated as a single element. Elements compare by loose equality, so a regex on the
    // right can match a string inside the array.
    expect_binary({
        {arr({Value(1), Value(2), Value(3)}), op<Op::AllEqual>(), Value(1), "false"},
        {arr({Value(1), Value(1)}), op<Op::AllEqual>(), Value(1), "true"},
        {arr({}), op<Op::AllEqual>(), Value(1), "true"},
        {arr({}), op<Op::AnyEqual>(), Value(1), "false"},
        {arr({Value("xa"), Value("y")}), op<Op::AnyEqual>(), re("a"), "true"},
        {Value(1), op<Op::AllEqual>(), Value(1), "true"},
        {Value(1), op<Op::AnyEqual>(), Value(2), "false"},
    });
}

TEST(ValueMatching, FuzzyMatch) {
    // The pattern's characters must occur in the text in the same order, with gaps allowed: h, l,
    // o are found in hello world, while oh fails because no h follows the o. Each pattern
    // character uses up one of the text, so helloo needs a second o that hello lacks. Letter case
    // is folded on both sides. A string and a number do not match in either order, even when they
    // print alike.
    expect_binary({
        {Value("hello world"), op<Op::Like>(), Value("hlo"), "true"},
        {Value("hello"), op<Op::Like>(), Value("HEL"), "true"},
        {Value("HELLO"), op<Op::Like>(), Value("hel"), "true"},
        {Value("hello"), op<Op::Like>(), Value("oh"), "false"},
        {Value("hello"), op<Op::Like>(), Value("helloo"), "false"},
        {Value("hello"), op<Op::Like>(), Value(""), "true"},
        {Value(""), op<Op::Like>(), Value(""), "true"},
        {Value(""), op<Op::Like>(), Value("a"), "false"},
        // Only ASCII letters fold; other characters must be identical scalar values.
        {Value("Ärger"), op<Op::Like>(), Value("är"), "false"},
        {Value("Ärger"), op<Op::Like>(), Value("Äg"), "true"},
        {Value("naïve"), op<Op::Like>(), Value("nïe"), "true"},
        {Value("a😀b"), op<Op::Like>(), Value("😀B"), "true"},
        {uuid("0190a0c0-0000-7000-8000-000000000000"), op<Op::Like>(), Value("0190-7"), "true"},
        {uuid("0190a0c0-0000-7000-8000-000000000000"), op<Op::Like>(), Value("A0C"), "true"},
        {uuid("0190a0c0-0000-7000-8000-000000000000"), op<Op::Like>(), Value(1), "false"},
        {Value(1), op<Op::Like>(), Value(1), "true"},
        {Value("1"), op<Op::Like>(), Value(1), "false"},
        {Value(1), op<Op::Like>(), Value("1"), "false"},
        {Value("abc"), op<Op::NotLike>(), Value("ac"), "false"},
        {arr({Value("abc"), Value("xbz")}), op<Op::AllLike>(), Value("b"), "true"},
        {arr({Value("abc"), Value("xyz")}), op<Op::AllLike>(), Value("b"), "false"},
        {arr({Value("abc"), Value("xyz")}), op<Op::AnyLike>(), Value("xz"), "true"},
        {arr({}), op<Op::AllLike>(), Value("b"), "true"},
        {arr({}), op<Op::AnyLike>(), Value("b"), "false"},
        {Value("abc"), op<Op::AnyLike>(), Value("c"), "true"},
    });
}

// The matching operators over large operands count the elements and texts they walk on the
// statement's watch: once the statement is done they stop with its error, and without a
// deadline they answer.
TEST(ValueMatching, MatchesOverLargeOperandsStopOnceTheStatementIsDone) {
    // A million elements, 64 texts of 1 MiB each, and one text of 64 MiB. The sizes matter: the
    // watch is consulted after a run of counted work, so a small operand could finish before the
    // stop is noticed.
    const Value ones(Array(std::vector<Value>(1000000, Value(1))));
    const Value texts(Array(std::vector<Value>(64, Value(std::string(size_t{1} << 20, 'a')))));
    const Value text(std::string(size_t{64} << 20, 'a'));
    // The expected answers leave no early way out: the any forms find no match, and the all forms
    // hold up to the last element. A row that could be settled by its first element might answer
    // before the watch is asked.
    const std::vector<BinaryCase> cases = {
        {ones, op<Op::AnyEqual>(), Value(2), "false"},
        {ones, op<Op::AllEqual>(), Value(1), "true"},
        {texts, op<Op::AnyEqual>(), re("b"), "false"},
        {texts, op<Op::AllEqual>(), re("^a+$"), "true"},
        {text, op<Op::Like>(), Value("b"), "false"},
        {text, op<Op::NotLike>(), Value("b"), "true"},
        {texts, op<Op::AnyLike>(), Value("b"), "false"},
        {texts, op<Op::AllLike>(), Value("aa"), "true"},
        {ones, op<Op::AnyLike>(), Value(2), "false"},
    };
    Context timed;
    // The deadline already lies one second in the past, so the outcome does not depend on how fast
    // the machine is.
    timed.add_deadline(Context::Clock::now() - std::chrono::seconds(1));
    Context cancelled;
    cancelled.cancel();
    for (const BinaryCase& c : cases) {
        // A watch made without a context has nothing that could stop it, so this run must reach
        // the real answer.
        Watch unbounded;
        EXPECT_EQ(outcome(apply_binary(c.o, c.l, c.r, unbounded)), c.expected)
            << "[op " << c.o.v.index() << "] " << c.r.to_string();
        // The element type of this list is deduced from the first pair, which is why that one
        // spells it out and the second may be a bare brace list.
        for (const auto& [ctx, error] :
             {std::pair<const Context*, ErrorKind>{&timed, ErrorKind::QueryTimedout},
              {&cancelled, ErrorKind::QueryCancelled}}) {
            // Each call gets a fresh watch, so work counted for one row does not carry over into
            // the next.
            Watch watch(*ctx);
            const Result<Value> r = apply_binary(c.o, c.l, c.r, watch);
            // Has to stop the test, since the next line reads the error, which a successful result
            // does not hold.
            ASSERT_FALSE(r) << "[op " << c.o.v.index() << "] " << c.r.to_string();
            EXPECT_TRUE(r.error().is(error)) << r.error().message();
        }
    }
}

// ---- Containment ----

TEST(ValueContainment, Contains) {
    const Value id = uuid("0190a0c0-0000-7000-8000-000000000000");
    // A string contains another when it appears there unbroken, so ac is not in abc although it
    // would match fuzzily. Text searches respect case, also in a uuid. An object is asked for its
    // keys, not its values. A plain number or NONE contains nothing, not even itself. Inside is
    // the same question with the sides swapped.
    expect_binary({
        {Value("abc"), op<Op::Contain>(), Value(""), "true"},
        {Value("abc"), op<Op::Contain>(), Value("bc"), "true"},
        {Value("abc"), op<Op::Contain>(), Value("ac"), "false"},
        {Value("abc"), op<Op::Contain>(), Value(1), "false"},
        {id, op<Op::Contain>(), Value("7000"), "true"},
        {id, op<Op::Contain>(), Value("0190A0C0"), "false"},
        {obj({{"a", Value(1)}}), op<Op::Contain>(), Value("a"), "true"},
        {obj({{"a", Value(1)}}), op<Op::Contain>(), Value(1), "false"},
        {arr({Value(1), Value(2), Value(3)}), op<Op::Contain>(), Value(2), "true"},
        {arr({arr({Value(1), Value(2)})}), op<Op::Contain>(), arr({Value(1), Value(2)}), "true"},
        // Elements are the left side of loose equality: a regex element matches a string.
        {arr({re("^a")}), op<Op::Contain>(), Value("abc"), "true"},
        {Value(1), op<Op::Contain>(), Value(1), "false"},
        {Value(), op<Op::Contain>(), Value(), "false"},
        {arr({Value(1)}), op<Op::NotContain>(), Value(2), "true"},
        {Value("b"), op<Op::Inside>(), Value("abc"), "true"},
        {Value(2), op<Op::Inside>(), arr({Value(1), Value(2)}), "true"},
        {Value(5), op<Op::NotInside>(), arr({Value(1), Value(2)}), "true"},
    });
}

TEST(ValueContainment, Ranges) {
    using B = Bound<Value>;
    // The four ranges share the limits 1 and 5 and differ in which ends are included, excluded or
    // open, so each limit can be probed exactly.
    const Value half_open = range(B::included(Value(1)), B::excluded(Value(5)));
    const Value closed = range(B::included(Value(1)), B::included(Value(5)));
    const Value open_start = range(B::unbounded(), B::excluded(Value(5)));
    const Value excl_start = range(B::excluded(Value(1)), B::unbounded());
    // Membership is decided by comparing the item with both ends, not by stepping through
    // integers, so 4.5 lies within 1 to 5. The value 5 is outside the half-open range and inside
    // the closed one, and an excluded start of 1 rejects 1 itself.
    expect_binary({
        {half_open, op<Op::Contain>(), Value(1), "true"},
        {half_open, op<Op::Contain>(), Value(4), "true"},
        {half_open, op<Op::Contain>(), Value(4.5), "true"},
        {half_open, op<Op::Contain>(), Value(5), "false"},
        {half_open, op<Op::Contain>(), Value(0), "false"},
        {closed, op<Op::Contain>(), Value(5), "true"},
        {open_start, op<Op::Contain>(), Value(-100), "true"},
        {excl_start, op<Op::Contain>(), Value(1), "false"},
        {excl_start, op<Op::Contain>(), Value(kMaxInt), "true"},
        // Values order by kind: a string ranks above every number.
        {half_open, op<Op::Contain>(), Value("3"), "false"},
        // A bound without an order against the item admits nothing.
        {range(B::included(block()), B::unbounded()), op<Op::Contain>(), block(), "false"},
        {Value(3), op<Op::Inside>(), half_open, "true"},
    });
}

TEST(ValueContainment, AllAndAny) {
    const Value abc = Value("abc");
    const Value list = arr({Value(1), Value(2), Value(3)});
    // With an empty list on the right, all is true and any is false, whatever the left side is,
    // even 42. Against a string, each listed item must be a substring, and a bare string on the
    // right counts as one item. An array on the left gets no such treatment: a bare 1 on the right
    // is false. Neither does an object, although plain Contain finds the key a. The Inside forms
    // ask the same with the sides swapped.
    expect_binary({
        {abc, op<Op::ContainAll>(), arr({}), "true"},
        {Value(42), op<Op::ContainAll>(), arr({}), "true"},
        {abc, op<Op::ContainAny>(), arr({}), "false"},
        {Value(42), op<Op::ContainAny>(), arr({}), "false"},
        {abc, op<Op::ContainAll>(), arr({Value("a"), Value("c")}), "true"},
        {abc, op<Op::ContainAll>(), arr({Value("a"), Value(1)}), "false"},
        {abc, op<Op::ContainAny>(), arr({Value("x"), Value("b")}), "true"},
        {abc, op<Op::ContainAny>(), arr({Value("x"), Value(1)}), "false"},
        {abc, op<Op::ContainAll>(), Value("bc"), "true"},
        {abc, op<Op::ContainAny>(), Value("x"), "false"},
        {list, op<Op::ContainAll>(), arr({Value(1), Value(3)}), "true"},
        {list, op<Op::ContainAll>(), arr({Value(1), Value(4)}), "false"},
        {list, op<Op::ContainAny>(), arr({Value(4), Value(3)}), "true"},
        {list, op<Op::ContainNone>(), arr({Value(4), Value(5)}), "true"},
        {list, op<Op::ContainAll>(), Value(1), "false"},
        {arr({Value("ab")}), op<Op::ContainAll>(), arr({re("a")}), "true"},
        {obj({{"a", Value(1)}}), op<Op::ContainAll>(), arr({Value("a")}), "false"},
        {arr({Value(1), Value(2)}), op<Op::AllInside>(), list, "true"},
        {arr({Value(1), Value(4)}), op<Op::AllInside>(), list, "false"},
        {arr({Value(1), Value(4)}), op<Op::AnyInside>(), list, "true"},
        {arr({Value(4), Value(5)}), op<Op::NoneInside>(), list, "true"},
        {arr({Value("a"), Value("z")}), op<Op::NoneInside>(), abc, "false"},
    });
}

TEST(ValueContainment, Geometries) {
    // The point (10, 5) lies on the right edge of the square. It is not contained, which takes
    // more than touching the border, but it does intersect and so is not outside. The smaller
    // square shares a corner and two partial edges with the larger one and is still contained,
    // because its interior lies within. A listed item that is no geometry makes ContainAll false.
    expect_binary({
        {square(10), op<Op::Contain>(), point(5, 5), "true"},
        {square(10), op<Op::Contain>(), point(10, 5), "false"},
        {square(10), op<Op::Contain>(), square(5), "true"},
        {square(10), op<Op::Contain>(), Value("x"), "false"},
        {square(10), op<Op::ContainAll>(), arr({point(1, 1), point(2, 2)}), "true"},
        {square(10), op<Op::ContainAll>(), arr({point(1, 1), point(20, 2)}), "false"},
        {square(10), op<Op::ContainAny>(), arr({point(20, 2), point(1, 1)}), "true"},
        {square(10), op<Op::ContainAll>(), arr({point(1, 1), Value(1)}), "false"},
        {point(5, 5), op<Op::Inside>(), square(10), "true"},
        {square(10), op<Op::Intersects>(), point(10, 5), "true"},
        {square(10), op<Op::Outside>(), point(10, 5), "false"},
        {square(10), op<Op::Outside>(), point(20, 5), "true"},
        {square(10), op<Op::Intersects>(), point(20, 5), "false"},
        // Not two geometries: Outside is true and Intersects false.
        {Value("a"), op<Op::Outside>(), Value("b"), "true"},
        {Value("a"), op<Op::Intersects>(), Value("b"), "false"},
        {square(10), op<Op::Outside>(), Value(1), "true"},
    });
}

TEST(ValueComparison, OrderingOperators) {
    // Numbers compare by value across kinds, and values of different kinds by the rank of the
    // kind, so 1 is below the string a. For two blocks all four operators are false, so <= must
    // not be worked out as the negation of >.
    expect_binary({
        {Value(1), op<Op::LessThan>(), Value(2), "true"},
        {Value(2), op<Op::LessThanOrEqual>(), Value(2.0), "true"},
        {Value(2), op<Op::MoreThan>(), dec("1.5"), "true"},
        {Value(1), op<Op::MoreThanOrEqual>(), Value(2), "false"},
        {Value(1), op<Op::LessThan>(), Value("a"), "true"},
        {Value("b"), op<Op::MoreThan>(), Value("a"), "true"},
        {block(), op<Op::LessThan>(), block(), "false"},
        {block(), op<Op::LessThanOrEqual>(), block(), "false"},
        {block(), op<Op::MoreThan>(), block(), "false"},
        {block(), op<Op::MoreThanOrEqual>(), block(), "false"},
    });
}

// ---- Assignments ----

struct AssignCase {
    // There are three outcomes: an error, an empty optional when the found value is to stay as it
    // is, or the new value to write. The watch is taken by reference because the work is counted
    // on it.
    Result<std::optional<Value>> (*fn)(Value, Value, Watch&);
    // The value at the target before the change; NONE stands for a member that is missing.
    Value found;
    Value operand;
    std::string expected;  // query text, "unchanged", or the error's message
};

// Shared by the tables and the path tests, which both add 1 to the largest integer and must report
// it in the same words.
const std::string kAddOverflow = "Cannot perform addition with '9223372036854775807' and '1'";

TEST(ValueAssign, IncrementDecrementExtend) {
    // A missing value counts as 0 for numbers, so decrementing it by 1 gives -1, and as an empty
    // list otherwise; NULL is not missing and stays. Adding -0.0 to that zero gives 0f, not -0f.
    // Decrementing an array removes one match for each operand element: [1, 1, 2] less [1, 2]
    // leaves [1]. Extending skips what is already there, including what it has just added, so [1,
    // 2] with [2, 3, 3] ends as [1, 2, 3]. Over NONE the operand array is taken whole, duplicates
    // included.
    const std::vector<AssignCase> cases = {
        {incremented, Value(), Value(1), "1"},
        {decremented, Value(), Value(1), "-1"},
        {extended, Value(), Value(1), "[1]"},
        {incremented, Value(), Value(-0.0), "0f"},
        {decremented, Value(), Value("a"), "unchanged"},
        {incremented, Value(), Value("a"), "['a']"},
        {incremented, Value(), arr({Value(1)}), "[1]"},
        // Integers add as `+` and `-` do: a result out of range fails, naming both numbers.
        {incremented, Value(kMaxInt), Value(1), kAddOverflow},
        {incremented, Value(kMaxInt - 1), Value(1), "9223372036854775807"},
        {incremented, Value(kMinInt), Value(-1),
         "Cannot perform addition with '-9223372036854775808' and '-1'"},
        {decremented, Value(kMinInt), Value(1),
         "Cannot perform subtraction with '-9223372036854775808' and '1'"},
        {decremented, Value(0), Value(kMinInt),
         "Cannot perform subtraction with '0' and '-9223372036854775808'"},
        {decremented, Value(), Value(kMinInt),
         "Cannot perform subtraction with '0' and '-9223372036854775808'"},
        {decremented, Value(kMinInt + 1), Value(1), "-9223372036854775808"},
        {incremented, Value(), Value(kMaxInt), "9223372036854775807"},
        // Mixed kinds promote, so the largest integer takes a Float without failing.
        {incremented, Value(kMaxInt), Value(1.5), "9223372036854776000f"},
        {decremented, Value(kMinInt), dec("1"), "-9223372036854775809dec"},
        // A decimal that does not fit fails the same way, rather than stopping at the largest.
        {incremented, dec("79228162514264337593543950335"), dec("1"),
         "Cannot perform addition with '79228162514264337593543950335' and '1'"},
        {incremented, Value(1), Value(1.5), "2.5f"},
        {incremented, Value(1), dec("1"), "2dec"},
        {incremented, Value(1), Value("a"), "unchanged"},
        {decremented, Value(1), Value("a"), "unchanged"},
        {incremented, arr({Value(1)}), arr({Value(1), Value(2)}), "[1, 1, 2]"},
        {incremented, arr({Value(1)}), Value(2), "[1, 2]"},
        {decremented, arr({Value(1), Value(1), Value(2)}), Value(1), "[1, 2]"},
        {decremented, arr({Value(1), Value(1), Value(2)}), arr({Value(1), Value(2)}), "[1]"},
        {decremented, arr({Value(1)}), Value(5), "[1]"},
        {extended, arr({Value(1), Value(2)}), Value(2), "[1, 2]"},
        {extended, arr({Value(1), Value(2)}), arr({Value(2), Value(3), Value(3)}), "[1, 2, 3]"},
        {extended, Value(), arr({Value(3), Value(3)}), "[3, 3]"},
        {incremented, Value("text"), Value("x"), "unchanged"},
        {decremented, Value("text"), Value("x"), "unchanged"},
        {extended, Value("text"), Value("x"), "unchanged"},
        {extended, Value(5), Value(1), "unchanged"},
        {incremented, Value(Null{}), Value(1), "unchanged"},
    };
    for (const auto& c : cases) {
        Watch unbounded;
        Result<std::optional<Value>> got = c.fn(c.found, c.operand, unbounded);
        // The error has to be tested first, because dereferencing a failed result would be
        // invalid. The word unchanged cannot be confused with a string value, which would print in
        // quotes.
        const std::string shown =
            !got ? got.error().message() : (*got ? (*got)->to_string() : "unchanged");
        EXPECT_EQ(shown, c.expected) << c.found.to_string() << " with " << c.operand.to_string();
    }
}

// Plain field paths need no evaluation; a computed step fails, standing for a failed read.
class NoEvaluation final : public PathEvaluator {
  public:
    Result<Value> compute(const Value&, PathDoc) override { return fail(); }
    Result<Value> compute_idiom(std::span<const Part>, PathDoc) override { return fail(); }
    Result<Value> call_method(Value, const std::string&, std::vector<Value>, PathDoc) override {
        return fail();
    }
    Result<Value> select(const SelectStatement&) override { return fail(); }
    Result<IdRange> compute_id_range(const IdRange&, PathDoc) override { return fail(); }
    Result<Value> compute_future(const Future&, PathDoc) override { return fail(); }
    Result<Value> compute_refs(const Refs&, PathDoc) override { return fail(); }
    Result<Value> recurse(const Value&, std::span<const Part>, PathDoc) override { return fail(); }
    // There is no record behind these documents, so there is no id to give. This is an ordinary
    // answer, not a failure.
    std::optional<Thing> doc_record_id() override { return std::nullopt; }

  private:
    // Returns a bare error, which converts to any result type, so the same helper serves the
    // methods that yield a value and the one that yields an id range.
    static Error fail() { return Error::make(ErrorKind::Thrown, "no evaluation here"); }
};

// Builds a path made of field names alone, which can be followed without calling the evaluator.
// The names are taken by value and moved into the parts.
std::vector<Part> path(std::vector<std::string> names) {
    std::vector<Part> out;
    for (auto& n : names) out.push_back(Part{Part::Field{std::move(n)}});
    return out;
}

TEST(ValueAssign, AlongPaths) {
    NoEvaluation ev;
    Watch w;
    Value doc = obj({{"n", Value(1)}, {"tags", arr({Value(1), Value(1), Value(2)})}});
    // The calls build on each other. The list tags goes from [1, 1, 2] to [1] by removing one 1
    // and the 2, and the later extend adds a single 4. Decrementing gone by a string succeeds but
    // creates no member, whereas neg starts from 0 and becomes -1. Extending deep.set also creates
    // the object deep in between.
    ASSERT_TRUE(doc.increment(ev, path({"n"}), Value(1), w).has_value());
    ASSERT_TRUE(doc.decrement(ev, path({"tags"}), arr({Value(1), Value(2)}), w).has_value());
    ASSERT_TRUE(doc.decrement(ev, path({"gone"}), Value("a"), w).has_value());
    ASSERT_TRUE(doc.decrement(ev, path({"neg"}), Value(1), w).has_value());
    ASSERT_TRUE(doc.extend(ev, path({"deep", "set"}), Value(3), w).has_value());
    ASSERT_TRUE(doc.extend(ev, path({"tags"}), arr({Value(1), Value(4), Value(4)}), w).has_value());
    EXPECT_EQ(doc.to_string(), "{ deep: { set: [3] }, n: 2, neg: -1, tags: [1, 4] }");

    // A failed read leaves the target as it was.
    const Value before = doc;
    std::vector<Part> computed = path({"n"});
    // A step whose value is the parameter k has to be computed, and this evaluator answers that
    // with its error.
    computed.push_back(Part{Part::Value{Value(Param{"k"})}});
    Status st = doc.increment(ev, computed, Value(1), w);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), "An error occurred: no evaluation here");
    EXPECT_TRUE(doc.eq(before));

    // So does a sum out of range, on a field changed where it stands and on one that is missing
    // and would be written.
    Value counter = obj({{"n", Value(kMaxInt)}, {"m", Value(kMinInt)}});
    const Value kept = counter;
    // Three failing calls run on the same object. Each must leave it untouched, so one comparison
    // with the copy at the end covers them all.
    st = counter.increment(ev, path({"n"}), Value(1), w);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), kAddOverflow);
    st = counter.decrement(ev, path({"m"}), Value(1), w);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(),
              "Cannot perform subtraction with '-9223372036854775808' and '1'");
    // The missing member counts as 0, and 0 minus the smallest integer is 2^63, one more than the
    // largest. The failure must come before the member is created, or the final comparison would
    // find an extra field.
    st = counter.decrement(ev, path({"gone"}), Value(kMinInt), w);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(),
              "Cannot perform subtraction with '0' and '-9223372036854775808'");
    EXPECT_TRUE(counter.eq(kept)) << counter.to_string();
}

// Returns its argument unchanged. It lets a call list fields and positions together in braces,
// which path() cannot do because it takes names.
std::vector<Part> steps(std::vector<Part> parts) {
    return parts;
}

Part field(std::string name) {
    return Part{Part::Field{std::move(name)}};
}

// A position is held as a number value, here an integer counted from zero.
Part index(int64_t i) {
    return Part{Part::Index{Number(i)}};
}

// A member that is there, reached through fields and positions, is changed where it stands;
// every other place is read, worked out and written back, as before: a field of an array is
// that field of each element, a missing member is made, and a kind the operator does not take
// stays as it is.
TEST(ValueAssign, InPlaceAndAlongEveryOtherPath) {
    NoEvaluation ev;
    Watch w;
    Value doc = obj({{"list", arr({obj({{"x", Value(1)}}), obj({{"x", Value(2)}})})},
                     {"m", arr({Value(1), arr({Value(5)})})},
                     {"o", obj({{"0", arr({})}, {"t", Value("text")}})}});
    // The list m starts as [1, [5]]. Its first element becomes 3 and the nested list grows to [5,
    // 6]; extending that list with 5 then changes nothing, as 5 is already in it.
    ASSERT_TRUE(doc.increment(ev, steps({field("m"), index(0)}), Value(2), w).has_value());
    ASSERT_TRUE(doc.increment(ev, steps({field("m"), index(1)}), arr({Value(6)}), w).has_value());
    ASSERT_TRUE(doc.extend(ev, steps({field("m"), index(1)}), Value(5), w).has_value());
    // The list has two elements, so position 7 does not exist. The call succeeds, and the list is
    // neither changed nor padded.
    ASSERT_TRUE(doc.increment(ev, steps({field("m"), index(7)}), Value(1), w).has_value());
    // Applied to an object, position 0 reaches the member whose key is the text 0. That member is
    // an empty array, so the 1 is appended to it.
    ASSERT_TRUE(doc.increment(ev, steps({field("o"), index(0)}), Value(1), w).has_value());
    ASSERT_TRUE(doc.increment(ev, steps({field("o"), field("t")}), Value("x"), w).has_value());
    // Reading x across the list gives [1, 2], one value per element. Adding 1 appends to that
    // array, and the result [1, 2, 1] is then written to x in both elements, so the numbers are
    // not raised one by one.
    ASSERT_TRUE(doc.increment(ev, steps({field("list"), field("x")}), Value(1), w).has_value());
    // Neither n nor k exists: the object n is created on the way, and k becomes 0 minus 1.
    ASSERT_TRUE(
        doc.decrement(ev, steps({field("o"), field("n"), field("k")}), Value(1), w).has_value());
    EXPECT_EQ(doc.to_string(),
              "{ list: [{ x: [1, 2, 1] }, { x: [1, 2, 1] }], m: [3, [5, 6]], o: { \"0\": [1], n: "
              "{ k: -1 }, t: 'text' } }");
}

// A list grown in place moves in runs counted on the watch: a statement that must stop fails
// with its error, whichever side is large, and a small list grows all the same.
TEST(ValueAssign, LargeListsStopOnceTheirStatementIsDone) {
    NoEvaluation ev;
    Context timed;
    timed.add_deadline(Context::Clock::now() - std::chrono::seconds(1));
    Context cancelled;
    cancelled.cancel();
    // Big enough that copying or scanning it must consult the watch at least once.
    const Value large = arr(std::vector<Value>(1000000, Value(1)));
    for (const auto& [ctx, error] :
         {std::pair<const Context*, ErrorKind>{&timed, ErrorKind::QueryTimedout},
          {&cancelled, ErrorKind::QueryCancelled}}) {
        // Both methods have the same signature, so one pointer to member can stand for either.
        // Inside the loop the name op hides the operator builder declared above.
        for (auto op : {&Value::increment, &Value::extend}) {
            // Covers a large list on both sides, a large list taking a small array, a large list
            // taking a single value, and a small list taking a large one. The cost must be noticed
            // whichever side it comes from.
            for (const auto& [held, operand] : {std::pair{large, large},
                                                {large, arr({Value(2)})},
                                                {large, Value(2)},
                                                {arr({Value(2)}), large}}) {
                Watch watch(*ctx);
                // The document is built anew for each case from a copy of the held list, so the
                // shared large list stays intact for the next one.
                Value doc = obj({{"v", held}});
                Status st = (doc.*op)(ev, path({"v"}), operand, watch);
                ASSERT_FALSE(st.has_value());
                EXPECT_TRUE(st.error().is(error)) << st.error().message();
            }
            // The statement is over here too, but one added element is too little work to reach a
            // check, so the call completes. Since 2 is not yet in the list, increment and extend
            // give the same text.
            Watch watch(*ctx);
            Value doc = obj({{"v", arr({Value(1)})}});
            ASSERT_TRUE((doc.*op)(ev, path({"v"}), arr({Value(2)}), watch).has_value());
            EXPECT_EQ(doc.to_string(), "{ v: [1, 2] }");
        }
    }
    // Unwatched, both sides' elements arrive in order.
    Watch unbounded;
    Value doc = obj({{"v", large}});
    Array more;
    // The numbers count up from 0, so each position shows which element has landed there.
    for (int i = 0; i < 3000; ++i) more.items.push_back(Value(i));
    ASSERT_TRUE(doc.increment(ev, path({"v"}), Value(more), unbounded).has_value());
    ASSERT_TRUE(doc.increment(ev, path({"v"}), Value(7), unbounded).has_value());
    // Refers into the document, so it must not be used after a further change to the list.
    const Array& got = *doc.object()->get("v")->array();
    // 1000000 held elements, 3000 appended and one more make 1003001. The size is asserted first
    // because the checks below index up to the last position.
    ASSERT_EQ(got.size(), 1003001u);
    // These positions sit on the seams: the last old element at 999999, the first appended one (0)
    // right after it, the last of that batch (2999) at 1002999, and the single 7 at the end.
    EXPECT_TRUE(got.items[999999].eq(Value(1)));
    EXPECT_TRUE(got.items[1000000].eq(Value(0)));
    EXPECT_TRUE(got.items[1002999].eq(Value(2999)));
    EXPECT_TRUE(got.items[1003000].eq(Value(7)));
}

}  // namespace value_ops_test
}  // namespace engine::sql
