// Rendered query text reads back as the same tree: parse, render, parse again, compare, and
// render once more to the same text.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/entry.hpp"
#include "engine/syn/parser/parser.hpp"

namespace {

using namespace engine;

// The text the parse of `text` renders to; the rendering must read back as the same tree and
// render to the same text again.
std::string round_trip(std::string_view text) {
    auto first = syn::value(text);
    if (!first) return "parse failed: " + std::string(first.error().message());
    const std::string rendered = sql::to_text(*first);
    auto second = syn::value(rendered);
    if (!second)
        return "read back failed: " + rendered + ": " + std::string(second.error().message());
    if (!(*second == *first)) return "read back as another tree: " + rendered;
    const std::string again = sql::to_text(*second);
    if (again != rendered) return "rendered again as another text: " + again;
    auto pretty = syn::value(sql::to_pretty_text(*first));
    if (!pretty || !(*pretty == *first)) return "pretty text reads back differently: " + rendered;
    return rendered;
}

struct Case {
    std::string_view text;
    // The expected rendering; empty when only the round trip matters.
    std::string_view rendered;
};

void expect_round_trips(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const std::string r = round_trip(c.text);
        if (c.rendered.empty()) {
            EXPECT_EQ(r.find("fail"), std::string::npos) << c.text << " -> " << r;
            EXPECT_EQ(r.find("another"), std::string::npos) << c.text << " -> " << r;
        } else {
            EXPECT_EQ(r, c.rendered) << c.text;
        }
    }
}

TEST(RoundTrip, Numbers) {
    expect_round_trips({
        {"0", "0"},
        {"-5", "-5"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"1.5f", "1.5f"},
        {"-0f", "-0f"},
        {"0.1", "0.1f"},
        {"1e300", ""},
        {"5e-324f", ""},
        {"1.7976931348623157e308", ""},
        // Infinite floats have no literal of their own; an overflowing one reads back.
        {"1e999f", "1e309f"},
        {"-1e999", "-1e309f"},
        {"NaN", "NaN"},
        {"1.50dec", "1.50dec"},
        {"-0.25dec", "-0.25dec"},
        {"0.0000000000000000000000000001dec", "0.0000000000000000000000000001dec"},
        {"79228162514264337593543950335dec", "79228162514264337593543950335dec"},
        {"1_000", "1000"},
    });
}

TEST(RoundTrip, UnaryChainsKeepTheirSigns) {
    expect_round_trips({
        // "--5" would start a comment and "-5" is a literal: the blank keeps the operator.
        {"- -5", "- -5"},
        {"- 0", "- 0"},
        {"- NaN", "-NaN"},
        {"- -0.5f", "- -0.5f"},
        {"- -1.5dec", "- -1.5dec"},
        {"- 1s", "- 1s"},
        {"-a", "-a"},
        {"- -a", "- -a"},
        {"- - -a", "- - -a"},
        {"!a", "!a"},
        {"!!a", "!!a"},
        {"!-a", "!-a"},
        {"+a", "+a"},
        // A path that starts with a number: "-12.x" would read as the number -12.
        {"- 12.x", "- 12.x"},
        {"- 1.5f.x", "- 1.5f.x"},
        {"- ->knows", "- ->knows"},
        {"-<int> a", "-<int> a"},
        {"- $a", "-$a"},
    });
}

TEST(RoundTrip, OperatorsAndPrecedence) {
    expect_round_trips({
        {"1 + 2 * 3", "1 + 2 * 3"},
        {"a - -1", "a - -1"},
        // `<` and a spaced `-` compare; they start no graph step on the left operand.
        {"1 < -2", "1 < -2"},
        {"1<+-2", "1 < -2"},
        {"q<+-2", "q < -2"},
        {"a ** b ** c", ""},
        {"a OR b AND c", "a OR b AND c"},
        {"a && b || !c", "a AND b OR !c"},
        {"a = 1 AND b != 2", ""},
        {"a ?? b ?: c", ""},
        {"a ?? <int> b", "a ?? <int> b"},
        {"a + |$x: int| $x * 2", ""},
        {"<int> |$x: any| $x", ""},
        {"a CONTAINSALL [1, 2] AND b INSIDE c", ""},
        {"a IN b", "a INSIDE b"},
        {"a NOT IN b", "a NOTINSIDE b"},
        {"a @@ 'x'", ""},
        {"a @1@ 'x'", ""},
        {"a <|5|> $v", ""},
        {"a <|5, COSINE|> $v", ""},
        {"a <|5, 40|> $v", ""},
        {"a ~ 'x' OR a !~ 'y' OR a ?~ 'z' OR a *~ 'w'", ""},
        {"(1 + 2) * 3", "(1 + 2) * 3"},
        {"a < b", "a < b"},
        {"a <= b >= c", ""},
    });
}

