/*
 * Folds the rows of a group into the values its output fields need, and takes expressions apart
 * where aggregate calls sit below the top. A state is first shaped by prepare, which switches on
 * the optional parts an expression needs; fresh copies that shape without its values, push feeds
 * rows into whichever parts are present, and take_kind or collected_array reads the result.
 * Preparation has to come before pushing, since a part that is absent ignores the row. For nested
 * calls, find_nested_parts and replace_nested_parts share one walk, so the position of a part in
 * the first is its index in the second.
 */
#include "engine/dbs/aggregate.hpp"

#include <cmath>
#include <limits>

#include "engine/dbs/fields.hpp"
#include "engine/exe/stack.hpp"
#include "engine/sql/eval/compute.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/syntax/statements/control.hpp"

namespace engine::dbs {

using sql::Value;

namespace {

// The pointer borrows from `v` and holds only as long as `v` lives unchanged; null means the value
// is not a function call.
const sql::Function* function_of(const Value& v) {
    const auto* f = v.get_if<sql::Box<sql::Function>>();
    return f ? &**f : nullptr;
}

// Keeps `v` in `slot` when the slot holds no value yet, or when `v` orders after it (`greater`)
// or before it (`!greater`). Of two equal maxima the later is kept, of two equal minima the
// earlier.
void keep_extreme(std::optional<Value>& slot, const Value& v, bool greater) {
    // An empty slot means no field asked for this extreme, which is different from a slot holding
    // NONE, where one was asked for and no value has arrived yet.
    if (!slot) return;
    if (slot->is_none()) {
        *slot = v;
        return;
    }
    const auto c = v.partial_cmp(*slot);
    if (greater ? !(c < 0) : (c < 0)) *slot = v;
}

}  // namespace

AggregateKind aggregate_kind_of(const sql::Function& f) {
    const auto* n = std::get_if<sql::Function::Normal>(&f.v);
    if (!n) return AggregateKind::None;
    const std::string& name = n->name;
    // `count()` tallies rows, while `count(x)` has to be computed for each row, hence two kinds
    // under one name.
    if (name == "count") return n->args.empty() ? AggregateKind::Count : AggregateKind::CountFn;
    if (name == "math::max") return AggregateKind::MathMax;
    if (name == "math::min") return AggregateKind::MathMin;
    if (name == "math::sum") return AggregateKind::MathSum;
    if (name == "math::mean") return AggregateKind::MathMean;
    if (name == "time::max") return AggregateKind::TimeMax;
    if (name == "time::min") return AggregateKind::TimeMin;
    // Any other built-in name also ends here, and prepare answers this kind by collecting every
    // value.
    return AggregateKind::None;
}

sql::Function aggregate_call(const sql::Function& f, Value v) {
    sql::Function out = f;
    std::visit(
        [&](auto& call) {
            // Only call forms that have `args` can take the value; the others come back as plain
            // copies. Arguments after the first are kept.
            if constexpr (requires { call.args; }) {
                if (call.args.empty())
                    call.args.push_back(std::move(v));
                else
                    call.args.front() = std::move(v);
            }
        },
        out.v);
    return out;
}

namespace {

// `$this` and `$self`: the document itself.
bool names_document(const sql::Param& p) {
    return p.name == "this" || p.name == "self";
}

// Offers `on` every aggregate call nested in `v` (a `Value`, const or not), `v` itself included,
// with `true`, and every read of the record beside them (a path that does not begin with an
// expression, or that begins with the document itself) with `false`, in one order that does
// not depend on constness, so finding and replacing agree.
template <class V, class F>
void walk_aggregates(V& v, F& on) {
    // The recursive calls run inside exe::grow, because their depth follows the nesting of the
    // expression.
    const auto each = [&](auto& items) {
        for (auto& item : items) walk_aggregates(item, on);
    };
    if (auto* f = v.template get_if<sql::Box<sql::Function>>()) {
        if (is_aggregate(**f)) {
            // The callback may overwrite `v`, which destroys the function `f` points to, so
            // nothing may touch `f` afterwards. Returning also keeps the walk out of the call's
            // own arguments and out of a value just put in its place.
            on(v, true);
            return;
        }
        std::visit(
            [&](auto& call) {
                if constexpr (requires { call.args; }) exe::grow([&] { each(call.args); });
            },
            (*f)->v);
    } else if (auto* e = v.template get_if<sql::Box<sql::Expression>>()) {
        std::visit(
            [&](auto& x) {
                exe::grow([&] {
                    // Operators with two operands are told apart by having `l`; the left side goes
                    // first, which is part of the fixed order.
                    if constexpr (requires { x.l; }) {
                        walk_aggregates(x.l, on);
                        walk_aggregates(x.r, on);
                    } else {
                        walk_aggregates(x.v, on);
                    }
                });
            },
            (*e)->v);
    } else if (auto* c = v.template get_if<sql::Box<sql::Cast>>()) {
        exe::grow([&] { walk_aggregates((*c)->value, on); });
    } else if (auto* a = v.template get_if<sql::Array>()) {
        exe::grow([&] { each(a->items); });
    } else if (auto* o = v.template get_if<sql::Object>()) {
        exe::grow([&] {
            for (auto& entry : o->entries) walk_aggregates(entry.second, on);
        });
    } else if (auto* q = v.template get_if<sql::Box<sql::Subquery>>()) {
        // Only a parenthesised value or an IF is entered; any other subquery is passed over
        // without a callback.
        if (auto* inner = std::get_if<sql::Value>(&(*q)->v)) {
            exe::grow([&] { walk_aggregates(*inner, on); });
        } else if (auto* branch = std::get_if<sql::IfelseStatement>(&(*q)->v)) {
            exe::grow([&] {
                for (auto& [cond, then] : branch->exprs) {
                    walk_aggregates(cond, on);
                    walk_aggregates(then, on);
                }
                if (branch->close) walk_aggregates(*branch->close, on);
            });
        }
    } else if (auto* p = v.template get_if<sql::Param>()) {
        // Other parameters are not reads of the record, so they are left for the later
        // computation.
        if (names_document(*p)) on(v, false);
    } else if (auto* i = v.template get_if<sql::Idiom>()) {
        if (i->parts.empty()) return;
        auto* start = std::get_if<sql::Part::Start>(&i->parts.front().v);
        const auto* from = start ? start->value.template get_if<sql::Param>() : nullptr;
        // `name.first` and `$this.name` are offered whole as one read. A path starting with
        // another expression has only that start walked, so in `$other.name` nothing is offered.
        if (start && !(from && names_document(*from)))
            exe::grow([&] { walk_aggregates(start->value, on); });
        else
            on(v, false);
    }
}

}  // namespace

void find_nested_parts(const Value& expr, NestedParts& out) {
    const auto on = [&](const Value& part, bool call) {
        // Compared by address, so only the top node is skipped and not an equal value deeper down.
        // When the top is itself an aggregate call, the walk stops there and both lists stay
        // empty.
        if (&part == &expr) return;
        (call ? out.calls : out.reads).push_back(&part);
    };
    walk_aggregates(expr, on);
}

void replace_nested_parts(Value& expr, std::vector<Value>& calls,
                          std::vector<std::optional<Value>>& reads) {
    size_t next_call = 0;
    size_t next_read = 0;
    const auto on = [&](Value& part, bool call) {
        if (&part == &expr) return;
        if (call) {
            part = next_call < calls.size() ? std::move(calls[next_call]) : Value();
            ++next_call;
        } else {
            // The index moves on even when a read has no value, which keeps later ones aligned:
            // with reads of {empty, 5}, the first read stays as written and the second becomes 5.
            if (next_read < reads.size() && reads[next_read]) part = std::move(*reads[next_read]);
            ++next_read;
        }
    };
    walk_aggregates(expr, on);
}

void AggregateState::prepare(const Value& expr) {
    const sql::Function* f = function_of(expr);
    if (!f) {
        // A plain field keeps its first value; a second plain field of the same idiom needs
        // every value.
        if (array) return;
        // Moving to `array` drops whatever `first_value` holds, so this must happen before rows
        // are pushed. It also keeps the two from being present together, which push and
        // collected_array rely on.
        if (first_value) {
            array.emplace();
            first_value.reset();
        } else {
            first_value = Value();
        }
        return;
    }
    switch (aggregate_kind_of(*f)) {
        case AggregateKind::Count:
            // Fields may share a state, so a part that is already there is not reset.
            if (!count) count = 0;
            return;
        case AggregateKind::CountFn:
            if (!count_fn) count_fn = CountFn{*f, 0};
            return;
        case AggregateKind::MathMax:
            if (!max) max = Value();
            return;
        case AggregateKind::MathMin:
            if (!min) min = Value();
            return;
        case AggregateKind::MathSum:
            if (!sum) sum.emplace();
            return;
        case AggregateKind::MathMean:
            if (!mean) mean = Mean{};
            return;
        case AggregateKind::TimeMax:
            if (!time_max) time_max = Value();
            return;
        case AggregateKind::TimeMin:
            if (!time_min) time_min = Value();
            return;
        case AggregateKind::None:
            // An existing array already serves; otherwise it takes over from `first_value`, as
            // every value includes the first.
            if (!array) {
                array.emplace();
                first_value.reset();
            }
            return;
    }
}

AggregateState AggregateState::fresh() const {
    AggregateState s;
    if (array) s.array.emplace();
    if (first_value) s.first_value = Value();
    if (count) s.count = 0;
    // The call is carried over because push computes it again for each row; only the tally
    // restarts.
    if (count_fn) s.count_fn = CountFn{count_fn->call, 0};
    if (mean) s.mean = Mean{};
    if (max) s.max = Value();
    if (min) s.min = Value();
    if (sum) s.sum.emplace();
    if (time_max) s.time_max = Value();
    if (time_min) s.time_min = Value();
    return s;
}

Status AggregateState::push(const sql::Context& ctx, const sql::Options& opt,
                            RecordStrategy strategy, Value v) {
    const sql::Number* n = v.number();
    if (count) {
        // A counting scan pushes the number of rows it passed over in place of the rows.
        *count += strategy == RecordStrategy::Count && n ? n->as_usize() : 1;
    }
    if (count_fn) {
        // The call works on a copy of `v`, which the parts below still need.
        const Value call(sql::Box<sql::Function>(aggregate_call(count_fn->call, v)));
        const Value r = QVR_TRY(call.compute(ctx, opt, nullptr));
        // A truthy result adds one, whatever its size: a result of 3 still counts one row.
        if (r.is_truthy()) ++count_fn->count;
    }
    // Values that are not numbers leave the sum and the mean's divisor alone: 4, "x" and 8 give a
    // sum of 12 over a count of 2, so a mean of 6.
    if (n) {
        if (sum) QVR_CHECK(sum->add(*n));
        if (mean) {
            QVR_CHECK(mean->sum.add(*n));
            ++mean->count;
        }
        keep_extreme(min, v, false);
        keep_extreme(max, v, true);
    } else if (v.is<sql::Datetime>()) {
        keep_extreme(time_min, v, false);
        keep_extreme(time_max, v, true);
    }
    // Moving `v` comes last, since the folds above read it and `n` points into it.
    if (array)
        array->push_back(std::move(v));
    else if (first_value && first_value->is_none())
        *first_value = std::move(v);
    return {};
}

namespace {

Value take_value(std::optional<Value>& slot) {
    if (!slot) return Value();
    // The slot is emptied after the move, so taking the same extreme twice gives NONE the second
    // time.
    Value v = std::move(*slot);
    slot.reset();
    return v;
}

Value count_value(uint64_t c) {
    return Value(static_cast<int64_t>(c));
}

}  // namespace

Result<Value> AggregateState::take_kind(AggregateKind kind) {
    switch (kind) {
        case AggregateKind::Count: {
            if (!count) return Value();
            const uint64_t c = *count;
            count.reset();
            return count_value(c);
        }
        case AggregateKind::CountFn: {
            if (!count_fn) return Value();
            const uint64_t c = count_fn->count;
            count_fn.reset();
            return count_value(c);
        }
        case AggregateKind::MathMax:
            return take_value(max);
        case AggregateKind::MathMin:
            return take_value(min);
        case AggregateKind::MathSum: {
            if (!sum) return Value();
            // A failing total returns before the reset, leaving the sum in place.
            const sql::Number total = QVR_TRY(sum->total());
            sum.reset();
            return Value(total);
        }
        case AggregateKind::TimeMax:
            return take_value(time_max);
        case AggregateKind::TimeMin:
            return take_value(time_min);
        case AggregateKind::MathMean: {
            if (!mean) return Value();
            // The total and the count must both be read before `mean` is reset.
            Value m = mean_of(QVR_TRY(mean->sum.total()), mean->count);
            mean.reset();
            return m;
        }
        case AggregateKind::None:
            // Calls without a folded form have their values in `array`, which collected_array
            // reads.
            break;
    }
    return Value();
}

Value AggregateState::collected_array() const {
    // The state keeps its values, as they are copied here. When no row gave a value, the result is
    // an array holding a single NONE, not an empty one.
    if (first_value) return Value(sql::Array({*first_value}));
    if (array) return Value(sql::Array(*array));
    return Value();
}

std::vector<std::string_view> AggregateState::part_names() const {
    // The order must match kAggregatePartNames entry for entry, because the loop pairs them by
    // index; a new part needs a place in both.
    const bool present[] = {
        array.has_value(),    first_value.has_value(), count.has_value(), count_fn.has_value(),
        mean.has_value(),     max.has_value(),         min.has_value(),   sum.has_value(),
        time_max.has_value(), time_min.has_value(),
    };
    std::vector<std::string_view> out;
    for (size_t i = 0; i < kAggregatePartNames.size(); ++i)
        if (present[i]) out.push_back(kAggregatePartNames[i]);
    return out;
}

Value mean_of(const sql::Number& sum, uint64_t count) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const sql::Number* s = &sum;
    if (s->is_int()) {
        const int64_t si = s->int_value();
        const double q = static_cast<double>(si) / static_cast<double>(count);
        // 7 over 2 gives 3.5 and is returned as a float, while 6 over 2 gives 3.0 and goes on to
        // become the integer 3. A sum of 0 over a count of 0 is NaN and leaves here too, so the
        // integer division below never sees a zero divisor.
        if (!std::isfinite(q) || q != std::trunc(q)) return Value(q);
        // The exact quotient; a count beyond the signed range or MIN / -1 cannot be divided.
        if (count > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Value(kNaN);
        return Value(si / static_cast<int64_t>(count));
    }
    // The count becomes a signed integer for the division, so one beyond that range gives NaN
    // instead of wrapping to a negative divisor.
    if (count > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Value(kNaN);
    auto q = sql::Number::try_div(*s, sql::Number(static_cast<int64_t>(count)));
    if (!q.has_value()) return Value(kNaN);
    return Value(*q);
}

}  // namespace engine::dbs
