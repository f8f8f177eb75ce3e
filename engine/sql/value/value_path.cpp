/*
 * Supplies the fallback behaviour of the evaluator that path reads and writes call back into,
 * together with slicing of step runs and two helpers on values. An evaluator that overrides only
 * the pure operations gets no work counting and no statement context, just the limit on path
 * length. `evaluate` is a wrapper over the virtual `compute`, which keeps the handling of RETURN
 * in one place for every implementation.
 */
#include "engine/sql/value/value_path.hpp"

#include <algorithm>
#include <string_view>

#include "engine/cnf/settings.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/sql/value/value_path_detail.hpp"

namespace engine::sql {

uint32_t max_computation_depth_setting() {
    return cnf::MAX_COMPUTATION_DEPTH();
}

std::span<const Part> idiom_rest(std::span<const Part> parts) {
    return idiom_skip(parts, 1);
}

std::span<const Part> idiom_skip(std::span<const Part> parts, size_t n) {
    // `subspan` is undefined for an offset past the end, hence the clamp: skipping 5 of 2 parts
    // gives an empty run.
    return parts.subspan(std::min(n, parts.size()));
}

std::span<const Part> idiom_from_first_method(std::span<const Part> parts) {
    for (size_t i = 0; i < parts.size(); ++i)
        if (path_detail::step_of(parts[i]) == path_detail::Step::Method) return parts.subspan(i);
    return {};
}

PathEvaluator::~PathEvaluator() = default;

uint32_t PathEvaluator::max_path_length() const {
    return max_computation_depth_setting();
}

Status PathEvaluator::step(uint64_t) {
    return {};
}

const Context* PathEvaluator::statement_context() const {
    return nullptr;
}

Result<Value> PathEvaluator::get_element(const Value& item, std::span<const Part> path,
                                         PathDoc doc) {
    return item.get(*this, path, doc);
}

Result<Value> PathEvaluator::evaluate(const Value& expr, PathDoc doc) {
    Result<Value> r = compute(expr, doc);
    // Only a RETURN is unwrapped; other errors reach the caller unchanged.
    if (!r && r.error().is(ErrorKind::Return)) return take_error_value(std::move(r).error());
    return r;
}

namespace path_detail {

Value& object_slot(Object& o, std::string key, bool& inserted) {
    if (Value* found = o.get(key)) {
        inserted = false;
        return *found;
    }
    inserted = true;
    return o.insert(std::move(key), Value());
}

Value flatten_one_level(Value v) {
    Array* a = v.array();
    if (!a) return v;
    std::vector<Value> out;
    out.reserve(a->size());
    for (Value& e : a->items) {
        if (Array* inner = e.array()) {
            // Goes one level down only: [1, [2, [3]]] becomes [1, 2, [3]], and an empty inner
            // array vanishes.
            for (Value& x : inner->items) out.push_back(std::move(x));
        } else {
            out.push_back(std::move(e));
        }
    }
    return Value(Array(std::move(out)));
}

}  // namespace path_detail

}  // namespace engine::sql
