#pragma once
// A WHERE condition decided on a record's stored bytes, before the record is decoded: a scan
// then pays for decoding and the document pipeline only on the records that may pass.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/dbs/statement_view.hpp"
#include "engine/revision/object_member.hpp"
#include "engine/sql/syntax/operator.hpp"

namespace engine::sql {
class Context;
class Options;
}  // namespace engine::sql

namespace engine::dbs {

// Data that evaluates to itself and that a field comparison or an ordering reads as it stands.
bool is_scalar(const sql::Value& v);

// One comparison of a WHERE condition between a top-level field of the record and a value that
// does not depend on the record.
struct FieldComparison {
    std::string field;
    sql::Operator op;
    sql::Value operand;
    // The field is the right-hand operand.
    bool field_right = false;
};

// The comparisons, left to right, of a condition that is one comparison or an AND chain of
// them (the first falsy one is its value), between a top-level field and a plain value or a
// parameter of `ctx` holding one (not $this or $self). None for any other condition.
std::optional<std::vector<FieldComparison>> field_comparisons(const sql::Value& cond,
                                                              const sql::Context& ctx);

class StoredCondition {
  public:
    // The condition of `stm` when it can refuse records unseen: a SELECT whose session checks
    // no permissions, whose WHERE is a comparison (or an AND of comparisons) between one
    // top-level field and a plain value or a parameter holding one. None otherwise.
    static std::optional<StoredCondition> of(const sql::Context& ctx, const sql::Options& opt,
                                             const StatementView& stm);

    // False when the record whose stored value is `stored` fails the condition, as the
    // pipeline would find; true when it may pass, or when this cannot tell (a field that is
    // not plain data, bytes that do not decode), which the pipeline then decides.
    bool may_pass(std::span<const uint8_t> stored);

  private:
    struct Comparison {
        revision::ObjectMemberReader field;
        FieldComparison cmp;
        // The field of the last record read.
        sql::Value read;
    };
    std::vector<Comparison> all_;
};

}  // namespace engine::dbs
