// Output of a record: what each RETURN clause and projection gives, the SELECT permission of the
// table, the field permissions over the output, OMIT and the hidden top-level field "__".

#include <fmt/format.h>

#include <ostream>
#include <random>

#include "engine/dbs/doc/plain_select.hpp"
#include "engine/exe/stack.hpp"
#include "tests/engine/dbs/doc/check_test_util.hpp"

namespace check_test {
namespace {

// The two records differ in `a` (1 against 2) and in `secret` ('s1' against 's2'), so an expected
// text shows which of them was read. Both carry a nested `__` inside `n`, but only the current one
// has it at the top level: output that strips too deep loses 'kept', and output that strips too
// little shows 'meta'.
constexpr const char* kStored = "{ a: 1, id: t:1, n: { __: 'kept' }, secret: 's1' }";
constexpr const char* kCurrent = "{ __: 'meta', a: 2, id: t:1, n: { __: 'kept' }, secret: 's2' }";

// The cases are initialized by position, so the order of the fields is part of every table below.
// The defaults make an owner's statement that turns kStored into kCurrent, and a case spells out
// the later fields only where it departs from that.
struct PluckCase {
    const char* name;
    std::string stmt;
    std::string expected;
    Session session = Session::Owner;
    // Empty means that the case hands make_doc no stored text at all, as AfterIsEvaluated does.
    // That is distinct from the text "NONE", which the DELETE cases use for the current record.
    std::optional<std::string> stored = kStored;
    std::string current = kCurrent;

