// A query run with `stored_rows` may give the rows of its plain `SELECT *` statements as the
// records' stored bytes. Read back as the values they decode to, its answers must be what the
// same query gives without it: the second source. Both run over generated records of every
// kind of value (edges with their metadata, stored futures, nested data), and statements whose
// clauses, targets or nesting must keep their rows as values.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/exe/stack.hpp"
#include "engine/iam/auth.hpp"
#include "engine/revision/value.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/ds/generated_records_util.hpp"
#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds {
namespace stored_rows_query_test {

using generated_records::create;
using generated_records::seeds;
using query_table::in_test_db;

struct Answers {
    std::vector<std::string> shown;
    // Rows that came as stored bytes.
    size_t stored = 0;
};

// `text` run with or without stored rows, each answer shown with its stored rows (the
// statement's own rows, at its top level) read back as the values they decode to.
Answers run(const Datastore& ds, const std::string& text, bool stored_rows,
            const iam::Session& session = in_test_db()) {
    Answers out;
    const Result<sql::Query> query = syn::parse(text);
    if (!query) {
        out.shown.push_back("parse failed: " + query.error().message());
        return out;
    }
    Result<std::vector<dbs::Response>> r = exe::run_on_big_stack(
        [&] { return ds.process(*query, session, std::nullopt, nullptr, true, stored_rows); });
    if (!r) {
        out.shown.push_back("call failed: " + r.error().message());
        return out;
    }
    for (dbs::Response& resp : *r) {
        if (!resp.result) {
            out.shown.push_back(resp.result.error().message());
            continue;
        }
        sql::Value& v = *resp.result;
        const auto read_back = [&](sql::Value& row) {
            const auto* bytes = row.get_if<sql::Bytes>();
            if (bytes == nullptr) return;
            ++out.stored;
            std::vector<revision::PlainMember> members;
            EXPECT_TRUE(revision::read_plain_members(bytes->data, members))
                << text << ": stored bytes of a record not in the plain form";
            sql::Value decoded;
            bool plain = false;
            ASSERT_TRUE(revision::read_value_into(bytes->data, decoded, plain).has_value());
            EXPECT_TRUE(plain) << text;
            row = std::move(decoded);
        };
        if (sql::Array* rows = v.array())
            for (sql::Value& row : rows->items) read_back(row);
        else
            read_back(v);
        out.shown.push_back(v.to_string());
    }
    return out;
}

struct Generated {
    explicit Generated(unsigned seed) : seed(seed) {
        std::mt19937 rng(seed);
        std::string fixture = generated_records::fixture(rng, 16);
        fixture += create(rng, "t", "abc") + create(rng, "t", "zz");
        query_table::load_fixture(s.ds, fixture);
    }

    // The stored rows read back give what the values give; the count of stored rows.
    size_t expect_same(const std::string& text, const iam::Session& session = in_test_db()) const {
        const Answers stored = run(s.ds, text, true, session);
        const Answers values = run(s.ds, text, false, session);
        EXPECT_EQ(values.stored, 0u) << text;
        EXPECT_EQ(stored.shown, values.shown)
            << text << " (seed " << seed << ", QVR_ORACLE_SEED=" << seed << " reruns it)";
        return stored.stored;
    }

    unsigned seed;
    query_table::Store s;
};

TEST(StoredRows, ReadBackGiveWhatTheValuesGive) {
    for (const unsigned seed : seeds()) {
        const Generated g(seed);
        // The plain scans of a table and of a range give their plain records as bytes.
        size_t stored = 0;
        for (const char* text : {"SELECT * FROM t", "SELECT * FROM t:1..9", "SELECT * FROM t:5..",
                                 "SELECT * FROM t LIMIT 3 START 2", "SELECT * FROM t TIMEOUT 5s",
                                 "SELECT * FROM t PARALLEL", "SELECT * FROM t, e",
                                 "SELECT * FROM ONLY t LIMIT 1", "SELECT * FROM t:1..9 LIMIT 2",
                                 "SELECT * FROM t; SELECT * FROM e; SELECT * FROM nowhere"})
            stored += g.expect_same(text);
        EXPECT_GT(stored, 0u) << "seed " << seed;
        // Clauses that decide on, order, reshape or fetch the rows, nesting, one record read
        // alone, writes: their rows stay values, and are the same.
        for (const char* text :
             {"SELECT * FROM t WHERE f1 != NONE", "SELECT * FROM t ORDER BY f2",
              "SELECT * FROM t SPLIT f3", "SELECT * FROM t FETCH f4", "SELECT * OMIT f1 FROM t",
              "SELECT f1 FROM t", "SELECT VALUE f2 FROM t", "SELECT * FROM t:1",
              "SELECT * FROM (SELECT * FROM t)", "RETURN (SELECT * FROM t)",
              "SELECT *, (SELECT * FROM t:1..3) AS sub FROM t:4",
              "LET $x = SELECT * FROM t; RETURN $x", "SELECT * FROM t EXPLAIN",
              "SELECT * FROM t TEMPFILES", "UPDATE t:1..3 SET g = 1",
              "SELECT count() FROM t GROUP ALL", "SELECT * FROM t WITH NOINDEX WHERE f1 = 1"})
            EXPECT_EQ(g.expect_same(text), 0u) << text << " (seed " << seed << ")";
        // In a transaction, after its own writes.
        g.expect_same("BEGIN; UPDATE t:3 SET w = 'new'; SELECT * FROM t; COMMIT");
    }
}

TEST(StoredRows, RecordsReadUnderPermissionsStayValues) {
    Generated g(1);
    const iam::Session user = generated_records::record_user(g.s.ds);
    EXPECT_EQ(g.expect_same("SELECT * FROM t", user), 0u);
    EXPECT_EQ(g.expect_same("SELECT * FROM e", user), 0u);
}

}  // namespace stored_rows_query_test
}  // namespace engine::ds
