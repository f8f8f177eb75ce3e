// Stored INSERT and RELATE statements drawn at random over every field and clause form, on
// their own and inside the statements, block entries, subqueries and queries that hold them.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "syntax_test_util.hpp"

namespace syntax_record_statement_test {

using namespace revtest;
using sql::Value;

// Draws random statements from one seeded generator. Values and statements call each other:
// value(depth) can hold an insert or relate at depth - 1, which fills its clauses with values at
// that depth, so the nesting of subqueries comes to an end. The standard leaves the algorithm of
// uniform_int_distribution open, so a seed gives the same statements only with the same standard
// library.
class Draw {
  public:
    explicit Draw(uint32_t seed) : rng_(seed) {}

    bool flip() { return below(2) == 0; }
    // n must be at least 1: the distribution includes both ends, and 0 - 1 would wrap to the
    // largest uint32_t.
    uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    // Only 26 names exist, "ax" to "zx", so two draws within one object or selector can coincide.
    std::string name() { return std::string(1, static_cast<char>('a' + below(26))) + "x"; }

    sql::Idiom idiom() {
        std::vector<sql::Part> parts{sql::Part{sql::Part::Field{name()}}};
        if (flip()) parts.push_back(sql::Part{sql::Part::Index{sql::Number(int64_t{below(3)})}});
        return sql::Idiom(std::move(parts));
    }

    sql::Thing thing() {
        // Widened before the subtraction, so that ids run from -500 to 499; in uint32_t a draw of
        // 0 would wrap to 4294966796.
        if (flip()) return sql::Thing{name(), sql::Id(int64_t{below(1000)} - 500)};
        return sql::Thing{name(), sql::Id(name())};
    }

    // Scalars, containers and, while `depth` lasts, statements inside subqueries.
    Value value(int depth) {
        // At depth 0 and below only cases 0 to 5 remain. Objects are among them and pass on depth
        // - 1, so the depth can turn negative and the test has to be > 0: with != 0, arrays and
        // subqueries would return at -1. Down there the nesting ends by chance, as one draw in six
        // is an object, with one entry on average.
        switch (below(depth > 0 ? 8 : 6)) {
            case 0:
                return Value(int64_t{below(100000)} - 50000);
            case 1:
                return Value(sql::Strand(name()));
            case 2:
                return Value(sql::Param{name()});
            case 3:
                return Value(thing());
            case 4:
                return Value(idiom());
            case 5: {
                sql::Object o;
                for (uint32_t i = below(3); i > 0; --i) o.insert(name(), value(depth - 1));
                return Value(std::move(o));
            }
            case 6: {
                sql::Array a;
                for (uint32_t i = below(3); i > 0; --i) a.items.push_back(value(depth - 1));
                return Value(std::move(a));
            }
            default: {
                sql::Subquery s;
                if (flip())
                    s.v = insert(depth - 1);
                else
                    s.v = relate(depth - 1);
                return Value(sql::Box<sql::Subquery>(std::move(s)));
            }
        }
    }

    sql::Operator assign_op() {
        switch (below(4)) {
            case 0:
                return sql::Operator{sql::Operator::Equal{}};
            case 1:
                return sql::Operator{sql::Operator::Inc{}};
            case 2:
                return sql::Operator{sql::Operator::Dec{}};
            default:
                return sql::Operator{sql::Operator::Ext{}};
        }
    }

    std::vector<sql::Assignment> assignments(int depth) {
        std::vector<sql::Assignment> out;
        // Gives one to three entries; the count is drawn once, before the loop. The language
        // leaves open in which order the three arguments are drawn, so the compiler too affects
        // what a seed gives.
        for (uint32_t i = below(3) + 1; i > 0; --i)
            out.emplace_back(idiom(), assign_op(), value(depth));
        return out;
    }

    std::optional<sql::Output> output() {
        using O = sql::Output;
        // An absent output clause and Output::None are separate values, so both are drawn.
        switch (below(7)) {
            case 0:
                return std::nullopt;
            case 1:
                return O{O::None{}};
            case 2:
                return O{O::Null{}};
            case 3:
                return O{O::Diff{}};
            case 4:
                return O{O::After{}};
            case 5:
                return O{O::Before{}};
            default: {
                sql::Fields f;
                f.items.push_back(sql::Field{sql::Field::Single{Value(idiom()), std::nullopt}});
                f.value = flip();
                return O{std::move(f)};
            }
        }
    }

    std::optional<sql::Timeout> timeout() {
        if (flip()) return std::nullopt;
        return sql::Timeout{sql::Duration{below(100000), below(1000000000)}};
    }

