#include "engine/dbs/doc/unique_guard.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/exe/stack.hpp"
#include "engine/key/index/ug.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/number/decimal.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"

namespace engine::doc {
namespace {

using sql::Decimal;

// The Decimal of exactly the value of `f`, when one has it: f = m * 2^e is m * 5^-e / 10^-e for
// a negative e, which needs a scale of -e and a mantissa below 2^96.
std::optional<Decimal> exact_decimal(double f) {
    if (!std::isfinite(f)) return std::nullopt;
    const uint64_t bits = std::bit_cast<uint64_t>(f);
    const bool negative = bits >> 63 != 0;
    const int biased = static_cast<int>(bits >> 52 & 0x7FF);
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    int e = -1074;
    if (biased != 0) {
        m |= uint64_t{1} << 52;
        e = biased - 1075;
    }
    if (m == 0) return Decimal();
    const int zeros = std::countr_zero(m);
    m >>= zeros;
    e += zeros;
    constexpr Decimal::u128 kLimit = Decimal::u128{1} << 96;
    if (e >= 0) {
        if (e + std::bit_width(m) > 96) return std::nullopt;
        return Decimal::from_parts(Decimal::u128{m} << e, 0, negative);
    }
    if (-e > static_cast<int>(Decimal::kMaxScale)) return std::nullopt;
    Decimal::u128 mantissa = m;
    for (int i = 0; i < -e; ++i) {
        mantissa *= 5;
        if (mantissa >= kLimit) return std::nullopt;
    }
    return Decimal::from_parts(mantissa, static_cast<uint32_t>(-e), negative);
}

sql::Number canonical_number(const sql::Number& n) {
    if (n.is_int()) return n;
    if (n.is_decimal()) {
        const Decimal& d = n.decimal_value();
        if (d.is_integer())
            if (std::optional<int64_t> i = d.to_i64()) return sql::Number(*i);
        return sql::Number(d.normalize());
    }
    const double f = n.float_value();
    // 2^63 is exact as a double; every whole double below it converts.
    if (std::isfinite(f) && std::trunc(f) == f && f >= -0x1p63 && f < 0x1p63)
        return sql::Number(static_cast<int64_t>(f));
    if (std::optional<Decimal> d = exact_decimal(f)) return sql::Number(*d);
    return n;
}

// Values are made canonical in place; false when one holds a geometry with a NaN coordinate.
bool canonicalise(sql::Value& v);

bool canonicalise_id(sql::Id& id) {
    if (auto* a = std::get_if<sql::Array>(&id.v)) {
        for (sql::Value& e : a->items)
            if (!canonicalise(e)) return false;
    } else if (auto* o = std::get_if<sql::Object>(&id.v)) {
        for (auto& [key, e] : *o)
            if (!canonicalise(e)) return false;
    } else if (auto* r = std::get_if<sql::Box<sql::IdRange>>(&id.v)) {
        for (sql::Bound<sql::Id>* b : {&(**r).beg, &(**r).end})
            if (!b->is_unbounded() && !canonicalise_id(*b->value)) return false;
    }
    return true;
}

bool canonicalise(sql::Value& v) {
    return exe::grow([&] {
        if (sql::Number* n = v.get_if<sql::Number>()) {
            *n = canonical_number(*n);
        } else if (sql::Array* a = v.array()) {
            for (sql::Value& e : a->items)
                if (!canonicalise(e)) return false;
        } else if (sql::Object* o = v.object()) {
            for (auto& [key, e] : *o)
                if (!canonicalise(e)) return false;
        } else if (auto* t = v.get_if<sql::Box<sql::Thing>>()) {
            return canonicalise_id((**t).id);
        } else if (auto* g = v.get_if<sql::Box<sql::Geometry>>()) {
            bool nan = false;
            sql::for_each_coordinate(**g, [&](double& c) {
                if (std::isnan(c)) nan = true;
                if (c == 0) c = 0.0;
            });
            return !nan;
        } else if (auto* r = v.get_if<sql::Box<sql::Range>>()) {
            for (sql::Bound<sql::Value>* b : {&(**r).beg, &(**r).end})
                if (!b->is_unbounded() && !canonicalise(*b->value)) return false;
        }
        return true;
    });
}

}  // namespace

std::optional<sql::Value> canonical_form(const sql::Value& v) {
    sql::Value out = v;
    if (!canonicalise(out)) return std::nullopt;
    return out;
}

Result<std::optional<key::Key>> guard_key(const key::index::Head& head,
                                          std::span<const sql::Value> values) {
    // Most lists are one or two numbers: their canonical forms are made without an allocation.
    constexpr size_t kInline = 4;
    std::array<sql::Value, kInline> inline_forms;
    std::vector<sql::Value> more;
    std::span<sql::Value> forms;
    if (values.size() <= kInline) {
        forms = std::span(inline_forms.data(), values.size());
    } else {
        more.resize(values.size());
        forms = more;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        if (const sql::Number* n = values[i].get_if<sql::Number>()) {
            forms[i] = sql::Value(canonical_number(*n));
            continue;
        }
        forms[i] = values[i];
        if (!canonicalise(forms[i])) return std::optional<key::Key>();
    }
    return std::optional<key::Key>(QVR_TRY(key::index::Ug::encode(head, forms)));
}

Status mark_guards_kept(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                        const sql::DefineIndexStatement& def) {
    if (!std::holds_alternative<sql::Index::Uniq>(def.index.v)) return {};
    return tx.set(key::index::Uk(key::index::Head(ns, db, def.what, def.name)), std::string_view());
}

}  // namespace engine::doc
