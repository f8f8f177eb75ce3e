#pragma once
// The running state of one output field of one GROUP BY group: what must be kept of the group's
// rows to give that field when the group is output. count(), count(<expr>), math::max, math::min,
// math::sum, math::mean, time::max and time::min fold each row into one value; other aggregate
// calls keep every value in `array`; a plain field keeps its first value that is not NONE.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/dbs/iterable.hpp"
#include "engine/err/result.hpp"
#include "engine/sql/number/number_sum.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
class Context;
class Options;
}  // namespace engine::sql

namespace engine::dbs {

// How a field's result is taken out of its state; `None` is a call without a folded form.
enum class AggregateKind : uint8_t {
    None,
    Count,
    CountFn,
    MathMax,
    MathMin,
    MathSum,
    MathMean,
    TimeMax,
    TimeMin,
};

// The kind of a call: built-in calls by their whole name, count split by whether it has
// arguments; every other call (user-defined, script, closure) is `None`.
AggregateKind aggregate_kind_of(const sql::Function& f);

// A copy of the built-in call with `v` in place of its first argument (as its only argument when
// it has none).
sql::Function aggregate_call(const sql::Function& f, sql::Value v);

// The aggregate calls nested in a field's expression below its top, in one fixed order: inside
// operators, casts, parentheses, IF conditions and branches, arguments of other calls, array and
// object literals and the start of a path. A nested call's own arguments, subqueries, blocks and
// closures are their own scope and are not entered. Beside them, in the same places, the reads
// of the record: each idiom that does not begin with an expression or begins with `$this`, and
// `$this` itself. A grouped SELECT computes
// such calls over the group, takes each read's first value that is not NONE in the group, as a
// plain field takes its own, and then computes the expression around them over those values.
struct NestedParts {
    std::vector<const sql::Value*> calls;
    std::vector<const sql::Value*> reads;
};
void find_nested_parts(const sql::Value& expr, NestedParts& out);
// `expr` with its nested aggregate calls and its reads, in the order `find_nested_parts` gives
// them, replaced by `calls` and `reads` (moved out); calls past the end of `calls` become NONE,
// and reads without a value stay as they are.
void replace_nested_parts(sql::Value& expr, std::vector<sql::Value>& calls,
                          std::vector<std::optional<sql::Value>>& reads);

// The names EXPLAIN gives the parts of a state, in the order it lists them.
inline constexpr std::array<std::string_view, 10> kAggregatePartNames = {
    "array",     "first",     "count",     "count+func", "math::mean",
    "math::max", "math::min", "math::sum", "time::max",  "time::min",
};

struct AggregateState {
    struct CountFn {
        sql::Function call;
        uint64_t count = 0;
    };
    struct Mean {
        sql::NumberSum sum;
        uint64_t count = 0;
    };

    std::optional<std::vector<sql::Value>> array;
    std::optional<sql::Value> first_value;
    std::optional<uint64_t> count;
    std::optional<CountFn> count_fn;
    std::optional<Mean> mean;
    std::optional<sql::NumberSum> sum;
    // A held NONE in the four below means that no value was seen yet.
    std::optional<sql::Value> max;
    std::optional<sql::Value> min;
    std::optional<sql::Value> time_max;
    std::optional<sql::Value> time_min;

    // Makes present what a field's expression needs; parts already present stay as they are.
    void prepare(const sql::Value& expr);
    // A state for a new group: the same parts present, each at its initial value.
    AggregateState fresh() const;

    // Folds one row's value in. With the Count strategy a number stands for that many rows.
    // Fails when the count call or a decimal addition fails; the parts before it have taken the
    // value.
    Status push(const sql::Context& ctx, const sql::Options& opt, RecordStrategy strategy,
                sql::Value v);

    // Moves the result of `kind` (not `None`) out; an absent part gives NONE. Fails where an
    // integer sum leaves the 64-bit integers.
    Result<sql::Value> take_kind(AggregateKind kind);
    // The group's values as an array: the first value alone, or every value; NONE without either.
    sql::Value collected_array() const;

    // The names of the present parts, in EXPLAIN's order.
    std::vector<std::string_view> part_names() const;
};

// The mean of a sum over `count` numbers: an integer when an integer sum divides exactly, else a
// float; NaN when nothing was summed or the division fails.
sql::Value mean_of(const sql::Number& sum, uint64_t count);

}  // namespace engine::dbs
