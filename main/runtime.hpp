#pragma once
// The network side's task runtime: one multi-threaded io_context.

#include <boost/asio/io_context.hpp>

namespace tracker {

class Runtime {
public:
    // Worker threads: QVR_WORKER_THREADS when it holds a positive number, else the
    // number of logical processors, at least one.
    Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io() { return io_; }
    unsigned worker_count() const { return workers_; }

    // Runs the io_context on the worker threads and on the calling thread; returns
    // when the io_context stops.
    void run();

    // The runtime of this process, built by `main`.
    static Runtime& current();
    static void set_current(Runtime* rt);

private:
    unsigned workers_;
    boost::asio::io_context io_;
};

unsigned worker_threads_from_env();

}  // namespace tracker
