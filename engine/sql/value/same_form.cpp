#include "engine/sql/value/same_form.hpp"

#include <bit>

#include "engine/exe/stack.hpp"

namespace engine::sql {

bool same_form(const Number& a, const Number& b) {
    if (a.kind() != b.kind()) return false;
    if (a.is_int()) return a.int_value() == b.int_value();
    if (a.is_float())
        return std::bit_cast<uint64_t>(a.float_value()) == std::bit_cast<uint64_t>(b.float_value());
    const Decimal& x = a.decimal_value();
    const Decimal& y = b.decimal_value();
    return x.mantissa() == y.mantissa() && x.flags() == y.flags();
}

bool same_form(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    if (const auto* x = a.get_if<Number>()) return same_form(*x, *b.get_if<Number>());
    if (const auto* x = a.get_if<Array>()) {
        const auto& y = *b.get_if<Array>();
        if (x->items.size() != y.items.size()) return false;
        if (!exe::stack_has_room()) [[unlikely]]
            return exe::grow([&] { return same_form(a, b); });
        for (size_t i = 0; i < x->items.size(); ++i)
            if (!same_form(x->items[i], y.items[i])) return false;
        return true;
    }
    if (const auto* x = a.get_if<Object>()) {
        const auto& y = *b.get_if<Object>();
        if (x->entries.size() != y.entries.size()) return false;
        if (!exe::stack_has_room()) [[unlikely]]
            return exe::grow([&] { return same_form(a, b); });
        for (size_t i = 0; i < x->entries.size(); ++i)
            if (x->entries[i].first != y.entries[i].first ||
                !same_form(x->entries[i].second, y.entries[i].second))
                return false;
        return true;
    }
    return a.eq(b);
}

}  // namespace engine::sql