    sql::InsertStatement insert(int depth) {
        using D = sql::Data;
        sql::InsertStatement s;
        switch (below(3)) {
            case 0:
                break;
            case 1:
                s.into = Value(sql::Table{name()});
                break;
            default:
                s.into = Value(sql::Param{name()});
                break;
        }
        if (flip()) {
            s.data = D{D::SingleExpression{value(depth)}};
        } else {
            // One selector of one to three idioms serves all rows, so every row names the same
            // columns in the same order: two idioms and three rows give six pairs. Only the values
            // are drawn anew for each pair.
            std::vector<sql::Idiom> selector;
            for (uint32_t i = below(3) + 1; i > 0; --i) selector.push_back(idiom());
            D::ValuesExpression rows;
            for (uint32_t r = below(3) + 1; r > 0; --r) {
                std::vector<std::pair<sql::Idiom, Value>> row;
                for (const auto& field : selector) row.emplace_back(field, value(depth));
                rows.rows.push_back(std::move(row));
            }
            s.data = D{std::move(rows)};
        }
        s.ignore = flip();
        if (flip()) s.update = D{D::UpdateExpression{assignments(depth)}};
        s.output = output();
        s.timeout = timeout();
        s.parallel = flip();
        s.relation = flip();
        if (flip()) s.version = sql::Version{value(depth)};
        return s;
    }

    // The operand forms the parser gives: a parameter, an array, a subquery or a record id.
    Value operand(int depth) {
        switch (below(4)) {
            case 0:
                return Value(sql::Param{name()});
            case 1: {
                sql::Array a;
                for (uint32_t i = below(3) + 1; i > 0; --i) a.items.push_back(Value(thing()));
                return Value(std::move(a));
            }
            case 2: {
                sql::Subquery s;
                // Passes the depth on unchanged, which still ends: value comes back to relate, and
                // so to operand, only at depth - 1.
                s.v = value(depth);
                return Value(sql::Box<sql::Subquery>(std::move(s)));
            }
            default:
                return Value(thing());
        }
    }

    std::optional<sql::Data> relate_data(int depth) {
        using D = sql::Data;
        // These six forms of Data do not overlap with the single, values and update forms that
        // insert draws, so both generators are needed to reach all nine.
        switch (below(7)) {
            case 0:
                return std::nullopt;
            case 1:
                return D{D::SetExpression{assignments(depth)}};
            case 2:
                return D{D::UnsetExpression{{idiom(), idiom()}}};
            case 3:
                return D{D::PatchExpression{value(depth)}};
            case 4:
                return D{D::MergeExpression{value(depth)}};
            case 5:
                return D{D::ReplaceExpression{value(depth)}};
            default:
                return D{D::ContentExpression{value(depth)}};
        }
    }

    sql::RelateStatement relate(int depth) {
        sql::RelateStatement s;
        s.only = flip();
        switch (below(3)) {
            case 0:
                s.kind = Value(sql::Table{name()});
                break;
            case 1:
                s.kind = Value(thing());
                break;
            default:
                s.kind = Value(sql::Param{name()});
                break;
        }
        s.from = operand(depth);
        s.with = operand(depth);
        s.uniq = flip();
        s.data = relate_data(depth);
        s.output = output();
        s.timeout = timeout();
        s.parallel = flip();
        return s;
    }

  private:
    // Shared by all draws, so adding or removing one draw in a method can change everything that
    // follows it under the same seed.
    std::mt19937 rng_;
};

// Takes one statement through five stored forms, because each holder puts its own revision and
// index in front of it.
template <typename S>
void expect_stored_forms_round_trip(const S& s) {
    expect_round_trip(s, "the statement");
    expect_round_trip(sql::Statement{s}, "as a statement");
    expect_round_trip(sql::Entry{s}, "as a block entry");
    const Value sub(sql::Box<sql::Subquery>(sql::Subquery{s}));
    expect_round_trip(sub, "as a subquery value");
    sql::Query q;
    q.statements.push_back(sql::Statement{s});
    // The query holds the statement twice, once directly and once as a value, so a read that takes
    // too few or too many bytes for the first also upsets the second.
    q.statements.push_back(sql::Statement{sub});
    expect_round_trip(Value(std::move(q)), "in a query value");
}

TEST(RecordStatementForm, GeneratedInsertsRoundTripWhereverTheyAreHeld) {
    Draw draw(20261215);
    for (int i = 0; i < 150; ++i) {
        // Puts the iteration into a failure message. All 150 statements come from one generator,
        // so a failing one can be had again only by drawing those before it.
        SCOPED_TRACE(i);
        expect_stored_forms_round_trip(draw.insert(2));
    }
}

TEST(RecordStatementForm, GeneratedRelatesRoundTripWhereverTheyAreHeld) {
    Draw draw(151220);
    for (int i = 0; i < 150; ++i) {
        SCOPED_TRACE(i);
        expect_stored_forms_round_trip(draw.relate(2));
    }
}

// A stored statement that stops early must fail wherever it stops, even between two complete
// clauses. Longer forms have more places to cut, and depth 1 keeps them shorter than the depth 2
// used above.
TEST(RecordStatementForm, CutRecordsNeverRead) {
    Draw draw(7);
    for (int i = 0; i < 10; ++i) {
        every_prefix_fails<sql::InsertStatement>(written_form(draw.insert(1)));
        every_prefix_fails<sql::RelateStatement>(written_form(draw.relate(1)));
    }
}

}  // namespace syntax_record_statement_test
