#pragma once
// The GROUP BY store: rows, already projected by the SELECT's fields, are folded into groups as
// they arrive; only one aggregate state per output idiom and group is kept, never the rows.
// `output` turns every group into one row, in ascending order of the group key.
//
// A SELECT with SPLIT splits each row on its split idioms before the row is folded, so grouping
// sees the split rows (SPLIT comes before GROUP). Ordering the grouped rows is left to the store
// that takes them over (Results::finish_group).

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "engine/dbs/aggregate.hpp"
#include "engine/dbs/iterable.hpp"
#include "engine/err/result.hpp"
#include "engine/fnc/bounds.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
class Context;
class Options;
struct SelectStatement;
}  // namespace engine::sql

namespace engine::dbs {

class GroupCollector {
  public:
    // The prototype states from the SELECT's fields; cannot fail. GROUP ALL groups every row
    // under the empty key.
    explicit GroupCollector(const sql::SelectStatement& select);

    // Folds one row into its group, making the group on its first row. Fails when reading an
    // output idiom, a count call or an addition fails.
    Status push(const sql::Context& ctx, const sql::Options& opt, RecordStrategy strategy,
                sql::Value row);

    // One row per group, in ascending key order; the groups are consumed. Fails when an
    // aggregate call or writing a field fails, and then no row is returned.
    Result<std::vector<sql::Value>> output(const sql::Context& ctx, const sql::Options& opt);

    size_t len() const { return groups_.size(); }
    bool is_empty() const { return groups_.empty(); }

    // EXPLAIN's "idioms": each output idiom's text with the names of the parts its state holds.
    sql::Value explain_idioms() const;

  private:
    // An aggregate call whose result is taken out of a state.
    struct Call {
        sql::Function call;
        AggregateKind kind = AggregateKind::None;
    };
    // One item of the field list, as the output needs it.
    struct OutField {
        size_t slot;                    // position in `idioms_` and `base_`; the first of `nested`
        std::optional<Call> aggregate;  // the field is an aggregate call
        // The field's expression when aggregate calls are nested in it, with those calls, one
        // slot each from `slot` on.
        std::optional<sql::Value> expr;
        std::vector<Call> nested;
        // For each read of the record beside the calls: whether it takes the group's first
        // value, from the slot after the calls' and the reads' before it, or reads the group's
        // key values, as a read of a GROUP BY idiom does.
        std::vector<bool> reads;
    };
    struct KeyLess {
        bool operator()(const std::vector<sql::Value>& a, const std::vector<sql::Value>& b) const;
    };

    Status fold(const sql::Context& ctx, const sql::Options& opt, RecordStrategy strategy,
                const sql::Value& row);

    // A folded call's result taken out of `state`; for any other call, the call itself over
    // every value of the group, still to be made.
    static Result<sql::Value> take(const Call& c, AggregateState& state);
    // The first value of a plain field's or a read's state; NONE when it kept none.
    static sql::Value first_of(const AggregateState& state);

    std::vector<sql::Idiom> idioms_;
    std::vector<AggregateState> base_;
    // Parallel to `idioms_`: for the slot of a nested call or read, its position in the array
    // that the projection writes at the idiom; such slots are never shared with another field.
    std::vector<std::optional<size_t>> elements_;
    std::vector<OutField> fields_;
    std::vector<sql::Idiom> group_by_;
    std::vector<sql::Idiom> splits_;
    std::map<std::vector<sql::Value>, std::vector<AggregateState>, KeyLess> groups_;
    fnc::HeldBytes held_;  // the groups' keys, states and gathered values
};

// Where the rows that splitting makes go, one at a time as they are made: a reference to a
// callable taking a row, which must outlive the sink.
class RowSink {
  public:
    template <typename F>
    explicit RowSink(const F& f)
        : f_(&f), call_([](const void* g, sql::Value&& row) -> Status {
              return (*static_cast<const F*>(g))(std::move(row));
          }) {}
    Status operator()(sql::Value&& row) const { return call_(f_, std::move(row)); }

  private:
    const void* f_;
    Status (*call_)(const void*, sql::Value&&);
};

// Every row that splitting `row` on `idioms` gives, in order, handed to `sink` as it is made:
// an array at an idiom gives one row per element (none when empty), any other value one row.
// Each copy is counted on `watch`, for what it costs; the first failure of `sink` ends the split.
Status split_rows(const sql::Context& ctx, const sql::Options& opt,
                  const std::vector<sql::Idiom>& idioms, sql::Value row, sql::Watch& watch,
                  const RowSink& sink);

}  // namespace engine::dbs
