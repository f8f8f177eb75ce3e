// Values and expressions: each text parses, renders as expected, and the rendering parses
// back to an equal tree.

#include "parser_test_util.hpp"

namespace {

using namespace parser_test;

// The two strings may differ: a case pairs any accepted spelling with the one form the renderer
// gives it, such as "1_000_000" with "1000000".
struct RoundTrip {
    const char* text;
    // Compared character by character, blanks included, so "{}" expects "{  }" with two blanks
    // inside.
    const char* rendered;
};

// Holds no state and just binds the parameter type, so the groups below share one test body.
// GoogleTest needs a distinct prefix for each group and numbers the cases by position. A case
// inserted in the middle therefore renumbers those after it, which matters to anyone filtering by
// index.
class ValueRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ValueRoundTrip, RendersAndParsesBack) {
    const RoundTrip& c = GetParam();
    // parse_value demands the end of the text after the expression, so a case can't pass by
    // reading a mere prefix of its text.
    auto v = parse_value(c.text);
    // Stops the test here because the next steps dereference the result. The streamed operands are
    // evaluated on failure alone, so error() isn't reached when a value is present.
    ASSERT_TRUE(v.has_value()) << c.text << "\n" << v.error().render_on(c.text).render();
    // The second parse takes the renderer's real output, not c.rendered. A wrong expectation in
    // the table thus fails the text comparison and still lets the round trip be checked.
    const std::string text = sql::to_text(*v);
    EXPECT_EQ(text, c.rendered) << c.text;
    auto again = parse_value(text);
    // The spans of this error refer to the rendering, so the snippet must be drawn on `text` and
    // not on c.text.
    ASSERT_TRUE(again.has_value()) << text << "\n" << again.error().render_on(text).render();
    // Compares trees, since equal text alone wouldn't show a changed type: "1.5" renders as
    // "1.5f", and that suffix must still read back as an equal value.
    EXPECT_TRUE(*again == *v) << c.text << " => " << text << " => " << sql::to_text(*again);
}

// Several cases pin normalisation. Object keys come out in text order, so "4" precedes a, and of a
// duplicate key the last value wins: { a: 1, a: 2, } gives { a: 2 }. Datetimes move to UTC, 10:00
// at +02:00 becoming 08:00Z. Floats gain an "f" while decimals keep "dec", with exponents written
// out: 1e2dec gives 100dec. "{ person:marta }" is an object with the key person, not a block
// holding a record id.
INSTANTIATE_TEST_SUITE_P(
    Literals, ValueRoundTrip,
    ::testing::Values(
        RoundTrip{"NONE", "NONE"}, RoundTrip{"null", "NULL"}, RoundTrip{"true", "true"},
        RoundTrip{"42", "42"}, RoundTrip{"-42", "-42"}, RoundTrip{"1_000_000", "1000000"},
        RoundTrip{"1.5", "1.5f"}, RoundTrip{"1e3", "1000f"}, RoundTrip{"2.5f", "2.5f"},
        RoundTrip{"1.5dec", "1.5dec"}, RoundTrip{"1e2dec", "100dec"}, RoundTrip{"NaN", "NaN"},
        RoundTrip{"5s", "5s"}, RoundTrip{"1h30m", "1h30m"}, RoundTrip{"250ms", "250ms"},
        RoundTrip{"\"a b\"", "'a b'"}, RoundTrip{"s'x'", "'x'"},
        RoundTrip{"d'2024-01-01T10:00:00+02:00'", "d'2024-01-01T08:00:00Z'"},
        RoundTrip{"u'0190a0c0-0000-7000-8000-000000000000'",
                  "u'0190a0c0-0000-7000-8000-000000000000'"},
        RoundTrip{"/a.b/", "/a.b/"}, RoundTrip{"[1, 2,]", "[1, 2]"}, RoundTrip{"[]", "[]"},
        RoundTrip{"{}", "{  }"}, RoundTrip{"{ b: 1, a: 2 }", "{ a: 2, b: 1 }"},
        RoundTrip{"{ a: 1, a: 2, }", "{ a: 2 }"},
        RoundTrip{"{ \"a\": 1, 'b': 2, c: 3, 4: 5, select: 6 }",
                  "{ \"4\": 5, a: 1, b: 2, c: 3, select: 6 }"},
        RoundTrip{"{ 1.5: x }", "{ \"1.5\": x }"},
        RoundTrip{"{ person:marta }", "{ person: marta }"}, RoundTrip{"(1, 2)", "(1, 2)"},
        RoundTrip{"(-1.5, 2)", "(-1.5, 2)"}, RoundTrip{"(1)", "(1)"},
        RoundTrip{"(1, 2).x", "(1, 2).x"}, RoundTrip{"math::pi", "math::PI"},
        RoundTrip{"time::now()", "time::now()"}, RoundTrip{"TIME::NOW()", "time::now()"},
        RoundTrip{"count(1, 2,)", "count(1, 2)"}));

