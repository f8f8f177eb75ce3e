// Diagnostic dumps of values, their members, geometries, kinds, idioms and operators, compact
// and multi-line.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/dump/dump_sql.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/regex.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/sql/value/value_ops.hpp"
#include "tests/engine/sql/dump/dump_test_util.hpp"

namespace dump_value_test {

using namespace engine::sql;
using engine::dump::to_dump;

using dump_test::Case;
using dump_test::check;
using dump_test::compact;
using dump_test::multi;

// Builds the explicit null, which dumps as "Null". A default-constructed Value() is a different
// state and dumps as "None", so the two can't be swapped in the cases below.
Value null_value() {
    return Value(Null{});
}

// Inserts the pairs one at a time in the order given. The dump doesn't keep that order: {b, a} is
// expected back as {"a": ..., "b": ...}. The list's elements are const, so they are bound by
// reference and not moved from.
Object object_of(std::initializer_list<std::pair<std::string, Value>> entries) {
    Object o;
    for (const auto& [k, v] : entries) o.insert(k, v);
    return o;
}

// The table name is fixed, so the key is the one thing that varies: person(1) dumps as Thing { tb:
// "person", id: Number(1) }.
Thing person(int64_t key) {
    return Thing{"person", Id::number(key)};
}

// The dump wraps the name in its identifier type, so field("a") shows up inside an idiom as
// Field(Ident("a")). The name is taken by value and moved into the part.
Part field(std::string name) {
    return Part(Part::Field{std::move(name)});
}

// A value dumps as its variant name around the member's own dump, which is why names double up:
// Value("a") gives Strand(Strand("a")). Constant(TimeMax) doesn't double, because a constant dumps
// as its bare name. Some(None) is an optional that is present and holds an empty value, as opposed
// to an absent optional, which is plain None. For a regex, the slash gains one backslash and an
// existing backslash stays as it is: a/b becomes a\/b, and a\/b becomes a\\/b.
TEST(DumpValue, VariantsAroundTheirMembers) {
    Refs refs;
    // The entry has a table but no second member, and dumps as a bare tuple without the entry's
    // type name: (Some(Table("t")), None).
    refs.entries.push_back(RefsEntry{Table{"t"}, std::nullopt});
    // The braced list is built in full, dumps included, before check compares anything. A mismatch
    // is reported by its zero-based position in this list, and later cases still run, so inserting
    // a case shifts the numbers of those after it. The expected text is held as a view, so it must
    // outlive the call, as string literals do. The refs object is moved into its case and must not
    // be read afterwards.
    check({
        compact(Value(), "None"),
        compact(std::optional<Value>(Value()), "Some(None)"),
        compact(Value(true), "Bool(true)"),
        compact(Value(Array{}), "Array(Array([]))"),
        compact(Value(Query{}), "Query(Query(Statements([])))"),
        compact(Value("a"), "Strand(Strand(\"a\"))"),
        compact(Value(make_regex("a/b").value()), "Regex(/a\\/b/)"),
        compact(Value(make_regex("a\\/b").value()), "Regex(/a\\\\/b/)"),
        compact(Value(std::move(refs)), "Refs(Refs([(Some(Table(\"t\")), None)]))"),
        compact(Value(Param{"x"}), "Param(Param(Ident(\"x\")))"),
        compact(Value(Number(int64_t{-3})), "Number(Int(-3))"),
        compact(Value(Constant::TimeMax), "Constant(TimeMax)"),
    });
}

// Numbers keep the mark of their type: the float 1.0 prints its ".0", and the decimal built from
// 150 with scale 2 prints as 1.50 with its trailing zero. Durations are given as seconds and
// nanoseconds and print in the unit that fits: {1, 500'000'000} is 1.5s, {0, 250'000'000} is
// 250ms, and zero is 0ns. Quotes and newlines in object keys come out escaped.
TEST(DumpValue, ScalarMembers) {
    check({
        compact(Number(int64_t{1}), "Int(1)"),
        compact(Number(1.0), "Float(1.0)"),
        compact(Number(0.0001), "Float(0.0001)"),
        compact(Number(*Decimal::from_parts(150, 2, false)), "Decimal(1.50)"),
        compact(Duration{1, 500'000'000}, "Duration(1.5s)"),
        compact(Duration{0, 250'000'000}, "Duration(250ms)"),
        compact(Duration{}, "Duration(0ns)"),
        compact(*Datetime::from_civil(2024, 5, 1, 12), "Datetime(2024-05-01T12:00:00Z)"),
        compact(Bytes{{104, 105}}, "Bytes([104, 105])"),
        compact(Bytes{}, "Bytes([])"),
        compact(Constant::MathPi, "MathPi"),
        compact(Object{}, "Object({})"),
        // Entries come in key order whatever order they were written in.
        compact(object_of({{"b", Value()}, {"a", null_value()}}),
                "Object({\"a\": Null, \"b\": None})"),
        compact(object_of({{"q\"\n", Value()}}), "Object({\"q\\\"\\n\": None})"),
    });
}

// Two shapes meet here. Thing, Range, IdRange and Edges print their type name with named fields,
// while Id, Mock and GraphSubject print just the name of the case they hold, so a Mock never shows
// the word Mock. A default Range is unbounded at both ends. An id made from a generator dumps as
// the generator, Generate(Uuid), and not as a produced id.
TEST(DumpValue, RecordIdsTablesRangesEdgesAndMocks) {
    // Dumps as Table(Table("likes")): the outer name is the kind of subject, the inner one the
    // table type.
    GraphSubjects likes{{GraphSubject{GraphSubject::Table{Table{"likes"}}}}};
    // Used both alone and as the second member of a graph subject, where the same text has to
    // appear nested.
    IdRange keys{Bound<Id>::unbounded(), Bound<Id>::included(Id::string("z"))};
    check({
        compact(person(1), "Thing { tb: \"person\", id: Number(1) }"),
        compact(Table{"person"}, "Table(\"person\")"),
        compact(Table{"a\"b\\"}, "Table(\"a\\\"b\\\\\")"),
        compact(Range{Bound<Value>::included(Value(1)), Bound<Value>::excluded(Value(5))},
                "Range { beg: Included(Number(Int(1))), end: Excluded(Number(Int(5))) }"),
        compact(Range{Bound<Value>::unbounded(), Bound<Value>::included(Value(10))},
                "Range { beg: Unbounded, end: Included(Number(Int(10))) }"),
        compact(Value::from_range(Range{}), "Range(Range { beg: Unbounded, end: Unbounded })"),
        compact(Edges{Dir::Out, person(1), likes},
                "Edges { dir: Out, from: Thing { tb: \"person\", id: Number(1) }, what: "
                "GraphSubjects([Table(Table(\"likes\"))]) }"),
        compact(Mock{Mock::Count{"person", 10}}, "Count(\"person\", 10)"),
        compact(Mock{Mock::Range{"person", 1, 10}}, "Range(\"person\", 1, 10)"),
        compact(Id::number(-7), "Number(-7)"),
        compact(Id{Gen::Uuid}, "Generate(Uuid)"),
        compact(Id{Array(std::vector<Value>{Value(1)})}, "Array(Array([Number(Int(1))]))"),
        compact(keys, "IdRange { beg: Unbounded, end: Included(String(\"z\")) }"),
        compact(GraphSubject{GraphSubject::Range{Table{"e"}, keys}},
                "Range(Table(\"e\"), IdRange { beg: Unbounded, end: Included(String(\"z\")) })"),
        compact(GraphSubjects{}, "GraphSubjects([])"),
    });
}

// The variant name wraps well-known text, except for a collection, which lists the dumps of its
// members. Polygon rings print closed: the three points 0 0, 1 0, 1 1 gain a final 0 0. A shape
// with no parts prints its keyword and EMPTY, while an empty part inside a larger shape prints
// EMPTY alone, as with an empty outer ring followed by a hole. Coordinates keep the sign of
// negative zero, and 1e17 and 1e-5 use exponent form without ".0".
TEST(DumpValue, Geometries) {
    // The same two points serve as a line, as a polygon hole and as a member of a multi-line. As a
    // hole they print closed, 0 0, 1 1, 0 0; in the other two places they stay at two points.
    const Line diagonal{{{0, 0}, {1, 1}}};
    check({
        compact(Geometry(Point{1, 2}), "Point(POINT(1.0 2.0))"),
        compact(Geometry(diagonal), "Line(LINESTRING(0.0 0.0,1.0 1.0))"),
        compact(Geometry(Polygon(Line{{{0, 0}, {1, 0}, {1, 1}}})),
                "Polygon(POLYGON((0.0 0.0,1.0 0.0,1.0 1.0,0.0 0.0)))"),
        compact(Geometry(MultiPoint{{{1, 2}, {3, 4}}}), "MultiPoint(MULTIPOINT(1.0 2.0,3.0 4.0))"),
        compact(Geometry(Line{}), "Line(LINESTRING EMPTY)"),
        compact(Geometry(Polygon{}), "Polygon(POLYGON EMPTY)"),
        compact(Geometry(Collection{{Geometry(Point{1, 2}), Geometry(MultiPolygon{})}}),
                "Collection([Point(POINT(1.0 2.0)), MultiPolygon(MULTIPOLYGON EMPTY)])"),
        compact(Geometry(Polygon(Line{}, {diagonal})),
                "Polygon(POLYGON(EMPTY,(0.0 0.0,1.0 1.0,0.0 0.0)))"),
        compact(Geometry(MultiLine{{diagonal, Line{}}}),
                "MultiLine(MULTILINESTRING((0.0 0.0,1.0 1.0),EMPTY))"),
        compact(Geometry(MultiPolygon{{Polygon{}}}), "MultiPolygon(MULTIPOLYGON(EMPTY))"),
        compact(Geometry(Point{1e17, -0.0}), "Point(POINT(1e17 -0.0))"),
        compact(Geometry(Point{1e-5, 0}), "Point(POINT(1e-5 0.0))"),
    });
}

// Optional sizes show whether they were given: the array of at most 3 strings ends in Some(3), the
// unsized set in None. A function kind with nothing specified gives None for both of its members.
// Literal kinds nest one level deeper, and their object form prints kinds, not values, next to the
// keys.
TEST(DumpValue, KindsAndLiterals) {
    Kind::Array strings{Kind(Kind::String{}), 3};
    check({
        compact(Kind(Kind::Any{}), "Any"),
        compact(Kind(Kind::Option{Kind(Kind::Int{})}), "Option(Int)"),
        compact(Kind(std::move(strings)), "Array(String, Some(3))"),
        compact(Kind(Kind::Set{Kind(Kind::Any{}), std::nullopt}), "Set(Any, None)"),
        compact(Kind(Kind::Function{}), "Function(None, None)"),
        compact(Kind(Kind::Record{{Table{"a"}, Table{"b"}}}),
                "Record([Table(\"a\"), Table(\"b\")])"),
        compact(Kind(Literal{Literal::Object{{{"a", Kind(Kind::Int{})}}}}),
                "Literal(Object({\"a\": Int}))"),
        compact(Kind(Literal{Literal::String{"x"}}), "Literal(String(Strand(\"x\")))"),
        compact(Kind(Literal{Literal::DiscriminatedObject{"k", {{{"k", Kind(Kind::Bool{})}}}}}),
                "Literal(DiscriminatedObject(\"k\", [{\"k\": Bool}]))"),
        compact(Value(Box<Cast>(Cast{Kind(Kind::Int{}), Value("1")})),
                "Cast(Cast(Int, Strand(Strand(\"1\"))))"),
    });
}

// Parts, operators and distances without data print as a bare name, such as All, Rem or Euclidean.
// Those with data list it in order, with optionals spelled out: Matches{} gives Matches(None) and
// Matches{1} gives Matches(Some(1)). Identifier types also show here: a field is
// Field(Ident("a")), but a method name is a plain quoted string, Method("len", []).
TEST(DumpValue, IdiomsPartsOperatorsAndDistances) {
    // Sets just the direction and the subjects. The remaining clauses stay unset and must still be
    // listed, each as None. The Box around the step leaves no trace in the dump.
    Graph step;
    step.dir = Dir::Out;
    step.what.items.push_back(GraphSubject{GraphSubject::Table{Table{"likes"}}});
    check({
        compact(Idiom{}, "Idiom([])"),
        compact(Value(Idiom({field("a"), Part(Part::All{})})),
                "Idiom(Idiom([Field(Ident(\"a\")), All]))"),
        compact(Part(Part::RepeatRecurse{}), "RepeatRecurse"),
        compact(Part(Part::Method{"len", {}}), "Method(\"len\", [])"),
        compact(Part(Part::Recurse{Recurse{Recurse::Fixed{2}}, std::nullopt, std::nullopt}),
                "Recurse(Fixed(2), None, None)"),
        compact(
            Part(Part::Recurse{Recurse{Recurse::Range{1, std::nullopt}}, std::nullopt,
                               RecurseInstruction{RecurseInstruction::Shortest{Value(1), true}}}),
            "Recurse(Range(Some(1), None), None, Some(Shortest { expects: Number(Int(1)), "
            "inclusive: true }))"),
        compact(Part(Part::Destructure{{DestructurePart{DestructurePart::Destructure{
                    "a", {DestructurePart{DestructurePart::Field{"b"}}}}}}}),
                "Destructure([Destructure(Ident(\"a\"), [Field(Ident(\"b\"))])])"),
        compact(
            Part(Box<Graph>(step)),
            "Graph(Graph { dir: Out, expr: None, what: GraphSubjects([Table(Table(\"likes\"))]), "
            "cond: None, split: None, group: None, order: None, limit: None, start: None, "
            "alias: None })"),
        compact(Operator{Operator::Knn{10, std::nullopt}}, "Knn(10, None)"),
        compact(Operator{Operator::Knn{10, Distance{Distance::Euclidean{}}}},
                "Knn(10, Some(Euclidean))"),
        compact(Operator{Operator::Ann{10, 40}}, "Ann(10, 40)"),
        compact(Operator{Operator::Matches{}}, "Matches(None)"),
        compact(Operator{Operator::Matches{1}}, "Matches(Some(1))"),
        compact(Operator{Operator::Rem{}}, "Rem"),
        compact(Distance{Distance::Minkowski{Number(int64_t{3})}}, "Minkowski(Int(3))"),
        // The text of the internal checks that meet an operator they cannot apply.
        Case{operator_dump(
                 Operator{Operator::Knn{3, Distance{Distance::Minkowski{Number(int64_t{3})}}}}),
             "Knn(3, Some(Minkowski(Int(3))))"},
        compact(Fields{{Field{Field::All{}}}, true}, "Fields([All], true)"),
        compact(Groups{{Group{Idiom({field("a")})}}},
                "Groups([Group(Idiom([Field(Ident(\"a\"))]))])"),
        compact(Ordering{Ordering::Random{}}, "Random"),
        compact(Ordering{OrderList{{Order{Idiom{}, false, false, true}}}},
                "Order(OrderList([Order { value: Idiom([]), collate: false, numeric: false, "
                "direction: true }]))"),
    });
}

// Subquery, Function, Expression and Statement print the case they hold without their own type
// name, so Subquery(Value(1)) and Statement(Value(1)) give the same text. The name Expression
// appears when an expression sits inside a Value, as in the left operand of the multiplication.
TEST(DumpValue, ClosuresModelsExpressionsCallsAndBlocks) {
    // Arguments print as (name, kind) tuples. The missing return kind is None while the body is
    // Null, so both words appear in one dump with different meanings.
    const Closure closure{{{"x", Kind(Kind::Int{})}}, std::nullopt, null_value()};
    // Dumped alone first, then reused as the left operand of a multiplication, so the dump of (1 +
    // 2) * 3 holds this whole text one level down.
    const Expression sum{Expression::Binary{Value(1), Operator{Operator::Add{}}, Value(2)}};
    // The operator comes before the operand. In the multi-line form "o: Not" stays on one line
    // because Not has no members, while Bool(true) opens a level of its own.
    const Expression negation{Expression::Unary{Operator{Operator::Not{}}, Value(true)}};
    // The vector is spelled out as the constructor argument. Statements without data print their
    // type name alone, inside the name of the entry: Break(BreakStatement).
    Block loop_body(std::vector<Entry>{Entry(BreakStatement{}), Entry(ContinueStatement{})});
    check({
        compact(closure, "Closure { args: [(Ident(\"x\"), Int)], returns: None, body: Null }"),
        compact(Value::from_closure(closure),
                "Closure(Closure { args: [(Ident(\"x\"), Int)], returns: None, body: Null })"),
        multi(closure,
              "Closure {\n    args: [\n        (\n            Ident(\n                \"x\",\n"
              "            ),\n            Int,\n        ),\n    ],\n    returns: None,\n"
              "    body: Null,\n}"),
        compact(Model{"m", "1", {}}, "Model { name: \"m\", version: \"1\", args: [] }"),
        compact(sum, "Binary { l: Number(Int(1)), o: Add, r: Number(Int(2)) }"),
        compact(negation, "Unary { o: Not, v: Bool(true) }"),
        multi(negation, "Unary {\n    o: Not,\n    v: Bool(\n        true,\n    ),\n}"),
        compact(Expression{Expression::Binary{Value(Box<Expression>(sum)),
                                              Operator{Operator::Mul{}}, Value(3)}},
                "Binary { l: Expression(Binary { l: Number(Int(1)), o: Add, r: Number(Int(2)) }), "
                "o: Mul, r: Number(Int(3)) }"),
        compact(Subquery(Value(1)), "Value(Number(Int(1)))"),
        compact(Function{Function::Normal{"count", {}}}, "Normal(\"count\", [])"),
        compact(Function{Function::Script{Script{"return 1;"}, {Value(1)}}},
                "Script(Script(\"return 1;\"), [Number(Int(1))])"),
        compact(Block{}, "Block([])"),
        multi(Block{}, "Block(\n    [],\n)"),
        compact(loop_body, "Block([Break(BreakStatement), Continue(ContinueStatement)])"),
        compact(Statement(Value(1)), "Value(Number(Int(1)))"),
        compact(Statement(BeginStatement{}), "Begin(BeginStatement)"),
        compact(Statement(IfelseStatement{{{Value(true), Value(1)}}, std::nullopt}),
                "Ifelse(IfelseStatement { exprs: [(Bool(true), Number(Int(1)))], close: None })"),
        compact(Statement(ForeachStatement{Param{"v"}, Value(Array{}), Block{}}),
                "Foreach(ForeachStatement { param: Param(Ident(\"v\")), range: Array(Array([])), "
                "block: Block([]) })"),
        compact(Statement(SleepStatement{Duration{2, 0}}),
                "Sleep(SleepStatement { duration: Duration(2s) })"),
    });
}

// Each opened bracket adds four spaces, every item inside ends with a comma, including the last,
// and the outermost closing bracket has none. Empty lists and names without members stay on one
// line, as do the geometry and regex texts, which are written whole and not split at their own
// brackets.
TEST(DumpValue, MultiLineForm) {
    check({
        multi(Value(Array(std::vector<Value>{null_value()})),
              "Array(\n    Array(\n        [\n            Null,\n        ],\n    ),\n)"),
        multi(Value(Array{}), "Array(\n    Array(\n        [],\n    ),\n)"),
        multi(object_of({{"a", null_value()}}), "Object(\n    {\n        \"a\": Null,\n    },\n)"),
        multi(person(1), "Thing {\n    tb: \"person\",\n    id: Number(\n        1,\n    ),\n}"),
        multi(Geometry(Point{1, 2}), "Point(\n    POINT(1.0 2.0),\n)"),
        multi(Value(make_regex("a/b").value()), "Regex(\n    /a\\/b/,\n)"),
        multi(Kind(Kind::Any{}), "Any"),
    });
}

}  // namespace dump_value_test