TEST(RoundTrip, Ranges) {
    expect_round_trips({
        {"1..5", "1..5"},
        {"1..=5", "1..=5"},
        {"1>..5", "1>..5"},
        {"..5", "..5"},
        {"1..", "1.."},
        {"..", ".."},
        {"-5..-1", "-5..-1"},
        {"1..a", "1..a"},
        {"1..=a.b", "1..=a.b"},
        {"1..$x", "1..$x"},
        {"1..<int> $x", "1..<int> $x"},
        {"'a'..'z'", "'a'..'z'"},
        {"1s..2s", "1s..2s"},
        {"1 + 2..3", "1 + 2..3"},
        // A range as the start of a range open at the end, and ranges open at the start as
        // prefix operands: parentheses would read back as subqueries.
        {"1..pl..", "1..pl.."},
        {"12-in..z..", "12 - in..z.."},
        {"1.. ..", "1.. .."},
        {".. ..", ".. .."},
        {"-..-998", "-..-998"},
        {"-..", "-.."},
        {"+ ..b", "+..b"},
        {"a ?? ..b", "a ?? ..b"},
        {"- ..a / b", "-..a / b"},
        {"<int> $x ?? 1..* <int> $x ?? ..", "<int> $x ?? 1.. * <int> $x ?? .."},
        {"0..=..=u:k", "0..=..=u:k"},
        // A record id before ".." needs the blank, or the ".." would range its key.
        {"y0:y ..", "y0:y .."},
        {"u:..k..z", "u:..k ..z"},
        {"t:1 >..5", "t:1 >..5"},
        {"!_:t ..", "!_:t .."},
        {"/a/..", "/a/.."},
        {"math::PI..", "math::PI.."},
        {"|a:1|..", "|a:1|.."},
        {"fn::x()..", "fn::x().."},
        {"string::len('a')..=2", "string::len('a')..=2"},
        // A range open at the end ends before an operator that cannot start its end value.
        {"ng > $x ?? 0.. ?? br", "ng > $x ?? 0.. ?? br"},
        {"a.. * 2", "a.. * 2"},
        // A dotted path step after a record-id range open at the end: "..." would read as
        // the range's key.
        {"e:..\f.n", "e:.. .n"},
        {"t:1.. .m()", "t:1.. .m()"},
        {"t:1.. .{1}", "t:1.. .{1}"},
        // Graph edges end where their text ends.
        {"K:e->p..", "K:e->p.."},
        {"K:e<->?>..3", "K:e<->?>..3"},
    });
}

TEST(RoundTrip, StringsAndTexts) {
    expect_round_trips({
        {"''", "''"},
        {"'plain'", "'plain'"},
        {"\"it's\"", "\"it's\""},
        {"'say \"hi\"'", "'say \"hi\"'"},
        {"\"both ' and \\\"\"", "\"both ' and \\\"\""},
        {"'tab\\tline\\nfeed\\rcr'", "'tab\\tline\\nfeed\\rcr'"},
        {"'back\\\\slash'", "'back\\\\slash'"},
        {"'\\u{8}\\f'", "'\\u{8}\\f'"},
        {"'\\u{1F600} ünïcode'", "'\U0001F600 ünïcode'"},
        {"s'prefixed'", "'prefixed'"},
    });
}

TEST(RoundTrip, DurationsDatetimesUuids) {
    expect_round_trips({
        {"1s500ms", "1s500ms"},
        {"366d", "1y1d"},
        {"1ns", "1ns"},
        {"0ns", "0ns"},
        {"1µs", "1µs"},
        {"1us", "1µs"},
        {"1w2d3h4m5s6ms7µs8ns", "1w2d3h4m5s6ms7µs8ns"},
        {"d'2020-01-01T00:00:00Z'", "d'2020-01-01T00:00:00Z'"},
        {"d'2020-01-01T00:00:00.120Z'", "d'2020-01-01T00:00:00.120Z'"},
        {"d'2020-01-01T00:00:00.000001Z'", "d'2020-01-01T00:00:00.000001Z'"},
        {"d'2020-01-01T00:00:00.123456789Z'", "d'2020-01-01T00:00:00.123456789Z'"},
        {"d'2020-01-01T01:00:00+01:00'", "d'2020-01-01T00:00:00Z'"},
        {"d'0000-01-01T00:00:00Z'", ""},
        {"u'01234567-89ab-cdef-0123-456789abcdef'", "u'01234567-89ab-cdef-0123-456789abcdef'"},
        {"u\"01234567-89AB-CDEF-0123-456789ABCDEF\"", "u'01234567-89ab-cdef-0123-456789abcdef'"},
    });
}