    // googletest finds this overload by argument-dependent lookup. Without it a failing case would
    // be printed as the raw bytes of the struct.
    friend void PrintTo(const PluckCase& c, std::ostream* os) { *os << c.name; }
};

// The session may see every record of t but never the field `secret`.
HeldDefinitions secret_hidden() {
    // The table itself grants everything, so whatever is missing from an output under these
    // definitions was removed by the rule on `secret` and not by the table.
    return HeldDefinitions(table("DEFINE TABLE t PERMISSIONS FULL"),
                           fields({"DEFINE FIELD secret ON t PERMISSIONS FOR select NONE"}));
}

// Runs one statement over one record and gives the outcome as text. A refusal becomes text too,
// "ignored" in the tables, so one string comparison covers both values and refusals. The
// statement, document and context are locals that stay alive until the text is made. `expected` is
// not read here; the callers compare.
std::string pluck(const PluckCase& c, const HeldDefinitions& defs) {
    Parsed stm(c.stmt);
    Document doc = make_doc("t:1", c.stored, c.current);
    EvalContext e;
    return value_text(doc::pluck(doc, defs, e.ctx, options(c.session), stm.view));
}

class Pluck : public testing::TestWithParam<PluckCase> {};

// Sessions that need no permission checks read no definition at all.
TEST_P(Pluck, WithoutPermissionChecks) {
    // The definitions are empty, so this only suits sessions that skip the checks, and the cases
    // of both suites below run as Owner. A case for a record user needs real definitions and
    // belongs with PluckWithHiddenField.
    EXPECT_EQ(pluck(GetParam(), HeldDefinitions()), GetParam().expected);
}

// A write without a RETURN clause gives the record after the write, except DELETE, which gives
// nothing. In ReturnFields a bare `a` reads the current record (2), `$before.a` the stored one (1)
// and `$after.a` the current one (2); the keys come out sorted, so `now` stands before `was`.
// RETURN NONE yields no output at all ("ignored"), while RETURN NULL yields the value NULL.
INSTANTIATE_TEST_SUITE_P(
    Return, Pluck,
    testing::Values(
        PluckCase{"CreateWithoutReturnGivesAfter", "CREATE t:1 SET a = 2",
                  "{ a: 2, id: t:1, n: { __: 'kept' }, secret: 's2' }"},
        PluckCase{"ReturnAfter", "UPDATE t:1 SET a = 2 RETURN AFTER",
                  "{ a: 2, id: t:1, n: { __: 'kept' }, secret: 's2' }"},
        PluckCase{"ReturnBefore", "UPDATE t:1 SET a = 2 RETURN BEFORE",
                  "{ a: 1, id: t:1, n: { __: 'kept' }, secret: 's1' }"},
        PluckCase{"ReturnNone", "UPDATE t:1 SET a = 2 RETURN NONE", "ignored"},
        PluckCase{"ReturnNull", "UPSERT t:1 SET a = 2 RETURN NULL", "NULL"},
        PluckCase{"ReturnFields",
                  "UPDATE t:1 SET a = 2 RETURN a, $before.a AS was, $after.a AS now",
                  "{ a: 2, now: 2, was: 1 }"},
        PluckCase{"ReturnFieldsCannotShowMeta", "RELATE a:1->t->b:1 RETURN __, a", "{ a: 2 }"},
        PluckCase{"ReturnValueField", "INSERT INTO t { a: 2 } RETURN VALUE a", "2"},
        PluckCase{"DeleteWithoutReturn", "DELETE t:1", "ignored", Session::Owner, kStored, "NONE"},
        PluckCase{"DeleteReturnBefore", "DELETE t:1 RETURN BEFORE",
                  "{ a: 1, id: t:1, n: { __: 'kept' }, secret: 's1' }", Session::Owner, kStored,
                  "NONE"},
        PluckCase{"DeleteReturnAfter", "DELETE t:1 RETURN AFTER", "NONE", Session::Owner, kStored,
                  "NONE"},
        // Without reduction the current value is evaluated, futures included.
        PluckCase{"AfterIsEvaluated", "UPDATE t:1 RETURN AFTER", "{ f: 3 }", Session::Owner,
                  std::nullopt, "{ f: <future> { 1 + 2 } }"}),
    [](const auto& info) { return std::string(info.param.name); });

// A SELECT reads the current record, hence 2 and 's2' rather than 1 and 's1'. Only a top-level key
// named `__` is dropped, even when an alias creates it; the nested `n.__` can still be read and
// given another name.
INSTANTIATE_TEST_SUITE_P(
    Select, Pluck,
    testing::Values(
        PluckCase{"Star", "SELECT * FROM t", "{ a: 2, id: t:1, n: { __: 'kept' }, secret: 's2' }"},
        PluckCase{"Fields", "SELECT a, n.__ AS inner FROM t", "{ a: 2, inner: 'kept' }"},
        PluckCase{"Value", "SELECT VALUE a FROM t", "2"},
        PluckCase{"StarCannotShowMeta", "SELECT *, 'x' AS __ FROM t",
                  "{ a: 2, id: t:1, n: { __: 'kept' }, secret: 's2' }"},
        PluckCase{"Omit", "SELECT * OMIT secret, n FROM t", "{ a: 2, id: t:1 }"},
        // With GROUP BY an aggregate gives its argument, for the grouping stage to collect.
        PluckCase{"GroupedAggregate", "SELECT a, math::sum(a) AS s FROM t GROUP BY a",
                  "{ a: 2, s: 2 }"}),
    [](const auto& info) { return std::string(info.param.name); });

// `SELECT *` by a session that needs no checks takes the decoded record itself, less its
// metadata field, and gives what the full path gives; anything else it leaves to the full path,
// the record untouched.
TEST(PlainSelect, TakesOnlyWhatTheFullPathWouldGiveUnchanged) {
    // `taken` says whether the fast path must give a value itself. `own` goes into value_is_own,
    // and is false only for the row whose record is shared and so must not be moved from.
    struct Case {
        const char* what;
        const char* stmt;
        Session session;
        const char* record;
        bool taken;
        bool own = true;
    };
    // The rows mostly change one thing from "star, owner", which makes a wrong answer point at one
    // rule. `a = 2` against a literal is decided here, while `a = secret`, an OR and an object
    // operand are left to the full path, even though `a = 2 OR a = 3` would hold for this record.
    // The rows with odd keys place `__` first, in the middle or nowhere among the sorted keys,
    // since a removal that looks for it at a fixed place would miss it or cut a neighbour.
    const std::vector<Case> cases = {
        {"star, owner", "SELECT * FROM t", Session::Owner, kCurrent, true},
        {"star, checks off", "SELECT * FROM t", Session::Unchecked, kCurrent, true},
        {"star, viewer", "SELECT * FROM t", Session::Viewer, kCurrent, true},
        {"record user", "SELECT * FROM t", Session::RecordUser, kCurrent, false},
        {"a condition that holds", "SELECT * FROM t WHERE a = 2", Session::Owner, kCurrent, true},
        {"a condition of fields", "SELECT * FROM t WHERE a = secret", Session::Owner, kCurrent,
         false},
        {"a condition with OR", "SELECT * FROM t WHERE a = 2 OR a = 3", Session::Owner, kCurrent,
         false},
        {"a condition on an object", "SELECT * FROM t WHERE n = 2", Session::Owner, kCurrent,
         false},
        {"a condition, viewer", "SELECT * FROM t WHERE a = 2", Session::Viewer, kCurrent, true},
        {"a condition, record user", "SELECT * FROM t WHERE a = 2", Session::RecordUser, kCurrent,
         false},
        {"omit", "SELECT * OMIT secret FROM t", Session::Owner, kCurrent, false},
        {"fields", "SELECT a FROM t", Session::Owner, kCurrent, false},
        {"star and a field", "SELECT *, 1 AS x FROM t", Session::Owner, kCurrent, false},
        {"a future", "SELECT * FROM t", Session::Owner, "{ f: <future> { 1 + 2 } }", false},
        {"a missing record", "SELECT * FROM t", Session::Owner, "NONE", false},
        {"a shared record", "SELECT * FROM t", Session::Owner, kCurrent, false, false},
        // The metadata field goes wherever its name sorts among the keys.
        {"metadata first", "SELECT * FROM t", Session::Owner, "{ __: { x: 1 }, a: 2 }", true},
        {"metadata after keys before it", "SELECT * FROM t", Session::Owner,
         "{ A: 1, `0`: 2, _: 3, __: true, a: 4 }", true},
        {"no metadata, keys before its name", "SELECT * FROM t", Session::Owner,
         "{ A: 1, _: 2, a: 3 }", true},
        {"no metadata, keys after its name", "SELECT * FROM t", Session::Owner, "{ ___: 1, a: 2 }",
         true},
    };
    // Statements run on an engine thread, where the record is known to compute to itself.
    auto run = [](const Case& c) {
        // The ASSERT macros return from the enclosing function, which must therefore be void. Here
        // they leave only this lambda, so a failed case does not stop the rows after it.
        Parsed stm(c.stmt);
        EvalContext e;
        const sql::Options opt = options(c.session);
        dbs::ProcessedRecord rec;
        rec.record_id = thing("t:1");
        // The record is parsed anew for each case because a taken record is moved out, and nothing
        // of it could be used for the next row.
        rec.content.v =
            dbs::RecordContent::Value{std::make_shared<const Value>(parse_value(c.record))};
        rec.value_is_own = c.own;
        Result<std::optional<Value>> fast = doc::plain_select_output(e.ctx, opt, stm.view, rec);
        // There are three outcomes to tell apart: an error, an empty optional (left to the full
        // path) and a value (taken). No row expects an error, so that one ends the case at once.
        ASSERT_TRUE(fast.has_value()) << c.what << ": " << fast.error().message();
        EXPECT_EQ(fast->has_value(), c.taken) << c.what;
        // The content must still be a decoded value whichever way the case went. Its pointer is
        // checked only for a record that was not taken, as taking one may leave it empty.
        const auto* left = std::get_if<dbs::RecordContent::Value>(&rec.content.v);
        ASSERT_NE(left, nullptr) << c.what;
        if (!c.taken) {
            ASSERT_NE(left->value, nullptr) << c.what;
            // Both sides are rendered from parsed values, so spacing and key order in the case
            // text do not matter. The metadata field must still be there too: a fast path that
            // removed it before declining would fail here.
            EXPECT_EQ(left->value->to_string(), parse_value(c.record).to_string()) << c.what;
            return;
        }
        // The comparison needs its own document, since the fast path has consumed `rec` by now.
        // The definitions hide `secret`, yet the fast path is given none: the two texts agree for
        // kCurrent only if these sessions really are exempt from field permissions on the full
        // path.
        Document doc = make_doc("t:1", c.record, c.record);
        EXPECT_EQ(value_text(Result<Value>(std::move(**fast))),
                  value_text(doc::pluck(doc, secret_hidden(), e.ctx, opt, stm.view)))
            << c.what;
    };
    // Both captures are references into this frame, so a run has to be over before the loop moves
    // to the next case.
    for (const Case& c : cases) exe::run_on_big_stack([&] { run(c); });
}

// A WHERE condition the fast path decides gives what the full pipeline gives for the same
// record: the same row, or the same refusal. Generated records and conditions: every
// comparison, operands of every plain kind and of kinds that are not, on either side, with
// fields that are missing, AND chains, and parameters.
TEST(PlainSelect, DecidesConditionsAsThePipelineDoes) {
    // The seed is fixed, so a failure can be repeated. The standard fixes the numbers of
    // std::mt19937 but not those of the library's distributions, which is why `pick` uses a plain
    // remainder.
    std::mt19937 rng(20261217);
    // Gives 0 to n - 1, so n must not be zero. The slight bias of the remainder does not matter
    // for choosing cases.
    const auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    // 2, 2.0 and 2dec are one number in three kinds, so comparisons across number kinds come up.
    // NULL, NONE, the empty string and the empty array are there for the edges, and the array,
    // object and record id for operands that a simple comparison may not handle.
    const std::vector<std::string> values = {"1",
                                             "2",
                                             "2.0",
                                             "2dec",
                                             "-3",
                                             "1.5",
                                             "'a'",
                                             "'b'",
                                             "''",
                                             "true",
                                             "false",
                                             "NULL",
                                             "NONE",
                                             "d'2026-01-02T03:04:05Z'",
                                             "1s",
                                             "[1, 2]",
                                             "[]",
                                             "{ x: 1 }",
                                             "u'0190a2d0-0000-7000-8000-000000000000'",
                                             "t:1"};
    const std::vector<std::string> ops = {"=", "==", "!=", "<", "<=", ">", ">="};
    // `gone` is never written by `record`, so a condition on it always meets a missing field.
    const std::vector<std::string> fields = {"a", "b", "c", "gone"};
    const auto record = [&] {
        std::string r = "{ id: t:1";
        // Each field is left out one time in five, so `a`, `b` and `c` can be missing as well as
        // hold any of the values.
        for (const char* f : {"a", "b", "c"})
            if (pick(5) != 0) r += fmt::format(", {}: {}", f, values[pick(values.size())]);
        // Every record carries the metadata field, so a row that the fast path returns without
        // removing it differs from the pipeline's.
        return r + ", __: 'meta' }";
    };
    // A quarter of the operands are the parameter and a third of the comparisons have the field on
    // the right, as in `2 < a`, where a fast path that ignored the side would test `a < 2`. The
    // draws are separate statements because the order in which function arguments are evaluated is
    // not fixed, and another order would generate other cases.
    const auto comparison = [&]() -> std::string {
        const std::string f = fields[pick(fields.size())];
        const std::string v = pick(4) == 0 ? "$p" : values[pick(values.size())];
        const std::string op = ops[pick(ops.size())];
        return pick(3) == 0 ? fmt::format("{} {} {}", v, op, f) : fmt::format("{} {} {}", f, op, v);
    };
    size_t decided = 0;
    // The index only labels the trace. What a run does depends on the state of the generator, so
    // run 400 cannot be repeated by calling it alone: the runs before it must draw their numbers
    // first.
    auto run = [&](int i) {
        std::string cond = comparison();
        // Adds none, one or two further comparisons, so a condition has one to three parts.
        for (size_t k = pick(3); k > 0; --k) cond += " AND " + comparison();
        const std::string text = record();
        const std::string stmt = "SELECT * FROM t WHERE " + cond;
        SCOPED_TRACE(fmt::format("{}: {} over {}", i, stmt, text));
        Parsed stm(stmt);
        EvalContext e;
        // The parameter is bound in every run, whether or not the condition names it, and before
        // PlainSelect::of, which gets the context and may need the value. It can be an array or an
        // object, so a parameter is not always a plain operand.
        e.ctx.add_value("p", parse_value(values[pick(values.size())]));
        const sql::Options opt = options(pick(2) == 0 ? Session::Owner : Session::Unchecked);
        // Each path gets a record of its own: `output` may move the value out of the one it is
        // given, and the pipeline takes its record over.
        const auto make = [&] {
            dbs::ProcessedRecord rec;
            rec.record_id = thing("t:1");
            rec.content.v =
                dbs::RecordContent::Value{std::make_shared<const Value>(parse_value(text))};
            rec.value_is_own = true;
            return rec;
        };
        // The plan is made from the context, options and statement alone, before any record is
        // seen. What depends on the record is settled later by `output`, so a run can be left to
        // the pipeline at either of two points.
        std::optional<doc::PlainSelect> plain = doc::PlainSelect::of(e.ctx, opt, stm.view);
        // An operand that is not plain data leaves every record to the pipeline.
        if (!plain) return;
        dbs::ProcessedRecord rec = make();
        Result<std::optional<Value>> fast = plain->output(e.ctx, rec);
        const std::string full = value_text(Document::process(e.ctx, opt, stm.view, make()));
        // The first test is for success and the second for an empty optional. An error does not
        // enter this branch: it is a decision, namely the refusal of the row, and goes on to be
        // compared.
        if (fast && !fast->has_value()) {
            // Left to the pipeline, untouched.
            const auto* left = std::get_if<dbs::RecordContent::Value>(&rec.content.v);
            ASSERT_TRUE(left != nullptr && left->value != nullptr);
            EXPECT_EQ(left->value->to_string(), parse_value(text).to_string());
            return;
        }
        ++decided;
        // A refusal is turned into text like a row, so a condition that fails must be refused by
        // both paths in the same way, not merely by both.
        const std::string got = fast ? value_text(Result<Value>(std::move(**fast)))
                                     : value_text(Result<Value>(std::move(fast).error()));
        EXPECT_EQ(got, full);
    };
    // `decided` is raised inside the runs without any locking, which relies on them going one
    // after the other.
    for (int i = 0; i < 600; ++i) exe::run_on_big_stack([&] { run(i); });
    // Most records are decided here, not all left to the pipeline.
    EXPECT_GT(decided, 300u);
}

// A write's output of plain data that the document alone holds takes the current record
// instead of copying it, and gives what a copy gives; where the field permissions filter the
// output, the value is shared, evaluated or another view is shown, the record stays in place.
TEST(WriteOutput, TakesTheRecordOnlyWhereACopyWouldBeTheSame) {
    // `taken` is judged by what the document holds afterwards, and `shared` makes the test keep a
    // second reference to the value while the output is made.
    struct Case {
        const char* what;
        const char* stmt;
        Session session;
        const char* record;
        const char* expected;
        bool taken;
        bool shared = false;
    };
    // This is kCurrent without its top-level `__`. A moved record and a copied one must both give
    // exactly this text.
    const char* all = "{ a: 2, id: t:1, n: { __: 'kept' }, secret: 's2' }";
    // Every row runs with `secret` hidden by definition, but only the record user is filtered: its
    // output is a changed copy, so the record has to stay whole. The future is evaluated to 3 for
    // the output while the document keeps the unevaluated form.
    const std::vector<Case> cases = {
        {"create, owner", "CREATE t:1 SET a = 2", Session::Owner, kCurrent, all, true},
        {"return after", "UPDATE t:1 SET a = 2 RETURN AFTER", Session::Owner, kCurrent, all, true},
        {"checks off", "CREATE t:1 SET a = 2", Session::Unchecked, kCurrent, all, true},
        {"record user", "CREATE t:1 SET a = 2", Session::RecordUser, kCurrent,
         "{ a: 2, id: t:1, n: { __: 'kept' } }", false},
        {"return before", "UPDATE t:1 SET a = 2 RETURN BEFORE", Session::Owner, kCurrent,
         "{ a: 1, id: t:1, n: { __: 'kept' }, secret: 's1' }", false},
        {"return fields", "UPDATE t:1 SET a = 2 RETURN a", Session::Owner, kCurrent, "{ a: 2 }",
         false},
        {"a future", "UPDATE t:1 RETURN AFTER", Session::Owner, "{ f: <future> { 1 + 2 } }",
         "{ f: 3 }", false},
        {"a shared record", "CREATE t:1 SET a = 2", Session::Owner, kCurrent, all, false, true},
    };
    // Statements run on an engine thread, where the record is known to compute to itself.
    auto run = [](const Case& c) {
        Parsed stm(c.stmt);
        EvalContext e;
        Document doc = make_doc("t:1", kStored, c.record);
        // The second reference has to live until the output has been made. If it were dropped
        // earlier, the document would be the only holder again and the shared row would be taken.
        const std::shared_ptr<const Value> held =
            c.shared ? doc.current.doc.share_value() : nullptr;
        EXPECT_EQ(value_text(doc::pluck(doc, secret_hidden(), e.ctx, options(c.session), stm.view)),
                  c.expected)
            << c.what;
        // No record in the table is NONE itself, so NONE here can only mean that the value was
        // moved out.
        const Value left = doc.current.value();
        EXPECT_EQ(left.is_none(), c.taken) << c.what;
        if (!c.taken) {
            // The comparison is with the full case text, `__` included: stripping the metadata
            // field is for the output only and must not reach the record that stays.
            EXPECT_EQ(left.to_string(), parse_value(c.record).to_string()) << c.what;
        }
    };
    for (const Case& c : cases) exe::run_on_big_stack([&] { run(c); });
}

// A fixture of its own lets the same case type run against other definitions, since a suite is
// bound to the fixture and not to the parameter type.
class PluckWithHiddenField : public testing::TestWithParam<PluckCase> {};

TEST_P(PluckWithHiddenField, RecordUser) {
    EXPECT_EQ(pluck(GetParam(), secret_hidden()), GetParam().expected);
}

// In the Fields case a bare `secret` leaves no key at all, while `$before.secret AS old` keeps the
// key with the value NONE: the name `old` is not hidden, only what it would have shown.
// ReducedAfterIsNotEvaluated is the counterpart of AfterIsEvaluated, where an owner gets 3 for the
// same future. The owner case at the end shows that the session, and not the definition alone,
// causes the cut.
INSTANTIATE_TEST_SUITE_P(
    Forms, PluckWithHiddenField,
    testing::Values(PluckCase{"After", "UPDATE t:1 RETURN AFTER",
                              "{ a: 2, id: t:1, n: { __: 'kept' } }", Session::RecordUser},
                    PluckCase{"Before", "UPDATE t:1 RETURN BEFORE",
                              "{ a: 1, id: t:1, n: { __: 'kept' } }", Session::RecordUser},
                    PluckCase{"Fields", "UPDATE t:1 RETURN a, secret, $before.secret AS old",
                              "{ a: 2, old: NONE }", Session::RecordUser},
                    PluckCase{"SelectStar", "SELECT * FROM t",
                              "{ a: 2, id: t:1, n: { __: 'kept' } }", Session::RecordUser},
                    // A projection that brings the field back under its own name loses it again.
                    PluckCase{"SelectAliasOntoHiddenName", "SELECT a, 'copy' AS secret FROM t",
                              "{ a: 2 }", Session::RecordUser},
                    // The reduced current value is returned as it stands, not evaluated.
                    PluckCase{"ReducedAfterIsNotEvaluated", "UPDATE t:1 RETURN AFTER",
                              "{ f: <future> { 1 + 2 } }", Session::RecordUser, std::nullopt,
                              "{ f: <future> { 1 + 2 } }"},
                    PluckCase{"OwnerSeesIt", "UPDATE t:1 RETURN AFTER",
                              "{ a: 2, id: t:1, n: { __: 'kept' }, secret: 's2' }",
                              Session::Owner}),
    [](const auto& info) { return std::string(info.param.name); });

// The cases carry no record, because the test body fixes it: `a` is 1 as stored and 2 as it is
// now.
struct SelectPermissionCase {
    const char* name;
    std::string table;
    std::string stmt;
    Session session;
    std::string expected;

