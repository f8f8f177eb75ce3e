#include "engine/dbs/group.hpp"

#include <algorithm>
#include <span>

#include "engine/dbs/fields.hpp"
#include "engine/sql/eval/compute.hpp"
#include "engine/sql/eval/compute_path.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/syntax/statements/select.hpp"
#include "engine/syn/parser/field_key.hpp"

namespace engine::dbs {

using sql::Value;

namespace {

bool same_idiom(const sql::Idiom& a, const sql::Idiom& b) {
    return Value(a) == Value(b);
}

const sql::Function* group_function_of(const Value& v) {
    const auto* f = v.get_if<sql::Box<sql::Function>>();
    return f ? &**f : nullptr;
}

sql::Idiom output_idiom(const sql::Field::Single& f) {
    return f.alias ? *f.alias : syn::render_key(f.expr);
}

// Whether the read `idiom` lies at or below one of `keys`.
bool reads_key(const sql::Idiom& idiom, const std::vector<sql::Idiom>& keys) {
    return std::any_of(keys.begin(), keys.end(), [&](const sql::Idiom& k) {
        if (k.parts.size() > idiom.parts.size()) return false;
        const auto start = idiom.parts.begin();
        return same_idiom(k, sql::Idiom(std::vector<sql::Part>(start, start + k.parts.size())));
    });
}

}  // namespace

bool GroupCollector::KeyLess::operator()(const std::vector<Value>& a,
                                         const std::vector<Value>& b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto c = a[i].total_cmp(b[i]);
        if (c != 0) return c < 0;
    }
    return a.size() < b.size();
}

GroupCollector::GroupCollector(const sql::SelectStatement& select) {
    if (select.group)
        for (const sql::Group& g : select.group->items) group_by_.push_back(g.idiom);
    NestedParts nested;
    for (const sql::Field& field : select.expr.items) {
        const auto* single = std::get_if<sql::Field::Single>(&field.v);
        if (!single) continue;
        sql::Idiom idiom = output_idiom(*single);
        const sql::Function* f = group_function_of(single->expr);
        nested.calls.clear();
        nested.reads.clear();
        if (!f || !is_aggregate(*f)) find_nested_parts(single->expr, nested);
        if (!nested.calls.empty()) {
            OutField out{idioms_.size(), std::nullopt, single->expr, {}, {}};
            const auto add_slot = [&](const Value& part, size_t j) {
                idioms_.push_back(idiom);
                base_.emplace_back().prepare(part);
                elements_.push_back(j);
            };
            for (size_t j = 0; j < nested.calls.size(); ++j) {
                const sql::Function& call = *group_function_of(*nested.calls[j]);
                out.nested.push_back(Call{call, aggregate_kind_of(call)});
                add_slot(*nested.calls[j], j);
            }
            for (size_t r = 0; r < nested.reads.size(); ++r) {
                const sql::Idiom* path = nested.reads[r]->get_if<sql::Idiom>();
                const bool first = !path || !reads_key(*path, group_by_);
                out.reads.push_back(first);
                if (first) add_slot(*nested.reads[r], nested.calls.size() + r);
            }
            fields_.push_back(std::move(out));
            continue;
        }
        size_t slot = 0;
        while (slot < idioms_.size() && (elements_[slot] || !same_idiom(idioms_[slot], idiom)))
            ++slot;
        if (slot == idioms_.size()) {
            idioms_.push_back(std::move(idiom));
            base_.emplace_back();
            elements_.emplace_back();
        }
        base_[slot].prepare(single->expr);
        OutField out{slot, std::nullopt, std::nullopt, {}, {}};
        if (f && is_aggregate(*f)) out.aggregate = Call{*f, aggregate_kind_of(*f)};
        fields_.push_back(std::move(out));
    }
    if (select.split)
        for (const sql::Split& s : select.split->items) splits_.push_back(s.idiom);
}

Status GroupCollector::push(const sql::Context& ctx, const sql::Options& opt,
                            RecordStrategy strategy, Value row) {
    if (splits_.empty()) return fold(ctx, opt, strategy, row);
    // One record's copies: the iteration looks at the deadline between records.
    sql::Watch watch(ctx);
    const auto fold_one = [&](Value&& r) { return fold(ctx, opt, strategy, r); };
    return split_rows(ctx, opt, splits_, std::move(row), watch, RowSink(fold_one));
}

