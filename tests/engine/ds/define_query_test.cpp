// DEFINE statements end to end: each script runs its queries in order on a fresh store and
// compares every response (the value's query text, or the error's message). What a definition
// stored is checked through its effects, or read back from the catalogue.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/iam/auth.hpp"
#include "engine/iam/password.hpp"
#include "engine/key/database/fc.hpp"
#include "engine/key/database/tb.hpp"
#include "engine/key/table/ix.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/ds/query_table_util.hpp"
#include "tests/engine/ds/tracker_schema.hpp"

namespace engine::ds {
namespace define_query_test {

using query_table::Row;

// The rows share one store, so a row may rely on what earlier rows defined or created, and moving
// or dropping one changes the answers of those after it. Scripts don't see each other's changes,
// so names such as `t` or `a` can be reused between them.
struct Script {
    const char* name;
    std::vector<Row> rows;

    // googletest finds this by argument-dependent lookup when it prints a parameter. Without it a
    // failure would show the struct as raw bytes. The test's own name still ends in the script's
    // index, since no name generator is passed to the suites.
    friend void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }
};

// A response written with a trailing "..." only has to begin with what precedes it (for
// messages that name a generated record id).
void run_rows(const Datastore& ds, std::span<const Row> rows,
              const iam::Session& session = query_table::in_test_db()) {
    // Everything runs against the caller's store, and changes stay there after the call. That lets
    // a test call this several times with different sessions and have a later one meet what an
    // earlier one defined.
    for (const Row& row : rows) {
        std::vector<std::string> got = query_table::run(ds, row.query, session);
        // The index into `row.responses` is only valid when both lists are equally long. With a
        // different count the responses are left untouched, and the comparison below reports the
        // mismatch.
        if (got.size() == row.responses.size())
            for (size_t i = 0; i < got.size(); ++i) {
                const std::string& want = row.responses[i];
                // On a prefix match the response is replaced by the expected text, so the
                // whole-list comparison then sees them as equal. For "with record `likes:..." the
                // last three characters are cut and the response must start with "with record
                // `likes:" and whatever precedes it. Testing the suffix first also keeps `size() -
                // 3` from wrapping on a short string. A response that doesn't match stays as it
                // was and shows up in the failure.
                if (want.ends_with("...") && got[i].starts_with(want.substr(0, want.size() - 3)))
                    got[i] = want;
            }
        // This is a non-fatal check on the full list, so the remaining rows still run after a
        // failure. One wrong definition can therefore make several later rows fail too; the first
        // reported query is the one to look at.
        EXPECT_EQ(got, row.responses) << row.query;
    }
}

class DefineScript : public testing::TestWithParam<Script> {};

TEST_P(DefineScript, Responses) {
    // A new store is built for each parameter, which keeps a definition in one script from making
    // another script's first DEFINE a duplicate.
    query_table::Store s;
    // No session is passed, so the default one is used. The expected messages rely on it: they
    // name both the namespace and the database as 'test'.
    run_rows(s.ds, GetParam().rows);
}

// The response text of a statement that yields no value, such as a successful DEFINE or LET. An IF
// NOT EXISTS that found something and left it alone answers the same, so where the difference
// matters a script has to check the effect as well.
constexpr const char* kNone = "NONE";

// Each kind of definition meets the same three cases: a plain repeat is an error, IF NOT EXISTS
// succeeds without changing anything, and OVERWRITE replaces. The function script shows the
// effect: after bodies 1, 2 (refused) and 3 (IF NOT EXISTS), the call still returns 1, and only
// OVERWRITE with body 4 makes it return 4. An error doesn't stop the statements after it in the
// same query. Names clash only within their own scope, so event `e` may exist on both `t` and `u`.
INSTANTIATE_TEST_SUITE_P(
    Duplicates, DefineScript,
    testing::Values(
        Script{"Namespace",
               {{"DEFINE NAMESPACE a; DEFINE NAMESPACE a",
                 {kNone, "The namespace 'a' already exists"}},
                {"DEFINE NAMESPACE IF NOT EXISTS a; DEFINE NAMESPACE OVERWRITE a;"
                 " DEFINE NAMESPACE IF NOT EXISTS OVERWRITE",
                 {kNone, kNone, kNone}}}},
        Script{"Database",
               {{"DEFINE DATABASE d; DEFINE DATABASE d; DEFINE DATABASE IF NOT EXISTS d;"
                 " DEFINE DATABASE OVERWRITE d",
                 {kNone, "The database 'd' already exists", kNone, kNone}}}},
        Script{"TableNameWrittenAsQueryText",
               {{"DEFINE TABLE `a-b`; DEFINE TABLE `a-b`; DEFINE TABLE IF NOT EXISTS `a-b`",
                 {kNone, "The table '`a-b`' already exists", kNone}},
                {"DEFINE TABLE t; DEFINE TABLE t; DEFINE TABLE OVERWRITE t",
                 {kNone, "The table 't' already exists", kNone}}}},
        Script{"FunctionAndParam",
               {{"DEFINE FUNCTION fn::f() { 1 }; DEFINE FUNCTION fn::f() { 2 };"
                 " DEFINE FUNCTION IF NOT EXISTS fn::f() { 3 }; RETURN fn::f()",
                 {kNone, "The function 'fn::f' already exists", kNone, "1"}},
                {"DEFINE FUNCTION OVERWRITE fn::f() { 4 }; RETURN fn::f()", {kNone, "4"}},
                {"DEFINE PARAM $p VALUE 1; DEFINE PARAM $p VALUE 2; RETURN $p",
                 {kNone, "The param '$p' already exists", "1"}},
                {"DEFINE PARAM OVERWRITE $p VALUE 5; RETURN $p", {kNone, "5"}}}},
        Script{
            "EventAndField",
            {{"DEFINE EVENT e ON t THEN 1; DEFINE EVENT e ON t THEN 2; DEFINE EVENT e ON u THEN 3",
              {kNone, "The event 'e' already exists", kNone}},
             {"DEFINE FIELD f ON t; DEFINE FIELD f ON t; DEFINE FIELD IF NOT EXISTS f ON t;"
              " DEFINE FIELD OVERWRITE f ON t TYPE int",
              {kNone, "The field 'f' already exists", kNone, kNone}}}},
        Script{"Users",
               {{"DEFINE USER u ON DATABASE PASSWORD 'x'; DEFINE USER u ON DATABASE PASSWORD 'y'",
                 {kNone, "The user 'u' already exists in the database 'test'"}},
                {"DEFINE USER u ON NAMESPACE PASSHASH 'h'; DEFINE USER u ON NAMESPACE PASSHASH 'h'",
                 {kNone, "The user 'u' already exists in the namespace 'test'"}},
                {"DEFINE USER u ON ROOT PASSHASH 'h'; DEFINE USER u ON ROOT PASSHASH 'h';"
                 " DEFINE USER IF NOT EXISTS u ON ROOT PASSHASH 'h';"
                 " DEFINE USER OVERWRITE u ON ROOT PASSHASH 'h'",
                 {kNone, "The root user 'u' already exists", kNone, kNone}}}},
        Script{"AccessMethodsPerLevel",
               {{"DEFINE ACCESS a ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'k';"
                 " DEFINE ACCESS a ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'k'",
                 {kNone, "The access method 'a' already exists in the database 'test'"}},
                {"DEFINE ACCESS a ON NAMESPACE TYPE JWT ALGORITHM HS512 KEY 'k';"
                 " DEFINE ACCESS a ON NAMESPACE TYPE JWT ALGORITHM HS512 KEY 'k'",
                 {kNone, "The access method 'a' already exists in the namespace 'test'"}},
                {"DEFINE ACCESS a ON ROOT TYPE JWT ALGORITHM HS512 KEY 'k';"
                 " DEFINE ACCESS a ON ROOT TYPE JWT ALGORITHM HS512 KEY 'k';"
                 " DEFINE ACCESS IF NOT EXISTS a ON ROOT TYPE JWT ALGORITHM HS512 KEY 'k'",
                 {kNone, "The root access method 'a' already exists", kNone}}}},
        Script{"Configs",
               {{"DEFINE CONFIG GRAPHQL AUTO; DEFINE CONFIG GRAPHQL AUTO;"
                 " DEFINE CONFIG OVERWRITE GRAPHQL NONE; DEFINE CONFIG IF NOT EXISTS GRAPHQL AUTO",
                 {kNone, "The config for graphql already exists", kNone, kNone}}}},
        Script{"Indexes",
               {{"DEFINE INDEX i ON t FIELDS a; DEFINE INDEX i ON t FIELDS a;"
                 " DEFINE INDEX IF NOT EXISTS i ON t FIELDS b;"
                 " DEFINE INDEX OVERWRITE i ON t FIELDS b UNIQUE",
                 {kNone, "The index 'i' already exists", kNone, kNone}},
                // On a SCHEMAFULL table only the first field of each column must be defined.
                {"DEFINE TABLE s SCHEMAFULL; DEFINE FIELD address ON s TYPE object;"
                 " DEFINE INDEX city ON s FIELDS address.city;"
                 " DEFINE INDEX zip ON s FIELDS zip",
                 {kNone, kNone, kNone, "The field 'zip' does not exist"}}}},
        Script{"Analyzers",
               {{"DEFINE ANALYZER a TOKENIZERS blank; DEFINE ANALYZER a TOKENIZERS class;"
                 " DEFINE ANALYZER IF NOT EXISTS a; DEFINE ANALYZER OVERWRITE a FILTERS lowercase",
                 {kNone, "The analyzer 'a' already exists", kNone, kNone}},
                {"DEFINE ANALYZER m FILTERS mapper('/nonexistent/mapping.txt')",
                 {"I/O error: No such file or directory"}}}}));

// In the view script, ages 1 and 5 against `age > 2` leave only v:2, which keeps the key of its
// source record s:2. Adding s:3 with 9 and setting s:2 to 0 then leaves only v:3. Overwriting the
// view with `age < 2` must also drop what the old condition had stored: s:1 (1) and s:2 (0)
// qualify, so v:1 and v:2 remain and v:3 is gone.
INSTANTIATE_TEST_SUITE_P(
    Tables, DefineScript,
    testing::Values(
        // Undefined fields leave a SCHEMAFULL table's records; defined ones are checked.
        Script{"Schemafull",
               {{"DEFINE TABLE person SCHEMAFULL; DEFINE FIELD name ON person TYPE string;"
                 " DEFINE FIELD age ON person TYPE int",
                 {kNone, kNone, kNone}},
                {"CREATE person:1 SET name = 'a', age = 1, extra = 2",
                 {"[{ age: 1, id: person:1, name: 'a' }]"}},
                {"CREATE person:2 SET name = 2, age = 1",
                 {"Found 2 for field `name`, with record `person:2`, but expected a string"}},
                {"CREATE person:3 SET name = 'c'",
                 {"Found NONE for field `age`, with record `person:3`, but expected a int"}}}},
        Script{"RelationEnds",
               {{"DEFINE TABLE likes TYPE RELATION IN person OUT post", {kNone}},
                {"RELATE person:1->likes->post:1 RETURN VALUE [in, out]", {"[[person:1, post:1]]"}},
                {"RELATE person:1->likes->person:2",
                 {"Found person:2 for field `out`, with record `likes:..."}},
                // The `in` and `out` fields and the relation's ends follow each other.
                {"DEFINE FIELD OVERWRITE in ON likes TYPE string",
                 {"An error occurred: in field on a relation must be a record"}},
                {"DEFINE FIELD OVERWRITE out ON likes TYPE record<person>;"
                 " RELATE person:1->likes->person:2 RETURN VALUE out",
                 {kNone, "[person:2]"}},
                {"DEFINE TABLE any_end TYPE RELATION; RELATE a:1->any_end->b:1 RETURN VALUE out",
                 {kNone, "[b:1]"}}}},
        // The view holds what it computes from the records its source already had, and follows
        // later writes.
        Script{
            "ViewFilledAtDefinition",
            {{"CREATE s:1 SET age = 1; CREATE s:2 SET age = 5;"
              " DEFINE TABLE v AS SELECT age FROM s WHERE age > 2; SELECT * FROM v",
              {"[{ age: 1, id: s:1 }]", "[{ age: 5, id: s:2 }]", kNone, "[{ age: 5, id: v:2 }]"}},
             {"CREATE s:3 SET age = 9; UPDATE s:2 SET age = 0; SELECT VALUE id FROM v",
              {"[{ age: 9, id: s:3 }]", "[{ age: 0, id: s:2 }]", "[v:3]"}},
             {"DEFINE TABLE OVERWRITE v AS SELECT age FROM s WHERE age < 2;"
              " SELECT VALUE id FROM v",
              {kNone, "[v:1, v:2]"}},
             {"DEFINE TABLE w AS SELECT * FROM nothing",
              {"The table 'nothing' does not exist"}}}}));

// A refused CREATE leaves no record behind, which is why `p:1` can be created again right after
// its email failed the assertion. In the nested script, `tags[*]` stands for one inner array, so
// it must be an array of strings and `int` is refused. With the length assertion on that level,
// ['a', 'b'] has length 2 and fails `< 2`, and the error names `tags[*]` and not `tags`.
INSTANTIATE_TEST_SUITE_P(
    Fields, DefineScript,
    testing::Values(
        Script{
            "NestedAndElementTypes",
            {{"DEFINE FIELD address ON p TYPE object; DEFINE FIELD address.city ON p TYPE string",
              {kNone, kNone}},
             {"CREATE p:1 SET address = { city: 1 }",
              {"Found 1 for field `address.city`, with record `p:1`, but expected a string"}},
             {"DEFINE FIELD age ON p TYPE int; DEFINE FIELD age.x ON p TYPE string",
              {kNone,
               "Cannot set field `age.x` with type `string` as it mismatched with field `age` "
               "with type `int`"}},
             // Each element level gets a definition of its own.
             {"DEFINE FIELD tags ON q TYPE array<array<string>>;"
              " CREATE q:1 SET tags = [['a'], [1]]",
              {kNone,
               "Found 1 for field `tags`, with record `q:1`, but expected a array<array<string>>"}},
             {"CREATE q:2 SET tags = [['a'], []] RETURN VALUE tags", {"[[['a'], []]]"}},
             {"DEFINE FIELD tags[*] ON q TYPE int",
              {"Cannot set field `tags[*]` with type `int` as it mismatched with field `tags` "
               "with type `array<array<string>>`"}},
             {"DEFINE FIELD OVERWRITE tags[*] ON q TYPE array<string> ASSERT $value.len() < 2;"
              " CREATE q:3 SET tags = [['a', 'b']]",
              {kNone,
               "Found ['a', 'b'] for field `tags[*]`, with record `q:3`, but field must conform "
               "to: $value.len() < 2"}}}},
        Script{
            "Clauses",
            {{"DEFINE FIELD email ON p TYPE string ASSERT string::contains($value, '@');"
              " DEFINE FIELD status ON p DEFAULT 'new'; DEFINE FIELD seen ON p VALUE $value ?? 0;"
              " DEFINE FIELD made ON p READONLY",
              {kNone, kNone, kNone, kNone}},
             {"CREATE p:1 SET email = 'x'",
              {"Found 'x' for field `email`, with record `p:1`, but field must conform to: "
               "string::contains($value, '@')"}},
             {"CREATE p:1 SET email = 'a@b', made = 1",
              {"[{ email: 'a@b', id: p:1, made: 1, seen: 0, status: 'new' }]"}},
             {"UPDATE p:1 SET made = 2",
              {"Found changed value for field `made`, with record `p:1`, but field is readonly"}},
             {"UPDATE p:1 SET status = 'old', seen = 3 RETURN VALUE [status, seen]",
              {"[['old', 3]]"}}}}));

// Events see $event, $before and $after for each kind of change.
const Row kEventRows[] = {
    {"DEFINE EVENT log ON person THEN (CREATE log SET ev = $event, before = $before.n,"
     " after = $after.n)",
     {kNone}},
    {"CREATE person:1 SET n = 1; UPDATE person:1 SET n = 2; DELETE person:1;"
     " SELECT ev, before, after FROM log ORDER BY ev",
     {"[{ id: person:1, n: 1 }]", "[{ id: person:1, n: 2 }]", "[]",
      "[{ after: 1, before: NONE, ev: 'CREATE' }, { after: NONE, before: 2, ev: 'DELETE' }, "
      "{ after: 2, before: 1, ev: 'UPDATE' }]"}},
    {"DEFINE EVENT OVERWRITE log ON person WHEN $event = 'DELETE' THEN (CREATE gone SET r = "
     "$before.id)",
     {kNone}},
    {"CREATE person:2; DELETE person:2; SELECT VALUE r FROM gone",
     {"[{ id: person:2 }]", "[]", "[person:2]"}},
};

TEST(DefineEvents, FireOnEachChange) {
    query_table::Store s;
    // The log records get generated ids, so the query sorts by `ev` to have a fixed order: CREATE,
    // DELETE, UPDATE, which is not the order in which they happened. After the OVERWRITE the event
    // has a condition, so creating person:2 adds nothing and only its deletion writes to `gone`.
    run_rows(s.ds, kEventRows);
}

// A PARAM holds the value computed when it was defined.
TEST(DefineParams, ValueComputedAtDefinition) {
    query_table::Store s;
    // `$n` stays 1 although c:2 exists by the time it is read; a value computed on each use would
    // give 2. For `$r` the RETURN ends the block early, so 5 is stored and the trailing 6 is never
    // reached. A param that was never stored reads as NONE, which is how the last row tells that
    // the failed definition left nothing.
    const Row rows[] = {
        {"CREATE c:1; DEFINE PARAM $n VALUE count(SELECT * FROM c); CREATE c:2; RETURN $n",
         {"[{ id: c:1 }]", kNone, "[{ id: c:2 }]", "1"}},
        {"DEFINE PARAM $r VALUE { RETURN 5; 6 }; RETURN $r", {kNone, "5"}},
        // Nothing is stored when the value fails.
        {"DEFINE PARAM $bad VALUE string::len(1); RETURN $bad",
         {"Incorrect arguments for function string::len(). Argument 1 was the wrong type. "
          "Expected a string but found 1",
          "NONE"}},
    };
    run_rows(s.ds, rows);
}

// Starts from the default session, so the selected namespace and database stay the same and only
// the identity changes. Differences between the answers of two such sessions then come from the
// actor alone.
iam::Session as_actor(sql::Actor actor) {
    iam::Session s = query_table::in_test_db();
    s.au = std::make_shared<const sql::Auth>(sql::Auth{std::move(actor)});
    return s;
}
// The level is the same database the session has selected, so its roles apply to the statements
// run there. A list is taken because a user may hold several roles at once.
iam::Session db_user(std::vector<sql::Role> roles) {
    return as_actor(
        iam::make_actor("u", std::move(roles), sql::Level{sql::Level::Database{"test", "test"}}));
}
// The actor has no roles at all, so what it may run or read is decided by the PERMISSIONS of each
// definition. No record `user:1` is created by the test that uses it.
iam::Session record_user() {
    return as_actor(
        iam::make_actor("user:1", {}, sql::Level{sql::Level::Record{"test", "test", "user:1"}}));
}

// Who may define, what the definition remembers of its definer, and the permissions that
// apply to a record user.
TEST(DefineRights, FunctionsAndParamsWithAUser) {
    query_table::Store s;
    s.ds.with_auth_enabled(true);
    const Row viewer_rows[] = {
        {"DEFINE FUNCTION fn::v() { 1 }",
         {"IAM error: Not enough permissions to perform this action"}},
    };
    // The viewer goes first and must be refused. Its function has a name of its own, so the
    // editor's definitions that follow don't depend on this outcome.
    run_rows(s.ds, viewer_rows, db_user({sql::Role::Viewer}));
    // PERMISSIONS NONE does not hold back the editor: both the locked function and the hidden
    // param still answer here. The same two are refused to the record user further down, which
    // shows that the clause was stored and applies by kind of actor.
    const Row editor_rows[] = {
        {"DEFINE FUNCTION fn::locked() { 'ran' } PERMISSIONS NONE;"
         " DEFINE FUNCTION fn::open() { 'ran' };"
         " DEFINE PARAM $hidden VALUE 1 PERMISSIONS NONE; DEFINE PARAM $shown VALUE 2",
         {kNone, kNone, kNone, kNone}},
        {"RETURN fn::locked(); RETURN $hidden", {"'ran'", "1"}},
    };
    // Viewer is listed before Editor on purpose for the check on the stored limit below: it
    // expects Editor, so a limit taken from the first role in the list would fail.
    run_rows(s.ds, editor_rows, db_user({sql::Role::Viewer, sql::Role::Editor}));
    const Row record_rows[] = {
        {"RETURN fn::locked()", {"You don't have permission to run the fn::locked function"}},
        {"RETURN fn::open(); RETURN $shown; RETURN $hidden",
         {"'ran'", "2", "You don't have permission to view the $hidden parameter"}},
    };
    // This has to come after the editor's rows, since a record user is tested against definitions
    // that must already exist. A function or param without a PERMISSIONS clause is open to it.
    run_rows(s.ds, record_rows, record_user());

    auto tx = s.ds.transaction(false, LockKind::Optimistic).value();
    // The catalogue is asked for the bare name `open`; the `fn::` prefix belongs to the query text
    // only.
    auto fc = tx->get_db_function("test", "test", "open");
    ASSERT_TRUE(fc) << fc.error().message();
    // This is a reference into the definition that `fc` holds, so `fc` must outlive it.
    const sql::AuthLimit& limit = (*fc)->auth_limit;
    EXPECT_TRUE(std::holds_alternative<sql::Level::Database>(limit.level.v));
    EXPECT_EQ(limit.role, sql::Role::Editor);
    EXPECT_FALSE((*fc)->if_not_exists || (*fc)->overwrite);
}

// A PASSWORD clause is hashed before anything stores it: the catalogue holds the hash only, and
// so does every stored body that holds a DEFINE USER (a function, an event, a future), whether
// or not it runs. Nothing stored or shown holds the text.
TEST(DefineUsers, PasswordIsHashedBeforeAnythingStoresIt) {
    query_table::Store s;
    // The four passwords share one prefix, so a single substring search can find any of them. Only
    // `u` and `v` become users: `v` because fn::mk is called, while the definition of `w` sits
    // under `IF false` and that of `x` in an event whose condition is false. Reading `f` gives 7,
    // so the future is still evaluated correctly after its body was stored with a hash.
    const Row rows[] = {
        {"DEFINE USER OVERWRITE u ON DATABASE PASSWORD 'hunter2-top' ROLES EDITOR", {kNone}},
        {"CREATE t:1 SET f = <future> { IF false { DEFINE USER w ON DATABASE PASSWORD "
         "'hunter2-future' ROLES VIEWER }; 7 } RETURN VALUE id",
         {"[t:1]"}},
        {"DEFINE FUNCTION fn::mk() { DEFINE USER v ON DATABASE PASSWORD 'hunter2-fn' }; RETURN "
         "fn::mk()",
         {kNone, kNone}},
        {"DEFINE EVENT e ON t WHEN false THEN { DEFINE USER x ON DATABASE PASSWORD "
         "'hunter2-event' }",
         {kNone}},
        {"SELECT VALUE f FROM t:1", {"[7]"}},
    };
    run_rows(s.ds, rows);
    // Both are needed: the database info covers the users and the function body, while the event
    // is listed under its table.
    for (const char* info : {"INFO FOR DB", "INFO FOR TABLE t"}) {
        const std::vector<std::string> shown = query_table::run(s.ds, info);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].find("hunter2"), std::string::npos) << shown[0];
        // Guards the check above against passing for the wrong reason. Output that simply left the
        // definitions out would contain no password either, so the hash has to be visible.
        EXPECT_NE(shown[0].find("PASSHASH '$argon2id$"), std::string::npos) << shown[0];
    }
    auto tx = s.ds.transaction(false, LockKind::Optimistic).value();
    for (const auto& [name, password] :
         {std::pair{"u", "hunter2-top"}, std::pair{"v", "hunter2-fn"}}) {
        auto user = tx->get_db_user("test", "test", name);
        ASSERT_TRUE(user) << user.error().message();
        EXPECT_TRUE((*user)->hash.starts_with("$argon2id$")) << (*user)->hash;
        // Argon2 hashes are salted, so the stored text differs between runs and can't be compared
        // with a constant. Verifying the password against it shows that the hash was made from the
        // right text, and not from an already hashed or altered one.
        EXPECT_TRUE(iam::verify::verify_password(password, (*user)->hash)) << name;
        // `u` was defined with OVERWRITE, yet the stored definition must not carry that flag. The
        // flags steer the one statement that ran and are no part of what it defines.
        EXPECT_FALSE((*user)->if_not_exists || (*user)->overwrite);
    }
    // Reading the future's value must not have run the definition inside its dead branch.
    EXPECT_FALSE(tx->get_db_user("test", "test", "w"));
    // Not a byte of the store holds a password's text.
    const auto stored = tx->scan(kvs::KeyRange{"", std::nullopt}, 100000);
    ASSERT_TRUE(stored);
    // This looks at the raw stored values and so also covers places the catalogue getters don't
    // reach, such as the record t:1 with the future in its field. Only values are searched, not
    // keys, and the scan stops at its limit, which a much larger fixture would have to raise.
    for (const kvs::KeyVal& kv : *stored)
        EXPECT_EQ(kv.second.find("hunter2"), std::string::npos) << kv.first;
    EXPECT_TRUE(tx->cancel().has_value());
}

