#pragma once
// The shared CPU pool held whole by the test: a job handed to it stays queued, certainly not run,
// until the test lets the pool go, so that a test proves what a caller does while its job waits
// by the steps it takes, not by how long the job would take.

#include <atomic>
#include <cstddef>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "engine/exe/cpu_pool.hpp"

namespace qvr_test {

// Every thread of the shared pool held by a job of its own until `release`. It waits for its
// own jobs to start, not for the pool to be busy: a job another statement left running there
// (a run nobody waits for any more) would count as busy while one of these stayed queued and
// took the next thread it freed.
class BusyPool {
  public:
    BusyPool() {
        engine::exe::CpuPool& pool = engine::exe::CpuPool::shared();
        pool.drain();
        for (std::size_t i = 0; i < pool.size(); ++i)
            held_.push_back(engine::exe::spawn(pool, [gate = gate_, started = started_] {
                started->fetch_add(1);
                gate->wait();
                return 0;
            }));
        while (started_->load() < pool.size()) std::this_thread::yield();
    }
    ~BusyPool() { release(); }
    BusyPool(const BusyPool&) = delete;
    BusyPool& operator=(const BusyPool&) = delete;
    void release() {
        if (!released_) gate_->count_down();
        released_ = true;
    }

  private:
    // Shared with the jobs, which may still be leaving it once this is gone.
    std::shared_ptr<std::latch> gate_ = std::make_shared<std::latch>(1);
    std::shared_ptr<std::atomic<std::size_t>> started_ =
        std::make_shared<std::atomic<std::size_t>>(0);
    bool released_ = false;
    std::vector<std::shared_ptr<engine::exe::Reply<int>>> held_;
};

}  // namespace qvr_test
