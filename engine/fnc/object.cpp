#include "engine/fnc/object.hpp"

#include <string>
#include <utility>

#include "engine/fnc/args.hpp"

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

Result<Value> from_entries(Array a) {
    Object out;
    for (Value& e : a.items) {
        Array* pair = e.array();
        if (!pair || pair->items.size() != 2)
            return args::invalid("object::from_entries",
                                 "Expected entries, found " + std::string(e.kind_name()));
        Value& key = pair->items[0];
        std::string text = key.strand() ? std::move(*key.get_if<sql::Strand>()) : key.to_string();
        out.insert(std::move(text), std::move(pair->items[1]));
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
