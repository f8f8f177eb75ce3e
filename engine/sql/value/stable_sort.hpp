#pragma once
// A stable merge sort for three-way comparators that may answer "no order" (a
// std::partial_ordering), such as the value ordering and ORDER BY. std::sort and
// std::stable_sort need a strict weak order and are undefined otherwise; this sort only ever
// asks whether the later element is strictly less than the earlier one, so elements that are
// equal or have no order keep their input order, and any comparator gives a permutation.
//
// `cmp(a, b)` gives anything comparable with 0: a std::partial_ordering, std::weak_ordering,
// std::strong_ordering or an int. Runs are merged through one temporary buffer, reserved once.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

namespace engine::sql {

namespace detail {

// Below this length a run is sorted by insertion.
inline constexpr std::ptrdiff_t kInsertionRun = 16;

template <typename It, typename Cmp>
void insertion_sort(It first, It last, Cmp& cmp) {
    for (It i = first + (first == last ? 0 : 1); i < last; ++i) {
        if (!(cmp(*i, *(i - 1)) < 0)) continue;
        auto v = std::move(*i);
        It j = i;
        do {
            *j = std::move(*(j - 1));
            --j;
        } while (j > first && cmp(v, *(j - 1)) < 0);
        *j = std::move(v);
    }
}

// Merges the sorted runs [first, mid) and [mid, last) through `buf`; an element of the right
// run goes first only when it is strictly less.
template <typename It, typename T, typename Cmp>
void merge_runs(It first, It mid, It last, std::vector<T>& buf, Cmp& cmp) {
    if (mid == first || mid == last || !(cmp(*mid, *(mid - 1)) < 0)) return;  // already in order
    buf.clear();
    for (It i = first; i < mid; ++i) buf.push_back(std::move(*i));
    auto l = buf.begin();
    It r = mid;
    It out = first;
    while (l != buf.end() && r < last) {
        if (cmp(*r, *l) < 0) {
            *out++ = std::move(*r++);
        } else {
            *out++ = std::move(*l++);
        }
    }
    while (l != buf.end()) *out++ = std::move(*l++);
}

}  // namespace detail

// The sort, calling `step(n)` before each stretch of work over n elements (a run sorted by
// insertion, a merge); a step that answers an error (anything testing false) stops the sort
// between two stretches, every element still in the range, and is handed back. The last step's
// answer otherwise.
template <std::random_access_iterator It, typename Cmp, typename Step>
auto stable_sort_stepped(It first, It last, Cmp cmp, Step step) {
    using T = std::iter_value_t<It>;
    static_assert(!std::is_same_v<std::invoke_result_t<Cmp&, const T&, const T&>, bool>,
                  "the comparator answers three ways, not with a less-than flag");
    const std::ptrdiff_t n = last - first;
    auto st = step(size_t{0});
    if (n < 2) return st;
    for (std::ptrdiff_t i = 0; i < n; i += detail::kInsertionRun) {
        const std::ptrdiff_t end = std::min(i + detail::kInsertionRun, n);
        if (!(st = step(static_cast<size_t>(end - i)))) return st;
        detail::insertion_sort(first + i, first + end, cmp);
    }
    if (n <= detail::kInsertionRun) return st;
    std::vector<T> buf;
    buf.reserve(static_cast<size_t>(n));
    for (std::ptrdiff_t width = detail::kInsertionRun; width < n; width *= 2) {
        for (std::ptrdiff_t lo = 0; lo < n - width; lo += 2 * width) {
            const std::ptrdiff_t mid = lo + width;
            const std::ptrdiff_t hi = std::min(lo + 2 * width, n);
            if (!(st = step(static_cast<size_t>(hi - lo)))) return st;
            detail::merge_runs(first + lo, first + mid, first + hi, buf, cmp);
        }
    }
    return st;
}

template <std::random_access_iterator It, typename Cmp>
void stable_sort(It first, It last, Cmp cmp) {
    stable_sort_stepped(first, last, std::move(cmp), [](size_t) { return true; });
}

template <std::ranges::random_access_range R, typename Cmp>
void stable_sort(R&& range, Cmp cmp) {
    stable_sort(std::ranges::begin(range), std::ranges::end(range), std::move(cmp));
}

template <std::ranges::random_access_range R, typename Cmp, typename Step>
auto stable_sort_stepped(R&& range, Cmp cmp, Step step) {
    return stable_sort_stepped(std::ranges::begin(range), std::ranges::end(range), std::move(cmp),
                               std::move(step));
}

}  // namespace engine::sql
