// The client against the real engine in a temporary directory: connect, namespace and
// database selection, queries with bindings read back as typed lists, failures, shutdown.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <limits>

#include "client/client.hpp"
#include "client_test_util.hpp"
#include "engine/ds/datastore.hpp"
#include "engine/iam/session.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/stop_at_look.hpp"
#include "engine/sql/number/number.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/syn/parser/entry.hpp"

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using client::Client;
using client::Endpoint;
using client::QueryRequest;
using client::Response;
using client_test::run_async;
using client_test::TempDir;
using engine::sql::Value;

// A typed record read through the structured form, as the tracker's records are.
struct Row {
    // Holds the printed form of the record id, such as t:1, and stays empty when the record has no
    // id field.
    std::string id;
    int64_t a = 0;
    std::string name;

    // Only a value that is not an object is refused here. A missing field is no error: the row
    // keeps its default, so an absent name reads as an empty string and an absent a as 0. A test
    // that needs to tell a missing field from a default one has to store something else.
    static engine::Result<Row> from_structured(engine::sql::StructuredData node) {
        auto v = QVR_TRY(Value::from_structured(std::move(node)));
        const auto* obj = v.object();
        if (!obj) return engine::Error::make(engine::ErrorKind::Serialization, "not a record");
        Row row;
        if (const auto* id = obj->get("id")) row.id = id->to_string();
        // The field is read only when it holds a number, and a number that to_int cannot give as
        // an integer falls back to 0 instead of failing the row.
        if (const auto* a = obj->get("a"); a && a->number())
            row.a = a->number()->to_int().value_or(0);
        // as_string gives the bare text, first, where to_string would print it in quotes as the
        // query language does. The tests compare against the unquoted form.
        if (const auto* n = obj->get("name")) row.name = n->as_string();
        return row;
    }
};

// The coroutine keeps only a reference to the directory, so the TempDir must outlive it. The tests
// declare theirs before run_async, which does not return before the coroutine has ended; the
// directory is thus removed after the client that used it is gone.
awaitable<client::ClientResult<Client>> connect_to(const TempDir& dir) {
    auto endpoint = Endpoint::rocksdb((dir.path() / "store").string());
    co_return co_await Client::connect(std::move(endpoint));
}

// A client on the directory's store with the namespace "n" and the database "d" in use.
awaitable<client::ClientResult<Client>> open_db(const TempDir& dir) {
    // A failed connect is handed back as it is, before any selection is tried, so a caller sees
    // one result for both steps.
    auto connected = co_await connect_to(dir);
    if (!connected) co_return connected;
    auto use = connected->use_ns("n").use_db("d");
    // run is called on an rvalue, so the request held in a variable has to be moved. Where a test
    // chains run straight onto use_db, the temporary already is one.
    auto used = co_await std::move(use).run();
    // The selection's result is of another type than the connection's, so only its error is moved
    // into the result returned here.
    if (!used) co_return std::move(used).error();
    co_return connected;
}

// The request is taken by value and so lives in this coroutine's frame for as long as the run is
// suspended, whatever the caller does with its own variable meanwhile. A request held in a
// variable must be moved in.
awaitable<client::ClientResult<Response>> run(QueryRequest request) {
    co_return co_await std::move(request).run();
}

