/*
 * Casts values to kinds and compares the result's query text or the error's message with an
 * expected string. Tables go through `run`, which calls `convert_to` on each input, while separate
 * tests call the single-kind conversions directly, because their errors name the target
 * differently. The last part covers regular expressions: compiling, sharing, refusals, and long
 * sources compiled on the CPU pool for a statement that may be cancelled or time out. Those tests
 * use process-wide state, namely the shared pool and the cache of compiled expressions, so they
 * pick their sources with care and hold and release the pool in a set order.
 */
#include "engine/sql/value/value_cast.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/exe/cancel.hpp"
#include "engine/exe/cpu_pool.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/render/fmt.hpp"
#include "engine/sql/value/regex.hpp"
#include "engine/sql/value/value_text.hpp"
#include "tests/busy_cpu_pool.hpp"
#include "tests/engine/sql/cast_test_util.hpp"

namespace engine::sql {
namespace value_cast_test {

using namespace test;

constexpr int64_t kMaxInt = std::numeric_limits<int64_t>::max();
// Query text has no word for infinity in these tests' expectations: it is written as 1e309f, a
// literal too large for a double.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Success and failure share one expected string, so the way it is written matters: 5 is an int,
// '5' a string, 5f a float and 5dec a decimal.
struct Case {
    Value input;
    Kind kind;
    std::string expected;  // the result's query text, or the error's message
};

// Each input is copied because the table is const and the cast works on an rvalue. The trace names
// the value and the kind, since one failing line here serves all the tables.
void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.to_string() + " as " + to_text(c.kind));
        EXPECT_EQ(outcome(Value(c.input).convert_to(c.kind)), c.expected);
    }
}

// Builds the message of a refused cast, with `into` used twice and the article always "a". For
// example, refused("1.5f", "int") gives "Expected a int but cannot convert 1.5f into a int".
std::string refused(std::string_view from, std::string_view into) {
    return "Expected a " + std::string(into) + " but cannot convert " + std::string(from) +
           " into a " + std::string(into);
}

// Casts to int differ by source. A float must be whole, but one beyond the range is clamped to the
// nearest end, so 1e300 gives the largest int, while infinity is refused. Text and decimals beyond
// the range are refused instead of clamped. A decimal needs a zero fraction, so 5.00 passes and
// 5.01 does not.
TEST(CastNumbers, TextAndNumberKinds) {
    // For decimals the digits after the point are kept, so "1_000.50" gives 1000.50dec; the
    // underscore is taken there but not in an int. Text cast to number becomes an int if it can
    // and a float otherwise, which is how twenty nines turn into 100000000000000000000f. A value
    // that is already some number keeps its type.
    const Kind i = k_int(), f = k_float(), d = kind<Kind::Decimal>(), n = kind<Kind::Number>();
    run({
        {Value("+42"), i, "42"},
        {Value("-9223372036854775808"), i, "-9223372036854775808"},
        {Value(" 42"), i, refused("' 42'", "int")},
        {Value("4_2"), i, refused("'4_2'", "int")},
        {Value("42.0"), i, refused("'42.0'", "int")},
        {Value(""), i, refused("''", "int")},
        {Value("9223372036854775808"), i, refused("'9223372036854775808'", "int")},
        {Value(3.0), i, "3"},
        {Value(1.5), i, "Expected a int but cannot convert 1.5f into a int"},
        {Value(1e300), i, "9223372036854775807"},
        {Value(-1e300), i, "-9223372036854775808"},
        {Value(kInf), i, refused("1e309f", "int")},
        {dec("5.00"), i, "5"},
        {dec("5.01"), i, refused("5.01dec", "int")},
        {dec("9223372036854775808"), i, refused("9223372036854775808dec", "int")},
        {Value(true), i, refused("true", "int")},

        {Value(3), f, "3f"},
        {Value("1e3"), f, "1000f"},
        {Value("-Infinity"), f, "-1e309f"},
        {dec("0.1"), f, "0.1f"},
        {Value("1.5f"), f, refused("'1.5f'", "float")},

        {Value(0.1), d, "0.1dec"},
        {Value(3), d, "3dec"},
        {Value("1_000.50"), d, "1000.50dec"},
        {Value("1e3"), d, refused("'1e3'", "decimal")},
        {Value(std::nan("")), d, refused("NaN", "decimal")},
        {Value(kInf), d, refused("1e309f", "decimal")},
        {Value(1e30), d, refused("1000000000000000000000000000000f", "decimal")},

        {Value("12"), n, "12"},
        {Value("1e3"), n, "1000f"},
        {Value("99999999999999999999"), n, "100000000000000000000f"},
        {Value("1.5dec"), n, refused("'1.5dec'", "number")},
        {dec("2.50"), n, "2.50dec"},
    });
}

