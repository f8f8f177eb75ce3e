#include "engine/kvs/rocksdb/blocking_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <system_error>

#include "engine/err/error.hpp"
#include "engine/exe/cores.hpp"

namespace engine::kvs::rocksdb {

BlockingPool::BlockingPool(size_t threads, std::string name) : name_(std::move(name)) {
    threads_.reserve(threads);
    try {
        for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { worker(); });
    } catch (const std::system_error& e) {
        fatal(std::string("cannot start the storage thread pool: ") + e.what());
    }
}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard lock(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void BlockingPool::worker() {
    // The kernel keeps at most 15 bytes of a thread's name.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    for (;;) {
        Job* job;
        {
            std::unique_lock lock(m_);
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = queue_.front();
            queue_.pop_front();
        }
        job->call(*job);
        // Notify under the job's lock: once the waiter sees `done` it may free the job, and
        // it cannot take the lock before this thread has let go of it.
        std::lock_guard lock(job->m);
        job->done = true;
        job->cv.notify_one();
    }
}

void BlockingPool::submit_and_wait(Job& job) {
    {
        std::lock_guard lock(m_);
        if (stopping_) fatal("the storage thread pool no longer accepts tasks");
        queue_.push_back(&job);
    }
    cv_.notify_one();
    std::unique_lock lock(job.m);
    job.cv.wait(lock, [&job] { return job.done; });
}

namespace {
std::atomic<BlockingPool*> g_pool{nullptr};
std::mutex g_pool_init;
}  // namespace

BlockingPool* BlockingPool::global() {
    return g_pool.load(std::memory_order_acquire);
}

BlockingPool& BlockingPool::init_global() {
    std::lock_guard lock(g_pool_init);
    if (BlockingPool* p = global()) return *p;
    size_t n = std::max<size_t>(exe::usable_cores(), 8);
    // Lives for the rest of the process: transactions may read through it until the end.
    auto* pool = new BlockingPool(n, kThreadName);
    g_pool.store(pool, std::memory_order_release);
    return *pool;
}

}  // namespace engine::kvs::rocksdb