// An object turns into a geometry when its type and coordinates fit exactly. A third number, a
// lower-case "point", an extra id key or a parameter as type leaves it a plain object. The key
// order of the rendering tells the two apart: geometries print type first, plain objects sort
// coordinates before type. The polygon ring given as three points is closed by repeating its
// first, so [0, 0] appears again at the end.
INSTANTIATE_TEST_SUITE_P(
    Geometries, ValueRoundTrip,
    ::testing::Values(
        RoundTrip{"{ type: \"Point\", coordinates: [1, 2] }", "(1, 2)"},
        RoundTrip{"{ coordinates: [1, 2], type: \"Point\", }", "(1, 2)"},
        RoundTrip{"{ type: \"Point\", coordinates: [1, 2, 3] }",
                  "{ coordinates: [1, 2, 3], type: 'Point' }"},
        RoundTrip{"{ type: \"point\", coordinates: [1, 2] }",
                  "{ coordinates: [1, 2], type: 'point' }"},
        RoundTrip{"{ type: \"Polygon\", coordinates: [[[0,0],[1,0],[1,1]]] }",
                  "{ type: 'Polygon', coordinates: [[[0, 0], [1, 0], [1, 1], [0, 0]]] }"},
        RoundTrip{"{ type: \"GeometryCollection\", geometries: [] }",
                  "{ type: 'GeometryCollection', geometries: [] }"},
        RoundTrip{"{ type: \"Feature\", }", "{ type: 'Feature' }"},
        RoundTrip{"{ type: \"Point\", coordinates: [1, 2], id: 7 }",
                  "{ coordinates: [1, 2], id: 7, type: 'Point' }"},
        RoundTrip{"{ type: $t, coordinates: [1, 2] }", "{ coordinates: [1, 2], type: $t }"}));

// Alternative spellings collapse into one: a.* becomes a[*], a[? x] becomes a[WHERE x], and @name
// becomes @.name. Braces after a dot have two readings that must stay apart. A number or range, as
// in a.{1..3}, is a recursion, whereas names, or nothing at all, select fields, so a.{} renders as
// a.{  } and not as the open range a.{..}.
INSTANTIATE_TEST_SUITE_P(
    Paths, ValueRoundTrip,
    ::testing::Values(
        RoundTrip{"user", "user"}, RoundTrip{"user.name", "user.name"},
        RoundTrip{"NONE.x", "NONE.x"}, RoundTrip{"a.b?.c...", "a.b?.c…"}, RoundTrip{"a.*", "a[*]"},
        RoundTrip{"a[$]", "a[$]"}, RoundTrip{"a[0]", "a[0]"}, RoundTrip{"a[1 + 1]", "a[1 + 1]"},
        RoundTrip{"a[WHERE x > 1]", "a[WHERE x > 1]"}, RoundTrip{"a[? x]", "a[WHERE x]"},
        RoundTrip{"a.@", "a.@"}, RoundTrip{"a.b (1, 2)", "a.b(1, 2)"}, RoundTrip{"@name", "@.name"},
        RoundTrip{"@.name", "@.name"}, RoundTrip{"->knows", "->knows"},
        RoundTrip{"<-knows", "<-knows"}, RoundTrip{"<->knows", "<->knows"},
        RoundTrip{"a <-b", "a<-b"}, RoundTrip{"a -> b", "a->b"}, RoundTrip{"->?", "->?"},
        RoundTrip{"->(knows, follows WHERE w > 1 AS f)", "->(knows, follows WHERE w > 1 AS f)"},
        RoundTrip{"->likes:1..5", "->likes:1..5"}, RoundTrip{"->likes:1>..=5", "->likes:1>..=5"},
        RoundTrip{"person:marta->knows", "person:marta->knows"},
        RoundTrip{"person:marta->knows->person", "person:marta->knows->person"},
        RoundTrip{"$p->knows", "$p->knows"}, RoundTrip{"a.{3}", "a.{3}"},
        RoundTrip{"a.{1..3}", "a.{1..3}"}, RoundTrip{"a.{..3}", "a.{..3}"},
        RoundTrip{"a.{2..}", "a.{2..}"}, RoundTrip{"a.{..}", "a.{..}"},
        RoundTrip{"a.{1..3+PATH+Inclusive}", "a.{1..3+path+inclusive}"},
        RoundTrip{"a.{..+shortest=person:end}", "a.{..+shortest=person:end}"},
        RoundTrip{"a.{1..3}(->knows->person)", "a.{1..3}(->knows->person)"},
        RoundTrip{"a.{}", "a.{  }"},
        RoundTrip{"a.{a.*, b.{c, d}, e: f.g, h: 1 + 1}",
                  "a.{ a.*, b.{ c, d }, e: f.g, h: 1 + 1 }"}));