// Nearly every value has a string form; NONE, NULL and bytes are refused. In the other direction
// text is parsed strictly: "TRUE" is no bool, month 13 no datetime, and "1 hour" no duration.
TEST(CastText, BoolStringAndParsedKinds) {
    const Kind s = k_string();
    // The last argument is in nanoseconds, so half a second prints as .500.
    const Value dt = datetime(2024, 1, 2, 3, 4, 5, 500'000'000);
    run({
        {Value("true"), kind<Kind::Bool>(), "true"},
        {Value("false"), kind<Kind::Bool>(), "false"},
        {Value("TRUE"), kind<Kind::Bool>(), refused("'TRUE'", "bool")},
        {Value(1), kind<Kind::Bool>(), refused("1", "bool")},

        {Value("it's"), s, "\"it's\""},
        {dt, s, "'2024-01-02T03:04:05.500Z'"},
        {uuid("0190A0C0-0000-7000-8000-00000000000A"), s, "'0190a0c0-0000-7000-8000-00000000000a'"},
        {Value(1.5), s, "'1.5f'"},
        {dec("2.50"), s, "'2.50dec'"},
        {thing("user", 1), s, "'user:1'"},
        {arr({Value("a")}), s, "\"['a']\""},
        {Value(), s, refused("NONE", "string")},
        {Value(Null{}), s, refused("NULL", "string")},
        {Value(Bytes{{1, 2}}), s, refused(Value(Bytes{{1, 2}}).to_string(), "string")},

        {Value("2024-01-02T03:04:05.5Z"), kind<Kind::Datetime>(), "d'2024-01-02T03:04:05.500Z'"},
        {Value("2024-13-02"), kind<Kind::Datetime>(), refused("'2024-13-02'", "datetime")},
        {Value("1h30m"), kind<Kind::Duration>(), "1h30m"},
        {Value("1 hour"), kind<Kind::Duration>(), refused("'1 hour'", "duration")},
        {Value("ab"), kind<Kind::Bytes>(), Value(Bytes{{'a', 'b'}}).to_string()},
    });
}

// Text is accepted without hyphens, in upper case, in braces or with the urn prefix, and each form
// gives the same lower-case value. One digit too few is refused.
TEST(CastText, UuidForms) {
    const std::string want = "u'0190a0c0-0000-7000-8000-00000000000a'";
    run({
        {Value("0190a0c000007000800000000000000a"), kind<Kind::Uuid>(), want},
        {Value("0190A0C0-0000-7000-8000-00000000000A"), kind<Kind::Uuid>(), want},
        {Value("{0190a0c0-0000-7000-8000-00000000000a}"), kind<Kind::Uuid>(), want},
        {Value("urn:uuid:0190a0c0-0000-7000-8000-00000000000a"), kind<Kind::Uuid>(), want},
        {Value("0190a0c0-0000-7000-8000-00000000000"), kind<Kind::Uuid>(),
         refused("'0190a0c0-0000-7000-8000-00000000000'", "uuid")},
    });
}