TEST(RoundTrip, RecordIdsWithEveryKeyKind) {
    expect_round_trips({
        {"person:1", "person:1"},
        {"person:-1", ""},
        {"person:tobie", "person:tobie"},
        {"person:⟨1⟩", "person:`1`"},
        {"person:`a b`", "person:`a b`"},
        {"person:`a\\`b`", "person:`a\\`b`"},
        {"person:123abc", "person:123abc"},
        {"person:`NaN`", "person:`NaN`"},
        {"`select`:1", "`select`:1"},
        {"`a-b`:x", "`a-b`:x"},
        {"person:u'01234567-89ab-cdef-0123-456789abcdef'", ""},
        {"person:[1, 'a']", "person:[1, 'a']"},
        {"person:{ a: 1, b: 'x' }", "person:{ a: 1, b: 'x' }"},
        {"person:rand()", "person:rand()"},
        {"person:ulid()", "person:ulid()"},
        {"person:uuid()", "person:uuid()"},
        {"person:1..5", "person:1..5"},
        {"person:1..=5", "person:1..=5"},
        {"person:1>..", "person:1>.."},
        {"person:..", "person:.."},
        {"person:[1]..[2]", ""},
        {"r'person:1'", "person:1"},
    });
}

TEST(RoundTrip, ArraysObjectsAndOddKeys) {
    expect_round_trips({
        {"[]", "[]"},
        {"[1, [2, [3]]]", "[1, [2, [3]]]"},
        {"{}", "{  }"},
        {"{ a: 1 }", "{ a: 1 }"},
        {"{ 'a b': 1, \"c'd\": 2, `e`: 3 }", "{ \"a b\": 1, \"c'd\": 2, e: 3 }"},
        {"{ '': 1 }", "{ \"\": 1 }"},
        {"{ '1a': 1, 'NaN': 2, select: 3 }", ""},
        {"{ 'a\"b': 1 }", "{ \"a\\\"b\": 1 }"},
        {"{ type: 'thing' }", "{ type: 'thing' }"},
        {"{ coordinates: 1, type: 'Point' }", ""},
        {"{ a: { b: { c: [] } } }", ""},
        // A "type" that is not a string literal makes a plain object.
        {"{ type: $t.x, coordinates: [1, 2] }", "{ coordinates: [1, 2], type: $t.x }"},
        {"{ kind: 'Poi' + 'nt' }", "{ kind: 'Poi' + 'nt' }"},
        // After a string literal, "type" takes nothing more where the object starts with a
        // geometry key; another key goes first then.
        {"{ x: 1, type: 'a' + b }", "{ x: 1, type: 'a' + b }"},
        {"{ x: 1, type: 'a'[0], coordinates: [1, 2] }",
         "{ x: 1, coordinates: [1, 2], type: 'a'[0] }"},
        {"{ x: 1, type: 'a'..'b' }", "{ x: 1, type: 'a'..'b' }"},
        {"{ x: 1, type: 'a', coordinates: [1] }", "{ coordinates: [1], type: 'a', x: 1 }"},
    });
}

