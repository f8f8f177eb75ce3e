#pragma once
// A fixed pool of named threads fed by one unbounded first-in first-out queue. It runs
// the blocking RocksDB iteration of forward range reads; the caller hands a closure over
// and waits for its result, so the closure may borrow the caller's data.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace engine::kvs::rocksdb {

class BlockingPool {
  public:
    static constexpr const char* kThreadName = "nimbraldb-threadpool";

    BlockingPool(size_t threads, std::string name);
    ~BlockingPool();  // finishes the queued closures, then joins
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    size_t size() const { return threads_.size(); }
    const std::string& name() const { return name_; }

    // Runs `fn` on a pool thread and returns its result; the caller blocks until then.
    template <typename F>
    std::invoke_result_t<F&> run(F&& fn);

    // The process-wide storage pool, or null while none has been created.
    static BlockingPool* global();
    // Creates the process-wide pool of max(logical processors, 8) threads named
    // "nimbraldb-threadpool" unless one exists, and returns the one in use.
    static BlockingPool& init_global();

  private:
    // One hand-off: lives on the waiting caller's stack until `done` is seen.
    struct Job {
        void (*call)(Job&);
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    template <typename F, typename R>
    struct TypedJob : Job {
        F* fn;
        std::optional<R> result;
    };

    void submit_and_wait(Job& job);
    void worker();

    std::string name_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Job*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

template <typename F>
std::invoke_result_t<F&> BlockingPool::run(F&& fn) {
    using R = std::invoke_result_t<F&>;
    using Fn = std::remove_reference_t<F>;
    if constexpr (std::is_void_v<R>) {
        run([&fn]() -> bool {
            fn();
            return true;
        });
    } else {
        TypedJob<Fn, R> job;
        job.fn = &fn;
        job.call = [](Job& j) {
            auto& t = static_cast<TypedJob<Fn, R>&>(j);
            t.result.emplace((*t.fn)());
        };
        submit_and_wait(job);
        return std::move(*job.result);
    }
}

}  // namespace engine::kvs::rocksdb