TEST(ClientTest, QueriesWithBindingsReadBackAsTypedLists) {
    TempDir dir;
    // The coroutine reaches the captures through the closure object, so that object has to stay
    // alive until the coroutine ends. It does, because run_async blocks until its io_context has
    // run out of work, and the temporary closure lasts until that call returns.
    run_async([&]() -> awaitable<void> {
        auto connected = co_await connect_to(dir);
        CO_ASSERT_TRUE(connected.has_value());
        Client client = std::move(connected).value();
        auto used = co_await client.use_ns("test_ns").use_db("qvr_db").run();
        CO_ASSERT_TRUE(used.has_value());
        auto version = co_await client.version();
        CO_ASSERT_TRUE(version.has_value());
        EXPECT_EQ(version->to_string(), "2.6.0");

        // Results are numbered by statement: 0 is the CREATE and 1 the SELECT. The two parameters
        // enter by different routes, $a as an engine value and $name in the structured form, and
        // both must arrive for the row checks below to hold.
        auto request = client.query("CREATE t:1 SET a = $a, name = $name; SELECT * FROM t")
                           .bind("a", Value(1))
                           .bind("name", engine::sql::StructuredData::string("first"));
        auto response = co_await run(std::move(request));
        CO_ASSERT_TRUE(response.has_value());
        auto created = response->take<Row>(0);
        CO_ASSERT_TRUE(created.has_value());
        // The size is checked with the macro that ends the coroutine, since the lines after it
        // index the list and must not run on an empty one.
        CO_ASSERT_TRUE(created->size() == 1u);
        EXPECT_EQ((*created)[0].id, "t:1");
        EXPECT_EQ((*created)[0].a, 1);
        EXPECT_EQ((*created)[0].name, "first");

        auto selected = response->take<Row>(1);
        CO_ASSERT_TRUE(selected.has_value());
        CO_ASSERT_TRUE(selected->size() == 1u);
        EXPECT_EQ((*selected)[0].name, "first");
        // A result is taken once; the next take of it finds nothing.
        auto again = response->take<Row>(1);
        CO_ASSERT_TRUE(again.has_value());
        EXPECT_TRUE(again->empty());

        // The records are there for a later query of the same database.
        auto later = co_await run(client.query("SELECT * FROM t WHERE a = $a").bind("a", Value(1)));
        CO_ASSERT_TRUE(later.has_value());
        auto rows = later->take<Row>(0);
        CO_ASSERT_TRUE(rows.has_value());
        // The filter a = 1 matches just the record t:1 created by the first request, hence one
        // row.
        EXPECT_EQ(rows->size(), 1u);
    });
}

