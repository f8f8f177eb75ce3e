/*
 * Implements the object built-ins and the bare `not_` and `count`. Arguments come by value, so
 * keys and values are moved out of them instead of copied. An object is handled as a list of key
 * and value pairs sorted by key without duplicates; `from_entries` has to establish that order
 * itself, while `entries`, `keys` and `values` carry it into their results.
 */
#include "engine/fnc/object.hpp"

#include <string>
#include <utility>

#include "engine/fnc/args.hpp"
#include "engine/fnc/bounds.hpp"
#include "engine/sql/value/key_order.hpp"
#include "engine/sql/value/stable_sort.hpp"

namespace engine::fnc {

using sql::Array;
using sql::Object;
using sql::Value;

namespace object {

Result<Value> entries(Object o) {
    Array out;
    out.items.reserve(o.entries.size());
    for (auto& [k, v] : o.entries) {
        // Built in place: an initializer list would copy the value.
        Array pair;
        pair.items.reserve(2);
        pair.items.emplace_back(std::move(k));
        pair.items.push_back(std::move(v));
        out.items.emplace_back(std::move(pair));
    }
    return Value(std::move(out));
}

Result<Value> from_entries(const sql::Context& ctx, Array a) {
    std::vector<std::pair<std::string, Value>> entries;
    entries.reserve(a.items.size());
    for (Value& e : a.items) {
        Array* pair = e.array();
        if (!pair || pair->items.size() != 2)
            return args::invalid("object::from_entries",
                                 "Expected entries, found " + std::string(e.kind_name()));
        Value& key = pair->items[0];
        // A text key is moved out as it is; another value becomes its rendered text, so the number
        // 1 and the string "1" end up as the same key.
        std::string text = key.strand() ? std::move(*key.get_if<sql::Strand>()) : key.to_string();
        entries.emplace_back(std::move(text), std::move(pair->items[1]));
    }
    // Sorted once rather than each entry put in its place, which moves all that follow it; the
    // sort keeps equal keys in their order, and the last of them wins as a later insert would.
    Watch watch(ctx);
    sql::stable_sort(entries, [&](const auto& x, const auto& y) {
        // Once the watch stops, everything compares as equal so that the sort can finish quickly.
        // The order is then meaningless, and the check after the sort returns the error before it
        // is used.
        if (!watch.keep_going()) return 0;
        return sql::key_less(x.first, y.first) ? -1 : sql::key_less(y.first, x.first) ? 1 : 0;
    });
    QVR_CHECK(watch.check_done());
    Object out;
    out.entries.reserve(entries.size());
    for (auto& e : entries) {
        // Equal keys are neighbours after the sort, so comparing with the last one kept is enough:
        // a, a, b with 1, 2, 3 gives a: 2, b: 3.
        if (!out.entries.empty() && sql::key_equal(out.entries.back().first, e.first))
            out.entries.back().second = std::move(e.second);
        else
            out.entries.push_back(std::move(e));
    }
    return Value(std::move(out));
}

Result<Value> is_empty(Object o) {
    return Value(o.entries.empty());
}

Result<Value> keys(Object o) {
    Array out;
    out.items.reserve(o.entries.size());
    for (auto& e : o.entries) out.items.emplace_back(std::move(e.first));
    return Value(std::move(out));
}

Result<Value> len(Object o) {
    return Value(static_cast<int64_t>(o.entries.size()));
}

Result<Value> values(Object o) {
    Array out;
    out.items.reserve(o.entries.size());
    for (auto& e : o.entries) out.items.push_back(std::move(e.second));
    return Value(std::move(out));
}

}  // namespace object

Result<Value> not_(Value v) {
    return Value(!v.is_truthy());
}

Result<Value> count(std::optional<Value> v) {
    if (!v) return Value(int64_t{1});
    if (const Array* a = v->array()) {
        int64_t n = 0;
        for (const Value& x : a->items) n += x.is_truthy() ? 1 : 0;
        return Value(n);
    }
    return Value(int64_t{v->is_truthy() ? 1 : 0});
}

}  // namespace engine::fnc
