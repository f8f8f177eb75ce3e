#include "engine/exe/stack.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define QVR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QVR_ASAN 1
#endif
#endif
#ifdef QVR_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace engine::exe {

namespace detail {
constinit thread_local std::uintptr_t stack_low = 0;
}  // namespace detail

namespace {

constinit thread_local bool t_big = false;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fatal: %s\n", what);
    std::abort();
}

// Guard pages below a segment turn an overrun into a fault at a known place.
constexpr std::size_t guard_size = std::size_t{64} << 10;

// ---- Stack segments ----

struct Segment {
    void* base = nullptr;  // the guard pages, then the usable stack
    std::uintptr_t low() const { return reinterpret_cast<std::uintptr_t>(base) + guard_size; }
};

Segment map_segment() {
    const std::size_t total = segment_size + guard_size;
    void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) fail("cannot reserve a stack segment");
    if (mprotect(base, guard_size, PROT_NONE) != 0) fail("cannot guard a stack segment");
    return Segment{base};
}

void unmap_segment(Segment s) {
    munmap(s.base, segment_size + guard_size);
}

// The last segment a thread gave back, kept so that a recursion that keeps crossing the same
// boundary does not map and unmap on every crossing.
struct SpareSegment {
    Segment segment;
    ~SpareSegment() {
        if (segment.base) unmap_segment(segment);
    }
};
thread_local SpareSegment t_spare;

Segment take_segment() {
    if (t_spare.segment.base) return std::exchange(t_spare.segment, Segment{});
    return map_segment();
}

void give_back(Segment s) {
    if (t_spare.segment.base) {
        unmap_segment(s);
        return;
    }
    // The pages it touched may be reclaimed under memory pressure; reused, they cost nothing.
    // The top of the segment, where the next use starts, stays as it is.
    madvise(reinterpret_cast<void*>(s.low()), segment_size - (std::size_t{64} << 10), MADV_FREE);
    t_spare.segment = s;
}

// What the two sides of a switch share; lives in the frame of the caller.
struct Switch {
    void (*task)(void*);
    void* arg;
    ucontext_t caller;
    ucontext_t callee;
#ifdef QVR_ASAN
    const void* caller_bottom = nullptr;
    std::size_t caller_size = 0;
#endif
};

void segment_main(unsigned hi, unsigned lo) {
    auto* sw = reinterpret_cast<Switch*>((static_cast<std::uintptr_t>(hi) << 32) | lo);
#ifdef QVR_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &sw->caller_bottom, &sw->caller_size);
#endif
    // The task catches what it throws: nothing unwinds past the segment's first frame.
    sw->task(sw->arg);
#ifdef QVR_ASAN
    // This fiber never runs again, so its fake stack is released.
    __sanitizer_start_switch_fiber(nullptr, sw->caller_bottom, sw->caller_size);
#endif
    setcontext(&sw->caller);
    fail("cannot leave a stack segment");
}

// ---- Engine threads ----

struct Task {
    void (*run)(void*);
    void* arg;
    // Set for a hand-off whose caller waits: the pool ends it once the thread counts as
    // looking for work, so the caller's next hand-off finds it instead of another thread.
    detail::HandoffEnd* end = nullptr;
};