// The same text is expected for tables, functions and indexes, because the failure comes from
// decoding the stored bytes and not from the kind of definition.
constexpr const char* kUnreadable = "Versioned error: Encountered invalid integer encoding.";

// A definition that cannot be read is not taken for an absent one.
TEST(DefineExisting, AnUnreadableDefinitionIsNotReplacedUnasked) {
    query_table::Store s;
    {
        // The bytes are written straight to the keys, since no DEFINE statement would store
        // something unreadable. The inner scope ends this write transaction, already committed,
        // before the first query starts.
        auto tx = s.ds.transaction(true, LockKind::Optimistic).value();
        ASSERT_TRUE(tx->get_or_add_db("test", "test", false));
        const std::string junk = "\xff\xff";
        // Each key must be exactly the one its DEFINE looks up, or the statement would find
        // nothing and succeed. As above, the function's key uses `f` without the prefix, and the
        // index key also names its table `u`.
        ASSERT_TRUE(tx->set(key::database::Tb({"test", "test"}, "t"), junk));
        ASSERT_TRUE(tx->set(key::database::Fc({"test", "test"}, "f"), junk));
        ASSERT_TRUE(tx->set(key::table::Ix({"test", "test", "u"}, "ix"), junk));
        ASSERT_TRUE(tx->commit());
    }
    // The order matters: OVERWRITE replaces the unreadable bytes, so the statements expected to
    // fail must come first. IF NOT EXISTS fails as well, since answering NONE would claim that a
    // usable definition is there. OVERWRITE works without being able to read the old one, and the
    // call and the lookup on `a` show that the new definitions are usable.
    const Row rows[] = {
        {"DEFINE INDEX ix ON u FIELDS a", {kUnreadable}},
        {"DEFINE INDEX IF NOT EXISTS ix ON u FIELDS a", {kUnreadable}},
        {"DEFINE TABLE t", {kUnreadable}},
        {"DEFINE TABLE IF NOT EXISTS t", {kUnreadable}},
        {"DEFINE FUNCTION fn::f() { 1 }", {kUnreadable}},
        {"DEFINE TABLE OVERWRITE t; DEFINE FUNCTION OVERWRITE fn::f() { 1 }; RETURN fn::f()",
         {kNone, kNone, "1"}},
        {"DEFINE INDEX OVERWRITE ix ON u FIELDS a; CREATE u:1 SET a = 1;"
         " SELECT VALUE id FROM u WHERE a = 1",
         {kNone, "[{ a: 1, id: u:1 }]", "[u:1]"}},
    };
    run_rows(s.ds, rows);
}

