// `SELECT * FROM <record id>` reads the one record it names without running the statement's
// iteration. What it answers must be what the iteration answers: the same statement WITH
// NOINDEX, which names no index for a record id and so changes nothing but the road taken, is
// the second source. Both run over generated records of every kind of value (edges with their
// metadata, stored futures, nested data), records that are not there, tables that are not there,
// and under the settings that send the read back to the iteration: a writing transaction, a
// VERSION, table permissions for a record user, strict mode.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/iam/auth.hpp"
#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds {
namespace record_select_query_test {

using query_table::in_test_db;
using query_table::run;

// The values a generated record's fields take.
const std::vector<std::string> kValues = {
    "1",
    "-2.5",
    "3dec",
    "'text'",
    "'a longer text than a short string holds'",
    "'αβγ'",
    "''",
    "true",
    "NULL",
    "d'2026-01-02T03:04:05Z'",
    "1h30m",
    "u'0190a2d0-0000-7000-8000-000000000000'",
    "t:1",
    "t:['a', 1]",
    "[1, 'two', [3]]",
    "[]",
    "{ x: 1, y: { z: 'deep' } }",
    "{}",
    "<future> { 1 + 2 }",
    "{ f: <future> { 'later' } }",
};

// A record of the table `tb` with id `id` and some generated fields.
std::string create(std::mt19937& rng, const std::string& tb, const std::string& id) {
    std::string set;
    const size_t fields = rng() % 6;
    for (size_t f = 0; f < fields; ++f)
        set += fmt::format("{}{} = {}", set.empty() ? "" : ", ", "f" + std::to_string(rng() % 8),
                           kValues[rng() % kValues.size()]);
    if (set.empty()) return fmt::format("CREATE {}:{};", tb, id);
    return fmt::format("CREATE {}:{} SET {};", tb, id, set);
}

// The record ids read: those made, some that are not there, in a table that is not there, and
// edges.
std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (int i = 0; i < 12; ++i) out.push_back(fmt::format("t:{}", i));
    for (const char* id : {"t:gone", "t:99", "nowhere:1", "e:1", "e:2", "t:⟨x y⟩", "t:['a', 1]"})
        out.push_back(id);
    return out;
}

// Seeds 1, 2 and 3 by default; QVR_ORACLE_SEEDS=N runs seeds 1..N, QVR_ORACLE_SEED=S seed S
// alone. Every failure names its seed.
std::vector<unsigned> seeds() {
    if (const char* one = std::getenv("QVR_ORACLE_SEED"))
        return {static_cast<unsigned>(std::stoul(one))};
    unsigned n = 3;
    if (const char* many = std::getenv("QVR_ORACLE_SEEDS"))
        n = static_cast<unsigned>(std::stoul(many));
    std::vector<unsigned> out;
    for (unsigned s = 1; s <= n; ++s) out.push_back(s);
    return out;
}

// A store of records generated from one seed.
struct Generated {
    explicit Generated(unsigned seed) : seed(seed) {
        std::mt19937 rng(seed);
        std::string fixture;
        for (int i = 0; i < 12; ++i) fixture += create(rng, "t", std::to_string(i));
        fixture += create(rng, "t", "⟨x y⟩") + create(rng, "t", "['a', 1]");
        fixture += "RELATE t:1->e:1->t:2; RELATE t:2->e:2->t:3 SET w = 2;";
        query_table::load_fixture(s.ds, fixture);
    }

    // `stm` (with `{}` for the record id and `{}` for the clause that sends it through the
    // iteration) read both ways for every record id, compared, under `session` and after
    // `before` (statements run first in the same query).
    void expect_same(const std::string& stm, const iam::Session& session = in_test_db(),
                     const std::string& before = "") const {
        for (const std::string& id : ids()) {
            const std::string direct = before + fmt::format(fmt::runtime(stm), id, "");
            const std::string iterated =
                before + fmt::format(fmt::runtime(stm), id, " WITH NOINDEX");
            EXPECT_EQ(run(s.ds, direct, session), run(s.ds, iterated, session))
                << direct << " (seed " << seed << ", QVR_ORACLE_SEED=" << seed << " reruns it)";
        }
    }

    unsigned seed;
    query_table::Store s;
};

TEST(RecordSelect, GivesWhatTheIterationGives) {
    for (const unsigned seed : seeds()) {
        const Generated g(seed);
        for (const char* stm : {"SELECT * FROM {}{}", "SELECT * FROM ONLY {}{}",
                                "SELECT * FROM {}{} TIMEOUT 5s", "SELECT * FROM {}{} PARALLEL"})
            g.expect_same(stm);
        // The target computed: a parameter, and a record id made from parts.
        g.expect_same("LET $r = {}; SELECT * FROM $r{}");
        g.expect_same("SELECT * FROM type::thing(record::tb({0}), record::id({0})){1}");
    }
}

TEST(RecordSelect, GivesWhatTheIterationGivesWhereTheIterationReadsIt) {
    for (const unsigned seed : seeds()) {
        Generated g(seed);
        // A writing transaction reads through its cache, after its own writes.
        g.expect_same("SELECT * FROM {}{}", in_test_db(), "BEGIN; UPDATE t:3 SET w = 'new'; ");
        // So does a read at a VERSION.
        g.expect_same("SELECT * FROM {}{} VERSION d'2100-01-01T00:00:00Z'");
        // A record user's reads are checked against the table's permissions.
        ASSERT_EQ(run(g.s.ds,
                      "DEFINE TABLE t PERMISSIONS FOR select WHERE f1 != NONE; "
                      "DEFINE TABLE e PERMISSIONS NONE")
                      .back()
                      .find("rror"),
                  std::string::npos);
        g.s.ds.with_auth_enabled(true);
        iam::Session user = in_test_db();
        user.au = std::make_shared<const sql::Auth>(sql::Auth{
            iam::make_actor("t:1", {}, sql::Level{sql::Level::Record{"test", "test", "t:1"}})});
        g.expect_same("SELECT * FROM {}{}", user);
    }
}

TEST(RecordSelect, FailsAsTheIterationFails) {
    for (const unsigned seed : seeds()) {
        Generated g(seed);
        // Strict mode refuses a table that is not defined.
        g.s.ds.with_strict_mode(true);
        g.expect_same("SELECT * FROM {}{}");
        // No database selected.
        iam::Session none;
        none.ns = "test";
        g.expect_same("SELECT * FROM {}{}", none);
    }
}

TEST(RecordSelect, AnswersTheRecordLessItsMetadata) {
    const Generated g(1);
    // The second source could share a fault: a few answers as they must read.
    const std::vector<query_table::Row> rows = {
        {"SELECT * FROM t:99", {"[]"}},
        {"SELECT * FROM ONLY t:99", {"NONE"}},
        {"SELECT * FROM e:2", {"[{ id: e:2, in: t:2, out: t:3, w: 2 }]"}},
        {"CREATE u:1 SET a = <future> { 1 + 2 }, b = 'x'; SELECT * FROM u:1",
         {"[{ a: 3, b: 'x', id: u:1 }]", "[{ a: 3, b: 'x', id: u:1 }]"}},
    };
    for (const query_table::Row& row : rows)
        EXPECT_EQ(run(g.s.ds, row.query), row.responses) << row.query;
}

}  // namespace record_select_query_test
}  // namespace engine::ds
