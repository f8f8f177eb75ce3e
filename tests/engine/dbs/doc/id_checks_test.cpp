// Record id, in and out checks: what a statement's data says of `id`, `in` and `out` against the
// record id and a relation's ends.

#include <ostream>

#include "engine/dbs/doc/data_values.hpp"
#include "tests/engine/dbs/doc/check_test_util.hpp"

namespace check_test {
namespace {

// Selects which alternative run() puts into the document's extras. Normal leaves them as
// default-constructed.
enum class Extras { Normal, Insert, Relate };

// Rows are filled by position, so the order of the fields matters and an optional one can be left
// out only at the end.
struct IdCase {
    const char* name;
    // Parsed as a whole statement. Whether it has a data clause decides where `id`, `in` and `out`
    // are read from: the clause if there is one, otherwise the edge's data.
    std::string stmt;
    // Null stands for a document without a record id, which the check refuses with an error of its
    // own.
    const char* rid;
    Extras extras;
    // The edge's data (Relate only); none for no data.
    std::optional<std::string> edge_data;
    // `ok`, or the refusal in full with the prefix `error: `.
    std::string expected;
    // Last and with a default, because a single row sets it. With `t` here the range id t:1..3
    // passes, although the same id is refused when this is empty.
    std::optional<std::string> generate_table = std::nullopt;

