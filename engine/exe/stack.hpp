#pragma once
// Engine threads with big stacks.
//
// Queries and parse entries run on engine threads whose stacks are reserved large (the kernel
// commits the pages only as they are touched), so deep but legitimate nesting fits. Recursive
// paths still ask `stack_has_room` before descending and fail with their depth error when the
// answer is no, so no input can run a thread off its stack.

#include <cstddef>
#include <exception>
#include <optional>
#include <semaphore>
#include <type_traits>
#include <utility>

namespace engine::exe {

// Bytes reserved for each engine thread's stack.
inline constexpr std::size_t big_stack_size = std::size_t{512} << 20;
// What a recursive step keeps free by default: enough for the deepest single frame chain that
// runs between two checks, with room left for the error path.
inline constexpr std::size_t default_stack_reserve = std::size_t{256} << 10;

// Whether the calling thread is an engine thread.
bool on_big_stack() noexcept;
// Bytes left between the caller's frame and the end of its thread's stack; when the bounds of
// the thread cannot be learnt, a very large number.
std::size_t stack_remaining() noexcept;
inline bool stack_has_room(std::size_t need = default_stack_reserve) noexcept {
    return stack_remaining() > need;
}

// Hands `task(arg)` to an idle engine thread, starting one when none is idle. Never blocks on
// the task itself.
void post(void (*task)(void*), void* arg);

// Runs `fn` on an engine thread and gives its result: directly when already on one, otherwise
// on a pooled thread while the caller waits. An exception thrown by `fn` is rethrown here.
template <typename F>
std::invoke_result_t<F&> run_on_big_stack(F&& fn) {
    using R = std::invoke_result_t<F&>;
    if (on_big_stack()) return fn();
    struct Call {
        std::remove_reference_t<F>* fn;
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
        std::exception_ptr failure;
        std::binary_semaphore done{0};
        explicit Call(std::remove_reference_t<F>* f) : fn(f) {}
    } call(&fn);
    post(
        [](void* p) {
            auto& c = *static_cast<Call*>(p);
            try {
                if constexpr (std::is_void_v<R>) {
                    (*c.fn)();
                } else {
                    c.result.emplace((*c.fn)());
                }
            } catch (...) {
                c.failure = std::current_exception();
            }
            c.done.release();
        },
        &call);
    call.done.acquire();
    if (call.failure) std::rethrow_exception(call.failure);
    if constexpr (!std::is_void_v<R>) return std::move(*call.result);
}

}  // namespace engine::exe