Status GroupCollector::fold(const sql::Context& ctx, const sql::Options& opt,
                            RecordStrategy strategy, const Value& row) {
    std::vector<Value> key;
    key.reserve(group_by_.size());
    for (const sql::Idiom& g : group_by_) key.push_back(row.pick(g.parts));
    auto it = groups_.find(key);
    if (it == groups_.end()) {
        // A group's key and states stay until the output: counted in the statement's bound.
        uint64_t bytes = fnc::sat_mul(base_.size(), sizeof(AggregateState));
        for (const Value& k : key) bytes = fnc::sat_add(bytes, fnc::charged_size(k));
        QVR_CHECK(held_.hold(ctx, bytes));
        std::vector<AggregateState> states;
        states.reserve(base_.size());
        for (const AggregateState& b : base_) states.push_back(b.fresh());
        it = groups_.emplace(std::move(key), std::move(states)).first;
    }
    std::vector<AggregateState>& states = it->second;
    // A counting scan pushes one number that stands for every field of that many rows.
    const bool counted = strategy == RecordStrategy::Count && row.number();
    sql::ContextPathEvaluator ev(ctx, opt, nullptr);  // no current document
    Value inputs;  // the array of a nested field's call values, read at its first call
    for (size_t i = 0; i < idioms_.size() && i < states.size(); ++i) {
        Value v;
        if (counted) {
            v = row;
        } else if (!elements_[i]) {
            v = QVR_TRY(row.get(ev, idioms_[i].parts, sql::PathDoc::none()));
        } else {
            const size_t j = *elements_[i];
            if (j == 0) inputs = QVR_TRY(row.get(ev, idioms_[i].parts, sql::PathDoc::none()));
            // Another field written at the same idiom may have replaced the array.
            if (sql::Array* a = inputs.array(); a && j < a->items.size())
                v = std::move(a->items[j]);
        }
        // A state that gathers its group's values keeps this one.
        if (states[i].array || (states[i].first_value && states[i].first_value->is_none()))
            QVR_CHECK(held_.hold(ctx, fnc::charged_size(v)));
        QVR_CHECK(states[i].push(ctx, opt, strategy, std::move(v)));
    }
    return {};
}

Result<std::vector<Value>> GroupCollector::output(const sql::Context& ctx,
                                                  const sql::Options& opt) {
    auto groups = std::move(groups_);
    groups_.clear();
    sql::ContextPathEvaluator ev(ctx, opt, nullptr);  // no current document
    std::vector<Value> rows;
    rows.reserve(groups.size());
    sql::Watch watch(ctx);
    for (auto& [key, states] : groups) {
        QVR_CHECK(watch.step());
        Value obj(sql::Object{});
        // What the expressions around nested calls read: the group's GROUP BY values.
        std::optional<Value> key_doc;
        for (const OutField& f : fields_) {
            if (f.slot >= states.size()) continue;
            Value x;
            if (f.expr) {
                std::vector<Value> results;
                results.reserve(f.nested.size());
                for (size_t j = 0; j < f.nested.size() && f.slot + j < states.size(); ++j)
                    results.push_back(QVR_TRY(take(f.nested[j], states[f.slot + j])));
                std::vector<std::optional<Value>> reads;
                reads.reserve(f.reads.size());
                size_t at = f.slot + f.nested.size();
                for (const bool first : f.reads) {
                    if (!first || at >= states.size()) {
                        reads.emplace_back();
                        continue;
                    }
                    reads.emplace_back(first_of(states[at++]));
                }
                if (!key_doc) {
                    key_doc = Value(sql::Object{});
                    for (size_t k = 0; k < group_by_.size() && k < key.size(); ++k)
                        QVR_CHECK(key_doc->set(ev, group_by_[k].parts, key[k]));
                }
                // A call without a folded form is made only where the expression reaches it,
                // as the branch of an IF not taken is not evaluated.
                Value expr = *f.expr;
                replace_nested_parts(expr, results, reads);
                const sql::CursorDoc doc{nullptr, &*key_doc};
                x = QVR_TRY(expr.compute(ctx, opt, &doc));
            } else if (f.aggregate) {
                x = QVR_TRY(take(*f.aggregate, states[f.slot]));
                if (f.aggregate->kind == AggregateKind::None)
                    x = QVR_TRY(x.compute(ctx, opt, nullptr));
            } else {
                x = first_of(states[f.slot]);
            }
            QVR_CHECK(obj.set(ev, idioms_[f.slot].parts, std::move(x)));
        }
        rows.push_back(std::move(obj));
    }
    return rows;
}

Value GroupCollector::first_of(const AggregateState& state) {
    if (state.first_value) return *state.first_value;
    if (state.array && !state.array->empty()) return state.array->front();
    return Value();
}

Result<Value> GroupCollector::take(const Call& c, AggregateState& state) {
    if (c.kind != AggregateKind::None) return state.take_kind(c.kind);
    return Value(sql::Box<sql::Function>(aggregate_call(c.call, state.collected_array())));
}

