// The per-key gate: holders of one key pass one after the other in arrival order, holders of
// different keys side by side, and a key is free again once its last holder leaves.

#include "main/app/keyed_gate.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tracker {
namespace {

namespace asio = boost::asio;

// Each holder notes its entry and exit, and stays a while (a timer, so others get to run).
struct Trace {
    std::vector<std::string> events;
    int inside = 0;
    int most_inside = 0;
};

asio::awaitable<void> hold(KeyedGate& gate, std::string key, std::string who, Trace& trace) {
    co_await gate.enter(key);
    KeyedGate::Held held(gate, key);
    trace.events.push_back(who + "+");
    trace.most_inside = std::max(trace.most_inside, ++trace.inside);
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
    co_await pause.async_wait(asio::use_awaitable);
    --trace.inside;
    trace.events.push_back(who + "-");
}

TEST(KeyedGate, OneKeyPassesOneHolderAtATimeInArrivalOrder) {
    asio::io_context io;
    KeyedGate gate;
    Trace trace;
    for (const char* who : {"a", "b", "c"})
        asio::co_spawn(io, hold(gate, "execution:e1", who, trace), asio::detached);
    io.run();
    EXPECT_EQ(trace.events, (std::vector<std::string>{"a+", "a-", "b+", "b-", "c+", "c-"}));
    EXPECT_EQ(trace.most_inside, 1);
}

TEST(KeyedGate, DifferentKeysPassSideBySideAndAFreedKeyOpensAtOnce) {
    asio::io_context io;
    KeyedGate gate;
    Trace trace;
    asio::co_spawn(io, hold(gate, "execution:e1", "a", trace), asio::detached);
    asio::co_spawn(io, hold(gate, "execution:e2", "b", trace), asio::detached);
    asio::co_spawn(io, hold(gate, "suite:e1", "c", trace), asio::detached);
    io.run();
    EXPECT_EQ(trace.most_inside, 3);

    // Every key was left: entering each again completes without waiting on anyone.
    io.restart();
    Trace again;
    for (const char* key : {"execution:e1", "execution:e2", "suite:e1"})
        asio::co_spawn(io, hold(gate, key, key, again), asio::detached);
    io.run();
    EXPECT_EQ(again.most_inside, 3);
}

TEST(KeyedGate, ManyThreadsOnOneKeyNeverOverlap) {
    asio::io_context io;
    KeyedGate gate;
    std::atomic<int> inside = 0, most = 0, done = 0;
    auto body = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 50; ++i) {
            co_await gate.enter("k");
            KeyedGate::Held held(gate, "k");
            int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            --inside;
        }
        ++done;
    };
    for (int i = 0; i < 8; ++i) asio::co_spawn(io, body(), asio::detached);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(done.load(), 8);
    EXPECT_EQ(most.load(), 1);
}

}  // namespace
}  // namespace tracker
