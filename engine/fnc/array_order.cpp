// Array ordering and element-wise logic.

#include <compare>
#include <string_view>
#include <utility>

#include "engine/fnc/array.hpp"
#include "engine/fnc/bounds.hpp"
#include "engine/sql/value/order_cmp.hpp"
#include "engine/sql/value/stable_sort.hpp"

namespace engine::fnc::array {

using sql::Array;
using sql::Value;

namespace {

bool descending(const std::optional<Value>& order) {
    if (!order) return false;
    if (const bool* b = order->get_if<bool>()) return !*b;
    const sql::Strand* s = order->strand();
    return s && *s == "desc";
}

using TextCmp = std::strong_ordering (*)(std::string_view, std::string_view);

// Strings by `text` when given, every other pair in value order.
std::partial_ordering element_cmp(const Value& a, const Value& b, TextCmp text) {
    if (text) {
        const sql::Strand* x = a.strand();
        const sql::Strand* y = b.strand();
        if (x && y) return text(*x, *y);
    }
    return a.partial_cmp(b);
}

// The merge sort only asks "is the later element less", so incomparable pairs stay put. Once
// the statement must stop, every pair answers "no order": the sort then runs out in a pass
// over what is left, and the statement's error is given instead of the array.
Result<Value> sorted(const sql::Context& ctx, Array a, bool desc, TextCmp text) {
    fnc::Watch watch(ctx);
    auto cmp = [&](const Value& x, const Value& y) {
        if (!watch.keep_going()) return std::partial_ordering::unordered;
        return desc ? element_cmp(y, x, text) : element_cmp(x, y, text);
    };
    sql::stable_sort(a.items, cmp);
    QVR_CHECK(watch.check_done());
    return Value(std::move(a));
}

enum class Op { And, Or, Xor };

bool apply(Op op, bool x, bool y) {
    switch (op) {
        case Op::And:
            return x && y;
        case Op::Or:
            return x || y;
        case Op::Xor:
            return x != y;
    }
    return false;
}

// Walks both arrays to the longer length; a missing element is NULL (so false).
template <typename Pick>
Value zip(Array& a, Array& b, Pick pick) {
    const size_t n = std::max(a.items.size(), b.items.size());
    Array out;
    out.items.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        Value x = i < a.items.size() ? std::move(a.items[i]) : Value(sql::Null{});
        Value y = i < b.items.size() ? std::move(b.items[i]) : Value(sql::Null{});
        out.items.push_back(pick(std::move(x), std::move(y)));
    }
    return Value(std::move(out));
}

Value logical(Array a, Array b, Op op) {
    return zip(a, b, [op](Value x, Value y) {
        const bool tx = x.is_truthy();
        const bool ty = y.is_truthy();
        const bool r = apply(op, tx, ty);
        if (tx == r) return x;
        if (ty == r) return y;
        return Value(r);
    });
}

Value boolean(Array a, Array b, Op op) {
    return zip(a, b,
               [op](Value x, Value y) { return Value(apply(op, x.is_truthy(), y.is_truthy())); });
}

}  // namespace

Result<Value> sort(const sql::Context& ctx, Array a, std::optional<Value> order) {
    return sorted(ctx, std::move(a), descending(order), nullptr);
}
Result<Value> sort_asc(const sql::Context& ctx, Array a) {
    return sorted(ctx, std::move(a), false, nullptr);
}
Result<Value> sort_desc(const sql::Context& ctx, Array a) {
    return sorted(ctx, std::move(a), true, nullptr);
}
Result<Value> sort_lexical(const sql::Context& ctx, Array a, std::optional<Value> order) {
    return sorted(ctx, std::move(a), descending(order), &sql::lexical_cmp);
}
Result<Value> sort_natural(const sql::Context& ctx, Array a, std::optional<Value> order) {
    return sorted(ctx, std::move(a), descending(order), &sql::natural_cmp);
}
Result<Value> sort_natural_lexical(const sql::Context& ctx, Array a, std::optional<Value> order) {
    return sorted(ctx, std::move(a), descending(order), &sql::natural_lexical_cmp);
}

Result<Value> min(Array a) {
    if (a.items.empty()) return Value();
    size_t best = 0;
    for (size_t i = 1; i < a.items.size(); ++i)
        if (a.items[best].partial_cmp(a.items[i]) == std::partial_ordering::greater) best = i;
    return std::move(a.items[best]);
}

Result<Value> max(Array a) {
    if (a.items.empty()) return Value();
    size_t best = 0;
    for (size_t i = 1; i < a.items.size(); ++i)
        if (a.items[best].partial_cmp(a.items[i]) != std::partial_ordering::greater) best = i;
    return std::move(a.items[best]);
}

Result<Value> logical_and(Array a, Array b) {
    return logical(std::move(a), std::move(b), Op::And);
}
Result<Value> logical_or(Array a, Array b) {
    return logical(std::move(a), std::move(b), Op::Or);
}
Result<Value> logical_xor(Array a, Array b) {
    return logical(std::move(a), std::move(b), Op::Xor);
}
Result<Value> boolean_and(Array a, Array b) {
    return boolean(std::move(a), std::move(b), Op::And);
}
Result<Value> boolean_or(Array a, Array b) {
    return boolean(std::move(a), std::move(b), Op::Or);
}
Result<Value> boolean_xor(Array a, Array b) {
    return boolean(std::move(a), std::move(b), Op::Xor);
}
Result<Value> boolean_not(Array a) {
    for (Value& x : a.items) x = Value(!x.is_truthy());
    return Value(std::move(a));
}

}  // namespace engine::fnc::array
