#pragma once
// Helpers of the client tests: a temporary directory, a client over a route channel the test
// serves, and a coroutine run to its end on an io_context whose run returns only once every task
// it started (the router task included) has finished.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/client.hpp"
#include "client/error.hpp"

// ASSERT_* returns, which a coroutine cannot: these end the coroutine instead.
#define CO_ASSERT_TRUE(cond)                         \
    if (!(cond)) {                                   \
        ADD_FAILURE() << "expected true: " << #cond; \
        co_return;                                   \
    }
#define CO_ASSERT_FALSE(cond) CO_ASSERT_TRUE(!(cond))

namespace client_test {

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qvr-client-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Runs `body` on a fresh io_context with `threads` threads until nothing is left to do.
template <typename F>
void run_async(F&& body, unsigned threads = 2) {
    boost::asio::io_context io;
    std::exception_ptr failure;
    boost::asio::co_spawn(io, std::forward<F>(body)(), [&](std::exception_ptr e) { failure = e; });
    std::vector<std::thread> extra;
    for (unsigned i = 1; i < threads; ++i) extra.emplace_back([&] { io.run(); });
    io.run();
    for (auto& t : extra) t.join();
    if (failure) std::rethrow_exception(failure);
}

// A client whose router task is whatever the test runs over the other end of `routes`.
inline client::Client client_over(client::Sender<client::Route> routes) {
    auto shared = std::make_shared<client::ClientShared>();
    shared->router = std::make_unique<const client::Router>(
        std::move(routes), client::Config{},
        std::vector<client::ExtraFeatures>{client::ExtraFeatures::LiveQueries});
    return client::Client(std::move(shared));
}

inline std::string describe(const client::ClientError& e) {
    return e.dump();
}

}  // namespace client_test
