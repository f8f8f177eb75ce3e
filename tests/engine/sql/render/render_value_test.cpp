/*
 * Renders single values, from scalars up to whole queries, and compares the result with exact
 * strings. Most tests are tables of rows passed to expect_all, which calls to_string and
 * to_pretty_string on the value itself. Two tests look past the text: one writes through a
 * formatter directly to see that no layout state stays behind, the other checks the size of the
 * buffer the renderer keeps between calls. Many rows exist because a value's plain spelling would
 * read back as something else, such as a float as an integer or a string key as a number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/sql/render/render_detail.hpp"
#include "tests/engine/sql/render_test_util.hpp"

namespace engine::sql {
namespace render_value_test {

using namespace rt;

// The type and the function below share their names with those of the statement tests. The
// namespace around them keeps the definitions apart when both are linked into one program.
struct Case {
    const char* name;
    Value value;
    std::string compact;
    std::string pretty;  // empty: the same as compact
};

// A mismatch does not stop the loop, so each row is checked in both layouts and the row name in
// the message tells which one failed.
void expect_all(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.to_string(), c.compact) << c.name;
        EXPECT_EQ(c.value.to_pretty_string(), c.pretty.empty() ? c.compact : c.pretty) << c.name;
    }
}

// Dereferences the result of from_civil unchecked, so callers must pass a valid date and time. The
// nanoseconds default to zero, which leaves the fraction out of the text.
Value datetime(int y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s,
               uint32_t ns = 0) {
    return Value(*Datetime::from_civil(y, mo, d, h, mi, s, ns));
}

// Number suffixes keep the types apart: 100 is an integer, 100f a float and 100dec a decimal.
// Floats are spelled out without an exponent, so 1.5e-7 becomes 0.00000015f. Infinity is the
// exception: 1e309 lies beyond the largest double, about 1.8e308, so the literal overflows to
// infinity when read as one. NaN carries no suffix.
TEST(RenderValue, Scalars) {
    const double inf = std::numeric_limits<double>::infinity();
    expect_all({
        {"none", Value(), "NONE", ""},
        {"null", Value(Null{}), "NULL", ""},
        {"true", Value(true), "true", ""},
        {"false", Value(false), "false", ""},
        {"int", Value(100), "100", ""},
        {"negative int", Value(int64_t{-5}), "-5", ""},
        {"smallest int", Value(std::numeric_limits<int64_t>::min()), "-9223372036854775808", ""},
        {"float fraction", Value(0.1), "0.1f", ""},
        {"whole float", Value(100.0), "100f", ""},
        {"negative zero", Value(-0.0), "-0f", ""},
        {"large float without exponent", Value(1e21), "1000000000000000000000f", ""},
        {"small float without exponent", Value(1.5e-7), "0.00000015f", ""},
        {"nan", Value(std::nan("")), "NaN", ""},
        {"inf", Value(inf), "1e309f", ""},
        {"-inf", Value(-inf), "-1e309f", ""},
        {"decimal", dec("100"), "100dec", ""},
        {"decimal keeps its scale", dec("1.50"), "1.50dec", ""},
        {"negative decimal", dec("-0.25"), "-0.25dec", ""},
        {"constant", Value(Constant::MathPi), "math::PI", ""},
        {"last constant", Value(Constant::DurationMax), "duration::MAX", ""},
    });
}

// Single quotes are the default. A single quote in the text switches to double quotes, and only
// then do double quotes inside need a backslash: say "hi" is left as it is, while it's "x" becomes
// "it's \"x\"". Line feeds and tabs are escaped in both layouts, so a string cannot disturb the
// indentation.
TEST(RenderValue, StringsChooseTheirQuote) {
    expect_all({
        {"plain", str("hello"), "'hello'", ""},
        {"empty", str(""), "''", ""},
        {"double quote stays in single quotes", str("say \"hi\""), "'say \"hi\"'", ""},
        {"single quote switches to double", str("it's"), "\"it's\"", ""},
        {"both quotes", str("it's \"x\""), "\"it's \\\"x\\\"\"", ""},
        {"line feed escaped even when pretty", str("a\nb\tc"), "'a\\nb\\tc'", ""},
        {"backslash doubled", str("a\\b"), "'a\\\\b'", ""},
        {"non-ASCII passes", str("café"), "'café'", ""},
    });
}

// Durations are split from the largest unit down, with a year of 365 days: 366 days are 1y1d. The
// 1,001,001 nanoseconds become 1ms1µs1ns, and units that are zero are skipped. Fractions of a
// datetime take three, six or nine digits, whichever is the shortest that loses nothing. Bytes are
// written as base64 without padding: 00 01 02 gives AAEC, and the byte left over gives /w with no
// equals signs after it.
TEST(RenderValue, DurationsDatetimesUuidsBytes) {
    expect_all({
        {"zero duration", Value(Duration{}), "0ns", ""},
        {"seconds and millis", Value(Duration{1, 500'000'000}), "1s500ms", ""},
        {"one nano", Value(Duration{0, 1}), "1ns", ""},
        {"micro sign", Value(Duration{0, 2'000}), "2µs", ""},
        {"366 days", Value(Duration::from_secs(366 * 86400)), "1y1d", ""},
        {"every unit", Value(Duration{31536000 + 604800 + 86400 + 3600 + 60 + 1, 1'001'001}),
         "1y1w1d1h1m1s1ms1µs1ns", ""},
        {"whole second", datetime(2024, 1, 2, 3, 4, 5), "d'2024-01-02T03:04:05Z'", ""},
        {"millis", datetime(2024, 1, 2, 3, 4, 5, 120'000'000), "d'2024-01-02T03:04:05.120Z'", ""},
        {"micros", datetime(2024, 1, 2, 3, 4, 5, 1'000), "d'2024-01-02T03:04:05.000001Z'", ""},
        {"nanos", datetime(2024, 1, 2, 3, 4, 5, 7), "d'2024-01-02T03:04:05.000000007Z'", ""},
        {"negative year", datetime(-1, 1, 1, 0, 0, 0), "d'-0001-01-01T00:00:00Z'", ""},
        {"uuid", uuid("0190A0C0-0000-7000-8000-00000000000F"),
         "u'0190a0c0-0000-7000-8000-00000000000f'", ""},
        {"bytes without padding", Value(Bytes{{0x00, 0x01, 0x02, 0xff}}),
         "encoding::base64::decode(\"AAEC/w\")", ""},
        {"bytes two left over", Value(Bytes{{0xfb, 0xff}}), "encoding::base64::decode(\"+/8\")",
         ""},
        {"no bytes", Value(Bytes{}), "encoding::base64::decode(\"\")", ""},
    });
}

// Keys come out sorted, whatever order they were given in, and are quoted only where needed. A
// reserved word such as select stays bare as a key, but NaN is quoted because it would otherwise
// read as the number. An empty object has two blanks between its braces when compact and none when
// pretty.
TEST(RenderValue, ArraysAndObjects) {
    expect_all({
        {"array", arr({1, 2}), "[1, 2]", "[\n\t1,\n\t2\n]"},
        {"empty array", arr({}), "[]", "[]"},
        {"object keys quoted as needed", obj({{"b c", str("x")}, {"a", 1}, {"select", true}}),
         "{ a: 1, \"b c\": 'x', select: true }", "{\n\ta: 1,\n\t\"b c\": 'x',\n\tselect: true\n}"},
        {"object key with a double quote", obj({{"a\"b", 1}}), "{ \"a\\\"b\": 1 }",
         "{\n\t\"a\\\"b\": 1\n}"},
        {"object key NaN", obj({{"NaN", 1}, {"nan", 2}}), "{ \"NaN\": 1, nan: 2 }",
         "{\n\t\"NaN\": 1,\n\tnan: 2\n}"},
        {"empty object", obj({}), "{  }", "{}"},
        {"object holding an array", obj({{"a", arr({1, 2})}}), "{ a: [1, 2] }",
         "{\n\ta: [\n\t\t1,\n\t\t2\n\t]\n}"},
        {"empty members inside pretty", arr({arr({}), obj({})}), "[[], {  }]", "[\n\t[],\n\t{}\n]"},
        {"two levels", arr({arr({arr({1})})}), "[[[1]]]", "[\n\t[\n\t\t[\n\t\t\t1\n\t\t]\n\t]\n]"},
    });
}

// The order of the calls matters: the pretty rendering comes first, so that any indentation it
// left behind would show up in the compact one after it.
TEST(RenderValue, PrettyStateDoesNotLeakIntoTheNextRendering) {
    Value v = obj({{"a", arr({1, 2})}});
    EXPECT_EQ(v.to_pretty_string(), "{\n\ta: [\n\t\t1,\n\t\t2\n\t]\n}");
    EXPECT_EQ(v.to_string(), "{ a: [1, 2] }");
    // An object written after a pretty one, through a compact formatter, starts clean.
    std::string out;
    // Writes into the string it was given. Passing the same value twice in one call shows that the
    // first object leaves nothing that changes how the second is laid out.
    fmt::Formatter f(out);
    f.write(v, " ", v);
    EXPECT_EQ(out, "{ a: [1, 2] } { a: [1, 2] }");
}

// The key's text has to show its type. A string of digits is quoted, person:`123`, because
// person:123 is the number key, and so is 1_000. One letter is enough to make it unmistakable, so
// 1a stays bare. Array and object keys break over lines in the pretty form like any other array or
// object.
TEST(RenderValue, RecordIdsWithEveryKeyKind) {
    // The bounds are ids themselves, so the range is boxed; an id that held it directly would have
    // to contain itself.
    auto key_range = [](Bound<Id> b, Bound<Id> e) { return Id{Box<IdRange>(IdRange{b, e})}; };
    Object key_obj;
    key_obj.insert("a", 1);
    // In a range, an excluded start puts ">" before the dots and an included end puts "=" after
    // them. The usual case, start included and end excluded, needs no mark, and an unbounded side
    // is left blank: a range open on both sides is just "t:..".
    expect_all({
        {"number key", thing("person", 1), "person:1", ""},
        {"negative number key", thing("person", -7), "person:-7", ""},
        {"digit string key is quoted", thing("person", Id::string("123")), "person:`123`", ""},
        {"digits and underscores quoted", thing("person", Id::string("1_000")), "person:`1_000`",
         ""},
        {"leading digit with a letter stays bare", thing("person", Id::string("1a")), "person:1a",
         ""},
        {"plain string key", thing("person", Id::string("tobie")), "person:tobie", ""},
        {"string key with a blank", thing("person", Id::string("a b")), "person:`a b`", ""},
        {"string key NaN", thing("t", Id::string("NaN")), "t:`NaN`", ""},
        {"reserved table", thing("select", 1), "`select`:1", ""},
        {"table with a dash", thing("my-table", 1), "`my-table`:1", ""},
        {"uuid key", thing("t", Id{*Uuid::parse("0190a0c0-0000-7000-8000-000000000000")}),
         "t:u'0190a0c0-0000-7000-8000-000000000000'", ""},
        {"array key", thing("t", Id{Array(std::vector<Value>{Value(1), str("a")})}), "t:[1, 'a']",
         "t:[\n\t1,\n\t'a'\n]"},
        {"object key", thing("t", Id{key_obj}), "t:{ a: 1 }", "t:{\n\ta: 1\n}"},
        {"rand", thing("t", Id{Gen::Rand}), "t:rand()", ""},
        {"ulid", thing("t", Id{Gen::Ulid}), "t:ulid()", ""},
        {"uuid()", thing("t", Id{Gen::Uuid}), "t:uuid()", ""},
        {"inclusive range",
         thing("t",
               key_range(Bound<Id>::included(Id::number(1)), Bound<Id>::included(Id::number(5)))),
         "t:1..=5", ""},
        {"exclusive start",
         thing("t",
               key_range(Bound<Id>::excluded(Id::number(1)), Bound<Id>::excluded(Id::number(5)))),
         "t:1>..5", ""},
        {"open range", thing("t", key_range(Bound<Id>::unbounded(), Bound<Id>::unbounded())),
         "t:..", ""},
        {"range of arrays",
         thing("t", key_range(Bound<Id>::included(Id{Array(std::vector<Value>{str("a")})}),
                              Bound<Id>::unbounded())),
         "t:['a']..", "t:[\n\t'a'\n].."},
    });
}

// Bounds are whole expressions here, so the dots could run into their text. Numbers, params and
// plain fields stay bare, a record id gets a blank before the dots, and a binary expression is put
// in parentheses: "..=(1 + 2)".
TEST(RenderValue, ValueRangesKeepBoundsFromRunningOn) {
    using B = Bound<Value>;
    expect_all({
        {"inclusive", range(B::included(1), B::included(5)), "1..=5", ""},
        {"exclusive start", range(B::excluded(1), B::excluded(5)), "1>..5", ""},
        {"open both", range(B::unbounded(), B::unbounded()), "..", ""},
        {"open start", range(B::unbounded(), B::included(3)), "..=3", ""},
        {"param start bare", range(B::included(param("a")), B::excluded(5)), "$a..5", ""},
        // Parentheses would read back as a subquery; the blank keeps ".." off the key.
        {"record id start bare with a blank", range(B::included(thing("t", 1)), B::unbounded()),
         "t:1 ..", ""},
        {"record id exclusive start", range(B::excluded(thing("t", 1)), B::excluded(5)), "t:1 >..5",
         ""},
        {"expression end in parentheses",
         range(B::unbounded(), B::included(bin(1, op<Operator::Add>(), 2))), "..=(1 + 2)", ""},
        {"idiom start bare, as the parser reads it", range(B::excluded(field("a")), B::unbounded()),
         "a>..", ""},
    });
}

// Reserved words are matched in any letter case, and the name keeps its own spelling: `SeLeCt`. A
// param reference is left unescaped even when it is called select, since the dollar sign already
// marks it. In a regex the slash ends the literal, so one inside the pattern gets a backslash.
TEST(RenderValue, NamesParamsTablesMocksRegexes) {
    expect_all({
        {"param unescaped", param("select"), "$select", ""},
        {"table", table("person"), "person", ""},
        {"reserved table", table("SeLeCt"), "`SeLeCt`", ""},
        {"table with backtick", table("a`b"), "`a\\`b`", ""},
        {"mock count", boxed(Mock{Mock::Count{"person", 10}}), "|person:10|", ""},
        {"mock range", boxed(Mock{Mock::Range{"select", 1, 5}}), "|`select`:1..5|", ""},
        {"regex slashes escaped", Value(Regex("a/b.*", nullptr)), "/a\\/b.*/", ""},
    });
}

