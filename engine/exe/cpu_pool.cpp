#include "engine/exe/cpu_pool.hpp"
#include "engine/exe/cores.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

namespace engine::exe {

CpuPool::CpuPool(std::size_t threads) {
    const std::size_t wanted = std::max<std::size_t>(threads, 1);
    try {
        threads_.reserve(wanted);
        for (std::size_t i = 0; i < wanted; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::exception& e) {
        // The system's limits on threads or memory (a thread's state that could not be
        // allocated, too): the pool runs on those it has, and with none it cannot be made. Saying
        // so allocates, which an account must not refuse with threads already running.
        const AccountPause uncharged;
        const auto* system = dynamic_cast<const std::system_error*>(&e);
        const std::error_code code =
            system != nullptr ? system->code() : std::make_error_code(std::errc::not_enough_memory);
        if (threads_.empty())
            throw std::system_error(code, "cannot start a thread of the CPU pool");
        std::fprintf(stderr, "cannot start a thread of the CPU pool: %s; it runs on %zu\n",
                     code.message().c_str(), threads_.size());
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

void CpuPool::withdraw_unwanted() noexcept {
    // What the jobs free is not credited to the caller's account, as when a pool thread drops
    // them; they are taken out one at a time so that their inputs are freed outside the lock.
    const AccountPause uncharged;
    std::unique_lock lock(mu_);
    for (;;) {
        const auto unwanted =
            std::find_if(queue_.begin(), queue_.end(), [](const auto& j) { return !j->wanted(); });
        if (unwanted == queue_.end()) break;
        std::unique_ptr<Job> dropped = std::move(*unwanted);
        queue_.erase(unwanted);
        lock.unlock();
        dropped.reset();
        lock.lock();
    }
    if (queue_.empty() && running_ == 0) idle_.notify_all();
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
