#include <algorithm>
#include <utility>

#include "engine/fnc/args.hpp"
#include "engine/fnc/builtins.hpp"

namespace engine::fnc::array {

using sql::Array;
using sql::Value;

namespace {
// Removes and reports the first element of `pool` equal to `v`.
bool take_equal(std::vector<Value>& pool, const Value& v) {
    auto it = std::find_if(pool.begin(), pool.end(), [&](const Value& p) { return p.eq(v); });
    if (it == pool.end()) return false;
    pool.erase(it);
    return true;
}
}  // namespace

Result<Value> at(Array a, int64_t i) {
    const auto n = static_cast<int64_t>(a.items.size());
    if (i < 0) i += n;
    if (i < 0 || i >= n) return Value();
    return std::move(a.items[static_cast<size_t>(i)]);
}

Result<Value> len(Array a) {
    return Value(static_cast<int64_t>(a.items.size()));
}

Result<Value> append(Array a, Value v) {
    a.items.push_back(std::move(v));
    return Value(std::move(a));
}

Result<Value> clump(Array a, int64_t n) {
    if (n <= 0)
        return args::invalid("array::clump",
                             "The second argument must be an integer greater than 0");
    const auto size = static_cast<size_t>(n);
    Array out;
    out.items.reserve((a.items.size() + size - 1) / size);
    for (size_t i = 0; i < a.items.size(); i += size) {
        const size_t end = std::min(a.items.size(), i + size);
        Array chunk;
        chunk.items.assign(std::make_move_iterator(a.items.begin() + static_cast<ptrdiff_t>(i)),
                           std::make_move_iterator(a.items.begin() + static_cast<ptrdiff_t>(end)));
        out.items.emplace_back(std::move(chunk));
    }
    return Value(std::move(out));
}

Result<Value> combine(Array a, Array b) {
    Array out;
    out.items.reserve(a.items.size() * b.items.size());
    for (const Value& x : a.items)
        for (const Value& y : b.items) out.items.emplace_back(Array({x, y}));
    return Value(std::move(out));
}

Result<Value> complement(Array a, Array b) {
    Array out;
    for (Value& x : a.items) {
        const bool found =
            std::any_of(b.items.begin(), b.items.end(), [&](const Value& y) { return y.eq(x); });
        if (!found) out.items.push_back(std::move(x));
    }
    return Value(std::move(out));
}

Result<Value> difference(Array a, Array b) {
    Array out;
    for (Value& x : a.items)
        if (!take_equal(b.items, x)) out.items.push_back(std::move(x));
    for (Value& y : b.items) out.items.push_back(std::move(y));
    return Value(std::move(out));
}

Result<Value> intersect(Array a, Array b) {
    Array out;
    for (Value& x : a.items)
        if (take_equal(b.items, x)) out.items.push_back(std::move(x));
    return Value(std::move(out));
}

Result<Value> matches(Array a, Value v) {
    Array out;
    out.items.reserve(a.items.size());
    for (const Value& x : a.items) out.items.emplace_back(x.eq(v));
    return Value(std::move(out));
}

Result<Value> flatten(Array a) {
    Array out;
    out.items.reserve(a.items.size());
    for (Value& x : a.items) {
        if (Array* inner = x.array())
            for (Value& y : inner->items) out.items.push_back(std::move(y));
        else
            out.items.push_back(std::move(x));
    }
    return Value(std::move(out));
}

Result<Value> transpose(Array a) {
    // A plain element is a row of one.
    size_t width = 0;
    for (const Value& row : a.items) width = std::max(width, row.array() ? row.array()->size() : 1);
    Array out;
    out.items.reserve(width);
    for (size_t i = 0; i < width; ++i) {
        Array col;
        col.items.reserve(a.items.size());
        for (Value& row : a.items) {
            if (Array* r = row.array())
                col.items.push_back(i < r->items.size() ? r->items[i] : Value());
            else
                col.items.push_back(i == 0 ? row : Value());
        }
        out.items.emplace_back(std::move(col));
    }
    return Value(std::move(out));
}

Result<Value> distinct(Array a) {
    a.uniq();
    return Value(std::move(a));
}

}  // namespace engine::fnc::array