// Bindings given in the structured form and results taken through it carry the syntax-tree
// members whole: closures, futures, function calls, subqueries and whole queries.
TEST(ClientTest, SyntaxTreeValuesCrossBothWays) {
    TempDir dir;
    run_async([&]() -> awaitable<void> {
        auto connected = co_await connect_to(dir);
        CO_ASSERT_TRUE(connected.has_value());
        Client client = std::move(connected).value();
        auto used = co_await client.use_ns("test_ns").use_db("qvr_db").run();
        CO_ASSERT_TRUE(used.has_value());

        // A closure bound in its tagged form is called by the query.
        auto closure = engine::syn::value("|$x: int| $x * 2");
        CO_ASSERT_TRUE(closure.has_value());
        auto closure_form = closure->write_structured(false);
        CO_ASSERT_TRUE(closure_form.has_value());
        // The bound value is called like a function: 21 becomes $x, the body doubles it, and the
        // answer is 42. A single result is read as a list of one.
        auto called =
            co_await run(client.query("RETURN $f(21)").bind("f", std::move(closure_form).value()));
        CO_ASSERT_TRUE(called.has_value());
        auto answer = called->take<Value>(0);
        CO_ASSERT_TRUE(answer.has_value());
        CO_ASSERT_TRUE(answer->size() == 1u);
        EXPECT_EQ((*answer)[0].to_string(), "42");

        // Returned uncalled, the closure comes back whole through the plain conversion.
        auto closure_again = closure->write_structured(false);
        // The first form was moved into the earlier request, so it is written anew from the same
        // closure, which stays intact for the comparison below.
        CO_ASSERT_TRUE(closure_again.has_value());
        auto returned =
            co_await run(client.query("RETURN $f").bind("f", std::move(closure_again).value()));
        CO_ASSERT_TRUE(returned.has_value());
        auto same = returned->take<Value>(0);
        CO_ASSERT_TRUE(same.has_value());
        CO_ASSERT_TRUE(same->size() == 1u);
        // The trees are compared as values, not by their text. The text is printed only to explain
        // a mismatch.
        EXPECT_TRUE((*same)[0] == *closure) << (*same)[0].to_string();

        // Futures, function calls and subqueries bound in their tagged form run in the query
        // (a single result is taken as a list of one).
        struct Case {
            const char* text;
            const char* result;
        };
        // Each text is parsed but not computed here; the query computes it when it returns $v. So
        // 1 + 2 comes back as 3 and is shown as [3], the list of one. Results that are arrays
        // already are not wrapped again: the subquery keeps only a = 2 and shows [2], and the map
        // shows [2, 3].
        for (const Case c : {Case{"<future> { 1 + 2 }", "[3]"}, Case{"string::len('abc')", "[3]"},
                             Case{"(SELECT VALUE a FROM [{ a: 1 }, { a: 2 }] WHERE a > 1)", "[2]"},
                             Case{"[1, 2].map(|$x| $x + 1)", "[2, 3]"}}) {
            auto value = engine::syn::value(c.text);
            CO_ASSERT_TRUE(value.has_value());
            auto form = value->write_structured(false);
            CO_ASSERT_TRUE(form.has_value());
            auto r = co_await run(client.query("RETURN $v").bind("v", std::move(form).value()));
            CO_ASSERT_TRUE(r.has_value());
            auto back = r->take_values(0);
            // A failed read is recorded with the text of its case and the loop goes on, whereas
            // the CO_ASSERT checks above end the whole coroutine and with it the cases that
            // remain.
            if (!back.has_value()) {
                ADD_FAILURE() << c.text << ": " << back.error().message();
                continue;
            }
            // The values are put back into one array so that a single text comparison covers both
            // their number and their order.
            EXPECT_EQ(Value(engine::sql::Array(std::move(*back))).to_string(), c.result) << c.text;
        }

        // A whole query crosses as a value too.
        auto query = engine::syn::parse("DEFINE TABLE t SCHEMAFULL; SELECT * FROM t");
        CO_ASSERT_TRUE(query.has_value());
        const Value q(std::move(query).value());
        auto q_form = q.write_structured(false);
        CO_ASSERT_TRUE(q_form.has_value());
        // The query is written to a record's field, and RETURN VALUE v replies that field rather
        // than the record. Getting back a value equal to q shows that the bound query was stored
        // as a tree and was not replaced by the results of running it.
        auto stored = co_await run(client.query("UPSERT k:2 SET v = $q RETURN VALUE v")
                                       .bind("q", std::move(q_form).value()));
        CO_ASSERT_TRUE(stored.has_value());
        auto q_back = stored->take<Value>(0);
        CO_ASSERT_TRUE(q_back.has_value());
        CO_ASSERT_TRUE(q_back->size() == 1u);
        EXPECT_TRUE((*q_back)[0] == q) << (*q_back)[0].to_string();
    });
}

TEST(ClientTest, StatementFailuresStayInTheirResults) {
    TempDir dir;
    run_async([&]() -> awaitable<void> {
        auto opened = co_await open_db(dir);
        CO_ASSERT_TRUE(opened.has_value());
        Client client = std::move(opened).value();

        // THROW fails its own statement only. The request as a whole succeeds, index 0 holds the
        // error, and the statement after it still runs and leaves 2 at index 1.
        auto response = co_await run(client.query("THROW 'boom'; RETURN 2"));
        CO_ASSERT_TRUE(response.has_value());
        auto failed = response->take<Value>(0);
        CO_ASSERT_FALSE(failed.has_value());
        // is_db marks an error that the engine raised, as opposed to the client's own errors,
        // which are told by is_api and a kind.
        EXPECT_TRUE(failed.error().is_db());
        EXPECT_EQ(failed.error().message(), "An error occurred: boom");
        auto second = response->take<Value>(1);
        CO_ASSERT_TRUE(second.has_value());
        CO_ASSERT_TRUE(second->size() == 1u);
        EXPECT_EQ((*second)[0].to_string(), "2");

        // A text that does not parse fails when the request runs; binding changes nothing.
        auto bad = co_await run(client.query("SELECT * FROM").bind("a", Value(1)));
        CO_ASSERT_FALSE(bad.has_value());
        EXPECT_TRUE(bad.error().is_db());
    });
}

