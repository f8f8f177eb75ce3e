// Statistics over an array of numbers.

#include <cmath>
#include <limits>
#include <map>
#include <string_view>

#include "engine/exe/drop_aside.hpp"
#include "engine/fnc/args.hpp"
#include "engine/fnc/bounds.hpp"
#include "engine/fnc/math.hpp"
#include "engine/fnc/util/math.hpp"
#include "engine/sql/number/number_sum.hpp"
#include "engine/sql/value/stable_sort.hpp"

namespace engine::fnc::math {

using sql::Number;
using sql::Value;

namespace {
// Computes statistics over a by-value array of numbers, with a Watch stepped in the loops over the
// input so that a long statement can be stopped with an error. Order statistics sort the array
// with sort_numbers and then read it through the util helpers, while means and variances add up
// doubles in float_sum. The least and greatest come from one min_max pass, and top and bottom
// share bounded_heap with opposite orderings. Ordering rests on Number::cmp throughout, so
// sorting, counting and the heap agree on which numbers are equal.
struct NumberLess {
    bool operator()(const Number& a, const Number& b) const { return Number::cmp(a, b) < 0; }
};
constexpr double kStatsNan = std::numeric_limits<double>::quiet_NaN();

// Sorts v in place, ascending. Callers must check the Status before reading v, since a sort
// stopped by the watch has not finished its work.
Status sort_numbers(const sql::Context& ctx, std::vector<Number>& v) {
    Watch watch(ctx);
    return sql::stable_sort_stepped(
        v, [](const Number& a, const Number& b) { return Number::cmp(a, b); },
        [&](size_t n) { return watch.step(n); });
}

// Takes the caller's Watch rather than making one, so that sample_variance can use a single Watch
// for both of its passes.
Result<double> float_sum(Watch& watch, const std::vector<Number>& v) {
    // Negative zero is the neutral start for float addition: starting from 0.0 would turn a sum of
    // only -0.0 values into 0.0.
    double sum = -0.0;
    for (const Number& x : v) {
        QVR_CHECK(watch.step());
        sum += x.to_float();
    }
    return sum;
}

// Works in two passes, first the mean, then the squared distances from it. For 2, 4, 6 the mean is
// 4, the squares add up to 8, and 8 / 2 gives 4.
Result<double> sample_variance(const sql::Context& ctx, const std::vector<Number>& v) {
    const size_t n = v.size();
    // Both small sizes must return before the final division: n - 1 would wrap around for an empty
    // array, and a single number would divide zero by zero.
    if (n == 0) return kStatsNan;
    if (n == 1) return 0.0;
    Watch watch(ctx);
    const double mean = QVR_TRY(float_sum(watch, v)) / static_cast<double>(n);
    double sq = -0.0;
    for (const Number& x : v) {
        QVR_CHECK(watch.step());
        const double d = x.to_float() - mean;
        sq += d * d;
    }
    return sq / static_cast<double>(n - 1);
}

// Indexes of the least and the greatest number: the first of equal least ones, the last of
// equal greatest ones.
Result<std::pair<size_t, size_t>> min_max(const sql::Context& ctx, const std::vector<Number>& v) {
    Watch watch(ctx);
    // An empty array also yields the indexes 0 and 0, which name no element, so callers must rule
    // out empty input before they index with them.
    size_t lo = 0;
    size_t hi = 0;
    for (size_t i = 1; i < v.size(); ++i) {
        QVR_CHECK(watch.step());
        if (Number::cmp(v[i], v[lo]) < 0) lo = i;
        if (Number::cmp(v[i], v[hi]) >= 0) hi = i;
    }
    return std::pair{lo, hi};
}

// A binary heap in an array whose root is the greatest under `ord`, kept to `count` entries by
// removing the root after each insertion beyond it. The removal sinks the hole to the bottom
// and lifts the moved element back, so the array order it leaves is part of the answer.
template <typename Ord>
Result<Value> bounded_heap(const sql::Context& ctx, std::string_view name, std::vector<Number> v,
                           int64_t count, Ord ord) {
    if (count <= 0)
        return args::invalid(name, "The second argument must be an integer greater than 0.");
    std::vector<Number> heap;
    // Lifts the entry at pos by moving smaller parents down and writing x once at the end. An
    // entry equal to its parent stays below it.
    auto sift_up = [&](size_t pos) {
        Number x = heap[pos];
        while (pos > 0) {
            const size_t parent = (pos - 1) / 2;
            if (ord(x, heap[parent]) <= 0) break;
            heap[pos] = heap[parent];
            pos = parent;
        }
        heap[pos] = x;
    };
    // Removes the root and refills the gap with the last entry. The hole goes all the way down
    // without comparing against that entry, which is then sifted up from the bottom.
    auto pop_root = [&] {
        Number last = heap.back();
        heap.pop_back();
        if (heap.empty()) return;
        const size_t end = heap.size();
        size_t pos = 0;
        size_t child = 1;
        // Runs while the hole has two children. The end >= 2 test comes first because end - 2 is
        // unsigned and would wrap for a single entry.
        while (end >= 2 && child <= end - 2) {
            // On a tie the right child moves up; changing this comparison would change the order
            // of the returned array.
            if (ord(heap[child], heap[child + 1]) <= 0) ++child;
            heap[pos] = heap[child];
            pos = child;
            child = 2 * pos + 1;
        }
        // With an even number of entries, the last parent has only a left child, which the loop
        // above cannot handle.
        if (child == end - 1) {
            heap[pos] = heap[child];
            pos = child;
        }
        heap[pos] = last;
        sift_up(pos);
    };
    const auto limit = static_cast<uint64_t>(count);
    // The extra slot holds the entry that sits in the heap between an insertion and the removal
    // that follows it.
    heap.reserve(std::min<uint64_t>(v.size(), limit) + 1);
    Watch watch(ctx);
    for (size_t j = 0; j < v.size(); ++j) {
        QVR_CHECK(watch.step());
        heap.push_back(v[j]);
        sift_up(heap.size() - 1);
        // From index limit onward the push has made the heap one too large, so each removal brings
        // it back to exactly limit entries.
        if (j >= limit) pop_root();
    }
    sql::Array out;
    out.items.reserve(heap.size());
    for (const Number& x : heap) out.items.emplace_back(x);
    return Value(std::move(out));
}

// Feeds the running value and the next number to op, stopping at the first error. An empty array
// returns start unchanged, so start also fixes the kind of that answer.
template <typename Op>
Result<Value> fold(const sql::Context& ctx, std::vector<Number> v, Number start, Op op) {
    Watch watch(ctx);
    Number acc = start;
    for (const Number& x : v) {
        QVR_CHECK(watch.step());
        acc = QVR_TRY(op(acc, x));
    }
    return Value(acc);
}
}  // namespace

Result<Value> sum(const sql::Context& ctx, std::vector<Number> v) {
    Watch watch(ctx);
    sql::NumberSum total;
    for (const Number& x : v) {
        QVR_CHECK(watch.step());
        // Both adding a number and taking the final total can fail, so each is checked.
        QVR_CHECK(total.add(x));
    }
    return Value(QVR_TRY(total.total()));
}

Result<Value> product(const sql::Context& ctx, std::vector<Number> v) {
    return fold(ctx, std::move(v), Number(int64_t{1}), &Number::try_mul);
}

Result<Value> min(const sql::Context& ctx, std::vector<Number> v) {
    if (v.empty()) return Value();
    return Value(v[QVR_TRY(min_max(ctx, v)).first]);
}

Result<Value> max(const sql::Context& ctx, std::vector<Number> v) {
    if (v.empty()) return Value();
    return Value(v[QVR_TRY(min_max(ctx, v)).second]);
}

Result<Value> spread(const sql::Context& ctx, std::vector<Number> v) {
    if (v.empty()) return Value(kStatsNan);
    const auto [lo, hi] = QVR_TRY(min_max(ctx, v));
    Number r = QVR_TRY(Number::try_sub(v[hi], v[lo]));
    return Value(r);
}

Result<Value> mode(const sql::Context& ctx, std::vector<Number> v) {
    // Numbers equal by the number ordering share one count, kept under the first one met.
    Watch watch(ctx);
    std::map<Number, uint32_t, NumberLess> counts;
    for (const Number& x : v) {
        if (Status s = watch.step(); !s) [[unlikely]] {
            // A count of many numbers is freed off the statement's path.
            exe::drop_aside(std::move(counts));
            return std::move(s).error();
        }
        ++counts.try_emplace(x, 0).first->second;
    }
    const Number* best = nullptr;
    uint32_t best_count = 0;
    for (const auto& [num, c] : counts) {
        QVR_CHECK(watch.step());
        // The map is walked in ascending order, so accepting an equal count lets the larger number
        // win a tie: 1, 1, 2, 2 gives 2.
        if (c >= best_count) {
            best = &num;
            best_count = c;
        }
    }
    if (!best) return Value(kStatsNan);
    // best points into counts, so the Value has to be built while the map is still alive.
    return Value(*best);
}

Result<Value> mean(const sql::Context& ctx, std::vector<Number> v) {
    Watch watch(ctx);
    // An empty array needs no test of its own: the sum is -0.0 and the size 0, and zero divided by
    // zero is NaN.
    return Value(QVR_TRY(float_sum(watch, v)) / static_cast<double>(v.size()));
}

Result<Value> median(const sql::Context& ctx, std::vector<Number> v) {
    // Tested before the sort because the answer for an empty array is NONE, which the double from
    // util::median could not express.
    if (v.empty()) return Value();
    QVR_CHECK(sort_numbers(ctx, v));
    return Value(util::median(v));
}

Result<Value> interquartile(const sql::Context& ctx, std::vector<Number> v) {
    QVR_CHECK(sort_numbers(ctx, v));
    // Both percentiles are read from the same sorted array, so one sort serves the whole
    // expression.
    return Value(util::percentile(v, 75.0) - util::percentile(v, 25.0));
}

Result<Value> midhinge(const sql::Context& ctx, std::vector<Number> v) {
    QVR_CHECK(sort_numbers(ctx, v));
    return Value((util::percentile(v, 25.0) + util::percentile(v, 75.0)) * 0.5);
}

Result<Value> trimean(const sql::Context& ctx, std::vector<Number> v) {
    QVR_CHECK(sort_numbers(ctx, v));
    const double hinge = (util::percentile(v, 25.0) + util::percentile(v, 75.0)) * 0.5;
    // Averaging the median with the midhinge weights the median twice as much as each quartile.
    // Quartiles 2 and 6 with median 3 give a hinge of 4 and a result of 3.5, the same as (2 + 2 *
    // 3 + 6) / 4.
    return Value((util::median(v) + hinge) * 0.5);
}

Result<Value> variance(const sql::Context& ctx, std::vector<Number> v) {
    return Value(QVR_TRY(sample_variance(ctx, v)));
}

Result<Value> stddev(const sql::Context& ctx, std::vector<Number> v) {
    // The special cases pass through the root unchanged: 0.0 for one number stays 0.0, and NaN for
    // an empty array stays NaN.
    return Value(std::sqrt(QVR_TRY(sample_variance(ctx, v))));
}

Result<Value> percentile(const sql::Context& ctx, std::vector<Number> v, Number p) {
    QVR_CHECK(sort_numbers(ctx, v));
    return Value(util::percentile(v, p.to_float()));
}

Result<Value> nearestrank(const sql::Context& ctx, std::vector<Number> v, Number p) {
    QVR_CHECK(sort_numbers(ctx, v));
    const Number* n = util::nearestrank(v, p.to_float());
    // A null pointer means no number was picked and becomes NaN; otherwise the number itself is
    // returned, so its kind is kept.
    return n ? Value(*n) : Value(kStatsNan);
}

// With count 2, the numbers 5, 1, 4 leave 4, 5: inserting 4 pushes out the root 1, and 4 then
// rises above 5. The result is in heap order, not sorted.
Result<Value> top(const sql::Context& ctx, std::vector<Number> v, int64_t count) {
    // A min-heap: its root is the least of the largest kept.
    return bounded_heap(ctx, "math::top", std::move(v), count,
                        [](const Number& a, const Number& b) { return Number::cmp(b, a); });
}

// The plain ordering makes a max-heap, whose root is the greatest of the smallest kept and so the
// next to go. With count 2, the numbers 5, 1, 4 leave 4, 1.
Result<Value> bottom(const sql::Context& ctx, std::vector<Number> v, int64_t count) {
    return bounded_heap(ctx, "math::bottom", std::move(v), count,
                        [](const Number& a, const Number& b) { return Number::cmp(a, b); });
}

}  // namespace engine::fnc::math
