// Field-permission reduction: a view cut down to the fields the session may see, and the
// reduced views of a document.

#include <ostream>

#include "tests/engine/dbs/doc/check_test_util.hpp"

namespace check_test {
namespace {

// One row of the reduction table. The record and the expected result are kept as text, so a case
// reads like the statement language and a mismatch prints both sides in full.
struct ReduceCase {
    // Becomes part of the test's name through the generator at the end of the instantiation, so it
    // must be unique among the rows and made only of characters googletest accepts in a name, with
    // no spaces or dashes.
    const char* name;
    // Order matters here: definitions are handed over in this order, and some rows exist only to
    // show that swapping an element's definition with that of its field gives the same result.
    std::vector<std::string> fields;
    std::string value;
    // Compared with the printed form of the reduced value, so spacing counts: an object that lost
    // its last field prints as `{  }`, with two spaces.
    std::string expected;

    // Found by googletest through argument-dependent lookup. Without it a failing row would be
    // printed as the raw bytes of the struct instead of its name.
    friend void PrintTo(const ReduceCase& c, std::ostream* os) { *os << c.name; }
};

class Reduce : public testing::TestWithParam<ReduceCase> {};

// Runs one reduction for a record user and checks two things: what the returned view holds, and
// that the view passed in was not cut along with it.
TEST_P(Reduce, View) {
    const ReduceCase& c = GetParam();
    // The same text serves as stored and current value, so a row does not depend on which of the
    // two a condition reads.
    Document doc = make_doc("t:1", c.value, c.value);
    EvalContext e;
    HeldDefinitions defs(table("DEFINE TABLE t"), fields(c.fields));
    auto r =
        doc::reduce_by_field_permissions(defs, e.ctx, options(Session::RecordUser), doc.current);
    // Must be an ASSERT: the next lines dereference the result, which is undefined when it holds
    // an error.
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->value().to_string(), c.expected);
    // The input view keeps every field.
    EXPECT_EQ(doc.current.value().to_string(), parse_value(c.value).to_string());
}

// Rows with several definitions show that matching goes by the original record. In
// APositionIsTheRecordsOwn the first definition drops 'x' at position 1, and `tags[2]` still means
// 'b', not the 'c' that has moved there, which leaves ['a', 'c']. In ElementsOfElements the junk
// item goes whole; in the next one both 'shut' subs go, { v: 70 } passes the `lvl` test because it
// has no `lvl`, then loses its `v` to the limit of 50 and stays as an empty object.
INSTANTIATE_TEST_SUITE_P(
    Definitions, Reduce,
    testing::Values(
        ReduceCase{"NoDefinitions", {}, "{ a: 1, b: { c: 2 } }", "{ a: 1, b: { c: 2 } }"},
        ReduceCase{"NoneRemoves",
                   {"DEFINE FIELD a ON t PERMISSIONS FOR select NONE"},
                   "{ a: 1, b: 2 }",
                   "{ b: 2 }"},
        ReduceCase{"FullKeeps",
                   {"DEFINE FIELD a ON t PERMISSIONS FULL"},
                   "{ a: 1, b: 2 }",
                   "{ a: 1, b: 2 }"},
        ReduceCase{"NestedField",
                   {"DEFINE FIELD b.c ON t PERMISSIONS FOR select NONE"},
                   "{ b: { c: 2, d: 3 } }",
                   "{ b: { d: 3 } }"},
        ReduceCase{"MissingFieldIsNoMatter",
                   {"DEFINE FIELD z ON t PERMISSIONS FOR select NONE"},
                   "{ a: 1 }",
                   "{ a: 1 }"},
        // Each element is judged on its own value; removing one must not shift the judgement
        // onto its neighbours.
        ReduceCase{"EveryArrayElementOnItsOwn",
                   {"DEFINE FIELD tags.* ON t PERMISSIONS FOR select WHERE $value != 'x'"},
                   "{ tags: ['a', 'x', 'x', 'b', 'x'] }",
                   "{ tags: ['a', 'b'] }"},
        ReduceCase{"FieldOfEveryElement",
                   {"DEFINE FIELD items.*.cost ON t PERMISSIONS FOR select WHERE $value < 10"},
                   "{ items: [{ cost: 5 }, { cost: 50 }, { cost: 7 }] }",
                   "{ items: [{ cost: 5 }, {  }, { cost: 7 }] }"},
        // The current document is the input view: a field an earlier definition cut is still
        // seen there.
        ReduceCase{"ExpressionSeesCutFields",
                   {"DEFINE FIELD secret ON t PERMISSIONS FOR select NONE",
                    "DEFINE FIELD shown ON t PERMISSIONS FOR select WHERE secret = 1"},
                   "{ secret: 1, shown: 2 }",
                   "{ shown: 2 }"},
        // A path under one that an earlier definition refused goes with it, unjudged.
        ReduceCase{"LaterNameMeetsEarlierCut",
                   {"DEFINE FIELD a ON t PERMISSIONS FOR select NONE",
                    "DEFINE FIELD a.b ON t PERMISSIONS FOR select WHERE { THROW 'no'; }"},
                   "{ a: { b: 1 }, c: 2 }",
                   "{ c: 2 }"},
        // Each element and each field inside it is judged by its own value in the record,
        // whatever earlier definitions removed, and whichever comes first.
        ReduceCase{"ElementsThenTheirFields",
                   {"DEFINE FIELD items[*] ON t PERMISSIONS FOR select WHERE $value.kind != 'junk'",
                    "DEFINE FIELD items[*].pin ON t PERMISSIONS FOR select WHERE $value = NONE OR "
                    "$value = 'public'"},
                   "{ items: [{ kind: 'junk' }, { kind: 'card', pin: 'hx_1234' }, { kind: 'card', "
                   "pin: 'public' }] }",
                   "{ items: [{ kind: 'card' }, { kind: 'card', pin: 'public' }] }"},
        ReduceCase{
            "FieldsThenTheirElements",
            {"DEFINE FIELD items[*].pin ON t PERMISSIONS FOR select WHERE $value = NONE OR "
             "$value = 'public'",
             "DEFINE FIELD items[*] ON t PERMISSIONS FOR select WHERE $value.kind != 'junk'"},
            "{ items: [{ kind: 'junk', pin: 'x' }, { kind: 'card', pin: 'hx_1234' }, { "
            "kind: 'card', pin: 'public' }] }",
            "{ items: [{ kind: 'card' }, { kind: 'card', pin: 'public' }] }"},
        ReduceCase{"AnElementAfterARemovedOne",
                   {"DEFINE FIELD tags[*] ON t PERMISSIONS FOR select WHERE $value.public = true"},
                   "{ tags: [{ public: false, v: 'x' }, { public: true, v: 'y' }] }",
                   "{ tags: [{ public: true, v: 'y' }] }"},
        // Arrays inside elements, `[*]` at two depths.
        ReduceCase{
            "ElementsOfElements",
            {"DEFINE FIELD items[*] ON t PERMISSIONS FOR select WHERE $value.kind != 'junk'",
             "DEFINE FIELD items[*].subs[*] ON t PERMISSIONS FOR select WHERE $value.lvl != "
             "'shut'",
             "DEFINE FIELD items[*].subs[*].v ON t PERMISSIONS FOR select WHERE $value < 50"},
            "{ items: [{ kind: 'junk', subs: [{ v: 1 }] }, { kind: 'card', subs: [{ lvl: "
            "'shut', v: 1 }, { v: 70 }, { lvl: 'shut' }, { lvl: 'open', v: 3 }] }, { kind: "
            "'card', subs: [{ v: 99 }, { v: 2 }] }] }",
            "{ items: [{ kind: 'card', subs: [{  }, { lvl: 'open', v: 3 }] }, { kind: "
            "'card', subs: [{  }, { v: 2 }] }] }"},
        // A position names the record's element, not the one that comes to stand there.
        ReduceCase{"APositionIsTheRecordsOwn",
                   {"DEFINE FIELD tags[*] ON t PERMISSIONS FOR select WHERE $value != 'x'",
                    "DEFINE FIELD tags[2] ON t PERMISSIONS FOR select NONE"},
                   "{ tags: ['a', 'x', 'b', 'c'] }",
                   "{ tags: ['a', 'c'] }"},
        ReduceCase{"ExpressionRunsWithoutChecks",
                   {"DEFINE FIELD a ON t PERMISSIONS FOR select WHERE fn::perms() = false"},
                   "{ a: 1 }",
                   "{ a: 1 }"}),
    [](const auto& info) { return std::string(info.param.name); });

// The pair holds the text placed after WHERE and whether field `a` survives it.
class ReduceTruthiness : public testing::TestWithParam<std::pair<const char*, bool>> {};

// A condition need not give a boolean: its result is judged by truthiness, and a falsy one removes
// the field without raising an error.
TEST_P(ReduceTruthiness, KeepsOnlyWhenTruthy) {
    const auto& [result, kept] = GetParam();
    Document doc = make_doc("t:1", "{ a: 1 }", "{ a: 1 }");
    EvalContext e;
    HeldDefinitions defs(
        table("DEFINE TABLE t"),
        fields({std::string("DEFINE FIELD a ON t PERMISSIONS FOR select WHERE ") + result}));
    auto r =
        doc::reduce_by_field_permissions(defs, e.ctx, options(Session::RecordUser), doc.current);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // The expression is added to the message because this suite has no name generator, so its
    // tests are only numbered.
    EXPECT_EQ(r->value().to_string(), kept ? "{ a: 1 }" : "{  }") << result;
}

// The two block rows show that RETURN inside a condition supplies its value, which is then judged
// like a plain one: 1 keeps the field, false cuts it.
INSTANTIATE_TEST_SUITE_P(Results, ReduceTruthiness,
                         testing::Values(std::pair{"'yes'", true}, std::pair{"true", true},
                                         std::pair{"{ RETURN 1; }", true}, std::pair{"0", false},
                                         std::pair{"''", false}, std::pair{"NONE", false},
                                         std::pair{"NULL", false},
                                         std::pair{"{ RETURN false; }", false}));

// A plain TEST can share the name Reduce with the parameterized suite because that one is
// registered as Definitions/Reduce. A filter of `Reduce.*` therefore runs only the plain tests.
TEST(Reduce, KeepsTheViewsRecordIdAndIndexInfoAndOwnsItsCopy) {
    Document doc = make_doc("t:1", "{ a: 1 }", "{ a: 1 }");
    EvalContext e;
    // With no field definitions nothing is cut, so this checks that a separate copy is made even
    // when the reduced value equals the input.
    HeldDefinitions defs(table("DEFINE TABLE t"), fields({}));
    // Passes the stored view, where the other tests pass the current one: the reduction works on
    // whichever view it is given.
    auto r =
        doc::reduce_by_field_permissions(defs, e.ctx, options(Session::RecordUser), doc.stored);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->rid, doc.stored.rid);
    EXPECT_EQ(r->ir, doc.stored.ir);
    // Sharing the reduced copy hands out a new allocation, not the stored value.
    EXPECT_NE(r->doc.share_value().get(), doc.stored.doc.share_value().get());
}

