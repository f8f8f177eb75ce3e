#pragma once
// The distance of two vectors of an index under the index's measure: a 64-bit float, which may
// be NaN or infinite (the callers decide what that means). Integer elements are measured with
// wrap-around in their own width, floats with their own precision.

#include <cmath>
#include <cstdint>

#include "engine/idx/vector/vector.hpp"
#include "engine/sql/syntax/distance.hpp"

namespace engine::idx::vector {

// How the sums over the elements are added up. `InOrder` adds one term after another; the
// others add in running parts side by side, so a float sum may differ from the in-order one in
// its last bits. Integer sums, counts and maxima come out the same on every path.
enum class DistancePath : uint8_t { InOrder, Parts, Avx2 };

// Whether this processor runs the path (`Avx2` needs AVX2 with FMA).
bool path_available(DistancePath p);
// The fastest path this processor runs; `calculate` takes it.
DistancePath fastest_path();

double calculate(const sql::Distance& d, const Vector& a, const Vector& b);
// On a path the processor runs.
double calculate_on(DistancePath p, const sql::Distance& d, const Vector& a, const Vector& b);

// One distance over one element type, measuring bare arrays of n numbers of that type: what
// `calculate` gives for two vectors holding them, with the type chosen once instead of per call.
class PointDistance {
  public:
    using Fn = double (*)(const PointDistance&, const void*, const void*, size_t);

    PointDistance(sql::Distance d, VectorType t, DistancePath p = fastest_path());
    double operator()(const void* a, const void* b, size_t n) const { return fn_(*this, a, b, n); }
    // A measure that orders, and ties, exactly as the distance does, without the distance's
    // last step where it is a strictly increasing one (Euclidean's square root); `finish`
    // takes it to the distance. For searches that only compare until their answers.
    double ordered(const void* a, const void* b, size_t n) const {
        return ordered_fn_(*this, a, b, n);
    }
    double finish(double ordered) const { return root_ ? std::sqrt(ordered) : ordered; }
    const sql::Distance& distance() const { return d_; }
    DistancePath path() const { return path_; }
    // The path's float loop the measure calls directly, where it has one.
    void (*kernel() const)() { return kernel_; }

  private:
    sql::Distance d_;
    DistancePath path_;
    Fn fn_ = nullptr;
    Fn ordered_fn_ = nullptr;
    bool root_ = false;
    void (*kernel_)() = nullptr;
};

}  // namespace engine::idx::vector