TEST(CastText, RegexFromText) {
    // Without the C++ escaping the input is a\/b\\/c. Each backslash directly followed by a slash
    // becomes a plain slash, so the first pair gives "/", while the second keeps its extra
    // backslash and gives "\/". An escaped slash still matches a slash, so the text a/b/c is
    // found.
    Result<Regex> r = convert_to_regex(Value("a\\/b\\\\/c"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->source(), "a/b\\/c");
    EXPECT_TRUE(regex_matches(*r, "xa/b/cx"));

    // The length is passed explicitly, as a string built from the bare literal would end at the
    // zero byte.
    EXPECT_EQ(outcome(convert_to_regex(Value(std::string("a\0b", 3)))),
              refused("'a\\0b'", "regex"));
    // The cast hides the compile error: an unclosed group reads as an ordinary refusal of the
    // text, not as an invalid regular expression.
    EXPECT_EQ(outcome(Value("(").convert_to(kind<Kind::Regex>())), refused("'('", "regex"));
    EXPECT_EQ(outcome(Value(1).convert_to(kind<Kind::Regex>())), refused("1", "regex"));
}

// A range becomes an array of the ints it covers, with an excluded bound moved inward by one and a
// reversed range giving an empty array. The rows at the largest int guard against stepping past
// it: including it at both ends gives one item, and starting after it gives none. Bounds that are
// not ints get an error of their own, even when the array's element kind is int.
TEST(CastCollections, RangesExpand) {
    using B = Bound<Value>;
    run({
        {range(B::included(1), B::excluded(4)), k_array(k_any()), "[1, 2, 3]"},
        {range(B::included(1), B::included(4)), k_array(k_any()), "[1, 2, 3, 4]"},
        {range(B::excluded(1), B::included(3)), k_array(k_any()), "[2, 3]"},
        {range(B::included(4), B::excluded(1)), k_array(k_any()), "[]"},
        {range(B::included(kMaxInt), B::included(kMaxInt)), k_array(k_any()),
         "[9223372036854775807]"},
        {range(B::excluded(kMaxInt), B::unbounded()), k_array(k_any()), "[]"},
        {range(B::included(1), B::unbounded()), k_array(k_any()),
         "The range cannot exceed a size of 1048576 for this operation"},
        {range(B::included(0), B::excluded(1048577)), k_array(k_any()),
         "The range cannot exceed a size of 1048576 for this operation"},
        {range(B::included(1), B::excluded(1.5)), k_array(k_any()),
         "Expected a range value of 'int', but found 'float'"},
        {range(B::included("a"), B::excluded(2)), k_array(k_int()),
         "Expected a range value of 'int', but found 'string'"},
        {Value("abc"), k_array(k_any()), refused("'abc'", "array")},
    });
    // The largest span the limit allows is still made.
    Result<Array> full = convert_to_array(range(B::included(0), B::excluded(1048576)));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->size(), 1048576u);
}

// A set drops duplicates before its elements are cast: of 1, 1 and "1" the second goes, then "1"
// becomes 1, and [1, 1] remains. The length in a kind is an upper limit, so one item fits
// array<int, 2>. For a set it is checked after duplicates go, so 1, 1, 2 fits a limit of 2. A
// refused element is reported by its own value but with the name of the outermost list kind.
TEST(CastCollections, SetsAndArraysOfKinds) {
    run({
        {arr({Value(1), Value(1), Value("1")}), k_set(k_int()), "[1, 1]"},
        {arr({Value("1"), Value(2)}), k_array(k_int()), "[1, 2]"},
        {arr({Value(1), Value(2), Value(3)}), k_array(k_int(), 2),
         "Expected a array<int, 2> but the array had 3 items"},
        {arr({Value(1), Value(1), Value(2)}), k_set(k_int(), 2), "[1, 2]"},
        {arr({Value(1)}), k_array(k_int(), 2), "[1]"},
        {arr({Value(1), Value("a")}), k_array(k_int()), refused("'a'", "array<int>")},
        {arr({arr({Value("x")})}), k_array(k_array(k_int())), refused("'x'", "array<array<int>>")},
        {Value(1), k_set(k_int(), 3), refused("1", "set<int, 3>")},
    });
}

// Compare the last row of the previous test, where the same value cast to set<int, 3> through
// `convert_to` is refused with that full kind name.
TEST(CastCollections, ListConversionsOnTheirOwnNameTheirKind) {
    Result<Array> elem = convert_to_array_of(arr({Value("a")}), k_int());
    ASSERT_FALSE(elem.has_value());
    EXPECT_EQ(elem.error().message(), refused("'a'", "array<int>"));
    // Guards the dereference below: an error with no refused value gives a null pointer.
    ASSERT_NE(error_value(elem.error()), nullptr);
    EXPECT_EQ(error_value(elem.error())->to_string(), "'a'");

    // Only element refusals take the list's name; a value that is no array names "array".
    EXPECT_EQ(outcome(convert_to_set_of_len(Value(1), k_int(), 3)), refused("1", "array"));
    // With an element kind of any, the items pass through unchanged.
    EXPECT_EQ(outcome(convert_to_set_of_len(arr({Value("a")}), k_any(), 3)), "['a']");
    EXPECT_EQ(outcome(convert_to_array_of(arr({Value("x")}), k_any())), "['x']");
    EXPECT_EQ(outcome(convert_to_array_of_len(arr({Value(1), Value(2)}), k_int(), 1)),
              "Expected a array<int, 1> but the array had 2 items");
}

