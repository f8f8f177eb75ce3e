// Records written with CONTENT and REPLACE: the record id goes into the content's `id` however
// the content's keys sort around it, whatever the content reads of the record as it stood, and
// the stages after (field definitions, unique indexes, events, change feeds, the output and its
// permissions) see the record the statement made.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/iam/auth.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "tests/engine/ds/query_table_util.hpp"
#include "tests/engine/ds/stage_test_util.hpp"

namespace engine::ds {
namespace create_content_test {

using query_table::Row;

const Row kRows[] = {
    // Keys on both sides of `id`, and keys it prefixes or that prefix it.
    {"CREATE t:1 CONTENT { z: 2, a: 1, i: 3, ic: 4, idx: 5, id0: 6 }",
     {"[{ a: 1, i: 3, ic: 4, id: t:1, id0: 6, idx: 5, z: 2 }]"}},
    {"CREATE t:2 CONTENT {}; CREATE t:3 CONTENT { a: { id: 5 } }",
     {"[{ id: t:2 }]", "[{ a: { id: 5 }, id: t:3 }]"}},
    // The content reads the record as it stood: a new one holds its id alone.
    {"CREATE t:4 CONTENT { me: id, this: $this, gone: missing, n: 1 + 1 }",
     {"[{ id: t:4, me: t:4, n: 2, this: { id: t:4 } }]"}},
    {"UPDATE t:1 REPLACE { was: a, me: id, b: 1 }", {"[{ b: 1, id: t:1, me: t:1, was: 1 }]"}},
    // An id given in the content: the record's own, its key, NONE, or another record's.
    {"CREATE t:5 CONTENT { id: t:5, a: 1 }; CREATE t:6 CONTENT { id: 6 }; "
     "CREATE t:7 CONTENT { id: NONE, a: 1 }",
     {"[{ a: 1, id: t:5 }]", "[{ id: t:6 }]", "[{ a: 1, id: t:7 }]"}},
    {"CREATE t:8 CONTENT { id: t:9 }; CREATE t:8 CONTENT { id: 'x' }",
     {"Found t:9 for the `id` field, but a specific record has been specified",
      "Found 'x' for the `id` field, but a specific record has been specified"}},
    // A table and a generated key: a given id names the record, NONE or none leaves it new.
    {"CREATE t CONTENT { id: 'given', a: 1 }; "
     "RETURN (CREATE t CONTENT { id: NONE, a: 2 })[0].{ a, t: record::tb(id), n: "
     "string::len(record::id(id)) }; "
     "RETURN (CREATE t CONTENT { idx: 3, i: 4 }).map(|$r| $r.keys())",
     {"[{ a: 1, id: t:given }]", "{ a: 2, n: 20, t: 't' }", "[['i', 'id', 'idx']]"}},
    {"CREATE t:10 CONTENT 5; CREATE t:10 CONTENT [{ a: 1 }]",
     {"Can not use 5 in a CONTENT clause", "Can not use [{ a: 1 }] in a CONTENT clause"}},
    // What was stored is what came out.
    {"SELECT * FROM t:1, t:4, t:5, t:given",
     {"[{ b: 1, id: t:1, me: t:1, was: 1 }, { id: t:4, me: t:4, n: 2, this: { id: t:4 } }, "
      "{ a: 1, id: t:5 }, { a: 1, id: t:given }]"}},
};

// Definitions of the table `f`, which the records below meet.
const Row kDefined[] = {
    {"DEFINE FIELD d ON f DEFAULT 'dflt'; DEFINE FIELD n ON f TYPE int VALUE $value + 1; "
     "DEFINE INDEX u ON f FIELDS u UNIQUE; "
     "DEFINE EVENT e ON f WHEN $event = 'CREATE' THEN (CREATE log CONTENT { of: $after.id, "
     "after: $after, before: $before })",
     {"NONE", "NONE", "NONE", "NONE"}},
    {"CREATE f:1 CONTENT { n: 1, u: 1 }; CREATE f:2 CONTENT { n: 2, u: 1 }; "
     "CREATE f:3 CONTENT { id: f:3, d: 'mine', n: 3, u: 3 }",
     {"[{ d: 'dflt', id: f:1, n: 2, u: 1 }]",
      "Database index `u` already contains 1, with record `f:1`",
      "[{ d: 'mine', id: f:3, n: 4, u: 3 }]"}},
    {"SELECT after, before, of FROM log ORDER BY of",
     {"[{ after: { d: 'dflt', id: f:1, n: 2, u: 1 }, before: NONE, of: f:1 }, "
      "{ after: { d: 'mine', id: f:3, n: 4, u: 3 }, before: NONE, of: f:3 }]"}},
    // An event of a record that changes the table's definitions: the stages after it (the
    // change feed) and the next record follow the change.
    {"DEFINE EVENT feed ON f WHEN $after.u = 10 THEN { DEFINE FIELD x ON f VALUE 'x'; ALTER "
     "TABLE f CHANGEFEED 1h }; "
     "BEGIN; CREATE f:10 CONTENT { n: 0, u: 10 }; CREATE f:11 CONTENT { n: 0, u: 11 }; COMMIT; "
     "SHOW CHANGES FOR TABLE f SINCE 0",
     {"NONE", "[{ d: 'dflt', id: f:10, n: 1, u: 10 }]",
      "[{ d: 'dflt', id: f:11, n: 1, u: 11, x: 'x' }]",
      "[{ changes: [{ define_table: { name: 'f' } }, { update: { d: 'dflt', id: f:10, n: 1, u: 10 "
      "} }, { update: { d: 'dflt', id: f:11, n: 1, u: 11, x: 'x' } }], versionstamp: 65536 }]"}},
};

class CreateContent : public stage_test::StageTest {};

TEST_F(CreateContent, TheRecordIdJoinsTheContent) {
    for (const Row& row : kRows) EXPECT_EQ(run(row.query), row.responses) << row.query;
}

TEST_F(CreateContent, LaterStagesSeeTheRecordTheStatementMade) {
    for (const Row& row : kDefined) EXPECT_EQ(run(row.query), row.responses) << row.query;
}

// A record user sees the created record as the field permissions let it, and what it may not
// see is stored all the same.
TEST_F(CreateContent, TheOutputKeepsToTheFieldPermissions) {
    for (const std::string& r :
         run("DEFINE TABLE p PERMISSIONS FULL; DEFINE FIELD hidden ON p PERMISSIONS FOR select "
             "NONE; DEFINE FIELD shown ON p PERMISSIONS FULL"))
        ASSERT_EQ(r, "NONE");
    ds.with_auth_enabled(true);
    iam::Session user;
    user.ns = "n";
    user.db = "d";
    user.au = std::make_shared<const sql::Auth>(sql::Auth{
        iam::make_actor("person:1", {}, sql::Level{sql::Level::Record{"n", "d", "person:1"}})});
    EXPECT_EQ(query_table::run(ds, "CREATE p:1 CONTENT { hidden: 1, shown: 2, other: 3 }", user),
              (std::vector<std::string>{"[{ id: p:1, other: 3, shown: 2 }]"}));
    ds.with_auth_enabled(false);
    EXPECT_EQ(last("SELECT * FROM p:1"), "[{ hidden: 1, id: p:1, other: 3, shown: 2 }]");
}

}  // namespace create_content_test
}  // namespace engine::ds
