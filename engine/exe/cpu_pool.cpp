#include "engine/exe/cpu_pool.hpp"
#include "engine/exe/cores.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <system_error>

namespace engine::exe {

CpuPool::CpuPool(std::size_t threads) {
    const std::size_t wanted = std::max<std::size_t>(threads, 1);
    threads_.reserve(wanted);
    try {
        for (std::size_t i = 0; i < wanted; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error& e) {
        // The system's limits on threads or memory: the pool runs on those it has, and with
        // none it cannot be made.
        if (threads_.empty())
            throw std::system_error(e.code(), "cannot start a thread of the CPU pool");
        std::fprintf(stderr, "cannot start a thread of the CPU pool: %s; it runs on %zu\n",
                     e.code().message().c_str(), threads_.size());
    }
}

CpuPool::~CpuPool() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
}

CpuPool& CpuPool::shared() {
    // Never destroyed: jobs whose callers gave up may still be running at exit.
    static CpuPool* pool = new CpuPool(std::clamp<std::size_t>(usable_cores(), 1, 4));
    return *pool;
}

void CpuPool::submit(std::unique_ptr<Job> job) {
    {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(job));
    }
    ready_.notify_one();
}

void CpuPool::withdraw_unwanted() {
    std::deque<std::unique_ptr<Job>> dropped;
    {
        std::lock_guard lock(mu_);
        const auto keep = std::stable_partition(queue_.begin(), queue_.end(),
                                                [](const auto& j) { return j->wanted(); });
        std::move(keep, queue_.end(), std::back_inserter(dropped));
        queue_.erase(keep, queue_.end());
        if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
    // Their inputs are freed outside the lock.
}

std::size_t CpuPool::running() const {
    std::lock_guard lock(mu_);
    return running_;
}

std::size_t CpuPool::peak_running() const {
    std::lock_guard lock(mu_);
    return peak_;
}

std::size_t CpuPool::queued() const {
    std::lock_guard lock(mu_);
    return queue_.size();
}

uint64_t CpuPool::jobs_run() const {
    std::lock_guard lock(mu_);
    return jobs_run_;
}

void CpuPool::drain() const {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void CpuPool::work() {
    std::unique_lock lock(mu_);
    for (;;) {
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        std::unique_ptr<Job> job = std::move(queue_.front());
        queue_.pop_front();
        peak_ = std::max(peak_, ++running_);
        lock.unlock();
        // Dropped unstarted when its caller let go of the reply meanwhile.
        const bool ran = job->run();
        job.reset();
        lock.lock();
        --running_;
        if (ran) ++jobs_run_;
        if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
}

}  // namespace engine::exe