// Alternatives are tried in the order written and the first that accepts wins, even over one that
// would fit without a change: the string "5" cast to int | string becomes the int 5. An option
// takes NONE but not NULL. When all alternatives refuse, the error shows the whole given value,
// [true], and not the element that failed inside it.
TEST(CastAlternatives, OptionAndEither) {
    const Kind int_or_string = k_either({k_int(), k_string()});
    const Kind arrays = k_either({k_array(k_int()), k_array(k_string())});
    run({
        {Value(), k_option(k_int()), "NONE"},
        {Value("7"), k_option(k_int()), "7"},
        {Value(Null{}), k_option(k_int()), refused("NULL", "option<int>")},
        {Value("x"), int_or_string, "'x'"},
        {Value("5"), int_or_string, "5"},
        {Value(Null{}), int_or_string, refused("NULL", "int | string")},
        // Every alternative sees the value as given, not what an earlier one left of it.
        {arr({Value("1"), Value("a")}), arrays, "['1', 'a']"},
        {arr({Value(1), Value("a")}), k_either({k_array(k_int()), k_string()}), "\"[1, 'a']\""},
        {arr({Value(true)}), k_either({k_array(k_int()), kind<Kind::Object>()}),
         refused("[true]", "array<int> | object")},
        // Anything but a refusal ends the cast: the later alternative is not tried.
        {arr({Value(1), Value(2), Value(3)}), k_either({k_array(k_int(), 2), k_array(k_int())}),
         "Expected a array<int, 2> but the array had 3 items"},
        {arr({Value("1"), Value("a")}), k_either({k_option(k_array(k_int())), k_array(k_string())}),
         "['1', 'a']"},
    });
}

// An empty table or geometry list accepts any, and "feature" does so for geometries. A point can
// be made from an array of exactly two numbers; its items are not parsed from text, so [1, '2'] is
// refused although "2" would cast to a number by itself.
TEST(CastRecordsAndGeometries, TablesAndGeometryKinds) {
    run({
        {thing("user", 1), k_record(), "user:1"},
        {thing("user", 1), k_record({"user", "post"}), "user:1"},
        {thing("tag", 1), k_record({"user", "post"}), refused("tag:1", "record<user | post>")},
        {Value(1), k_record(), refused("1", "record")},

        {line(), k_geometry(), line().to_string()},
        {line(), k_geometry({"feature"}), line().to_string()},
        {line(), k_geometry({"point", "line"}), line().to_string()},
        {line(), k_geometry({"point"}), refused(line().to_string(), "geometry<point>")},
        {Value(1), k_geometry(), refused("1", "geometry")},

        {point(1, 2), kind<Kind::Point>(), "(1, 2)"},
        {arr({Value(1), dec("2.5")}), kind<Kind::Point>(), "(1, 2.5)"},
        {arr({Value(1), Value("2")}), kind<Kind::Point>(), refused("[1, '2']", "point")},
        {arr({Value(1)}), kind<Kind::Point>(), refused("[1]", "point")},
        {line(), kind<Kind::Point>(), refused(line().to_string(), "point")},
    });
}

// NONE and NULL stay apart: the null kind takes only NULL. An empty array is not taken for an
// empty object, and an array of two values becomes a range from the first to the second. The
// references kind has its own wording, so that row cannot use `refused`.
TEST(CastOtherKinds, AnyNullObjectFunctionRangeLiteralReferences) {
    const Value closure = Value::from_closure(Closure{{}, std::nullopt, Value(1)});
    run({
        {Value(), k_any(), "NONE"},
        {Value(Null{}), kind<Kind::Null>(), "NULL"},
        {Value(), kind<Kind::Null>(), refused("NONE", "null")},
        {obj({{"a", Value(1)}}), kind<Kind::Object>(), "{ a: 1 }"},
        {arr({}), kind<Kind::Object>(), refused("[]", "object")},
        {closure, Kind{Kind::Function{{}, {}}}, closure.to_string()},
        {Value("f"), Kind{Kind::Function{{}, {}}}, refused("'f'", "function")},
        {arr({Value(1), Value(5)}), kind<Kind::Range>(), "1..5"},
        {arr({Value(1)}), kind<Kind::Range>(), refused("[1]", "range")},
        {Value("a"), k_literal(Literal::String{"a"}), "'a'"},
        {Value("b"), k_literal(Literal::String{"a"}), refused("'b'", "'a'")},
        {Value(1), Kind{Kind::References{}}, "Expected a references but found 1"},
    });
}

