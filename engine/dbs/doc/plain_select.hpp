#pragma once
// The output of `SELECT *` with no group and no OMIT, by a session whose rights need no
// checking, of a record decoded for the statement alone: the record itself, taken out of the
// processor's record with no document built around it, less its metadata field. A WHERE
// condition made of comparisons between top-level fields and fixed values (field_comparisons)
// is decided on the record as it stands, as computing it would decide it. Anything else takes
// the full path, the record untouched.

#include <optional>
#include <vector>

#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/stored_condition.hpp"

namespace engine::doc {

class PlainSelect {
  public:
    // The fast path of `stm` run with `ctx` and `opt`, or none when no record of it can take
    // it. Made once for a statement's iteration: a parameter's value is read here.
    static std::optional<PlainSelect> of(const Context& ctx, const Options& opt,
                                         const StatementView& stm);

    // The record's output; Ignore when the condition refuses it, or when the statement is
    // cancelled or past its deadline, as on the full path. None, with `rec` left as it came,
    // where the full path decides.
    Result<std::optional<Value>> output(const Context& ctx, ProcessedRecord& rec) const;
    // The same for a record held by the caller alone, which is not None: `plain` when it was
    // read in its plain stored form. Left as it came where the full path decides.
    Result<std::optional<Value>> output(const Context& ctx, Value& own, bool plain) const;
    // The same, the output made of `own` in place: true when `own` is now the row; false,
    // `own` as it came, where the full path decides.
    Result<bool> take(const Context& ctx, Value& own, bool plain) const;

  private:
    PlainSelect(Options output_opt, std::vector<dbs::FieldComparison> cond)
        : output_opt_(std::move(output_opt)), cond_(std::move(cond)) {}
    // Whether the condition holds of `record`; none where computing it is to tell.
    std::optional<bool> holds(const Value& record) const;

    // The options the output is made with.
    Options output_opt_;
    std::vector<dbs::FieldComparison> cond_;
};

}  // namespace engine::doc