// The REFERENCE clause and `references` types against the field's type.
TEST(DefineFields, ReferenceOptionsAreChecked) {
    query_table::Store s;
    sql::Capabilities caps;
    // Record references are behind an experimental switch, so the store gets the capability before
    // any row runs. Otherwise the rows would not reach the type checks they are about.
    caps.allow_experimental(sql::Targets::some({std::string(sql::kExperimentalRecordReferences)}));
    s.ds.with_capabilities(caps);
    // REFERENCE looks through wrappers to the innermost types: an option of an array of
    // `record<user> | record<admin>` is accepted because each leaf is a record, while `string` is
    // refused. For `references`, a union with any other type is refused, and so is a DEFAULT
    // clause.
    const Row rows[] = {
        {"DEFINE FIELD f ON t TYPE string REFERENCE",
         {"Cannot use the `REFERENCE` keyword with `TYPE string`. Specify a `record` type, or a "
          "type containing only records, instead."}},
        {"DEFINE FIELD g ON t TYPE references<person, friends> DEFAULT [] VALUE []",
         {"Cannot use the `DEFAULT` keyword with `TYPE references<person, friends>`."}},
        {"DEFINE FIELD h ON t TYPE references | string",
         {"When specifying a `TYPE` clause with `references`, all variants must be of type "
          "`references`."}},
        {"DEFINE FIELD r ON t TYPE option<array<record<user> | record<admin>>> REFERENCE;"
         " DEFINE FIELD k ON t TYPE references<person, friends>",
         {kNone, kNone}},
    };
    run_rows(s.ds, rows);
}