// Called directly, these conversions name the bare kind. The record one says "record" even though
// a table list was given, where `convert_to` would add the tables.
TEST(CastPerKind, ConversionsOnTheirOwnNameTheirWord) {
    EXPECT_EQ(outcome(convert_to_int(Value(1.5))), refused("1.5f", "int"));
    EXPECT_EQ(outcome(convert_to_strand(Value())), refused("NONE", "string"));
    EXPECT_EQ(outcome(convert_to_record(thing("a", 1), std::vector<Table>{Table{"b"}})),
              refused("a:1", "record"));
    EXPECT_EQ(outcome(convert_to_geometry(Value(1))), refused("1", "geometry"));
    EXPECT_EQ(outcome(convert_to_point(Value(1))), refused("1", "point"));
    EXPECT_EQ(outcome(convert_to_range(Value(1))), refused("1", "range"));

    Result<Geometry> p = convert_to_point(arr({Value(3), Value(4.5)}));
    ASSERT_TRUE(p.has_value());
    // Checks that the geometry really holds a point before its field is read through the pointer.
    ASSERT_NE(p->get_if<Point>(), nullptr);
    EXPECT_EQ(p->get_if<Point>()->y, 4.5);

    // The expected bytes are UTF-8, where the accented letter takes two, so two characters give
    // three bytes.
    Result<Bytes> b = convert_to_bytes(Value("hé"));
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->data, (std::vector<uint8_t>{'h', 0xC3, 0xA9}));
}

// A refused value is carried inside the error and can be taken out again, so a caller that gave
// its value away does not lose it.
TEST(CastErrors, RefusedValueTravelsBackWhole) {
    Value big = arr({Value("payload"), obj({{"k", Value(1)}})});
    // Taken before the cast, since `big` is moved from on the next line.
    const std::string text = big.to_string();
    Result<Value> r = std::move(big).convert_to(k_int());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(take_error_value(std::move(r).error()).to_string(), text);

    // A shared error gives a copy and keeps its own.
    Error e = convert_to_error(Value("x"), "int");
    Error copy = e;
    EXPECT_EQ(take_error_value(std::move(copy)).to_string(), "'x'");
    EXPECT_EQ(e.message(), refused("'x'", "int"));
}

// `as_string` drops the quotes and prefixes that `to_string` writes around a value itself, but
// strings inside an array keep theirs. Seconds print with three fraction digits, or six when three
// cannot hold them: .120 and .123456.
TEST(TextForms, PlainTextOfValues) {
    EXPECT_EQ(Value("it's").as_string(), "it's");
    EXPECT_EQ(Value("it's").to_string(), "\"it's\"");
    EXPECT_EQ(datetime(2024, 1, 2, 3, 4, 5, 120'000'000).as_string(), "2024-01-02T03:04:05.120Z");
    EXPECT_EQ(datetime(2024, 1, 2, 3, 4, 5, 123'456'000).as_string(),
              "2024-01-02T03:04:05.123456Z");
    EXPECT_EQ(uuid("0190A0C0-0000-7000-8000-00000000000A").as_string(),
              "0190a0c0-0000-7000-8000-00000000000a");
    EXPECT_EQ(Value(1.5).as_string(), "1.5f");
    EXPECT_EQ(Value().as_string(), "NONE");
    EXPECT_EQ(arr({Value("a")}).as_string(), "['a']");
    EXPECT_EQ(Value("raw 'text'").to_raw_string(), "raw 'text'");
    EXPECT_EQ(thing("user", 1).to_raw_string(), "user:1");
}

