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
#include "tests/engine/ds/generated_records_util.hpp"
#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds {
namespace record_select_query_test {

using generated_records::seeds;
using query_table::in_test_db;
using query_table::run;

// The record ids read: those made, some that are not there, in a table that is not there, and
// edges.
std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (int i = 0; i < 12; ++i) out.push_back(fmt::format("t:{}", i));
    for (const char* id : {"t:gone", "t:99", "nowhere:1", "e:1", "e:2", "t:⟨x y⟩", "t:['a', 1]"})
        out.push_back(id);
    return out;
}

// A store of records generated from one seed.
struct Generated {
    explicit Generated(unsigned seed) : seed(seed) {
        std::mt19937 rng(seed);
        query_table::load_fixture(s.ds, generated_records::fixture(rng, 12));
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
        g.expect_same("SELECT * FROM {}{}", generated_records::record_user(g.s.ds));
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