// Integer keys are limited to signed 64 bits. 9223372036854775808 is one past the largest, so it
// is kept as a text key in backticks, while -9223372036854775808 still fits and stays bare.
// Underscores also make a key text here: person:1_000 keeps them, unlike the plain number
// 1_000_000. The name rand is a call when parentheses follow, even after a blank, and an ordinary
// key otherwise.
INSTANTIATE_TEST_SUITE_P(
    RecordIds, ValueRoundTrip,
    ::testing::Values(
        RoundTrip{"person:marta", "person:marta"}, RoundTrip{"person:100", "person:100"},
        RoundTrip{"person:9223372036854775808", "person:`9223372036854775808`"},
        RoundTrip{"person:1_000", "person:`1_000`"},
        RoundTrip{"person:-9223372036854775808", "person:-9223372036854775808"},
        RoundTrip{"person:+5", "person:5"}, RoundTrip{"person:- 5", "person:-5"},
        RoundTrip{"person:123abc", "person:123abc"}, RoundTrip{"person:rand()", "person:rand()"},
        RoundTrip{"person:RAND ( )", "person:rand()"}, RoundTrip{"person:rand", "person:rand"},
        RoundTrip{"person:[1, 'a']", "person:[1, 'a']"},
        RoundTrip{"person:{a: 1}", "person:{ a: 1 }"},
        RoundTrip{"person:u'0190a0c0-0000-7000-8000-000000000000'",
                  "person:u'0190a0c0-0000-7000-8000-000000000000'"},
        RoundTrip{"person:1..5", "person:1..5"}, RoundTrip{"person:1..=5", "person:1..=5"},
        RoundTrip{"person:1>..5", "person:1>..5"}, RoundTrip{"person:..5", "person:..5"},
        RoundTrip{"person:1..", "person:1.."}, RoundTrip{"person:..", "person:.."},
        RoundTrip{"r'person:marta'", "person:marta"}));

