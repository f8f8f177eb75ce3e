// The kept snapshot against a full read of the three tables in the engine's own orders: after
// runner actions, concurrent ones among them, "/query" writes, the retention purge and rows
// that do not convert. And when snapshots are built: never without a dashboard to receive one,
// once for many concurrent "/status" reads.
#include "main/app/snapshot_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "main/app/dashboard.hpp"
#include "main/app/query_endpoint.hpp"
#include "main/memory_return.hpp"
#include "main/records.hpp"
#include "tests/main/app/actions_fixture.hpp"
#include "tests/main/app/dashboard_fixture.hpp"

namespace tracker::testing {
namespace snapshot_store_test {

constexpr std::string_view kPushHead = R"({"type":"push","action":"status.update","payload":)";

// The snapshot as a full read gives it: the three tables queried with their ORDER BY, each row
// converted on its own (one that does not convert is left out), suites and tests joined to their
// parents by uid.
template <typename R>
asio::awaitable<std::vector<R>> rows_in_order(client::Client db, std::string text) {
    auto request = db.query(text);
    auto run = std::move(request).run();
    auto response = co_await std::move(run);
    std::vector<R> out;
    if (!response) co_return out;
    auto values = response->take_values(0);
    if (!values) co_return out;
    for (engine::sql::Value& row : *values) {
        auto node = std::move(row).into_structured();
        if (!node) continue;
        auto record = R::deserialize(std::move(node).value());
        if (record) out.push_back(std::move(record).value());
    }
    co_return out;
}

asio::awaitable<std::string> full_read(std::shared_ptr<AppState> state) {
    auto reading_executions =
        rows_in_order<Execution>(state->db, "SELECT * FROM execution ORDER BY started DESC");
    auto executions = co_await std::move(reading_executions);
    auto reading_suites =
        rows_in_order<Suite>(state->db, "SELECT * FROM suite ORDER BY started ASC");
    auto suites = co_await std::move(reading_suites);
    auto reading_tests = rows_in_order<Test>(state->db, "SELECT * FROM test ORDER BY id ASC");
    auto tests = co_await std::move(reading_tests);
    Json out = Json::array();
    for (const Execution& e : executions) {
        Json exec = e.serialize();
        Json detailed = Json::array();
        for (const Suite& s : suites) {
            if (s.exec_uid != e.uid) continue;
            Json suite = s.serialize();
            Json of_suite = Json::array();
            for (const Test& t : tests)
                if (t.suite_uid == s.uid) of_suite.push_back(t.serialize());
            suite["tests"] = std::move(of_suite);
            detailed.push_back(std::move(suite));
        }
        exec["detailed_suites"] = std::move(detailed);
        out.push_back(std::move(exec));
    }
    Json clients = Json::array();
    for (const ClientInfo& c : state->list_runners())
        clients.push_back(Json{{"host", c.host},
                               {"exec_name", c.exec_name ? Json(*c.exec_name) : Json(nullptr)}});
    Json snapshot = Json::object();
    snapshot["executions"] = std::move(out);
    snapshot["connected_clients"] = std::move(clients);
    co_return to_json_text(snapshot);
}

asio::awaitable<std::string> status_body(std::shared_ptr<AppState> state) {
    auto get = get_status(state);
    http::Response r = co_await std::move(get);
    co_return r.body();
}

asio::awaitable<std::string> snapshot_text(std::shared_ptr<AppState> state) {
    auto build = build_snapshot(state);
    Json snapshot = co_await std::move(build);
    co_return to_json_text(snapshot);
}

asio::awaitable<bool> broadcast(std::shared_ptr<AppState> state) {
    auto sending = broadcast_snapshot(state);
    co_await std::move(sending);
    co_await tracker_test::wait_until_pushed(*state->tx);
    co_return true;
}

asio::awaitable<http::Response> post(std::shared_ptr<AppState> state, std::string body) {
    http::Request req;
    req.method = "POST";
    req.path = "/query";
    req.headers.emplace_back("authorization", "Bearer secret");
    req.body = body;
    auto call = post_query(state, req);
    co_return co_await std::move(call);
}

class SnapshotStoreTest : public ActionsTest {
  protected:
    // The kept snapshot, as "/status" and the dashboard's first push give it, equals a full
    // read of the tables.
    void expect_kept_is_full_read(const std::string& when) {
        const std::string full = await(full_read(state_));
        EXPECT_EQ(await(status_body(state_)), full) << when;
        EXPECT_EQ(await(snapshot_text(state_)), full) << when;
    }