namespace dump_value_test {

// The engine error shows the value it carries by the value's dump, and a record id field as
// the record id itself.
TEST(DumpValue, ErrorsCarryTheDumpsOfTheirValues) {
    using engine::Error;
    using engine::ErrorKind;
    // The value is shown by its dump, with variant and member name, whereas the target kind is a
    // plain quoted string.
    EXPECT_EQ(convert_to_error(Value("a"), "int").dump(),
              "ConvertTo { from: Strand(Strand(\"a\")), into: \"int\" }");
    // The id is stored wrapped in a Value, and the RecordId setting decides how it is shown. The
    // detail sits behind a shared pointer to const, so holders of it can't change it through that
    // pointer.
    const Error retry = Error::make(
        ErrorKind::RetryWithId,
        std::make_shared<const ValueDetail>(Value(person(1)), ValueDetail::Shown::RecordId));
    // The text goes straight from RetryWithId to the Thing, with no variant name of the Value in
    // between.
    EXPECT_EQ(retry.dump(), "RetryWithId(Thing { tb: \"person\", id: Number(1) })");
    // In the multi-line form the value opens its own levels.
    EXPECT_EQ(
        to_dump(convert_to_error(Value("a"), "int"), true),
        "ConvertTo {\n    from: Strand(\n        Strand(\n            \"a\",\n        ),\n    "
        "),\n    into: \"int\",\n}");
    // The message still shows query text.
    EXPECT_EQ(retry.message(), "This document should be retried with a new ID");
}

}  // namespace dump_value_test

