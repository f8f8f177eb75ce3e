/*
 * Pins three things about the tree types: the steps a destructure entry expands to, the values a
 * freshly built definition or clause starts with, and the independence of copies. The copy tests
 * follow one pattern: build a tree, copy it, change the original through its variants and boxes,
 * then look for the old content in the copy. Small helpers open the variants, and they expect the
 * alternative they name to be the one held.
 */
#include "engine/sql/syntax/syntax_tree.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

namespace engine::sql {
namespace syntax_tree_test {

Part field(std::string name) {
    return Part{Part::Field{std::move(name)}};
}

// std::get throws if the part is not a field. The returned reference points into p, so p must
// outlive its use.
const std::string& field_name(const Part& p) {
    return std::get<Part::Field>(p.v).name;
}

// ---- DestructurePart::path ----

TEST(DestructurePartPath, AllIsTheFieldThenAll) {
    DestructurePart e{DestructurePart::All{"a"}};
    auto steps = e.path();
    // Fatal, because the lines below index both steps.
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(field_name(steps[0]), "a");
    EXPECT_TRUE(std::holds_alternative<Part::All>(steps[1].v));
}

// A plain field adds no second step, unlike the All form above.
TEST(DestructurePartPath, FieldIsTheFieldAlone) {
    DestructurePart e{DestructurePart::Field{"b"}};
    auto steps = e.path();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(field_name(steps[0]), "b");
}

// The alias "x" is not a fallback: with an empty idiom the result is empty rather than a step
// named x.
TEST(DestructurePartPath, AliasedWithAnEmptyIdiomIsNoStep) {
    DestructurePart e{DestructurePart::Aliased{"x", Idiom{}}};
    EXPECT_TRUE(e.path().empty());
}

TEST(DestructurePartPath, AliasedCopiesTheIdiomSteps) {
    // Builds a[2] under the alias x. The steps come from the idiom alone, so x must not show up
    // among them.
    DestructurePart e{DestructurePart::Aliased{
        "x", Idiom{std::vector<Part>{field("a"), Part{Part::Index{Number(int64_t{2})}}}}}};
    auto steps = e.path();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(field_name(steps[0]), "a");
    ASSERT_TRUE(std::holds_alternative<Part::Index>(steps[1].v));
    EXPECT_EQ(std::get<Part::Index>(steps[1].v).index.int_value(), 2);

    // The steps are copies: changing them leaves the entry as it was.
    std::get<Part::Field>(steps[0].v).name = "changed";
    const auto& kept = std::get<DestructurePart::Aliased>(e.v).path.parts;
    EXPECT_EQ(field_name(kept[0]), "a");
}

// The nested entries are not flattened: c with the entries d and e gives two steps, the field c
// and one Destructure step that holds both entries in order.
TEST(DestructurePartPath, DestructureIsTheFieldThenTheNestedEntries) {
    DestructurePart e{DestructurePart::Destructure{"c",
                                                   {DestructurePart{DestructurePart::Field{"d"}},
                                                    DestructurePart{DestructurePart::All{"e"}}}}};
    auto steps = e.path();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(field_name(steps[0]), "c");
    ASSERT_TRUE(std::holds_alternative<Part::Destructure>(steps[1].v));
    const auto& nested = std::get<Part::Destructure>(steps[1].v).parts;
    ASSERT_EQ(nested.size(), 2u);
    EXPECT_EQ(std::get<DestructurePart::Field>(nested[0].v).field, "d");
    EXPECT_EQ(std::get<DestructurePart::All>(nested[1].v).field, "e");
}

// ---- Defaults of freshly built definitions ----

bool all_full(const Permissions& p) {
    return std::holds_alternative<Permission::Full>(p.select.v) &&
           std::holds_alternative<Permission::Full>(p.create.v) &&
           std::holds_alternative<Permission::Full>(p.update.v) &&
           std::holds_alternative<Permission::Full>(p.delete_.v);
}

// This is not the opposite of all_full: a mix of full and none makes both helpers return false.
bool all_none(const Permissions& p) {
    return std::holds_alternative<Permission::None>(p.select.v) &&
           std::holds_alternative<Permission::None>(p.create.v) &&
           std::holds_alternative<Permission::None>(p.update.v) &&
           std::holds_alternative<Permission::None>(p.delete_.v);
}

// Tables start closed while fields, functions and params start with full permissions, so a change
// to a shared default would break one of these tests.
TEST(DefinitionDefaults, TableIsSchemalessAnyWithNoPermissions) {
    DefineTableStatement t;
    EXPECT_FALSE(t.full);
    EXPECT_FALSE(t.drop);
    EXPECT_TRUE(std::holds_alternative<TableType::Any>(t.kind.v));
    EXPECT_TRUE(all_none(t.permissions));
    EXPECT_EQ(t.cache_fields_ts, Uuid::nil());
    EXPECT_EQ(t.cache_indexes_ts, Uuid::nil());
}

TEST(DefinitionDefaults, FieldHasFullPermissionsAndNoLimit) {
    // The limit is checked in two places: its level is No and its role is absent.
    DefineFieldStatement f;
    EXPECT_TRUE(all_full(f.permissions));
    EXPECT_TRUE(std::holds_alternative<Level::No>(f.auth_limit.level.v));
    EXPECT_FALSE(f.auth_limit.role.has_value());
}

TEST(DefinitionDefaults, FunctionAndParamAreOpenToEverybody) {
    DefineFunctionStatement fn;
    EXPECT_TRUE(std::holds_alternative<Permission::Full>(fn.permissions.v));
    EXPECT_TRUE(std::holds_alternative<Level::No>(fn.auth_limit.level.v));
    DefineParamStatement p;
    EXPECT_TRUE(std::holds_alternative<Permission::Full>(p.permissions.v));
    EXPECT_TRUE(p.value.is_none());
}

TEST(DefinitionDefaults, EventAlwaysFires) {
    DefineEventStatement e;
    // Guards the next line, where get_if would return null if the value held something other than
    // a bool.
    ASSERT_TRUE(e.when.is<bool>());
    EXPECT_TRUE(*e.when.get_if<bool>());
    EXPECT_TRUE(e.then.items.empty());
}

TEST(DefinitionDefaults, ReferenceIgnoresDeletion) {
    Reference r;
    EXPECT_TRUE(std::holds_alternative<ReferenceDeleteStrategy::Ignore>(r.on_delete.v));
}

TEST(DefinitionDefaults, IndexParameters) {
    DefineIndexStatement ix;
    EXPECT_TRUE(std::holds_alternative<Index::Idx>(ix.index.v));

    SearchParams s;
    EXPECT_EQ(s.az, "like");
    ASSERT_TRUE(std::holds_alternative<Scoring::Bm>(s.sc.v));
    // The float comparison allows a few units in the last place, and the expected literals are
    // floats to match the members.
    EXPECT_FLOAT_EQ(std::get<Scoring::Bm>(s.sc.v).k1, 1.2f);
    EXPECT_FLOAT_EQ(std::get<Scoring::Bm>(s.sc.v).b, 0.75f);
    EXPECT_EQ(s.doc_ids_order, 100u);
    EXPECT_EQ(s.terms_cache, 100u);

    MTreeParams m;
    EXPECT_TRUE(std::holds_alternative<Distance::Euclidean>(m.distance.v));
    EXPECT_EQ(m.vector_type, VectorType::F64);
    EXPECT_EQ(m.capacity, 40);
    EXPECT_EQ(m.mtree_cache, 100u);

    HnswParams h;
    EXPECT_TRUE(std::holds_alternative<Distance::Euclidean>(h.distance.v));
    EXPECT_EQ(h.vector_type, VectorType::F32);
    EXPECT_EQ(h.m, 12);
    EXPECT_EQ(h.m0, 24);
    EXPECT_EQ(h.ef_construction, 150);
    ASSERT_TRUE(h.ml.is_float());
    // One divided by the natural logarithm of 12 is about 0.402, and 12 is also the default of m
    // checked above. Changing that default means looking at this value as well.
    EXPECT_DOUBLE_EQ(h.ml.float_value(), 1.0 / std::log(12.0));
}

TEST(DefinitionDefaults, UserIsAViewerWithOneHourTokens) {
    DefineUserStatement u;
    EXPECT_TRUE(u.hash.empty());
    ASSERT_EQ(u.roles.size(), 1u);
    EXPECT_EQ(u.roles[0], "Viewer");
    // Token and session lifetimes are separate optionals: the token has a value by default, 3600
    // seconds, while the session has none.
    ASSERT_TRUE(u.duration.token.has_value());
    EXPECT_EQ(*u.duration.token, Duration::from_secs(3600));
    EXPECT_FALSE(u.duration.session.has_value());
}

TEST(DefinitionDefaults, AccessIsARecordAccessWithSymmetricTokens) {
    DefineAccessStatement a;
    EXPECT_TRUE(std::holds_alternative<Base::Root>(a.base.v));
    ASSERT_TRUE(std::holds_alternative<RecordAccess>(a.kind.v));
    const auto& rec = std::get<RecordAccess>(a.kind.v);
    EXPECT_FALSE(rec.signup.has_value());
    EXPECT_FALSE(rec.signin.has_value());
    EXPECT_FALSE(rec.bearer.has_value());
    ASSERT_TRUE(std::holds_alternative<JwtAccessVerifyKey>(rec.jwt.verify.v));
    // The verifying and the issuing side each store their own algorithm. They are checked
    // separately because tokens issued under one algorithm would not verify under another.
    EXPECT_EQ(std::get<JwtAccessVerifyKey>(rec.jwt.verify.v).alg, Algorithm::Hs512);
    ASSERT_TRUE(rec.jwt.issue.has_value());
    EXPECT_EQ(rec.jwt.issue->alg, Algorithm::Hs512);
    // 2592000 seconds are 30 days of 86400 seconds.
    EXPECT_EQ(a.duration.grant, Duration::from_secs(2592000));
    EXPECT_EQ(a.duration.token, Duration::from_secs(3600));
    EXPECT_FALSE(a.duration.session.has_value());
}

TEST(ClauseDefaults, OrderIsAscending) {
    Order o;
    // True stands for ascending here, so the flag has to be set by default rather than left false.
    EXPECT_TRUE(o.direction);
    EXPECT_FALSE(o.collate);
    EXPECT_FALSE(o.numeric);
}

// ---- Deep copies ----

SelectStatement select_from(std::string table) {
    // Fills a field list, a target and a condition, so a copy has nested vectors and an optional
    // to carry over. The table name is what tells one statement from another in the tests below.
    SelectStatement s;
    s.expr.items.push_back(Field{Field::All{}});
    s.what.items.push_back(Value(Table{std::move(table)}));
    s.cond = Cond{Value(Idiom{std::vector<Part>{field("uid")}})};
    return s;
}

// Expects a boxed subquery holding a select whose first target is a table; any other shape would
// dereference null or throw. The first star follows the pointer from get_if, the second opens the
// box. The result refers into v.
const std::string& first_target(const Value& v) {
    const auto& sub = **v.get_if<Box<Subquery>>();
    return std::get<SelectStatement>(sub.v).what.items[0].get_if<Table>()->name;
}

TEST(SyntaxTreeCopy, SubqueryHoldingASelectCopiesIndependently) {
    Value original(Box<Subquery>(Subquery{select_from("suite")}));
    Value copy = original;

    // Binds a reference through the box, so the two writes below land in original itself and not
    // in a temporary.
    auto& sel = std::get<SelectStatement>((*original.get_if<Box<Subquery>>())->v);
    sel.what.items[0] = Value(Table{"test"});
    sel.cond.reset();

    // Shows that the write reached the original; without it, an unchanged copy would prove
    // nothing.
    EXPECT_EQ(first_target(original), "test");
    EXPECT_EQ(first_target(copy), "suite");
    const auto& kept = std::get<SelectStatement>((*copy.get_if<Box<Subquery>>())->v);
    ASSERT_TRUE(kept.cond.has_value());
    EXPECT_EQ(field_name(kept.cond->value.get_if<Idiom>()->parts[0]), "uid");
}

TEST(SyntaxTreeCopy, QueryAndBlockCopyIndependently) {
    Query q;
    q.statements.push_back(Statement{select_from("a")});
    Block body;
    // The select sits inside a block, inside a loop, inside the query, so the copy has to reach
    // down through three levels.
    body.entries.push_back(Entry{select_from("b")});
    ForeachStatement loop{Param{"x"}, Value(Array{}), body};
    q.statements.push_back(Statement{std::move(loop)});

    Query copy = q;
    // Changes a nested vector and a plain flag, one in each statement, after the copy was taken.
    std::get<ForeachStatement>(q.statements[1].v).block.entries.clear();
    std::get<SelectStatement>(q.statements[0].v).only = true;

    ASSERT_EQ(copy.statements.size(), 2u);
    EXPECT_FALSE(std::get<SelectStatement>(copy.statements[0].v).only);
    const auto& kept = std::get<ForeachStatement>(copy.statements[1].v).block;
    ASSERT_EQ(kept.entries.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<SelectStatement>(kept.entries[0].v));
}

TEST(SyntaxTreeCopy, GraphStepInsideAnIdiomCopiesIndependently) {
    Graph g;
    g.dir = Dir::Out;
    g.what.items.push_back(GraphSubject{GraphSubject::Table{Table{"likes"}}});
    // The graph is moved into a box before the copy is made, so the box is the only link by which
    // the two idioms could share it.
    Idiom path{std::vector<Part>{field("a"), Part{Box<Graph>(std::move(g))}}};

    Idiom copy = path;
    // If copying the idiom shared the box, this would also empty the list that the copy sees.
    std::get<Box<Graph>>(path.parts[1].v)->what.items.clear();

    const auto& kept = *std::get<Box<Graph>>(copy.parts[1].v);
    EXPECT_EQ(kept.dir, Dir::Out);
    ASSERT_EQ(kept.what.items.size(), 1u);
    EXPECT_EQ(std::get<GraphSubject::Table>(kept.what.items[0].v).table.name, "likes");
}

}  // namespace syntax_tree_test
}  // namespace engine::sql
