// Graph steps, futures, subqueries, FETCH and record references, end to end through the
// Datastore. Each row runs on a fresh store holding a small graph: three people, a post,
// who knows whom and who likes the post.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ds/datastore.hpp"
#include "engine/iam/session.hpp"
#include "engine/key/ref/ref.hpp"
#include "engine/key/table/fd.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"
#include "tests/engine/kvs/tx_test_util.hpp"

namespace engine::ds {
namespace graph_query_test {

struct Store {
    kvs_test::TempDir dir;
    Datastore ds = Datastore::open("rocksdb://" + dir.path()).value();
};

iam::Session in_test_db() {
    iam::Session session;
    session.ns = "test";
    session.db = "test";
    return session;
}

std::vector<std::string> run(const Datastore& ds, const std::string& text) {
    sql::Object vars;
    vars.insert("year", sql::Value(int64_t{2020}));
    vars.insert("field", sql::Value(sql::Strand("p")));
    vars.insert("paths", syn::value("['p', 'o.q']").value());
    Result<std::vector<dbs::Response>> r = ds.execute(text, in_test_db(), vars);
    if (!r) return {"call failed: " + r.error().message()};
    std::vector<std::string> out;
    for (const dbs::Response& resp : *r)
        out.push_back(resp.result ? resp.result->to_string() : resp.result.error().message());
    return out;
}

constexpr const char* kGraph =
    "CREATE person:1 SET name = 'ann'; CREATE person:2 SET name = 'bob'; "
    "CREATE person:3 SET name = 'cid'; CREATE post:1 SET title = 'hi'; "
    "RELATE person:1->knows:a->person:2 SET since = 2020; "
    "RELATE person:2->knows:b->person:3 SET since = 2021; "
    "RELATE person:1->likes:c->post:1; RELATE person:3->likes:d->post:1; "
    "CREATE x:1 SET p = person:1, ps = [person:2, person:9], o = { q: person:3 }; "
    "CREATE x:2 SET next = x:1";

constexpr const char* kAnn = "{ id: person:1, name: 'ann' }";
constexpr const char* kBob = "{ id: person:2, name: 'bob' }";
constexpr const char* kCid = "{ id: person:3, name: 'cid' }";

std::string with(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out += p;
    return out;
}

struct Row {
    const char* query;
    std::vector<std::string> responses;
};

const Row kRows[] = {
    // Graph steps out, in and both ways, one hop and several.
    {"SELECT VALUE ->knows->person FROM person:1, person:2, person:3",
     {"[[person:2], [person:3], []]"}},
    {"SELECT VALUE <-knows<-person FROM person:2; RETURN post:1<-likes<-person",
     {"[[person:1]]", "[person:1, person:3]"}},
    {"SELECT VALUE <->knows<->person FROM person:2",
     {"[[person:1, person:2, person:2, person:3]]"}},
    {"RETURN person:1->knows->person->knows->person; RETURN post:1<-likes<-person->knows->person",
     {"[person:3]", "[person:2]"}},
    {"RETURN person:1->?->?; SELECT VALUE ->knows FROM person:1; RETURN person:9->knows->person",
     {"[person:2, post:1]", "[[knows:a]]", "[]"}},
    // A step followed by fields reads them from the records reached.
    {"RETURN person:1->knows->person.name; RETURN person:1->knows.since", {"['bob']", "[2020]"}},
    // Conditions, parameters and limits inside a step.
    {"SELECT VALUE ->(knows WHERE since > 2020)->person FROM person:1, person:2, person:3",
     {"[[], [person:3], []]"}},
    {"RETURN person:1->(knows WHERE since = $year)->person; "
     "RETURN person:1->knows->(person WHERE name = 'ann')",
     {"[person:2]", "[]"}},
    {"RETURN post:1<-(likes LIMIT 1)<-person; RETURN person:1->(knows WHERE since > 2000 START 1)",
     {"[person:1]", "[]"}},
    {"RETURN person:1->knows:a..->person; RETURN person:1->knows:b..->person",
     {"[person:2]", "[]"}},
    // Aliases name the lists a projection returns.
    {"SELECT ->knows->person AS friends, <-knows<-person AS fans FROM person:2",
     {"[{ fans: [person:1], friends: [person:3] }]"}},
    {"SELECT ->(knows AS k)->person AS f FROM person:1", {"[{ f: [person:2], k: [knows:a] }]"}},
    // Graph steps on arrays of ids: one list per id, flattened before a further step.
    {"RETURN [person:1, person:2]->knows->person; RETURN [person:1, person:2]->knows->person.name",
     {"[[person:2], [person:3]]", "[['bob'], ['cid']]"}},
    {"RETURN [person:1, person:2]->knows->person->knows->person", {"[[person:3]]"}},
    // Futures are evaluated when read, against the record as it is then.
    {"RETURN <future> { 1 + 1 }", {"2"}},
    {"CREATE t:1 SET a = 1, b = <future> { a + 1 } RETURN b; UPDATE t:1 SET a = 5 RETURN b; "
     "SELECT VALUE b FROM t:1",
     {"[{ b: 2 }]", "[{ b: 6 }]", "[6]"}},
    // Subqueries: $parent is the record being processed around them; RETURN gives its value.
    {"SELECT VALUE (SELECT VALUE name FROM person WHERE id != $parent.id) FROM person:1",
     {"[['bob', 'cid']]"}},
    {"SELECT name, (SELECT VALUE title FROM $parent->likes->post) AS liked FROM person:1",
     {"[{ liked: ['hi'], name: 'ann' }]"}},
    {"RETURN (RETURN $parent); RETURN (RETURN 5); RETURN (IF true { RETURN 3 })",
     {"NONE", "5", "3"}},
    {"RETURN (CREATE person:1); RETURN (IF true { BREAK })",
     {"Database record `person:1` already exists", "Break statement has been reached"}},
    // FETCH: fields, arrays, nested paths; a missing record becomes NONE.
    {"SELECT * FROM x:1 FETCH p, ps, o.q",
     {with({"[{ id: x:1, o: { q: ", kCid, " }, p: ", kAnn, ", ps: [", kBob, ", NONE] }]"})}},
    {"SELECT * FROM x:2 FETCH next, next.p",
     {with({"[{ id: x:2, next: { id: x:1, o: { q: person:3 }, p: ", kAnn,
            ", ps: [person:2, person:9] } }]"})}},
    {"SELECT p FROM x:1 FETCH nothing, p.name", {with({"[{ p: ", kAnn, " }]"})}},
    {"RETURN person:1->knows->person FETCH person; RETURN [[person:1], person:9] FETCH x",
     {with({"[", kBob, "]"}), with({"[[", kAnn, "], NONE]"})}},
    // Items given by parameters and by type::field / type::fields.
    {"SELECT VALUE p FROM x:1 FETCH $field; SELECT VALUE p FROM x:1 FETCH type::field($field)",
     {with({"[", kAnn, "]"}), with({"[", kAnn, "]"})}},
    {"SELECT p, o FROM x:1 FETCH type::fields($paths)",
     {with({"[{ o: { q: ", kCid, " }, p: ", kAnn, " }]"})}},
    {"SELECT * FROM x:1 FETCH $paths",
     {"Found ['p', 'o.q'] on FETCH CLAUSE, but FETCH expects an idiom, a string or fields"}},
    {"SELECT * FROM x:1 FETCH $nothing",
     {"Found NONE on FETCH CLAUSE, but FETCH expects an idiom, a string or fields"}},
    {"SELECT * FROM x:1 FETCH type::fields($field); SELECT * FROM x:1 FETCH type::fields([1])",
     {"Cannot convert from ''p'' to 'Vec<Value>'",
      "Found 1 on FETCH CLAUSE, but FETCH expects an idiom, a string or fields"}},
    // Only the rows kept by LIMIT are fetched; RETURN fetches its value.
    {"SELECT VALUE p FROM x:1, x:2 LIMIT 1 FETCH p", {with({"[", kAnn, "]"})}},
    {"SELECT id, p FROM x ORDER BY id LIMIT 1 FETCH p", {with({"[{ id: x:1, p: ", kAnn, " }]"})}},
    {"RETURN { a: [person:1, person:2, person:3] } FETCH a[1..]",
     {with({"{ a: [person:1, ", kBob, ", ", kCid, "] }"})}},
    // A graph step in a fetch path replaces the id by what it reaches; a row is never replaced.
    {"RETURN { a: person:1 } FETCH a->knows->person; SELECT * FROM person:1 FETCH ->knows->person",
     {"{ a: [person:2] }", with({"[", kAnn, "]"})}},
    {"RETURN [person:1, person:2] FETCH ->knows",
     {with({"[[{ id: knows:a, in: person:1, out: "
            "person:2, since: 2020 }], [{ id: knows:b, "
            "in: person:2, out: person:3, since: "
            "2021 }]]"})}},
    // An edge keeps its ends, and p:[1f] is another record than p:[1]: relating it again from
    // or to another form of an end's id is refused, and no graph key of that record is made.
    {"CREATE p:[1], p:[1f], q:[1], q:[1dec] RETURN NONE; RELATE p:[1]->knows:z->q:[1] RETURN NONE; "
     "RELATE p:[1f]->knows:z->q:[1]; RELATE p:[1]->knows:z->q:[1dec]; "
     "SELECT VALUE ->knows.id FROM p:[1], p:[1f]; SELECT VALUE <-knows.id FROM q:[1], q:[1dec]",
     {"[]", "[]", "Found p:[1] for the `in` field, which does not match the existing field value",
      "Found q:[1] for the `out` field, which does not match the existing field value",
      "[[knows:z], []]", "[[knows:z], []]"}},
    // The record ids of inserted rows.
    {"INSERT INTO t [{ id: 7.9 }, { id: -7.9 }, { id: [1, 2] }, { id: other:5 }] RETURN id",
     {"[{ id: t:7 }, { id: t:-7 }, { id: t:[1, 2] }, { id: t:5 }]"}},
    {"INSERT INTO t { id: 1dec }; INSERT INTO t { id: NULL }; INSERT { id: 't:1' }",
     {"Found 1dec for the Record ID but this is not a valid id",
      "Found NULL for the Record ID but this is not a valid id",
      "Can not execute INSERT statement where property 'id' is: 't:1'"}},
    {"INSERT RELATION { id: l:1, in: a:1, out: 'x' }; "
     "INSERT RELATION INTO l { id: 2, in: a:1, out: a:1 } RETURN id, in, out",
     {"Can not execute INSERT statement where property 'out' is: 'x'",
      "[{ id: l:2, in: a:1, out: a:1 }]"}},
};

TEST(GraphQueries, EachRowAnswersOneResponsePerStatement) {
    for (const Row& row : kRows) {
        Store s;
        const std::vector<std::string> made = run(s.ds, kGraph);
        for (const std::string& m : made) ASSERT_EQ(m.find("rror"), std::string::npos) << m;
        EXPECT_EQ(run(s.ds, row.query), row.responses) << row.query;
    }
}

// References need REFERENCE bookkeeping to be written; here the definitions and reference keys
// are stored directly, as that bookkeeping would store them.
class RecordReferences : public ::testing::Test {
  protected:
    void SetUp() override {
        s.ds.with_capabilities(sql::Capabilities().allow_experimental(
            sql::Targets::some({std::string(sql::kExperimentalRecordReferences)})));
        ASSERT_EQ(run(s.ds, "CREATE post:1; CREATE post:2").size(), 2u);
        auto tx = s.ds.transaction(true, LockKind::Optimistic).value();
        for (const char* text : {"DEFINE FIELD every ON post TYPE references",
                                 "DEFINE FIELD from_c ON post TYPE references<comment>",
                                 "DEFINE FIELD by_c_on ON post TYPE references<comment, on>",
                                 "DEFINE FIELD either ON post TYPE "
                                 "references<comment, on> | references<like>"}) {
            const auto q = syn::parse_with_capabilities(text, s.ds.capabilities()).value();
            const auto& fd = std::get<sql::DefineFieldStatement>(
                std::get<sql::DefineStatement>(q.statements.at(0).v).v);
            ASSERT_TRUE(tx->set(key::table::Fd({"test", "test", "post"}, sql::to_text(fd.name)),
                                tx_test::stored(fd)));
        }
        // Who points at post:1: comment:2 through `on` and `about`, comment:1 through `on`,
        // like:7 through `of`; post:2 has no references.
        for (const auto& [table, field, id] :
             {std::tuple{"comment", "on", 2}, std::tuple{"comment", "about", 2},
              std::tuple{"like", "of", 7}, std::tuple{"comment", "on", 1}}) {
            const key::ref::Ref r("test", "test", "post", sql::Id::number(1), table, field,
                                  sql::Id::number(id));
            ASSERT_TRUE(tx->set(r, std::string_view()));
        }
        ASSERT_TRUE(tx->commit());
        // The field stage turns the reference fields into their lists as the record is written.
        ASSERT_EQ(run(s.ds, "UPDATE post:1, post:2 RETURN NONE"), std::vector<std::string>{"[]"});
    }
    Store s;
};

TEST_F(RecordReferences, FieldsListTheReferringRecordsByTableAndField) {
    EXPECT_EQ(run(s.ds, "SELECT every, from_c, by_c_on, either FROM post:1, post:2"),
              std::vector<std::string>{
                  "[{ by_c_on: [comment:1, comment:2], either: [comment:1, comment:2, like:7], "
                  "every: [comment:2, comment:1, like:7], from_c: [comment:2, comment:1] }, "
                  "{ by_c_on: [], either: [], every: [], from_c: [] }]"});
    // Whole records show their lists too, also when read through a record id.
    EXPECT_EQ(run(s.ds, "SELECT * FROM post:2; RETURN post:1.from_c"),
              (std::vector<std::string>{
                  "[{ by_c_on: [], either: [], every: [], from_c: [], id: post:2 }]",
                  "[comment:2, comment:1]"}));
    // A fetch of a reference list reads the records; none of these exist.
    EXPECT_EQ(run(s.ds, "SELECT VALUE by_c_on FROM post:1 FETCH by_c_on"),
              std::vector<std::string>{"[[NONE, NONE]]"});
}

TEST_F(RecordReferences, WithoutTheCapabilityTheListsAreEmpty) {
    s.ds.with_capabilities(sql::Capabilities());
    EXPECT_EQ(run(s.ds, "SELECT VALUE every FROM post:1"), std::vector<std::string>{"[[]]"});
}

}  // namespace graph_query_test
}  // namespace engine::ds
