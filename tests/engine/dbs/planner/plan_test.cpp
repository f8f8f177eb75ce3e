// The plan builder over condition trees that carry index options: ranges widened over one
// index, compound indexes, unions of several indexes and the order option.

#include "engine/dbs/planner/plan.hpp"
#include "tests/engine/dbs/planner/planner_test_util.hpp"

namespace planner_test {
namespace {

// Tests name these indexes by position: 0 is ix_a, 1 is ix_b, 2 is ix_bc. Changing the order
// changes what leaf and each IndexRef{..., n} below points to. Each call makes a new list.
auto indexes() {
    return std::make_shared<const IndexList>(IndexList{
        index("ix_a", "t", {"a"}), index("ix_b", "t", {"b"}), index("ix_bc", "t", {"b", "c"})});
}

// The operator comes from the parser, so tests can spell it as a query does: ">=" is parsed as "a
// >= 1" and the binary expression's operator is taken out. The text must be a binary operator,
// since neither the expression pointer nor the variant is checked first.
sql::Operator op_of(const std::string& text) {
    auto v = dbs_test::parse_value("a " + text + " 1");
    return std::get<sql::Expression::Binary>((*v.get_if<sql::Box<sql::Expression>>())->v).o;
}

// One bound on one side. Two of these under an AND are what the builder merges into a from and a
// to.
IndexOperator range_part(const std::string& op, int64_t v) {
    return IndexOperator{
        IndexOperator::RangePart{op_of(op), std::make_shared<const sql::Value>(Value(v))}};
}

// Takes any value, not just a number: the compound test passes NULL through it and the explain
// test passes whole arrays.
IndexOperator equality(Value v) {
    return IndexOperator{IndexOperator::Equality{std::make_shared<const sql::Value>(std::move(v)), std::nullopt}};
}

// "a > 1" style leaves joined by AND or OR, each leaf on ix_a (or ix_b for field b) with the
// option the index would serve.
struct TreeOf {
    // One list for the whole tree. The tests that add an order option or a WITH INDEX list build
    // their IndexRef from this same member, so those refer to the list the leaves use.
    Shared<IndexList> list = indexes();
    Tree tree;

