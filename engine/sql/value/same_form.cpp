#include "engine/sql/value/same_form.hpp"

#include <bit>

#include "engine/exe/stack.hpp"
#include "engine/sql/ctx/watch.hpp"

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

// same_form of two values is the exact mode of the structural equality (syntax_eq.cpp), which
// walks every kind the same way.

namespace {

// Arrays and objects walked here, each element and member counted on `watch`, every other kind
// compared by `same_form`: as that compares them, which is the fields' equality of both kinds.
// False too once the watch says stop, which the caller asks.
bool same_form_watched(const Value& a, const Value& b, Watch& watch) {
    const Array* x = a.array();
    const Object* o = a.object();
    if ((x == nullptr && o == nullptr) || a.index() != b.index()) return same_form(a, b);
    if (!exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return same_form_watched(a, b, watch); });
    if (x != nullptr) {
        const std::vector<Value>& ys = b.array()->items;
        if (x->items.size() != ys.size()) return false;
        for (size_t i = 0; i < ys.size(); ++i)
            if (!watch.keep_going() || !same_form_watched(x->items[i], ys[i], watch)) return false;
        return true;
    }
    const auto& ys = b.object()->entries;
    if (o->entries.size() != ys.size()) return false;
    for (size_t i = 0; i < ys.size(); ++i) {
        const auto& [k, v] = o->entries[i];
        if (!watch.keep_going() || k != ys[i].first || !same_form_watched(v, ys[i].second, watch))
            return false;
    }
    return true;
}

}  // namespace

Result<bool> same_form(const Value& a, const Value& b, Watch& watch) {
    const bool same = same_form_watched(a, b, watch);
    if (watch.stopped()) return watch.check_done().error();
    return same;
}

}  // namespace engine::sql