TEST(RoundTrip, Geometries) {
    expect_round_trips({
        {"(1, 2)", "(1, 2)"},
        {"(-1.5, 2.25)", "(-1.5, 2.25)"},
        {"(1e999, 0)", "(1e309, 0)"},
        // Past the integer range a coordinate keeps a fraction, or it would read as an
        // integer literal that overflows.
        {"(3333300000209108926138801.302, -2)", "(3333300000209109000000000.0, -2)"},
        {"{ type: 'LineString', coordinates: [[1e30, 0], [-1e19, 1]] }",
         "{ type: 'LineString', coordinates: [[1000000000000000000000000000000.0, 0], "
         "[-10000000000000000000.0, 1]] }"},
        {"{ type: 'Point', coordinates: [1, 2] }", "(1, 2)"},
        // A repeated entry replaces the earlier one; what is left decides the object's kind.
        {"{ type: 'Point', coordinates: [1, 2], coordinates: [1, 2] }", "(1, 2)"},
        {"{ type: 'Point', type: 'Point', coordinates: [3, 4] }", "(3, 4)"},
        {"{ coordinates: [1, 2], type: 'Point', type: 'Nope' }",
         "{ coordinates: [1, 2], type: 'Nope' }"},
        {"{ type: 'Point', coordinates: 'x', coordinates: [1, 2], a: 1 }",
         "{ a: 1, coordinates: [1, 2], type: 'Point' }"},
        {"{ type: 'LineString', coordinates: [[0, 0], [1, 1]] }", ""},
        {"{ type: 'Polygon', coordinates: [[[0, 0], [1, 0], [1, 1], [0, 0]]] }", ""},
        {"{ type: 'MultiPoint', coordinates: [[0, 0], [1, 1]] }", ""},
        {"{ type: 'MultiLineString', coordinates: [[[0, 0], [1, 1]]] }", ""},
        {"{ type: 'MultiPolygon', coordinates: [[[[0, 0], [1, 0], [0, 0]]]] }", ""},
        {"{ type: 'GeometryCollection', geometries: [(1, 2), { type: 'LineString', "
         "coordinates: [[0, 0], [1, 1]] }] }",
         ""},
    });
}

TEST(RoundTrip, IdiomsWithEveryPart) {
    expect_round_trips({
        {"a.b.c", "a.b.c"},
        {"a[*]", "a[*]"},
        {"a…", "a…"},
        {"a...", "a…"},
        {"a[$]", "a[$]"},
        {"a[0]", "a[0]"},
        {"a[3]", "a[3]"},
        {"a[WHERE b > 1]", "a[WHERE b > 1]"},
        {"a[? b]", "a[WHERE b]"},
        {"a[$i]", "a[$i]"},
        {"a['x']", "a['x']"},
        {"a.len()", "a.len()"},
        {"a.`odd name`(1, 2)", "a.`odd name`(1, 2)"},
        {"a.{ b, c: d.e, f.*, g.{ h } }", "a.{ b, c: d.e, f.*, g.{ h } }"},
        {"a?.b", "a?.b"},
        // "??" would read as the nullish operator.
        {"a? ?", "a? ?"},
        {"a? ?.b", "a? ?.b"},
        {"a.{1..3+collect+inclusive}(->knows)", "a.{1..3+collect+inclusive}(->knows)"},
        {"a.{2}", "a.{2}"},
        {"a.{..}", "a.{..}"},
        {"a.{1..+path}", "a.{1..+path}"},
        {"a.{..3+shortest=person:1}", "a.{..3+shortest=person:1}"},
        {"@a", "@.a"},
        {"@.a.b", "@.a.b"},
        {"@*", "@[*]"},
        {"@@", "@.@"},
        {"@.a(1)", "@.a(1)"},
        // "@.a" followed by ".." is refused; "@a" reads as the same idiom and takes a range.
        {"@ b..z", "@b..z"},
        {"@*..x", "@*..x"},
        {"@@..", "@@.."},
        {"@a>..b", "@a>..b"},
        {"1 + @a..b", "1 + @a..b"},
        {"@a..=@b", "@a..=@.b"},
        {"[@a]..", "[@a].."},
        {"1 % @@ @@ @@..(0..)", "1 % @.@ @@ @@..(0..)"},
        {"a.{1..2}(.b.@)", ""},
        {"a.`select`", "a.`select`"},
        {"`select`.a", "`select`.a"},
        {"`1a`", "`1a`"},
        {"$a.b[0]", "$a.b[0]"},
        {"'x'.len()", "'x'.len()"},
        {"12.x", "12.x"},
        // A flatten step straight after a number would read as the number's suffix.
        {"12...", "12 …"},
        {"1s...", "1s …"},
        {"[1][0]", "[1][0]"},
        {"->knows->person", "->knows->person"},
        {"<-knows", "<-knows"},
        {"<->knows", "<->knows"},
        {"->?", "->?"},
        {"->(knows, likes WHERE since > 2020 AS friends)",
         "->(knows, likes WHERE since > 2020 AS friends)"},
        {"->(? WHERE a)", "->(? WHERE a)"},
        {"->knows:1..5", ""},
        {"person:1->knows", "person:1->knows"},
        {"person:1<->(a, b)", "person:1<->(a, b)"},
        {"person:1->?", "person:1->?"},
        {"person:1->knows.name", ""},
    });
}

