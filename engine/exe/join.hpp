#pragma once
// The engine's bounded join of independent evaluations: `try_join_all_buffered` runs a step for
// each position of a list and gives all their values in list order, or the error of the first
// position (in list order) whose step fails.
//
// Steps of one join never run on other threads: they share the statement's transaction and
// context without locks. Their results are only ever observed in list order, so the steps run
// in that order, one at a time; that keeps within the width of any join
// (`cnf::MAX_CONCURRENT_TASKS`, never 0), and a step after a failing one is never started.
// Each step runs on a stack segment of its own when the thread's stack runs short (`grow`), so
// deep nesting inside a step cannot run the thread off its stack.

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/exe/stack.hpp"

namespace engine::exe {

namespace detail {
template <typename F>
using JoinStep = std::remove_cvref_t<std::invoke_result_t<F&, std::size_t>>;
}  // namespace detail

// Runs `step(i)` for i = 0 .. count-1; `step` returns a Result<T> (or a Status). Gives the
// values in position order (for Status steps, success), or the first failure, unchanged.
template <typename F>
auto try_join_all_buffered(std::size_t count, F&& step)
    -> std::conditional_t<std::is_void_v<typename detail::JoinStep<F>::value_type>, Status,
                          Result<std::vector<typename detail::JoinStep<F>::value_type>>> {
    using T = typename detail::JoinStep<F>::value_type;
    if constexpr (std::is_void_v<T>) {
        for (std::size_t i = 0; i < count; ++i) {
            Status r = grow([&] { return step(i); });
            if (!r) return std::move(r).error();
        }
        return {};
    } else {
        std::vector<T> out;
        out.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            Result<T> r = grow([&] { return step(i); });
            if (!r) return std::move(r).error();
            out.push_back(std::move(r).value());
        }
        return out;
    }
}

}  // namespace engine::exe