    friend void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }
};

// Builds a document from the row, runs the check on it and returns the outcome as text. The parsed
// statement and the evaluation context are locals here, so both outlive the call that uses them.
std::string run(const IdCase& c) {
    Parsed stm(c.stmt);
    DocumentExtras extras;
    // The inserted object is fixed and its id 9 differs from the row's record t:1, as does the t:2
    // in the statement. The expected `ok` shows that a plain insert is not held to either.
    if (c.extras == Extras::Insert)
        extras.v = DocumentExtras::Insert{std::make_shared<const Value>(parse_value("{ id: 9 }"))};
    // The ends are fixed at a:1 and b:1, so rows are judged against these two whatever the
    // statement says. The edge's data is parsed but not evaluated here: an end given as IF true {
    // a:1 } ELSE { a:2 } reaches the check as an expression and has to come out as a:1. A row
    // without edge data passes a null pointer.
    if (c.extras == Extras::Relate)
        extras.v = DocumentExtras::Relate{
            *thing("a:1"), *thing("b:1"),
            c.edge_data ? std::make_shared<const Value>(parse_value(*c.edge_data)) : nullptr};
    Document doc = make_doc(c.rid, std::nullopt, "{}", std::move(extras));
    // Has to be set before the check runs, since the check's result depends on it.
    doc.generate_table = c.generate_table;
    EvalContext e;
    return status_text(doc.verify_id_in_out(e.ctx, options(Session::Owner), stm.view));
}

// Carries two instantiations, for rows that read no data and for rows that read the edge's data.
// Rows with a data clause have their own class below, so a test filter can pick them out by suite
// name.
class IdInOut : public testing::TestWithParam<IdCase> {};

TEST_P(IdInOut, Check) {
    EXPECT_EQ(run(GetParam()), GetParam().expected);
}

// Cases that read nothing of a data clause.
INSTANTIATE_TEST_SUITE_P(
    WithoutDataClause, IdInOut,
    testing::Values(
        IdCase{"NoRecordId", "UPDATE t:1", nullptr, Extras::Normal, std::nullopt,
               "error: The database encountered unreachable logic: doc/document: Expected a "
               "document id to be present"},
        IdCase{"RangeRecordId", "UPDATE t:1..3", "t:1..3", Extras::Normal, std::nullopt,
               "error: Found t:1..3 for the Record ID but this is not a valid id"},
        // The id came from the statement's own data.
        IdCase{"GeneratedIdPassesAtOnce", "CREATE t CONTENT { id: 5 }", "t:1..3", Extras::Normal,
               std::nullopt, "ok", "t"},
        IdCase{"PlainRecordWithoutData", "UPDATE t:1", "t:1", Extras::Normal, std::nullopt, "ok"},
        IdCase{"PlainInsertIsNeverRefused", "INSERT INTO t { id: t:2 }", "t:1", Extras::Insert,
               std::nullopt, "ok"},
        IdCase{"EdgeWithoutData", "INSERT RELATION INTO t { in: a:1, out: b:1 }", "t:1",
               Extras::Relate, std::nullopt, "ok"}),
    [](const auto& info) { return std::string(info.param.name); });

// An INSERT RELATION carries each edge's object as the edge's data, evaluated field by field.
INSTANTIATE_TEST_SUITE_P(
    EdgeData, IdInOut,
    testing::Values(
        IdCase{"SameEndsWithoutId", "INSERT RELATION INTO t {}", "t:1", Extras::Relate,
               "{ in: a:1, out: b:1 }", "ok"},
        IdCase{"SameIdAndEnds", "INSERT RELATION INTO t {}", "t:1", Extras::Relate,
               "{ id: t:1, in: a:1, out: b:1 }", "ok"},
        IdCase{"KeysStandForEnds", "INSERT RELATION INTO t {}", "t:1", Extras::Relate,
               "{ id: 1, in: 1, out: b:1 }", "ok"},
        IdCase{"ComputedEnd", "INSERT RELATION INTO t {}", "t:1", Extras::Relate,
               "{ in: IF true { a:1 } ELSE { a:2 }, out: b:1 }", "ok"},
        IdCase{"OtherId", "INSERT RELATION INTO t {}", "t:1", Extras::Relate,
               "{ id: t:2, in: a:1, out: b:1 }",
               "error: Found t:2 for the `id` field, but a specific record has been specified"},
        IdCase{"OtherIn", "INSERT RELATION INTO t {}", "t:1", Extras::Relate,
               "{ in: a:2, out: b:1 }",
               "error: Found a:2 for the `in` field, but the value does not match the `in` "
               "record id"},
        // Unlike a missing id, a missing end has to match like any value.
        IdCase{"MissingOut", "INSERT RELATION INTO t {}", "t:1", Extras::Relate, "{ in: a:1 }",
               "error: Found NONE for the `out` field, but the value does not match the `out` "
               "record id"},
        IdCase{"RangeIn", "INSERT RELATION INTO t {}", "t:1", Extras::Relate,
               "{ in: a:1..4, out: b:1 }",
               "error: Found a:1..4 for the incoming relation, but this is not a valid Record "
               "ID"},
        IdCase{"RangeOut", "INSERT RELATION INTO t {}", "t:1", Extras::Relate,
               "{ in: a:1, out: b:1..4 }",
               "error: Found b:1..4 for the outgoing relation, but this is not a valid Record "
               "ID"},
        IdCase{"FloatDoesNotStandForAKey", "INSERT RELATION INTO t {}", "t:1", Extras::Relate,
               "{ in: 1.0, out: b:1 }",
               "error: Found 1f for the `in` field, but the value does not match the `in` "
               "record id"}),
    [](const auto& info) { return std::string(info.param.name); });

// Cases that read the data clause's value for a field.
class IdInOutDataClause : public testing::TestWithParam<IdCase> {};

// The body is the same as for the other suite; only the rows differ.
TEST_P(IdInOutDataClause, Check) {
    EXPECT_EQ(run(GetParam()), GetParam().expected);
}

// An id passes if its key matches, whatever the table: for person:1 both 1 and other:1 are
// accepted. The kind of key counts too, so 1.0 (shown as 1f) and '1' are refused. A range gets its
// own message instead of the mismatch one. In the last row the clause sets only `name`, so the
// edge's a:9, which would clash with a:1, is not looked at. That row also shows that ends absent
// from a clause are accepted, whereas an end missing from the edge's data is refused as NONE.
INSTANTIATE_TEST_SUITE_P(
    Clauses, IdInOutDataClause,
    testing::Values(
        IdCase{"SameRecordId", "UPDATE person:1 SET id = person:1", "person:1", Extras::Normal,
               std::nullopt, "ok"},
        IdCase{"IntegerKey", "UPDATE person:1 SET id = 1", "person:1", Extras::Normal, std::nullopt,
               "ok"},
        IdCase{"SameKeyOtherTable", "UPDATE person:1 SET id = other:1", "person:1", Extras::Normal,
               std::nullopt, "ok"},
        IdCase{"StringKey", "UPDATE person:one SET id = 'one'", "person:one", Extras::Normal,
               std::nullopt, "ok"},
        IdCase{"FloatForIntegerKey", "UPDATE person:1 SET id = 1.0", "person:1", Extras::Normal,
               std::nullopt,
               "error: Found 1f for the `id` field, but a specific record has been specified"},
        IdCase{"StringForIntegerKey", "UPDATE person:1 SET id = '1'", "person:1", Extras::Normal,
               std::nullopt,
               "error: Found '1' for the `id` field, but a specific record has been specified"},
        IdCase{"OtherRecord", "UPDATE person:1 SET id = person:2", "person:1", Extras::Normal,
               std::nullopt,
               "error: Found person:2 for the `id` field, but a specific record has been "
               "specified"},
        IdCase{"RangeId", "UPDATE person:1 SET id = person:1..3", "person:1", Extras::Normal,
               std::nullopt,
               "error: Found person:1..3 for the Record ID but this is not a valid id"},
        IdCase{"RelateOtherIn", "RELATE a:1->t->b:1 SET in = a:2", "t:1", Extras::Relate,
               std::nullopt,
               "error: Found a:2 for the `in` field, but the value does not match the `in` "
               "record id"},
        IdCase{"RelateRangeOut", "RELATE a:1->t->b:1 SET out = b:1..3", "t:1", Extras::Relate,
               std::nullopt,
               "error: Found b:1..3 for the outgoing relation, but this is not a valid Record "
               "ID"},
        IdCase{"RelateContentOfSameEnds", "RELATE a:1->t->b:1 CONTENT { in: a:1, out: b:1 }", "t:1",
               Extras::Relate, std::nullopt, "ok"},
        // The clause, not the edge's data, is read when the statement has one.
        IdCase{"RelateClauseWinsOverEdgeData", "RELATE a:1->t->b:1 SET name = 'x'", "t:1",
               Extras::Relate, "{ in: a:9 }", "ok"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace check_test
