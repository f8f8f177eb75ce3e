/*
 * Builds statement parts by hand (record ids, an equality condition, an ORDER BY list) and a fake
 * planner, so iterator tests need no parsed text or store. A test wraps its statement view in a
 * Stmt, then hands the context from sc() and the planner to the iterator under test. Index
 * reference 0 ties the planner's answers together: the source it adds, the condition its executor
 * covers and the order it reports all refer to that number. The planner can be planned with but
 * not read through, because its executor returns a null iterator.
 */
#pragma once
// Helpers of the iteration tests: statements, record ids, and a planner whose table is read
// through one index source.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/dbs/iterator.hpp"
#include "engine/dbs/planner.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace dbs_test {

using namespace engine;
using namespace engine::dbs;
using sql::Id;
using sql::Value;

inline sql::Thing rid(std::string tb, int64_t n) {
    return sql::Thing{std::move(tb), Id::number(n)};
}

// The range takes the place of the id inside an ordinary record id, so callers pass it wherever a
// Thing is expected. Each bound says for itself whether its end is included.
inline sql::Thing rid_range(std::string tb, sql::Bound<Id> beg, sql::Bound<Id> end) {
    return sql::Thing{std::move(tb), Id{sql::Box<sql::IdRange>(sql::IdRange{beg, end})}};
}

// Builds the expression `field = n`. Two calls with the same arguments give equal values, which is
// what lets covers_condition recognise a WHERE clause that was built separately.
inline sql::Value field_eq(std::string field, int64_t n) {
    sql::Expression e;
    e.v =
        sql::Expression::Binary{Value(sql::Idiom({sql::Part{sql::Part::Field{std::move(field)}}})),
                                sql::Operator{sql::Operator::Equal{}}, Value(n)};
    return Value(sql::Box<sql::Expression>(std::move(e)));
}

inline sql::OrderList order_by(std::string field, bool ascending) {
    return sql::OrderList{{sql::Order{sql::Idiom({sql::Part{sql::Part::Field{std::move(field)}}}),
                                      false, false, ascending}}};
}

// The whole statement kind and its context, kept together for the add operations.
struct Stmt {
    explicit Stmt(StatementView v) : view(v) {}
    StatementView view;
    sql::Context ctx;
    sql::Options opt;
    StatementContext sc() const { return StatementContext{ctx, opt, view}; }
};

// A planner that reads every table through index reference 0, whose executor covers
// `covered` (when set) and whose iterator is ordered when `ordered`.
class IndexPlanner : public QueryPlanner {
  public:
    class Executor : public QueryExecutor {
      public:
        explicit Executor(std::optional<sql::Value> covered) : covered_(std::move(covered)) {}
        Result<std::unique_ptr<IndexIterator>> new_iterator(const sql::Options&,
                                                            IteratorRef) const override {
            return std::unique_ptr<IndexIterator>();
        }
        // Coverage is plain equality with the whole condition, so a condition that merely implies
        // or contains the covered one does not count. With no covered condition set, the answer is
        // false for every reference.
        bool covers_condition(IteratorRef ref, const sql::Value& cond) const override {
            return ref == 0 && covered_ && *covered_ == cond;
        }

      private:
        std::optional<sql::Value> covered_;
    };

    IndexPlanner(std::optional<sql::Value> covered, bool ordered, GrantedPermission granted)
        : executor_(std::move(covered)), ordered_(ordered), granted_(granted) {}

    // Specific is remembered in per_record_ and never reset, so per_record_permission answers true
    // only after this call has run.
    Result<GrantedPermission> table_permission(const StatementContext&, std::string_view) override {
        if (granted_ == GrantedPermission::Specific) per_record_ = true;
        return granted_;
    }
    Status add_table_sources(const StatementContext&, std::string_view table, GrantedPermission,
                             Iterator& it) override {
        // The 0 here must stay the same as the reference tested in covers_condition and
        // is_ordered, or the added source would look uncovered and unordered.
        it.ingest(Iterable{Iterable::Index{std::string(table), 0, RecordStrategy::KeysAndValues}});
        return {};
    }
    Result<RecordStrategy> record_strategy(const StatementContext&, bool,
                                           GrantedPermission) override {
        return RecordStrategy::KeysAndValues;
    }
    bool per_record_permission() const override { return per_record_; }
    const QueryExecutor* query_executor(std::string_view) const override { return &executor_; }
    bool is_ordered(IteratorRef ref) const override { return ordered_ && ref == 0; }

  private:
    Executor executor_;
    bool ordered_;
    GrantedPermission granted_;
    bool per_record_ = false;
};

}  // namespace dbs_test