// Every statement's outcome, as "ok" or its error's message.
std::vector<std::string> outcomes(Response& response) {
    // One string per statement, in the order the response holds them, lets a test compare the
    // number of results and their outcomes at once. The values themselves are dropped.
    std::vector<std::string> out;
    for (auto& [index, result] : response.results)
        out.push_back(result.second ? "ok" : result.second.error().message());
    return out;
}

TEST(ClientTest, AQueryStopsOnceItsCancelFlagIsSet) {
    TempDir dir;
    run_async([&]() -> awaitable<void> {
        auto opened = co_await open_db(dir);
        CO_ASSERT_TRUE(opened.has_value());
        Client client = std::move(opened).value();
        // The expected text is taken from the engine's own error, so the comparisons below do not
        // depend on its wording.
        const std::string cancelled = engine::Error(engine::ErrorKind::QueryCancelled).message();

        // Set before the query runs: nothing of it runs.
        auto before = std::make_shared<std::atomic<bool>>(true);
        auto early = co_await run(client.query("CREATE t:early").cancel_on(before));
        // A raised flag does not fail the request. The response still arrives, and the
        // cancellation is found in the result of the statement.
        CO_ASSERT_TRUE(early.has_value());
        EXPECT_EQ(outcomes(*early), std::vector<std::string>{cancelled});

        // Set while it sleeps, at a look the sleep makes (it looks every slice of its wait): a
        // look past all those the same statement makes around a sleep of nothing. The sleep
        // ends, and what follows it does not run.
        const auto looks_of = [&](const std::string& text) -> awaitable<uint64_t> {
            // The look to stop at is the largest possible number, which no run reaches, so the
            // flag stays unset and the object merely counts. It must stay alive until the run is
            // over, as the count is read from it afterwards.
            auto flag = std::make_shared<std::atomic<bool>>(false);
            const auto count =
                engine::sql::StopAtLook::cancel(flag, std::numeric_limits<uint64_t>::max());
            auto done = co_await run(client.query(text).cancel_on(flag));
            EXPECT_TRUE(done.has_value()) << text;
            co_return count.looks(0);
        };
        const struct {
            std::string text, around_nothing;
            std::vector<std::string> outcome;
        } sleeping[] = {
            {"RETURN sleep(1m); CREATE t:late", "RETURN sleep(0s)", {cancelled, cancelled}},
            // The statement sleeps the same way.
            {"SLEEP 1h; CREATE t:slept", "SLEEP 0s", {cancelled, cancelled}},
        };
        for (const auto& c : sleeping) {
            // This count hides the flag of the same name declared further up. If the statement
            // makes, say, 5 looks around an empty sleep, the flag below is raised at look 6, which
            // only the waiting itself can reach.
            const uint64_t before = co_await looks_of(c.around_nothing);
            // Every case needs a new flag: one already raised by the case before would cancel this
            // query before its sleep began.
            auto during = std::make_shared<std::atomic<bool>>(false);
            const auto stop = engine::sql::StopAtLook::cancel(during, before + 1);
            auto stopped = co_await run(client.query(c.text).cancel_on(during));
            CO_ASSERT_TRUE(stopped.has_value());
            // This shows that the flag was raised at the chosen look, so the cancelled outcomes
            // compared next come from a stop during the sleep. Both statements report it: the one
            // that slept and the CREATE behind it.
            EXPECT_TRUE(stop.stopped(0)) << c.text;
            EXPECT_EQ(outcomes(*stopped), c.outcome) << c.text;
        }

        // Work that never sleeps stops too: loops that would run for days, their flag raised at
        // a look well inside them.
        auto busy = std::make_shared<std::atomic<bool>>(false);
        // The nested loops make about 10^12 steps, so the test can end in reasonable time only if
        // the flag is noticed inside them. All of it is one statement, which is why a single
        // outcome is expected.
        const auto stop = engine::sql::StopAtLook::cancel(busy, 16);
        auto stopped = co_await run(
            client.query("FOR $i IN 0..1000000 { FOR $j IN 0..1000000 { LET $x = $i * $j; } }")
                .cancel_on(busy));
        CO_ASSERT_TRUE(stopped.has_value());
        EXPECT_TRUE(stop.stopped(0));
        EXPECT_EQ(outcomes(*stopped), std::vector<std::string>{cancelled});

        // A null flag, or one never set, changes nothing.
        auto kept = co_await run(client.query("CREATE t:kept").cancel_on(nullptr));
        CO_ASSERT_TRUE(kept.has_value());
        auto unset = std::make_shared<std::atomic<bool>>(false);
        auto all = co_await run(client.query("SELECT VALUE id FROM t").cancel_on(unset));
        CO_ASSERT_TRUE(all.has_value());
        auto ids = all->take<Value>(0);
        CO_ASSERT_TRUE(ids.has_value());
        // The one id also proves the earlier cancellations: had t:early, t:late or t:slept been
        // written, the table would hold more than t:kept.
        CO_ASSERT_TRUE(ids->size() == 1u);
        EXPECT_EQ((*ids)[0].to_string(), "t:kept");
    });
}

