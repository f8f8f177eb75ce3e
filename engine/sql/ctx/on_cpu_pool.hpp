#pragma once
// CPU-heavy work of a statement (password hashing) handed to the CPU pool. The statement sleeps
// until the result, its deadline or a cancel, so the work counts against its TIMEOUT; one that
// stops waiting gives the job up (exe::spawn): not started yet, it never starts.

#include <type_traits>
#include <utility>

#include "engine/err/result.hpp"
#include "engine/exe/cpu_pool.hpp"
#include "engine/sql/ctx/context.hpp"

namespace engine::sql {

// `fn` owns its inputs. `QueryTimedout` or `QueryCancelled` when the statement stops first,
// also before anything is handed over.
template <typename F>
Result<std::invoke_result_t<F&>> on_cpu_pool(const Context& ctx, F fn) {
    if (Status done = ctx.check_done(); !done) return std::move(done).error();
    auto reply = exe::spawn(exe::CpuPool::shared(), std::move(fn));
    auto r = reply->wait([&ctx] { return !ctx.is_ok(); }, ctx.deadline());
    if (r) return std::move(*r);
    if (Status done = ctx.check_done(); !done) return std::move(done).error();
    return Error(ErrorKind::QueryTimedout);
}

}  // namespace engine::sql