// A closure parameter without a kind renders as any. Model calls drop leading zeros from the
// version, 01.2.3 giving 1.2.3, and join their arguments without a blank, unlike other calls. The
// two script functions check how the end of the body is found: a brace inside a string or a
// comment must not count, and the body is printed unchanged.
INSTANTIATE_TEST_SUITE_P(
    CallsAndClosures, ValueRoundTrip,
    ::testing::Values(RoundTrip{"fn::greet(\"a\", 1)", "fn::greet('a', 1)"},
                      RoundTrip{"fn::a::b::c()", "fn::a::b::c()"},
                      RoundTrip{"ml::sentiment<1.2.3>(\"text\")", "ml::sentiment<1.2.3>('text')"},
                      RoundTrip{"ML::a::b< 01.2.3 >(1, 2,)", "ml::a::b<1.2.3>(1,2)"},
                      RoundTrip{"$p(1, 2)", "$p(1, 2)"}, RoundTrip{"$f(1)(2)", "$f(1)(2)"},
                      RoundTrip{"|person:5|", "|person:5|"},
                      RoundTrip{"|person:10..1|", "|person:10..1|"},
                      RoundTrip{"|$a: int, $b| $a + $b", "|$a: int, $b: any| $a + $b"},
                      RoundTrip{"|$a: <int | string>| $a", "|$a: <int | string>| $a"},
                      RoundTrip{"|$a| -> int { $a }", "|$a: any| -> int { $a }"},
                      RoundTrip{"|| 1", "|| 1"}, RoundTrip{"<future> { 1 }", "<future> { 1 }"},
                      RoundTrip{"function($a,) { return \"}\"; }",
                                "function($a) { return \"}\"; }"},
                      RoundTrip{"function() { /* { */ }", "function() { /* { */ }"}));

// Kinds are tested through a cast on x because parse_value reads expressions. Nested kinds end in
// ">>", which has to close two levels instead of reading as one operator. Kind names come out in
// lower case, and object fields separated by a mere blank gain a comma.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ValueRoundTrip,
    ::testing::Values(RoundTrip{"<float> x", "<float> x"}, RoundTrip{"<FLOAT> x", "<float> x"},
                      RoundTrip{"<int | string> x", "<int | string> x"},
                      RoundTrip{"<option<int | string>> x", "<option<int | string>> x"},
                      RoundTrip{"<array> x", "<array> x"},
                      RoundTrip{"<array<int, 10>> x", "<array<int, 10>> x"},
                      RoundTrip{"<set<string>> x", "<set<string>> x"},
                      RoundTrip{"<record<user | admin>> x", "<record<user | admin>> x"},
                      RoundTrip{"<geometry<point | Polygon>> x", "<geometry<point | polygon>> x"},
                      RoundTrip{"<\"a\" | 1 | 5s | true> x", "<'a' | 1 | 5s | true> x"},
                      RoundTrip{"<{a: int b: string}> x", "<{ a: int, b: string }> x"},
                      RoundTrip{"<[int, string,]> x", "<[int, string]> x"}));

// Underscores between digits are dropped on every path that reads a number, the glued reads
// of a parenthesised point or sub-expression among them; years outside 0..9999 read back in
// the signed form they render in.
INSTANTIATE_TEST_SUITE_P(
    NumberAndDateForms, ValueRoundTrip,
    ::testing::Values(RoundTrip{"(1_000)", "(1000)"}, RoundTrip{"(1_000, 2_5)", "(1000, 25)"},
                      RoundTrip{"(1_0.5, 2)", "(10.5, 2)"}, RoundTrip{"[1_0, -2_0]", "[10, -20]"},
                      RoundTrip{"1_0dec", "10dec"},
                      RoundTrip{"d'+262142-12-31T23:59:59.999999999Z'",
                                "d'+262142-12-31T23:59:59.999999999Z'"},
                      RoundTrip{"d'-262143-01-01T00:00:00Z'", "d'-262143-01-01T00:00:00Z'"},
                      RoundTrip{"d'+10000-01-01'", "d'+10000-01-01T00:00:00Z'"},
                      RoundTrip{"d'-0001-06-01T00:00:00Z'", "d'-0001-06-01T00:00:00Z'"},
                      RoundTrip{"d'+2024-01-01T00:00:00Z'", "d'2024-01-01T00:00:00Z'"},
                      // A range may end in a path from the current document.
                      RoundTrip{"1..@a", "1..@.a"}, RoundTrip{"..@a.b", "..@.a.b"},
                      RoundTrip{"1..=@a", "1..=@.a"}, RoundTrip{"1..@.a", "1..@.a"}));