TEST(ClientTest, BindingArguments) {
    TempDir dir;
    run_async([&]() -> awaitable<void> {
        auto connected = co_await connect_to(dir);
        CO_ASSERT_TRUE(connected.has_value());
        Client client = std::move(connected).value();

        // An array of exactly two items, the first a string, binds as a name and its value. An
        // object binds each of its entries under the entry's key. The two shapes are built here
        // for the request below.
        engine::sql::Array pair;
        pair.items.push_back(Value("a"));
        pair.items.push_back(Value(2));
        engine::sql::Object record;
        record.insert("b", Value(3));
        record.insert("c", Value(4));
        auto request = client.query("RETURN [$a, $b, $c]")
                           .bind("a", Value(1))
                           .bind(Value(pair))
                           .bind(Value(record));
        // A later binding of the same name replaces the earlier one: $a is first 1, then 2 through
        // the pair. The bindings can be read before the request runs.
        EXPECT_EQ(request.bindings().at("a").to_string(), "2");
        auto response = co_await run(std::move(request));
        CO_ASSERT_TRUE(response.has_value());
        auto values = response->take<Value>(0);
        CO_ASSERT_TRUE(values.has_value());
        // The statement returns one array, [2, 3, 4], and take spreads it into three values
        // instead of giving a list that holds the array.
        CO_ASSERT_TRUE(values->size() == 3u);
        EXPECT_EQ((*values)[0].to_string(), "2");
        EXPECT_EQ((*values)[2].to_string(), "4");

        engine::sql::Array three;
        for (int i = 0; i < 3; ++i) three.items.push_back(Value(i));
        // Neither shape names a parameter: a bare 5 has no name, and [0, 1, 2] is one item too
        // long for a pair.
        const std::vector<Value> refused = {Value(5), Value(three)};
        for (const auto& arg : refused) {
            // bind has no error to return, as it gives back the request for chaining. The refusal
            // is kept in the request and comes out when it runs.
            auto r = co_await run(client.query("RETURN 1").bind(arg));
            CO_ASSERT_FALSE(r.has_value());
            CO_ASSERT_TRUE(r.error().is_api(client::api::ErrorKind::InvalidBindings));
            EXPECT_EQ(r.error().message(), "Invalid bindings: " + arg.to_string());
        }
        // An unsigned integer beyond 64 signed bits cannot become a value.
        auto big = co_await run(
            client.query("RETURN $x").bind("x", engine::sql::StructuredData(uint64_t{1} << 63)));
        // The bound number is 9223372036854775808, one more than the largest signed 64-bit
        // integer. Unlike the refused shapes above, it is reported as an engine error.
        CO_ASSERT_FALSE(big.has_value());
        EXPECT_TRUE(big.error().is_db());
    });
}