// A single point is written as a pair and the other shapes as objects with a type. These objects
// stay on one line in the pretty form too, unlike ordinary objects.
TEST(RenderValue, GeometriesWriteFloatsWithoutSuffix) {
    // The ring is given three points, but the expected text has four: the first is repeated at the
    // end to close it.
    Polygon square(Line{{{0, 0}, {1, 0}, {1, 1}}});
    expect_all({
        {"point", Value(Geometry(Point{1.5, -2})), "(1.5, -2)", ""},
        {"line", Value(Geometry(Line{{{0, 0}, {1, 1}}})),
         "{ type: 'LineString', coordinates: [[0, 0], [1, 1]] }", ""},
        {"polygon closed", Value(Geometry(square)),
         "{ type: 'Polygon', coordinates: [[[0, 0], [1, 0], [1, 1], [0, 0]]] }", ""},
        {"multipoint", Value(Geometry(MultiPoint{{{1, 2}}})),
         "{ type: 'MultiPoint', coordinates: [[1, 2]] }", ""},
        {"collection", Value(Geometry(Collection{{Geometry(Point{1, 2}), Geometry(MultiLine{})}})),
         "{ type: 'GeometryCollection', geometries: [(1, 2), { type: 'MultiLineString', "
         "coordinates: [] }] }",
         ""},
    });
}

