#include "engine/dbs/group.hpp"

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
    for (const sql::Field& field : select.expr.items) {
        const auto* single = std::get_if<sql::Field::Single>(&field.v);
        if (!single) continue;
        sql::Idiom idiom = output_idiom(*single);
        size_t slot = 0;
        while (slot < idioms_.size() && !same_idiom(idioms_[slot], idiom)) ++slot;
        if (slot == idioms_.size()) {
            idioms_.push_back(std::move(idiom));
            base_.emplace_back();
        }
        base_[slot].prepare(single->expr);
        OutField out{slot, std::nullopt, AggregateKind::None};
        if (const sql::Function* f = group_function_of(single->expr); f && is_aggregate(*f)) {
            out.aggregate = *f;
            out.kind = aggregate_kind_of(*f);
        }
        fields_.push_back(std::move(out));
    }
    if (select.group)
        for (const sql::Group& g : select.group->items) group_by_.push_back(g.idiom);
    if (select.split)
        for (const sql::Split& s : select.split->items) splits_.push_back(s.idiom);
}

Status GroupCollector::push(const sql::Context& ctx, const sql::Options& opt,
                            RecordStrategy strategy, Value row) {
    if (splits_.empty()) return fold(ctx, opt, strategy, row);
    for (const Value& r : QVR_TRY(split_rows(ctx, opt, splits_, std::move(row))))
        QVR_CHECK(fold(ctx, opt, strategy, r));
    return {};
}

Status GroupCollector::fold(const sql::Context& ctx, const sql::Options& opt,
                            RecordStrategy strategy, const Value& row) {
    std::vector<Value> key;
    key.reserve(group_by_.size());
    for (const sql::Idiom& g : group_by_) key.push_back(row.pick(g.parts));
    auto it = groups_.find(key);
    if (it == groups_.end()) {
        std::vector<AggregateState> states;
        states.reserve(base_.size());
        for (const AggregateState& b : base_) states.push_back(b.fresh());
        it = groups_.emplace(std::move(key), std::move(states)).first;
    }
    std::vector<AggregateState>& states = it->second;
    // A counting scan pushes one number that stands for every field of that many rows.
    const bool counted = strategy == RecordStrategy::Count && row.number();
    sql::ContextPathEvaluator ev(ctx, opt, nullptr);  // no current document
    for (size_t i = 0; i < idioms_.size() && i < states.size(); ++i) {
        Value v = counted ? row : QVR_TRY(row.get(ev, idioms_[i].parts, sql::PathDoc::none()));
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
    for (auto& [key, states] : groups) {
        Value obj(sql::Object{});
        for (const OutField& f : fields_) {
            if (f.slot >= states.size()) continue;
            AggregateState& state = states[f.slot];
            Value x;
            if (f.aggregate && f.kind != AggregateKind::None) {
                x = state.take_kind(f.kind);
            } else if (f.aggregate) {
                const Value call(
                    sql::Box<sql::Function>(aggregate_call(*f.aggregate, state.collected_array())));
                x = QVR_TRY(call.compute(ctx, opt, nullptr));
            } else {
                const Value all = state.collected_array();
                const sql::Array* a = all.array();
                if (a && !a->items.empty()) x = a->items.front();
            }
            QVR_CHECK(obj.set(ev, idioms_[f.slot].parts, std::move(x)));
        }
        rows.push_back(std::move(obj));
    }
    return rows;
}

Value GroupCollector::explain_idioms() const {
    sql::Object out;
    for (size_t i = 0; i < idioms_.size() && i < base_.size(); ++i) {
        std::vector<Value> names;
        for (std::string_view n : base_[i].part_names()) names.emplace_back(sql::Strand(n));
        out.insert(Value(idioms_[i]).to_string(), Value(sql::Array(std::move(names))));
    }
    return Value(std::move(out));
}

Result<std::vector<Value>> split_rows(const sql::Context& ctx, const sql::Options& opt,
                                      const std::vector<sql::Idiom>& idioms, Value row) {
    sql::ContextPathEvaluator ev(ctx, opt, nullptr);  // no current document
    std::vector<Value> rows;
    rows.push_back(std::move(row));
    for (const sql::Idiom& idiom : idioms) {
        std::vector<Value> next;
        for (Value& r : rows) {
            Value picked = r.pick(idiom.parts);
            if (sql::Array* a = picked.array()) {
                for (Value& e : a->items) {
                    Value copy = r;
                    QVR_CHECK(copy.set(ev, idiom.parts, std::move(e)));
                    next.push_back(std::move(copy));
                }
            } else {
                QVR_CHECK(r.set(ev, idiom.parts, std::move(picked)));
                next.push_back(std::move(r));
            }
        }
        rows = std::move(next);
    }
    return rows;
}

}  // namespace engine::dbs
