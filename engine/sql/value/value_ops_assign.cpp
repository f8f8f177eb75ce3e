// The assignments `+=`, `-=` and `+?=` of a SET clause: what they write at a field, worked out
// from what the field held, and the read-modify-write along the path.

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/value/value_ops.hpp"
#include "engine/sql/value/value_path.hpp"

namespace engine::sql {
namespace {

Value append_all(sql::Array found, sql::Array more) {
    found.items.reserve(found.size() + more.size());
    std::move(more.items.begin(), more.items.end(), std::back_inserter(found.items));
    return Value(std::move(found));
}

Value with_pushed(sql::Array found, Value v) {
    found.items.push_back(std::move(v));
    return Value(std::move(found));
}

// Each removal scans and shifts the list: counted on `watch` by the list's length.
Status remove_first(std::vector<Value>& items, const Value& v, Watch& watch) {
    QVR_CHECK(watch.step(1 + items.size()));
    auto it = std::find_if(items.begin(), items.end(), [&v](const Value& e) { return e.eq(v); });
    if (it != items.end()) items.erase(it);
    return {};
}

sql::Array single(Value v) {
    sql::Array a;
    a.items.push_back(std::move(v));
    return a;
}

}  // namespace

Result<std::optional<Value>> incremented(Value found, Value operand, Watch&) {
    if (const Number* n = found.number()) {
        if (const Number* m = operand.number()) return Value(Number::add(*n, *m));
        return std::nullopt;
    }
    if (found.is_none()) {
        // 0 + operand rather than the operand itself, so that a Float -0 arrives as 0.
        if (const Number* m = operand.number()) return Value(Number::add(Number(0), *m));
        if (operand.array()) return operand;
        return Value(single(std::move(operand)));
    }
    if (sql::Array* a = found.array()) {
        if (sql::Array* b = operand.array()) return append_all(std::move(*a), std::move(*b));
        return with_pushed(std::move(*a), std::move(operand));
    }
    return std::nullopt;
}

Result<std::optional<Value>> decremented(Value found, Value operand, Watch& watch) {
    if (const Number* n = found.number()) {
        if (const Number* m = operand.number()) return Value(Number::sub(*n, *m));
        return std::nullopt;
    }
    if (found.is_none()) {
        if (const Number* m = operand.number()) return Value(Number::sub(Number(0), *m));
        return std::nullopt;
    }
    if (sql::Array* a = found.array()) {
        if (const sql::Array* b = operand.array()) {
            for (const Value& v : b->items) QVR_CHECK(remove_first(a->items, v, watch));
        } else {
            QVR_CHECK(remove_first(a->items, operand, watch));
        }
        return found;
    }
    return std::nullopt;
}

Result<std::optional<Value>> extended(Value found, Value operand, Watch& watch) {
    if (found.is_none()) {
        // Nothing was there to keep apart from: duplicates within the operand stay.
        if (operand.array()) return operand;
        return Value(single(std::move(operand)));
    }
    if (sql::Array* a = found.array()) {
        Value joined = operand.array() ? append_all(std::move(*a), std::move(*operand.array()))
                                       : with_pushed(std::move(*a), std::move(operand));
        QVR_CHECK(joined.array()->uniq(watch));
        return joined;
    }
    return std::nullopt;
}

namespace {

using Step = Result<std::optional<Value>> (*)(Value, Value, Watch&);

// A path's computed keys are evaluated without a current document, as `Value::set` does, so the
// read and the write reach the same place.
Status assign(Value& target, PathEvaluator& ev, std::span<const Part> path, Value operand,
              Step step, Watch& watch) {
    Value found = QVR_TRY(target.get(ev, path, PathDoc::none()));
    std::optional<Value> next = QVR_TRY(step(std::move(found), std::move(operand), watch));
    if (!next) return {};
    return target.set(ev, path, std::move(*next));
}

}  // namespace

Status Value::increment(PathEvaluator& ev, std::span<const Part> path, Value operand,
                        Watch& watch) {
    return assign(*this, ev, path, std::move(operand), &incremented, watch);
}

Status Value::decrement(PathEvaluator& ev, std::span<const Part> path, Value operand,
                        Watch& watch) {
    return assign(*this, ev, path, std::move(operand), &decremented, watch);
}

Status Value::extend(PathEvaluator& ev, std::span<const Part> path, Value operand, Watch& watch) {
    return assign(*this, ev, path, std::move(operand), &extended, watch);
}

}  // namespace engine::sql