TEST(RoundTrip, ParametersWithOddNames) {
    expect_round_trips({
        {"$a", "$a"},
        {"$_a1", "$_a1"},
        {"$select", "$select"},
        {"$`a b`", "$`a b`"},
        {"$⟨a-b⟩", "$`a-b`"},
        {"$`1a`", "$`1a`"},
        {"$`a\\`b`", "$`a\\`b`"},
        {"$``", "$``"},
    });
}

TEST(RoundTrip, CastsCallsAndOtherForms) {
    expect_round_trips({
        {"<int> a", "<int> a"},
        {"<option<int | string>> a", "<option<int | string>> a"},
        {"<array<int, 5>> a", "<array<int, 5>> a"},
        {"<set> a", "<set> a"},
        {"<record<a | `select`>> a", "<record<a | `select`>> a"},
        {"<int> <float> a", "<int> <float> a"},
        {"<int> a..b", ""},
        {"<int> -a", "<int> -a"},
        {"<'a' | 1 | true | 1s | [int] | { a: int }> x", ""},
        {"string::len('a')", "string::len('a')"},
        {"fn::foo::bar(1, 2)", "fn::foo::bar(1, 2)"},
        {"count()", "count()"},
        {"math::PI", "math::PI"},
        {"|$a: int, $b: <int | string>| -> int { $a }", ""},
        {"|$a| $a", ""},
        {"|person:10|", "|person:10|"},
        {"|person:1..10|", "|person:1..10|"},
        {"/a\\/b/", "/a\\/b/"},
        {"<future> { 1 }", ""},
        {"{ 1; 2 }", ""},
        {"{;}", "{;}"},
        {"true", "true"},
        {"NONE", "NONE"},
        {"NULL", "NULL"},
        {"function($a) { return 1; }", ""},
    });
}

// A closure's body takes every path step written after it, unless it ends with a signed
// number: `|| -0.a` is the path `.a` on the closure. The sign stays in the text.
TEST(RoundTrip, ClosuresAtThePathStartKeepTheNumberSign) {
    expect_round_trips({
        {"|| -0.a", "|| +0.a"},
        {"|| +5<->e", "|| +5<->e"},
        {"|| a + -0 .b", "|| a + +0.b"},
        {"|| <int> -0.a", "|| <int> +0.a"},
        {"|| 1..-0.a", "|| 1..+0.a"},
        {"|| || -0 .a", "|| || +0.a"},
        {"|| -1.5 .a", "|| -1.5f.a"},
        {"|| 0.a", "|| 0.a"},
    });
}

// Values that no single literal reads as, built directly.
TEST(RoundTrip, BuiltValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<sql::Value> values = {
        sql::Value(inf),
        sql::Value(-inf),
        sql::Value(std::numeric_limits<double>::denorm_min()),
        sql::Value(std::numeric_limits<double>::max()),
        sql::Value(std::numeric_limits<double>::lowest()),
        sql::Value(-0.0),
        sql::Value(std::string("\x01\x1b\x7f controls pass")),
        sql::Value(sql::Duration{UINT64_MAX, 999999999}),
        sql::Value(sql::Geometry(sql::Point{inf, -inf})),
    };
    for (const sql::Value& v : values) {
        const std::string text = sql::to_text(v);
        auto back = syn::value(text);
        ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message();
        EXPECT_TRUE(*back == v) << text << " read back as " << sql::to_text(*back);
    }
}

// A path from "@" reads back wherever it stands, a range's start included, with each kind of
// step that may follow the "@".
TEST(RoundTrip, BuiltPathsFromTheDocument) {
    using sql::Part;
    const std::vector<Part> steps = {Part{Part::Field{"a"}}, Part{Part::All{}},
                                     Part{Part::RepeatRecurse{}}, Part{Part::Method{"len", {}}}};
    using B = sql::Bound<sql::Value>;
    for (const Part& step : steps) {
        const sql::Value doc(sql::Idiom{{Part{Part::Doc{}}, step}});
        const auto range = [](B beg, B end) {
            return sql::Value(sql::Box<sql::Range>(sql::Range{std::move(beg), std::move(end)}));
        };
        const std::vector<sql::Value> values = {
            doc,
            range(B::included(doc), B::unbounded()),
            range(B::excluded(doc), B::included(doc)),
            range(B::included(doc), B::included(doc)),
            sql::Value(sql::Array{{doc, range(B::included(doc), B::unbounded())}}),
        };
        for (const sql::Value& v : values) {
            const std::string text = sql::to_text(v);
            auto back = syn::value(text);
            ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message();
            EXPECT_TRUE(*back == v) << text << " read back as " << sql::to_text(*back);
        }
    }
}

