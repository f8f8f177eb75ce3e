// Projections: field lists parsed from query text, computed for one document.

#include "engine/dbs/fields.hpp"

#include <ostream>

#include "tests/engine/dbs/dbs_test_util.hpp"

namespace dbs_test {
namespace {

// Objects print with their keys in sorted order, so this text, which begins with id, comes back as
// a, arr, id, s in the expected strings. The object a has three keys so that a part of it (b and
// c) can be told from the whole, and arr holds objects so that arr.c reaches one value per
// element.
constexpr const char* kDoc =
    "{ id: person:1, a: { b: 1, c: 2, d: 3 }, s: 'text', arr: [{ c: 1 }, { c: 2 }] }";

// An aggregate filled by position: a case that gives its own document must also spell out group
// before it. Leaving doc out means kDoc, while std::nullopt means that no document is passed at
// all.
struct FieldsCase {
    const char* name;
    // The text between SELECT and FROM.
    std::string fields;
    // The text that outcome makes: the computed value as query text, or "error: " and the message.
    std::string expected;
    // Passed on as the last argument of compute_fields. When true, a built-in aggregate with an
    // argument yields that argument's value instead of being called.
    bool group = false;
    // The current document's value; none for no document.
    std::optional<std::string> doc = kDoc;

    // GoogleTest finds this by argument-dependent lookup and prints the case name in failure
    // messages instead of the raw bytes of the struct.
    friend void PrintTo(const FieldsCase& c, std::ostream* os) { *os << c.name; }
};

// Holds no state. Each instantiation below has its own prefix, and its lambda turns the case name
// into the test name, so names must be unique within one instantiation and use only letters and
// digits, or underscores.
class Projections : public testing::TestWithParam<FieldsCase> {};

TEST_P(Projections, Compute) {
    const FieldsCase& c = GetParam();
    // Declared before the context that is given it, so it is destroyed after it.
    TestServices services;
    sql::Context ctx;
    ctx.set_services(services);
    // $p serves the cases on parameter keys and on paths that start from a value; $names serves
    // type::fields with a parameter as its argument.
    ctx.add_value("p", parse_value("{ name: 'pat' }"));
    ctx.add_value("names", parse_value("['a.d', 's']"));
    const sql::Fields fields = parse_fields(c.fields);
    const Value record = c.doc ? parse_value(*c.doc) : Value();
    // The cursor document only points at record, so record has to stay alive until compute_fields
    // has returned. It exists even in the cases without a document, where the call gets a null
    // pointer and not a document holding NONE.
    const sql::CursorDoc doc{nullptr, &record};
    const auto r =
        dbs::compute_fields(fields, ctx, sql::Options(), c.doc ? &doc : nullptr, c.group);
    EXPECT_EQ(outcome(r), c.expected) << c.fields;
}

// What the output starts from decides the cases without a document. A star there gives NONE, and
// writing x into that NONE makes { x: 1 }. Without a star the output starts as an empty object, so
// s, which finds nothing to read, is still written as s: NONE.
INSTANTIATE_TEST_SUITE_P(
    Star, Projections,
    testing::Values(
        FieldsCase{"StarThenAlias", "*, s AS n",
                   "{ a: { b: 1, c: 2, d: 3 }, arr: [{ c: 1 }, { c: 2 }], id: person:1, n: "
                   "'text', s: 'text' }"},
        // The document comes first wherever the star stands; a field then replaces its key.
        FieldsCase{"AliasBeforeStarReplacesAKey", "'new' AS s, *",
                   "{ a: { b: 1, c: 2, d: 3 }, arr: [{ c: 1 }, { c: 2 }], id: person:1, s: 'new' "
                   "}"},
        FieldsCase{"StarIntoAnArrayDocumentWritesEveryElement", "*, 1 AS x",
                   "[{ c: 1, x: 1 }, { c: 2, x: 1 }]", false, "[{ c: 1 }, { c: 2 }]"},
        FieldsCase{"NoDocumentStarIsNone", "*", "NONE", false, std::nullopt},
        FieldsCase{"NoDocumentStarThenFieldGivesAnObject", "*, 1 AS x", "{ x: 1 }", false,
                   std::nullopt},
        FieldsCase{"NoDocumentWithoutStarStartsEmpty", "s, 1 AS x", "{ s: NONE, x: 1 }", false,
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A field without an alias is written at the path its own text names. For a.b, a the first field
// makes { a: { b: 1 } } and the second puts the whole object over it, which brings in c and d. For
// arr[0].c the index picks the value 1 but is dropped from the path, leaving arr.c. After s has
// written a string, s.x has no object to go into and the string stays.
INSTANTIATE_TEST_SUITE_P(
    KeyPaths, Projections,
    testing::Values(
        FieldsCase{"SharedPrefixFillsOneObject", "a.b, a.c", "{ a: { b: 1, c: 2 } }"},
        FieldsCase{"LaterWholeReplacesEarlierPart", "a.b, a", "{ a: { b: 1, c: 2, d: 3 } }"},
        FieldsCase{"RepeatedFieldWrittenTwice", "s, s", "{ s: 'text' }"},
        FieldsCase{"NothingBelowAString", "s, s.x", "{ s: 'text' }"},
        FieldsCase{"IndexStepsAreNotPartOfTheKey", "arr[0].c", "{ arr: { c: 1 } }"},
        FieldsCase{"FanOutOverElements", "arr.c AS cs", "{ cs: [1, 2] }"},
        FieldsCase{"NestedAlias", "s AS x.y.z, a.b AS x.w", "{ x: { w: 1, y: { z: 'text' } } }"},
        FieldsCase{"RecordId", "id", "{ id: person:1 }"},
        FieldsCase{"StringKeyIsNotSplit", "'a.b'", "{ \"a.b\": 'a.b' }"},
        FieldsCase{"ParameterKey", "$p", "{ p: { name: 'pat' } }"},
        FieldsCase{"ExpressionKeyIsItsText", "1 + 2", "{ \"1 + 2\": 3 }"},
        FieldsCase{"BuiltinKeyIsItsName", "count()", "{ count: 1 }"},
        FieldsCase{"CustomKeyIsPrefixed", "fn::foo()", "{ \"fn::foo\": 'foo' }"},
        // A path that starts from a value names no key of the output.
        FieldsCase{"StartedPathWithoutAliasWritesNothing", "$p.name", "{  }"},
        FieldsCase{"StartedPathWithAlias", "$p.name AS n", "{ n: 'pat' }"},
        FieldsCase{"BlockReturnGivesItsValue", "{ RETURN 1 } AS r", "{ r: 7 }"},
        FieldsCase{"GraphStepsAreKeys", "->likes->post",
                   "{ \"->likes\": { \"->post\": [post:1] } }"},
        FieldsCase{"AFailureEndsTheProjection", "s, string::len('x') AS x",
                   "error: There was a problem running the string::len() function. no such "
                   "builtin function found"}),
    [](const auto& info) { return std::string(info.param.name); });

// The VALUE form returns the bare value, with no object around it. type::fields gives one array
// entry per path in the order of the list, so ['s', 'a.b'] yields 'text' and then 1.
INSTANTIATE_TEST_SUITE_P(
    ValueForm, Projections,
    testing::Values(FieldsCase{"ValueOfTheField", "VALUE a.b", "1"},
                    FieldsCase{"ValueOfTypeField", "VALUE type::field('s')", "'text'"},
                    FieldsCase{"ValueOfTypeFields", "VALUE type::fields(['s', 'a.b'])",
                               "['text', 1]"}),
    [](const auto& info) { return std::string(info.param.name); });

// With grouping on, math::sum(a.b) leaves 1, the value at a.b, under the key math::sum; with
// grouping off, math::sum(arr.c) really adds 1 and 2 to give 3. count() has no argument to leave
// behind, so it is called and puts 1 in the row.
INSTANTIATE_TEST_SUITE_P(
    Aggregates, Projections,
    testing::Values(
        // Grouped, an aggregate gives what the grouping stage collects: its first argument.
        FieldsCase{"GroupedGivesTheFirstArgument", "math::sum(a.b)", "{ \"math::sum\": 1 }", true},
        FieldsCase{"GroupedWithoutArgumentsIsCalled", "count() AS n", "{ n: 1 }", true},
        FieldsCase{"UngroupedIsCalled", "math::sum(arr.c)", "{ \"math::sum\": 3 }"},
        FieldsCase{"GroupedOtherCallsAreCalled", "type::field('s') AS t", "{ t: 'text' }", true},
        // Only built-ins aggregate: a user-defined function of such a name is called.
        FieldsCase{"GroupedUserDefinedNamesakeIsCalled", "fn::math::sum(a.b)",
                   "{ \"fn::math::sum\": 'math::sum' }", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The two list errors quote different things. For array::flatten(...) the message holds the text
// of the call, which was not evaluated; for 's' it holds 'text', the value found at the field s.
INSTANTIATE_TEST_SUITE_P(
    NamedFields, Projections,
    testing::Values(
        FieldsCase{"TypeFieldsWritesEachPath", "type::fields(['a.b', 'a.c', 's'])",
                   "{ a: { b: 1, c: 2 }, s: 'text' }"},
        FieldsCase{"TypeFieldsIgnoresTheAlias", "type::fields(['s']) AS z", "{ s: 'text' }"},
        FieldsCase{"TypeFieldsEvaluatesAParameter", "type::fields($names)",
                   "{ a: { d: 3 }, s: 'text' }"},
        FieldsCase{"TypeFieldsOtherArgumentIsNoList", "type::fields(array::flatten([['s']]))",
                   "error: Cannot convert from 'array::flatten([['s']])' to 'Vec<Value>'"},
        FieldsCase{"TypeFieldsResultIsNoList", "type::fields('s')",
                   "error: Cannot convert from ''text'' to 'Vec<Value>'"},
        FieldsCase{"TypeFieldsNameThatIsNoIdiom", "type::fields(['s', '1 +'])",
                   "error: Parse error: Unexpected token `a number`, expected an identifier\n"
                   " --> [1:1]\n  |\n1 | 1 +\n  | ^ \n"},
        FieldsCase{"TypeFieldAlias", "type::field('s') AS y", "{ y: 'text' }"},
        FieldsCase{"TypeFieldNestedPath", "type::field('a.b')", "{ a: { b: 1 } }"},
        // A user-defined function of that name is taken the same way; called without
        // arguments it names nothing and is written like any other call.
        FieldsCase{"CustomTypeFieldNamesTheOutput", "fn::type::field('s')", "{ s: 'type::field' }"},
        FieldsCase{"CustomTypeFieldsWithoutArgumentsIsAnOrdinaryCall", "fn::type::fields()",
                   "{ \"fn::type::fields\": 'type::fields' }"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first step reaches likes:1 and the second post:1. With an alias on both, l and p take those
// results, and all takes the last one again. Where the last step has no alias, its result goes to
// the path of the whole idiom, so the key of the first step still carries its alias text, as
// ->(likes AS l).
INSTANTIATE_TEST_SUITE_P(
    GraphAliases, Projections,
    testing::Values(
        // Each alias holds what its step reached; the field's alias the last result.
        FieldsCase{"EachStepAndTheField", "->(likes AS l)->(post AS p) AS all",
                   "{ all: [post:1], l: [likes:1], p: [post:1] }"},
        FieldsCase{"FinalPieceAtTheWholeIdiom", "->(likes AS l)->post",
                   "{ \"->(likes AS l)\": { \"->post\": [post:1] }, l: [likes:1] }"}),
    [](const auto& info) { return std::string(info.param.name); });

// VALUE * does not parse, but a list in the VALUE form whose only item is `*` is the document.
TEST(ProjectionValueForm, StarAloneIsTheDocument) {
    TestServices services;
    sql::Context ctx;
    ctx.set_services(services);
    sql::Fields fields;
    fields.items.push_back(sql::Field{sql::Field::All{}});
    fields.value = true;
    // The document holds an expression and not its result, so the expected { a: 2 } shows that the
    // star computes the document instead of copying it.
    const Value record = parse_value("{ a: 1 + 1 }");
    const sql::CursorDoc doc{nullptr, &record};
    EXPECT_EQ(outcome(dbs::compute_fields(fields, ctx, sql::Options(), &doc, false)), "{ a: 2 }");
}

}  // namespace
}  // namespace dbs_test
