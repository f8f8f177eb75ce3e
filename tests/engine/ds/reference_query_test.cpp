// Record references end to end: REFERENCE fields written by CREATE, UPDATE and DELETE keep the
// reference keys that `references` fields and record::refs read back, and deleting a referenced
// record applies each referring field's ON DELETE strategy.
#include <gtest/gtest.h>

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
template <size_t N>
void store_definitions(const Datastore& ds, const char* const (&definitions)[N]) {
    auto tx = ds.transaction(true, LockKind::Optimistic).value();
    for (const char* text : definitions) {
        const auto q = syn::parse_with_capabilities(text, refs_allowed()).value();
        const auto& fd = std::get<sql::DefineFieldStatement>(
            std::get<sql::DefineStatement>(q.statements.at(0).v).v);
        ASSERT_TRUE(tx->set(key::table::Fd({"test", "test", fd.what}, sql::to_text(fd.name)),
                            tx_test::stored(fd)));
    }
    ASSERT_TRUE(tx->commit());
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

}  // namespace reference_query_test
}  // namespace engine::ds
