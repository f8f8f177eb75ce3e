/*
 * Runs sample values through coercion to a kind and compares the printed result, or the error's
 * message, with the expected text. Tables go through one shared loop that turns either outcome
 * into a string, so accepted and refused inputs sit side by side as rows. Expected refusals are
 * built by a small helper rather than spelled out in full. Literal kinds are also put through a
 * direct yes-or-no check, and removing duplicates from an array has its own test at the end. The
 * tests share no mutable state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/sql/value/value_cast.hpp"
#include "tests/engine/sql/cast_test_util.hpp"

namespace engine::sql {
namespace value_coerce_test {

using namespace test;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The expected text also pins down which numeric form came back, since an int prints as 1, a float
// as 1f and a decimal as 1dec.
struct Case {
    Value input;
    Kind kind;
    std::string expected;  // the result's query text, or the error's message
};

void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.to_string() + " to " + to_text(c.kind));
        // The rows are const, so each coercion works on a fresh copy. A mismatch does not end the
        // loop, and the trace above tells which input and target it belongs to.
        EXPECT_EQ(outcome(Value(c.input).coerce_to(c.kind)), c.expected);
    }
}

// The arguments come in the reverse of their order in the message: refused("'42'", "int") gives
// "Expected a int but found '42'". The article stays "a" before any kind.
std::string refused(std::string_view from, std::string_view into) {
    return "Expected a " + std::string(into) + " but found " + std::string(from);
}

// A number passes when its value fits the target, so 3.0 and 5.00dec become ints while 3.5 and
// 5.01dec are refused. Out-of-range input depends on the source: the float 1e300 is clamped to the
// largest int, but a decimal one past that int is refused, as is infinity. An int may lose
// precision on its way to float: 9007199254740993 is 2^53 + 1 and lands on the even neighbour
// 9007199254740992. The number kind keeps the form it is given, so 2.5 stays a float.
TEST(CoerceNumbers, NothingIsReadFromText) {
    const Kind i = k_int(), f = k_float(), d = kind<Kind::Decimal>(), n = kind<Kind::Number>();
    run({
        {Value("42"), i, refused("'42'", "int")},
        {Value(3.0), i, "3"},
        {Value(3.5), i, refused("3.5f", "int")},
        {Value(1e300), i, "9223372036854775807"},
        {Value(kInf), i, refused("1e309f", "int")},
        {dec("5.00"), i, "5"},
        {dec("5.01"), i, refused("5.01dec", "int")},
        {dec("9223372036854775808"), i, refused("9223372036854775808dec", "int")},

        {Value(int64_t{9007199254740993}), f, "9007199254740992f"},
        {dec("0.5"), f, "0.5f"},
        {Value("1.5"), f, refused("'1.5'", "float")},

        {Value(3), d, "3dec"},
        {Value(0.1), d, "0.1dec"},
        {Value(-0.0), d, "-0dec"},
        {Value(std::nan("")), d, refused("NaN", "decimal")},
        {Value(1e30), d, refused("1000000000000000000000000000000f", "decimal")},
        {Value("1"), d, refused("'1'", "decimal")},

        {Value(2.5), n, "2.5f"},
        {Value("2"), n, refused("'2'", "number")},
    });
}

// NONE and NULL are kept apart, so the null kind refuses NONE. Text is not parsed into bools,
// datetimes, durations, uuids or records, yet datetimes and uuids do turn into strings, the uuid
// in lower case. Numbers and record ids do not. A geometry or record kind may narrow what it
// takes: tag:1 fails against record<user | post>, and the refusal prints the whole list.
TEST(CoerceScalars, OnlyTheKindItself) {
    const Kind s = k_string();
    run({
        {Value(), k_any(), "NONE"},
        {Value(Null{}), kind<Kind::Null>(), "NULL"},
        {Value(), kind<Kind::Null>(), refused("NONE", "null")},
        {Value("true"), kind<Kind::Bool>(), refused("'true'", "bool")},
        {Value("2024-01-02"), kind<Kind::Datetime>(), refused("'2024-01-02'", "datetime")},
        {Value("1h"), kind<Kind::Duration>(), refused("'1h'", "duration")},
        {Value("0190a0c0-0000-7000-8000-00000000000a"), kind<Kind::Uuid>(),
         refused("'0190a0c0-0000-7000-8000-00000000000a'", "uuid")},
        {Value("a"), kind<Kind::Bytes>(), refused("'a'", "bytes")},
        {arr({}), kind<Kind::Object>(), refused("[]", "object")},

        {datetime(2024, 1, 2, 3, 4, 5), s, "'2024-01-02T03:04:05Z'"},
        {datetime(2024, 1, 2, 3, 4, 5, 120'000'000), s, "'2024-01-02T03:04:05.120Z'"},
        {uuid("0190A0C0-0000-7000-8000-00000000000A"), s, "'0190a0c0-0000-7000-8000-00000000000a'"},
        {Value(1), s, refused("1", "string")},
        {thing("user", 1), s, refused("user:1", "string")},
        {Value(), s, refused("NONE", "string")},

        {point(1, 2), kind<Kind::Point>(), "(1, 2)"},
        {arr({Value(1), Value(2)}), kind<Kind::Point>(), refused("[1, 2]", "point")},
        {line(), kind<Kind::Point>(), refused(line().to_string(), "point")},
        {line(), k_geometry({"polygon", "feature"}), line().to_string()},
        {line(), k_geometry({"multiline"}), refused(line().to_string(), "geometry<multiline>")},
        {Value(1), k_geometry(), refused("1", "geometry")},

        {thing("user", 1), k_record({"user", "post"}), "user:1"},
        {thing("post", 1), k_record({"user", "post"}), "post:1"},
        {thing("tag", 1), k_record({"user", "post"}), refused("tag:1", "record<user | post>")},
        {Value("user:1"), k_record(), refused("'user:1'", "record")},
    });
}

TEST(CoerceScalars, RegexCompilesStrings) {
    Result<Value> ok = Value("a+").coerce_to(kind<Kind::Regex>());
    // Assertions that end the test guard the reads below: the pointer must not be null before its
    // source is read, and an error exists only when the coercion failed.
    ASSERT_TRUE(ok.has_value());
    ASSERT_NE(ok->get_if<Regex>(), nullptr);
    EXPECT_EQ(ok->get_if<Regex>()->source(), "a+");

    Result<Value> bad = Value("(").coerce_to(kind<Kind::Regex>());
    ASSERT_FALSE(bad.has_value());
    // A string that does not compile reports its own error kind, while a value that is no string,
    // such as 1, gets the ordinary refusal.
    EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidRegex);
    EXPECT_EQ(outcome(Value(1).coerce_to(kind<Kind::Regex>())), refused("1", "regex"));
    // Not a refusal: the later alternative is not tried.
    EXPECT_EQ(Value("(").coerce_to(k_either({kind<Kind::Regex>(), k_string()})).error().kind(),
              ErrorKind::InvalidRegex);
}

TEST(CoerceCollections, ElementsLengthsAndDuplicates) {
    run({
        {arr({Value(1), Value("a")}), k_array(k_int()), refused("'a'", "array<int>")},
        {arr({Value(1), Value(2), Value(3)}), k_array(k_int(), 2),
         "Expected a array<int, 2> but the array had 3 items"},
        {arr({Value(1), Value(2)}), k_array(k_int(), 2), "[1, 2]"},
        {arr({Value(1), Value(1), Value(2)}), k_set(k_int(), 2), "[1, 2]"},
        {arr({Value(1), Value(1.0), dec("1.0")}), k_set(k_float()), "[1f]"},
        {arr({Value(1), Value(2)}), k_array(k_float()), "[1f, 2f]"},
        {arr({Value(), Value(1)}), k_array(k_option(k_int())), "[NONE, 1]"},
        {arr({Value(Null{})}), k_array(k_option(k_int())), refused("NULL", "array<option<int>>")},
        {Value("ab"), k_set(k_string()), refused("'ab'", "set<string>")},
    });

    // One element against a length of 4, yet the message is about the element: its refusal takes
    // precedence over the length.
    EXPECT_EQ(outcome(coerce_to_array(arr({Value(true)}), k_int(), 4)),
              refused("true", "array<int, 4>"));
    // Two items pass a limit of 1 because they are equal and merge first.
    EXPECT_EQ(outcome(coerce_to_set(arr({Value(2), Value(2)}), k_int(), 1)), "[2]");
}

// The element-wise check of built-in arguments: a non-array names "array" alone.
TEST(CoerceCollections, ArrayElements) {
    const std::pair<Value, std::string> cases[] = {
        {arr({Value(1), Value("a")}), refused("'a'", "array<int>")},
        {Value(5), refused("5", "array")},
        {arr({Value(1), Value(2.0)}), "[1, 2]"},
        {arr({}), "[]"},
    };
    for (const auto& [input, expected] : cases) {
        Result<Array> r = Array::coerce_elements(input, k_int());
        // On success the array is moved out of the result and wrapped in a value just to print it,
        // so both outcomes compare as strings.
        EXPECT_EQ(r ? Value(std::move(*r)).to_string() : r.error().message(), expected)
            << input.to_string();
    }
}

// When no alternative fits, the refusal shows the whole input and the whole list, not the element
// that failed. A wrong length is different: it ends the search, so three ints fail at array<int,
// 2> although the plain array<int> after it would take them. With no alternatives the kind prints
// as nothing, leaving two spaces in "Expected a  but found true".
TEST(CoerceAlternatives, OptionAndEither) {
    const Kind int_list_or_string = k_either({k_array(k_int()), k_string()});
    run({
        {Value(), k_option(k_int()), "NONE"},
        {Value(Null{}), k_option(k_int()), refused("NULL", "option<int>")},
        {Value("x"), k_option(k_int()), refused("'x'", "option<int>")},
        {arr({Value(1), Value("a")}), int_list_or_string,
         refused("[1, 'a']", "array<int> | string")},
        {Value("s"), int_list_or_string, "'s'"},
        {arr({Value(1), Value(2), Value(3)}), k_either({k_array(k_int(), 2), k_array(k_int())}),
         "Expected a array<int, 2> but the array had 3 items"},
        // A later alternative sees the elements as given, not as an earlier one converted them.
        {arr({Value(1), Value("a")}), k_either({k_array(k_float()), k_array(k_any())}), "[1, 'a']"},
        {Value(true), k_either({}), refused("true", "")},
    });
}

TEST(CoerceOtherKinds, FunctionRangeReferences) {
    // The closure takes one parameter and declares a return kind, yet the function kind below,
    // built with empty fields, accepts it.
    const Value closure =
        Value::from_closure(Closure{{{"a", k_int()}}, std::optional<Kind>(k_string()), Value(1)});
    // A call to a function is not itself a function value, so this one must be refused.
    const Value call = Value(Box<Function>(Function{Function::Normal{"count", {}}}));
    const Value r = range(Bound<Value>::included(1), Bound<Value>::excluded(2));
    // The references kind refuses even a record of the table it names, a:1 against references<a>.
    run({
        {closure, Kind{Kind::Function{{}, {}}}, closure.to_string()},
        {call, Kind{Kind::Function{{}, {}}}, refused(call.to_string(), "function")},
        {r, kind<Kind::Range>(), "1..2"},
        {arr({Value(1), Value(2)}), kind<Kind::Range>(), refused("[1, 2]", "range")},
        {Value(1), Kind{Kind::References{}}, refused("1", "references")},
        {thing("a", 1), Kind{Kind::References{Table{"a"}, {}}}, refused("a:1", "references<a>")},
    });
}

TEST(CoerceLiterals, ValuesAndShapes) {
    const Kind shape = k_shape({{"a", k_int()}, {"b", k_option(k_int())}});
    // The value under "kind" selects which of the two shapes the object has to match.
    const Kind tagged = k_literal(Literal::DiscriminatedObject{
        "kind",
        {{{"kind", k_literal(Literal::String{"a"})}, {"x", k_int()}},
         {{"kind", k_literal(Literal::String{"b"})}, {"y", k_string()}}}});
    const Kind pair = k_literal(Literal::Array{{k_int(), k_string()}});
    // std::get throws if the kind does not hold a literal, so pass only literal kinds here.
    auto accepted = [](const Value& v, const Kind& k) {
        return coerce_to_literal(v, std::get<Literal>(k.v));
    };

    EXPECT_TRUE(accepted(obj({{"a", Value(1)}}), shape));
    EXPECT_TRUE(accepted(obj({{"a", Value(1)}, {"b", Value(2)}}), shape));
    EXPECT_FALSE(accepted(obj({{"a", Value(1)}, {"b", Value(2)}, {"c", Value(3)}}), shape));
    // The int member "a" is required; only "b", being an option, may be left out.
    EXPECT_FALSE(accepted(obj({{"b", Value(2)}}), shape));
    EXPECT_FALSE(accepted(obj({{"a", Value("1")}}), shape));
    // Every key must be the literal's, even while an optional one is absent.
    EXPECT_FALSE(accepted(obj({{"a", Value(1)}, {"c", Value(3)}}), shape));

    EXPECT_TRUE(accepted(obj({{"kind", Value("a")}, {"x", Value(1)}}), tagged));
    EXPECT_TRUE(accepted(obj({{"kind", Value("b")}, {"y", Value("s")}}), tagged));
    // Tag "b" calls for "y", so having the "x" of the other shape does not help.
    EXPECT_FALSE(accepted(obj({{"kind", Value("b")}, {"x", Value(1)}}), tagged));
    EXPECT_FALSE(accepted(obj({{"kind", Value("c")}}), tagged));
    // The "x" would suit the first shape, but without a tag no shape is chosen.
    EXPECT_FALSE(accepted(obj({{"x", Value(1)}}), tagged));

    EXPECT_TRUE(accepted(arr({Value(1), Value("a")}), pair));
    // An array literal fixes both the length and the kind at each position.
    EXPECT_FALSE(accepted(arr({Value(1)}), pair));
    EXPECT_FALSE(accepted(arr({Value("a"), Value(1)}), pair));

    // Numbers match a literal by value, so the float 1.0 equals the int 1.
    EXPECT_TRUE(accepted(Value(1.0), k_literal(Literal::Number{Number(int64_t{1})})));
    EXPECT_TRUE(
        accepted(Value(Duration::from_secs(60)), k_literal(Literal::Duration{Duration{60, 0}})));
    EXPECT_FALSE(accepted(Value("true"), k_literal(Literal::Bool{true})));

    // A matching value comes back as it was: its parts are tested, not converted.
    run({
        {obj({{"a", Value(1.0)}}), k_shape({{"a", k_float()}}), "{ a: 1f }"},
        {obj({{"a", Value(1)}}), k_shape({{"a", k_float()}}), "{ a: 1 }"},
        {obj({{"a", Value("x")}}), shape, refused("{ a: 'x' }", "{ a: int, b: option<int> }")},
    });
}

// Equality crosses numeric forms and reaches into nested arrays: 1.0 and 1dec repeat the int 1,
// and [1.0] repeats [1]. The survivor is the earliest, so the int form stays.
TEST(ArrayUniq, KeepsFirstOfEachInOrder) {
    Array a(std::vector<Value>{Value(1), Value("a"), Value(1.0), dec("1"), Value("a"), Value(2),
                               arr({Value(1)}), arr({Value(1.0)})});
    a.uniq();
    EXPECT_EQ(Value(a).to_string(), "[1, 'a', 2, [1]]");

    Array none(std::vector<Value>{Value(3), Value(2)});
    // The call's return value is usable directly, and distinct items are not sorted.
    EXPECT_EQ(Value(none.uniq()).to_string(), "[3, 2]");
}

}  // namespace value_coerce_test
}  // namespace engine::sql