    void post_ok(const std::string& text) {
        http::Response r = await(post(state_, text));
        EXPECT_EQ(r.status, 200u) << text;
    }

    // An action as a task, its payload written as JSON text.
    asio::awaitable<ActionOutcome> action(std::string name, std::string payload) {
        auto parsed = parse_json(payload);
        EXPECT_TRUE(parsed) << payload;
        auto handling = handle_request(state_, std::move(name), parsed ? *parsed : Json());
        co_return co_await std::move(handling);
    }
    asio::awaitable<ActionOutcome> cancel(std::string uid) {
        Json payload = Json::object();
        payload["uid"] = uid;
        auto finishing = finish_execution(state_, std::move(payload), "canceled");
        co_return co_await std::move(finishing);
    }
    // A "/query" write, as a task of the same kind.
    asio::awaitable<ActionOutcome> query_write(std::string text) {
        auto posting = post(state_, std::move(text));
        http::Response r = co_await std::move(posting);
        EXPECT_EQ(r.status, 200u);
        co_return ActionOutcome::ok(Json());
    }
    // A build racing the actions, as a task of the same kind.
    asio::awaitable<ActionOutcome> status_read() {
        auto reading = status_body(state_);
        (void)co_await std::move(reading);
        co_return ActionOutcome::ok(Json());
    }

    uint64_t reads() const { return state_->snapshots->reads(); }

    // `n` executions, each with a comment as long as the tracker takes.
    void start_long_executions(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const Json payload = {{"uid", fmt::format("e{}", i)},
                                  {"comment", std::string(kFreeTextLimit, 'c')}};
            ASSERT_EQ(reply(act("execution.start", payload.dump())),
                      fmt::format(R"({{"status":"ok","uid":"e{}"}})", i));
        }
    }
};

// Uids from small pools, so that rows share uids, suites move between executions' groups and
// tests land in suites that do not exist; builds and "/query" writes run while the writes
// return.
TEST_F(SnapshotStoreTest, RandomRunnerActionsKeepTheSnapshotOfAFullRead) {
    std::mt19937 rng(20261216);
    auto pick = [&](const char* prefix, int n) {
        return fmt::format("{}{}", prefix, std::uniform_int_distribution<int>(0, n - 1)(rng));
    };
    auto random_action = [&]() -> asio::awaitable<ActionOutcome> {
        switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
            case 0:
                return action("execution.start",
                              fmt::format(R"({{"uid":"{}","host":"{}","name":"{}"}})", pick("e", 4),
                                          pick("h", 3), pick("n", 3)));
            case 1:
                return action("heartbeat", fmt::format(R"({{"uid":"{}","cpu":{}.5,"mem_used":{}}})",
                                                       pick("e", 4), rng() % 100, rng() % 5000));
            case 2:
                return action("suite.start",
                              fmt::format(R"({{"uid":"{}","exec_uid":"{}","name":"{}"}})",
                                          pick("s", 6), pick("e", 4), pick("n", 2)));
            case 3:
                return action("suite.end", fmt::format(R"({{"uid":"{}"}})", pick("s", 6)));
            case 4:
            case 5:
                return action(
                    "test.start",
                    fmt::format(R"({{"uid":"{}","suite_uid":"{}","name":"n","package":"p"}})",
                                pick("t", 10), pick("s", 7)));
            case 6:
                return action(
                    "test.end",
                    fmt::format(R"({{"uid":"{}","status":"{}","actions":{}}})", pick("t", 10),
                                rng() % 2 ? "passed" : "failed", static_cast<int>(rng() % 7) - 2));
            case 7:
                return action("execution.end", fmt::format(R"({{"uid":"{}"}})", pick("e", 4)));
            case 8:
                return cancel(pick("e", 4));
            default:
                // A write the tracker cannot account for, racing its own.
                return query_write(fmt::format("UPDATE test SET actions = {} WHERE uid = '{}'",
                                               rng() % 50, pick("t", 10)));
        }
    };

