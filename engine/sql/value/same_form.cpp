#include "engine/sql/value/same_form.hpp"

#include <bit>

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

}  // namespace engine::sql