namespace dump_value_test {

// Pins both ends of the statement: one with nothing set and one with most clauses filled. Clauses
// appear in a fixed order and are listed even when absent, so adding a field to the dump changes
// the expected text of both cases.
TEST(DumpValue, SelectAndItsClauses) {
    // Left untouched, so the dump shows the defaults: empty lists, false flags, and None for each
    // optional clause.
    SelectStatement bare;
    SelectStatement full;
    // The flag after the list of fields is printed too, as the second member of Fields. The alias
    // is an idiom, not a plain name, hence Some(Idiom([Field(Ident("n"))])).
    full.expr = Fields{{Field{Field::Single{Value(1), Idiom({field("n")})}}}, false};
    full.omit = Idioms{{Idiom({field("x")})}};
    full.only = true;
    full.what = Values{{Value(Table{"person"})}};
    // The With wrapper doesn't name itself: the clause dumps as Some(Index(["a", "b"])), and the
    // other form as NoIndex.
    full.with = With{With::Index{{"a", "b"}}};
    full.cond = Cond{Value(true)};
    full.limit = Limit{Value(10)};
    // Present but empty, which must stay distinct from absent: this gives Some(Fetchs([])), where
    // the bare statement gives None.
    full.fetch = Fetchs{};
    full.timeout = Timeout{Duration{5, 0}};
    full.explain = Explain{true};
    full.tempfiles = true;
    check({
        compact(Statement(bare),
                "Select(SelectStatement { expr: Fields([], false), omit: None, only: false, what: "
                "Values([]), with: None, cond: None, split: None, group: None, order: None, "
                "limit: None, start: None, fetch: None, version: None, timeout: None, parallel: "
                "false, explain: None, tempfiles: false })"),
        compact(full,
                "SelectStatement { expr: Fields([Single { expr: Number(Int(1)), alias: "
                "Some(Idiom([Field(Ident(\"n\"))])) }], false), omit: "
                "Some(Idioms([Idiom([Field(Ident(\"x\"))])])), only: true, what: "
                "Values([Table(Table(\"person\"))]), with: Some(Index([\"a\", \"b\"])), cond: "
                "Some(Cond(Bool(true))), split: None, group: None, order: None, limit: "
                "Some(Limit(Number(Int(10)))), start: None, fetch: Some(Fetchs([])), version: "
                "None, timeout: Some(Timeout(Duration(5s))), parallel: false, explain: "
                "Some(Explain(true)), tempfiles: true }"),
        compact(With{With::NoIndex{}}, "NoIndex"),
        multi(std::optional<Limit>(Limit{null_value()}),
              "Some(\n    Limit(\n        Null,\n    ),\n)"),
    });
}

}  // namespace dump_value_test

