// A LIVE SELECT through the client against the real engine: its stream hears the CREATE,
// UPDATE and DELETE of the table's records, and KILL ends it.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <boost/asio/use_awaitable.hpp>

#include "client/client.hpp"
#include "client_test_util.hpp"

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using client::Client;
using client::Endpoint;
using client_test::run_async;
using client_test::TempDir;

// The stream of a live query started in namespace n, database d; none when a step failed.
awaitable<std::shared_ptr<client::Stream>> live_stream(Client& c, const std::string& live) {
    std::shared_ptr<client::Stream> none;
    if (!(co_await c.use_ns("n").use_db("d").run()).has_value()) co_return none;
    auto started = co_await c.query(live).run();
    if (!started.has_value()) co_return none;
    auto found = started->live_queries.find(0);
    if (found == started->live_queries.end() || !found->second.has_value()) co_return none;
    co_return *found->second;
}

// A client of a fresh store under `dir` and the stream of the live query `live` it started.
struct Listening {
    Client client;
    std::shared_ptr<client::Stream> stream;
};
awaitable<std::optional<Listening>> listen(const TempDir& dir, const std::string& live) {
    auto connected = co_await Client::connect(Endpoint::rocksdb((dir.path() / "s").string()));
    if (!connected.has_value()) co_return std::nullopt;
    Client c = std::move(connected).value();
    std::shared_ptr<client::Stream> stream = co_await live_stream(c, live);
    if (!stream) co_return std::nullopt;
    co_return Listening{std::move(c), std::move(stream)};
}

TEST(LiveEngineTest, StreamHearsEveryChangeUntilKilled) {
    TempDir dir;
    run_async([&]() -> awaitable<void> {
        auto listening = co_await listen(dir, "LIVE SELECT * FROM person");
        CO_ASSERT_TRUE(listening.has_value());
        Client& c = listening->client;
        const std::shared_ptr<client::Stream>& stream = listening->stream;

        auto writes = co_await c
                          .query(
                              "CREATE person:1 SET a = 1; UPDATE person:1 SET a = 2; "
                              "DELETE person:1")
                          .run();
        CO_ASSERT_TRUE(writes.has_value());
        std::vector<std::string> heard;
        for (int i = 0; i < 3; ++i) {
            auto n = co_await stream->notifications().async_receive(asio::use_awaitable);
            CO_ASSERT_TRUE(n.has_value() && n->has_value());
            heard.push_back(std::to_string(static_cast<int>((*n)->action)) + " " +
                            (*n)->result.to_string());
        }
        EXPECT_EQ(heard,
                  (std::vector<std::string>{"0 { a: 1, id: person:1 }", "1 { a: 2, id: person:1 }",
                                            "2 { a: 2, id: person:1 }"}));

        auto killed = co_await c.query("KILL u'" + stream->id().to_string() + "'").run();
        CO_ASSERT_TRUE(killed.has_value());
        auto info = co_await c.query("INFO FOR TABLE person").run();
        CO_ASSERT_TRUE(info.has_value());
        const auto& out = info->results.at(0).second;
        CO_ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->to_string(),
                  "{ events: {  }, fields: {  }, indexes: {  }, lives: {  }, tables: {  } }");
    });
}

// A live query with FETCH: the stream hears the change with the linked record in place of its
// id, and the write that it hears of goes through.
TEST(LiveEngineTest, StreamHearsTheFetchedRecords) {
    TempDir dir;
    run_async([&]() -> awaitable<void> {
        auto listening = co_await listen(dir, "LIVE SELECT * FROM person FETCH friend");
        CO_ASSERT_TRUE(listening.has_value());
        Client& c = listening->client;
        const std::shared_ptr<client::Stream>& stream = listening->stream;

        auto writes =
            co_await c.query("CREATE pal:1 SET name = 'a'; CREATE person:2 SET friend = pal:1")
                .run();
        CO_ASSERT_TRUE(writes.has_value());
        CO_ASSERT_TRUE(writes->results.size() == 2u);
        const auto& created = writes->results.at(1).second;
        CO_ASSERT_TRUE(created.has_value());
        EXPECT_EQ(created->to_string(), "[{ friend: pal:1, id: person:2 }]");
        auto n = co_await stream->notifications().async_receive(asio::use_awaitable);
        CO_ASSERT_TRUE(n.has_value() && n->has_value());
        EXPECT_EQ((*n)->result.to_string(), "{ friend: { id: pal:1, name: 'a' }, id: person:2 }");
    });
}

// A database user reads a live stream as the history of its records: the notifications come in
// the order the engine committed the changes, however many there are.
TEST(LiveEngineTest, NotificationsKeepTheOrderOfTheChanges) {
    TempDir dir;
    run_async([&]() -> awaitable<void> {
        auto listening = co_await listen(dir, "LIVE SELECT VALUE n FROM counter");
        CO_ASSERT_TRUE(listening.has_value());
        Client& c = listening->client;
        const std::shared_ptr<client::Stream>& stream = listening->stream;

        constexpr int kChanges = 300;
        // One transaction per statement: each change is committed and sent on its own.
        std::string writes = "CREATE counter:1 SET n = 0;";
        for (int i = 1; i < kChanges; ++i)
            writes += " UPDATE counter:1 SET n = " + std::to_string(i) + ";";
        CO_ASSERT_TRUE((co_await c.query(writes).run()).has_value());
        std::vector<std::string> heard;
        std::vector<std::string> expected;
        for (int i = 0; i < kChanges; ++i) {
            auto n = co_await stream->notifications().async_receive(asio::use_awaitable);
            CO_ASSERT_TRUE(n.has_value() && n->has_value());
            heard.push_back(std::to_string(static_cast<int>((*n)->action)) + " " +
                            (*n)->result.to_string());
            expected.push_back((i == 0 ? "0 " : "1 ") + std::to_string(i));
        }
        // The first departure from the order, rather than two long lists.
        const auto diverged = std::mismatch(heard.begin(), heard.end(), expected.begin());
        EXPECT_TRUE(diverged.first == heard.end())
            << "at " << (diverged.first - heard.begin()) << ": heard " << *diverged.first
            << ", expected " << *diverged.second;
    });
}

}  // namespace