std::atomic<std::int64_t> g_idle_limit_ms{60'000};

// How long an engine thread out of work keeps looking for more before it sleeps, and how
// long a caller handing work over looks for the answer before it sleeps: a wake-up costs far
// more than a short query, so a steady stream of queries never sleeps at all.
constexpr std::chrono::microseconds spin_limit{20};

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until `ready()` or the spin limit; true when ready. It yields between rounds: the
// thread it waits for may be waiting for this very processor.
template <typename F>
bool spin_until(F&& ready) {
    const auto until = std::chrono::steady_clock::now() + spin_limit;
    for (unsigned i = 1;; ++i) {
        if (ready()) return true;
        cpu_relax();
        if (i % 64 == 0) {
            if (std::chrono::steady_clock::now() >= until) return false;
            sched_yield();
        }
    }
}

// Engine threads wait here for work; a thread idle for a while leaves, so a burst of queries
// does not keep its threads (and their touched stack pages) for ever, but the last one stays to
// take the next task. A thread that runs out of work spins for a moment first; work posted
// meanwhile is taken without a wake-up. When no thread can be started (the system's limits on
// threads or memory), a task waits in the queue for a thread to come free: running threads take
// it when they finish theirs, and every later post tries again to start one.
class Pool {
  public:
    void post(Task task) {
        std::unique_lock lock(mutex_);
        queue_.push_back(task);
        queued_.store(queue_.size(), std::memory_order_release);
        // A spinner not yet counted on takes it: it looks at the queue before it sleeps.
        if (spinning_ > promised_) {
            ++promised_;
            return;
        }
        if (idle_ > 0) {
            --idle_;
            ++woken_;
            ready_.notify_one();
            return;
        }
        // A thread for this task, and one for each task that found none to start before.
        const std::size_t wanted = 1 + std::exchange(starved_, 0);
        std::size_t started = 0;
        while (started < wanted && start_thread(lock)) ++started;
        starved_ += wanted - started;
    }

  private:
    // Called and returns with the lock held; releases it while the thread is created.
    bool start_thread(std::unique_lock<std::mutex>& lock) {
        ++threads_;
        lock.unlock();
        // The thread library owns the stack: it frees it only once the thread has fully
        // exited, which the thread itself cannot know.
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, big_stack_size);
        pthread_attr_setguardsize(&attr, guard_size);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        const int rc = pthread_create(&thread, &attr, &Pool::thread_main, this);
        pthread_attr_destroy(&attr);
        // Said once for each stretch of failures.
        if (rc != 0 && !failing_.exchange(true))
            std::fprintf(stderr, "cannot start an engine thread: %s; work waits for a free one\n",
                         std::strerror(rc));
        if (rc == 0) failing_.store(false, std::memory_order_relaxed);
        lock.lock();
        if (rc != 0) --threads_;
        return rc == 0;
    }

    static void* thread_main(void* p) {
        t_big = true;
        static_cast<Pool*>(p)->work();
        return nullptr;
    }

    void work() {
        std::unique_lock lock(mutex_);
        // Counted in spinning_ already, since the end of a hand-off.
        bool counted = false;
        for (;;) {
            while (!queue_.empty()) {
                if (counted) {
                    --spinning_;
                    counted = false;
                }
                Task task = queue_.front();
                queue_.pop_front();
                queued_.store(queue_.size(), std::memory_order_release);
                // A task a spinner was counted on may have been taken here instead.
                promised_ = std::min(promised_, std::min(spinning_, queue_.size()));
                lock.unlock();
                task.run(task.arg);
                lock.lock();
                if (task.end) {
                    ++spinning_;
                    counted = true;
                    detail::finish(*task.end);
                }
            }
            if (!counted) ++spinning_;
            counted = false;
            lock.unlock();
            if (spin_until([&] { return queued_.load(std::memory_order_acquire) != 0; })) {
                // The poster holds the lock for a moment yet: sleeping on it would cost the
                // wake-up the spin saved. Bounded, as the poster may share this processor.
                bool held = false;
                for (int i = 0; i < 256 && !(held = lock.try_lock()); ++i) cpu_relax();
                if (!held) lock.lock();
            } else {
                lock.lock();
            }
            --spinning_;
            promised_ = std::min(promised_, std::min(spinning_, queue_.size()));
            if (!queue_.empty()) continue;
            ++idle_;
            const auto limit =
                std::chrono::milliseconds(g_idle_limit_ms.load(std::memory_order_relaxed));
            const bool woke = ready_.wait_for(lock, limit, [&] { return woken_ > 0; });
            if (woke) {
                --woken_;
                continue;
            }
            --idle_;
            if (queue_.empty() && threads_ > 1) {
                --threads_;
                return;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> queue_;
    std::atomic<std::size_t> queued_{0};  // queue_.size(), for spinners to read unlocked
    std::size_t idle_ = 0;
    std::size_t woken_ = 0;
    std::size_t spinning_ = 0;
    std::size_t promised_ = 0;  // queued tasks left to spinners rather than to a wake-up
    std::size_t threads_ = 0;   // started and not yet left
    std::size_t starved_ = 0;   // queued tasks for which no thread could be started
    std::atomic<bool> failing_{false};
};

Pool& pool() {
    // Never destroyed: detached engine threads may outlive static destruction.
    static Pool* instance = new Pool;
    return *instance;
}

}  // namespace

namespace detail {

std::uintptr_t learn_stack_low() noexcept {
    std::uintptr_t low = 1;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr)
            low = reinterpret_cast<std::uintptr_t>(addr);
        pthread_attr_destroy(&attr);
    }
    stack_low = low;
    return low;
}

// Kept apart from its caller: locals of a function that calls getcontext may not keep their
// values across the switch.
[[gnu::noinline]] static void switch_to_segment(Switch& sw, const Segment& segment) {
    if (getcontext(&sw.callee) != 0) fail("cannot switch to a stack segment");
    sw.callee.uc_stack.ss_sp = reinterpret_cast<void*>(segment.low());
    sw.callee.uc_stack.ss_size = segment_size;
    sw.callee.uc_link = nullptr;
    const auto bits = reinterpret_cast<std::uintptr_t>(&sw);
    makecontext(&sw.callee, reinterpret_cast<void (*)()>(&segment_main), 2,
                static_cast<unsigned>(bits >> 32), static_cast<unsigned>(bits & 0xffffffffu));
#ifdef QVR_ASAN
    void* fake_stack = nullptr;
    __sanitizer_start_switch_fiber(&fake_stack, sw.callee.uc_stack.ss_sp, segment_size);
#endif
    if (swapcontext(&sw.caller, &sw.callee) != 0) fail("cannot switch to a stack segment");
#ifdef QVR_ASAN
    __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
}

void await(HandoffEnd& end) {
    if (spin_until([&] { return end.state.load(std::memory_order_acquire) == 1; })) return;
    if (end.state.exchange(2, std::memory_order_acq_rel) == 1) return;
    end.done.acquire();
}

void finish(HandoffEnd& end) {
    if (end.state.exchange(1, std::memory_order_acq_rel) == 2) end.done.release();
}

void run_on_segment(void (*task)(void*), void* arg) {
    const std::uintptr_t outer_low = stack_low != 0 ? stack_low : learn_stack_low();
    const Segment segment = take_segment();
    Switch sw{};
    sw.task = task;
    sw.arg = arg;
    stack_low = segment.low();
    switch_to_segment(sw, segment);
    stack_low = outer_low;
    give_back(segment);
}

}  // namespace detail

bool on_big_stack() noexcept {
    return t_big;
}

std::size_t stack_remaining() noexcept {
    std::uintptr_t low = detail::stack_low;
    if (low == 0) low = detail::learn_stack_low();
    if (low == 1) return std::numeric_limits<std::size_t>::max();
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return here > low ? here - low : 0;
}

void post(void (*task)(void*), void* arg) {
    pool().post(Task{task, arg});
}

namespace detail {

void post_handoff(void (*task)(void*), void* arg, HandoffEnd& end) {
    pool().post(Task{task, arg, &end});
}

}  // namespace detail

void set_thread_idle_limit(std::chrono::milliseconds limit) noexcept {
    g_idle_limit_ms.store(limit.count(), std::memory_order_relaxed);
}

}  // namespace engine::exe