// An error in a condition counts neither as a refusal nor as a pass; the caller gets no view at
// all. The same THROW does no harm in LaterNameMeetsEarlierCut, since there the parent is already
// refused and the condition never runs.
TEST(Reduce, AFailingExpressionFailsTheReduction) {
    Document doc = make_doc("t:1", "{ a: 1 }", "{ a: 1 }");
    EvalContext e;
    HeldDefinitions defs(
        table("DEFINE TABLE t"),
        fields({"DEFINE FIELD a ON t PERMISSIONS FOR select WHERE { THROW 'no'; }"}));
    auto r =
        doc::reduce_by_field_permissions(defs, e.ctx, options(Session::RecordUser), doc.current);
    // The message checked below carries neither the thrown text 'no' nor the field's value 1.
    ASSERT_FALSE(r.has_value());
    // What the condition failed on is the value it was to judge: the field alone is named.
    EXPECT_EQ(r.error().message(),
              "Found an error in the field `a`, with record `t:1`, but the error would show a "
              "value that the session may not see");
}

// One call that fills a document's reduced views, with the outcome expected for both views,
// including one that was not asked for.
struct ViewsCase {
    const char* name;
    Session session;
    // Null makes a document without a record id.
    const char* rid;
    doc::ReducedTarget target;
    // Used twice: as the expected return value, and to choose whether the test supplies any
    // definitions.
    bool reduced;
    // When the stored view is not reduced, this is its full text: in CurrentOnly it still shows
    // `secret`.
    std::string stored_reduced;
    std::string current_reduced;

