/*
 * Sizes one io_context and a pool of threads from the environment or the core count, runs handlers
 * on them until the context stops, and publishes a process-wide pointer to the runtime.
 */
#include "main/runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/err/error.hpp"
#include "engine/exe/cores.hpp"
#include "engine/exe/task_failure.hpp"
#include "main/options.hpp"

namespace tracker {
namespace {
Runtime* g_runtime = nullptr;
}

unsigned worker_threads_from_env() {
    if (auto v = env_var("QVR_WORKER_THREADS")) {
        // Values outside 1 to 99999 fall through to the core count, so "0" or "100000" counts as
        // unset.
        if (auto n = parse_refresh(*v); n && *n > 0 && *n < 100000)
            return static_cast<unsigned>(*n);
    }
    return static_cast<unsigned>(engine::exe::usable_cores());
}

// `io_` takes its concurrency hint from `workers_`, so `workers_` must stay declared first.
Runtime::Runtime() : workers_(worker_threads_from_env()), io_(static_cast<int>(workers_)) {}

void Runtime::run() {
    // A handler that throws ends alone: the exception leaves `run`, which takes up the rest of
    // the work again. A connection whose handler it was lets its frames go, and closes.
    const auto serve = [this] {
        for (;;) {
            try {
                // After a throw, asio allows `run` again without `restart()`; a normal return ends
                // this thread's loop.
                io_.run();
                return;
            } catch (...) {
                engine::exe::report_task_failure("A handler of the network threads",
                                                 std::current_exception(), "serving goes on");
            }
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers_);
    // Starts at 1 because the calling thread serves too: 4 workers mean 3 threads here.
    for (unsigned i = 1; i < workers_; ++i) {
        try {
            threads.emplace_back(serve);
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "cannot start a network thread: %s; serving on %zu\n", e.what(),
                         threads.size() + 1);
            break;
        }
    }
    serve();
    for (auto& t : threads) t.join();
}

Runtime& Runtime::current() {
    if (!g_runtime) engine::fatal("the task runtime was not built");
    return *g_runtime;
}

// Stores a plain, non-owning pointer without synchronization: set it before other threads call
// `current`, and keep `rt` alive meanwhile.
void Runtime::set_current(Runtime* rt) {
    g_runtime = rt;
}

}  // namespace tracker
