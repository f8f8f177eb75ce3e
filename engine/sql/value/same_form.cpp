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

namespace {

bool same_items(const Array& x, const Array& y) {
    if (x.items.size() != y.items.size()) return false;
    if (!exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return same_items(x, y); });
    for (size_t i = 0; i < x.items.size(); ++i)
        if (!same_form(x.items[i], y.items[i])) return false;
    return true;
}

bool same_entries(const Object& x, const Object& y) {
    if (x.entries.size() != y.entries.size()) return false;
    if (!exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return same_entries(x, y); });
    for (size_t i = 0; i < x.entries.size(); ++i)
        if (x.entries[i].first != y.entries[i].first ||
            !same_form(x.entries[i].second, y.entries[i].second))
            return false;
    return true;
}

bool same_key(const Id& a, const Id& b);

bool same_bound(const Bound<Id>& a, const Bound<Id>& b) {
    return a.kind == b.kind && (a.is_unbounded() || same_key(*a.value, *b.value));
}

// A record key holds its numbers in their form too: p:[3f] and p:[3dec] are one record for
// equality, not for its stored and indexed bytes.
bool same_key(const Id& a, const Id& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Id::Kind::Array:
            return same_items(std::get<Array>(a.v), std::get<Array>(b.v));
        case Id::Kind::Object:
            return same_entries(std::get<Object>(a.v), std::get<Object>(b.v));
        case Id::Kind::Range: {
            const IdRange& x = *std::get<Box<IdRange>>(a.v);
            const IdRange& y = *std::get<Box<IdRange>>(b.v);
            return same_bound(x.beg, y.beg) && same_bound(x.end, y.end);
        }
        case Id::Kind::Number:
            return std::get<int64_t>(a.v) == std::get<int64_t>(b.v);
        case Id::Kind::String:
            return std::get<std::string>(a.v) == std::get<std::string>(b.v);
        case Id::Kind::Uuid:
            return std::get<sql::Uuid>(a.v) == std::get<sql::Uuid>(b.v);
        case Id::Kind::Generate:
            return std::get<Gen>(a.v) == std::get<Gen>(b.v);
    }
    return false;
}

}  // namespace

bool same_form(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    if (const auto* x = a.get_if<Number>()) return same_form(*x, *b.get_if<Number>());
    if (const auto* x = a.get_if<Array>()) return same_items(*x, *b.get_if<Array>());
    if (const auto* x = a.get_if<Object>()) return same_entries(*x, *b.get_if<Object>());
    if (const Thing* x = a.thing()) {
        const Thing& y = *b.thing();
        return x->tb == y.tb && same_key(x->id, y.id);
    }
    return a.eq(b);
}

}  // namespace engine::sql