// An export writes a relation table's `in` and `out` fields after the table, each as the
// record type of its end (a bare `record` for an end without tables). Read back under import,
// they must leave the table as its own definition made it, as the source store has it.
TEST(DefineFields, AnImportLeavesARelationsEndsAsItsTableDefinesThem) {
    // `table` is the relation's own definition, and `fields` holds the two field definitions an
    // export would write after it.
    struct Case {
        const char* table;
        const char* fields;
    };
    // The cases cover no ends, each end alone and both. With `IN a` only, `in` becomes `record<a>`
    // and `out` a bare `record`; `OUT b | c` becomes `record<b | c>`. ENFORCED has no counterpart
    // in the fields, so that case also shows that reading them back does not lose it.
    const Case cases[] = {
        {"DEFINE TABLE l1 TYPE RELATION",
         "DEFINE FIELD in ON l1 TYPE record; DEFINE FIELD out ON l1 TYPE record"},
        {"DEFINE TABLE l1 TYPE RELATION IN a",
         "DEFINE FIELD in ON l1 TYPE record<a>; DEFINE FIELD out ON l1 TYPE record"},
        {"DEFINE TABLE l1 TYPE RELATION OUT b | c ENFORCED",
         "DEFINE FIELD in ON l1 TYPE record; DEFINE FIELD out ON l1 TYPE record<b | c>"},
        {"DEFINE TABLE l1 TYPE RELATION IN a OUT b",
         "DEFINE FIELD in ON l1 TYPE record<a>; DEFINE FIELD out ON l1 TYPE record<b>"},
    };
    // The last response, once every definition before it answered NONE.
    const auto info = [](const std::string& text) {
        // A new store for each call, because every case defines the same table `l1` and the
        // results must not build on each other.
        query_table::Store s;
        std::vector<std::string> got = query_table::run(s.ds, text + "; INFO FOR DB STRUCTURE");
        // Stops before the last response, which is the info itself. Writing the bound as `i + 1 <
        // size` avoids the wrap that `size() - 1` would have on an empty list.
        for (size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], kNone) << text;
        return got.back();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const std::string want = info(c.table);
        // Import mode alone must make no difference. If this passes and the next check fails, the
        // cause is in how the field definitions are handled.
        EXPECT_EQ(info(std::string("OPTION IMPORT; ") + c.table), want);
        // The helper also requires NONE from both field definitions, so under import they must be
        // accepted without saying OVERWRITE, and still not alter the ends the table set.
        EXPECT_EQ(info(std::string("OPTION IMPORT; ") + c.table + "; " + c.fields), want);
    }
}