    for (int batch = 0; batch < 30; ++batch) {
        if (batch % 7 == 3) state_->register_runner(static_cast<uint64_t>(batch));
        if (batch % 7 == 5)
            state_->note_execution_start(static_cast<uint64_t>(batch - 2), "lab", "n");
        std::vector<asio::awaitable<ActionOutcome>> tasks;
        for (int i = 0; i < 6; ++i) tasks.push_back(random_action());
        tasks.push_back(status_read());
        await_all(std::move(tasks));
        expect_kept_is_full_read(fmt::format("after batch {}", batch));
    }

    // One at a time, as one runner sends them: each write runs alone, and the rows it gives
    // back are taken without a read.
    for (int i = 0; i < 40; ++i) {
        (void)await(random_action());
        if (i % 4 == 3) expect_kept_is_full_read(fmt::format("after lone action {}", i));
    }

    // Twenty runners racing heartbeats on one execution: the kept figures are the last
    // committed, whichever reply came back last.
    (void)act("execution.start", R"({"uid":"raced"})");
    std::vector<asio::awaitable<ActionOutcome>> beats;
    for (int r = 0; r < 20; ++r) {
        beats.push_back(action("heartbeat", fmt::format(R"({{"uid":"raced","cpu":{}.25}})", r)));
        if (r % 5 == 0) beats.push_back(status_read());
    }
    await_all(std::move(beats));
    expect_kept_is_full_read("after racing heartbeats");
}

asio::awaitable<client::ClientResult<client::Response>> run(client::Client db, std::string text) {
    auto request = db.query(text);
    auto running = std::move(request).run();
    co_return co_await std::move(running);
}

// Two writes of one record under way together may return in either order, whatever order they
// committed in: neither one's rows are taken as they are, and the record is read again.
TEST_F(SnapshotStoreTest, RowsOfWritesThatRanTogetherAreReadAgain) {
    (void)act("execution.start", R"({"uid":"e1"})");
    (void)act("suite.start", R"({"uid":"s1","exec_uid":"e1"})");
    (void)act("test.start", R"({"uid":"t1","suite_uid":"s1"})");
    expect_kept_is_full_read("before");
    auto older = await(run(state_->db, "SELECT * FROM test WHERE uid = 't1'"));
    auto newer = await(run(state_->db, "UPDATE test SET actions = 7 WHERE uid = 't1'"));
    ASSERT_TRUE(older && newer);
    SnapshotStore& store = *state_->snapshots;
    auto first = store.begin_write();
    auto second = store.begin_write();
    // The later write's reply comes back first.
    store.note_write(newer, std::move(second), SnapshotStore::Rows::AsStored);
    store.note_write(older, std::move(first), SnapshotStore::Rows::AsStored);
    const std::string shown = await(status_body(state_));
    EXPECT_NE(shown.find(R"("actions":7)"), std::string::npos) << shown;
    expect_kept_is_full_read("after the replies came back out of order");
}

