/*
 * Checks how paths into values are written: fields, indexes, method calls, recursion,
 * destructuring, graph steps and the edges of a record. Small builders assemble the parts, and
 * expect_all renders each idiom twice, once directly on one line and once in the pretty form as a
 * Value. The tests concentrate on the places where the text depends on neighbouring parts, such as
 * the dot between them, or on which clauses are set, such as the parentheses of a graph step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/sql/render_test_util.hpp"

namespace engine::sql {
namespace render_idiom_test {

using namespace rt;

Part graph_part(Graph g) {
    return Part{Box<Graph>(std::move(g))};
}
// An empty list is meaningful: a step or edge without subjects is written with a question mark, as
// in a<-?.
GraphSubjects subjects(std::vector<std::string> tables) {
    GraphSubjects s;
    for (auto& t : tables) s.items.push_back(GraphSubject{GraphSubject::Table{Table{t}}});
    return s;
}
// Sets just direction and subjects. Tests add further clauses to the result, which is what moves a
// step from the short form ->knows to the form in parentheses.
Graph graph(Dir dir, std::vector<std::string> tables) {
    Graph g;
    g.dir = dir;
    g.what = subjects(std::move(tables));
    return g;
}
// Takes the instruction before the path, although the part stores the path before the instruction.
// Keep both orders in mind when adding a call: the third argument is the nested path.
Part recurse(Recurse r, std::optional<RecurseInstruction> i = {}, std::optional<Idiom> p = {}) {
    return Part{Part::Recurse{r, std::move(p), std::move(i)}};
}
DestructurePart d_field(std::string f) {
    return DestructurePart{DestructurePart::Field{std::move(f)}};
}

struct Case {
    const char* name;
    Idiom idiom;
    std::string compact;
    std::string pretty;  // of the idiom as a value; empty: the same as compact
};

// A failing row is reported by name and does not stop the others.
void expect_all(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(compact(c.idiom), c.compact) << c.name;
        // The idiom is wrapped in a Value here, so the pretty text is that of an idiom standing as
        // an expression.
        EXPECT_EQ(Value(c.idiom).to_pretty_string(), c.pretty.empty() ? c.compact : c.pretty)
            << c.name;
    }
}

TEST(RenderIdiom, EveryPartKind) {
    using R = Recurse;
    using RI = RecurseInstruction;
    // A dot goes before a field that is not first, but not before a bracket, a question mark or an
    // arrow: a.b[0], a?.b, a<-?.b. A recursion takes a dot even in first place, as in .{1..}.
    // Missing range bounds stay blank, and a true flag on an instruction appends +inclusive.
    expect_all({
        {"empty", Idiom{}, "", ""},
        {"field path", idiom({field_part("a"), field_part("b"), Part{Part::First{}}}), "a.b[0]",
         ""},
        {"same name twice", path("a", "a"), "a.a", ""},
        {"reserved field names", path("select", "from", "value"), "`select`.from.`value`", ""},
        {"field needing backticks", path("a-b", "1"), "`a-b`.`1`", ""},
        {"all last flatten",
         idiom({field_part("a"), Part{Part::All{}}, Part{Part::Last{}}, Part{Part::Flatten{}}}),
         "a[*][$]…", ""},
        {"leading all", idiom({Part{Part::All{}}, field_part("a")}), "[*].a", ""},
        {"index", idiom({field_part("a"), Part{Part::Index{Number(3)}}}), "a[3]", ""},
        {"where",
         idiom({field_part("a"), Part{Part::Where{bin(field("b"), op<Operator::MoreThan>(), 1)}}}),
         "a[WHERE b > 1]", ""},
        {"computed value", idiom({field_part("a"), Part{Part::Value{param("i")}}}), "a[$i]", ""},
        {"start", idiom({Part{Part::Start{param("doc")}}, field_part("x")}), "$doc.x", ""},
        {"method name quoted when not a plain word",
         idiom({field_part("a"), Part{Part::Method{"weird-name", {1, str("x")}}}}),
         "a.`weird-name`(1, 'x')", ""},
        {"method no args", idiom({field_part("a"), Part{Part::Method{"len", {}}}}), "a.len()", ""},
        {"optional", idiom({field_part("a"), Part{Part::Optional{}}, field_part("b")}), "a?.b", ""},
        {"doc and repeat", idiom({Part{Part::Doc{}}, field_part("a"), Part{Part::RepeatRecurse{}}}),
         "@.a.@", ""},
        {"doc then all", idiom({Part{Part::Doc{}}, Part{Part::All{}}}), "@[*]", ""},
        {"doc then repeat", idiom({Part{Part::Doc{}}, Part{Part::RepeatRecurse{}}}), "@.@", ""},
        {"leading graph", idiom({graph_part(graph(Dir::Out, {"knows"}))}), "->knows", ""},
        {"graph after field",
         idiom({field_part("a"), graph_part(graph(Dir::In, {})), field_part("b")}), "a<-?.b", ""},
        {"recurse fixed", idiom({field_part("a"), recurse(R{R::Fixed{3}})}), "a.{3}", ""},
        {"recurse range with instruction and path",
         idiom({field_part("a"), recurse(R{R::Range{1, 3}}, RI{RI::Collect{true}},
                                         idiom({graph_part(graph(Dir::Out, {"knows"}))}))}),
         "a.{1..3+collect+inclusive}(->knows)", ""},
        {"recurse open ends",
         idiom({recurse(R{R::Range{1, std::nullopt}}), recurse(R{R::Range{std::nullopt, 3}}),
                recurse(R{R::Range{}}, RI{RI::Path{false}})}),
         ".{1..}.{..3}.{..+path}", ""},
        {"recurse shortest",
         idiom({recurse(R{R::Range{}}, RI{RI::Shortest{thing("person", 1), true}})}),
         ".{..+shortest=person:1+inclusive}", ""},
    });
}

// In the pretty form a nested destructuring must indent relative to the one around it, so g lands
// two tabs deep.
TEST(RenderIdiom, Destructuring) {
    using DP = DestructurePart;
    // One item of each form, in the order plain field, all of a field, alias and nested
    // destructuring. The reserved word inside the last one checks that quoting also applies there.
    std::vector<DP> items = {
        d_field("a"),
        DP{DP::All{"b"}},
        DP{DP::Aliased{"c", path("d", "e")}},
        DP{DP::Destructure{"f", {d_field("g"), d_field("select")}}},
    };
    // The empty case differs by mode: two spaces between the braces on one line, none in the
    // pretty form.
    expect_all({
        {"items", idiom({field_part("x"), Part{Part::Destructure{items}}}),
         "x.{ a, b.*, c: d.e, f.{ g, `select` } }",
         "x.{\n\ta,\n\tb.*,\n\tc: d.e,\n\tf.{\n\t\tg,\n\t\t`select`\n\t}\n}"},
        {"empty", idiom({field_part("x"), Part{Part::Destructure{}}}), "x.{  }", "x.{}"},
    });
}

// Contrasts steps that stay short with steps that need parentheses. Several subjects or any of the
// clauses used here are enough to require them.
TEST(RenderIdiom, GraphStepsShortAndLongForms) {
    // A single clause is enough: with the limit the step becomes ->(knows LIMIT 5).
    Graph only_limit = graph(Dir::Out, {"knows"});
    only_limit.limit = Limit{Value(5)};

    Graph full = graph(Dir::Out, {"knows", "likes"});
    full.cond = Cond{bin(field("since"), op<Operator::MoreThan>(), 2020)};
    full.limit = Limit{Value(5)};
    full.alias = path("friends");
    // Setting a projection is what brings in SELECT and FROM. The other steps leave it unset and
    // start with their subjects.
    full.expr = all_fields();

    // The question mark for missing subjects is kept inside the parentheses: <-(? WHERE a).
    Graph no_subject = graph(Dir::In, {});
    no_subject.cond = Cond{field("a")};

    // The members are set in a different order from the one written: the alias is set first but
    // comes last, and LIMIT precedes START.
    Graph every_clause = graph(Dir::Both, {"a"});
    every_clause.alias = path("q");
    every_clause.split = Splits{{Split{path("s")}}};
    every_clause.group = Groups{{Group{path("g")}}};
    // With the three flags false the order is written as DESC and without further modifiers.
    every_clause.order = Ordering{OrderList{{Order{path("o"), false, false, false}}}};
    every_clause.start = Start{Value(2)};
    every_clause.limit = Limit{Value(3)};

    // Filled in by hand because the graph helper makes table subjects. The included lower bound 1
    // and the open upper end give knows:1.., which needs no parentheses.
    Graph range_subject;
    range_subject.dir = Dir::Out;
    range_subject.what.items.push_back(GraphSubject{GraphSubject::Range{
        Table{"knows"}, IdRange{Bound<Id>::included(Id::number(1)), Bound<Id>::unbounded()}}});

    expect_all({
        // Every clause and the projection are written, so the step reads back as itself.
        {"one subject and a limit", idiom({graph_part(only_limit)}), "->(knows LIMIT 5)", ""},
        {"projection, condition, limit, alias", idiom({graph_part(full)}),
         "->(SELECT * FROM knows, likes WHERE since > 2020 LIMIT 5 AS friends)", ""},
        {"condition without subject", idiom({graph_part(no_subject)}), "<-(? WHERE a)", ""},
        {"clauses in order", idiom({graph_part(every_clause)}),
         "<->(a SPLIT ON s GROUP BY g ORDER BY o DESC LIMIT 3 START 2 AS q)", ""},
        {"range subject", idiom({graph_part(range_subject)}), "->knows:1..", ""},
        {"two subjects", idiom({graph_part(graph(Dir::Out, {"a", "select"}))}), "->(a, `select`)",
         ""},
    });
}

// An edge starts from a record id, but its subjects follow the same rules as a graph step: one is
// bare, two go in parentheses, none gives a question mark.
TEST(RenderIdiom, Edges) {
    struct EdgeCase {
        Edges edges;
        std::string text;
    };
    // The string id in the last row contains a space and so has to be quoted in backticks.
    std::vector<EdgeCase> cases = {
        {Edges{Dir::Out, Thing{"person", Id::number(1)}, subjects({"knows"})}, "person:1->knows"},
        {Edges{Dir::Both, Thing{"person", Id::number(1)}, subjects({"a", "b"})},
         "person:1<->(a, b)"},
        {Edges{Dir::In, Thing{"person", Id::string("x y")}, subjects({})}, "person:`x y`<-?"},
    };
    // Covers the one-line form. The rows have no name; the expected text in the failure message
    // identifies them.
    for (const auto& c : cases) EXPECT_EQ(boxed(c.edges).to_string(), c.text);
}

}  // namespace render_idiom_test
}  // namespace engine::sql
