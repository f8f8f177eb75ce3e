#pragma once
// Engine threads with big stacks, and stacks that grow.
//
// Queries and parse entries run on engine threads whose stacks are reserved large (the kernel
// commits the pages only as they are touched), so deep but legitimate nesting fits. Recursive
// paths that can fail ask `stack_has_room` before descending and fail with their depth error
// when the answer is no. Recursive operations that cannot fail (copying, destroying, comparing,
// hashing and rendering values of any depth) go through `grow` instead: when the stack runs
// short, the rest of the recursion continues on a fresh stack segment of the same thread, so
// thread-local state stays as it was and no input can run a thread off its stack.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <semaphore>
#include <type_traits>
#include <utility>

namespace engine::exe {

// Bytes reserved for each engine thread's stack.
inline constexpr std::size_t big_stack_size = std::size_t{512} << 20;
// Bytes reserved for each segment a stack grows by.
inline constexpr std::size_t segment_size = std::size_t{64} << 20;
// What a recursive step keeps free by default: enough for the deepest single frame chain that
// runs between two checks, with room left for the error path.
inline constexpr std::size_t default_stack_reserve = std::size_t{256} << 10;

namespace detail {
// The lowest usable address of the stack (or segment) the thread runs on: 0 until learnt, 1
// when the bounds cannot be learnt (then the room counts as unlimited).
extern constinit thread_local std::uintptr_t stack_low;
std::uintptr_t learn_stack_low() noexcept;
// Runs `task(arg)` on a fresh segment of the calling thread's stack; rethrows what it threw.
void run_on_segment(void (*task)(void*), void* arg);
// The end of a hand-off. The caller looks at `state` for a moment before it sleeps on `done`
// (most hand-offs come back sooner than a wake-up would take); the worker wakes it only when
// it went to sleep. 0: running, 1: finished, 2: the caller sleeps.
struct HandoffEnd {
    std::atomic<int> state{0};
    std::binary_semaphore done{0};
};
void await(HandoffEnd& end);
// The worker's last touch of `end`.
void finish(HandoffEnd& end);
// Posts `task(arg)`; the engine thread ends `end` after it, once it is free for more work.
void post_handoff(void (*task)(void*), void* arg, HandoffEnd& end);
}  // namespace detail

// Whether the calling thread is an engine thread.
bool on_big_stack() noexcept;
// Bytes left between the caller's frame and the end of the stack it runs on; when the bounds of
// the thread cannot be learnt, a very large number.
std::size_t stack_remaining() noexcept;
inline bool stack_has_room(std::size_t need = default_stack_reserve) noexcept {
    std::uintptr_t low = detail::stack_low;
    if (low == 0) [[unlikely]]
        low = detail::learn_stack_low();
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return here > low && here - low > need;
}

// Runs `fn` here, or on a fresh stack segment of this thread when fewer than `need` bytes of
// stack are left. Only running out of memory can stop it.
template <typename F>
std::invoke_result_t<F&> grow(F&& fn, std::size_t need = default_stack_reserve);

// Hands `task(arg)` to an idle engine thread, starting one when none is idle. Never blocks on
// the task itself.
void post(void (*task)(void*), void* arg);

// How long an idle engine thread waits for work before it leaves (60 seconds unless set).
void set_thread_idle_limit(std::chrono::milliseconds limit) noexcept;

namespace detail {

// A call of `fn` whose result (or exception) is kept for the caller.
template <typename F>
struct Call {
    using R = std::invoke_result_t<F&>;
    F* fn;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
    std::exception_ptr failure;

    explicit Call(F* f) : fn(f) {}
    void run() noexcept {
        try {
            if constexpr (std::is_void_v<R>) {
                (*fn)();
            } else {
                result.emplace((*fn)());
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    R take() {
        if (failure) std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<R>) return std::move(*result);
    }
};

template <typename F>
[[gnu::noinline]] std::invoke_result_t<F&> grow_slow(F& fn) {
    Call<F> call(&fn);
    run_on_segment([](void* p) { static_cast<Call<F>*>(p)->run(); }, &call);
    return call.take();
}

}  // namespace detail

template <typename F>
std::invoke_result_t<F&> grow(F&& fn, std::size_t need) {
    if (stack_has_room(need)) [[likely]]
        return fn();
    return detail::grow_slow(fn);
}

// Runs `fn` on an engine thread and gives its result: directly when already on one, otherwise
// on a pooled thread while the caller waits. An exception thrown by `fn` is rethrown here.
template <typename F>
std::invoke_result_t<F&> run_on_big_stack(F&& fn) {
    if (on_big_stack()) return fn();
    using Fn = std::remove_reference_t<F>;
    struct Handoff {
        detail::Call<Fn> call;
        detail::HandoffEnd end;
        explicit Handoff(Fn* f) : call(f) {}
    } handoff(&fn);
    detail::post_handoff([](void* p) { static_cast<Handoff*>(p)->call.run(); }, &handoff,
                         handoff.end);
    detail::await(handoff.end);
    return handoff.call.take();
}

}  // namespace engine::exe
