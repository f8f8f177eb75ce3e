// Live-query notifications from the engine to the client's streams: a committed change reaches
// the stream of its live query through the router task, and a stream whose receiver is gone
// loses its entry.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

#include "client/client.hpp"
#include "client/notification_task.hpp"
#include "client/serve.hpp"
#include "client_test_util.hpp"
#include "engine/ds/datastore.hpp"
#include "engine/iam/auth.hpp"
#include "engine/key/table/lq.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/statement_forms.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/syntax/statements/control.hpp"
#include "engine/syn/parser/entry.hpp"

namespace notifications_test {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using client::Client;
using client_test::client_over;
using client_test::run_async;
using engine::ds::Datastore;
using engine::sql::Uuid;

// Drives live-query notifications over a datastore in a temporary directory. The fixture writes a
// LIVE statement's record straight into the store and puts the sending end of a channel into the
// router state's map, so no LIVE query has to pass through the client. One test then runs the real
// router, changes a record through a client and reads the channel; the other calls the forwarding
// function directly and watches the map. Both sides meet in that map, which is accessed here under
// its lock. Record and channel must share one id for a change to reach the stream.
Uuid uuid(uint8_t last) {
    Uuid u;
    u.bytes[15] = last;
    return u;
}

class Notifications : public testing::Test {
  protected:
    void SetUp() override {
        auto opened = Datastore::open("rocksdb://" + dir_.path().string());
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        // Has to happen here, since the datastore is const once it is moved into the shared
        // pointer.
        opened->with_notifications();
        ds_ = std::make_shared<const Datastore>(std::move(opened).value());
        state_->datastore = ds_;
        state_->session.rt = true;
    }

    // Stores `LIVE SELECT <fields> FROM t` under `id`, owned by a root owner of this node.
    void store_live(const Uuid& id, const std::string& fields) {
        // Parsing gives a complete statement from which only the identity, node, owner and session
        // need replacing. An ASSERT that fails in this helper returns from the helper alone, not
        // from the test calling it.
        auto q = engine::syn::parse("LIVE SELECT " + fields + " FROM t");
        ASSERT_TRUE(q.has_value());
        auto lq = std::get<engine::sql::LiveStatement>(q->statements.at(0).v);
        lq.id = id;
        lq.node = ds_->id();
        lq.auth = *engine::iam::for_system(engine::sql::Level{engine::sql::Level::Root{}},
                                           engine::sql::Role::Owner);
        lq.session = engine::sql::Value(engine::sql::Object{});
        auto tx = ds_->transaction(true, engine::ds::LockKind::Optimistic);
        ASSERT_TRUE(tx.has_value());
        auto bytes = engine::revision::to_bytes(lq).value();
        // The key names namespace `ns`, database `db` and table `t`, so a client must select the
        // same namespace and database for its changes to match this record.
        ASSERT_TRUE((*tx)->set(
            engine::kvs::to_key(engine::key::table::Lq({"ns", "db", "t"}, id).encode().value()),
            std::string(bytes.begin(), bytes.end())));
        ASSERT_TRUE((*tx)->commit());
    }

    // A stream's channel registered in the live-query map, as a subscription leaves it.
    client::Receiver<client::Notification> subscribe(const Uuid& id) {
        auto ch = client::make_channel<client::Notification>(0);
        std::unique_lock lock(state_->live_queries_lock);
        // The map takes the only sender, so the channel lives as long as its entry. Subscribing
        // again under the same id replaces the earlier sender.
        state_->live_queries.insert_or_assign(id, std::move(ch.sender));
        return std::move(ch.receiver);
    }
    bool subscribed(const Uuid& id) {
        std::shared_lock lock(state_->live_queries_lock);
        return state_->live_queries.contains(id);
    }