// "/query" can write anything, anywhere: every table is read again. Equal or close `started`
// values order by the engine's datetimes and then by record id, whatever their texts say: an
// RFC 3339 text without a fraction sorts after one with a fraction of the same second.
TEST_F(SnapshotStoreTest, QueryWritesAreShownAsAFullReadShowsThem) {
    (void)act("execution.start", R"({"uid":"e1"})");
    (void)act("suite.start", R"({"uid":"s1","exec_uid":"e1"})");
    (void)act("test.start", R"({"uid":"t1","suite_uid":"s1"})");
    expect_kept_is_full_read("before");

    post_ok(R"(
CREATE execution:z CONTENT { uid: 'ez', host: 'h', name: 'n', project_id: 'p', suites: '',
    started: d'2024-05-01T10:00:00Z', duration: 0.0, status: 'running' };
CREATE execution:a CONTENT { uid: 'ea', host: 'h', name: 'n', project_id: 'p', suites: '',
    started: d'2024-05-01T10:00:00Z', duration: 0.0, status: 'running' };
CREATE execution:m CONTENT { uid: 'em', host: 'h', name: 'n', project_id: 'p', suites: '',
    started: d'2024-05-01T10:00:00.5Z', duration: 0.0, status: 'running' };
CREATE execution:s CONTENT { uid: 'es', host: 'h', name: 'n', project_id: 'p', suites: '',
    started: '2024-05-01T10:00:00.7Z', duration: 0.0, status: 'running' };
CREATE suite:b CONTENT { uid: 'sb', exec_uid: 'ez', name: 'n', status: 'running',
    started: d'2024-05-01T10:00:01Z', duration: 0.0 };
CREATE suite:a CONTENT { uid: 'sa', exec_uid: 'ez', name: 'n', status: 'running',
    started: d'2024-05-01T10:00:01Z', duration: 0.0 };
CREATE suite:c CONTENT { uid: 'sc', exec_uid: 'ez', name: 'n', status: 'running',
    started: d'2024-05-01T10:00:00.999Z', duration: 0.0 };
CREATE test:2 CONTENT { uid: 'tx', suite_uid: 'sa', name: 'n', package: 'p', status: 'running',
    started: d'2024-05-01T10:00:02Z' };
CREATE test:10 CONTENT { uid: 'ty', suite_uid: 'sa', name: 'n', package: 'p', status: 'running',
    started: d'2024-05-01T10:00:02Z' };
CREATE test:b CONTENT { uid: 'tz', suite_uid: 'sa', name: 'n', package: 'p', status: 'running',
    started: d'2024-05-01T10:00:02Z' };
UPDATE suite SET exec_uid = 'ea' WHERE uid = 's1';
)");
    expect_kept_is_full_read("after creating rows");

    // A runner's write after the reload is read by id again.
    (void)act("test.end", R"({"uid":"tx","status":"passed","actions":2})");
    (void)act("heartbeat", R"({"uid":"em","cpu":4.5})");
    expect_kept_is_full_read("after runner writes");

    post_ok(
        "DELETE suite:a; UPDATE execution:m SET started = d'2024-05-01T09:00:00Z'; "
        "UPDATE test:10 SET suite_uid = 's1'");
    expect_kept_is_full_read("after deleting and moving rows");

    post_ok("DELETE execution; DELETE test");
    expect_kept_is_full_read("after emptying tables");
}

// The test table is read in full in ranges of record ids: every id is in exactly one of them,
// whatever its kind (numbers, arrays and objects sort beside the texts) and wherever it falls
// against the ranges' edges (each letter and digit and each pair of them, and texts just below
// or above one).
TEST_F(SnapshotStoreTest, EveryKindOfTestIdIsReadInFull) {
    (void)act("execution.start", R"({"uid":"e1"})");
    (void)act("suite.start", R"({"uid":"s1","exec_uid":"e1"})");
    std::vector<std::string> ids = {"6",   "-3",  "0",   "['a', 1]", "{ k: 1 }",
                                    "'~'", "'A'", "'Z'", "'zzzz'"};
    constexpr std::string_view kKeyChars = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (char c : kKeyChars) {
        for (const char* after : {"", "~", "0"}) ids.push_back(fmt::format("'{}{}'", c, after));
        for (char d : kKeyChars)
            for (const char* after : {"", "~"})
                // The digit 0 after a single one is there already.
                if (d != '0' || *after != '\0') ids.push_back(fmt::format("'{}{}{}'", c, d, after));
    }
    std::string text;
    for (const std::string& id : ids)
        text += fmt::format(
            "CREATE type::thing('test', {0}) CONTENT {{ uid: <string> {0}, suite_uid: 's1', "
            "name: 'n', package: 'p', status: 'passed', started: d'2024-05-01T10:00:02Z' }};",
            id);
    // And generated ids.
    text +=
        "FOR $n IN 1..40 { CREATE test CONTENT { uid: <string> $n, suite_uid: 's1', name: 'n', "
        "package: 'p', status: 'passed', started: d'2024-05-01T10:00:02Z' } };";
    post_ok(text);
    expect_kept_is_full_read("with ids of every kind");
    const std::string shown = await(status_body(state_));
    EXPECT_NE(shown.find(R"("uid":"zzzz")"), std::string::npos);
    EXPECT_NE(shown.find(R"("uid":"-3")"), std::string::npos);
    // Rows read again one by one take their places among the rows of the full read, which keep
    // their ids in short: a few of each kind, and a new test of a runner.
    post_ok(
        "UPDATE test:6, test:-3, test:['a', 1], test:{ k: 1 }, test:⟨~⟩, test:a0, test:zz "
        "SET status = 'failed'");
    expect_kept_is_full_read("after a few tests of each kind changed");
    EXPECT_EQ(reply(act("test.start", R"({"uid":"new","suite_uid":"s1"})")),
              R"({"status":"ok","uid":"new"})");
    expect_kept_is_full_read("after a runner's test joined");
    // The rows a write gives back are the rows the full read keeps, by the text of their id.
    post_ok("UPDATE test SET status = 'failed'");
    expect_kept_is_full_read("after every test changed");
}

