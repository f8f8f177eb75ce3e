// Diagnostic dumps of the client's records, compact and multi-line.

#include "client/dump.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/sql/dump/dump_test_util.hpp"

namespace {

using client::Config;
using client::ExtraFeatures;
using dump_test::check;
using dump_test::compact;
using dump_test::multi;
using engine::dump::to_dump;
using engine::sql::Duration;
using engine::sql::Value;

// The capabilities' own dump, which the configuration holds whole.
std::string caps(const Config& c) {
    // Taking this part of the expected text from the capabilities' own dump ties the configuration
    // tests to the layout around it, so a new capability field does not force an edit there.
    return to_dump(c.capabilities);
}

// Builds the shared state of a handle whose router is already set, without connecting to an
// engine. That is enough to print it, but no request sent through it could be answered.
std::shared_ptr<client::ClientShared> connected(Config config,
                                                std::vector<ExtraFeatures> features) {
    auto shared = std::make_shared<client::ClientShared>();
    // Just the sender of the route channel is kept. The receiver belongs to a temporary and is
    // destroyed when this statement ends.
    shared->router = std::make_unique<const client::Router>(
        client::make_channel<client::Route>(0).sender, std::move(config), std::move(features));
    return shared;
}

// Compares the whole text, so the order of the fields, the defaults and the None or Some around
// each optional setting are all fixed. A field added to the dump has to be added to both expected
// strings.
TEST(ClientDump, ConfigShowsEverySettingButThePassword) {
    const Config plain;
    Config set;
    set.strict = true;
    // Durations are given as seconds and nanoseconds: {1, 500'000'000} prints as 1.5s, and {0,
    // 1'500} as 1.5µs.
    set.query_timeout = Duration{1, 500'000'000};
    set.transaction_timeout = Duration{0, 1'500};
    set.auth = client::ConfigAuth::Root;
    set.username = "root";
    set.password = "hunter2";
    set.capabilities.with_live_query_notifications(false);
    // The quotes inside the path show that strings are escaped: each one prints with a backslash
    // before it.
    set.temporary_directory = "/tmp/a \"b\"";
    // The four intervals exercise the choice of unit. 250 ms stays 250ms, 2'000 ms becomes 2s, and
    // 1'001 ms becomes 1.001s with the remainder as a fraction.
    set.node_membership_refresh_interval = std::chrono::milliseconds(250);
    set.node_membership_check_interval = std::chrono::milliseconds(2'000);
    set.node_membership_cleanup_interval = std::chrono::milliseconds(1'001);
    // Zero is a setting like any other and prints as Some(0ns), which must stay distinct from the
    // None of an interval that was never set.
    set.changefeed_gc_interval = std::chrono::milliseconds(0);
    const std::string plain_text =
        "Config { strict: false, ast_payload: false, query_timeout: None, "
        "transaction_timeout: None, tls_config: None, auth: No, "
        "username: \"\", password: <withheld>, capabilities: " +
        caps(plain) +
        ", websocket: WebsocketConfig, temporary_directory: None, "
        "node_membership_refresh_interval: None, node_membership_check_interval: None, "
        "node_membership_cleanup_interval: None, changefeed_gc_interval: None }";
    const std::string set_text =
        "Config { strict: true, ast_payload: false, query_timeout: Some(1.5s), "
        "transaction_timeout: Some(1.5µs), tls_config: None, "
        "auth: Root, username: \"root\", password: <withheld>, capabilities: " +
        caps(set) +
        ", websocket: WebsocketConfig, temporary_directory: Some(\"/tmp/a \\\"b\\\"\"), "
        "node_membership_refresh_interval: Some(250ms), "
        "node_membership_check_interval: Some(2s), "
        "node_membership_cleanup_interval: Some(1.001s), changefeed_gc_interval: Some(0ns) }";
    check({compact(plain, plain_text), compact(set, set_text)});

    // Two configurations that differ only in their passwords dump alike, in both forms.
    Config other = set;
    // The new password also differs in length, 14 characters against 7, so even a mask as long as
    // the password would make the two dumps differ.
    other.password = "something else";
    EXPECT_EQ(to_dump(other), to_dump(set));
    EXPECT_EQ(to_dump(other, true), to_dump(set, true));
    // The full texts above cover the compact form alone, so the multi-line form is searched for
    // the password here. The next check then makes sure that the field is still listed, one level
    // in.
    EXPECT_EQ(to_dump(set, true).find("hunter2"), std::string::npos);
    EXPECT_NE(to_dump(set, true).find("\n    password: <withheld>,\n"), std::string::npos);
    // The notification switch shows inside the capabilities, where it is kept.
    EXPECT_NE(caps(set).find(", live_query_notifications: false, "), std::string::npos);
    EXPECT_NE(caps(plain).find(", live_query_notifications: true, "), std::string::npos);
}

// Prints a handle in each state it can be in here: router with features, router without, shared
// state with no router, and no shared state at all.
TEST(ClientDump, HandleAndRouter) {
    const Config config;
    // The sender prints as an opaque placeholder, and last_id is 0 because this router has not
    // sent anything yet.
    const std::string router_text = "Router { sender: Sender { .. }, config: " + to_dump(config) +
                                    ", last_id: 0, features: {Backup, LiveQueries} }";
    const client::Client with_router(
        connected(config, {ExtraFeatures::Backup, ExtraFeatures::LiveQueries}));
    const client::Client without_features(connected(config, {}));
    // This handle has shared state but no router, while the next has a null shared state. Both
    // must print "router: Unset", so the dump has to test both pointers before it reads the
    // router.
    const client::Client unset(std::make_shared<client::ClientShared>());
    const client::Client empty(nullptr);
    check({
        compact(*with_router.shared()->router, router_text),
        compact(with_router, "Nimbral { router: Set(" + router_text + "), engine: Local }"),
        compact(without_features,
                "Nimbral { router: Set(Router { sender: Sender { .. }, config: " + to_dump(config) +
                    ", last_id: 0, features: {} }), engine: Local }"),
        compact(unset, "Nimbral { router: Unset, engine: Local }"),
        compact(empty, "Nimbral { router: Unset, engine: Local }"),
        multi(unset, "Nimbral {\n    router: Unset,\n    engine: Local,\n}"),
        compact(ExtraFeatures::LiveQueries, "LiveQueries"),
    });
    // Nested three deep, every line of the configuration sits twelve spaces in.
    const std::string deep = to_dump(with_router, true);
    // Checking just the start and the end leaves out the long middle of the configuration. Its own
    // fields go one level further, to sixteen spaces.
    EXPECT_TRUE(
        deep.starts_with("Nimbral {\n    router: Set(\n        Router {\n"
                         "            sender: Sender { .. },\n"
                         "            config: Config {\n"
                         "                strict: false,\n"))
        << deep;
    EXPECT_TRUE(
        deep.ends_with("            last_id: 0,\n            features: {\n"
                       "                Backup,\n                LiveQueries,\n"
                       "            },\n        },\n    ),\n    engine: Local,\n}"))
        << deep;
}

TEST(ClientDump, ResponsesAndStreams) {
    // 1'200'000 nanoseconds print as 1.2ms. The key 0 is the statement's index in the query.
    client::Response one;
    one.results.emplace(0, std::make_pair(client::Stats{Duration{0, 1'200'000}},
                                          client::Response::Outcome(Value(1))));
    // Mixes the outcomes: a failed statement without a time, a live query that has its stream, and
    // one that was refused.
    client::Response mixed;
    mixed.results.emplace(
        0, std::make_pair(client::Stats{}, client::Response::Outcome(
                                               engine::Error(engine::ErrorKind::QueryCancelled))));
    // The pair has a name so that the sender outlives the stream's use below; the receiver alone
    // is moved into the stream.
    auto ends = client::make_channel<client::Notification>(0);
    mixed.live_queries.emplace(
        1, std::make_shared<client::Stream>(std::make_shared<client::ClientShared>(),
                                            engine::sql::Uuid::nil(), std::move(ends.receiver)));
    // The error is made without an index, so it prints NotLiveQuery(0) although its entry has the
    // key 2.
    mixed.live_queries.emplace(
        2, client::ClientError(client::api::Error(client::api::ErrorKind::NotLiveQuery)));
    // With a null client and no receiver the stream must still print, as an unset router and "rx:
    // None".
    const client::Stream closed(nullptr, engine::sql::Uuid::nil(), {});
    const std::string nil = "Uuid(00000000-0000-0000-0000-000000000000)";

    check({
        compact(client::Stats{}, "Stats { execution_time: None }"),
        compact(client::Response{}, "Response { results: {}, live_queries: {} }"),
        compact(one,
                "Response { results: {0: (Stats { execution_time: Some(1.2ms) }, "
                "Ok(Number(Int(1))))}, live_queries: {} }"),
        compact(mixed,
                "Response { results: {0: (Stats { execution_time: None }, "
                "Err(Db(QueryCancelled)))}, live_queries: {1: Ok(Stream { client: Nimbral { "
                "router: Unset, engine: Local }, id: " +
                    nil +
                    ", rx: Some(Receiver { .. }), response_type: Notification }), 2: "
                    "Err(Api(NotLiveQuery(0)))} }"),
        compact(closed, "Stream { client: Nimbral { router: Unset, engine: Local }, id: " + nil +
                            ", rx: None, response_type: Notification }"),
        multi(one,
              "Response {\n"
              "    results: {\n"
              "        0: (\n"
              "            Stats {\n"
              "                execution_time: Some(\n"
              "                    1.2ms,\n"
              "                ),\n"
              "            },\n"
              "            Ok(\n"
              "                Number(\n"
              "                    Int(\n"
              "                        1,\n"
              "                    ),\n"
              "                ),\n"
              "            ),\n"
              "        ),\n"
              "    },\n"
              "    live_queries: {},\n"
              "}"),
    });
}

// The error that refuses a lossy take carries the response it refused.
TEST(ClientDump, LossyTakeShowsItsResponse) {
    // No response is attached at first, and the dump shows an empty one in its place instead of
    // reading through the pointer.
    client::api::Error lossy(client::api::ErrorKind::LossyTake);
    EXPECT_EQ(lossy.dump(), "LossyTake(Response { results: {}, live_queries: {} })");
    lossy.response = std::make_shared<client::Response>();
    // Key 3 as the sole entry shows that the printed number is the map's key, not a position. The
    // default Value prints as None, hence Ok(None).
    lossy.response->results.emplace(
        3, std::make_pair(client::Stats{Duration{2, 0}}, client::Response::Outcome(Value())));
    EXPECT_EQ(client::ClientError(lossy).dump(),
              "Api(LossyTake(Response { results: {3: (Stats { execution_time: Some(2s) }, "
              "Ok(None))}, live_queries: {} }))");
}

}  // namespace