namespace dump_value_test {

// The dump leaves out the password hash and the code, and ends in ".." to mark that fields are
// omitted. The marker doesn't depend on their content: admin sets neither and its dump still ends
// that way.
TEST(DumpValue, UsersNeverShowTheirCredentials) {
    DefineUserStatement admin;
    admin.name = "admin";
    admin.base = Base{Base::Root{}};
    admin.roles = {};
    admin.duration = UserDuration{std::nullopt, std::nullopt};
    // Copied after admin is filled in, so the name and the empty duration carry over; the lines
    // below replace the base and the roles and add the credentials and a comment.
    DefineUserStatement secret = admin;
    secret.base = Base{Base::Db{}};
    // The search at the end of the test looks for pieces of this text and of the code below. If
    // either is changed, the matching piece must change with it, or the search would succeed
    // without proving anything.
    secret.hash = "$argon2id$hash-text";
    secret.code = "generated-key-text";
    secret.roles = {"Owner", "Editor"};
    secret.comment = "c";
    check({
        compact(admin,
                "DefineUserStatement { name: Ident(\"admin\"), base: Root, roles: [], duration: "
                "UserDuration { token: None, session: None }, comment: None, if_not_exists: "
                "false, overwrite: false, .. }"),
        compact(Statement(DefineStatement(secret)),
                "Define(User(DefineUserStatement { name: Ident(\"admin\"), base: Db, roles: "
                "[Ident(\"Owner\"), Ident(\"Editor\")], duration: UserDuration { token: None, "
                "session: None }, comment: Some(Strand(\"c\")), if_not_exists: false, overwrite: "
                "false, .. }))"),
        compact(Base{Base::Sc{"s"}}, "Sc(Ident(\"s\"))"),
    });
    // Kept in a variable because it is used twice, for the ending and for the credential search.
    const std::string multi_line = to_dump(secret, true);
    // The ".." is the last line before the brace and, unlike the fields above it, takes no comma.
    EXPECT_TRUE(multi_line.ends_with("    overwrite: false,\n    ..\n}")) << multi_line;
    // Searches the compact and the multi-line dump for both fragments, since a credential must not
    // surface in either layout. A hit prints the whole dump as the failure message.
    for (const std::string& text : {to_dump(secret), multi_line})
        for (std::string_view credential : {"hash-text", "generated-key"})
            EXPECT_EQ(text.find(credential), std::string::npos) << text;
}

}  // namespace dump_value_test