Value GroupCollector::explain_idioms() const {
    sql::Object out;
    for (size_t i = 0; i < idioms_.size() && i < base_.size(); ++i) {
        if (elements_[i].value_or(0) != 0) continue;  // shown with the first call of its field
        // The calls nested in one field show the parts of all their states together.
        std::vector<std::string_view> parts;
        for (size_t k = i; k < base_.size() && (k == i || elements_[k].value_or(0) != 0); ++k)
            for (std::string_view n : base_[k].part_names()) parts.push_back(n);
        std::vector<Value> names;
        for (std::string_view n : kAggregatePartNames)
            if (std::find(parts.begin(), parts.end(), n) != parts.end())
                names.emplace_back(sql::Strand(n));
        out.insert(Value(idioms_[i]).to_string(), Value(sql::Array(std::move(names))));
    }
    return Value(std::move(out));
}

namespace {

// The one place `path` names in `v` when every step enters an existing key of an object or a
// position of an array: then `pick` reads that value and `set` replaces it, whatever it holds.
// Null for any other path, which may name many places or none.
Value* single_place(Value& v, std::span<const sql::Part> path) {
    Value* at = &v;
    for (const sql::Part& step : path) {
        if (sql::Array* a = at->array()) {
            std::vector<Value>& items = a->items;
            if (const auto* ix = std::get_if<sql::Part::Index>(&step.v)) {
                const uint64_t p = ix->index.as_usize();
                if (p >= items.size()) return nullptr;
                at = &items[p];
            } else if (std::holds_alternative<sql::Part::First>(step.v) && !items.empty()) {
                at = &items.front();
            } else if (std::holds_alternative<sql::Part::Last>(step.v) && !items.empty()) {
                at = &items.back();
            } else {
                return nullptr;
            }
        } else if (sql::Object* o = at->object()) {
            const auto* f = std::get_if<sql::Part::Field>(&step.v);
            at = f ? o->get(f->name) : nullptr;
            if (at == nullptr) return nullptr;
        } else {
            return nullptr;
        }
    }
    return at;
}

// The steps one copy of `row` counts for: one for each value in it, and its texts.
uint64_t copy_steps(const Value& row) {
    return 1 + fnc::charged_size(row) / fnc::kValueCharge;
}

// Splits `row` on `idiom`, handing each row it gives to `emit` as it is made; each copy is
// counted on `watch`.
template <typename Emit>
Status split_one(sql::ContextPathEvaluator& ev, const sql::Idiom& idiom, Value&& row,
                 sql::Watch& watch, const Emit& emit) {
    if (Value* place = single_place(row, idiom.parts)) {
        sql::Array* a = place->array();
        if (a == nullptr) {
            // What `set` would write back is what the place holds already.
            QVR_CHECK(watch.step());
            return emit(std::move(row));
        }
        // The array leaves the row before any copy is made, so that a copy costs the rest of
        // the row only: linear in the array's length, not quadratic.
        std::vector<Value> items = std::move(a->items);
        *place = Value();
        const uint64_t steps = copy_steps(row);
        for (size_t i = 0; i < items.size(); ++i) {
            QVR_CHECK(watch.step(steps));
            Value copy = i + 1 == items.size() ? std::move(row) : Value(row);
            QVR_CHECK(copy.set(ev, idiom.parts, std::move(items[i])));
            QVR_CHECK(emit(std::move(copy)));
        }
        return {};
    }
    Value picked = row.pick(idiom.parts);
    if (sql::Array* a = picked.array()) {
        // A path of many places: each copy is written at all of them.
        const uint64_t steps = copy_steps(row);
        for (Value& e : a->items) {
            QVR_CHECK(watch.step(steps));
            Value copy = row;
            QVR_CHECK(copy.set(ev, idiom.parts, std::move(e)));
            QVR_CHECK(emit(std::move(copy)));
        }
        return {};
    }
    QVR_CHECK(row.set(ev, idiom.parts, std::move(picked)));
    QVR_CHECK(watch.step());
    return emit(std::move(row));
}

// Splits `row` on each of `idioms` in turn, depth first: the rows come out in the order that
// splitting all rows on one idiom before the next gives, and none waits in a list.
Status split_on(sql::ContextPathEvaluator& ev, std::span<const sql::Idiom> idioms, Value&& row,
                sql::Watch& watch, const RowSink& sink) {
    if (idioms.empty()) return sink(std::move(row));
    return split_one(ev, idioms.front(), std::move(row), watch, [&](Value&& part) {
        return split_on(ev, idioms.subspan(1), std::move(part), watch, sink);
    });
}

}  // namespace

Status split_rows(const sql::Context& ctx, const sql::Options& opt,
                  const std::vector<sql::Idiom>& idioms, Value row, sql::Watch& watch,
                  const RowSink& sink) {
    sql::ContextPathEvaluator ev(ctx, opt, nullptr);  // no current document
    return split_on(ev, idioms, std::move(row), watch, sink);
}

}  // namespace engine::dbs