    friend void PrintTo(const ViewsCase& c, std::ostream* os) { *os << c.name; }
};

class ReducedViews : public testing::TestWithParam<ViewsCase> {};

TEST_P(ReducedViews, Compute) {
    const ViewsCase& c = GetParam();
    // The two values differ in `a` and in `secret`, so a mix-up of stored and current would show
    // in the printed text.
    Document doc = make_doc(c.rid, "{ a: 1, secret: 1 }", "{ a: 2, secret: 2 }");
    EvalContext e;
    // Sessions that need no checks and records without id must read nothing.
    HeldDefinitions defs = c.reduced
                               ? HeldDefinitions(table("DEFINE TABLE t"),
                                                 fields({"DEFINE FIELD secret ON t PERMISSIONS "
                                                         "FOR select NONE"}))
                               : HeldDefinitions();
    auto r = doc::compute_reduced_views(doc, defs, e.ctx, options(c.session), c.target);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // The result wraps a bool, so having a value and being true are separate matters: a successful
    // call that had nothing to reduce holds false.
    EXPECT_EQ(*r, c.reduced);
    // Both views are read whatever the target was, which pins down that an unreduced one reads as
    // the original instead of being empty.
    EXPECT_EQ(doc.stored_reduced.value().to_string(), c.stored_reduced);
    EXPECT_EQ(doc.current_reduced.value().to_string(), c.current_reduced);
}