    // Declared first and therefore destroyed last, after the state and the datastore have dropped
    // their hold on the files inside.
    client_test::TempDir dir_;
    std::shared_ptr<const Datastore> ds_;
    std::shared_ptr<client::RouterState> state_ = std::make_shared<client::RouterState>();
};

TEST_F(Notifications, ACommittedCreateReachesTheLiveQuerysStream) {
    store_live(uuid(1), "v");
    auto stream = subscribe(uuid(1));
    run_async([&]() -> awaitable<void> {
        auto routes = client::make_channel<client::Route>(0);
        auto ex = co_await asio::this_coro::executor;
        auto serving =
            client::local::serve(state_, std::move(routes.receiver), client::tasks::Intervals{});
        asio::co_spawn(ex, std::move(serving), asio::detached);
        // The router ends only when nothing else holds the state, so the fixture gives up its
        // share. From here on `state_` is null, which is why the subscription was made earlier.
        state_.reset();
        Client client = client_over(std::move(routes.sender));
        // The CO_ form is needed because a plain ASSERT expands to a `return`, which a coroutine
        // may not contain.
        CO_ASSERT_TRUE((co_await client.use_ns("ns").use_db("db").run()).has_value());

        auto create = client.query("CREATE t:1 SET v = 1, w = 2");
        auto created = co_await std::move(create).run();
        CO_ASSERT_TRUE(created.has_value());
        auto n = co_await stream.async_receive(use_awaitable);
        // Two layers are checked: the channel delivered an item, and that item is a notification
        // rather than an error.
        CO_ASSERT_TRUE(n.has_value() && n->has_value());
        const engine::sql::Notification& got = **n;
        EXPECT_EQ(got.id, uuid(1));
        EXPECT_EQ(got.action, engine::sql::NotificationAction::Create);
        EXPECT_EQ(got.record.to_string(), "t:1");
        // The live query selects only `v`, so `w` is absent although the CREATE set it.
        EXPECT_EQ(got.result.to_string(), "{ v: 1 }");

        // A statement that fails commits nothing and tells nothing; the next change is told.
        auto failing = client.query("BEGIN; UPDATE t:1 SET v = 5; THROW 'no'; COMMIT");
        (void)co_await std::move(failing).run();
        auto update = client.query("UPDATE t:1 SET v = 3");
        CO_ASSERT_TRUE((co_await std::move(update).run()).has_value());
        auto next = co_await stream.async_receive(use_awaitable);
        CO_ASSERT_TRUE(next.has_value() && next->has_value());
        EXPECT_EQ((*next)->action, engine::sql::NotificationAction::Update);
        // Had the failed transaction been told, its `{ v: 5 }` would have arrived first.
        EXPECT_EQ((*next)->result.to_string(), "{ v: 3 }");
    });
}

TEST_F(Notifications, AGoneReceiverLosesItsEntryAndUnknownIdsAreDropped) {
    auto kept = subscribe(uuid(1));
    (void)subscribe(uuid(2));  // its receiver goes at once
    auto note = [](uint8_t id, int v) {
        return engine::sql::Notification{uuid(id), engine::sql::NotificationAction::Create,
                                         engine::sql::Value(v), engine::sql::Value(v)};
    };

    // No entry has id 3, so the note is dropped and both entries stay, even the one whose receiver
    // is already gone.
    client::forward_notification(*state_, note(3, 30));
    EXPECT_TRUE(subscribed(uuid(1)));
    EXPECT_TRUE(subscribed(uuid(2)));

    // The dead entry is discovered only now, by a send that finds no receiver; entry 1 is not
    // touched.
    client::forward_notification(*state_, note(2, 20));
    EXPECT_FALSE(subscribed(uuid(2)));
    EXPECT_TRUE(subscribed(uuid(1)));

    // Nobody is waiting at this moment, so the channel has to keep the note until it is polled.
    client::forward_notification(*state_, note(1, 10));
    auto polled = kept.try_receive();
    ASSERT_TRUE(polled.item.has_value() && polled.item->has_value());
    EXPECT_EQ((*polled.item)->record.to_string(), "10");
    // A second poll finds nothing: the notes for ids 2 and 3 did not stray into this stream.
    EXPECT_FALSE(kept.try_receive().item.has_value());
}

}  // namespace notifications_test