TEST(ClientTest, ConnectFailuresPassThrough) {
    TempDir dir;
    run_async([&]() -> awaitable<void> {
        const std::vector<std::pair<std::string, std::string>> cases = {
            {"memory",
             "There was a problem with the underlying datastore: Cannot connect to the `memory` "
             "storage engine as it is not enabled in this build of NimbralDB"},
            {"mem://",
             "There was a problem with the underlying datastore: Unable to load the "
             "specified datastore"},
        };
        for (const auto& [path, message] : cases) {
            // The constructor is used only to get a filled endpoint; its path is then overwritten,
            // so that connect is handed the text of the case as it stands.
            Endpoint endpoint = Endpoint::rocksdb("x");
            endpoint.path = path;
            auto r = co_await Client::connect(std::move(endpoint));
            CO_ASSERT_FALSE(r.has_value());
            EXPECT_TRUE(r.error().is_db());
            EXPECT_EQ(r.error().message(), message);
        }
        // A tikv endpoint hands the engine its whole URL, not its path.
        Endpoint tikv{"tikv://host", "rocksdb://" + (dir.path() / "unused").string(), {}};
        auto r = co_await Client::connect(std::move(tikv));
        CO_ASSERT_FALSE(r.has_value());
        // The path names a RocksDB store in the temporary directory, while the URL names tikv. The
        // message speaks of tikv, which shows which of the two reached the engine.
        EXPECT_EQ(r.error().message(),
                  "There was a problem with the underlying datastore: Cannot connect to the "
                  "`tikv` storage engine as it is not enabled in this build of NimbralDB");
    });
}

TEST(ClientTest, OutdatedStoreIsRefused) {
    TempDir dir;
    const auto store = (dir.path() / "store").string();
    {
        // A store with data but no version record is from before the record: version 1.
        auto ds = engine::ds::Datastore::open("rocksdb://" + store);
        ASSERT_TRUE(ds.has_value());
        // The write goes straight to the key-value layer, so the client never gets to add its
        // version record. Transaction and datastore are destroyed at the end of this block, which
        // must come before the connect below: RocksDB lets a store be opened for writing only once
        // at a time.
        auto tx = ds->transaction(true, engine::ds::LockKind::Optimistic);
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE((*tx)->set(std::string("/x"), std::string("y")).has_value());
        ASSERT_TRUE((*tx)->commit().has_value());
    }
    run_async([&]() -> awaitable<void> {
        auto r = co_await Client::connect(Endpoint::rocksdb(store));
        CO_ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(),
                  "The data stored on disk is out-of-date with this version. Please follow the "
                  "upgrade guides in the documentation");
    });
}

TEST(ClientTest, DroppingTheLastCloneShutsTheEngineDown) {
    TempDir dir;
    const auto store = (dir.path() / "store").string();
    run_async([&]() -> awaitable<void> {
        auto connected = co_await Client::connect(Endpoint::rocksdb(store));
        CO_ASSERT_TRUE(connected.has_value());
        Client client = std::move(connected).value();
        // Both objects stand for the same connection, and both are destroyed when the coroutine
        // ends. No call closes the store explicitly; the loss of the last clone has to do it.
        Client clone = client;
        CO_ASSERT_TRUE((co_await clone.use_ns("n").use_db("d").run()).has_value());
        CO_ASSERT_TRUE((co_await run(clone.query("CREATE t:1 SET a = 5"))).has_value());
    });
    // run_async returns once the router task has ended: the store is closed and opens again,
    // with the record it was given.
    auto ds = engine::ds::Datastore::open("rocksdb://" + store);
    // RocksDB holds a lock on an open store, so this open would fail if the client's engine were
    // still running.
    ASSERT_TRUE(ds.has_value()) << ds.error().message();
    // The selection made through the client belonged to that connection and is not kept in the
    // store, so a new session must name the namespace and database again.
    engine::iam::Session session;
    session.ns = "n";
    session.db = "d";
    auto rows = ds->execute("SELECT VALUE a FROM t", session);
    ASSERT_TRUE(rows.has_value()) << rows.error().message();
    ASSERT_EQ(rows->size(), 1u);
    ASSERT_TRUE((*rows)[0].result.has_value());
    // The datastore is asked directly here, so the result is the array itself, [5], and not the
    // list of values that take makes of it.
    EXPECT_EQ((*rows)[0].result->to_string(), "[5]");
}

