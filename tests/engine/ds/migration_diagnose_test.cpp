// migration::diagnose over stored databases: each kind of finding with its origin, a clean
// database, the rights it asks for, its argument, and the record-id key probe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_test_util.hpp"

namespace migration_diagnose_test {

using namespace engine;
using catalogue_test::CatalogueTest;

class DiagnoseTest : public CatalogueTest {
  protected:
    // Each finding as "kind @ origin" (the origin's values as query text, joined by "/").
    std::vector<std::string> findings(const std::string& call = "migration::diagnose()",
                                      const char* ns = "n", const char* db = "d") {
        const std::vector<sql::Value> out = values("RETURN " + call, ns, db);
        const sql::Array* list = out.empty() ? nullptr : out.back().array();
        if (!list) return {out.empty() ? "no response" : out.back().to_string()};
        std::vector<std::string> seen;
        for (const sql::Value& f : list->items) {
            const sql::Object* o = f.get_if<sql::Object>();
            std::string line = *o->get("kind")->get_if<sql::Strand>() + " @";
            for (const sql::Value& step : o->get("origin")->array()->items)
                line += " " + (step.get_if<sql::Strand>() ? *step.get_if<sql::Strand>()
                                                          : step.to_string());
            seen.push_back(line);
        }
        return seen;
    }
};

TEST_F(DiagnoseTest, ACleanDatabaseHasNoFindings) {
    define(
        "DEFINE FUNCTION fn::f($a: int) { RETURN $a + 1; }; DEFINE PARAM $p VALUE [1, 2]; "
        "DEFINE TABLE t SCHEMAFULL; DEFINE FIELD a ON t TYPE int ASSERT $value > 0; DEFINE "
        "INDEX i ON t FIELDS a UNIQUE; DEFINE EVENT e ON t WHEN true THEN (CREATE log SET a = 1)");
    ASSERT_EQ(last("CREATE t:1 SET a = 1; CREATE t:[1, 'x'] SET a = 2; RETURN 1"), "1");
    EXPECT_EQ(findings(), std::vector<std::string>{});
    EXPECT_EQ(last("RETURN migration::diagnose(false)"), "[]");
}

TEST_F(DiagnoseTest, EachKindOfFindingWithWhereItWasFound) {
    define(
        "DEFINE FUNCTION fn::f() { RETURN array::logical_and([1], [0]); }; "
        "DEFINE PARAM $p VALUE |m:3|; "
        "DEFINE TABLE t; DEFINE FIELD a ON t VALUE b.id.c; DEFINE FIELD c ON t VALUE [<future> { 1 "
        "}]; "
        "DEFINE EVENT e ON t WHEN x.* THEN (UPSERT u SET f = |$x: int| $x); "
        "DEFINE ANALYZER az TOKENIZERS blank; "
        "DEFINE INDEX s ON t FIELDS a SEARCH ANALYZER az BM25 TERMS_ORDER 50");
    const std::vector<std::string> want = {
        "mock value @ ns n db d param p param",
        "function logical_and @ ns n db d function f function f",
        "id field @ ns n db d table t field a value",
        "incompatible future @ ns n db d table t field c value",
        "all idiom @ ns n db d table t event e event e",
        "field idiom followed @ ns n db d table t event e event e",
        "stored closure @ ns n db d table t event e event e",
        "search index @ ns n db d table t index s",
    };
    EXPECT_EQ(findings(), want);
    // The whole of one finding as the caller sees it: its snippet shows the text written up to
    // the end of the call.
    EXPECT_EQ(last("RETURN migration::diagnose()[1]"),
              "{ details: '', error: 'Found use of function array::logical_and, this function now "
              "has different behavior', kind: 'function logical_and', location: { column: 32, "
              "kind: 'error', length: 28, line: 1, source: 'DEFINE FUNCTION fn::f(){RETURN "
              "array::logical_and([1], [0])', truncation: 'none' }, origin: "
              "['ns', 'n', 'db', 'd', 'function', 'f', 'function', 'f'], severity: "
              "'unlikely_break' }");
}

TEST_F(DiagnoseTest, RecordIdKeysWhoseNumbersChangeTheirOrder) {
    ASSERT_EQ(last("CREATE a:[1, 'a'], a:[1.5, 'b'], a:[2.5, 'c']; CREATE b:[1], b:[2], b:1, "
                   "b:s; CREATE o:{ k: 1 }, o:{ k: 1.5dec }; CREATE p:{ k: 1 }, p:{ j: 1.5 }; "
                   "RETURN 1"),
              "1");
    // One finding per table at most, at the first record that breaks the table's shape; an
    // object key's field in one record and another field in the next never meet.
    EXPECT_EQ(findings(), (std::vector<std::string>{
                              "number key ordering @ ns n db d table a record [1.5f, 'b']",
                              "number key ordering @ ns n db d table o record { k: 1.5dec }",
                          }));
    EXPECT_EQ(last("RETURN migration::diagnose()[0].error"),
              "'Found number keys with different types in the same position within a record-id "
              "key which will have a different order in 3.0'");
}

TEST_F(DiagnoseTest, TheProbeReadsOnlyTheFirstRecordsOfATable) {
    // 1100 integer keys, then one float key that sorts after them all.
    ASSERT_EQ(last("FOR $i IN 1..=1100 { CREATE type::thing('t', [$i]) }; CREATE t:[5000.5]; "
                   "RETURN 1"),
              "1");
    EXPECT_EQ(findings(), std::vector<std::string>{});
    EXPECT_EQ(findings("migration::diagnose(true)"), std::vector<std::string>{});
    EXPECT_EQ(findings("migration::diagnose(false)"),
              std::vector<std::string>{"number key ordering @ ns n db d table t record [5000.5f]"});
}

TEST_F(DiagnoseTest, ArgumentsAndRights) {
    EXPECT_EQ(last("RETURN migration::diagnose(true, false)"),
              "Incorrect arguments for function migration::diagnose(). Expected 0 or 1 arguments.");
    EXPECT_NE(last("RETURN migration::diagnose('yes')").find("Expected a bool but found 'yes'"),
              std::string::npos);
    ASSERT_EQ(last("DEFINE FUNCTION fn::g() { RETURN math::sqrt(2); }", "m", "e"), "NONE");
    // Without a database the namespace's databases are walked; without a namespace every one.
    EXPECT_EQ(findings("migration::diagnose()", "m", nullptr),
              std::vector<std::string>{"function math::sqrt @ ns m db e function g function g"});
    EXPECT_EQ(findings("migration::diagnose()", nullptr, nullptr),
              std::vector<std::string>{"function math::sqrt @ ns m db e function g function g"});
    // A guest with authentication on may not view the root, a namespace or a database.
    ds.with_auth_enabled(true);
    for (auto [ns, db] : std::vector<std::pair<const char*, const char*>>{
             {nullptr, nullptr}, {"m", nullptr}, {"m", "e"}})
        EXPECT_NE(last("RETURN migration::diagnose()", ns, db).find("Not enough permissions"),
                  std::string::npos)
            << (ns ? ns : "-") << "/" << (db ? db : "-");
}

}  // namespace migration_diagnose_test