// Graph steps with their selection inside the parentheses render in a form that reads back as
// the same step.
INSTANTIATE_TEST_SUITE_P(
    GraphSteps, ValueRoundTrip,
    ::testing::Values(
        RoundTrip{"a->knows", "a->knows"}, RoundTrip{"a<-knows", "a<-knows"},
        RoundTrip{"a<->knows", "a<->knows"}, RoundTrip{"a->?", "a->?"}, RoundTrip{"a->(?)", "a->?"},
        RoundTrip{"a->(knows, follows WHERE w > 1 AS f)", "a->(knows, follows WHERE w > 1 AS f)"},
        RoundTrip{"a->(SELECT a FROM knows ORDER BY a LIMIT 2 START 1)",
                  "a->(SELECT a FROM knows ORDER BY a LIMIT 2 START 1)"},
        RoundTrip{"a->(SELECT a FROM knows ORDER BY a START 1 LIMIT 2)",
                  "a->(SELECT a FROM knows ORDER BY a LIMIT 2 START 1)"},
        RoundTrip{"a->(knows LIMIT 5)", "a->(knows LIMIT 5)"},
        RoundTrip{"a->(knows START 2)", "a->(knows START 2)"},
        RoundTrip{"a->(SELECT name, count() AS n FROM knows WHERE active SPLIT name GROUP BY name "
                  "ORDER BY n DESC LIMIT 5 AS k)",
                  "a->(SELECT name, count() AS n FROM knows WHERE active SPLIT ON name GROUP BY "
                  "name ORDER BY n DESC LIMIT 5 AS k)"},
        RoundTrip{"a->(SELECT * FROM ?)", "a->(SELECT * FROM ?)"},
        RoundTrip{"person:marta->(knows WHERE x)", "person:marta->(knows WHERE x)"},
        RoundTrip{"person:marta->knows->person", "person:marta->knows->person"}));

TEST(ParserValue, ExtendedYearsStopAtTheRangesEnds) {
    // The first two years lie one past the limits that NumberAndDateForms accepts, 262142 and
    // -262143. The third has a year within range, but its offset moves 23:59:59 to 00:59:59Z on
    // the next day, in year 262143. The last two concern spelling: a seven-digit year is refused,
    // and so is a five-digit year without a sign, though +10000-01-01 is read.
    for (const char* t : {"d'+262143-01-01T00:00:00Z'", "d'-262144-01-01T00:00:00Z'",
                          "d'+262142-12-31T23:59:59-01:00'", "d'+1000000-01-01'", "d'10000-01-01'"})
        EXPECT_FALSE(parse_value(t).has_value()) << t;
    // The largest datetime renders and reads back as itself.
    const sql::Value max = sql::Value(sql::Datetime::max());
    // Starting from the value instead of a typed date makes the renderer produce the signed year
    // and the full fraction itself. Losing either would show as a failed parse or an unequal
    // value.
    auto back = parse_value(sql::to_text(max));
    ASSERT_TRUE(back.has_value()) << sql::to_text(max);
    EXPECT_TRUE(*back == max);
}

TEST(ParserValue, DiscriminatedObjectKinds) {
    // Returns the kind by value, since the parsed tree it is taken from dies with the lambda.
    const auto kind_of = [](const char* text) {
        auto v = parse_value(text);
        EXPECT_TRUE(v.has_value()) << text;
        return (*v->get_if<sql::Box<sql::Cast>>())->kind;
    };
    // Both shapes hold a different literal under "type", so the union folds into one literal keyed
    // by that field. The kind is kept in a named variable because lit and obj refer into it.
    const sql::Kind d = kind_of("<{type: \"a\", x: int} | {type: \"b\", y: string}> x");
    const auto& lit = std::get<sql::Literal>(d.v);
    const auto& obj = std::get<sql::Literal::DiscriminatedObject>(lit.v);
    EXPECT_EQ(obj.key, "type");
    EXPECT_EQ(obj.shapes.size(), 2u);
    // With "a" under type in both shapes, no field tells them apart, and the kind stays an
    // ordinary union.
    EXPECT_TRUE(
        std::holds_alternative<sql::Kind::Either>(kind_of("<{type: \"a\"} | {type: \"a\"}> x").v));
    // The key need not be called type or come first: a is int in both shapes, so b, with "x"
    // against "y", is chosen.
    const sql::Kind b = kind_of("<{a: int, b: \"x\"} | {a: int, b: \"y\"}> x");
    EXPECT_EQ(std::get<sql::Literal::DiscriminatedObject>(std::get<sql::Literal>(b.v).v).key, "b");
}

