// A write whose record the clean-up changes (an undefined field cut, a NONE member dropped) is
// judged as the next bare UPDATE of the record would judge it, whatever its clauses call or
// read: a defined function that only computes, a read through a record link, a future the
// record holds are judged; a clause that meets an effect (a write, a permission or a future
// that writes) stands as the write's own field stage computed it, and has that effect once.
// Checked over every writing statement kind, by root and by a record user.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/iam/auth.hpp"
#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds::judged_write {
namespace {

using query_table::load_fixture;
using query_table::run;

iam::Session root() {
    return query_table::in_test_db();
}

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string joined(const Fields& fields, const char* sep) {
    std::string out;
    for (const auto& [k, v] : fields) out += (out.empty() ? "" : ", ") + k + sep + v;
    return out;
}

// A writing statement of the record `t:<id>` with `fields`, and what it needs stored before it.
struct Kind {
    const char* name;
    bool needs_record;  // made as `CREATE t:<id>` by root before the write
    std::string (*write)(int id, const Fields&);
};

const Kind kKinds[] = {
    {"CREATE SET", false,
     [](int id, const Fields& f) {
         return fmt::format("CREATE t:{} SET {}", id, joined(f, " = "));
     }},
    {"CREATE CONTENT", false,
     [](int id, const Fields& f) {
         return fmt::format("CREATE t:{} CONTENT {{ {} }}", id, joined(f, ": "));
     }},
    {"INSERT", false,
     [](int id, const Fields& f) {
         return fmt::format("INSERT INTO t {{ id: {}, {} }}", id, joined(f, ": "));
     }},
    {"UPSERT", false,
     [](int id, const Fields& f) {
         return fmt::format("UPSERT t:{} SET {}", id, joined(f, " = "));
     }},
    {"RELATE", false,
     [](int id, const Fields& f) {
         return fmt::format("RELATE x:1->t:{}->x:2 SET {}", id, joined(f, " = "));
     }},
    {"UPDATE", true,
     [](int id, const Fields& f) {
         return fmt::format("UPDATE t:{} SET {}", id, joined(f, " = "));
     }},
    {"UPSERT of a record", true,
     [](int id, const Fields& f) {
         return fmt::format("UPSERT t:{} MERGE {{ {} }}", id, joined(f, ": "));
     }},
    {"INSERT ON DUPLICATE KEY UPDATE", true,
     [](int id, const Fields& f) {
         return fmt::format("INSERT INTO t {{ id: {} }} ON DUPLICATE KEY UPDATE {}", id,
                            joined(f, " = "));
     }},
};

// The record a kind writes in a store shared by all kinds.
int id_of(const Kind& kind) {
    return static_cast<int>(&kind - kKinds) + 1;
}

// The records the kinds that write a stored one need.
std::string records_needed() {
    std::string out;
    for (const Kind& kind : kKinds)
        if (kind.needs_record) out += fmt::format("CREATE t:{};", id_of(kind));
    return out;
}

const char* const kCommon =
    "DEFINE FUNCTION fn::same($v: any) { RETURN $v }; "
    "DEFINE TABLE p PERMISSIONS FOR select WHERE fn::same(true); "
    "CREATE p:1 SET name = 'abcd', later = <future> { fn::same('abcd') }; ";

// A road by which the record a write stores differs from what its field stage judged: the
// schema without the clause that judges it, that clause, and the fields written.
struct Road {
    const char* name;
    const char* schema;
    const char* clause;
    Fields fields;
};

const Road kRoads[] = {
    // A NONE member dropped: `{ y: NONE }` is stored as `{}`.
    {"a NONE member dropped",
     "DEFINE TABLE t TYPE ANY SCHEMAFULL PERMISSIONS FULL; "
     "DEFINE FIELD o ON t FLEXIBLE TYPE option<object>",
     "DEFINE FIELD OVERWRITE o ON t FLEXIBLE TYPE option<object> ASSERT $value != {}",
     {{"o", "{ y: NONE }"}}},
    {"a NONE member dropped, schemaless",
     "DEFINE TABLE t TYPE ANY PERMISSIONS FULL",
     "DEFINE FIELD o ON t ASSERT $value != {}",
     {{"o", "{ y: NONE }"}}},
    {"a NONE member dropped under a nested definition",
     "DEFINE TABLE t TYPE ANY SCHEMAFULL PERMISSIONS FULL; DEFINE FIELD o ON t FLEXIBLE TYPE "
     "option<object>; "
     "DEFINE FIELD n ON t TYPE option<int>",
     "DEFINE FIELD OVERWRITE n ON t TYPE option<int> ASSERT object::len($this.o) > 1",
     {{"o", "{ y: NONE, z: 1 }"}, {"n", "1"}}},
    // A future the record holds, beside a DEFAULT ALWAYS under a parent the clean-up cuts.
    {"a future in the record",
     "DEFINE TABLE t TYPE ANY SCHEMAFULL PERMISSIONS FULL; "
     "DEFINE FIELD at ON t VALUE <future> { 1 }; "
     "DEFINE FIELD a.y ON t TYPE option<int>",
     "DEFINE FIELD OVERWRITE a.y ON t TYPE option<int> DEFAULT ALWAYS 7 ASSERT $value != 7",
     {{"a", "{ y: 1 }"}}},
    // Defined functions that only compute, under a parent the clean-up cuts.
    {"a VALUE calling a defined function",
     "DEFINE TABLE t TYPE ANY SCHEMAFULL PERMISSIONS FULL; "
     "DEFINE FIELD o.y ON t TYPE option<string>; "
     "DEFINE FIELD n ON t TYPE option<int>",
     "DEFINE FIELD OVERWRITE n ON t TYPE option<int> VALUE fn::same($value) "
     "ASSERT string::len($this.o.y ?? '') > 3",
     {{"o", "{ y: 'abcd' }"}, {"n", "1"}}},
    {"an ASSERT calling a defined function",
     "DEFINE TABLE t TYPE ANY SCHEMAFULL PERMISSIONS FULL; "
     "DEFINE FIELD o.y ON t TYPE option<string>; "
     "DEFINE FIELD n ON t TYPE option<int>",
     "DEFINE FIELD OVERWRITE n ON t TYPE option<int> "
     "ASSERT fn::same(string::len($this.o.y ?? '') > 3)",
     {{"o", "{ y: 'abcd' }"}, {"n", "1"}}},
    {"a DEFAULT ALWAYS calling a defined function",
     "DEFINE TABLE t TYPE ANY SCHEMAFULL PERMISSIONS FULL; DEFINE FIELD a.y ON t TYPE option<int>",
     "DEFINE FIELD OVERWRITE a.y ON t TYPE option<int> DEFAULT ALWAYS fn::same(7) "
     "ASSERT $value != 7",
     {{"a", "{ y: 1 }"}}},
    // Reads through a record link into a table whose permission and future only compute.
    {"a read through a link",
     "DEFINE TABLE t TYPE ANY SCHEMAFULL PERMISSIONS FULL; "
     "DEFINE FIELD o.y ON t TYPE option<string>; "
     "DEFINE FIELD l ON t TYPE option<record<p>>",
     "DEFINE FIELD OVERWRITE l ON t TYPE option<record<p>> ASSERT $this.o.y = $value.name",
     {{"o", "{ y: 'abcd' }"}, {"l", "p:1"}}},
    {"a future read through a link",
     "DEFINE TABLE t TYPE ANY SCHEMAFULL PERMISSIONS FULL; "
     "DEFINE FIELD o.y ON t TYPE option<string>; "
     "DEFINE FIELD l ON t TYPE option<record<p>>",
     "DEFINE FIELD OVERWRITE l ON t TYPE option<record<p>> ASSERT $this.o.y = $value.later",
     {{"o", "{ y: 'abcd' }"}, {"l", "p:1"}}},
};

// Each road, by each statement kind, by root and by a record user: the write answers as the
// next bare UPDATE of the record it leaves answers, where that record is made without the
// judging clause and the clause defined after. An accepted write stays as it is through a
// bare UPDATE and an UPSERT merging nothing.
TEST(JudgedWrite, EveryRoadAnswersAsTheNextBareUpdate) {
    for (const Road& road : kRoads) {
        for (const bool bound : {false, true}) {
            const iam::Session who = bound ? query_table::record_user() : root();
            // The oracle: each record made without the clause, then its next UPDATE.
            query_table::Store plain;
            load_fixture(plain.ds, std::string(kCommon) + road.schema);
            load_fixture(plain.ds, records_needed());
            for (const Kind& kind : kKinds) {
                const std::string write = kind.write(id_of(kind), road.fields);
                const std::string made = query_table::last(plain.ds, write, who);
                ASSERT_TRUE(made.starts_with("[{")) << write << "\n" << made;
            }
            load_fixture(plain.ds, road.clause);

            query_table::Store judged;
            load_fixture(judged.ds, std::string(kCommon) + road.schema);
            load_fixture(judged.ds, records_needed());
            load_fixture(judged.ds, road.clause);
            for (const Kind& kind : kKinds) {
                const std::string write = kind.write(id_of(kind), road.fields);
                SCOPED_TRACE(fmt::format("{} by {}{}: {}", road.name, kind.name,
                                         bound ? " as a record user" : "", write));
                const std::string id = fmt::format("t:{}", id_of(kind));
                const std::string next = query_table::last(plain.ds, "UPDATE " + id, who);
                const std::string got = query_table::last(judged.ds, write, who);
                if (!next.starts_with("[{")) {
                    EXPECT_EQ(got, next);
                    continue;
                }
                ASSERT_TRUE(got.starts_with("[{"))
                    << got << "\nwhere the next UPDATE gave " << next;
                const std::string stored =
                    query_table::last(judged.ds, "SELECT * FROM " + id, root());
                EXPECT_EQ(stored, query_table::last(plain.ds, "SELECT * FROM " + id, root()));
                EXPECT_EQ(query_table::last(judged.ds, "UPDATE " + id, who), stored);
                EXPECT_EQ(query_table::last(judged.ds, "UPSERT " + id + " MERGE {}", who), stored);
            }
        }
    }
}

// The rows as written, each refused with the text its next UPDATE gives.
TEST(JudgedWrite, WhatTheNextUpdateRefusesTheCreateRefuses) {
    query_table::Store s;
    load_fixture(s.ds,
                 "DEFINE FUNCTION fn::same($v: any) { RETURN $v }; "
                 "DEFINE TABLE t2 SCHEMAFULL; DEFINE FIELD o ON t2 FLEXIBLE TYPE object "
                 "ASSERT $value != {}; "
                 "DEFINE TABLE f SCHEMAFULL; DEFINE FIELD at ON f VALUE <future> { 1 }; "
                 "DEFINE FIELD a.y ON f TYPE option<int> DEFAULT ALWAYS 7 ASSERT $value != 7; "
                 "DEFINE TABLE g SCHEMAFULL; DEFINE FIELD o.y ON g TYPE option<string>; "
                 "DEFINE FIELD n ON g VALUE fn::same($value) "
                 "ASSERT string::len($this.o.y ?? '') > 3; "
                 "DEFINE TABLE h SCHEMAFULL; DEFINE FIELD a.y ON h DEFAULT ALWAYS fn::same(7) "
                 "ASSERT $value != 7;");
    const query_table::Row rows[] = {
        {"CREATE t2:1 SET o = { y: NONE }",
         {"Found {  } for field `o`, with record `t2:1`, but field must conform to: $value != "
          "{  }"}},
        {"CREATE t2:1 SET o = { y: NONE, z: 1 }", {"[{ id: t2:1, o: { z: 1 } }]"}},
        {"CREATE f:1 SET a = { y: 1 }",
         {"Found 7 for field `a.y`, with record `f:1`, but field must conform to: $value != 7"}},
        {"CREATE g:1 SET o = { y: 'abcd' }, n = 1",
         {"Found 1 for field `n`, with record `g:1`, but field must conform to: "
          "string::len($this.o.y ?? '') > 3"}},
        // As the same clause without the call answers it.
        {"DEFINE FIELD OVERWRITE n ON g VALUE $value ASSERT string::len($this.o.y ?? '') > 3; "
         "CREATE g:1 SET o = { y: 'abcd' }, n = 1",
         {"NONE",
          "Found 1 for field `n`, with record `g:1`, but field must conform to: "
          "string::len($this.o.y ?? '') > 3"}},
        {"CREATE h:1 SET a = { y: 1 }",
         {"Found 7 for field `a.y`, with record `h:1`, but field must conform to: $value != 7"}},
        {"SELECT * FROM t2, f, h", {"[{ id: t2:1, o: { z: 1 } }]"}},
    };
    for (const auto& row : rows) EXPECT_EQ(run(s.ds, row.query), row.responses) << row.query;
}

// Clauses whose judging meets an effect: a read through a link into a table whose select
// permission writes, or whose record holds a future that writes, and a defined function that
// writes. A write the clean-up changed leaves what the same write left unchanged leaves, by
// each statement kind, as root and as a record user; and the clause stands as the write's own
// stage computed it.
TEST(JudgedWrite, AClauseThatMeetsAnEffectHasItOnceAWrite) {
    const char* const fixture =
        "DEFINE FUNCTION fn::log($k: string) { CREATE logrow SET k = $k; RETURN true }; "
        "DEFINE TABLE logrow PERMISSIONS FULL; "
        "DEFINE TABLE person PERMISSIONS FOR select WHERE fn::log('permission'); "
        "CREATE person:1 SET name = 'ann'; "
        "DEFINE TABLE holder PERMISSIONS FULL; CREATE holder:1 SET later = <future> { IF "
        "fn::log('future') { 'abcd' } }; "
        "DEFINE TABLE t TYPE ANY SCHEMAFULL PERMISSIONS FULL; DEFINE FIELD o ON t FLEXIBLE TYPE "
        "option<object>; "
        "DEFINE FIELD p.q ON t TYPE option<int>; DEFINE FIELD l ON t TYPE option<record>; "
        "DEFINE FIELD n ON t TYPE option<string> VALUE $value; "
        "DELETE logrow;";
    struct Clause {
        const char* name;
        const char* definition;
        const char* link;
        bool root_effect;  // whether root meets the effect too
    };
    const Clause clauses[] = {
        {"a permission that writes", "DEFINE FIELD OVERWRITE n ON t VALUE $this.l.name", "person:1",
         false},
        {"a future that writes", "DEFINE FIELD OVERWRITE n ON t VALUE $this.l.later", "holder:1",
         true},
        {"a function that writes",
         "DEFINE FIELD OVERWRITE n ON t VALUE IF fn::log('function') { 'x' }", "person:1", true},
    };
    // The plain write first, then those the clean-up changes.
    const char* const prunings[] = {"", "p = { q: 1 }", "o = { y: NONE }"};
    const auto logged = [](const Datastore& ds) {
        return query_table::last(ds,
                                 "LET $k = array::sort(SELECT VALUE k FROM logrow); DELETE logrow; "
                                 "RETURN $k",
                                 root());
    };
    for (const Clause& c : clauses) {
        for (const bool bound : {false, true}) {
            const iam::Session who = bound ? query_table::record_user() : root();
            query_table::Store s;
            load_fixture(s.ds, std::string(fixture) + c.definition);
            for (const Kind& kind : kKinds) {
                SCOPED_TRACE(
                    fmt::format("{} by {}{}", c.name, kind.name, bound ? " as a record user" : ""));
                const int id = id_of(kind);
                const std::string rid = fmt::format("t:{}", id);
                const Fields plain = {{"l", c.link}, {"o", "{ y: 1 }"}};
                std::string once;
                std::string kept;
                for (const char* pruned : prunings) {
                    load_fixture(s.ds, "DELETE " + rid);
                    if (kind.needs_record) load_fixture(s.ds, "CREATE " + rid);
                    logged(s.ds);
                    Fields fields = plain;
                    if (*pruned) {
                        const std::string p(pruned);
                        const size_t eq = p.find(" = ");
                        fields.emplace_back(p.substr(0, eq), p.substr(eq + 3));
                    }
                    const std::string write = kind.write(id, fields);
                    const std::string got = query_table::last(s.ds, write, who);
                    ASSERT_TRUE(got.starts_with("[{")) << write << "\n" << got;
                    const std::string marks = logged(s.ds);
                    const std::string n =
                        query_table::last(s.ds, "SELECT VALUE n FROM ONLY " + rid, root());
                    if (!*pruned) {
                        // The plain write, which takes no judging pass, meets the effect.
                        EXPECT_NE(marks == "[]", bound || c.root_effect) << write << "\n" << marks;
                        once = marks;
                        kept = n;
                        continue;
                    }
                    EXPECT_EQ(marks, once) << write;
                    EXPECT_EQ(n, kept) << write;
                }
            }
        }
    }
}

}  // namespace
}  // namespace engine::ds::judged_write
