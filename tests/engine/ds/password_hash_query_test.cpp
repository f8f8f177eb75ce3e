// Password hashing runs on the CPU pool: a query that times out while its hash runs returns at
// its deadline, and other queries are served meanwhile.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/exe/cpu_pool.hpp"
#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds {
namespace password_hash_query_test {

using namespace std::chrono_literals;
using query_table::run;
using Lines = std::vector<std::string>;

// A stored hash at the highest cost a comparison accepts: long enough to outlast the timeout.
const std::string kSlowHash =
    "$pbkdf2-sha256$i=2400000,l=32$" + std::string(22, 'A') + "$" + std::string(43, 'A');

TEST(PasswordHashQueries, ATimeoutReturnsWhileTheHashStillRunsAndOthersAreServed) {
    query_table::Store s;
    const auto start = std::chrono::steady_clock::now();
    const Lines got = run(s.ds, "SELECT VALUE crypto::pbkdf2::compare('" + kSlowHash +
                                    "', 'pw') FROM ONLY {} TIMEOUT 100ms");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got, Lines{"The query was not executed because it exceeded the timeout"});
    // The hash is still being computed: the query did not wait for it.
    EXPECT_GE(exe::CpuPool::shared().running(), 1u);
    // A generous bound, only to show the deadline was kept rather than the hash's time.
    EXPECT_LT(took, 100ms + 2s);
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

}  // namespace password_hash_query_test
}  // namespace engine::ds
