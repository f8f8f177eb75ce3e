// Password hashing runs on the CPU pool: a query that times out while its hash runs returns at
// its deadline, and other queries are served meanwhile. A PASSWORD clause is hashed only once
// its statement runs and is allowed, under the statement's deadline and cancel, and a hash that
// nobody waits for any more leaves the pool unstarted.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/exe/cancel.hpp"
#include "engine/exe/cpu_pool.hpp"
#include "engine/iam/auth.hpp"
#include "engine/iam/password.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/on_cpu_pool.hpp"
#include "engine/syn/parser/entry.hpp"
#include "engine/syn/password_hash.hpp"
#include "tests/busy_cpu_pool.hpp"
#include "tests/engine/ds/query_table_util.hpp"
#include "tests/engine/ds/told_while_waiting.hpp"

namespace engine::ds {
namespace password_hash_query_test {

using namespace std::chrono_literals;
using query_table::run;
using Lines = std::vector<std::string>;

// A stored hash at the highest cost a comparison accepts: long enough to outlast the timeout.
const std::string kSlowHash =
    "$pbkdf2-sha256$i=2400000,l=32$" + std::string(22, 'A') + "$" + std::string(43, 'A');

const std::string kTimedOut = "The query was not executed because it exceeded the timeout";

// The answers of `text`, whose statement hands a hash to the CPU pool, told its deadline once the
// hash is seen running.
std::string told_its_deadline_while_hashing(const Datastore& ds, const std::string& text) {
    const exe::CpuPool& pool = exe::CpuPool::shared();
    const size_t running = pool.running();
    return told_while_waiting::shown(
        told_while_waiting::answers(ds, text, [&] { return pool.running() > running; }));
}

// A statement whose deadline comes while its hash runs answers the timeout at once, and the hash
// runs on; queries that hash nothing are served meanwhile.
TEST(PasswordHashQueries, ATimeoutReturnsWhileTheHashStillRunsAndOthersAreServed) {
    query_table::Store s;
    exe::CpuPool& pool = exe::CpuPool::shared();
    pool.drain();
    const uint64_t ran = pool.jobs_run();
    EXPECT_EQ(told_its_deadline_while_hashing(s.ds, "SELECT VALUE crypto::pbkdf2::compare('" +
                                                         kSlowHash + "', 'pw') FROM ONLY {} " +
                                                         "TIMEOUT 1h"),
              kTimedOut + "\n");
    // The hash, seconds of work, is still being computed: the query did not wait for it.
    EXPECT_EQ(pool.jobs_run(), ran);
    EXPECT_GE(pool.running(), 1u);
    // Queries that do not hash are served while the pool works.
    EXPECT_EQ(run(s.ds, "RETURN 1 + 1"), Lines{"2"});
    EXPECT_EQ(run(s.ds, "RETURN crypto::bcrypt::compare('not a hash', 'pw')"), Lines{"false"});
}

TEST(PasswordHashQueries, ManyConcurrentHashesRunAtMostThePoolsSizeAtOnce) {
    query_table::Store s;
    // Cheap stored hashes, so that 32 comparisons stay quick.
    const std::string cheap =
        "$pbkdf2-sha256$i=1000,l=32$" + std::string(22, 'A') + "$" + std::string(43, 'A');
    std::vector<std::thread> callers;
    std::vector<Lines> answers(32);
    for (int i = 0; i < 32; ++i)
        callers.emplace_back([&, i] {
            answers[i] = run(s.ds, "RETURN crypto::pbkdf2::compare('" + cheap + "', 'pw')");
        });
    for (std::thread& t : callers) t.join();
    for (const Lines& a : answers) EXPECT_EQ(a, Lines{"false"});
    const exe::CpuPool& pool = exe::CpuPool::shared();
    EXPECT_LE(pool.peak_running(), pool.size());
    EXPECT_LE(pool.size(), 4u);
}

// Hashes made while `run` runs, the pool's earlier work (a hash given up by an earlier test
// still running) settled first.
template <typename F>
uint64_t hashes_during(F run) {
    exe::CpuPool::shared().drain();
    const uint64_t before = syn::argon2id_hashes_made();
    run();
    exe::CpuPool::shared().drain();
    return syn::argon2id_hashes_made() - before;
}

using qvr_test::BusyPool;

std::string password_clauses(int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "DEFINE USER u" + std::to_string(i) + " ON DATABASE PASSWORD 'pw" +
                std::to_string(i) + "' ROLES OWNER; ";
    return text;
}


// A text run under a timeout of its own or of the query.
struct TimedCase {
    const char* what;
    std::string text;
    std::optional<sql::Duration> query_timeout;
};

// The answers of `text`, whose caller raises its cancel flag once `started()` holds.
template <typename Started>
Lines cancelled_once(const Datastore& ds, const std::string& text, Started started) {
    const auto parsed = syn::parse(text);
    if (!parsed) return {"does not parse"};
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    Lines got;
    std::thread caller([&] {
        auto r = ds.process(*parsed, query_table::in_test_db(), std::nullopt, cancel);
        if (!r) return got.push_back("call failed");
        for (const dbs::Response& resp : *r)
            got.push_back(resp.result ? resp.result->to_string() : resp.result.error().message());
    });
    while (!started()) std::this_thread::yield();
    exe::raise_cancel(*cancel);
    caller.join();
    return got;
}

iam::Session as_db_user(std::string name, sql::Level level, std::vector<sql::Role> roles) {
    iam::Session s = query_table::in_test_db();
    s.au = std::make_shared<const sql::Auth>(
        sql::Auth{iam::make_actor(std::move(name), std::move(roles), std::move(level))});
    return s;
}

// Text that does not parse, or that its session may not run, makes no hash however many
// PASSWORD clauses it holds; an allowed one makes one per user it writes.
TEST(PasswordClauses, AreHashedOnlyWhenTheirStatementRunsAllowed) {
    query_table::Store s;
    s.ds.with_auth_enabled(true);
    constexpr int kClauses = 40;
    const std::string denied = "IAM error: Not enough permissions to perform this action";
    const sql::Level db{sql::Level::Database{"test", "test"}};
    struct Case {
        const char* what;
        std::string text;
        iam::Session session;
        std::string each;  // every response, or the call's failure
        uint64_t hashes;
    };
    const Case cases[] = {
        {"a syntax error after the clauses", password_clauses(kClauses) + "SELECT FROM;",
         as_db_user("o", db, {sql::Role::Owner}), "call failed", 0},
        {"a record user", password_clauses(kClauses),
         as_db_user("user:1", sql::Level{sql::Level::Record{"test", "test", "user:1"}}, {}), denied,
         0},
        {"an editor", password_clauses(kClauses),
         as_db_user("e", db, {sql::Role::Viewer, sql::Role::Editor}), denied, 0},
        {"a namespace owner's users in a database it may edit", password_clauses(kClauses),
         as_db_user("o", sql::Level{sql::Level::Namespace{"test"}}, {sql::Role::Owner}), "NONE",
         kClauses},
        {"the same users again, where they exist already", password_clauses(kClauses),
         as_db_user("o", db, {sql::Role::Owner}), "already exists", 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        EXPECT_EQ(hashes_during([&] { got = query_table::run(s.ds, c.text, c.session); }), c.hashes)
            << c.what;
        ASSERT_FALSE(got.empty()) << c.what;
        for (const std::string& r : got)
            EXPECT_NE(r.find(c.each), std::string::npos) << c.what << ": " << r;
    }
    auto tx = s.ds.transaction(false, LockKind::Optimistic).value();
    auto user = tx->get_db_user("test", "test", "u7");
    ASSERT_TRUE(user) << user.error().message();
    EXPECT_TRUE(iam::verify::verify_password("pw7", (*user)->hash));
    EXPECT_TRUE(tx->cancel().has_value());
}

// A hash waited for past the statement's deadline, or by a cancelled query, is given up: the
// statement answers its error and the job leaves the pool without ever running.
TEST(PasswordClauses, AHashTheStatementStopsWaitingForNeverRuns) {
    query_table::Store s;
    const TimedCase cases[] = {
        {"built-ins with a TIMEOUT",
         [] {
             std::string t;
             for (int i = 0; i < 20; ++i)
                 t += "SELECT * FROM [crypto::argon2::generate('x')] TIMEOUT 1ms; ";
             return t;
         }(),
         std::nullopt},
        {"DEFINE USER under the query's timeout", password_clauses(5),
         sql::Duration::from_millis(20)},
    };
    for (const TimedCase& c : cases) {
        s.ds.with_query_timeout(c.query_timeout);
        std::vector<std::string> got;
        const uint64_t made = hashes_during([&] {
            BusyPool busy;
            got = query_table::run(s.ds, c.text);
            EXPECT_EQ(exe::CpuPool::shared().queued(), 0u) << c.what;
        });
        EXPECT_EQ(made, 0u) << c.what;
        ASSERT_FALSE(got.empty()) << c.what;
        for (const std::string& r : got) EXPECT_EQ(r, kTimedOut) << c.what;
    }
    s.ds.with_query_timeout(std::nullopt);

    // A cancelled caller: its query stops waiting as soon as the flag is raised.
    const uint64_t made = hashes_during([&] {
        BusyPool busy;
        const Lines got = cancelled_once(s.ds, password_clauses(3),
                                         [] { return exe::CpuPool::shared().queued() > 0; });
        EXPECT_EQ(exe::CpuPool::shared().queued(), 0u);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], Error(ErrorKind::QueryCancelled).message());
    });
    EXPECT_EQ(made, 0u);
    // Nothing was written.
    EXPECT_EQ(query_table::run(s.ds, "INFO FOR DB").at(0).find("u0"), std::string::npos);
}

// A PASSWORD clause in a body (a function's block, an event's THEN) is hashed as the body is
// written, under the writing statement: past its deadline, or once its caller cancels, the
// statement answers at once, the rest of the clauses are never hashed, and the pool is idle as
// soon as the one hash under way ends: by its answer fewer hashes were made than its clauses
// (hashing them all takes seconds), and at most one after it.
TEST(PasswordClauses, InAStoredBodyAreHashedUnderTheWritingStatement) {
    constexpr int kClauses = 100;
    const std::string body = "{ " + password_clauses(kClauses) + "}";
    query_table::Store s;
    const TimedCase cases[] = {
        {"a function defined in a SELECT with a TIMEOUT",
         "SELECT * FROM [(DEFINE FUNCTION fn::many() " + body + ")] TIMEOUT 300ms", std::nullopt},
        {"an event under the query's timeout", "DEFINE EVENT e ON t THEN " + body,
         sql::Duration::from_millis(300)},
    };
    for (const TimedCase& c : cases) {
        s.ds.with_query_timeout(c.query_timeout);
        std::vector<std::string> got;
        uint64_t by_the_answer = 0;
        const uint64_t made = hashes_during([&] {
            const uint64_t before = syn::argon2id_hashes_made();
            got = query_table::run(s.ds, c.text);
            by_the_answer = syn::argon2id_hashes_made() - before;
        });
        EXPECT_EQ(got, Lines{kTimedOut}) << c.what;
        EXPECT_LT(by_the_answer, uint64_t{kClauses}) << c.what;
        EXPECT_LE(made, by_the_answer + 1) << c.what;
    }
    s.ds.with_query_timeout(std::nullopt);
    EXPECT_EQ(query_table::run(s.ds, "INFO FOR DB").at(0).find("fn::many"), std::string::npos);

    // A cancelled caller: the statement stops at its next hash.
    const uint64_t made = hashes_during([&] {
        const uint64_t before = syn::argon2id_hashes_made();
        const Lines got = cancelled_once(s.ds, "DEFINE FUNCTION fn::many() " + body,
                                         [&] { return syn::argon2id_hashes_made() > before; });
        EXPECT_EQ(got, Lines{Error(ErrorKind::QueryCancelled).message()});
    });
    EXPECT_LT(made, uint64_t{kClauses});
    EXPECT_EQ(query_table::run(s.ds, "INFO FOR DB").at(0).find("fn::many"), std::string::npos);
}

// In a child whose hashes may hold 150 MiB together: a hash of 128 MiB runs on after its
// caller timed out; a second one waits for its memory within its caller's deadline and never
// starts; a small hash runs beside the first; one larger than the whole limit fails at once.
// Ends with 0 when all of that holds.
[[noreturn]] void hash_under_a_small_memory_limit() {
    ::setenv("NIMBRAL_HASH_MEMORY_LIMIT", std::to_string(300 << 20).c_str(), 1);
    const auto scrypt = [](const char* params) {
        return "crypto::scrypt::compare('$scrypt$" + std::string(params) +
               "$c2FsdHNhbHRzYWx0c2FsdA$" + std::string(43, 'A') + "', 'x')";
    };
    // About 256 MiB and a few seconds: long enough to be still running after the checks
    // below on a busy machine of two cores.
    const std::string big = scrypt("ln=17,r=16,p=4");
    const auto in_select = [](const std::string& expr, const char* timeout) {
        return "SELECT * FROM [" + expr + "] TIMEOUT " + timeout;
    };
    query_table::Store s;
    exe::CpuPool& pool = exe::CpuPool::shared();
    int failed = 0;
    const auto expect = [&](const char* what, const Lines& got, const Lines& want) {
        if (got == want) return;
        ++failed;
        std::fprintf(stderr, "%s:\n", what);
        for (const std::string& line : got) std::fprintf(stderr, "  %s\n", line.c_str());
    };
    const auto check = [&](const char* what, bool ok) {
        if (ok) return;
        ++failed;
        std::fprintf(stderr, "%s\n", what);
    };
    // The first, told its deadline while its hash runs.
    const std::string first = told_its_deadline_while_hashing(s.ds, in_select(big, "1h"));
    check(("first: " + first).c_str(), first == kTimedOut + "\n");
    const uint64_t ran = pool.jobs_run();
    // The pool's count of running jobs follows their replies by a moment: a job handed to it
    // may not be picked up yet, one that answered may not have left it yet.
    const auto running_settles_at = [&pool](size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (pool.running() != n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return pool.running() == n;
    };
    check("the first hash runs on", running_settles_at(1));
    // Its wait for memory ends at its deadline whatever that is: a short one keeps what runs
    // beside the first hash short beside what is left of it on a fast machine.
    expect("second", run(s.ds, in_select(big, "100ms")), {kTimedOut});
    check("the second hash does not start", pool.running() == 1 && pool.queued() == 0);
    expect("small beside", run(s.ds, "RETURN string::len(crypto::argon2::generate('x')) > 0"),
           {"true"});
    check("the first hash still runs", running_settles_at(1));
    expect("beyond the limit", run(s.ds, "RETURN " + scrypt("ln=19,r=16,p=1")),
           {"Failed to allocate space for \"a password hash of 1073813504 bytes: running hashes "
            "may hold 314572800 bytes together (NIMBRAL_HASH_MEMORY_LIMIT)\""});
    pool.drain();
    // The first hash (running when counted) and the small one ran; the second never did.
    check("jobs run", pool.jobs_run() == ran + 2);
    check("nothing held", sql::hash_memory().held() == 0);
    s.dir.exit_process(failed == 0 ? 0 : 1);
}

TEST(PasswordHashQueriesDeathTest, RunningHashesHoldNoMoreMemoryThanTheLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(hash_under_a_small_memory_limit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace password_hash_query_test
}  // namespace engine::ds
