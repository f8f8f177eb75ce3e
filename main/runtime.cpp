#include "main/runtime.hpp"

#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/err/error.hpp"
#include "engine/exe/cores.hpp"
#include "main/options.hpp"

namespace tracker {
namespace {
Runtime* g_runtime = nullptr;
}

unsigned worker_threads_from_env() {
    if (auto v = env_var("QVR_WORKER_THREADS")) {
        if (auto n = parse_refresh(*v); n && *n > 0 && *n < 100000)
            return static_cast<unsigned>(*n);
    }
    return static_cast<unsigned>(engine::exe::usable_cores());
}

Runtime::Runtime() : workers_(worker_threads_from_env()), io_(static_cast<int>(workers_)) {}

void Runtime::run() {
    std::vector<std::thread> threads;
    threads.reserve(workers_);
    for (unsigned i = 1; i < workers_; ++i) threads.emplace_back([this] { io_.run(); });
    io_.run();
    for (auto& t : threads) t.join();
}

Runtime& Runtime::current() {
    if (!g_runtime) engine::fatal("the task runtime was not built");
    return *g_runtime;
}

void Runtime::set_current(Runtime* rt) {
    g_runtime = rt;
}

}  // namespace tracker