// The same word is spelled differently by place: the resource prints as "Api", the config entry as
// "Config::API".
TEST(TextForms, ResourceKindNames) {
    auto name = [](ResourceKind::Variant v) { return fmt::to_text(ResourceKind{std::move(v)}); };
    EXPECT_EQ(name(ResourceKind::Any{}), "Any");
    EXPECT_EQ(name(ResourceKind::Parameter{}), "Parameter");
    EXPECT_EQ(name(ResourceKind::Config{ConfigKind::GraphQL}), "Config::GraphQL");
    EXPECT_EQ(name(ResourceKind::Config{ConfigKind::Api}), "Config::API");
    EXPECT_EQ(name(ResourceKind::Api{}), "Api");
    EXPECT_EQ(name(ResourceKind::Actor{}), "Actor");
}

// Matching searches within the text, so "b" is found in "abc" unless the expression is anchored. A
// default-made Regex matches nothing here and can be passed without a check.
TEST(Regexes, CompileMatchAndShare) {
    Result<Regex> a = make_regex("^user:");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->source(), "^user:");
    EXPECT_TRUE(regex_matches(*a, "user:1"));
    EXPECT_FALSE(regex_matches(*a, "xuser:1"));
    EXPECT_TRUE(regex_matches(*make_regex("b"), "abc"));
    EXPECT_FALSE(regex_matches(Regex(), "abc"));

    // The same text compiles once: both values share the compiled form.
    Result<Regex> again = make_regex("^user:");
    // Compares the compiled forms themselves, not their sources, so compiling the text a second
    // time would fail this.
    EXPECT_EQ(again->compiled(), a->compiled());
}

TEST(Regexes, FailuresAreInvalidRegex) {
    Result<Regex> r = make_regex("(abc");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidRegex);
    // Finding the prefix at position 0 means the message starts with it. The rest is the regex
    // library's own wording and is only required to follow.
    EXPECT_EQ(r.error().message().rfind("Invalid regular expression: \"", 0), 0u)
        << r.error().message();

    // The limit is on the compiled form, not on the source: a million letters are well below
    // 10485760 bytes as text but exceed it once compiled.
    Result<Regex> big = make_regex(std::string(1'000'000, 'a'));
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().message(),
              "Invalid regular expression: \"Compiled regex exceeds size limit of 10485760 "
              "bytes.\"");
}

// Appends whole pieces until there are at least `bytes` bytes, so the result can run over by less
// than one piece: "ab" for 3 bytes gives "abab". The piece must not be empty, or the loop would
// not end.
std::string repeated(std::string_view piece, size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out += piece;
    return out;
}

// What an outcome shows: whether it compiled, and the error's message when it did not.
std::string shown(const Result<Regex>& r) {
    return r ? "compiled" : r.error().message();
}

// A long source a statement compiles (on the CPU pool) gives what it gives on its own.
TEST(Regexes, ALongSourceAStatementCompilesGivesWhatItGivesAlone) {
    // No deadline and no cancel are set, so any difference from compiling alone comes from the
    // pool path and not from a stop.
    const Context ctx;
    const std::string flags = repeated("(?i)", kPooledRegexSource) + "abc";
    Result<Regex> r = make_regex(flags, &ctx);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->source(), flags);
    EXPECT_TRUE(regex_matches(*r, "xABCx"));
    EXPECT_FALSE(regex_matches(*r, "xABx"));
    // A class that lists one letter many times: long as a source, yet it means just [a]+b, so what
    // it must match is easy to state.
    const std::string one_class = "[" + repeated("a", kPooledRegexSource) + "]+b";
    r = make_regex(one_class, &ctx);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(regex_matches(*r, "caaab"));
    EXPECT_FALSE(regex_matches(*r, "cbaa"));
    // A text given up to the compile moves to the pool and back: the expression's source, or
    // the caller's again after a refusal, for the cast's error to show.
    std::string taken = flags;
    r = make_regex_taking(taken, &ctx);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->source(), flags);
    EXPECT_TRUE(regex_matches(*r, "xABCx"));
    // Refusals are not cached: both compile.
    const Watch watch(ctx);
    // Inside this loop the name hides the helper function `refused`. The three sources fail in
    // different ways: compiled size, an unclosed group at the end, and a trailing backslash inside
    // a group.
    for (const std::string& refused :
         {repeated("a", 1'000'000), repeated("ab", kPooledRegexSource) + "(",
          "(" + repeated("a", kPooledRegexSource) + "\\"}) {
        SCOPED_TRACE(refused.substr(0, 40));
        const std::string alone = shown(make_regex(refused));
        // Without this, two successful compiles would compare equal below and the test would pass
        // without looking at a refusal.
        EXPECT_NE(alone, "compiled");
        EXPECT_EQ(shown(make_regex(refused, &ctx)), alone);
        std::string given = refused;
        EXPECT_EQ(shown(make_regex_taking(given, &ctx)), alone);
        // Covers the give-back: after a refusal the caller's string must hold its full text again.
        EXPECT_EQ(given, refused);
        Result<Regex> cast = convert_to_regex(Value(refused), &watch);
        ASSERT_FALSE(cast);
        // The cast reports ConvertTo and not InvalidRegex, and carries the whole source as the
        // refused value.
        ASSERT_EQ(cast.error().kind(), ErrorKind::ConvertTo);
        const Value* shown_value = error_value(cast.error());
        ASSERT_NE(shown_value, nullptr);
        EXPECT_EQ(*shown_value, Value(refused));
    }
}

