#include "engine/exe/stack.hpp"

#include <pthread.h>
#include <sys/mman.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>

namespace engine::exe {
namespace {

// The lowest usable address of this thread's stack, learnt once per thread; 0 when unknown.
thread_local std::uintptr_t t_stack_low = 0;
thread_local bool t_stack_known = false;
thread_local bool t_big = false;

std::uintptr_t stack_low() noexcept {
    if (!t_stack_known) {
        t_stack_known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
                t_stack_low = reinterpret_cast<std::uintptr_t>(addr);
            }
            pthread_attr_destroy(&attr);
        }
    }
    return t_stack_low;
}

struct Task {
    void (*run)(void*);
    void* arg;
};

// Engine threads wait here for work; a thread idle for a while leaves, so a burst of queries
// does not keep its threads (and their touched stack pages) for ever.
class Pool {
  public:
    void post(Task task) {
        std::unique_lock lock(mutex_);
        queue_.push_back(task);
        if (idle_ > 0) {
            --idle_;
            ++woken_;
            ready_.notify_one();
            return;
        }
        lock.unlock();
        start_thread();
    }

  private:
    static constexpr auto idle_limit = std::chrono::seconds(60);
    // Guard pages below the stack turn an overrun into a fault at a known place.
    static constexpr std::size_t guard_size = std::size_t{64} << 10;

    void start_thread() {
        const std::size_t total = big_stack_size + guard_size;
        void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (base == MAP_FAILED) fail("cannot reserve an engine thread stack");
        if (mprotect(base, guard_size, PROT_NONE) != 0) fail("cannot guard an engine thread stack");
        auto* start = new Start{this, base, total};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstack(&attr, static_cast<char*>(base) + guard_size, big_stack_size);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        const int rc = pthread_create(&thread, &attr, &Pool::thread_main, start);
        pthread_attr_destroy(&attr);
        if (rc != 0) fail("cannot start an engine thread");
    }

    struct Start {
        Pool* pool;
        void* base;
        std::size_t total;
    };

    static void* thread_main(void* p) {
        auto* start = static_cast<Start*>(p);
        t_big = true;
        t_stack_known = true;
        t_stack_low = reinterpret_cast<std::uintptr_t>(start->base) + guard_size;
        start->pool->work();
        // The stack is still in use here; it is handed back by the thread that reaps it.
        start->pool->retire(start);
        return nullptr;
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (!queue_.empty()) {
                Task task = queue_.front();
                queue_.pop_front();
                lock.unlock();
                task.run(task.arg);
                lock.lock();
            }
            ++idle_;
            const bool woke = ready_.wait_for(lock, idle_limit, [&] { return woken_ > 0; });
            if (woke) {
                --woken_;
                continue;
            }
            --idle_;
            if (queue_.empty()) return;
        }
    }

    // A leaving thread cannot unmap its own stack; the next one to leave does it.
    void retire(Start* start) {
        std::lock_guard lock(mutex_);
        if (retired_ != nullptr) {
            munmap(retired_->base, retired_->total);
            delete retired_;
        }
        retired_ = start;
    }

    [[noreturn]] static void fail(const char* what) {
        std::fprintf(stderr, "fatal: %s\n", what);
        std::abort();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> queue_;
    std::size_t idle_ = 0;
    std::size_t woken_ = 0;
    Start* retired_ = nullptr;
};

Pool& pool() {
    // Never destroyed: detached engine threads may outlive static destruction.
    static Pool* instance = new Pool;
    return *instance;
}

}  // namespace

bool on_big_stack() noexcept {
    return t_big;
}

std::size_t stack_remaining() noexcept {
    const std::uintptr_t low = stack_low();
    if (low == 0) return std::numeric_limits<std::size_t>::max();
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return here > low ? here - low : 0;
}

void post(void (*task)(void*), void* arg) {
    pool().post(Task{task, arg});
}

}  // namespace engine::exe