    friend void PrintTo(const SelectPermissionCase& c, std::ostream* os) { *os << c.name; }
};

class SelectPermission : public testing::TestWithParam<SelectPermissionCase> {};

TEST_P(SelectPermission, DecidesWhetherTheRecordIsShown) {
    const SelectPermissionCase& c = GetParam();
    Parsed stm(c.stmt);
    // With these two values a rule `a = 2` holds for the current record only and `a > 0` holds for
    // both, which is how the cases tell which of the two was judged. The DELETE cases also get a
    // current record, so judging a delete by it would let the row through and fail the test.
    Document doc = make_doc("t:1", "{ a: 1 }", "{ a: 2 }");
    EvalContext e;
    HeldDefinitions defs(table(c.table), fields({}));
    EXPECT_EQ(value_text(doc::pluck(doc, defs, e.ctx, options(c.session), stm.view)), c.expected);
}

// With the rule `a = 2`, RETURN BEFORE passes the check on the current record but may not show the
// stored one, so it gives NONE, and RETURN DIFF becomes one replacement of the whole value. With
// `a > 0` the stored record passes as well, and `{ a: 1 }` is shown. The same `a = 2` refuses a
// DELETE, whose stored `a` is 1.
INSTANTIATE_TEST_SUITE_P(
    Tables, SelectPermission,
    testing::Values(
        // Whatever the write did, a record the session may not read is not returned.
        SelectPermissionCase{"NoneHidesAnUpdate",
                             "DEFINE TABLE t PERMISSIONS FOR select NONE, FOR update FULL",
                             "UPDATE t:1 RETURN AFTER", Session::RecordUser, "ignored"},
        SelectPermissionCase{"NoneHidesADelete",
                             "DEFINE TABLE t PERMISSIONS FOR select NONE, FOR delete FULL",
                             "DELETE t:1 RETURN BEFORE", Session::RecordUser, "ignored"},
        SelectPermissionCase{"NoneDoesNotBindAnOwner", "DEFINE TABLE t PERMISSIONS NONE",
                             "UPDATE t:1 RETURN AFTER", Session::Owner, "{ a: 2 }"},
        // The record is shown by what it is now; as it was, only where the session could
        // select it as it was, and else as before a record the statement made.
        SelectPermissionCase{"ExpressionOnCurrent",
                             "DEFINE TABLE t PERMISSIONS FOR select WHERE a = 2",
                             "UPDATE t:1 RETURN BEFORE", Session::RecordUser, "NONE"},
        SelectPermissionCase{"DiffFromNothingWhereTheStoredRecordIsHidden",
                             "DEFINE TABLE t PERMISSIONS FOR select WHERE a = 2",
                             "UPDATE t:1 RETURN DIFF", Session::RecordUser,
                             "[{ op: 'replace', path: '/', value: { a: 2 } }]"},
        SelectPermissionCase{"BeforeWhereTheStoredRecordIsSelectable",
                             "DEFINE TABLE t PERMISSIONS FOR select WHERE a > 0",
                             "UPDATE t:1 RETURN BEFORE", Session::RecordUser, "{ a: 1 }"},
        SelectPermissionCase{"BeforeForAnOwner",
                             "DEFINE TABLE t PERMISSIONS FOR select WHERE a = 2",
                             "UPDATE t:1 RETURN $before AS b", Session::Owner, "{ b: { a: 1 } }"},
        // A delete is judged by the record as it was stored.
        SelectPermissionCase{"ExpressionOnStoredForDelete",
                             "DEFINE TABLE t PERMISSIONS FOR select WHERE a = 2",
                             "DELETE t:1 RETURN BEFORE", Session::RecordUser, "ignored"},
        SelectPermissionCase{"ExpressionRunsWithoutChecks",
                             "DEFINE TABLE t PERMISSIONS FOR select WHERE fn::perms() = false",
                             "SELECT * FROM t", Session::RecordUser, "{ a: 2 }"},
        // The output check applies the select permission only: RETURN NULL still needs it.
        SelectPermissionCase{"NullNeedsSelect", "DEFINE TABLE t PERMISSIONS FOR select NONE",
                             "UPDATE t:1 RETURN NULL", Session::RecordUser, "ignored"}),
    [](const auto& info) { return std::string(info.param.name); });

// One text serves as both the stored and the current record, so `$before` and the bare fields
// start from the same data and any difference comes from the filtering.
struct FieldFilterCase {
    const char* name;
    std::vector<std::string> fields;
    std::string stmt;
    std::string current;
    std::string expected;

