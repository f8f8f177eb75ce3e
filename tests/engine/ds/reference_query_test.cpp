// Record references end to end: REFERENCE fields written by CREATE, UPDATE and DELETE keep the
// reference keys that `references` fields and record::refs read back, and deleting a referenced
// record applies each referring field's ON DELETE strategy.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/iam/auth.hpp"
#include "engine/key/database/tb.hpp"
#include "engine/key/ref/ref.hpp"
#include "engine/key/table/fd.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/statements/define.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/drawn_seed.hpp"
#include "tests/engine/ds/query_table_util.hpp"
#include "tests/engine/kvs/tx_test_util.hpp"

namespace engine::ds {
namespace reference_query_test {

using query_table::load_fixture;
using query_table::Row;
using query_table::run;
using Lines = std::vector<std::string>;

// Field definitions as DEFINE FIELD would store them: one referring table per ON DELETE
// strategy, an array of references with its element definition, and the reading side on
// `person`.
constexpr const char* kDefinitions[] = {
    "DEFINE FIELD to ON rej TYPE option<record> REFERENCE ON DELETE REJECT",
    "DEFINE FIELD to ON cas TYPE option<record> REFERENCE ON DELETE CASCADE",
    "DEFINE FIELD to ON person TYPE option<record<cas>> REFERENCE ON DELETE CASCADE",
    "DEFINE FIELD to ON ign TYPE option<record<person>> REFERENCE ON DELETE IGNORE",
    "DEFINE FIELD to ON uns TYPE option<record<person>> REFERENCE ON DELETE UNSET",
    "DEFINE FIELD tags ON uns TYPE option<array<record<person>>> REFERENCE ON DELETE UNSET",
    "DEFINE FIELD tags[*] ON uns TYPE record<person> REFERENCE ON DELETE UNSET",
    "DEFINE FIELD to ON thn TYPE option<record<person>> REFERENCE ON DELETE THEN "
    "{ LET $note = note; CREATE log SET gone = $reference, note = $note }",
    "DEFINE FIELD all_refs ON person TYPE references",
    "DEFINE FIELD from_uns ON person TYPE references<uns>",
    "DEFINE FIELD uns_to ON person TYPE references<uns, to>",
    "DEFINE FIELD uns_tags ON person TYPE references<uns, tags>",
    "DEFINE FIELD uns_tag ON person TYPE references<uns, tags[*]>",
};

sql::Capabilities refs_allowed() {
    return sql::Capabilities().allow_experimental(
        sql::Targets::some({std::string(sql::kExperimentalRecordReferences)}));
}

// Stores the definitions in `ds` through the stored-definition writers.
void store_definitions(const Datastore& ds, const std::vector<std::string>& definitions) {
    auto tx = ds.transaction(true, LockKind::Optimistic).value();
    for (const std::string& text : definitions) {
        const auto q = syn::parse_with_capabilities(text, refs_allowed()).value();
        const auto& fd = std::get<sql::DefineFieldStatement>(
            std::get<sql::DefineStatement>(q.statements.at(0).v).v);
        ASSERT_TRUE(tx->set(key::table::Fd({"test", "test", fd.what}, sql::to_text(fd.name)),
                            tx_test::stored(fd)));
    }
    ASSERT_TRUE(tx->commit());
}

template <size_t N>
void store_definitions(const Datastore& ds, const char* const (&definitions)[N]) {
    store_definitions(ds, std::vector<std::string>(std::begin(definitions), std::end(definitions)));
}

void copy_definitions(const Datastore& ds) {
    store_definitions(ds, kDefinitions);
}

class References : public ::testing::Test {
  protected:
    void SetUp() override {
        s.ds.with_capabilities(refs_allowed());
        copy_definitions(s.ds);
        load_fixture(s.ds, "CREATE person:1, person:2, person:3");
    }
    query_table::Store s;
};

// Runs each step in order on the one store, checking every response.
void run_steps(const Datastore& ds, std::initializer_list<Row> steps) {
    for (const Row& step : steps) EXPECT_EQ(run(ds, step.query), step.responses) << step.query;
}

constexpr const char* kReadBack =
    "SELECT all_refs, from_uns, uns_to, uns_tags, uns_tag FROM person:1, person:2";

TEST_F(References, WritesOfReferringRecordsKeepTheKeysThatReadsFind) {
    run_steps(
        s.ds,
        {
            {"CREATE uns:1 SET to = person:1, tags = [person:1, person:2] RETURN NONE; "
             "CREATE ign:1 SET to = person:1 RETURN NONE",
             {"[]", "[]"}},
            // An array field named without its elements finds the references its elements
            // hold, as the element path does.
            {kReadBack,
             {"[{ all_refs: [ign:1, uns:1], from_uns: [uns:1], uns_tag: [uns:1], "
              "uns_tags: [uns:1], uns_to: [uns:1] }, { all_refs: [uns:1], from_uns: [uns:1], "
              "uns_tag: [uns:1], uns_tags: [uns:1], uns_to: [] }]"}},
            // record::refs keeps one entry per reference, so uns:1 comes twice.
            {"RETURN record::refs(person:1); RETURN record::refs(person:1, 'uns'); "
             "RETURN record::refs(person:1, 'uns', 'tags'); "
             "RETURN record::refs(person:1, 'uns', 'tags[*]'); "
             "RETURN record::refs(person:1, 'ign', 'to'); RETURN person:2.refs('uns', 'to')",
             {"[ign:1, uns:1, uns:1]", "[uns:1, uns:1]", "[uns:1]", "[uns:1]", "[ign:1]", "[]"}},
            // A reference moved to another record, and an element dropped from the array.
            {"UPDATE uns:1 SET to = person:2, tags = [person:2] RETURN NONE", {"[]"}},
            {kReadBack,
             {"[{ all_refs: [ign:1], from_uns: [], uns_tag: [], uns_tags: [], uns_to: [] }, "
              "{ all_refs: [uns:1], from_uns: [uns:1], uns_tag: [uns:1], uns_tags: [uns:1], "
              "uns_to: [uns:1] }]"}},
            {"RETURN record::refs(person:2)", {"[uns:1, uns:1]"}},
            // Unsetting a field and deleting a referring record take their keys away.
            {"UPDATE uns:1 UNSET to RETURN NONE; DELETE ign:1", {"[]", "[]"}},
            {"RETURN [record::refs(person:1), record::refs(person:2)]", {"[[], [uns:1]]"}},
            {"DELETE uns:1; RETURN record::refs(person:2)", {"[]", "[]"}},
        });
}

struct DeleteCase {
    const char* name;
    const char* referring;        // writes the records that point at person:1
    const char* deletion;         // and what DELETE person:1 answers
    std::vector<Row> afterwards;  // both sides, seen after the deletion
};

const DeleteCase kDeleteCases[] = {
    {"REJECT",
     "CREATE rej:1 SET to = person:1",
     "Cannot delete `person:1` as it is referenced by `rej:1` with an ON DELETE REJECT clause",
     {{"SELECT * FROM rej; SELECT VALUE id FROM person:1; RETURN record::refs(person:1)",
       {"[{ id: rej:1, to: person:1 }]", "[person:1]", "[rej:1]"}}}},
    {"CASCADE",
     "CREATE cas:1 SET to = person:1; CREATE cas:2 SET to = person:2",
     "[]",
     {{"SELECT VALUE id FROM cas; SELECT VALUE id FROM person",
       {"[cas:2]", "[person:2, person:3]"}}}},
    // Records that cascade into each other end once each is gone.
    {"CASCADE in a cycle",
     "CREATE cas:1 SET to = person:1; UPDATE person:1 SET to = cas:1",
     "[]",
     {{"SELECT VALUE id FROM cas; SELECT VALUE id FROM person", {"[]", "[person:2, person:3]"}}}},
    // A refusal further down the cascade keeps every record of it.
    {"CASCADE into REJECT",
     "CREATE cas:1 SET to = person:1; CREATE rej:1 SET to = cas:1",
     "An error occured while updating references for `person:1`: Cannot delete `cas:1` as it "
     "is referenced by `rej:1` with an ON DELETE REJECT clause",
     {{"SELECT VALUE id FROM cas; SELECT VALUE id FROM person:1; RETURN record::refs(person:1)",
       {"[cas:1]", "[person:1]", "[cas:1]"}}}},
    {"IGNORE",
     "CREATE ign:1 SET to = person:1",
     "[]",
     // The referring record keeps its dangling id; a record made again under the same id
     // starts without references.
     {{"SELECT * FROM ign; CREATE person:1 RETURN NONE; RETURN record::refs(person:1)",
       {"[{ id: ign:1, to: person:1 }]", "[]", "[]"}}}},
    {"UNSET",
     "CREATE uns:1 SET to = person:1, tags = [person:2, person:1, person:3, person:1]",
     "[]",
     {{"SELECT * FROM uns; RETURN [record::refs(person:2), record::refs(person:3)]",
       {"[{ id: uns:1, tags: [person:2, person:3] }]", "[[uns:1], [uns:1]]"}}}},
    {"THEN",
     "CREATE thn:1 SET to = person:1, note = 'n'",
     "[]",
     {{"SELECT gone, note FROM log; SELECT * FROM thn",
       {"[{ gone: person:1, note: 'n' }]", "[{ id: thn:1, note: 'n', to: person:1 }]"}}}},
};

TEST_F(References, DeletingAReferencedRecordAppliesTheReferringFieldsStrategy) {
    for (const DeleteCase& c : kDeleteCases) {
        SCOPED_TRACE(c.name);
        query_table::Store fresh;
        fresh.ds.with_capabilities(s.ds.capabilities());
        copy_definitions(fresh.ds);
        load_fixture(fresh.ds, std::string("CREATE person:1, person:2, person:3; ") + c.referring);
        EXPECT_EQ(run(fresh.ds, "DELETE person:1"), Lines{c.deletion});
        for (const Row& r : c.afterwards) EXPECT_EQ(run(fresh.ds, r.query), r.responses) << r.query;
    }
}

// Record ids that differ only in the forms of their numbers are other records (person:[1] and
// person:[1f] have keys of their own): a reference moved to one of them moves its key.
TEST_F(References, AReferenceMovedToAnotherFormOfTheIdMovesItsKey) {
    run_steps(s.ds,
              {
                  {"CREATE person:[1], person:[1f] RETURN NONE; CREATE rej:1 SET to = person:[1] "
                   "RETURN NONE; CREATE uns:1 SET tags = [person:[1], person:2] RETURN NONE",
                   {"[]", "[]", "[]"}},
                  {"UPDATE rej:1 SET to = person:[1f] RETURN NONE; UPDATE uns:1 SET tags = "
                   "[person:[1f], person:2] RETURN NONE",
                   {"[]", "[]"}},
                  {"RETURN [record::refs(person:[1]), record::refs(person:[1f])]",
                   {"[[], [rej:1, uns:1]]"}},
                  // Nothing refers to the first any longer.
                  {"DELETE person:[1] RETURN VALUE $before.id", {"[person:[1]]"}},
                  {"DELETE person:[1f]",
                   {"Cannot delete `person:[1f]` as it is referenced by `rej:1` with an ON DELETE "
                    "REJECT clause"}},
              });
}

TEST_F(References, TheCapabilityGatesBothTheKeysAndTheReads) {
    s.ds.with_capabilities(sql::Capabilities());
    run_steps(s.ds,
              {{"CREATE ign:1 SET to = person:1 RETURN NONE; RETURN record::refs(person:9); "
                "RETURN person:1.refs('ign')",
                {"[]",
                 "There was a problem running the record::refs() function. Experimental feature "
                 "is disabled",
                 // The method finds no record method of that name, and no common one either.
                 "There was a problem running the refs() function. no such method found for the "
                 "record type"}}});
    // Nothing was kept while the capability was off.
    s.ds.with_capabilities(refs_allowed());
    run_steps(s.ds, {{"RETURN record::refs(person:1)", {"[]"}}});
}

TEST_F(References, RecordFunctionsCheckTheirArgumentsAndTheRecord) {
    run_steps(
        s.ds,
        {
            {"RETURN record::exists(person:1); RETURN person:2.exists(); "
             "RETURN record::exists(person:9); RETURN record::refs(person:9, 'uns', 'to')",
             {"true", "true", "false", "[]"}},
            {"RETURN record::exists('person:1'); RETURN record::refs(); "
             "RETURN record::refs(person:1, 'a', 'b', 'c'); RETURN record::refs(person:1, 5)",
             {"Incorrect arguments for function record::exists(). Argument 1 was the wrong type. "
              "Expected a record but found 'person:1'",
              "Incorrect arguments for function record::refs(). Expected 1, 2, or 3 arguments.",
              "Incorrect arguments for function record::refs(). Expected 1, 2, or 3 arguments.",
              "Incorrect arguments for function record::refs(). Argument 2 was the wrong type. "
              "Expected a string but found 5"}},
        });
    // The field path is parsed before the record is looked at.
    const Lines bad_path = run(s.ds, "RETURN record::refs(person:9, 'uns', 'a b')");
    ASSERT_EQ(bad_path.size(), 1u);
    EXPECT_EQ(bad_path[0].rfind("Parse error: Unexpected token", 0), 0u) << bad_path[0];
}

TEST_F(References, AFieldHoldingElementsIsLookedUpThroughItsElementPath) {
    constexpr const char* kKinds[] = {
        "DEFINE FIELD s ON k TYPE set<record<person>>",
        "DEFINE FIELD l ON k TYPE [record<person>, record<person>]",
        "DEFINE FIELD o ON k TYPE option<set<record<person>>>",
        "DEFINE FIELD r ON k TYPE record<person>",
    };
    store_definitions(s.ds, kKinds);
    // One key per field text, each from its own k record; `nodef` has no definition at all.
    {
        auto tx = s.ds.transaction(true, LockKind::Optimistic).value();
        int64_t n = 0;
        for (const char* field : {"s[*]", "l[*]", "o[*]", "r", "r[*]", "nodef"}) {
            const key::ref::Ref r("test", "test", "person", sql::Id::number(1), "k", field,
                                  sql::Id::number(++n));
            ASSERT_TRUE(tx->set(r, std::string_view()));
        }
        ASSERT_TRUE(tx->commit());
    }
    run_steps(s.ds, {{"RETURN [record::refs(person:1, 'k', 's'), record::refs(person:1, 'k', 'l'), "
                      "record::refs(person:1, 'k', 'o'), record::refs(person:1, 'k', 'r'), "
                      "record::refs(person:1, 'k', 'nodef'), record::refs(person:1, 'k', 's[*]'), "
                      "record::refs(person:1, 'k', 'r[*]')]",
                      {"[[k:1], [k:2], [k:3], [k:4], [k:6], [k:1], [k:5]]"}}});
}

// A field change that the field's permission refuses keeps the stored reference, and its key.
TEST_F(References, ARefusedChangeKeepsTheReferenceKey) {
    constexpr const char* kGuarded[] = {
        "DEFINE FIELD to ON guard TYPE option<record> REFERENCE ON DELETE REJECT PERMISSIONS FOR "
        "select, create FULL, FOR update NONE",
    };
    store_definitions(s.ds, kGuarded);
    {
        const auto q = syn::parse("DEFINE TABLE guard PERMISSIONS FULL").value();
        const auto& tb = std::get<sql::DefineTableStatement>(
            std::get<sql::DefineStatement>(q.statements.at(0).v).v);
        auto tx = s.ds.transaction(true, LockKind::Optimistic).value();
        ASSERT_TRUE(tx->set(key::database::Tb({"test", "test"}, "guard"), tx_test::stored(tb)));
        ASSERT_TRUE(tx->commit());
    }
    load_fixture(s.ds, "CREATE guard:1 SET to = person:1");
    iam::Session user = query_table::in_test_db();
    user.au = std::make_shared<const sql::Auth>(sql::Auth{
        iam::make_actor("u:1", {}, sql::Level{sql::Level::Record{"test", "test", "u:1"}})});
    s.ds.with_auth_enabled(true);
    EXPECT_EQ(run(s.ds, "UPDATE guard:1 SET to = person:2 RETURN VALUE to", user),
              Lines{"[person:1]"});
    s.ds.with_auth_enabled(false);
    run_steps(s.ds, {{"DELETE person:2; DELETE person:1",
                      {"[]",
                       "Cannot delete `person:1` as it is referenced by `guard:1` with an "
                       "ON DELETE REJECT clause"}}});
}

// ON DELETE UNSET through a path over array elements clears the deleted record where it is
// named, in the elements holding it, and leaves the other elements and their references.
TEST_F(References, UnsetThroughElementsClearsOnlyTheElementsNamingTheRecord) {
    constexpr const char* kElements[] = {
        "DEFINE FIELD items ON r TYPE option<array<object>>",
        "DEFINE FIELD items[*].ref ON r TYPE option<record> REFERENCE ON DELETE UNSET",
        "DEFINE FIELD groups ON g TYPE option<array<object>>",
        "DEFINE FIELD groups[*].items ON g TYPE option<array<object>>",
        "DEFINE FIELD groups[*].items[*].ref ON g TYPE option<record> REFERENCE ON DELETE UNSET",
        "DEFINE FIELD rows ON m TYPE option<array<object>>",
        "DEFINE FIELD rows[*].refs ON m TYPE option<array<record>> REFERENCE ON DELETE UNSET",
        "DEFINE FIELD rows[*].refs[*] ON m TYPE record REFERENCE ON DELETE UNSET",
    };
    store_definitions(s.ds, kElements);
    run_steps(
        s.ds,
        {
            {"CREATE t:1, t:2, t:3 RETURN NONE", {"[]"}},
            {"CREATE r:1 SET items = [{ ref: t:1, n: 1 }, { ref: t:2, n: 2 }, { ref: t:1, n: 3 }] "
             "RETURN NONE; "
             "CREATE g:1 SET groups = [{ items: [{ ref: t:2 }, { ref: t:1 }] }, "
             "{ items: [{ ref: t:1, k: 1 }] }, { items: [{ ref: t:3 }] }] RETURN NONE; "
             "CREATE m:1 SET rows = [{ refs: [t:1, t:2, t:1] }, { refs: [t:3] }, "
             "{ refs: [t:2] }] RETURN NONE",
             {"[]", "[]", "[]"}},
            {"RETURN [t:1.refs(), t:2.refs(), t:3.refs()]",
             {"[[g:1, m:1, r:1], [g:1, m:1, r:1], [g:1, m:1]]"}},
            {"DELETE t:1", {"[]"}},
            {"SELECT VALUE items FROM r:1; SELECT VALUE groups FROM g:1; "
             "SELECT VALUE rows FROM m:1",
             {"[[{ n: 1 }, { n: 2, ref: t:2 }, { n: 3 }]]",
              "[[{ items: [{ ref: t:2 }, {  }] }, { items: [{ k: 1 }] }, "
              "{ items: [{ ref: t:3 }] }]]",
              "[[{ refs: [t:2] }, { refs: [t:3] }, { refs: [t:2] }]]"}},
            // The references to the records that still exist are still held.
            {"RETURN [t:2.refs(), t:3.refs()]", {"[[g:1, m:1, r:1], [g:1, m:1]]"}},
            {"DELETE t:2; SELECT VALUE items FROM r:1; SELECT VALUE rows FROM m:1",
             {"[]", "[[{ n: 1 }, { n: 2 }, { n: 3 }]]",
              "[[{ refs: [] }, { refs: [t:3] }, { refs: [] }]]"}},
            {"RETURN t:3.refs()", {"[g:1, m:1]"}},
        });
}

// CASCADE and REJECT through elements act only on the records whose elements name the deleted
// one.
TEST_F(References, CascadeAndRejectThroughElementsJudgeByTheElementsNamingTheRecord) {
    constexpr const char* kElements[] = {
        "DEFINE FIELD items ON rc TYPE option<array<object>>",
        "DEFINE FIELD items[*].ref ON rc TYPE option<record> REFERENCE ON DELETE CASCADE",
        "DEFINE FIELD items ON rr TYPE option<array<object>>",
        "DEFINE FIELD items[*].ref ON rr TYPE option<record> REFERENCE ON DELETE REJECT",
    };
    store_definitions(s.ds, kElements);
    run_steps(
        s.ds,
        {
            {"CREATE t:1, t:2, t:3 RETURN NONE; "
             "CREATE rc:1 SET items = [{ ref: t:1 }, { ref: t:2 }] RETURN NONE; "
             "CREATE rc:2 SET items = [{ ref: t:2 }] RETURN NONE; "
             "CREATE rr:1 SET items = [{ ref: t:3 }, { n: 1 }] RETURN NONE",
             {"[]", "[]", "[]", "[]"}},
            {"DELETE t:1; SELECT VALUE id FROM rc", {"[]", "[rc:2]"}},
            {"DELETE t:3",
             {"Cannot delete `t:3` as it is referenced by `rr:1` with an ON DELETE REJECT "
              "clause"}},
            {"DELETE t:2; SELECT VALUE id FROM rc; UPDATE rr:1 SET items = [{ n: 1 }] RETURN NONE; "
             "DELETE t:3; SELECT VALUE id FROM t",
             {"[]", "[]", "[]", "[]", "[]"}},
        });
}

// An element without the optional field holding the references hides nothing of the elements
// after it: their references are kept, and each strategy acts on them.
TEST_F(References, AnElementWithoutTheFieldKeepsTheReferencesOfTheOthers) {
    run_steps(s.ds,
              {
                  {"DEFINE FIELD lists ON p TYPE array<object>; "
                   "DEFINE FIELD lists[*].refs ON p TYPE option<array<record>> REFERENCE ON DELETE "
                   "REJECT; "
                   "DEFINE FIELD lists ON q TYPE array<object>; "
                   "DEFINE FIELD lists[*].refs ON q TYPE option<array<record>> REFERENCE ON DELETE "
                   "UNSET; "
                   "DEFINE FIELD lists ON c TYPE array<object>; "
                   "DEFINE FIELD lists[*].refs ON c TYPE option<array<record>> REFERENCE ON DELETE "
                   "CASCADE",
                   {"NONE", "NONE", "NONE", "NONE", "NONE", "NONE"}},
                  {"CREATE t:1, t:2, t:3 RETURN NONE; "
                   "CREATE p:1 SET lists = [{}, { refs: [t:1] }] RETURN NONE; "
                   "CREATE q:1 SET lists = [{}, { refs: [t:2] }, {}] RETURN NONE; "
                   "CREATE c:1 SET lists = [{ n: 1 }, {}, { refs: [t:3] }] RETURN NONE",
                   {"[]", "[]", "[]", "[]"}},
                  {"RETURN [t:1.refs(), t:2.refs(), t:3.refs()]", {"[[p:1], [q:1], [c:1]]"}},
                  {"DELETE t:1",
                   {"Cannot delete `t:1` as it is referenced by `p:1` with an ON DELETE REJECT "
                    "clause"}},
                  {"DELETE t:2, t:3; SELECT * FROM q, c",
                   {"[]", "[{ id: q:1, lists: [{  }, { refs: [] }, {  }] }]"}},
                  // A bare UPDATE keeps the key it found.
                  {"UPDATE p:1 RETURN NONE; DELETE t:1",
                   {"[]",
                    "Cannot delete `t:1` as it is referenced by `p:1` with an ON DELETE REJECT "
                    "clause"}},
                  {"UPDATE p:1 SET lists = [{}] RETURN NONE; DELETE t:1; SELECT * FROM t",
                   {"[]", "[]", "[]"}},
              });
}

// A DROP table stores none of its records, so none holds a reference to another.
TEST_F(References, ADropTableKeepsNoReference) {
    constexpr const char* kDropped[] = {
        "DEFINE FIELD k ON dr TYPE option<record> REFERENCE ON DELETE REJECT",
        "DEFINE FIELD items ON dr TYPE option<array<record>> REFERENCE ON DELETE REJECT",
        "DEFINE FIELD items[*] ON dr TYPE record REFERENCE ON DELETE REJECT",
    };
    store_definitions(s.ds, kDropped);
    run_steps(s.ds, {
                        {"DEFINE TABLE dr DROP; CREATE t:5, t:6 RETURN NONE", {"NONE", "[]"}},
                        {"CREATE dr:1 SET k = t:5, items = [t:6] RETURN NONE; "
                         "UPSERT dr:1 SET k = t:6 RETURN NONE; SELECT * FROM dr",
                         {"[]", "[]", "[]"}},
                        {"RETURN [t:5.refs(), t:6.refs()]", {"[[], []]"}},
                        {"DELETE t:5, t:6; SELECT * FROM t", {"[]", "[]"}},
                    });
}

// A field or table that goes takes the references it made with it: no read finds them and no
// delete acts on them, while the records of a SCHEMALESS table keep their data. A field that
// gains the clause over stored records makes theirs, and one that loses it removes them.
TEST_F(References, RemovedFieldsAndTablesLeaveNoReference) {
    run_steps(
        s.ds,
        {
            {"DEFINE FIELD f ON p TYPE option<record> REFERENCE ON DELETE REJECT; "
             "CREATE t:1, t:2, t:3, t:4 RETURN NONE; CREATE p:1 SET f = t:1 RETURN NONE; "
             "REMOVE FIELD f ON p",
             {"NONE", "[]", "[]", "NONE"}},
            {"RETURN t:1.refs(); DELETE t:1; SELECT * FROM p",
             {"[]", "[]", "[{ f: t:1, id: p:1 }]"}},
            {"DEFINE FIELD g ON p2 TYPE option<record> REFERENCE ON DELETE UNSET; "
             "CREATE p2:1 SET g = t:2 RETURN NONE; REMOVE TABLE p2",
             {"NONE", "[]", "NONE"}},
            {"RETURN t:2.refs(); DELETE t:2; SELECT * FROM t",
             {"[]", "[]", "[{ id: t:3 }, { id: t:4 }]"}},
            // A living REJECT beside a field that went, and beside a table that went.
            {"DEFINE FIELD k ON p3 TYPE option<record> REFERENCE ON DELETE REJECT; "
             "DEFINE FIELD j ON p3 TYPE option<record> REFERENCE ON DELETE IGNORE; "
             "DEFINE FIELD k ON p4 TYPE option<record> REFERENCE ON DELETE REJECT; "
             "CREATE p3:1 SET k = t:3, j = t:3 RETURN NONE; CREATE p4:1 SET k = t:3 RETURN NONE; "
             "REMOVE FIELD j ON p3; REMOVE TABLE p4",
             {"NONE", "NONE", "NONE", "[]", "[]", "NONE", "NONE"}},
            {"RETURN t:3.refs(); DELETE t:3",
             {"[p3:1]",
              "Cannot delete `t:3` as it is referenced by `p3:1` with an ON DELETE REJECT "
              "clause"}},
            // Defined again over a record that holds t:4: the record refers to it again, until
            // the clause goes by a redefinition.
            {"UPDATE p:1 SET f = t:4 RETURN NONE; RETURN t:4.refs(); "
             "DEFINE FIELD f ON p TYPE option<record> REFERENCE ON DELETE REJECT; "
             "RETURN t:4.refs(); DELETE t:4",
             {"[]", "[]", "NONE", "[p:1]",
              "Cannot delete `t:4` as it is referenced by `p:1` with an ON DELETE REJECT "
              "clause"}},
            {"DEFINE FIELD OVERWRITE f ON p TYPE option<record> REFERENCE ON DELETE IGNORE; "
             "RETURN t:4.refs(); DEFINE FIELD OVERWRITE f ON p TYPE option<record>; "
             "RETURN t:4.refs(); DELETE t:4; SELECT * FROM p",
             {"NONE", "[p:1]", "NONE", "[]", "[]", "[{ f: t:4, id: p:1 }]"}},
        });
}

// RELATE into a DROP relation table is checked and answered as INSERT RELATION into it is, and
// stores nothing: no record, no edge.
TEST_F(References, ARelateIntoADropRelationTableIsAnInsertRelation) {
    ASSERT_EQ(run(s.ds,
                  "DEFINE TABLE de TYPE RELATION DROP; "
                  "DEFINE TABLE dt TYPE RELATION IN n OUT n DROP; "
                  "DEFINE TABLE dn TYPE RELATION ENFORCED DROP; CREATE n:1, n:2 RETURN NONE"),
              (Lines{"NONE", "NONE", "NONE", "[]"}));
    struct Pair {
        std::string relate, insert;
        Lines answer;
    };
    const Pair pairs[] = {
        {"RELATE n:1->de:1->n:2 SET w = 3",
         "INSERT RELATION INTO de { id: 1, in: n:1, out: n:2, w: 3 }",
         {"[{ id: de:1, in: n:1, out: n:2, w: 3 }]"}},
        {"RELATE n:1->de->n:2 RETURN in, out",
         "INSERT RELATION INTO de { in: n:1, out: n:2 } RETURN in, out",
         {"[{ in: n:1, out: n:2 }]"}},
        {"RELATE m:1->dt:1->n:2",
         "INSERT RELATION INTO dt { id: 1, in: m:1, out: n:2 }",
         {"Found m:1 for field `in`, with record `dt:1`, but expected a record<n>"}},
        {"RELATE n:1->dn:1->n:9",
         "INSERT RELATION INTO dn { id: 1, in: n:1, out: n:9 }",
         {"[{ id: dn:1, in: n:1, out: n:9 }]"}},
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(run(s.ds, p.relate), p.answer) << p.relate;
        EXPECT_EQ(run(s.ds, p.insert), p.answer) << p.insert;
    }
    EXPECT_EQ(run(s.ds, "SELECT * FROM de, dt, dn; SELECT VALUE [->?, <-?] FROM n:1, n:2"),
              (Lines{"[]", "[[[], []], [[], []]]"}));
}

// Drawn referring records, one table for each ON DELETE strategy, each holding references
// through a path over elements (`items[*].ref`) and through arrays inside elements
// (`lists[*].refs[*]`); drawn deletes of referenced records, rewrites of referrers, removals of
// a referring field or of a whole referring table and redefinitions of a field with another
// strategy or none, each checked against a model of what the strategies do: every referring
// record's value and every living record's referrers. A field defined or removed over stored
// records takes their references with it; the records keep their data.
TEST_F(References, DrawnDeletesThroughElementPathsActAsTheModel) {
    const std::vector<std::string> kTables = {"ru", "rc", "rj", "ri"};
    const std::vector<std::string> kClauses = {"UNSET", "CASCADE", "REJECT", "IGNORE"};
    // The two families of reference fields of a table: the items' refs and the lists' refs.
    // Each is defined with a strategy, or without REFERENCE (""), or not at all.
    struct Family {
        bool defined = true;
        std::string clause;
    };
    using Families = std::array<Family, 2>;
    std::map<std::string, Families> families;
    const auto family_definition = [](const std::string& table, int family,
                                      const std::string& clause) {
        const std::string ref = clause.empty() ? "" : " REFERENCE ON DELETE " + clause;
        return family == 0 ? "DEFINE FIELD OVERWRITE items[*].ref ON " + table +
                                 " TYPE option<record<t>>" + ref
                           // Its element field, which keeps the keys, takes the same clause.
                           : "DEFINE FIELD OVERWRITE lists[*].refs ON " + table +
                                 " TYPE option<array<record<t>>>" + ref;
    };
    std::vector<std::string> defs;
    for (size_t i = 0; i < kTables.size(); ++i) {
        const std::string on = " ON " + kTables[i];
        const std::string ref = " REFERENCE ON DELETE " + kClauses[i];
        defs.push_back("DEFINE FIELD items" + on + " TYPE option<array<object>>");
        defs.push_back("DEFINE FIELD items[*].ref" + on + " TYPE option<record<t>>" + ref);
        defs.push_back("DEFINE FIELD lists" + on + " TYPE option<array<object>>");
        defs.push_back("DEFINE FIELD lists[*].refs" + on + " TYPE option<array<record<t>>>" + ref);
        defs.push_back("DEFINE FIELD lists[*].refs[*]" + on + " TYPE record<t>" + ref);
    }
    store_definitions(s.ds, defs);
    // A whole table's definitions again, with its own strategy, as after its removal.
    const auto define_table = [&](size_t i) {
        const std::string& table = kTables[i];
        const Lines answer = run(s.ds, "DEFINE FIELD OVERWRITE items ON " + table +
                                           " TYPE option<array<object>>; DEFINE FIELD OVERWRITE "
                                           "lists ON " +
                                           table + " TYPE option<array<object>>; " +
                                           family_definition(table, 0, kClauses[i]) + "; " +
                                           family_definition(table, 1, kClauses[i]));
        EXPECT_EQ(answer, (Lines{"NONE", "NONE", "NONE", "NONE"})) << table;
        families[table] = Families{Family{true, kClauses[i]}, Family{true, kClauses[i]}};
    };

    // A referring record: items of { n, ref? } and lists of { refs }; 0 stands for no ref.
    struct Referrer {
        std::vector<std::pair<int, int>> items;  // (n, target)
        std::vector<std::vector<int>> lists;
        bool holds_in(int family, int t) const {
            if (family == 0) {
                for (const auto& [n, r] : items)
                    if (r == t) return true;
                return false;
            }
            for (const auto& l : lists)
                if (std::find(l.begin(), l.end(), t) != l.end()) return true;
            return false;
        }
        void unset(int family, int t) {
            if (family == 0) {
                for (auto& item : items)
                    if (item.second == t) item.second = 0;
            } else {
                for (auto& l : lists) std::erase(l, t);
            }
        }
        std::string text(const std::string& id) const {
            std::string out = "{ id: " + id + ", items: [";
            for (size_t i = 0; i < items.size(); ++i) {
                out += (i ? ", " : "") + std::string("{ n: ") + std::to_string(items[i].first);
                if (items[i].second) out += ", ref: t:" + std::to_string(items[i].second);
                out += " }";
            }
            out += "], lists: [";
            for (size_t i = 0; i < lists.size(); ++i) {
                out += (i ? ", " : "") + std::string("{ refs: [");
                for (size_t j = 0; j < lists[i].size(); ++j)
                    out += (j ? ", t:" : "t:") + std::to_string(lists[i][j]);
                out += "] }";
            }
            return out + "] }";
        }
    };
    const auto table_of = [](const std::string& id) { return id.substr(0, id.find(':')); };
    // The clause through which the record refers to `t` in `family`, if it does.
    std::map<std::string, Referrer> model;  // by record id
    const auto refers = [&](const std::string& id, int family, int t) -> const std::string* {
        const Family& f = families[table_of(id)][static_cast<size_t>(family)];
        if (!f.defined || f.clause.empty() || !model.at(id).holds_in(family, t)) return nullptr;
        return &f.clause;
    };
    constexpr const char* kSeedName = "QVR_REFERENCE_PATHS_SEED";
    const int rounds = [] {
        const char* r = std::getenv("QVR_REFERENCE_PATHS_ROUNDS");
        return r && *r ? std::atoi(r) : 3;
    }();
    const uint64_t first = qvr_test::drawn_seed(kSeedName);
    for (int round = 0; round < rounds; ++round) {
        const uint64_t seed = first + static_cast<uint64_t>(round);
        SCOPED_TRACE(qvr_test::replay_note(kSeedName, seed));
        std::mt19937_64 rng(seed);
        auto draw = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        ASSERT_EQ(run(s.ds, "DELETE ru; DELETE rc; DELETE rj; DELETE ri; DELETE t"),
                  (Lines{"[]", "[]", "[]", "[]", "[]"}));
        model.clear();
        for (size_t i = 0; i < kTables.size(); ++i) define_table(i);
        std::set<int> alive;
        int next_target = 1;
        auto add_targets = [&](int n) {
            std::string q;
            for (int i = 0; i < n; ++i, ++next_target) {
                q += (q.empty() ? "CREATE t:" : ", t:") + std::to_string(next_target);
                alive.insert(next_target);
            }
            ASSERT_EQ(run(s.ds, q + " RETURN NONE"), Lines{"[]"});
        };
        add_targets(5);
        auto pick = [&]() {
            auto it = alive.begin();
            std::advance(it, draw(0, static_cast<int>(alive.size()) - 1));
            return *it;
        };
        auto draw_referrer = [&]() {
            Referrer r;
            for (int i = draw(0, 4); i > 0; --i)
                r.items.emplace_back(draw(0, 9), alive.empty() || draw(0, 3) == 0 ? 0 : pick());
            for (int i = draw(0, 3); i > 0; --i) {
                std::vector<int> l;
                for (int j = alive.empty() ? 0 : draw(0, 3); j > 0; --j) l.push_back(pick());
                r.lists.push_back(std::move(l));
            }
            return r;
        };
        auto content = [](const Referrer& r) {
            std::string text = r.text("x");
            return text.substr(text.find(", ") + 2);  // without its id
        };
        auto write = [&](const std::string& id, Referrer r) {
            ASSERT_EQ(run(s.ds, "UPSERT " + id + " CONTENT { " + content(r) + " RETURN NONE"),
                      Lines{"[]"});
            model[id] = std::move(r);
        };
        for (const std::string& table : kTables)
            for (int i = 1; i <= 3; ++i) write(table + ":" + std::to_string(i), draw_referrer());

        for (int step = 0; step < 20 && !HasFailure(); ++step) {
            const int what = draw(0, 13);
            std::string did;
            if (what < 6 && !alive.empty()) {
                const int t = pick();
                const std::string tt = "t:" + std::to_string(t);
                did = "DELETE " + tt;
                bool rejected = false;
                for (const auto& [id, r] : model)
                    for (int f = 0; f < 2; ++f)
                        if (const std::string* c = refers(id, f, t); c && *c == "REJECT")
                            rejected = true;
                const Lines answer = run(s.ds, did);
                if (rejected) {
                    ASSERT_EQ(answer.size(), 1u);
                    EXPECT_TRUE(answer[0].starts_with("Cannot delete `" + tt + "`"))
                        << did << ": " << answer[0];
                } else {
                    EXPECT_EQ(answer, Lines{"[]"}) << did;
                    alive.erase(t);
                    for (auto it = model.begin(); it != model.end();) {
                        bool cascade = false;
                        std::vector<int> unset;
                        for (int f = 0; f < 2; ++f)
                            if (const std::string* c = refers(it->first, f, t)) {
                                if (*c == "CASCADE") cascade = true;
                                if (*c == "UNSET") unset.push_back(f);
                            }
                        if (cascade) {
                            it = model.erase(it);
                            continue;
                        }
                        for (int f : unset) it->second.unset(f, t);
                        ++it;
                    }
                }
            } else if (what < 9) {
                const std::string id =
                    kTables[static_cast<size_t>(draw(0, 3))] + ":" + std::to_string(draw(1, 3));
                did = "rewrite of " + id;
                write(id, draw_referrer());
            } else if (what == 9) {
                did = "new targets";
                add_targets(2);
            } else if (what == 10) {
                const std::string& table = kTables[static_cast<size_t>(draw(0, 3))];
                const int family = draw(0, 1);
                Family& f = families[table][static_cast<size_t>(family)];
                did = std::string("REMOVE FIELD ") +
                      (family ? "lists[*].refs[*]" : "items[*].ref") + " ON " + table;
                EXPECT_EQ(run(s.ds, did),
                          Lines{f.defined ? "NONE"
                                          : "The field '" +
                                                std::string(family ? "lists[*].refs[*]"
                                                                   : "items[*].ref") +
                                                "' does not exist"})
                    << did;
                f.defined = false;
            } else if (what == 11) {
                const size_t i = static_cast<size_t>(draw(0, 3));
                did = "REMOVE TABLE " + kTables[i];
                EXPECT_EQ(run(s.ds, did), Lines{"NONE"});
                std::erase_if(model,
                              [&](const auto& e) { return table_of(e.first) == kTables[i]; });
                define_table(i);
            } else {
                const std::string& table = kTables[static_cast<size_t>(draw(0, 3))];
                const int family = draw(0, 1);
                const int c = draw(0, 4);
                const std::string clause = c < 4 ? kClauses[static_cast<size_t>(c)] : "";
                did = family_definition(table, family, clause);
                EXPECT_EQ(run(s.ds, did), Lines{"NONE"});
                families[table][static_cast<size_t>(family)] = Family{true, clause};
            }
            SCOPED_TRACE("after step " + std::to_string(step) + ", " + did);
            for (const std::string& table : kTables) {
                std::string want = "[";
                for (const auto& [id, r] : model)
                    if (table_of(id) == table) want += (want.size() > 1 ? ", " : "") + r.text(id);
                want += "]";
                EXPECT_EQ(run(s.ds, "SELECT * FROM " + table), Lines{want});
            }
            for (int t : alive) {
                std::string want = "[";
                for (const auto& [id, r] : model)
                    if (refers(id, 0, t) || refers(id, 1, t))
                        want += (want.size() > 1 ? ", " : "") + id;
                want += "]";
                EXPECT_EQ(run(s.ds, "RETURN array::sort(array::distinct(t:" + std::to_string(t) +
                                        ".refs()))"),
                          Lines{want})
                    << "t:" << t;
            }
        }
    }
}

}  // namespace reference_query_test
}  // namespace engine::ds