TEST(ClientTest, ConcurrentQueriesFromManyCoroutines) {
    TempDir dir;
    run_async(
        [&]() -> awaitable<void> {
            auto opened = co_await open_db(dir);
            CO_ASSERT_TRUE(opened.has_value());
            Client client = std::move(opened).value();
            // The table exists first: concurrent first writes would race to define it, and all
            // but one fail with a retryable conflict.
            auto defined = co_await run(client.query("CREATE c:seed"));
            CO_ASSERT_TRUE(defined.has_value());
            CO_ASSERT_TRUE(defined->take<Value>(0).has_value());
            auto ex = co_await asio::this_coro::executor;
            constexpr int kTasks = 8;
            constexpr int kEach = 5;
            auto done = client::make_channel<bool>(0);
            for (int t = 0; t < kTasks; ++t) {
                // The lambda is passed uncalled, so co_spawn keeps it, and with it the captures,
                // alive for as long as the coroutine runs. Each task owns a copy of the client and
                // a sender of its own.
                asio::co_spawn(
                    ex,
                    [client, t, tx = done.sender]() mutable -> awaitable<void> {
                        for (int i = 0; i < kEach; ++i) {
                            // Numbers do not repeat across tasks as long as kEach is at most 100:
                            // task 3 writes 300 to 304. Each filter on n therefore matches one
                            // record.
                            const int64_t n = t * 100 + i;
                            auto request =
                                client
                                    .query(
                                        "CREATE c SET n = $n; SELECT VALUE n FROM c WHERE n = $n")
                                    .bind("n", Value(n));
                            auto r = co_await std::move(request).run();
                            EXPECT_TRUE(r.has_value());
                            // The failure is already recorded, so the task skips this item and
                            // goes on with the next.
                            if (!r) continue;
                            auto created = r->take<Value>(0);
                            EXPECT_TRUE(created.has_value())
                                << (created ? "" : created.error().message());
                            // Each caller reads its own record back.
                            auto values = r->take<Value>(1);
                            EXPECT_TRUE(values.has_value())
                                << (values ? "" : values.error().message());
                            if (values && values->size() == 1) {
                                EXPECT_EQ((*values)[0].to_string(), std::to_string(n));
                            } else {
                                ADD_FAILURE() << "no single value for " << n;
                            }
                        }
                        (void)tx.try_send_value(true);
                    },
                    asio::detached);
            }
            // The original sender has to go, since the channel closes only when no sender is left.
            // With it still held here, the loop below would wait forever after the last task.
            done.sender = {};
            // The loop asks whether an item came, not what it holds. It takes the message of each
            // task and ends when the last task's sender has gone and the channel reports its
            // close.
            while (co_await done.receiver.async_receive(asio::use_awaitable)) {
            }
            auto all = co_await run(client.query("SELECT VALUE n FROM c WHERE n >= 0"));
            CO_ASSERT_TRUE(all.has_value());
            auto values = all->take<Value>(0);
            CO_ASSERT_TRUE(values.has_value());
            // The seed record has no n and does not pass the filter, so 8 tasks with 5 records
            // each give exactly 40.
            EXPECT_EQ(values->size(), size_t{kTasks * kEach});
        },
        4);
}

}  // namespace