    // Stands in for what the tree builder would find for "field op v". Only the fields a and b fit
    // here: any name other than "a" is put on position 1, ix_b. The operator "=" gives an
    // equality, any other text a range part.
    Node leaf(const std::string& field, const std::string& op, int64_t v, GroupRef group = 0) {
        const uint32_t pos = field == "a" ? 0 : 1;
        auto exp = dbs_test::parse_value(field + " " + op + " " + std::to_string(v));
        IndexOperator iop = op == "=" ? equality(Value(v)) : range_part(op, v);
        IndexOption option{IndexRef{list, pos}, std::make_shared<const sql::Idiom>(idiom(field)),
                           IdiomPosition::Left, std::make_shared<const IndexOperator>(iop)};
        // Both counters rise by two, one for each operand node made below, so the tree reports as
        // many indexed leaves as leaves. The calls only add, so it doesn't matter in which order
        // the arguments of join are evaluated.
        tree.leaf_count += 2;
        tree.indexed_leaf_count += 2;
        // The operands are plain Computable nodes, as the option above already carries the field
        // and the value. The parsed expression is kept with the node, next to its option.
        return Node{Node::Expression{
            group, option, std::make_shared<const Node>(Node{Node::Computable{}}),
            std::make_shared<const Node>(Node{Node::Computable{}}),
            std::make_shared<const sql::Expression>(**exp.get_if<sql::Box<sql::Expression>>())}};
    }
    // The node has no option and no expression of its own and belongs to group 0. Whether it means
    // AND or OR is not stored here but in the flags that done sets. The order of the two sides
    // matters: for equalities on a then b, the builder settles on b.
    Node join(Node l, Node r) {
        return Node{Node::Expression{0, std::nullopt, std::make_shared<const Node>(std::move(l)),
                                     std::make_shared<const Node>(std::move(r)), nullptr}};
    }
    // Sets the flags for the whole tree and moves it out, so call this once, after the last leaf.
    // Only group 0 gets an entry in all_and_groups. The member list is left in place and can still
    // be used afterwards; a test that needs another flag value changes it on the returned tree.
    Tree done(Node root, bool all_and) {
        tree.root = std::move(root);
        tree.all_and = all_and;
        tree.all_and_groups[0] = all_and;
        tree.all_expressions_with_index = true;
        return std::move(tree);
    }
};

// NONE marks an end without a bound. The same closing signs serve both ends: "1) 5)" is above 1
// and below 5, with neither included, and "open 5]" is everything up to and including 5.
std::string end_text(const RangeValue& r) {
    return r.value->is_none() ? "open" : r.value->to_string() + (r.inclusive ? "]" : ")");
}

// Names just the source and its bounds, not the record strategy, which chosen below adds for the
// query tests.
std::string describe(const Plan& p) {
    if (p.get_if<Plan::TableIterator>() != nullptr) return "table";
    if (const auto* s = p.get_if<Plan::SingleIndex>())
        return "index " + s->option.ix_ref.def().name;
    if (const auto* r = p.get_if<Plan::SingleIndexRange>())
        return "range " + r->ix_ref.def().name + " " + end_text(r->range.from) + " " +
               end_text(r->range.to) + (r->is_order ? " ordered" : "");
    // The one kind left after the checks above; std::get throws if a plan holds anything else.
    const auto& m = std::get<Plan::MultiIndex>(p.v);
    std::string out = "union";
    // Options come first and ranges after them, whatever their order in the condition. An equality
    // on ix_a with b < 2 reads "union ix_a ix_b open 2)".
    for (const auto& [exp, o] : m.options) out += " " + o.ix_ref.def().name;
    for (const auto& [ix, r] : m.ranges)
        out += " " + ix.def().name + " " + end_text(r.from) + " " + end_text(r.to);
    return out;
}

class PlanBuilds : public PlannerTest {
  protected:
    // The statement is planned so that pc_ holds a context by the time build dereferences it. Its
    // own condition plays no part in the results, because each test passes a tree made by hand.
    void SetUp() override {
        PlannerTest::SetUp();
        ASSERT_EQ(plan("SELECT * FROM t WHERE a > 1").error, "");
    }
    // Full permission and an allowed reverse scan are fixed here, so neither can be what rules out
    // an index in these tests. The tree is used up by the call.
    std::string build(Tree t) {
        return describe(PlanBuilder::build(*pc_, std::move(t), GrantedPermission::Full, true));
    }
};

// Where two bounds fall on the same side, the looser one is kept, so that the range holds every
// record either of them admits: < 5 with < 3 gives 5), and < 5 with <= 5 gives 5]. The third and
// fourth cases swap the operators to show that their order has no effect.
TEST_F(PlanBuilds, RangesOverOneIndexSpanEveryBound) {
    struct Case {
        const char* op1;
        int64_t v1;
        const char* op2;
        int64_t v2;
        const char* plan;
    };
    const Case cases[] = {
        {">", 1, "<", 5, "range ix_a 1) 5)"},    {"<", 5, "<", 3, "range ix_a open 5)"},
        {"<", 5, "<=", 5, "range ix_a open 5]"}, {"<=", 5, "<", 5, "range ix_a open 5]"},
        {">=", 2, ">", 1, "range ix_a 1) open"}, {">", 1, ">=", 1, "range ix_a 1] open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op1) + " " + c.op2);
        TreeOf t;
        Node root = t.join(t.leaf("a", c.op1, c.v1), t.leaf("a", c.op2, c.v2));
        EXPECT_EQ(build(t.done(std::move(root), true)), c.plan);
    }
}

TEST_F(PlanBuilds, ChoicesBetweenIndexes) {
    {
        // The last equality collected wins over none; a range group wins over both.
        TreeOf t;
        Node root = t.join(t.leaf("a", "=", 1), t.leaf("b", "=", 2));
        EXPECT_EQ(build(t.done(std::move(root), true)), "index ix_b");
    }
    {
        TreeOf t;
        // The equality on a is collected first and would do on its own, yet the range on ix_b is
        // the plan.
        Node root = t.join(t.leaf("a", "=", 1), t.leaf("b", ">", 2));
        EXPECT_EQ(build(t.done(std::move(root), true)), "range ix_b 2) open");
    }
    {
        TreeOf t;
        Node root = t.join(t.leaf("a", "=", 1), t.leaf("b", "<", 2));
        // Passing false makes it an OR. A record may then match through either side, so both
        // indexes have to be read instead of one being chosen.
        EXPECT_EQ(build(t.done(std::move(root), false)), "union ix_a ix_b open 2)");
    }
    {
        // An OR in which not every leaf has an index is a scan.
        TreeOf t;
        Node root = t.join(t.leaf("a", "=", 1), t.leaf("b", "<", 2));
        Tree tree = t.done(std::move(root), false);
        // Cleared after done, which sets it to true. With the flag set, the same tree gives the
        // union of the block above.
        tree.all_expressions_with_index = false;
        EXPECT_EQ(build(std::move(tree)), "table");
    }
    {
        // A range on the index the statement is ordered by comes out in order.
        TreeOf t;
        Node root = t.leaf("a", ">", 1);
        Tree tree = t.done(std::move(root), true);
        // False asks for ascending order; true is shown as ReverseOrder in the explain test. The
        // index is the one the range runs over, which is what lets the range itself deliver the
        // order.
        tree.order_option =
            IndexOption::make(IndexRef{t.list, 0}, IndexOperator{IndexOperator::Order{false}});
        EXPECT_EQ(build(std::move(tree)), "range ix_a 1) open ordered");
    }
    {
        // WITH INDEX leaves out the options of the indexes it does not name.
        TreeOf t;
        Node root = t.join(t.leaf("a", "=", 1), t.leaf("b", "=", 2));
        Tree tree = t.done(std::move(root), true);
        // Without this list the same two equalities give ix_b, as in the first block.
        tree.with_indexes = std::vector<IndexRef>{IndexRef{t.list, 0}};
        EXPECT_EQ(build(std::move(tree)), "index ix_a");
    }
}

// Calls check_compound_index directly, without a tree, on the index over b and c.
TEST_F(PlanBuilds, CompoundIndexesUseTheirLeadingEqualities) {
    const IndexRef bc{indexes(), 2};
    // Writes the result as the number of index columns used, then the option's operator. "2 range
    // [1] 3" means both columns are used: the first fixed at 1, the second bounded by 3.
    const auto text = [](const std::optional<std::pair<size_t, IndexOption>>& r) -> std::string {
        if (!r) return "none";
        const IndexOperator& op = *r->second.op;
        std::string out = std::to_string(r->first) + " ";
        if (const auto* e = op.get_if<IndexOperator::Equality>())
            return out + e->value->to_string();
        if (const auto* u = op.get_if<IndexOperator::Union>())
            return out + "union " + u->value->to_string();
        // Must be a Range by now, as the pointer is dereferenced unchecked. A new kind of operator
        // needs its own branch above.
        const auto& rg = *op.get_if<IndexOperator::Range>();
        out += "range " + Value(sql::Array(rg.prefix)).to_string();
        for (const auto& [o, v] : rg.ranges) out += " " + v->to_string();
        return out;
    };
    struct Case {
        const char* name;
        // The outer vector has an entry per index column, in index order; the inner one holds the
        // operators the condition offers for that column.
        std::vector<std::vector<IndexOperator>> columns;
        const char* want;
    };
    const IndexOperator matches{IndexOperator::Matches{"x", std::nullopt}};
    // Equalities are joined from the first column on. Two choices for the first and one for the
    // second give each combination, [1, 3] and [2, 3], as a union. A range ends the run, so with a
    // range on the first column the equality on the second is left out and the count is 1. A NULL
    // equality in the first column, or MATCHES in the second, leaves no option at all.
    const Case cases[] = {
        {"two equalities", {{equality(Value(1))}, {equality(Value(2))}}, "2 [1, 2]"},
        {"equality then range", {{equality(Value(1))}, {range_part(">", 3)}}, "2 range [1] 3"},
        {"two choices",
         {{equality(Value(1)), equality(Value(2))}, {equality(Value(3))}},
         "2 union [[1, 3], [2, 3]]"},
        {"range first", {{range_part(">", 1)}, {equality(Value(2))}}, "1 range [] 1"},
        {"null equality", {{equality(Value(sql::Null{}))}}, "none"},
        {"other operator", {{equality(Value(1))}, {matches}}, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The nullopt means there is no WITH INDEX clause, so the index itself is not in question.
        EXPECT_EQ(text(PlanBuilder::check_compound_index(bc, c.columns, std::nullopt)), c.want);
    }
    // A WITH INDEX list that does not contain this index rules it out, although the same columns
    // gave "2 [1, 2]" in the loop.
    EXPECT_EQ(text(PlanBuilder::check_compound_index(bc, cases[0].columns,
                                                     std::vector<IndexRef>{IndexRef{nullptr, 0}})),
              "none");
}

TEST(IndexOptionExplain, ObjectsByOperator) {
    const IndexRef ix{indexes(), 0};
    const auto value = [](const char* text) {
        return std::make_shared<const sql::Value>(dbs_test::parse_value(text));
    };
    struct Case {
        IndexOperator op;
        const char* want;
    };
    // The operator text is put together from the option's own data: reference 2 of a match gives
    // '@2@', a k of 3 gives '<|3|>'. Numbers keep their type, so the query vector shows 1 as an
    // integer and 2.5 as 2.5f.
    const Case cases[] = {
        // A single column's value shows as the value itself.
        {equality(dbs_test::parse_value("[7]")), "{ index: 'ix_a', operator: '=', value: 7 }"},
        {equality(dbs_test::parse_value("[7, 8]")),
         "{ index: 'ix_a', operator: '=', value: [7, 8] }"},
        {IndexOperator{IndexOperator::Union{value("[[1, 2], [3, 4]]")}},
         "{ index: 'ix_a', operator: 'union', value: [[1, 2], [3, 4]] }"},
        {range_part(">=", 3), "{ index: 'ix_a', operator: '>=', value: 3 }"},
        {IndexOperator{IndexOperator::Range{{}, {{op_of("<"), value("9")}}}},
         "{ index: 'ix_a', prefix: [], ranges: [{ operator: '<', value: 9 }] }"},
        {IndexOperator{IndexOperator::Matches{"hello", 2}},
         "{ index: 'ix_a', operator: '@2@', value: 'hello' }"},
        {IndexOperator{IndexOperator::Knn{
             std::make_shared<const std::vector<sql::Number>>(std::vector<sql::Number>{1, 2.5}),
             3}},
         "{ index: 'ix_a', operator: '<|3|>', value: [1, 2.5f] }"},
        {IndexOperator{IndexOperator::Order{true}}, "{ index: 'ix_a', operator: 'ReverseOrder' }"},
        {IndexOperator{IndexOperator::Count{}}, "{ index: 'ix_a', operator: 'Count' }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(IndexOption::make(ix, c.op).explain().to_string(), c.want);
    }
}

// The plan of a query over a stored schema: what the tree finds is what the plan chooses by.
class PlansOfQueries : public PlannerTest {
  protected:
    void SetUp() override {
        PlannerTest::SetUp();
        // c and d are covered only by the compound index, so queries on them don't compete with
        // ix_a and ix_b. An index without columns is the count index. The field z, used in one
        // query, has no index.
        define({{index("ix_a", "t", {"a"}), index("ix_b", "t", {"b"}),
                 index("ix_cd", "t", {"c", "d"}), index("ix_count", "t", {})},
                {},
                {}});
    }
    std::string strategy_text(RecordStrategy s) {
        return s == RecordStrategy::Count      ? "Count"
               : s == RecordStrategy::KeysOnly ? "KeysOnly"
                                               : "KeysAndValues";
    }
    // "table <strategy> <direction> [reason]", "index <option> <strategy>",
    // "range <index> <from> <to> [ordered] <strategy>" or "union <sources> <strategy>".
    std::string chosen(const std::string& text, bool reverse_scan, GrantedPermission granted) {
        // Everything the plan reads is rebuilt for each query, in this order: the view is taken
        // from stm_, and the context from the view.
        begin_tx();
        stm_ = statement(text);
        view_ = StatementView::of(stm_);
        const auto& sel = std::get<sql::SelectStatement>(stm_.v);
        // The context gets a pointer into stm_ for the WITH clause, or null if there is none,
        // which is why the statement is a member and not a local.
        pc_.emplace(PlannerContext::make(ctx, opt, view_, sel.with ? &*sel.with : nullptr).value());
        auto tree = Tree::build(*pc_, "t");
        // A failed tree build comes back as its message, so the comparison with the expected plan
        // shows the error.
        if (!tree) return tree.error().message();
        const Plan p = PlanBuilder::build(*pc_, std::move(*tree), granted, reverse_scan);
        if (const auto* t = p.get_if<Plan::TableIterator>())
            return "table " + strategy_text(t->strategy) + (t->reverse ? " backward" : " forward") +
                   (t->reason ? " " + *t->reason : "");
        if (const auto* s = p.get_if<Plan::SingleIndex>())
            return "index " + option_text(s->option) + " " + strategy_text(s->strategy);
        if (const auto* r = p.get_if<Plan::SingleIndexRange>())
            return "range " + r->ix_ref.def().name + " " + end_text(r->range.from) + " " +
                   end_text(r->range.to) + (r->is_order ? " ordered " : " ") +
                   strategy_text(r->strategy);
        const auto& m = std::get<Plan::MultiIndex>(p.v);
        std::string out = "union";
        for (const auto& [exp, o] : m.options) out += " " + option_text(o);
        for (const auto& [ix, r] : m.ranges)
            out += " " + ix.def().name + " " + end_text(r.from) + " " + end_text(r.to);
        return out + " " + strategy_text(m.strategy);
    }
};

// Runs the whole path from query text to plan, so a failure here with the hand-made trees above
// still passing points to the tree and not to the builder.
TEST_F(PlansOfQueries, WhichSourceAndWhy) {
    using enum GrantedPermission;
    struct Case {
        const char* query;
        // Whether the store can scan backwards. Without it ORDER BY a DESC gives up ix_a, and
        // ORDER BY id DESC becomes a forward table scan.
        bool reverse_scan;
        GrantedPermission granted;
        const char* plan;
    };
    // "5 > a" is turned round to a < 5 before it is merged with a <= 5, hence "open 5]". For
    // counts, the strategy depends on the whole statement: GROUP ALL without a condition uses
    // ix_count, with a = 1 it counts over ix_a, and without GROUP ALL the table is scanned for
    // keys only.
    const Case cases[] = {
        {"SELECT * FROM t", true, Full, "table KeysAndValues forward"},
        {"SELECT id FROM t WHERE a = 1", true, Full,
         "index { index: 'ix_a', operator: '=', value: 1 } L KeysAndValues"},
        {"SELECT * FROM t WITH NOINDEX WHERE a = 1", true, Full,
         "table KeysAndValues forward WITH NOINDEX"},
        // WITH INDEX allows only the named indexes that the condition met.
        {"SELECT * FROM t WITH INDEX ix_b WHERE a = 1", true, Full, "table KeysAndValues forward"},
        {"SELECT * FROM t WITH INDEX ix_a WHERE a = 1 AND b = 2", true, Full,
         "index { index: 'ix_a', operator: '=', value: 1 } L KeysAndValues"},
        {"SELECT * FROM t WHERE a = 1 AND b = 2", true, Full,
         "index { index: 'ix_b', operator: '=', value: 2 } L KeysAndValues"},
        {"SELECT * FROM t WHERE c = 1 AND d = 2", true, Full,
         "index { index: 'ix_cd', operator: '=', value: [1, 2] } KeysAndValues"},
        {"SELECT * FROM t WHERE c = 1 AND d > 5", true, Full,
         "index { index: 'ix_cd', prefix: [1], ranges: [{ operator: '>', value: 5 }] } "
         "KeysAndValues"},
        {"SELECT * FROM t WHERE a > 1 AND a < 5", true, Full, "range ix_a 1) 5) KeysAndValues"},
        {"SELECT * FROM t WHERE 5 > a AND a <= 5", true, Full, "range ix_a open 5] KeysAndValues"},
        {"SELECT * FROM t WHERE a = 1 OR b = 2", true, Full,
         "union { index: 'ix_a', operator: '=', value: 1 } L "
         "{ index: 'ix_b', operator: '=', value: 2 } L KeysAndValues"},
        {"SELECT * FROM t WHERE a = 1 OR z = 2", true, Full, "table KeysAndValues forward"},
        {"SELECT * FROM t WHERE a INSIDE [1, 2]", true, Full,
         "index { index: 'ix_a', operator: 'union', value: [1, 2] } L KeysAndValues"},
        {"SELECT * FROM t WHERE !a", true, Full,
         "table KeysAndValues forward unary expressions not supported"},
        {"SELECT * FROM t WHERE a = 1 AND b = (SELECT * FROM u)", true, Full,
         "table KeysAndValues forward Unsupported subquery: (SELECT * FROM u)"},
        {"SELECT * FROM t ORDER BY a", true, Full,
         "index { index: 'ix_a', operator: 'Order' } KeysAndValues"},
        {"SELECT * FROM t ORDER BY a DESC", true, Full,
         "index { index: 'ix_a', operator: 'ReverseOrder' } KeysAndValues"},
        {"SELECT * FROM t ORDER BY a DESC", false, Full, "table KeysAndValues forward"},
        {"SELECT * FROM t WHERE a > 1 ORDER BY a", true, Full,
         "range ix_a 1) open ordered KeysAndValues"},
        {"SELECT * FROM t ORDER BY id DESC", true, Full, "table KeysAndValues backward"},
        {"SELECT * FROM t ORDER BY id DESC", false, Full, "table KeysAndValues forward"},
        {"SELECT * FROM t ORDER BY id", true, Full, "table KeysAndValues forward"},
        {"SELECT count() FROM t GROUP ALL", true, Full,
         "index { index: 'ix_count', operator: 'Count' } Count"},
        // A count index would count records the permission hides.
        {"SELECT count() FROM t GROUP ALL", true, Specific, "table KeysAndValues forward"},
        {"SELECT count() FROM t WITH NOINDEX GROUP ALL", true, Full,
         "table Count forward WITH NOINDEX"},
        {"SELECT count() FROM t", true, Full, "table KeysOnly forward"},
        {"SELECT count() FROM t WHERE a = 1 GROUP ALL", true, Full,
         "index { index: 'ix_a', operator: '=', value: 1 } L Count"},
    };
    for (const Case& c : cases) {
        // Marks the cases without reverse scan, as the same query text appears once with it and
        // once without.
        SCOPED_TRACE(std::string(c.query) + (c.reverse_scan ? "" : " (forward only)"));
        EXPECT_EQ(chosen(c.query, c.reverse_scan, c.granted), c.plan);
    }
}

}  // namespace
}  // namespace planner_test
