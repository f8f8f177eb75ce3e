#pragma once
// A value rewritten as another form of itself, for writes that change only forms: each number
// becomes, now and then, another number equal to it (1, 1f, 1dec, 1.0dec; 0, -0.0, -0dec), a
// NaN its twin of the other sign, a geometry's zero coordinate the zero of the other sign, at
// any depth of arrays, objects, ranges and record ids. The stored forms differ, `=` (but for a
// NaN) does not; so the value is given as a binding, which keeps every form as it is.

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/number/decimal.hpp"
#include "engine/sql/value/value.hpp"

namespace form_flip {

namespace sql = engine::sql;

class Flipper {
  public:
    explicit Flipper(std::mt19937_64& rng, int percent = 50) : rng_(rng), percent_(percent) {}

    sql::Value flip(sql::Value v) {
        visit(v);
        return v;
    }

  private:
    bool chance() { return static_cast<int>(rng_() % 100) < percent_; }
    template <size_t N>
    const sql::Number& one_of(const std::optional<sql::Number> (&xs)[N], const sql::Number& n) {
        std::vector<const sql::Number*> fit;
        for (const auto& x : xs)
            if (x && sql::Value(*x).eq(sql::Value(n))) fit.push_back(&*x);
        return fit.empty() ? n : *fit[rng_() % fit.size()];
    }

    static double flip_sign(double f) {
        return std::bit_cast<double>(std::bit_cast<uint64_t>(f) ^ (uint64_t{1} << 63));
    }

    // Another number equal to `n`, or its NaN twin.
    sql::Number other(const sql::Number& n) {
        if (n.is_float() && std::isnan(n.float_value()))
            return sql::Number(flip_sign(n.float_value()));
        std::optional<sql::Number> as_int;
        if (auto i = n.to_int(); i && sql::Value(sql::Number(*i)).eq(sql::Value(n)))
            as_int = sql::Number(*i);
        std::optional<sql::Number> as_float;
        const double f = n.is_float() ? n.float_value()
                         : n.is_int() ? static_cast<double>(n.int_value())
                                      : n.decimal_value().to_f64();
        as_float = sql::Number(f);
        std::optional<sql::Number> neg_zero;
        if (f == 0) neg_zero = sql::Number(flip_sign(f));
        std::optional<sql::Number> as_decimal, longer_decimal, neg_zero_decimal;
        std::optional<sql::Decimal> d = n.is_decimal() ? std::optional(n.decimal_value())
                                        : n.is_int()   ? std::optional(sql::Decimal(n.int_value()))
                                                       : sql::Decimal::from_f64(f);
        if (d) {
            as_decimal = sql::Number(*d);
            if (auto l = sql::Decimal::from_parts(d->mantissa() * 10, d->scale() + 1,
                                                  d->is_sign_negative()))
                longer_decimal = sql::Number(*l);
            if (d->is_zero()) neg_zero_decimal = sql::Number(-*d);
        }
        const std::optional<sql::Number> forms[] = {as_int,     as_float,       neg_zero,
                                                    as_decimal, longer_decimal, neg_zero_decimal};
        return one_of(forms, n);
    }

    void visit(sql::Value& v) {
        if (sql::Number* n = v.get_if<sql::Number>()) {
            if (chance()) *n = other(*n);
        } else if (sql::Array* a = v.array()) {
            for (sql::Value& e : a->items) visit(e);
        } else if (sql::Object* o = v.object()) {
            for (auto& [key, e] : *o) visit(e);
        } else if (auto* t = v.get_if<sql::Box<sql::Thing>>()) {
            visit_id((**t).id);
        } else if (auto* g = v.get_if<sql::Box<sql::Geometry>>()) {
            sql::for_each_coordinate(**g, [&](double& c) {
                if ((c == 0 || std::isnan(c)) && chance()) c = flip_sign(c);
            });
        } else if (auto* r = v.get_if<sql::Box<sql::Range>>()) {
            for (sql::Bound<sql::Value>* b : {&(**r).beg, &(**r).end})
                if (!b->is_unbounded()) visit(*b->value);
        }
    }
    void visit_id(sql::Id& id) {
        if (auto* a = std::get_if<sql::Array>(&id.v)) {
            for (sql::Value& e : a->items) visit(e);
        } else if (auto* o = std::get_if<sql::Object>(&id.v)) {
            for (auto& [key, e] : *o) visit(e);
        } else if (auto* r = std::get_if<sql::Box<sql::IdRange>>(&id.v)) {
            for (sql::Bound<sql::Id>* b : {&(**r).beg, &(**r).end})
                if (!b->is_unbounded()) visit_id(*b->value);
        }
    }

    std::mt19937_64& rng_;
    int percent_;
};

}  // namespace form_flip