namespace dump_value_test {

// The name Remove appears in the first case alone, because there the statement is wrapped in a
// Statement; the others start at the kind of thing removed. The initialisers are positional, so
// order matters: {"t", false, true} means if_exists false and expunge true, and swapping the two
// flags would still compile. Names are identifiers except for a field, whose name is an idiom and
// so can be a path.
TEST(DumpValue, RemoveStatements) {
    check({
        compact(Statement(RemoveStatement(RemoveParamStatement{"p", true})),
                "Remove(Param(RemoveParamStatement { name: Ident(\"p\"), if_exists: true }))"),
        compact(RemoveStatement(RemoveTableStatement{"t", false, true}),
                "Table(RemoveTableStatement { name: Ident(\"t\"), if_exists: false, expunge: true "
                "})"),
        compact(RemoveStatement(RemoveAccessStatement{"a", Base{Base::Db{}}, false}),
                "Access(RemoveAccessStatement { name: Ident(\"a\"), base: Db, if_exists: false "
                "})"),
        compact(RemoveStatement(RemoveEventStatement{"e", "t", false}),
                "Event(RemoveEventStatement { name: Ident(\"e\"), what: Ident(\"t\"), if_exists: "
                "false })"),
        compact(RemoveStatement(RemoveFieldStatement{Idiom({field("f")}), "t", false}),
                "Field(RemoveFieldStatement { name: Idiom([Field(Ident(\"f\"))]), what: "
                "Ident(\"t\"), if_exists: false })"),
        compact(RemoveStatement(RemoveModelStatement{"m", "1.0", false}),
                "Model(RemoveModelStatement { name: Ident(\"m\"), version: \"1.0\", if_exists: "
                "false })"),
    });
}

}  // namespace dump_value_test
