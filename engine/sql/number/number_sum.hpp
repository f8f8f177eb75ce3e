#pragma once
// NumberSum: a running total of numbers, as every sum of the engine takes it (math::sum, the
// sums and means of a grouped SELECT, the totals of grouped views). The kind follows addition
// (a float makes a float, any decimal a decimal), but integers are added in 128 bits while the
// total is an integer, so that only a total beyond the 64-bit integers fails, not a step on the
// way. It also tells whether every step was exact: no float or decimal step rounded, and no
// infinity or NaN took part, so that a number taken out again leaves the sum of the others.

#include <optional>

#include "engine/err/result.hpp"
#include "engine/sql/number/number.hpp"

namespace engine::sql {

class NumberSum {
  public:
    NumberSum() = default;
    // A total that starts from `start`, as taken exactly or not.
    NumberSum(const Number& start, bool exact);

    // Adds `n`, or takes it out with `negate`. Fails only where a decimal total leaves the
    // decimals, with the error of that addition or subtraction.
    Status add(const Number& n, bool negate = false);

    // The total; an integer total beyond 64 bits fails with the error of the step that last
    // took the running total out of the 64-bit integers.
    Result<Number> total() const;
    // The total in at least the kind `kind`: an integer total taken whole into a float or a
    // decimal, so that only a decimal beyond the decimals fails.
    Result<Number> total_in(Number::Kind kind);
    bool exact() const { return exact_; }
    Number::Kind kind() const { return kind_; }

    // a + b in floats, and whether it is exact (both finite and no rounding).
    static double add_floats(double a, double b, bool& exact);
    // a + b in decimals, nothing when it leaves the decimals; `exact` is false when it rounded.
    static std::optional<Decimal> add_decimals(const Decimal& a, const Decimal& b, bool& exact);

  private:
    Number::Kind kind_ = Number::Kind::Int;
    __int128 whole_ = 0;  // the total while it is an integer
    Number acc_;          // the total once it is a float or a decimal
    bool exact_ = true;
    // The step that took the integer total out of the 64-bit integers last.
    bool out_negate_ = false;
    int64_t out_a_ = 0;
    int64_t out_b_ = 0;

    // The integer total in the kind `to`.
    Result<Number> widen(Number::Kind to);
};

}  // namespace engine::sql
