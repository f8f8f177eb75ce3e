#pragma once
// CPU-heavy work of a statement (password hashing) handed to the CPU pool. The statement sleeps
// until the result, its deadline or a cancel, so the work counts against its TIMEOUT; one that
// stops waiting gives the job up (exe::spawn): not started yet, it never starts. The working
// memory a job will hold is granted first (hash_memory), waited for under the same deadline
// and cancel, so that hashes nobody waits for cannot pile up their memory.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "engine/err/result.hpp"
#include "engine/exe/cpu_pool.hpp"
#include "engine/exe/memory_budget.hpp"
#include "engine/sql/ctx/context.hpp"

namespace engine::sql {

// What the running hashes may hold together: NIMBRAL_HASH_MEMORY_LIMIT bytes.
exe::MemoryBudget& hash_memory();

// `InsufficientReserve` for a job asking more than the whole limit.
Error beyond_hash_memory(uint64_t memory);

// `fn` (owning its inputs, holding `memory` bytes while it runs) run on the pool once its
// memory is granted; none when `stop()` or `deadline` ends the wait first, for the memory or
// for the result.
template <typename F, typename Stop>
Result<std::optional<std::invoke_result_t<F&>>> hand_off(
    uint64_t memory, Stop stop, std::optional<std::chrono::steady_clock::time_point> deadline,
    F fn) {
    using R = std::invoke_result_t<F&>;
    exe::MemoryBudget& budget = hash_memory();
    if (memory > budget.limit()) return beyond_hash_memory(memory);
    std::optional<exe::MemoryBudget::Grant> grant = budget.acquire(memory, stop, deadline);
    if (!grant) return std::optional<R>();
    // The memory goes back as soon as the work is done, before its result is handed over.
    auto reply = exe::spawn(exe::CpuPool::shared(),
                            [fn = std::move(fn), held = std::move(*grant)]() mutable {
                                R out = fn();
                                held.release();
                                return out;
                            });
    return reply->wait(stop, deadline);
}

// `QueryTimedout` or `QueryCancelled` when the statement stops first, also before anything is
// handed over.
template <typename F>
Result<std::invoke_result_t<F&>> on_cpu_pool(const Context& ctx, uint64_t memory, F fn) {
    if (Status done = ctx.check_done(); !done) return std::move(done).error();
    auto r = QVR_TRY(hand_off(
        memory, [&ctx] { return !ctx.is_ok(); }, ctx.deadline(), std::move(fn)));
    if (r) return std::move(*r);
    if (Status done = ctx.check_done(); !done) return std::move(done).error();
    return Error(ErrorKind::QueryTimedout);
}

// How often a statement waiting for `run_unwatched` looks at its context.
inline constexpr auto kUnwatchedLook = std::chrono::milliseconds(5);

// A routine of a library that can neither be stopped part-way nor be handed bounded pieces
// (a regex match, a calendar read, a stemmer), run over a long text on the CPU pool while the
// statement waits under its deadline and cancel, looking at its context every few
// milliseconds. Once it must stop it answers so; a run already started goes on to its end
// there, unwaited for, so `fn` owns its inputs.
template <typename F>
Result<std::invoke_result_t<F&>> run_unwatched(const Context& ctx, F fn) {
    if (Status done = ctx.check_done(); !done) return std::move(done).error();
    const auto reply = exe::spawn(exe::CpuPool::shared(), std::move(fn));
    for (;;) {
        auto until = std::chrono::steady_clock::now() + kUnwatchedLook;
        if (const auto deadline = ctx.deadline()) until = std::min(until, *deadline);
        if (auto r = reply->wait([&ctx] { return !ctx.is_ok(); }, until)) return std::move(*r);
        if (Status done = ctx.check_done(); !done) return std::move(done).error();
    }
}

// The same for work no statement waits for, waiting however long it takes.
template <typename F>
Result<std::invoke_result_t<F&>> on_cpu_pool(uint64_t memory, F fn) {
    auto r = QVR_TRY(hand_off(
        memory, [] { return false; }, std::nullopt, std::move(fn)));
    return std::move(*r);
}

}  // namespace engine::sql