TEST(DefineApi, StoredUnderTheParsedPath) {
    query_table::Store s;
    sql::Capabilities caps;
    caps.allow_experimental(sql::Targets::some({"define_api"}));
    s.ds.with_capabilities(caps);
    // The first API takes its path from a param and the second writes the same path literally. The
    // second being refused shows that the path is computed before the lookup and that the result
    // is the key, not the expression `$p`. The first NONE belongs to the LET.
    const Row rows[] = {
        {"LET $p = '/users/:id'; DEFINE API $p FOR get THEN { 1 }; DEFINE API '/users/:id' FOR get"
         " THEN { 2 }; DEFINE API IF NOT EXISTS '/users/:id' FOR get THEN { 3 }",
         {kNone, kNone, "The api '/users/:id' already exists", kNone}},
        {"DEFINE API 1 FOR get THEN { 1 }", {"Expected a string but found 1"}},
        {"DEFINE API '' FOR get THEN { 1 }",
         {"The string could not be parsed into a path: Path cannot be empty"}},
    };
    run_rows(s.ds, rows);
}

// The tracker's own tables, defined SCHEMAFULL with the fields its queries write, keep working
// under those queries.

const Row kTrackerRows[] = {
    {"LET $uid = 'e1'; LET $uuid = 'u'; LET $host = 'h'; LET $name = 'n'; LET $pid = 'p';"
     " LET $suites = 's'; LET $comment = '';"
     " CREATE execution CONTENT { uid: $uid, uuid: $uuid, host: $host, name: $name, project_id:"
     " $pid, suites: $suites, comment: $comment, started: time::now(), duration: 0.0, status:"
     " 'running', cpu: 0.0, mem_used: 0, mem_total: 0, disk_used: 0, disk_total: 0 } RETURN"
     " VALUE status",
     {kNone, kNone, kNone, kNone, kNone, kNone, kNone, "['running']"}},
    {"UPDATE execution SET cpu = 1.5f, mem_used = 3, mem_total = 4, disk_used = 5, disk_total = 6"
     " WHERE uid = 'e1' AND status = 'running' RETURN VALUE [cpu, mem_used, disk_total]",
     {"[[1.5f, 3, 6]]"}},
    {"CREATE suite CONTENT { uid: 's1', exec_uid: 'e1', name: 'n', status: 'running', started:"
     " time::now(), duration: 0.0 } RETURN VALUE uid;"
     " CREATE test CONTENT { uid: 't1', suite_uid: 's1', name: 'n', package: 'p', status:"
     " 'running', started: time::now(), actions: 0 } RETURN VALUE uid",
     {"['s1']", "['t1']"}},
    {"UPDATE test SET status = 'passed', actions = 2, duration = <float>(time::unix(time::now()) -"
     " time::unix(started)) WHERE uid = 't1' RETURN VALUE [status, actions, "
     "type::is::float(duration)];"
     " UPDATE suite SET status = 'complete', duration = <float>(time::unix(time::now()) -"
     " time::unix(started)) WHERE uid = 's1' RETURN VALUE status;"
     " UPDATE execution SET status = 'complete', duration = <float>(time::unix(time::now()) -"
     " time::unix(started)) WHERE uid = 'e1' RETURN VALUE status",
     {"[['passed', 2, true]]", "['complete']", "['complete']"}},
    {"RETURN (SELECT * FROM execution ORDER BY started DESC).uid; RETURN (SELECT * FROM suite"
     " ORDER BY started ASC).uid; RETURN (SELECT * FROM test ORDER BY id ASC).uid",
     {"['e1']", "['s1']", "['t1']"}},
    {"CREATE test CONTENT { uid: 't2', suite_uid: 's1', name: 'n', package: 'p', status:"
     " 'running', started: time::now(), actions: 'many' }",
     {"Found 'many' for field `actions`, with record `test:..."}},
    {"DELETE execution WHERE started < time::now() - <duration>'10d'; SELECT VALUE uid FROM"
     " execution",
     {"[]", "['e1']"}},
};

TEST(DefineTracker, SchemafullTablesKeepTheTrackersQueriesWorking) {
    query_table::Store s;
    // The schema must be in place before the first row: a CREATE on a missing table could define
    // it without these fields, and the type check on `actions` would then not fail as expected.
    query_table::load_fixture(s.ds, tracker_schema::kTrackerSchema);
    // The rows follow one run from 'running' to 'complete', each needing the records of the
    // previous ones. Ids and times differ on every run, so the queries return selected fields and
    // test the duration only for being a float. The final DELETE answers an empty list whether or
    // not it removed anything, so the SELECT after it confirms that `e1`, started moments ago, is
    // not older than ten days and stays.
    run_rows(s.ds, kTrackerRows);
}

}  // namespace define_query_test
}  // namespace engine::ds
