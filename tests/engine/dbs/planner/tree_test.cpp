// The condition tree of table `t` over stored index and field definitions: operands computed
// before iteration, idioms resolved against the indexes (and through record links), the leaf
// bookkeeping, and the order and count options.

#include <algorithm>

#include "tests/engine/dbs/planner/planner_test_util.hpp"

namespace planner_test {
namespace {

// The matches of a field node as "index:column" items.
std::string matches(const IndexMatches& list) {
    std::string out;
    for (const IndexMatch& m : list) {
        if (!out.empty()) out += " ";
        out += m.ix_ref.def().name + ":" + std::to_string(m.col);
    }
    return out;
}

// A node in a few words: the kind, and its idiom, matches, value or reason.
std::string describe(const Node& n) {
    if (const auto* f = n.get_if<Node::IndexedField>())
        return "indexed " + Value(*f->idiom).to_string() + " [" + matches(f->matches) + "]";
    if (const auto* f = n.get_if<Node::RecordField>()) {
        std::string out =
            "link " + Value(*f->idiom).to_string() + " [" + matches(f->options.locals) + "]";
        for (const auto& [rest, m] : *f->options.remotes)
            out += " " + Value(*rest).to_string() + " [" + matches(m) + "]";
        return out;
    }
    if (const auto* f = n.get_if<Node::NonIndexedField>())
        return "field " + Value(*f->idiom).to_string();
    if (n.is<Node::Computable>()) return "computable";
    if (const auto* c = n.get_if<Node::Computed>()) return "computed " + c->value->to_string();
    if (const auto* u = n.get_if<Node::Unsupported>()) return "unsupported " + u->reason;
    const auto& e = *n.get_if<Node::Expression>();
    return "(" + describe(*e.left) + ", " + describe(*e.right) + ")";
}

class Trees : public PlannerTest {
  protected:
    void SetUp() override {
        PlannerTest::SetUp();
        define({{index("ix_a", "t", {"a"}), index("ix_a2", "t", {"x", "a", "a"}),
                 index("ix_bc", "t", {"b", "c"}), index("ix_author", "t", {"author"}),
                 index("ix_count", "t", {}), index("ix_name", "person", {"name"}),
                 index("ix_title", "book", {"name"})},
                {field("t", "author", record_of({"person", "book"})),
                 field("t", "maybe",
                       sql::Kind{sql::Kind::Option{sql::Box<sql::Kind>(record_of({"person"}))}})},
                {}});
        ctx.add_value("obj", dbs_test::parse_value("{ x: 5 }"));
    }
    // The tree of `t` for a statement, or the error's message in `error`.
    std::optional<Tree> tree(const std::string& text) {
        begin_tx();
        stm_ = statement(text);
        view_ = StatementView::of(stm_);
        const auto* sel = std::get_if<sql::SelectStatement>(&stm_.v);
        auto pc = PlannerContext::make(ctx, opt, view_, sel && sel->with ? &*sel->with : nullptr);
        if (!pc) {
            error = pc.error().message();
            return std::nullopt;
        }
        pc_.emplace(std::move(*pc));
        auto t = Tree::build(*pc_, "t");
        if (!t) {
            error = t.error().message();
            return std::nullopt;
        }
        return std::move(t).value();
    }
    std::string error;
};

TEST_F(Trees, ConditionsBecomeNodesWithTheirOperandsComputed) {
    struct Case {
        const char* where;
        const char* root;
        uint64_t leaves;
        bool all_and;
        const char* options;  // the index options collected, in order
        bool indexed;         // every leaf is served by an index option
    };
    const Case cases[] = {
        {"1 = 1", "computable", 2, true, "", false},
        {"a = 1 + 2", "(indexed a [ix_a:0 ix_a2:1], computed 3)", 3, true,
         "{ index: 'ix_a', operator: '=', value: 3 } L", false},
        {"a = $obj.x", "(indexed a [ix_a:0 ix_a2:1], computed 5)", 3, true,
         "{ index: 'ix_a', operator: '=', value: 5 } L", false},
        // The index holds an array's elements, never the array: no option for it.
        {"a = [1, 1 + 1]", "(indexed a [ix_a:0 ix_a2:1], computed [1, 2])", 2, true, "", false},
        {"a IN [[1], 2]", "(indexed a [ix_a:0 ix_a2:1], computed [[1], 2])", 2, true, "", false},
        {"a IN [1, 2]", "(indexed a [ix_a:0 ix_a2:1], computed [1, 2])", 2, true,
         "{ index: 'ix_a', operator: 'union', value: [1, 2] } L", true},
        {"a > [1]", "(indexed a [ix_a:0 ix_a2:1], computed [1])", 2, true, "", false},
        {"b = 1", "(indexed b [ix_bc:0], computed 1)", 2, true,
         "{ index: 'ix_bc', operator: '=', value: 1 } L", true},
        // A later column of a compound index gives only a compound candidate.
        {"c = 1", "(indexed c [ix_bc:1], computed 1)", 2, true, "", false},
        {"a.c = 1", "(field a.c, computed 1)", 2, true, "", false},
        {"id = 1", "(field id, computed 1)", 2, true, "", false},
        {"author.name = 'x'",
         "(link author.name [ix_author:0] name [ix_name:0] name [ix_title:0], computed 'x')", 2,
         true,
         "{ index: 'ix_name', operator: '=', value: 'x' } L, "
         "{ index: 'ix_title', operator: '=', value: 'x' } L",
         true},
        {"author = 1", "(indexed author [ix_author:0], computed 1)", 2, true,
         "{ index: 'ix_author', operator: '=', value: 1 } L", true},
        {"maybe.name = 1", "(field maybe.name, computed 1)", 2, true, "", false},
        {"1 = a", "(computed 1, indexed a [ix_a:0 ix_a2:1])", 2, true,
         "{ index: 'ix_a', operator: '=', value: 1 } R", true},
        {"a = 1 AND b = 2",
         "((indexed a [ix_a:0 ix_a2:1], computed 1), (indexed b [ix_bc:0], "
         "computed 2))",
         4, true,
         "{ index: 'ix_a', operator: '=', value: 1 } L, "
         "{ index: 'ix_bc', operator: '=', value: 2 } L",
         true},
        {"a = 1 OR b = 2",
         "((indexed a [ix_a:0 ix_a2:1], computed 1), (indexed b [ix_bc:0], "
         "computed 2))",
         4, false,
         "{ index: 'ix_a', operator: '=', value: 1 } L, "
         "{ index: 'ix_bc', operator: '=', value: 2 } L",
         true},
        // An equal expression met again is answered from the cache: no leaves of its own.
        {"a = 1 OR a = 1",
         "((indexed a [ix_a:0 ix_a2:1], computed 1), (indexed a [ix_a:0 "
         "ix_a2:1], computed 1))",
         2, false, "{ index: 'ix_a', operator: '=', value: 1 } L", true},
        // The operand of a unary expression is read for the operators beneath it, counted too.
        {"!a = 1", "(unsupported unary expressions not supported, computed 1)", 3, true, "", false},
        {"a = math::max([1])",
         "(indexed a [ix_a:0 ix_a2:1], unsupported Unsupported value: "
         "math::max([1]))",
         2, true, "", false},
        {"a = { x: 1 }", "(indexed a [ix_a:0 ix_a2:1], unsupported Unsupported value: { x: 1 })", 1,
         true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        auto t = tree(std::string("SELECT * FROM t WHERE ") + c.where);
        ASSERT_TRUE(t) << error;
        ASSERT_TRUE(t->root);
        EXPECT_EQ(describe(*t->root), c.root);
        EXPECT_EQ(t->leaf_count, c.leaves);
        EXPECT_EQ(t->all_and, c.all_and);
        EXPECT_EQ(t->all_expressions_with_index, c.indexed);
        EXPECT_EQ(options_text(*t), c.options);
    }
}

// Every function call answers 7 and is counted.
class CountingServices final : public sql::Services {
  public:
    Result<Value> compute_function(const sql::Function&, const sql::Context&, const sql::Options&,
                                   const sql::CursorDoc*) const override {
        ++calls;
        return Value(7);
    }
    mutable int calls = 0;
};

TEST_F(Trees, OperandsBesideAFieldAreComputedOncePerPlanning) {
    CountingServices counting;
    ctx.set_services(counting);
    ctx.add_value("p", dbs_test::parse_value("fn::x()"));
    struct Case {
        const char* where;
        int calls;
    };
    const Case cases[] = {
        {"a = fn::x()", 1},
        // The second occurrence is the first one's node.
        {"a = fn::x() AND a = fn::x()", 1},
        {"a = $p OR a = $p", 1},
        {"a = fn::x() AND b = fn::x()", 2},
        // Two computable operands make one computable operand, left for the records.
        {"fn::x() = fn::x()", 0},
        {"a = fn::x() + 1", 1},
        // An array is computed element by element at once.
        {"a INSIDE [fn::x(), fn::x()]", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        counting.calls = 0;
        auto t = tree(std::string("SELECT * FROM t WHERE ") + c.where);
        ASSERT_TRUE(t) << error;
        EXPECT_EQ(counting.calls, c.calls);
    }
    auto t = tree("SELECT * FROM t WHERE a = fn::x() AND a = fn::x()");
    ASSERT_TRUE(t) << error;
    EXPECT_EQ(options_text(*t), "{ index: 'ix_a', operator: '=', value: 7 } L");
}

TEST_F(Trees, GroupsOpenWithSubqueriesAndCloseTheirAndOnOr) {
    auto t = tree("SELECT * FROM t WHERE a = 1 AND (b = 2 OR c = 3)");
    ASSERT_TRUE(t) << error;
    // A parenthesised value is a subquery holding a value: its own group.
    EXPECT_EQ(t->all_and_groups, (std::unordered_map<GroupRef, bool>{{0, true}, {1, false}}));
    EXPECT_FALSE(t->all_and);
    t = tree("SELECT * FROM t");
    ASSERT_TRUE(t) << error;
    EXPECT_FALSE(t->root);
    EXPECT_TRUE(t->all_and);
    EXPECT_EQ(t->leaf_count, 0u);
}

TEST_F(Trees, OrderAndCountOptions) {
    struct Case {
        const char* query;
        const char* order;  // "index reverse", "" for none
        const char* count;  // the count index, "" for none
    };
    const Case cases[] = {
        {"SELECT * FROM t ORDER BY a", "ix_a false", ""},
        {"SELECT * FROM t ORDER BY b DESC", "ix_bc true", ""},
        {"SELECT * FROM t ORDER BY c", "", ""},
        {"SELECT * FROM t ORDER BY RAND()", "", ""},
        {"SELECT * FROM t ORDER BY z", "", ""},
        {"SELECT count() FROM t GROUP ALL", "", "ix_count"},
        {"SELECT count() AS n FROM t GROUP ALL", "", "ix_count"},
        {"SELECT count() FROM t WITH NOINDEX GROUP ALL", "", "ix_count"},
        {"SELECT count() FROM t", "", ""},
        {"SELECT count(a) FROM t GROUP ALL", "", ""},
        {"SELECT count(), a FROM t GROUP ALL", "", ""},
        {"SELECT count() FROM t WHERE a = 1 GROUP ALL", "", ""},
        // WITH INDEX allows only the named indexes the condition's idioms met.
        {"SELECT count() FROM t WITH INDEX ix_count GROUP ALL", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto t = tree(c.query);
        ASSERT_TRUE(t) << error;
        std::string order;
        if (t->order_option)
            order =
                t->order_option->ix_ref.def().name + " " +
                (t->order_option->op->get_if<IndexOperator::Order>()->reverse ? "true" : "false");
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(t->count_option ? t->count_option->ix_ref.def().name : "", c.count);
    }
}

TEST_F(Trees, WithIndexListsTheNamedIndexesTheConditionMet) {
    auto t = tree("SELECT * FROM t WITH INDEX ix_a, ix_name, ix_none WHERE a = 1 AND b = 2");
    ASSERT_TRUE(t) << error;
    ASSERT_TRUE(t->with_indexes);
    ASSERT_EQ(t->with_indexes->size(), 1u);
    EXPECT_EQ(t->with_indexes->front().def().name, "ix_a");
    t = tree("SELECT * FROM t WHERE a = 1");
    ASSERT_TRUE(t) << error;
    EXPECT_FALSE(t->with_indexes);
}

TEST_F(Trees, BruteForceNearestNeighboursKeepTheirQuery) {
    auto t = tree("SELECT * FROM t WHERE v <|3, EUCLIDEAN|> [1, 2, 3]");
    ASSERT_TRUE(t) << error;
    ASSERT_EQ(t->knn_brute_force.size(), 1u);
    const auto& [exp, knn] = *t->knn_brute_force.begin();
    EXPECT_EQ(knn.k, 3u);
    EXPECT_EQ(Value(knn.idiom).to_string(), "v");
    // Measured by the distance it names, on the raw numbers.
    const auto* named = std::get_if<BruteForceKnn::Named>(&knn.measure);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->vector->size(), 3u);
    EXPECT_TRUE(std::holds_alternative<sql::Distance::Euclidean>(named->distance.v));
    EXPECT_TRUE(t->knn_expressions.contains(exp));
}

// A table with an index of every kind, a compound index before a plain one on the same field,
// and record links with and without an index of their own.
class IndexOptions : public Trees {
  protected:
    void SetUp() override {
        PlannerTest::SetUp();
        define(
            {{index("ix_pq", "t", {"p", "q"}), index("ix_pz", "t", {"p"}),
              index_of(sql::Index::Uniq{}, "ix_u", "t", {"u"}), index("ix_tags", "t", {"tags[*]"}),
              index("ix_tagz", "t", {"tagz"}),
              index_of(sql::SearchParams{}, "ix_ft", "t", {"title"}),
              index_of(sql::MTreeParams{}, "ix_mt", "t", {"v"}),
              index_of(sql::HnswParams{}, "ix_hn", "t", {"w"}), index("ix_author", "t", {"author"}),
              index("ix_nobody", "t", {"nobody"}), index("ix_name", "person", {"name"})},
             {field("t", "author", record_of({"person"})),
              field("t", "editor", record_of({"person"})), field("t", "nobody", record_of({}))},
             {}});
    }
};

TEST_F(IndexOptions, FollowTheOperatorTheSideAndTheIndexKind) {
    struct Case {
        const char* where;
        const char* options;  // or the error's message
    };
    const Case cases[] = {
        {"u = 1", "{ index: 'ix_u', operator: '=', value: 1 } L"},
        {"5 < p", "{ index: 'ix_pq', operator: '>', value: 5 } R"},
        {"p <= 5", "{ index: 'ix_pq', operator: '<=', value: 5 } L"},
        {"5 >= p", "{ index: 'ix_pq', operator: '<=', value: 5 } R"},
        {"p = z", ""},
        {"p != 1", ""},
        {"u INSIDE [1, 2, 3]", "{ index: 'ix_u', operator: 'union', value: [1, 2, 3] } L"},
        {"u INSIDE 5", ""},
        {"u CONTAINSANY [1, 2]", "{ index: 'ix_u', operator: 'union', value: [1, 2] } L"},
        {"u CONTAINSALL [1, 2]", "{ index: 'ix_u', operator: 'union', value: [1, 2] } L"},
        {"u CONTAINSANY 1", ""},
        {"[1, 2] ANYINSIDE u", "{ index: 'ix_u', operator: 'union', value: [1, 2] } R"},
        {"[1, 2] ALLINSIDE u", "{ index: 'ix_u', operator: 'union', value: [1, 2] } R"},
        {"u ANYINSIDE [1, 2]", ""},
        {"tags[*] CONTAINS 'x'", "{ index: 'ix_tags', operator: '=', value: 'x' } L"},
        {"'x' INSIDE tags[*]", "{ index: 'ix_tags', operator: '=', value: 'x' } R"},
        {"tagz CONTAINS 'x'", ""},
        {"title @1@ 'hello'", "{ index: 'ix_ft', operator: '@1@', value: 'hello' } L"},
        {"title @@ 7", "{ index: 'ix_ft', operator: '@@', value: '7' } L"},
        {"p @@ 'hello'", ""},
        {"title = 'hello'", ""},
        {"v <|5|> [1, 2]", "{ index: 'ix_mt', operator: '<|5|>', value: [1, 2] } L"},
        // No index of the operator's kind holds the field: no distance to measure by.
        {"w <|5|> [1, 2]", "There was no suitable index supporting the expression: w <|5|> [1, 2]"},
        {"w <|5,40|> [1, 2]", "{ index: 'ix_hn', operator: '<|5,40|>', value: [1, 2] } L"},
        {"v <|5,40|> [1, 2]",
         "There was no suitable index supporting the expression: v <|5,40|> [1, 2]"},
        {"v <|5|> 'abc'", "The value cannot be converted to a vector: 'abc'"},
        {"w <|5,40|> [1, 'a']",
         "The value cannot be converted to a vector: Cannot convert from ''a'' to 'Number'"},
        // The remote lookup is recorded; the join on the link field's index is the node's.
        {"author.name = 'x'", "{ index: 'ix_name', operator: '=', value: 'x' } L"},
        {"editor.name = 'x'", "{ index: 'ix_name', operator: '=', value: 'x' } L"},
        {"nobody.name = 'x'", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        error.clear();
        auto t = tree(std::string("SELECT * FROM t WHERE ") + c.where);
        EXPECT_EQ(t ? options_text(*t) : error, c.options);
    }
}

TEST_F(IndexOptions, RecordLinksJoinOnTheLinkFieldsOwnIndex) {
    struct Case {
        const char* where;
        const char* root_option;  // "" for none
        bool indexed;
    };
    const Case cases[] = {
        {"author.name = 'x'",
         "{ index: 'ix_author', joins: [{ index: 'ix_name', operator: '=', value: 'x' }], "
         "operator: 'join' } L",
         true},
        // No index of its own: the remote option stays, but nothing joins it.
        {"editor.name = 'x'", "", false},
        {"nobody.name = 'x'", "{ index: 'ix_nobody', joins: [], operator: 'join' } L", true},
        {"author.name = z", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        auto t = tree(std::string("SELECT * FROM t WHERE ") + c.where);
        ASSERT_TRUE(t) << error;
        const auto& e = std::get<Node::Expression>(t->root->v);
        EXPECT_EQ(e.option ? option_text(*e.option) : "", c.root_option);
        EXPECT_EQ(t->all_expressions_with_index, c.indexed);
    }
}

TEST_F(IndexOptions, EveryPlainIndexOfAFieldCollectsCompoundCandidates) {
    // "index: column operators | ..." for each index with candidates, in index order.
    const auto candidates = [](const Tree& t) {
        std::vector<std::pair<uint32_t, std::string>> rows;
        for (const auto& [ix, columns] : t.compound_candidates) {
            std::string row = ix.def().name + ":";
            for (const auto& ops : columns) {
                row += " [";
                for (const IndexOperator& op : ops)
                    row += " " + IndexOption::make(ix, op).explain().to_string();
                row += " ]";
            }
            rows.emplace_back(ix.pos, std::move(row));
        }
        std::sort(rows.begin(), rows.end());
        std::string out;
        for (const auto& [pos, row] : rows) out += (out.empty() ? "" : " | ") + row;
        return out;
    };
    struct Case {
        const char* where;
        const char* options;
        const char* candidates;
    };
    const Case cases[] = {
        // The first index in definition order gives the option; both get the candidate.
        {"p = 1", "{ index: 'ix_pq', operator: '=', value: 1 } L",
         "ix_pq: [ { index: 'ix_pq', operator: '=', value: 1 } ] [ ] | "
         "ix_pz: [ { index: 'ix_pz', operator: '=', value: 1 } ]"},
        {"q = 2", "", "ix_pq: [ ] [ { index: 'ix_pq', operator: '=', value: 2 } ]"},
        {"p = 1 AND q > 2", "{ index: 'ix_pq', operator: '=', value: 1 } L",
         "ix_pq: [ { index: 'ix_pq', operator: '=', value: 1 } ] "
         "[ { index: 'ix_pq', operator: '>', value: 2 } ] | "
         "ix_pz: [ { index: 'ix_pz', operator: '=', value: 1 } ]"},
        {"p INSIDE [1, 2]", "{ index: 'ix_pq', operator: 'union', value: [1, 2] } L",
         "ix_pq: [ { index: 'ix_pq', operator: '=', value: 1 } "
         "{ index: 'ix_pq', operator: '=', value: 2 } ] [ ] | "
         "ix_pz: [ { index: 'ix_pz', operator: '=', value: 1 } "
         "{ index: 'ix_pz', operator: '=', value: 2 } ]"},
        // A linked table's lookups never count as candidates of the planned table.
        {"author.name = 'x'", "{ index: 'ix_name', operator: '=', value: 'x' } L", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        auto t = tree(std::string("SELECT * FROM t WHERE ") + c.where);
        ASSERT_TRUE(t) << error;
        EXPECT_EQ(options_text(*t), c.options);
        EXPECT_EQ(candidates(*t), c.candidates);
    }
}

TEST_F(IndexOptions, NearestNeighboursCountUnderTheConditionsAndedWithThem) {
    struct Case {
        const char* where;
        const char* rests;  // each expression's rest, "-" for none; or the error's message
    };
    const Case cases[] = {
        {"v <|2|> [1, 2] AND flag = true", "v <|2|> [1, 2]: flag = true"},
        {"v <|2|> [1, 2]", "v <|2|> [1, 2]: -"},
        {"flag = true AND v <|2, EUCLIDEAN|> [1, 2]", "v <|2,EUCLIDEAN|> [1, 2]: flag = true"},
        // Parentheses are their content; an OR beside the operator lets every record through.
        {"(flag = true OR x = 1) AND (v <|2|> [1, 2])", "v <|2|> [1, 2]: flag = true OR x = 1"},
        {"(flag = true) AND ((v <|2|> [1, 2]))", "v <|2|> [1, 2]: flag = true"},
        {"v <|2|> [1, 2] OR flag = true", "v <|2|> [1, 2]: -"},
        {"a = 1 AND (flag = true AND v <|2|> [1, 2] OR x = 2)",
         "v <|2|> [1, 2]: a = 1 AND flag = true"},
        // Under NOT or a comparison its truth is still counted among the same records.
        {"!(v <|2|> [1, 2]) AND flag = true", "v <|2|> [1, 2]: flag = true"},
        {"flag = true AND (v <|2|> [1, 2]) = false", "v <|2|> [1, 2]: flag = true"},
        // Subqueries, paths and blocks beside it are read as the condition reads them.
        {"v <|2|> [1, 2] AND (SELECT * FROM u)", "v <|2|> [1, 2]: (SELECT * FROM u)"},
        {"v <|2|> [1, 2] AND ->likes->post CONTAINS $p",
         "v <|2|> [1, 2]: ->likes->post CONTAINS $p"},
        {"v <|2|> [1, 2] AND { true }", "v <|2|> [1, 2]: { true }"},
        {"v <|2|> [1, 2] AND <string> x = '1'", "v <|2|> [1, 2]: <string> x = '1'"},
        // An operand that holds a nearest-neighbour operator is none of another's rest.
        {"v <|2|> [1, 2] AND array::len([v <|2|> [1, 2], -x]) = 2", "v <|2|> [1, 2]: -"},
        {"v <|2|> [1, 2] AND w <|1,EUCLIDEAN|> [0, 0] AND flag = true",
         "v <|2|> [1, 2]: flag = true | w <|1,EUCLIDEAN|> [0, 0]: flag = true"},
        {"(v <|2|> [1, 2] AND a = 1) OR (v <|2|> [1, 2] AND a = 1)", "v <|2|> [1, 2]: a = 1"},
        // One search cannot answer the same operator under two conditions.
        {"(v <|2|> [1, 2] AND a = 1) OR (v <|2|> [1, 2] AND a = 2)",
         "Unimplemented functionality: a nearest-neighbour condition written twice under "
         "different conditions: v <|2|> [1, 2]"},
        // Without nearest-neighbour expressions there are no rests.
        {"flag = true", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        error.clear();
        auto t = tree(std::string("SELECT * FROM t WHERE ") + c.where);
        std::string got = error;
        if (t) {
            std::vector<std::string> rests;
            for (const auto& [exp, rest] : t->knn_rests)
                rests.push_back(sql::Value(sql::Box<sql::Expression>(*exp)).to_string() + ": " +
                                (rest ? rest->to_string() : "-"));
            std::sort(rests.begin(), rests.end());
            for (const std::string& r : rests) got += (got.empty() ? "" : " | ") + r;
        }
        EXPECT_EQ(got, c.rests);
    }
}

TEST_F(Trees, SchemaReadsNeedANamespaceAndADatabase) {
    begin_tx();
    stm_ = statement("SELECT * FROM t WHERE a = 1");
    view_ = StatementView::of(stm_);
    pc_.emplace(PlannerContext::make(ctx, opt, view_).value());
    opt.set_ns(std::nullopt);
    TreeBuilder b(*pc_, "t");
    EXPECT_EQ(b.resolve_idiom(idiom("a")).error().message(), "Specify a namespace to use");
    opt.set_ns("n").set_db(std::nullopt);
    EXPECT_EQ(b.resolve_idiom(idiom("a")).error().message(), "Specify a database to use");
}

}  // namespace
}  // namespace planner_test
