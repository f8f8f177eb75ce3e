#pragma once
// Runs a blocking engine call on an engine thread and resumes the awaiting coroutine on its
// own executor with the result, so a network thread never waits for the engine.

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "client/channel.hpp"
#include "engine/exe/stack.hpp"

namespace client {

namespace detail {

// The call behind `on_engine`, held as a std::move_only_function: the coroutine's frame has
// linkage, and a caller's lambda, whose type has none, is no member it may hold.
template <typename R>
boost::asio::awaitable<R> run_on_engine(std::move_only_function<R()> fn) {
    struct Task {
        std::move_only_function<R()> fn;
        Waiter<void(std::optional<R>)> handler;
    };
    auto result = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                       void(std::optional<R>)>(
        [](auto handler, std::move_only_function<R()> f) {
            auto* task = new Task{std::move(f), Waiter<void(std::optional<R>)>(std::move(handler))};
            engine::exe::post(
                [](void* p) {
                    std::unique_ptr<Task> t(static_cast<Task*>(p));
                    std::move(t->handler)(std::optional<R>(t->fn()));
                },
                task);
        },
        boost::asio::use_awaitable, std::move(fn));
    co_return std::move(*result);
}

}  // namespace detail

template <typename F>
auto on_engine(F fn) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
    return detail::run_on_engine<std::invoke_result_t<F&>>(std::move(fn));
}

}  // namespace client
