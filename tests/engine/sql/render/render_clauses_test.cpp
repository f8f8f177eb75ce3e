/*
 * Checks the compact one-line text of the smaller parts of SQL statements: operators, projections,
 * data clauses, selection clauses and table types. Each check builds a piece of the syntax tree by
 * hand, renders it by itself and compares the whole text, so spaces and commas count as much as
 * keywords. No statement is rendered around the pieces, and the tests share no state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/engine/sql/render_test_util.hpp"

namespace engine::sql {
namespace render_clauses_test {

using namespace rt;
using O = Operator;

// Operators without settings come from op, while those that carry numbers are built in place.
// Matches appears both ways: by default it gives "@@", and with 7 the number goes between the
// signs as "@7@". Neg and Sub share the text "-", so the text alone does not tell them apart.
TEST(RenderClauses, OperatorTexts) {
    std::vector<std::pair<Operator, std::string>> cases = {
        {op<O::Neg>(), "-"},
        {op<O::Not>(), "!"},
        {op<O::Or>(), "OR"},
        {op<O::And>(), "AND"},
        {op<O::Tco>(), "?:"},
        {op<O::Nco>(), "??"},
        {op<O::Add>(), "+"},
        {op<O::Sub>(), "-"},
        {op<O::Mul>(), "*"},
        {op<O::Div>(), "/"},
        {op<O::Pow>(), "**"},
        {op<O::Inc>(), "+="},
        {op<O::Dec>(), "-="},
        {op<O::Ext>(), "+?="},
        {op<O::Equal>(), "="},
        {op<O::Exact>(), "=="},
        {op<O::NotEqual>(), "!="},
        {op<O::AllEqual>(), "*="},
        {op<O::AnyEqual>(), "?="},
        {op<O::Like>(), "~"},
        {op<O::NotLike>(), "!~"},
        {op<O::AllLike>(), "*~"},
        {op<O::AnyLike>(), "?~"},
        {op<O::Matches>(), "@@"},
        {Operator{O::Matches{7}}, "@7@"},
        {op<O::LessThan>(), "<"},
        {op<O::LessThanOrEqual>(), "<="},
        {op<O::MoreThan>(), ">"},
        {op<O::MoreThanOrEqual>(), ">="},
        {op<O::Contain>(), "CONTAINS"},
        {op<O::NotContain>(), "CONTAINSNOT"},
        {op<O::ContainAll>(), "CONTAINSALL"},
        {op<O::ContainAny>(), "CONTAINSANY"},
        {op<O::ContainNone>(), "CONTAINSNONE"},
        {op<O::Inside>(), "INSIDE"},
        {op<O::NotInside>(), "NOTINSIDE"},
        {op<O::AllInside>(), "ALLINSIDE"},
        {op<O::AnyInside>(), "ANYINSIDE"},
        {op<O::NoneInside>(), "NONEINSIDE"},
        {op<O::Outside>(), "OUTSIDE"},
        {op<O::Intersects>(), "INTERSECTS"},
        {Operator{O::Knn{10, std::nullopt}}, "<|10|>"},
        {Operator{O::Knn{2, Distance{Distance::Minkowski{Number(3)}}}}, "<|2,MINKOWSKI 3|>"},
        {Operator{O::Ann{5, 40}}, "<|5,40|>"},
        {op<O::Rem>(), "%"},
    };
    for (const auto& [o, text] : cases) EXPECT_EQ(compact(o), text);

    // These distances carry no parameter and are just a keyword. Minkowski takes a number and is
    // covered above inside a Knn operator, where its 3 follows the word.
    std::vector<std::pair<Distance, std::string>> distances = {
        {Distance{Distance::Chebyshev{}}, "CHEBYSHEV"},
        {Distance{Distance::Cosine{}}, "COSINE"},
        {Distance{Distance::Euclidean{}}, "EUCLIDEAN"},
        {Distance{Distance::Hamming{}}, "HAMMING"},
        {Distance{Distance::Jaccard{}}, "JACCARD"},
        {Distance{Distance::Manhattan{}}, "MANHATTAN"},
        {Distance{Distance::Pearson{}}, "PEARSON"},
    };
    for (const auto& [d, text] : distances) EXPECT_EQ(compact(d), text);
}

// VALUE is written only when the flag is set and the list is a single ordinary field. The same
// flag on "*" or on two fields leaves no trace in the text, so all three combinations are tried.
TEST(RenderClauses, Projections) {
    Fields value_all = all_fields();
    value_all.value = true;
    Fields value_one = fields({field("a")});
    value_one.value = true;
    Fields value_two = fields({field("a"), field("b")});
    value_two.value = true;
    Fields aliased;
    aliased.items.push_back(Field{Field::All{}});
    // The second member is the alias, which adds "AS n"; the fields built without one end after
    // the expression.
    aliased.items.push_back(Field{Field::Single{call("count", {}), path("n")}});
    std::vector<std::pair<Fields, std::string>> cases = {
        {all_fields(), "*"},          {value_all, "*"}, {value_one, "VALUE a"}, {value_two, "a, b"},
        {aliased, "*, count() AS n"},
    };
    for (const auto& [f, text] : cases) EXPECT_EQ(compact(f), text);
}

TEST(RenderClauses, DataClauses) {
    // Builds one assignment, which renders as target, operator and value, such as "b += 2". The
    // SET and ON DUPLICATE KEY UPDATE rows below share this form.
    auto assign = [](const char* f, Operator o, Value v) {
        return Assignment{path(f), std::move(o), std::move(v)};
    };
    using D = Data;
    D::ValuesExpression rows;
    rows.rows.push_back({{path("a"), Value(1)}, {path("b"), Value(2)}});
    rows.rows.push_back({{path("b"), Value(3)}, {path("a"), Value(4)}});
    // Two kinds of emptiness differ here: an empty expression writes nothing at all, while a
    // values expression without rows has no first row to take columns from and writes "[]". An
    // empty object keeps both of its inner spaces in compact text, hence the double space after
    // REPLACE.
    std::vector<std::pair<Data, std::string>> cases = {
        {D{D::EmptyExpression{}}, ""},
        {D{D::SetExpression{{assign("a", op<O::Equal>(), 1), assign("b", op<O::Inc>(), 2),
                             assign("c", op<O::Ext>(), arr({1}))}}},
         "SET a = 1, b += 2, c +?= [1]"},
        {D{D::UnsetExpression{{path("a"), path("b", "c")}}}, "UNSET a, b.c"},
        {D{D::PatchExpression{arr({})}}, "PATCH []"},
        {D{D::MergeExpression{obj({{"a", 1}})}}, "MERGE { a: 1 }"},
        {D{D::ReplaceExpression{obj({})}}, "REPLACE {  }"},
        {D{D::ContentExpression{param("c")}}, "CONTENT $c"},
        {D{D::SingleExpression{param("c")}}, "$c"},
        // The first row names the columns.
        {D{rows}, "(a, b) VALUES (1, 2), (3, 4)"},
        {D{D::ValuesExpression{}}, "[]"},
        {D{D::UpdateExpression{{assign("n", op<O::Dec>(), 1)}}}, "ON DUPLICATE KEY UPDATE n -= 1"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(compact(d), text);
}

TEST(RenderClauses, SelectionClauses) {
    EXPECT_EQ(compact(Output{Output::None{}}), "RETURN NONE");
    EXPECT_EQ(compact(Output{Output::Null{}}), "RETURN NULL");
    EXPECT_EQ(compact(Output{Output::Diff{}}), "RETURN DIFF");
    EXPECT_EQ(compact(Output{Output::After{}}), "RETURN AFTER");
    EXPECT_EQ(compact(Output{Output::Before{}}), "RETURN BEFORE");
    // A field list in place of one of the fixed words is written like a projection after RETURN.
    EXPECT_EQ(compact(Output{fields({field("id")})}), "RETURN id");
    // An empty list still writes a clause here: grouping by no field means one group for
    // everything, spelled GROUP ALL.
    EXPECT_EQ(compact(Groups{}), "GROUP ALL");
    EXPECT_EQ(compact(Groups{{Group{path("a")}, Group{path("b", "c")}}}), "GROUP BY a, b.c");
    EXPECT_EQ(compact(Splits{{Split{path("a")}, Split{path("b")}}}), "SPLIT ON a, b");
    EXPECT_EQ(compact(Ordering{Ordering::Random{}}), "ORDER BY RAND()");
    // The flags of the first entry add no words, so the default order stays silent. The third
    // entry differs from it only in the second flag and gains NUMERIC; the second entry flips all
    // three flags and gains COLLATE, NUMERIC and DESC.
    EXPECT_EQ(compact(Ordering{OrderList{{Order{path("a"), false, false, true},
                                          Order{path("b"), true, true, false},
                                          Order{path("c"), false, true, true}}}}),
              "ORDER BY a, b COLLATE NUMERIC DESC, c NUMERIC");
    EXPECT_EQ(compact(With{With::NoIndex{}}), "WITH NOINDEX");
    // Index names are quoted like identifiers, so the hyphen forces backticks on the second name.
    // The comma has no space after it, unlike the other lists in this test.
    EXPECT_EQ(compact(With{With::Index{{"idx_a", "idx-b"}}}), "WITH INDEX idx_a,`idx-b`");
    EXPECT_EQ(compact(Fetchs{{Fetch{field("a")}, Fetch{param("b")}}}), "FETCH a, $b");
    EXPECT_EQ(compact(Timeout{Duration::from_secs(5)}), "TIMEOUT 5s");
    EXPECT_EQ(compact(Explain{false}), "EXPLAIN");
    EXPECT_EQ(compact(Explain{true}), "EXPLAIN FULL");
    EXPECT_EQ(compact(Version{Value(1)}), "VERSION 1");
    EXPECT_EQ(compact(Idioms{{path("a"), path("b")}}), "a, b");
}

// A relation may name the tables on either side, and each side brings its own keyword, so OUT can
// appear without IN. Table names are joined with a bar and quoted as identifiers, which is why
// "select" gets backticks. ENFORCED appears only when the last flag is set, and a default relation
// leaves it off.
TEST(RenderClauses, TableTypes) {
    std::vector<std::pair<TableType, std::string>> cases = {
        {TableType{TableType::Any{}}, "ANY"},
        {TableType{TableType::Normal{}}, "NORMAL"},
        {TableType{Relation{}}, "RELATION"},
        {TableType{Relation{k_record({"a", "select"}), k_record({"b"}), true}},
         "RELATION IN a | `select` OUT b ENFORCED"},
        // A side that names no tables, or is not a record kind, writes nothing.
        {TableType{Relation{k_record({}), kind<Kind::String>(), false}}, "RELATION"},
        {TableType{Relation{std::nullopt, k_record({"b"}), false}}, "RELATION OUT b"},
    };
    for (const auto& [t, text] : cases) EXPECT_EQ(compact(t), text);
}

}  // namespace render_clauses_test
}  // namespace engine::sql