// StoredOnly shows the split: the stored view loses `secret` and prints { a: 1 }, while the
// current one keeps { a: 2, secret: 2 }, though the call returns true. The last two rows take away
// one condition each, the checked session or the record id, and either is enough for false.
INSTANTIATE_TEST_SUITE_P(
    Targets, ReducedViews,
    testing::Values(ViewsCase{"Both", Session::RecordUser, "t:1", doc::ReducedTarget::Both, true,
                              "{ a: 1 }", "{ a: 2 }"},
                    ViewsCase{"StoredOnly", Session::RecordUser, "t:1", doc::ReducedTarget::Stored,
                              true, "{ a: 1 }", "{ a: 2, secret: 2 }"},
                    ViewsCase{"CurrentOnly", Session::RecordUser, "t:1",
                              doc::ReducedTarget::Current, true, "{ a: 1, secret: 1 }", "{ a: 2 }"},
                    ViewsCase{"OwnerNeedsNone", Session::Owner, "t:1", doc::ReducedTarget::Both,
                              false, "{ a: 1, secret: 1 }", "{ a: 2, secret: 2 }"},
                    ViewsCase{"NoRecordIdNeedsNone", Session::RecordUser, nullptr,
                              doc::ReducedTarget::Both, false, "{ a: 1, secret: 1 }",
                              "{ a: 2, secret: 2 }"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace check_test