TEST(ParserValue, TableAsFieldDecidesBareIdentifiers) {
    // Plain default settings, unlike the loose() ones used by parse_value.
    ParserSettings s;
    Parser fields("user", s);
    EXPECT_TRUE(fields.parse_expression_fields()->is<sql::Idiom>());
    // A new parser is needed because the first has already consumed its text.
    Parser tables("user", s);
    EXPECT_TRUE(tables.parse_expression_tables()->is<sql::Table>());
    EXPECT_TRUE(tables.table_as_field());  // restored after the expression
    // The missing right operand makes the parse fail partway, which tests that the flag is
    // restored on the error path too.
    Parser failing("user +", s);
    // Set to the opposite of what parse_expression_fields uses. With the default of true, a flag
    // left behind by the failed read would go unnoticed.
    failing.set_table_as_field(false);
    EXPECT_FALSE(failing.parse_expression_fields().has_value());
    EXPECT_FALSE(failing.table_as_field());
}

TEST(ParserValue, BlocksRefineAssignments) {
    // Empty statements add no entry, so the run of semicolons leaves three: the assignment, the
    // comparison and BREAK. A single "=" after a leading parameter makes a SetStatement, while
    // "==" leaves an ordinary value.
    auto v = parse_value("{ $a = 1; $a == 1; ;; BREAK }");
    ASSERT_TRUE(v.has_value());
    // The first dereference goes through the pointer from get_if, the second through the Box. The
    // block still belongs to v, which must outlive b.
    const sql::Block& b = **v->get_if<sql::Box<sql::Block>>();
    // Fatal on a mismatch, because the lines below index entries 0 to 2.
    ASSERT_EQ(b.entries.size(), 3u);
    const auto& set = std::get<sql::SetStatement>(b.entries[0].v);
    // The name is stored without its "$", and the kind stays empty when the assignment declares
    // none.
    EXPECT_EQ(set.name, "a");
    EXPECT_FALSE(set.kind.has_value());
    EXPECT_TRUE(std::holds_alternative<sql::Value>(b.entries[1].v));
    EXPECT_TRUE(std::holds_alternative<sql::BreakStatement>(b.entries[2].v));
}

TEST(ParserValue, LegacyStrandsBecomeRecordIdsDatetimesAndUuids) {
    ParserSettings s = loose();
    s.legacy_strands = true;
    // A record id is recognised from the bare text, whereas the datetime and uuid below need their
    // d or u prefix and inner quotes within the string.
    EXPECT_TRUE(parse_value("'person:one'", s)->is<sql::Box<sql::Thing>>());
    EXPECT_TRUE(parse_value("\"d'2024-01-01'\"", s)->is<sql::Datetime>());
    EXPECT_TRUE(parse_value("'hello'", s)->is<sql::Strand>());
    EXPECT_TRUE(parse_value("\"u'0190a0c0-0000-7000-8000-000000000000'\"", s)->is<sql::Uuid>());
    // Only a whole text is re-read: anything after the record id keeps the string.
    EXPECT_TRUE(parse_value("'person:one two'", s)->is<sql::Strand>());
    EXPECT_TRUE(parse_value("\"d'2024-01-01' x\"", s)->is<sql::Strand>());
    // A re-read strand does not continue into a path.
    EXPECT_FALSE(parse_value("'person:one'.x", s).has_value());
    // The same text without the flag stays a string, which shows that the conversions above come
    // from legacy_strands.
    EXPECT_TRUE(parse_value("'person:one'")->is<sql::Strand>());
}

TEST(ParserValue, AStatementRefusedInsideAValueShowsWhere) {
    // Column 9 counts from 1: the bracket is 1, DEFINE fills 2 to 7, a blank is 8, and API spans 9
    // to 11 under three carets. The blank after the carets belongs to the expected text. If the
    // statement were accepted, rendered_error would return text starting with "parsed: " and the
    // comparison would fail.
    EXPECT_EQ(rendered_error("(DEFINE API '/x')"),
              "Cannot define an API, as the experimental define api capability is not enabled\n"
              " --> [1:9]\n"
              "  |\n"
              "1 | (DEFINE API '/x')\n"
              "  |         ^^^ \n");
}

}  // namespace
