// What a recursion keeps while it walks (the values it stands at, the values it collected, the
// paths it walks, the branches of a tree it builds) counts in its statement's bound: over a
// graph with cycles they grow at every step, and the statement is refused at its bound, with
// the process's memory near it, long before the 256-step limit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds {
namespace recursion_bound_query_test {

using Lines = std::vector<std::string>;

const std::string kThreshold =
    "The query was not executed due to the memory threshold being reached";

// Four records and two cycles through t:[2]: 1 <-> 2 and 2 -> 3 -> 4 -> 2. From t:[2] the
// values a walk stands at double every few steps.
constexpr const char* kCycles =
    "CREATE t:[1], t:[2], t:[3], t:[4] RETURN NONE; "
    "RELATE t:[1]->e:1->t:[2] RETURN NONE; RELATE t:[2]->e:2->t:[1] RETURN NONE; "
    "RELATE t:[2]->e:3->t:[3] RETURN NONE; RELATE t:[3]->e:4->t:[4] RETURN NONE; "
    "RELATE t:[4]->e:5->t:[2] RETURN NONE";

// The complete graph of eight records, k:1 to k:8, whose walks grow sevenfold at every step;
// and a function that walks from the record it is given.
std::string graphs() {
    std::string q = kCycles;
    q += "; CREATE k:1, k:2, k:3, k:4, k:5, k:6, k:7, k:8 RETURN NONE";
    for (int a = 1; a <= 8; ++a)
        for (int b = 1; b <= 8; ++b)
            if (a != b)
                q += "; RELATE k:" + std::to_string(a) + "->ke->k:" + std::to_string(b) +
                     " RETURN NONE";
    q += "; DEFINE FUNCTION fn::reach($from: record) { RETURN $from.{..+collect}(->ke->k) }";
    return q;
}

// The peak resident memory of this process, in bytes.
uint64_t peak_resident() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<uint64_t>(u.ru_maxrss) * 1024;
}

// What a refused walk may add to the process's peak under `bound`: the values it stands at and
// the step it builds from them, both counted in the bound, and a few megabytes of the store's
// own (its caches, the allocator's arenas).
uint64_t within(uint64_t bound) {
    return 2 * bound + (uint64_t{8} << 20);
}

// In a child whose statement bound is `bound` bytes: each of `rows` answers as it says, and
// the peak memory grew by less than `grown_below` bytes meanwhile. Ends 0 when all hold.
[[noreturn]] void answers_under_a_bound(uint64_t bound, uint64_t grown_below,
                                        const std::vector<query_table::Row>& rows) {
    ::setenv("NIMBRAL_STATEMENT_OUTPUT_LIMIT", std::to_string(bound).c_str(), 1);
    query_table::Store s;
    bool ok = true;
    const Result<std::vector<dbs::Response>> loaded =
        s.ds.execute(graphs(), query_table::in_test_db(), std::nullopt);
    if (!loaded) ok = false;
    const uint64_t before = peak_resident();
    for (const query_table::Row& row : rows) {
        const Lines got = query_table::run(s.ds, row.query);
        if (got != row.responses) {
            ok = false;
            std::fprintf(stderr, "%s:\n", row.query);
            for (const std::string& line : got)
                std::fprintf(stderr, "  %s\n", line.substr(0, 200).c_str());
        }
        // Each walk's peak, as the process's peak after it.
        std::fprintf(stderr, "%s: peak grown by %llu bytes\n", row.query,
                     static_cast<unsigned long long>(peak_resident() - before));
    }
    const uint64_t grown = peak_resident() - before;
    if (grown >= grown_below) {
        ok = false;
        std::fprintf(stderr, "peak memory grew by %llu bytes under a bound of %llu\n",
                     static_cast<unsigned long long>(grown),
                     static_cast<unsigned long long>(bound));
    }
    s.dir.exit_process(ok ? 0 : 1);
}

// The answers that fit in the bound stay as they are; the walks that outgrow it are refused,
// each kind of walk on its own: the plain walk, +collect, +path and +shortest to a record it
// never reaches.
TEST(RecursionBoundDeathTest, AWalkOutgrowingTheStatementsBoundIsRefusedNearIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<query_table::Row> rows = {
        {"RETURN t:[2].{..4+collect}(->e->t)", {"[t:[1], t:[3], t:[2], t:[4]]"}},
        {"RETURN t:[2].{..+shortest=t:[4]}(->e->t)", {"[t:[3], t:[4]]"}},
        {"RETURN t:[2].{3}(->e->t)", {"[t:[1], t:[3], t:[2]]"}},
        {"RETURN t:[2].{..+collect}(->e->t)", {kThreshold}},
        {"RETURN t:[2].{..+collect+inclusive}(->e->t)", {kThreshold}},
        // A shortest-path search stands at each record once a step, so it meets the limit.
        {"RETURN t:[2].{..+shortest=t:[9]}(->e->t)",
         {"Exceeded the idiom recursion limit of 256."}},
        {"RETURN t:[2].{..+path}(->e->t)", {kThreshold}},
        {"RETURN t:[2].{..}(->e->t)", {kThreshold}},
        // A tree of `@` goes down its first branch first, which meets the limit.
        {"RETURN t:[2].{..}.{ id, next: ->e->t.@ }",
         {"Exceeded the idiom recursion limit of 256."}},
        // The statement that holds the walk fails whole, and the query goes on.
        {"CREATE y:1 SET w = t:[2].{..+collect}(->e->t); SELECT * FROM y", {kThreshold, "[]"}},
        {"LET $w = t:[2].{..+path}(->e->t); RETURN 1", {kThreshold, "1"}},
    };
    // A bound of 1 MiB: a walk of some ten thousand records fits; an unbounded walk takes
    // gigabytes within seconds.
    EXPECT_EXIT(answers_under_a_bound(uint64_t{1} << 20, within(uint64_t{1} << 20), rows),
                ::testing::ExitedWithCode(0), "");
}

// The walks that grow fastest, and walks held in a subquery and in a function, each refused
// with the process's memory grown by at most twice the bound (what the walk stands at, and the
// step it builds from that) and a few megabytes, at bounds from 1 MiB to 64 MiB.
TEST(RecursionBoundDeathTest, TheFastestWalksAreRefusedWithinTwiceTheBound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<query_table::Row> rows = {
        {"RETURN t:[2].{..}(->e->t)", {kThreshold}},
        {"RETURN t:[2].{..+collect}(->e->t)", {kThreshold}},
        {"RETURN t:[2].{..+path}(->e->t)", {kThreshold}},
        {"RETURN k:1.{..}(->ke->k)", {kThreshold}},
        {"RETURN k:1.{..+collect}(->ke->k)", {kThreshold}},
        {"RETURN k:1.{..+path}(->ke->k)", {kThreshold}},
        {"SELECT VALUE (RETURN k:1.{..+collect}(->ke->k)) FROM t:[1], t:[2]", {kThreshold}},
        {"RETURN fn::reach(k:1)", {kThreshold}},
    };
    for (const uint64_t mib : {1, 16, 64}) {
        SCOPED_TRACE(mib);
        const uint64_t bound = mib << 20;
        EXPECT_EXIT(answers_under_a_bound(bound, within(bound), rows), ::testing::ExitedWithCode(0),
                    "");
    }
}

}  // namespace recursion_bound_query_test
}  // namespace engine::ds