// A point with a NaN coordinate has no "(x, y)" reading; the object form reads back.
TEST(RoundTrip, PointWithNanCoordinateUsesTheObjectForm) {
    const sql::Value v(sql::Geometry(sql::Point{std::nan(""), 1}));
    const std::string text = sql::to_text(v);
    EXPECT_EQ(text, "{ type: 'Point', coordinates: [NaN, 1] }");
    auto back = syn::value(text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(sql::to_text(*back), text);
}

// A model's name is a path like a custom function's: each segment is escaped, so a name can
// neither end the call and carry on as query text nor make text that does not read back.
TEST(RoundTrip, ModelCalls) {
    expect_round_trips({
        {"ml::sentiment<1.2.3>('x')", "ml::sentiment<1.2.3>('x')"},
        {"ml::a::b<1.2.3>()", "ml::a::b<1.2.3>()"},
        {"ml::`a b`::c<1.0.0>(1)", "ml::`a b`::c<1.0.0>(1)"},
        {"ml::`a<1.0.0>(1); DELETE person; RETURN ml::b`<1.0.0>(2)",
         "ml::`a<1.0.0>(1); DELETE person; RETURN ml`::b<1.0.0>(2)"},
        {"ml::`select`::`1a`<0.0.1>()", "ml::`select`::`1a`<0.0.1>()"},
        {"ml::`a\\`b`::`c:`::`:d`<1.0.0>()", ""},
        {"ml::m<1.0.0>(1).x", ""},
    });
}

TEST(RoundTrip, ModelNamesStayInsideTheirStatement) {
    for (std::string_view text : {
             "RETURN ml::`a<1.0.0>(1); DELETE person; RETURN ml::b`<1.0.0>(2)",
             "RETURN ml::`a b`::c<1.0.0>(1)",
         }) {
        auto first = syn::parse(text);
        ASSERT_TRUE(first.has_value()) << text << ": " << first.error().message();
        ASSERT_EQ(first->statements.size(), 1u) << text;
        const std::string rendered = sql::to_text(*first);
        auto second = syn::parse(rendered);
        ASSERT_TRUE(second.has_value()) << rendered << ": " << second.error().message();
        EXPECT_EQ(second->statements.size(), 1u) << rendered;
        EXPECT_TRUE(*second == *first) << rendered;
        EXPECT_EQ(sql::to_text(*second), rendered);
    }
}

// Model calls built with names of the characters that mean something to the reader, joined
// into paths (empty segments too), read back as the same call.
TEST(RoundTrip, GeneratedModelNames) {
    static constexpr std::string_view kPieces[] = {
        "a",  "Z",  "_",  "0",  "9", " ", "`",      "\\",     "'",   "\"",
        ";",  ":",  "::", "<",  ">", "(", ")",      ".",      "-",   "é",
        "\t", "\n", "/*", "--", "#", "$", "select", "RETURN", "NaN", "1e3"};
    std::mt19937 rng(7);
    const auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    for (int i = 0; i < 3000; ++i) {
        std::string name;
        for (uint32_t n = 1 + below(8); n > 0; --n) name += kPieces[below(std::size(kPieces))];
        const std::string version = std::to_string(below(1000)) + "." + std::to_string(below(10)) +
                                    "." + std::to_string(below(10));
        std::vector<sql::Value> args(below(3), sql::Value(int64_t{1}));
        const sql::Value call(sql::Box<sql::Model>(sql::Model{name, version, std::move(args)}));
        const std::string text = sql::to_text(call);
        auto back = syn::value(text);
        ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message();
        ASSERT_TRUE(*back == call) << text << " read back as " << sql::to_text(*back);
        auto query = syn::parse("RETURN " + text);
        ASSERT_TRUE(query.has_value()) << text << ": " << query.error().message();
        EXPECT_EQ(query->statements.size(), 1u) << text;
    }
}

}  // namespace