// A long leaf text is built in a buffer of the rendering thread's, which lets its room go
// after: a huge geometry rendered once leaves no buffer of its size on the thread.
TEST(RenderValue, AHugeGeometryLeavesNoBufferOfItsSizeBehind) {
    Line line;
    // From 10,000 on, a point such as [12345, 12345] with its separator takes 16 characters. The
    // 90,000 points of that size alone make about 1.4 million, which is over the mebibyte asked
    // for below.
    for (int i = 0; i < 100'000; ++i) line.coords.push_back({double(i), double(i)});
    const std::string text = Value(Geometry(line)).to_string();
    // Makes sure that the text really was large. Without this check, the next one could pass just
    // because the buffer never had to grow.
    EXPECT_GT(text.size(), size_t{1} << 20);
    // Has to run on the thread that did the rendering and after it, because it looks at the
    // capacity left in that thread's own buffer.
    EXPECT_LE(render_detail::scratch().capacity(), render_detail::kKeptScratch);
}

// Separators depend on the kind of call: functions put a comma and a blank between arguments,
// models only a comma. A call stays on one line in the pretty form, but an array among its
// arguments still breaks.
TEST(RenderValue, CallsClosuresModelsFutures) {
    // The name is held without its prefix, and the renderer adds "fn::" in front of it.
    Function custom{Function::Custom{"my::fn", {1, str("a")}}};
    // The arguments come second in the initialiser but first in the text, and the script body is
    // copied between the braces as it is.
    Function script{Function::Script{Script{"return 1;"}, {1}}};
    Function anon{Function::Anonymous{param("f"), {1, 2}, false}};
    // A parameter declared by a closure is escaped, $`select`, although a reference to a param of
    // that name is not. A kind with alternatives is wrapped in angle brackets, <int | string>, so
    // that its bar is not mistaken for the one that ends the parameter list.
    expect_all({
        {"builtin no args", call("rand", {}), "rand()", ""},
        {"builtin args comma blank even when pretty", call("string::len", {str("a"), arr({1})}),
         "string::len('a', [1])", "string::len('a', [\n\t1\n])"},
        {"custom", boxed(custom), "fn::my::fn(1, 'a')", ""},
        {"script", boxed(script), "function(1) {return 1;}", ""},
        {"anonymous", boxed(anon), "$f(1, 2)", ""},
        {"model args without blank", boxed(Model{"my-model", "1.0.0", {1, 2}}),
         "ml::`my-model`<1.0.0>(1,2)", ""},
        // Each segment of the name is escaped, so no name can end the call early.
        {"model name that closes the call",
         boxed(Model{"a<1.0.0>(1); DELETE person; RETURN ml::b", "1.0.0", {2}}),
         "ml::`a<1.0.0>(1); DELETE person; RETURN ml`::b<1.0.0>(2)", ""},
        {"model path segments", boxed(Model{"a b::c::select", "1.0.0", {1}}),
         "ml::`a b`::c::`select`<1.0.0>(1)", ""},
        {"stored model version that is not dotted digits",
         boxed(Model{"m", "1.0.0>(1); DELETE person; RETURN ml::m<1.0.0", {}}),
         "ml::m<`1.0.0>(1); DELETE person; RETURN ml::m<1.0.0`>()", ""},
        {"closure", closure({{"a", kind<Kind::Int>()}}, std::nullopt, param("a")), "|$a: int| $a",
         ""},
        {"closure with either kind and return",
         closure({{"a", kind<Kind::Int>()},
                  {"select", k_either({kind<Kind::Int>(), kind<Kind::String>()})}},
                 kind<Kind::Bool>(), Value(true)),
         "|$a: int, $`select`: <int | string>| -> bool true", ""},
        {"closure without parameters", closure({}, std::nullopt, Value(1)), "|| 1", ""},
        {"future", boxed(Future{block({Entry{Value(1)}})}), "<future> { 1 }", ""},
        {"refs", Value(Refs{}), "[]", ""},
    });
}

// A cast writes its kind in angle brackets, so a record kind with tables ends in two of them. A
// subquery gets parentheses around a SELECT or a value, but an IF stays bare because its own END
// closes it.
TEST(RenderValue, CastsAndSubqueries) {
    SelectStatement sel{};
    sel.expr = all_fields();
    sel.what = targets({table("t")});
    IfelseStatement ifelse{{{param("a"), Value(1)}}, Value(2)};
    expect_all({
        {"cast", cast(kind<Kind::Int>(), str("1")), "<int> '1'", ""},
        {"cast to record kind", cast(k_record({"a", "b"}), param("x")), "<record<a | b>> $x", ""},
        {"select subquery in parentheses", subquery(sel), "(SELECT * FROM t)", ""},
        {"value subquery in parentheses", subquery(Value(bin(1, op<Operator::Add>(), 2))),
         "(1 + 2)", ""},
        {"if subquery bare", subquery(ifelse), "IF $a THEN 1 ELSE 2 END",
         "IF $a THEN\n\t1\nELSE\n\t2\nEND"},
    });
}

// The tree holds the grouping, and parentheses are added only where the text would otherwise be
// read as a different tree. Equal strength groups to the left, so a - b - c needs none, but a - (b
// - c) does: with 10, 4 and 3 the first gives 3 and the second 9.
TEST(RenderValue, ExpressionsTakeParenthesesOnlyWhereTheTreeNeedsThem) {
    using O = Operator;
    Value a = field("a"), b = field("b"), c = field("c");
    // These helpers build the tree exactly as nested in the call, so sub(a, sub(b, c)) and
    // sub(sub(a, b), c) are different trees even though they list the same operands.
    auto add = [](Value l, Value r) { return bin(std::move(l), op<O::Add>(), std::move(r)); };
    auto sub = [](Value l, Value r) { return bin(std::move(l), op<O::Sub>(), std::move(r)); };
    auto mul = [](Value l, Value r) { return bin(std::move(l), op<O::Mul>(), std::move(r)); };
    auto eq = [](Value l, Value r) { return bin(std::move(l), op<O::Equal>(), std::move(r)); };
    expect_all({
        {"binary", add(1, 2), "1 + 2", ""},
        {"unary not", unary(op<O::Not>(), param("a")), "!$a", ""},
        {"unary neg of a negative number", unary(op<O::Neg>(), Value(-3)), "- -3", ""},
        {"left-assoc chain", sub(sub(a, b), c), "a - b - c", ""},
        {"right-nested same strength", sub(a, sub(b, c)), "a - (b - c)", ""},
        {"stronger on the right", add(a, mul(b, c)), "a + b * c", ""},
        {"weaker on the left", mul(add(a, b), c), "(a + b) * c", ""},
        {"stronger on the left", add(mul(a, b), c), "a * b + c", ""},
        {"and over comparisons",
         bin(bin(a, op<O::LessThan>(), 1), op<O::And>(), bin(b, op<O::MoreThan>(), 2)),
         "a < 1 AND b > 2", ""},
        {"or inside and", bin(bin(a, op<O::Or>(), b), op<O::And>(), c), "(a OR b) AND c", ""},
        {"chained relational left operand", eq(eq(a, b), c), "(a = b) = c", ""},
        {"relational of different strengths", eq(bin(a, op<O::Inside>(), b), c), "(a INSIDE b) = c",
         ""},
        {"relational right operand needs none", eq(a, bin(b, op<O::Inside>(), c)), "a = b INSIDE c",
         ""},
        {"prefix over a binary", unary(op<O::Neg>(), add(a, b)), "-(a + b)", ""},
        {"prefix over a cast, which takes what follows",
         unary(op<O::Not>(), cast(kind<Kind::Bool>(), a)), "!<bool> a", ""},
        {"cast over a binary", cast(kind<Kind::Int>(), add(a, b)), "<int> (a + b)", ""},
        {"cast over a nullish", cast(kind<Kind::Int>(), bin(a, op<O::Nco>(), b)), "<int> a ?? b",
         ""},
        {"cast over a cast", cast(kind<Kind::Int>(), cast(kind<Kind::Float>(), a)),
         "<int> <float> a", ""},
        {"cast left of additive", add(cast(kind<Kind::Int>(), a), b), "<int> a + b", ""},
        {"cast left of nullish", bin(cast(kind<Kind::Int>(), a), op<O::Nco>(), b), "(<int> a) ?? b",
         ""},
        {"nullish binds tighter than additive", add(bin(a, op<O::Tco>(), b), c), "a ?: b + c", ""},
        {"additive under nullish", bin(a, op<O::Nco>(), add(b, c)), "a ?? (b + c)", ""},
        {"range under nullish",
         bin(a, op<O::Nco>(), range(Bound<Value>::included(1), Bound<Value>::excluded(2))),
         "a ?? (1..2)", ""},
        {"closure operand", add(closure({}, std::nullopt, a), b), "(|| a) + b", ""},
        {"parenthesised subquery is kept", mul(subquery(add(a, b)), c), "(a + b) * c", ""},
        {"matches with reference", bin(a, Operator{O::Matches{1}}, str("x")), "a @1@ 'x'", ""},
        {"knn", bin(a, Operator{O::Knn{3, Distance{Distance::Euclidean{}}}}, arr({1})),
         "a <|3,EUCLIDEAN|> [1]", "a <|3,EUCLIDEAN|> [\n\t1\n]"},
    });
}

// The last statement gets its semicolon as well, and line feeds stand only between statements, so
// the text does not end in one.
TEST(RenderValue, QueriesEndEveryStatementWithASemicolon) {
    Query q;
    q.statements.push_back(Statement{Value(1)});
    q.statements.push_back(Statement{BeginStatement{}});
    q.statements.push_back(Statement{Value(arr({1}))});
    // For the empty query both expected strings are empty. The fallback to the compact text then
    // compares with an empty string again, so the pretty form is still checked.
    expect_all({
        {"query", Value(q), "1;\nBEGIN TRANSACTION;\n[1];", "1;\nBEGIN TRANSACTION;\n[\n\t1\n];"},
        {"empty query", Value(Query{}), "", ""},
    });
}

}  // namespace render_value_test
}  // namespace engine::sql