// A statement that must stop gets its stop, a long compile or a short one: the long one, on the
// CPU pool, is waited for no longer than the statement's deadline or its cancel. The test holds
// the pool, so that the compile cannot have ended while the statement waited: an answer at all
// shows the wait kept to its deadline, and the compile, given up, never ran.
TEST(Regexes, AStatementThatMustStopGetsItsStopFromACompile) {
    Context cancelled;
    // The flag is already true, so the statement is cancelled before either compile below begins.
    cancelled.add_cancel(std::make_shared<std::atomic<bool>>(true));
    EXPECT_EQ(shown(make_regex(repeated("a", 1'000'000) + "c", &cancelled)),
              Error(ErrorKind::QueryCancelled).message());
    // A source of its own, found in no cache, so that it is compiled.
    static int runs = 0;
    EXPECT_EQ(shown(make_regex("abc+d{2}" + std::to_string(runs++), &cancelled)),
              Error(ErrorKind::QueryCancelled).message());

    exe::CpuPool& pool = exe::CpuPool::shared();
    for (const bool by_cancel : {false, true}) {
        SCOPED_TRACE(by_cancel ? "a cancel raised while it waits" : "a deadline");
        const std::string big = repeated("ab", kPooledRegexSource) + std::to_string(runs++);
        // Occupies the pool before the compile is started. From here until the release a queued
        // job cannot begin.
        qvr_test::BusyPool busy;
        // Read while the pool is held; the jobs that hold it are counted later, one for each
        // worker, which is why the last check adds the pool's size.
        const uint64_t ran = pool.jobs_run();
        auto flag = std::make_shared<std::atomic<bool>>(false);
        Context ctx;
        if (by_cancel)
            ctx.add_cancel(flag);
        else
            ctx.add_timeout(std::chrono::milliseconds(100));
        // Runs on a thread of its own, so that this one can raise the cancel while the compile
        // waits. The lambda refers to `big` and `ctx`, so both must outlive it.
        auto compile = std::async(std::launch::async, [&] { return shown(make_regex(big, &ctx)); });
        if (by_cancel) {
            // Raised once the compile waits in the pool's queue.
            for (int i = 0; i < 20'000 && pool.queued() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Shows that the compile was really waiting in the queue when the cancel came;
            // otherwise the loop above, which gives up after 20,000 waits of a millisecond, could
            // end with nothing queued.
            EXPECT_EQ(pool.queued(), 1u);
            exe::raise_cancel(*flag);
        }
        // A bound that only turns a wait that never ends into a failure.
        const bool answered =
            compile.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        // An EXPECT and not an ASSERT: returning here would destroy `compile` before `busy`, and
        // the future of an async task blocks until the task ends, with the pool still held.
        EXPECT_TRUE(answered) << "still waiting for the compile";
        // Must come before get(): if the compile did not answer in time, it can finish only once
        // the pool is free.
        busy.release();
        EXPECT_EQ(compile.get(),
                  Error(by_cancel ? ErrorKind::QueryCancelled : ErrorKind::QueryTimedout).message());
        pool.drain();
        // Only the jobs that held the pool ran.
        if (answered) {
            // Checked only when the answer came while the pool was held. After a late answer the
            // compile may have run once the pool was released, and the count would be one higher.
            EXPECT_EQ(pool.jobs_run(), ran + pool.size());
        }
    }
}

}  // namespace value_cast_test
}  // namespace engine::sql
