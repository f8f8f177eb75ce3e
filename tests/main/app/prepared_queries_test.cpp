// The tracker's queries parsed once: each request is a fresh copy with its own bindings, and a
// text that does not parse fails every run as the client reports it.
#include "main/app/prepared_queries.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/main/app/dashboard_fixture.hpp"

namespace tracker {
namespace prepared_queries_test {

using boost::asio::awaitable;
using tracker_test::with_state;

// The first result of running `request`, rendered; the error's message when it fails.
awaitable<std::string> first_result(client::QueryRequest request) {
    auto run = std::move(request).run();
    auto response = co_await std::move(run);
    if (!response) co_return "error: " + response.error().message();
    auto values = response->take_values(0);
    if (!values) co_return "error: " + values.error().message();
    co_return values->empty() ? std::string("none") : values->front().to_string();
}

TEST(PreparedQueries, EachUseIsAFreshRequestWithItsOwnBindings) {
    with_state([](std::shared_ptr<AppState> state) -> awaitable<void> {
        constexpr const char* kText = "RETURN $x";
        auto one = state->prepared.query(kText).bind("x", engine::sql::Value(int64_t{1}));
        auto two = state->prepared.query(kText).bind("x", engine::sql::Value(int64_t{2}));
        // Bound to nothing, as the client gives it.
        auto unbound = state->prepared.query(kText);
        EXPECT_EQ(co_await first_result(std::move(two)), "2");
        EXPECT_EQ(co_await first_result(std::move(one)), "1");
        EXPECT_EQ(co_await first_result(std::move(unbound)),
                  co_await first_result(state->db.query(kText)));
    });
}

TEST(PreparedQueries, ATextThatDoesNotParseFailsEveryRunAsTheClientSays) {
    with_state([](std::shared_ptr<AppState> state) -> awaitable<void> {
        constexpr const char* kText = "SELECT * FROM";
        const std::string expected = co_await first_result(state->db.query(kText));
        EXPECT_EQ(expected.rfind("error: ", 0), 0u) << expected;
        for (int use = 0; use < 2; ++use)
            EXPECT_EQ(co_await first_result(state->prepared.query(kText)), expected) << use;
    });
}

}  // namespace prepared_queries_test
}  // namespace tracker