    friend void PrintTo(const FieldFilterCase& c, std::ostream* os) { *os << c.name; }
};

class OutputFieldFilter : public testing::TestWithParam<FieldFilterCase> {};

TEST_P(OutputFieldFilter, RecordUser) {
    const FieldFilterCase& c = GetParam();
    Parsed stm(c.stmt);
    Document doc = make_doc("t:1", c.current, c.current);
    EvalContext e;
    // The table permission is FULL, so a member missing from the output was cut by a field
    // definition or by OMIT.
    HeldDefinitions defs(table("DEFINE TABLE t PERMISSIONS FULL"), fields(c.fields));
    EXPECT_EQ(value_text(doc::pluck(doc, defs, e.ctx, options(Session::RecordUser), stm.view)),
              c.expected);
}

// In ProjectedElementsAreCutOnce the junk element goes and 'hx_1234' is hidden, so `items[1]` of
// the view is the public card. Position 1 of the record is the card with the hidden pin, and a
// second cut by position would wrongly remove `p`. In ValueIsReadFromTheRecord the output `a` is
// 2, taken from `b`, yet it is kept because the rule sees the record's own `a`, which is 1.
INSTANTIATE_TEST_SUITE_P(
    Definitions, OutputFieldFilter,
    testing::Values(
        FieldFilterCase{"ReturnFalseCuts",
                        {"DEFINE FIELD a ON t PERMISSIONS FOR select WHERE { RETURN false; }"},
                        "SELECT * FROM t",
                        "{ a: 1, b: 2 }",
                        "{ b: 2 }"},
        FieldFilterCase{"ReturnTrueKeeps",
                        {"DEFINE FIELD a ON t PERMISSIONS FOR select WHERE { RETURN true; }"},
                        "SELECT * FROM t",
                        "{ a: 1, b: 2 }",
                        "{ a: 1, b: 2 }"},
        // $value comes from the current record, also under a projection's alias.
        FieldFilterCase{"ValueIsReadFromTheRecord",
                        {"DEFINE FIELD a ON t PERMISSIONS FOR select WHERE $value = 1"},
                        "SELECT b AS a FROM t",
                        "{ a: 1, b: 2 }",
                        "{ a: 2 }"},
        FieldFilterCase{"EveryMemberOnItsOwn",
                        {"DEFINE FIELD meta.* ON t PERMISSIONS FOR select WHERE $value != 'x'"},
                        "SELECT * FROM t",
                        "{ meta: { a: 'x', b: 'y', c: 'x' } }",
                        "{ meta: { b: 'y' } }"},
        // A projection of the cut view is not cut again: an element's position there is not
        // its position in the record.
        FieldFilterCase{"ProjectedElementsAreCutOnce",
                        {"DEFINE FIELD items[*] ON t PERMISSIONS FOR select WHERE $value.kind != "
                         "'junk'",
                         "DEFINE FIELD items[*].pin ON t PERMISSIONS FOR select WHERE $value = "
                         "NONE OR $value = 'public'"},
                        "SELECT items, items[1].pin AS p FROM t",
                        "{ items: [{ kind: 'junk' }, { kind: 'card', pin: 'hx_1234' }, { kind: "
                        "'card', pin: 'public' }] }",
                        "{ items: [{ kind: 'card' }, { kind: 'card', pin: 'public' }], p: "
                        "'public' }"},
        FieldFilterCase{"ReturnedElementsAreCutOnce",
                        {"DEFINE FIELD tags[*] ON t PERMISSIONS FOR select WHERE $value.public = "
                         "true"},
                        "UPDATE t:1 RETURN tags, $before.tags AS old",
                        "{ tags: [{ public: false, v: 'x' }, { public: true, v: 'y' }] }",
                        "{ old: [{ public: true, v: 'y' }], tags: [{ public: true, v: 'y' }] }"},
        FieldFilterCase{"OmitAfterPermissions",
                        {"DEFINE FIELD a ON t PERMISSIONS FOR select NONE"},
                        "SELECT * OMIT b FROM t",
                        "{ a: 1, b: 2, c: 3 }",
                        "{ c: 3 }"}),
    [](const auto& info) { return std::string(info.param.name); });

// A statement that neither reads nor writes records has to be declined rather than fall through to
// some default output.
TEST(Pluck, StatementsWithoutRecordOutputGiveNone) {
    Parsed stm("INFO FOR DB");
    Document doc = make_doc("t:1", "{ a: 1 }", "{ a: 1 }");
    EvalContext e;
    EXPECT_EQ(
        value_text(doc::pluck(doc, HeldDefinitions(), e.ctx, options(Session::Owner), stm.view)),
        "ignored");
}

}  // namespace
}  // namespace check_test