// A full read writes the tests' texts one after another into a few large buffers, which a
// long row grows, moving the texts written before it: rows short and long, most of them in one
// range of the read, show as a full read gives them.
TEST_F(SnapshotStoreTest, TestsOfEveryLengthAreReadInFull) {
    (void)act("execution.start", R"({"uid":"e1"})");
    (void)act("suite.start", R"({"uid":"s1","exec_uid":"e1"})");
    const size_t lengths[] = {0, 1, 1000, 60'000, 70'000, 300'000, 700'000, 1'200'000, 10, 65'536};
    // A name of `n` letters, from pieces short enough for one string::repeat.
    auto name = [](size_t n) {
        std::string out = "''";
        for (; n > 0; n -= std::min<size_t>(n, 500'000))
            out += fmt::format(" + string::repeat('n', {})", std::min<size_t>(n, 500'000));
        return out;
    };
    std::string text;
    for (size_t i = 0; i < std::size(lengths); ++i)
        for (const char* range : {"aa", "m"})
            text += fmt::format(
                "CREATE test:{0}{1} CONTENT {{ uid: '{0}{1}', suite_uid: 's1', name: {2}, "
                "package: 'p', status: 'passed', started: d'2024-05-01T10:00:02Z' }};",
                range, i, name(range[1] ? lengths[i] : lengths[i] / 10));
    post_ok(text);
    expect_kept_is_full_read("with long rows");
    const std::string shown = await(status_body(state_));
    // Both reads kept every row: every letter of the names is shown.
    size_t letters = 0;
    for (size_t n : lengths) letters += n + n / 10;
    EXPECT_GE(static_cast<size_t>(std::count(shown.begin(), shown.end(), 'n')), letters);
}

// A full read takes the common test rows from their records' stored bytes, and every other row
// from the record it decodes to: rows of every form, in one range of the read, show as a full
// read of the values gives them, or are left out alike.
TEST_F(SnapshotStoreTest, TestRowsOfEveryFormAreReadInFull) {
    (void)act("execution.start", R"({"uid":"e1"})");
    (void)act("suite.start", R"({"uid":"s1","exec_uid":"e1"})");
    const char* const forms[] = {
        // Common rows, with and without the optional fields, a running one, texts to escape.
        "name: 'n', package: 'p', status: 'passed', started: d'2024-05-01T10:00:02Z'",
        "name: 'n', package: 'p', status: 'running', started: d'2024-05-01T10:00:02.5Z', "
        "actions: 3, duration: 0.25",
        "name: 'q\"uote\\\\ back\\nline \xF0\x9F\x98\x80', package: '', status: 'passed', "
        "started: '2024-05-01', actions: -2, duration: 7",
        // Numbers at the edges of what a field takes as it is.
        "name: 'n', package: 'p', status: 'passed', started: 'x', duration: 4294967295",
        "name: 'n', package: 'p', status: 'passed', started: 'x', duration: 4294967296",
        "name: 'n', package: 'p', status: 'passed', started: 'x', actions: 2.0",
        "name: 'n', package: 'p', status: 'passed', started: 'x', duration: 1.5dec",
        // Fields of other kinds, and entries of no field of every kind.
        "name: 'n', package: NULL, status: 'passed', started: 'x'",
        "name: 'n', package: 'p', status: 'passed', started: 'x', duration: 1s",
        "name: 'n', package: 'p', status: 'passed', started: 'x', took: 1s",
        "name: 'n', package: 'p', status: 'passed', started: 'x', link: test:other",
        "name: 'n', package: 'p', status: 'passed', started: 'x', flag: true, none: NULL",
        "name: 'n', package: 'p', status: 'passed', started: 'x', meta: { a: [1, 2] }",
        "name: 'n', package: 'p', status: 'passed', started: 'x', at: "
        "u'0190a2d0-0000-7000-8000-000000000000'",
        "name: <future> { 'computed' }, package: 'p', status: 'passed', started: 'x'",
        // Required fields absent.
        "package: 'p', status: 'passed', started: 'x'",
    };
    std::string text;
    int i = 0;
    for (const char* form : forms)
        for (const char* suite : {"'s1'", "d'2024-05-01T10:00:00Z'"}) {
            text += fmt::format("CREATE test:aa{0} CONTENT {{ uid: 'u{0}', suite_uid: {1}, {2} }};",
                                i, suite, form);
            ++i;
        }
    // Ids of other kinds in the same range.
    text +=
        "CREATE test:['aa', 1] CONTENT { uid: 'arr', suite_uid: 's1', name: 'n', package: 'p', "
        "status: 'passed', started: 'x' };"
        "CREATE test:⟨aa b⟩ CONTENT { uid: 'sp', suite_uid: 's1', name: 'n', package: 'p', "
        "status: 'passed', started: 'x' };";
    post_ok(text);
    expect_kept_is_full_read("with rows of every form");
    const std::string shown = await(status_body(state_));
    EXPECT_NE(shown.find(R"("uid":"u0")"), std::string::npos);
    EXPECT_NE(shown.find(R"("uid":"sp")"), std::string::npos);
}

// Rows that do not convert are left out, and show once a write makes them convert; a row that
// stops converting leaves.
TEST_F(SnapshotStoreTest, ARowThatDoesNotConvertIsLeftOutUntilItDoes) {
    (void)act("execution.start", R"({"uid":"e1"})");
    post_ok(R"(
CREATE suite:nodur CONTENT { uid: 's1', exec_uid: 'e1', name: 'n', status: 'running',
    started: d'2024-05-01T10:00:00Z' };
CREATE execution:float CONTENT { uid: 'e2', host: 'h', name: 'n', project_id: 'p', suites: '',
    started: d'2024-05-01T10:00:00Z', duration: 0.0, status: 'running', mem_used: 1024.0 };
)");
    expect_kept_is_full_read("with rows left out");
    // A heartbeat stores an integer figure: the execution converts now.
    EXPECT_EQ(reply(act("heartbeat", R"({"uid":"e2","mem_used":5})")), R"({"status":"ok"})");
    // Ending e1 completes its running suite with a duration: the suite converts too.
    EXPECT_EQ(reply(act("execution.end", R"({"uid":"e1"})")), R"({"status":"ok"})");
    const std::string shown = await(status_body(state_));
    EXPECT_NE(shown.find(R"("uid":"s1")"), std::string::npos) << shown;
    EXPECT_NE(shown.find(R"("uid":"e2")"), std::string::npos) << shown;
    expect_kept_is_full_read("after the rows converted");

    post_ok("UPDATE suite:nodur SET duration = 'long'");
    expect_kept_is_full_read("after the suite stopped converting");
}

// The running tests of the kept rows, as text: each suite uid with its tests' ids, the suites
// in uid order. Nothing when the store cannot vouch for its rows.
std::string kept_running(const SnapshotStore& store) {
    const auto running = store.running_tests();
    if (!running) return "none";
    std::vector<std::string> suites;
    for (const auto& [suite_uid, ids] : *running) {
        std::string line = suite_uid + ":";
        for (const engine::sql::Value& id : ids) line += " " + id.to_string();
        suites.push_back(std::move(line));
    }
    std::sort(suites.begin(), suites.end());
    std::string out;
    for (const std::string& s : suites) out += s + ";";
    return out;
}

// The running tests, from the rows of a full read and then as runner actions change single
// rows, against the stored tests read by a query of their own.
TEST_F(SnapshotStoreTest, TheRunningTestsFollowTheRowsAfterAFullRead) {
    auto stored_running = [&] {
        std::map<std::string, std::string> by_suite;
        auto response =
            respond("SELECT suite_uid, id FROM test WHERE status = 'running' ORDER BY id");
        EXPECT_TRUE(response.has_value());
        if (!response) return std::string();
        auto values = response->take_values(0);
        EXPECT_TRUE(values.has_value());
        if (!values) return std::string();
        for (const engine::sql::Value& row : *values) {
            const engine::sql::Object* obj = row.object();
            by_suite[*obj->get("suite_uid")->strand()] += " " + obj->get("id")->to_string();
        }
        std::string out;
        for (const auto& [suite_uid, ids] : by_suite) out += suite_uid + ":" + ids + ";";
        return out;
    };
    seed_execution("a", "e1", "running");
    seed_suite("a", "s1", "e1", "running");
    seed_suite("b", "s2", "e1", "running");
    seed_test("a", "t1", "s1", "running");
    seed_test("b", "t2", "s1", "running");
    seed_test("c", "t3", "s2", "passed");
    seed_test("d", "t4", "s2", "running");
    SnapshotStore& store = *state_->snapshots;
    (void)await(status_body(state_));
    EXPECT_EQ(kept_running(store), "s1: test:a test:b;s2: test:d;");
    EXPECT_EQ(kept_running(store), stored_running());
    // Rows re-read by id: one ends, one starts, one of another suite ends.
    EXPECT_EQ(reply(act("test.end", R"({"uid":"t1","status":"passed"})")), R"({"status":"ok"})");
    EXPECT_EQ(reply(act("test.start", R"({"uid":"t5","suite_uid":"s2"})")),
              R"({"status":"ok","uid":"t5"})");
    EXPECT_EQ(reply(act("test.end", R"({"uid":"t4","status":"failed"})")), R"({"status":"ok"})");
    (void)await(status_body(state_));
    EXPECT_EQ(kept_running(store), stored_running());
    // t5's id is a random one: s2 holds one id, and it is not test:d.
    const std::string kept = kept_running(store);
    EXPECT_EQ(kept.rfind("s1: test:b;s2: test:", 0), 0u) << kept;
    EXPECT_EQ(std::count(kept.begin(), kept.end(), ' '), 2) << kept;
    EXPECT_EQ(kept.find(" test:d;"), std::string::npos) << kept;
    // A write the store cannot account for: read in full again.
    post_ok("UPDATE test:c SET status = 'running'");
    (void)await(status_body(state_));
    EXPECT_EQ(kept_running(store), stored_running());
}

class SnapshotStorePurge : public SnapshotStoreTest {
  protected:
    int64_t retention() const override { return 0; }
};

// With no retention every execution.start deletes the executions before it; their suites and
// tests stay in their tables and out of the snapshot.
TEST_F(SnapshotStorePurge, ThePurgedExecutionsLeaveTheSnapshot) {
    (void)act("execution.start", R"({"uid":"old"})");
    (void)act("suite.start", R"({"uid":"s1","exec_uid":"old"})");
    (void)act("test.start", R"({"uid":"t1","suite_uid":"s1"})");
    expect_kept_is_full_read("before the purge");
    (void)act("execution.start", R"({"uid":"new"})");
    (void)act("suite.start", R"({"uid":"s2","exec_uid":"new"})");
    const std::string shown = await(status_body(state_));
    EXPECT_EQ(shown.find(R"("uid":"old")"), std::string::npos) << shown;
    expect_kept_is_full_read("after the purge");
}

// Without a dashboard subscribed nothing is read or written; one that subscribes later gets
// the rows of that moment, every write before it included.
TEST_F(SnapshotStoreTest, NoSnapshotIsBuiltWithoutAReceiver) {
    (void)await(status_body(state_));
    const uint64_t before = reads();
    for (int i = 0; i < 5; ++i) {
        (void)act("execution.start", fmt::format(R"({{"uid":"e{}"}})", i));
        await(broadcast(state_));
    }
    EXPECT_EQ(reads(), before);

    auto rx = state_->tx->subscribe();
    await(broadcast(state_));
    EXPECT_EQ(reads(), before + 1);
    auto got = await(rx.receive());
    ASSERT_NE(got.text, nullptr);
    EXPECT_EQ(*got.text, std::string(kPushHead) + await(full_read(state_)) + "}");
}

// The bytes the allocator has handed out and not taken back.
size_t bytes_in_use() {
    return allocated_bytes();
}

asio::awaitable<SnapshotStore::Refreshed> latest(std::shared_ptr<AppState> state) {
    auto reading = state->snapshots->latest(*state);
    co_return co_await std::move(reading);
}

// A stored text costs the kept snapshot about its length in its row's text and once more in the
// push: a row keeps beside its text only what places it, and no text keeps room for twice its
// length.
TEST_F(SnapshotStoreTest, ALongTextCostsTheKeptSnapshotAboutTwiceItsLength) {
    (void)await(status_body(state_));
    constexpr size_t kExecutions = 16;
    ASSERT_NO_FATAL_FAILURE(start_long_executions(kExecutions));
    const size_t stored = kExecutions * kFreeTextLimit;
    const size_t before = bytes_in_use();
    const SnapshotStore::Refreshed kept = await(latest(state_));
    const size_t grown = bytes_in_use() - std::min(before, bytes_in_use());
    ASSERT_GT(kept.built->push->size(), stored);
    EXPECT_LT(grown, stored * 5 / 2) << "of " << stored << " bytes stored";
    EXPECT_EQ(std::string(kept.built->snapshot()), await(full_read(state_)));
}

// Versions that readers held while the snapshot changed, a byte longer each time: each takes
// about its length, whichever spent buffer it was written into, and once let go of together
// they are freed, the store holding what it held before them (the latest, and room for the next
// build).
TEST_F(SnapshotStoreTest, VersionsNobodyHoldsAreFreed) {
    (void)await(status_body(state_));
    constexpr size_t kExecutions = 16;
    ASSERT_NO_FATAL_FAILURE(start_long_executions(kExecutions));
    // Its heartbeats change the snapshot and write little.
    ASSERT_EQ(reply(act("execution.start", R"({"uid":"beat"})")),
              R"({"status":"ok","uid":"beat"})");
    const auto beat = [&](const std::string& cpu) {
        return reply(act("heartbeat", fmt::format(R"({{"uid":"beat","cpu":{}}})", cpu)));
    };
    // Builds with nobody holding the versions they replace.
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(beat(std::to_string(i)), R"({"status":"ok"})");
        (void)await(latest(state_));
    }
    const size_t before = bytes_in_use();
    std::vector<SnapshotStore::Refreshed> held;
    std::string cpu = "1";
    for (int i = 0; i < 8; ++i) {
        cpu += '1';
        ASSERT_EQ(beat(cpu), R"({"status":"ok"})");
        held.push_back(await(latest(state_)));
        const std::string& push = *held.back().built->push;
        EXPECT_LT(push.capacity(), push.size() + push.size() / 16) << "version " << i;
    }
    const size_t push = held.back().built->push->size();
    ASSERT_GT(push, kExecutions * kFreeTextLimit);
    held.clear();
    const size_t after = bytes_in_use();
    EXPECT_LT(after - std::min(before, after), push / 2) << "a push of " << push << " bytes";
}

// Concurrent "/status" reads share one build: the first builds, those that waited for it find
// nothing changed since and answer the same text.
TEST_F(SnapshotStoreTest, ManyConcurrentStatusReadsShareOneBuild) {
    for (int i = 0; i < 3; ++i) (void)act("execution.start", fmt::format(R"({{"uid":"e{}"}})", i));
    (void)await(status_body(state_));
    (void)act("heartbeat", R"({"uid":"e1","cpu":2.5})");
    const uint64_t before = reads();
    std::vector<asio::awaitable<std::string>> readers;
    for (int i = 0; i < 200; ++i) readers.push_back(status_body(state_));
    std::vector<std::string> bodies = await_all(std::move(readers));
    EXPECT_EQ(reads(), before + 1);
    const std::string full = await(full_read(state_));
    for (const std::string& body : bodies) ASSERT_EQ(body, full);
}

}  // namespace snapshot_store_test
}  // namespace tracker::testing
