// What a record user reaches through graph steps, record links, FETCH, recursion, reference
// lists and defined functions: never a record that its table's permissions hide from them.
// Hidden tables: `secret` (PERMISSIONS NONE), the edge table `hid` (NONE), and `seen`, whose
// rows show only when open.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/iam/auth.hpp"
#include "engine/key/database/fc.hpp"
#include "engine/key/table/fd.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/statements/define.hpp"
#include "tests/engine/ds/query_table_util.hpp"
#include "tests/engine/ds/stage_test_util.hpp"
#include "tests/engine/kvs/tx_test_util.hpp"

namespace engine::ds {
namespace hidden_records_query_test {

using query_table::Row;

constexpr const char* kTables[] = {
    "DEFINE TABLE person PERMISSIONS FULL",
    "DEFINE TABLE knows PERMISSIONS FULL",
    "DEFINE TABLE secret PERMISSIONS NONE",
    "DEFINE TABLE hid PERMISSIONS NONE",
    "DEFINE TABLE seen PERMISSIONS FOR select WHERE open = true",
};

// Written straight into the catalogue: DEFINE FUNCTION and DEFINE FIELD do not run here.
constexpr const char* kDefinitions[] = {
    "DEFINE FUNCTION fn::peek() { RETURN SELECT VALUE v FROM secret }",
    "DEFINE FUNCTION fn::follow($p: record) { $p->knows->?.v }",
    "DEFINE FIELD to ON secret TYPE option<record<person>> REFERENCE",
    "DEFINE FIELD refs ON person TYPE references",
};

constexpr const char* kFixture =
    "CREATE person:1 SET name = 'ann', s = secret:1, ss = [secret:1, seen:1, seen:2]; "
    "CREATE person:2 SET name = 'bob'; "
    "CREATE secret:1 SET v = 'hidden', to = person:1; "
    "CREATE seen:1 SET open = true, v = 'open'; CREATE seen:2 SET open = false, v = 'closed'; "
    "RELATE person:1->knows:a->secret:1; RELATE person:1->hid:h->person:2; "
    "RELATE person:1->knows:c->seen:1; RELATE person:1->knows:d->seen:2";

const Row kRows[] = {
    // Graph steps: a hidden edge table hides what lies behind it, a hidden target table its
    // records, and a row permission the rows it refuses.
    {"SELECT VALUE ->hid->person FROM person:1; SELECT VALUE ->hid FROM person:1",
     {"[[]]", "[[]]"}},
    {"SELECT VALUE ->knows->? FROM person:1; SELECT VALUE ->knows->?.v FROM person:1",
     {"[[seen:1]]", "[['open']]"}},
    {"SELECT VALUE ->knows->(secret WHERE v = 'hidden') FROM person:1", {"[[]]"}},
    // Record links read the record as a SELECT would.
    {"SELECT VALUE s.v FROM person:1; SELECT VALUE ss.v FROM person:1; RETURN secret:1.*",
     {"[NONE]", "[[NONE, 'open', NONE]]", "NONE"}},
    // FETCH replaces a hidden record's id with nothing.
    {"SELECT s, ss FROM person:1 FETCH s, ss",
     {"[{ s: NONE, ss: [NONE, { id: seen:1, open: true, v: 'open' }, NONE] }]"}},
    {"SELECT ->knows->? AS k FROM person:1 FETCH k",
     {"[{ k: [{ id: seen:1, open: true, v: 'open' }] }]"}},
    {"RETURN { a: person:1 } FETCH a->hid->person", {"{ a: [] }"}},
    // Recursion walks only what each step may read.
    {"RETURN person:1.{1..3+collect}(->knows->?); RETURN person:1.{1..2+collect}(.ss)",
     {"[seen:1]", "[secret:1, seen:1, seen:2]"}},
    // Read through a reference list, the record pointing here keeps its contents hidden.
    {"SELECT VALUE refs.v FROM person:1", {"[[NONE]]"}},
    // A defined function runs with no more rights than its caller.
    {"RETURN fn::peek(); RETURN fn::follow(person:1)", {"[]", "['open']"}},
};

class HiddenRecords : public stage_test::StageTest {
  protected:
    void SetUp() override {
        for (const char* text : kTables) define(text);
        ds.with_capabilities(sql::Capabilities().allow_experimental(
            sql::Targets::some({std::string(sql::kExperimentalRecordReferences)})));
        auto tx = ds.transaction(true, LockKind::Optimistic).value();
        for (const char* text : kDefinitions) {
            const auto q = syn::parse_with_capabilities(text, ds.capabilities()).value();
            const auto& def = std::get<sql::DefineStatement>(q.statements.at(0).v);
            if (const auto* fn = std::get_if<sql::DefineFunctionStatement>(&def.v)) {
                sql::DefineFunctionStatement f = *fn;
                // What a definer with every right leaves behind.
                f.auth_limit = sql::AuthLimit{sql::Level{sql::Level::Root{}}, sql::Role::Owner};
                ASSERT_TRUE(tx->set(key::database::Fc({"n", "d"}, f.name), tx_test::stored(f)));
            } else {
                const auto& fd = std::get<sql::DefineFieldStatement>(def.v);
                ASSERT_TRUE(tx->set(key::table::Fd({"n", "d", fd.what}, sql::to_text(fd.name)),
                                    tx_test::stored(fd)));
            }
        }
        ASSERT_TRUE(tx->commit());
        for (const std::string& r : run(kFixture))
            ASSERT_EQ(r.find("rror"), std::string::npos) << r;
        ds.with_auth_enabled(true);
    }

