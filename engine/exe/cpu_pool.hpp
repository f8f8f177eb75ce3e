#pragma once
// The CPU pool: a few threads for CPU-heavy jobs (password hashing) that a query hands off and
// waits for under its deadline. The pool's size bounds how many jobs run at once, and with it
// the memory they hold; the others wait in its queue. A job is wanted while someone holds its
// reply: once the last holder lets go, a queued job leaves the queue unstarted, and a running
// one (the hashing libraries cannot be stopped part-way) runs on and its result is dropped.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/exe/alloc_account.hpp"
#include "engine/exe/cancel.hpp"

namespace engine::exe {

class CpuPool {
  public:
    struct Job {
        virtual ~Job() = default;
        // Whether anyone still waits for the result; an unwanted job is dropped unstarted.
        virtual bool wanted() const noexcept = 0;
        // Runs the job unless it became unwanted meanwhile; whether it ran.
        virtual bool run() noexcept = 0;
    };

    // Starts `threads` threads, or as many as the system lets it when that is fewer (said on
    // stderr); throws std::system_error when it can start none.
    explicit CpuPool(std::size_t threads);
    // Runs what is queued and wanted, then joins the threads. Replies must not outlive it.
    ~CpuPool();
    CpuPool(const CpuPool&) = delete;
    CpuPool& operator=(const CpuPool&) = delete;

    // The process-wide pool, made on first use: one thread per core, at most four, as each
    // job may hold a large working set. Throws as the constructor does, and is then made again
    // on the next use.
    static CpuPool& shared();

    void submit(std::unique_ptr<Job> job);
    // Drops the queued jobs nobody waits for any more. Allocates nothing and never throws: a
    // reply's destructor calls it, also while a refused allocation unwinds its caller.
    void withdraw_unwanted() noexcept;

    std::size_t size() const { return threads_.size(); }
    // Jobs running now, and the most that ever ran at once.
    std::size_t running() const;
    std::size_t peak_running() const;
    // Jobs waiting in the queue, and how many ran (a dropped job is not counted).
    std::size_t queued() const;
    uint64_t jobs_run() const;
    // Waits until nothing runs and nothing is queued.
    void drain() const;

  private:
    void work();

    mutable std::mutex mu_;
    std::condition_variable ready_;
    mutable std::condition_variable idle_;
    std::deque<std::unique_ptr<Job>> queue_;
    std::size_t running_ = 0;
    std::size_t peak_ = 0;
    uint64_t jobs_run_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The one-shot reply of a job, held by the callers waiting for it; the job sees it only while
// someone holds it.
template <typename T>
class Reply {
  public:
    explicit Reply(CpuPool& pool) : pool_(&pool) {}
    // The job, if still queued, leaves the queue (and frees what it holds) now.
    ~Reply() {
        if (!started_.load(std::memory_order_acquire)) pool_->withdraw_unwanted();
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    void mark_started() noexcept { started_.store(true, std::memory_order_release); }

    void send(T value) {
        {
            std::lock_guard lock(mu_);
            value_.emplace(std::move(value));
        }
        arrived_.notify_all();
    }
    // The job threw (an allocation it could not get): the waiter rethrows it on its own thread.
    void fail(std::exception_ptr failure) {
        {
            std::lock_guard lock(mu_);
            failure_ = std::move(failure);
        }
        arrived_.notify_all();
    }

    // The reply (or what the job threw, rethrown here), or none once `stop()` says to give up
    // or `deadline` passes. The caller sleeps
    // until one of them: `stop` (what it watches being cancel flags, raised with
    // `raise_cancel`) is asked first and again whenever a flag is raised, never on a timer.
    template <typename Stop>
    std::optional<T> wait(Stop stop,
                          std::optional<std::chrono::steady_clock::time_point> deadline) {
        const CancelWatch watch(mu_, arrived_);
        std::unique_lock lock(mu_);
        if (!wait_watching(
                lock, arrived_, [this] { return value_ || failure_; }, stop, deadline))
            return std::nullopt;
        if (failure_) std::rethrow_exception(failure_);
        return std::move(value_);
    }

    // The reply, however long it takes.
    T wait() {
        return *wait([] { return false; }, std::nullopt);
    }

  private:
    CpuPool* pool_;
    std::atomic<bool> started_{false};
    std::mutex mu_;
    std::condition_variable arrived_;
    std::optional<T> value_;
    std::exception_ptr failure_;
};

// Hands `fn` (which owns its inputs) to `pool`; its result arrives in the reply. Dropping every
// copy of the reply gives the job up.
template <typename F>
std::shared_ptr<Reply<std::invoke_result_t<F&>>> spawn(CpuPool& pool, F fn) {
    using R = std::invoke_result_t<F&>;
    struct Unit final : CpuPool::Job {
        F fn;
        std::weak_ptr<Reply<R>> reply;
        Unit(F f, const std::shared_ptr<Reply<R>>& r) : fn(std::move(f)), reply(r) {}
        bool wanted() const noexcept override { return !reply.expired(); }
        bool run() noexcept override {
            if (auto r = reply.lock())
                r->mark_started();
            else
                return false;
            try {
                R out = fn();
                if (auto r = reply.lock()) r->send(std::move(out));
            } catch (...) {
                if (auto r = reply.lock()) r->fail(std::current_exception());
            }
            return true;
        }
    };
    // The reply, the job's frame and its place in the queue are the pool's, charged to no
    // call's account: what the job holds its caller built before. A refusal here would also
    // leave the reply's destructor to withdraw a job half handed over.
    const AccountPause pool_work;
    auto reply = std::make_shared<Reply<R>>(pool);
    pool.submit(std::make_unique<Unit>(std::move(fn), reply));
    return reply;
}

}  // namespace engine::exe
