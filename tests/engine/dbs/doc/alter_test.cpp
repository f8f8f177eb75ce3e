// The data clause applied to a record, and the reserved fields put back afterwards.

#include <gtest/gtest.h>

#include <string>

#include "shape_test_util.hpp"
#include "tests/engine/dbs/unreachable_test_util.hpp"

namespace shape_test {
namespace {

// Drives apply_data and reset_reserved_fields on hand-built documents and compares what comes out
// as text. A clause case goes through apply, which parses the statement, runs its data clause on
// the document and renders either the changed record or the error. The fault cases mostly build
// sql::Data directly instead of parsing it, and the last group sets the current value by hand so
// that reset_reserved_fields can be tested without any clause. Comparisons are on rendered
// strings, so expected records must list their keys in sorted order.
struct ClauseCase {
    // Parsed as a value. NONE goes with the CREATE cases and stands for a record that is not there
    // yet.
    const char* stored;
    const char* statement;
    const char* expected;  // the record afterwards, or the error message
};

// The context is fresh and has no services or transaction set on it, so a case run through here
// must get by with expressions that need neither. The parsed statement stays in a named local
// because the view, and the clause pointer from it, are used until the end of the call.
std::string apply(const std::string& stored, const std::string& text, DocumentExtras extras = {}) {
    Document d = make_doc("t:1", stored, std::move(extras));
    const Parsed p = statement(text);
    const dbs::StatementView view = p.view();
    sql::Context ctx;
    sql::Options opt;
    // apply_data reports only success or failure and leaves the new record inside d, so outcome
    // needs both to produce its text.
    return outcome(d.apply_data(ctx, opt, view.data(), &no_reduce), d);
}

// Some rules show only in the values. NONE removes a field while NULL stays as a value. On a
// missing field += starts from its operand, so n += 1 gives 1. MERGE goes down into objects, so {
// c: 2 } and { b: 1 } under a are joined, but it replaces arrays whole: [2, 3] becomes [1].
// CONTENT and REPLACE drop the fields they do not name, and both report a bad operand as a CONTENT
// clause.
TEST(DocAlter, EachClauseShapesTheRecord) {
    const ClauseCase cases[] = {
        // Without a clause the record still gets its id, a new one as an object.
        {"NONE", "CREATE t:1", "{ id: t:1 }"},
        {"{ a: 1 }", "UPDATE t:1", "{ a: 1, id: t:1 }"},
        // Later expressions see earlier assignments.
        {"NONE", "CREATE t:1 SET a = 1, b = a + 1", "{ a: 1, b: 2, id: t:1 }"},
        {"NONE", "CREATE t:1 SET b = id", "{ b: t:1, id: t:1 }"},
        {"{ a: 1, b: 2 }", "UPDATE t:1 SET a = NONE", "{ b: 2, id: t:1 }"},
        {"{ a: 1 }", "UPDATE t:1 SET a = NULL", "{ a: NULL, id: t:1 }"},
        {"{ a: 1 }", "UPDATE t:1 SET a += 2, n += 1", "{ a: 3, id: t:1, n: 1 }"},
        {"{ tags: ['x', 'y'] }", "UPDATE t:1 SET tags -= 'x'", "{ id: t:1, tags: ['y'] }"},
        {"{ tags: ['y'] }", "UPDATE t:1 SET tags +?= ['y', 'z']", "{ id: t:1, tags: ['y', 'z'] }"},
        {"{ a: { b: 1 } }", "UPDATE t:1 SET a.c = a.b * 10", "{ a: { b: 1, c: 10 }, id: t:1 }"},
        // The record keeps its own id whatever the clause writes there.
        {"{ a: 1 }", "UPDATE t:1 SET id = t:9", "{ a: 1, id: t:1 }"},
        {"{ a: 1, b: 2 }", "UPDATE t:1 UNSET a, id", "{ b: 2, id: t:1 }"},
        {"{ a: { c: 2 }, d: 1 }", "UPDATE t:1 MERGE { a: { b: 1 }, d: NONE }",
         "{ a: { b: 1, c: 2 }, id: t:1 }"},
        {"{ a: [2, 3] }", "UPDATE t:1 MERGE { a: [1], id: t:5 }", "{ a: [1], id: t:1 }"},
        {"{ a: 1 }", "UPDATE t:1 CONTENT { x: 1, id: t:5 }", "{ id: t:1, x: 1 }"},
        // CONTENT sees the id and the record as they were; the new value keeps the record id.
        {"NONE", "CREATE t:1 CONTENT { x: id }", "{ id: t:1, x: t:1 }"},
        {"NONE", "CREATE t:1 CONTENT { id: t:1, x: 1 }", "{ id: t:1, x: 1 }"},
        {"NONE", "CREATE t:1 CONTENT { id: t:5, x: id }", "{ id: t:1, x: t:1 }"},
        {"{ a: 1 }", "UPDATE t:1 CONTENT { x: id, y: a, z: $this.id }",
         "{ id: t:1, x: t:1, y: 1, z: t:1 }"},
        // A stored value holding another id has the record's put in before CONTENT reads it.
        {"{ a: 1, id: t:9 }", "UPDATE t:1 CONTENT { x: id, y: $this.id }",
         "{ id: t:1, x: t:1, y: t:1 }"},
        {"{ a: 1 }", "UPDATE t:1 REPLACE { x: a }", "{ id: t:1, x: 1 }"},
        {"{ a: 1 }", "UPDATE t:1 PATCH [{ op: 'replace', path: '/a', value: 2 }]",
         "{ a: 2, id: t:1 }"},
        {"{ a: 1 }", "UPDATE t:1 CONTENT [1, 2]", "error: Can not use [1, 2] in a CONTENT clause"},
        {"{ a: 1 }", "UPDATE t:1 REPLACE 5", "error: Can not use 5 in a CONTENT clause"},
        {"{ a: 1 }", "UPDATE t:1 MERGE 'x'", "error: Can not use 'x' in a MERGE clause"},
        {"{ a: 1 }", "UPDATE t:1 PATCH { op: 'add' }",
         "error: The JSON Patch contains invalid operations. Operations must be an array"},
    };
    // Each case gets its own document inside apply, so no row depends on the one before, and
    // EXPECT_EQ lets the remaining rows run after a mismatch.
    for (const auto& c : cases) {
        EXPECT_EQ(apply(c.stored, c.statement), c.expected) << c.statement << " on " << c.stored;
    }
}

// The update works on the record already stored, and $input reaches the row that was to be
// inserted.
TEST(DocAlter, DuplicateKeyUpdateSeesTheInsertedRow) {
    DocumentExtras row{DocumentExtras::Insert{std::make_shared<const Value>(value("{ a: 5 }"))}};
    // b becomes 5 + 10 = 15 from $input.a, while a += 1 adds to the stored 1 and gives 2. Had a
    // been read from the inserted row, it would be 6.
    EXPECT_EQ(apply("{ a: 1, b: 0 }",
                    "INSERT INTO t { a: 5 } ON DUPLICATE KEY UPDATE b = $input.a + 10, a += 1",
                    std::move(row)),
              "{ a: 2, b: 15, id: t:1 }");
    // For a relation $input comes from the third member of Relate. The result has no in or out,
    // since apply_data does not put those back; reset_reserved_fields does.
    DocumentExtras rel{DocumentExtras::Relate{thing("a:1"), thing("b:1"),
                                              std::make_shared<const Value>(value("{ w: 3 }"))}};
    EXPECT_EQ(apply("{ w: 1 }", "INSERT INTO t { w: 3 } ON DUPLICATE KEY UPDATE w = $input.w",
                    std::move(rel)),
              "{ id: t:1, w: 3 }");
}

TEST(DocAlter, InternalFaultsAreUnreachable) {
    sql::Context ctx;
    sql::Options opt;
    const std::string prefix = "error: The database encountered unreachable logic: ";
    // Builds a SET clause with the single assignment of 1 to field a, so that the operator is the
    // only thing that differs between cases.
    auto set = [](sql::Operator op) {
        sql::Data d{sql::Data::SetExpression{}};
        std::get<sql::Data::SetExpression>(d.v).assignments.emplace_back(
            sql::Idiom({sql::Part{sql::Part::Field{"a"}}}), std::move(op), Value(1));
        return d;
    };
    // Sub is accepted in a SET clause, as the tags -= 'x' case shows, but not in an UPDATE clause.
    // The same assignment is moved from one clause type to the other, with the new clause built
    // whole before it replaces the old one in the variant.
    sql::Data update = set(sql::Operator{sql::Operator::Sub{}});
    update.v = sql::Data::UpdateExpression{
        std::move(std::get<sql::Data::SetExpression>(update.v).assignments)};
    const Parsed values = statement("INSERT INTO t (a) VALUES (2)");
    // Clauses the pipeline never applies, and operators no assignment takes, show as their dumps.
    const std::pair<sql::Data, std::string> cases[] = {
        {sql::Data{}, "doc/alter: Unexpected data clause type: EmptyExpression"},
        {sql::Data{sql::Data::SingleExpression{Value(1)}},
         "doc/alter: Unexpected data clause type: SingleExpression(Number(Int(1)))"},
        {std::get<sql::InsertStatement>(values.query.statements.at(0).v).data,
         "doc/alter: Unexpected data clause type: "
         "ValuesExpression([[(Idiom([Field(Ident(\"a\"))]), Number(Int(2)))]])"},
        {set(sql::Operator{sql::Operator::Add{}}),
         "doc/alter: Unexpected operator in SET clause: Add"},
        {set(sql::Operator{sql::Operator::Matches{std::uint8_t{1}}}),
         "doc/alter: Unexpected operator in SET clause: Matches(Some(1))"},
        {std::move(update), "doc/alter: Unexpected operator in UPDATE clause: Sub"},
    };
    for (const auto& [data, text] : cases) {
        Document d = make_doc("t:1", "{ a: 1 }");
        EXPECT_EQ(dbs_test::without_line(outcome(d.apply_data(ctx, opt, &data, &no_reduce), d)),
                  prefix + text);
    }
    {
        // A document with a null record id. Even with no data clause apply_data needs the id,
        // because it writes it into the record, so both calls must report the fault instead of
        // going on.
        Document d(std::nullopt, nullptr, nullptr, std::make_shared<const Value>(), {}, false,
                   dbs::RecordStrategy::KeysAndValues);
        EXPECT_EQ(outcome(d.apply_data(ctx, opt, nullptr, &no_reduce), d),
                  prefix + "doc/document: Expected a document id to be present");
        EXPECT_EQ(outcome(d.reset_reserved_fields(), d),
                  prefix + "doc/document: Expected a document id to be present");
    }
}

// Field permissions in force: the reduced view lacks `secret`.
Result<std::optional<HiddenParts>> hide_secret(Document& d, const sql::Context&,
                                               const sql::Options&) {
    HiddenParts hidden;
    hidden.hide(sql::Idiom({sql::Part{sql::Part::Field{"secret"}}}));
    // Works on a copy, so the field is cut from the reduced view only and d.current keeps it.
    Value reduced = d.current.value();
    hidden.cut(reduced);
    d.current_reduced.doc.set(std::move(reduced));
    return std::optional<HiddenParts>(std::move(hidden));
}

// Expressions read the reduced view and assignments go to both views. copy = secret finds nothing
// there, so copy appears in neither result; b = a + 1 reads a as 1 and gives 2 before a = 5 runs.
// Afterwards the two views differ only by secret: 7, so a hidden field neither leaks through an
// assignment nor gets lost from the full record.
TEST(DocAlter, ReducedViewsHideFieldsFromExpressionsButTakeEveryChange) {
    sql::Context ctx;
    sql::Options opt;
    Document d = make_doc("t:1", "{ secret: 7, a: 1 }");
    const Parsed p = statement("UPDATE t:1 SET copy = secret, b = a + 1, a = 5");
    const dbs::StatementView view = p.view();
    ASSERT_TRUE(d.apply_data(ctx, opt, view.data(), &hide_secret).has_value());
    EXPECT_EQ(d.current.value().to_string(), "{ a: 5, b: 2, id: t:1, secret: 7 }");
    EXPECT_EQ(d.current_reduced.value().to_string(), "{ a: 5, b: 2, id: t:1 }");
    // The stored view is never touched.
    EXPECT_EQ(d.stored.value().to_string(), "{ a: 1, secret: 7 }");
}

// A stored record, the value a statement has left as current, and the text expected once the
// reserved fields are back.
struct ReservedCase {
    const char* stored;
    const char* current;
    bool relate;  // a relation from a:1 to b:1
    const char* expected;
};

// A relation's ends win over what the current value says, but must equal those of a stored edge: a
// stored a:2 against the new a:1 is an error that names the stored value. What makes a record an
// edge is `__: true`, so in the last case, without it, `in` is an ordinary field and the change
// from 1 to 2 stays.
TEST(DocAlter, ReservedFieldsComeBack) {
    const ReservedCase cases[] = {
        {"NONE", "{ x: 1 }", false, "{ id: t:1, x: 1 }"},
        {"NONE", "{ in: c:1 }", true, "{ __: true, id: t:1, in: a:1, out: b:1 }"},
        {"{ __: true, id: t:1, in: a:1, out: b:1 }", "{ id: t:1 }", true,
         "{ __: true, id: t:1, in: a:1, out: b:1 }"},
        {"{ __: true, id: t:1, in: a:2, out: b:1 }", "{ id: t:1 }", true,
         "Found a:2 for the `in` field, which does not match the existing field value"},
        {"{ __: true, id: t:1, in: a:1, out: b:2 }", "{ id: t:1 }", true,
         "Found b:2 for the `out` field, which does not match the existing field value"},
        // A stored record that is no edge cannot become one by a relation's write.
        {"{ id: t:1, x: 1 }", "{ id: t:1 }", true,
         "Found NONE for the `in` field, which does not match the existing field value"},
        // Any statement leaves an edge's fields as they were.
        {"{ __: true, id: t:1, in: a:1, out: b:1 }", "{ __: false, in: c:1, x: 1 }", false,
         "{ __: true, id: t:1, in: a:1, out: b:1, x: 1 }"},
        {"{ id: t:1, in: 1 }", "{ in: 2 }", false, "{ id: t:1, in: 2 }"},
    };
    for (const auto& c : cases) {
        DocumentExtras extras;
        if (c.relate) extras.v = DocumentExtras::Relate{thing("a:1"), thing("b:1"), nullptr};
        Document d = make_doc("t:1", c.stored, std::move(extras));
        // Replaces only the current value, which imitates a clause that dropped or changed
        // reserved fields while the stored value stays as it was.
        d.current.doc.set(value(c.current));
        const Status s = d.reset_reserved_fields();
        // Takes the bare message, so the expected errors here carry no "error: " prefix, unlike
        // those compared through outcome.
        const std::string got = s.has_value() ? d.current.value().to_string() : s.error().message();
        EXPECT_EQ(got, c.expected) << c.current << " over " << c.stored;
    }
}

}  // namespace
}  // namespace shape_test