    static iam::Session record_user() {
        iam::Session s;
        s.ns = "n";
        s.db = "d";
        s.au = std::make_shared<const sql::Auth>(sql::Auth{
            iam::make_actor("person:1", {}, sql::Level{sql::Level::Record{"n", "d", "person:1"}})});
        return s;
    }
};

TEST_F(HiddenRecords, StayHiddenWhateverPathReachesThem) {
    for (const Row& row : kRows)
        EXPECT_EQ(query_table::run(ds, row.query, record_user()), row.responses) << row.query;
}

// A field its permission hides from some rows is absent there, and sorts first: an index on it
// gives those rows at their values' places, so the rows up to a LIMIT are those of the sort.
TEST_F(HiddenRecords, AFieldHiddenFromSomeRowsSortsAsTheRowsHoldIt) {
    define("DEFINE TABLE ot PERMISSIONS FULL");
    const auto q =
        syn::parse_with_capabilities(
            "DEFINE FIELD a ON ot PERMISSIONS FOR select WHERE open = true", ds.capabilities())
            .value();
    const auto& fd =
        std::get<sql::DefineFieldStatement>(std::get<sql::DefineStatement>(q.statements.at(0).v).v);
    auto tx = ds.transaction(true, LockKind::Optimistic).value();
    ASSERT_TRUE(tx->set(key::table::Fd({"n", "d", "ot"}, "a"), tx_test::stored(fd)));
    ASSERT_TRUE(tx->commit());
    ds.with_auth_enabled(false);
    for (const std::string& r :
         run("DEFINE INDEX ia ON ot FIELDS a; CREATE ot:1 SET a = 1, open = true; "
             "CREATE ot:2 SET a = 2, open = false; CREATE ot:3 SET a = 3, open = true"))
        ASSERT_EQ(r.find("rror"), std::string::npos) << r;
    ds.with_auth_enabled(true);
    for (const char* tail : {"LIMIT 1", "LIMIT 2", "DESC LIMIT 1", "DESC LIMIT 1 START 2"}) {
        const std::string indexed = fmt::format("SELECT * FROM ot ORDER BY a {}", tail);
        EXPECT_EQ(
            query_table::run(ds, indexed, record_user()),
            query_table::run(ds, fmt::format("SELECT * FROM ot WITH NOINDEX ORDER BY a {}", tail),
                             record_user()))
            << indexed;
    }
    EXPECT_EQ(query_table::run(ds, "SELECT * FROM ot ORDER BY a LIMIT 1", record_user()),
              std::vector<std::string>{"[{ id: ot:2, open: false }]"});
    // Read whole by the root, the field is in every row, and its index serves the order.
    ds.with_auth_enabled(false);
    EXPECT_NE(run("SELECT * FROM ot ORDER BY a LIMIT 1 EXPLAIN FULL").back().find("CancelOnLimit"),
              std::string::npos);
}

}  // namespace hidden_records_query_test
}  // namespace engine::ds
