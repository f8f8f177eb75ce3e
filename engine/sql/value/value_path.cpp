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

PathEvaluator::~PathEvaluator() = default;

uint32_t PathEvaluator::max_path_length() const {
    return max_computation_depth_setting();
}

Result<Value> PathEvaluator::evaluate(const Value& expr, PathDoc doc) {
    Result<Value> r = compute(expr, doc);
    if (!r && r.error().is(ErrorKind::Return)) return take_error_value(std::move(r).error());
    return r;
}

namespace path_detail {

Value& object_slot(Object& o, std::string key, bool& inserted) {
    auto& es = o.entries;
    auto it = std::lower_bound(
        es.begin(), es.end(), std::string_view(key),
        [](const auto& e, std::string_view k) { return std::string_view(e.first) < k; });
    inserted = it == es.end() || it->first != key;
    if (inserted) it = es.emplace(it, std::move(key), Value());
    return it->second;
}

Value flatten_one_level(Value v) {
    Array* a = v.array();
    if (!a) return v;
    std::vector<Value> out;
    out.reserve(a->size());
    for (Value& e : a->items) {
        if (Array* inner = e.array()) {
            for (Value& x : inner->items) out.push_back(std::move(x));
        } else {
            out.push_back(std::move(e));
        }
    }
    return Value(Array(std::move(out)));
}

}  // namespace path_detail

}  // namespace engine::sql
