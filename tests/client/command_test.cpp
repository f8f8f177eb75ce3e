// The router's commands, executed against a real RocksDB store in a temporary directory.
#include "client/command.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ds/datastore.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace client {
namespace command_test {

namespace sql = engine::sql;
namespace C = command;

// The text is parsed, not computed: 1 + 2 stays an expression and $name a parameter until a
// command evaluates it. No error is handled here, so the text must be valid.
sql::Value val(const char* text) {
    return engine::syn::value(text).value();
}
sql::Thing thing(const char* text) {
    return engine::syn::thing(text).value();
}
// The pointer is dereferenced unchecked, so the text has to be an object literal; any other value
// would give a null pointer.
sql::Object obj(const char* text) {
    return *val(text).get_if<sql::Object>();
}

CommandTarget record(const char* text) {
    return {CommandTarget::RecordId{thing(text)}};
}
CommandTarget table(const char* name) {
    return {CommandTarget::Table{name}};
}

// Value and error share one text form, so a table of cases needs a single expected column. They
// stay distinguishable where it matters, since string values are printed in quotes and messages
// are not.
std::string shown(const ClientResult<sql::Value>& r) {
    return r ? r->to_string() : r.error().message();
}

// A reply as text: the value of an Other reply, or "query:" and each result of a Query reply.
std::string shown(const ClientResult<CommandReply>& r) {
    // An error of the whole call is shown without the query: prefix, while the error of one
    // statement appears after its index, as in "query: 0=1 1=An error occurred: no 2=3". Tests
    // rely on this to tell the two apart.
    if (!r) return r.error().message();
    if (const auto* o = std::get_if<sql::Value>(&r->reply)) return o->to_string();
    std::string out = "query:";
    for (const auto& [i, result] : std::get<Response>(r->reply).results)
        out += " " + std::to_string(i) + "=" + shown(result.second);
    return out;
}

// One connection over a store of its own, with a namespace and a database selected.
struct Connection {
    // The selection is written straight into the session, so the tests of other commands do not
    // depend on Use working.
    Connection() {
        state_.datastore = std::make_shared<const engine::ds::Datastore>(
            engine::ds::Datastore::open("rocksdb://" + dir_.path()).value());
        state_.session.ns = "test_ns";
        state_.session.db = "qvr_db";
    }

    // The command is moved into the router and used up by the call, while state_ is passed by
    // reference and carries the session, variables and live queries over to the next command.
    std::string run(Command c) { return shown(local::router(std::move(c), state_)); }
    std::string query(const char* text) { return run({C::RawQuery{text, {}}}); }

    // Members are destroyed in reverse order, so dir_ has to come before state_: the state lets go
    // of its datastore first, and only then does the directory go.
    kvs_test::TempDir dir_;
    RouterState state_;
};

// GoogleTest builds a new fixture object for each test, so each one starts with a new store, no
// variables and the default selection.
class CommandTest : public ::testing::Test, public Connection {};

TEST_F(CommandTest, UseStoresOnlyTheGivenNames) {
    struct Case {
        std::optional<std::string> ns, db;
        const char* want_ns;
        const char* want_db;
    };
    const Case cases[] = {
        {"n1", "d1", "n1", "d1"},
        {std::nullopt, "d2", "test_ns", "d2"},
        {"n3", std::nullopt, "n3", "qvr_db"},
        {std::nullopt, std::nullopt, "test_ns", "qvr_db"},
        // No test is made: names are stored as given.
        {"", "a b", "", "a b"},
    };
    // Both names are reset before each case, because Use leaves out the ones it is not given, and
    // a name from the case before would otherwise remain.
    for (const Case& c : cases) {
        state_.session.ns = "test_ns";
        state_.session.db = "qvr_db";
        EXPECT_EQ(run({C::Use{c.ns, c.db}}), "NONE");
        // The session's name is optional, and an unset one equals no text at all. The case with
        // the empty namespace thus shows that an empty name was really stored.
        EXPECT_EQ(state_.session.ns, c.want_ns);
        EXPECT_EQ(state_.session.db, c.want_db);
    }
}

// Each row runs after the records person:1 { name: 'ann' } and person:2 { name: 'bob' }
// were created.
struct DataRow {
    const char* name;
    // A function rather than a finished command: the router consumes what it gets, and the texts
    // are parsed only when the row runs, not while the table is initialised before main.
    std::function<Command()> command;
    const char* reply;
};

// The shape of the reply follows the target. A record gives one object or NONE; a table, a range
// or an array gives a list, even for one match or none. Merge and patch are answered as a query
// response, with the list under index 0.
const DataRow kDataRows[] = {
    {"create record",
     [] {
         return Command{C::Create{record("person:3"), val("{ name: 'cy' }")}};
     },
     "{ id: person:3, name: 'cy' }"},
    {"create existing record",
     [] {
         // Create never overwrites: the record made beforehand stays, and the reply is the error.
         return Command{C::Create{record("person:1"), val("{ name: 'x' }")}};
     },
     "Database record `person:1` already exists"},
    {"select record", [] { return Command{C::Select{record("person:1")}}; },
     "{ id: person:1, name: 'ann' }"},
    {"select missing record", [] { return Command{C::Select{record("person:9")}}; }, "NONE"},
    {"select table", [] { return Command{C::Select{table("person")}}; },
     "[{ id: person:1, name: 'ann' }, { id: person:2, name: 'bob' }]"},
    {"select empty table", [] { return Command{C::Select{table("nobody")}}; }, "[]"},
    {"select record range",
     [] {
         // The end of the range is inclusive, so 1..=1 selects the one record. The reply is still
         // a list, since the target is a range.
         return Command{C::Select{
             {CommandTarget::Range{engine::syn::thing_with_range("person:1..=1").value()}}}};
     },
     "[{ id: person:1, name: 'ann' }]"},
    {"select array of targets",
     [] {
         // The reply keeps the order of the targets, person:2 first, and not the order of the keys
         // in the store.
         return Command{C::Select{{CommandTarget::Array{
             {sql::Value(thing("person:2")), sql::Value(thing("person:1"))}}}}};
     },
     "[{ id: person:2, name: 'bob' }, { id: person:1, name: 'ann' }]"},
    {"update record",
     [] {
         return Command{C::Update{record("person:1"), val("{ name: 'al' }")}};
     },
     "{ id: person:1, name: 'al' }"},
    {"update missing record",
     [] {
         // Update does not create what is missing, which sets it apart from the upsert row further
         // down.
         return Command{C::Update{record("person:9"), val("{ a: 1 }")}};
     },
     "NONE"},
    {"update table without data",
     [] {
         // Without data the records are replied as they are, with nothing changed.
         return Command{C::Update{table("person"), std::nullopt}};
     },
     "[{ id: person:1, name: 'ann' }, { id: person:2, name: 'bob' }]"},
    {"upsert missing record",
     [] {
         return Command{C::Upsert{record("person:5"), val("{ a: 1 }")}};
     },
     "{ a: 1, id: person:5 }"},
    {"delete record", [] { return Command{C::Delete{record("person:2")}}; },
     "{ id: person:2, name: 'bob' }"},
    {"delete table", [] { return Command{C::Delete{table("person")}}; },
     "[{ id: person:1, name: 'ann' }, { id: person:2, name: 'bob' }]"},
    {"insert one object",
     [] {
         return Command{C::Insert{"person", val("{ id: 7, name: 'g' }")}};
     },
     "{ id: person:7, name: 'g' }"},
    {"insert two objects",
     [] {
         return Command{C::Insert{"person", val("[{ id: 7 }, { id: 8 }]")}};
     },
     "[{ id: person:7 }, { id: person:8 }]"},
    {"insert without a table",
     [] {
         // With no table given, the one in the record id decides: pet:1 goes to pet.
         return Command{C::Insert{std::nullopt, val("{ id: pet:1 }")}};
     },
     "{ id: pet:1 }"},
    {"insert relation",
     [] {
         return Command{
             C::InsertRelation{"knows", val("{ id: knows:1, in: person:1, out: person:2 }")}};
     },
     "{ id: knows:1, in: person:1, out: person:2 }"},
    {"merge record",
     [] {
         // The fields given are added to those already there, so name survives beside the new age.
         return Command{C::Merge{record("person:1"), val("{ age: 3 }"), false}};
     },
     "query: 0=[{ age: 3, id: person:1, name: 'ann' }]"},
    {"merge missing record without upsert",
     [] {
         // The last field decides what happens to a missing record: false leaves it missing and
         // gives an empty list, true in the next row creates person:9.
         return Command{C::Merge{record("person:9"), val("{ age: 3 }"), false}};
     },
     "query: 0=[]"},
    {"merge missing record with upsert",
     [] {
         return Command{C::Merge{record("person:9"), val("{ age: 3 }"), true}};
     },
     "query: 0=[{ age: 3, id: person:9 }]"},
    {"patch record",
     [] {
         return Command{C::Patch{record("person:2"),
                                 val("[{ op: 'replace', path: '/name', value: 'bo' }]"), false}};
     },
     "query: 0=[{ id: person:2, name: 'bo' }]"},
};

TEST_F(CommandTest, DataCommandsBuildTheirStatements) {
    for (const DataRow& row : kDataRows) {
        SCOPED_TRACE(row.name);
        Connection fresh;  // every row on a store of its own
        ASSERT_EQ(fresh.query("CREATE person:1 SET name = 'ann'; CREATE person:2 SET name = 'bob'"),
                  "query: 0=[{ id: person:1, name: 'ann' }] 1=[{ id: person:2, name: 'bob' }]");
        EXPECT_EQ(fresh.run(row.command()), row.reply);
    }
}

TEST_F(CommandTest, SelectOfEdgesRepliesTheEdgeRecords) {
    ASSERT_EQ(query("RELATE person:1->knows->person:2 CONTENT { id: knows:1 }"),
              "query: 0=[{ id: knows:1, in: person:1, out: person:2 }]");
    // Builds the same selection for either direction: edges of the table knows, seen from
    // person:1.
    auto knows = [](sql::Dir dir) {
        sql::Edges edges;
        edges.dir = dir;
        edges.from = thing("person:1");
        edges.what.items.push_back(
            sql::GraphSubject{sql::GraphSubject::Table{sql::Table{"knows"}}});
        return Command{C::Select{{CommandTarget::Edges{std::move(edges)}}}};
    };
    // The edge starts at person:1 and ends at person:2, so it is found going out. Coming in there
    // is none, and the reply is an empty list rather than NONE.
    EXPECT_EQ(run(knows(sql::Dir::Out)), "[{ id: knows:1, in: person:1, out: person:2 }]");
    EXPECT_EQ(run(knows(sql::Dir::In)), "[]");
}

TEST_F(CommandTest, CreateOfATableRepliesTheOneRecord) {
    // The new record gets a generated id, so its text cannot be known beforehand. The reply is
    // taken apart here, and just the name is compared.
    ClientResult<CommandReply> r =
        local::router({C::Create{table("person"), val("{ name: 'ann' }")}}, state_);
    ASSERT_TRUE(r) << r.error().message();
    const sql::Value& v = std::get<sql::Value>(r->reply);
    // The target is a table, yet the reply must be the object itself and not a list holding it;
    // get_if gives null for anything but an object.
    const sql::Object* o = v.get_if<sql::Object>();
    ASSERT_NE(o, nullptr) << v.to_string();
    EXPECT_EQ(o->get("name")->to_string(), "'ann'");
    EXPECT_EQ(query("SELECT VALUE name FROM person"), "query: 0=['ann']");
}

TEST_F(CommandTest, DataCommandsNeedTheSelection) {
    // One name is removed at a time, with the other still set, so each message can only be about
    // the missing one.
    state_.session.ns.reset();
    EXPECT_EQ(run({C::Select{table("person")}}), "Specify a namespace to use");
    state_.session.ns = "test_ns";
    state_.session.db.reset();
    EXPECT_EQ(run({C::Create{record("person:1"), std::nullopt}}), "Specify a database to use");
}

TEST_F(CommandTest, ConnectionVariablesReachEveryCommand) {
    ASSERT_EQ(run({C::Set{"name", val("'ann'")}}), "NONE");
    ASSERT_EQ(run({C::Set{"n", val("2")}}), "NONE");
    // The parameter sits unevaluated in the record's data and gets its value from the connection's
    // variables when the command runs.
    EXPECT_EQ(run({C::Create{record("person:1"), val("{ name: $name }")}}),
              "{ id: person:1, name: 'ann' }");
    EXPECT_EQ(run({C::Update{record("person:1"), val("{ name: $name, n: $n }")}}),
              "{ id: person:1, n: 2, name: 'ann' }");
    EXPECT_EQ(query("RETURN [$name, $n]"), "query: 0=['ann', 2]");
    // The arguments are computed before the call: [$name] becomes ['ann'] and $n becomes 2, so
    // append gives ['ann', 2].
    EXPECT_EQ(run({C::Run{"array::append", std::nullopt, {val("[$name]"), val("$n")}}}),
              "['ann', 2]");
    // A query's own variables win over the connection's, which stay as they were.
    sql::Object own;
    // Only n is given by the query itself, as 5. name is still found among the connection's
    // variables, which gives ['ann', 5]: the two sets are combined, not swapped.
    own.insert("n", sql::Value(int64_t{5}));
    EXPECT_EQ(run({C::RawQuery{"RETURN [$name, $n]", own}}), "query: 0=['ann', 5]");
    EXPECT_EQ(run({C::Query{engine::syn::parse("RETURN $n").value(), own}}), "query: 0=5");
    EXPECT_EQ(query("RETURN $n"), "query: 0=2");
}

TEST_F(CommandTest, SetComputesAndUnsetRemoves) {
    struct Step {
        Command command;
        const char* reply;
        const char* vars;  // the connection's variables afterwards
    };
    // All steps run on one connection and build on each other, so their order matters: a is stored
    // as 3, the result of 1 + 2, and b then reads it to become 6. The failing step must leave a at
    // 3, and removing a name that was never set is no error.
    Step steps[] = {
        {{C::Set{"a", val("1 + 2")}}, "NONE", "{ a: 3 }"},
        {{C::Set{"b", val("$a * 2")}}, "NONE", "{ a: 3, b: 6 }"},
        // Null is stored like any value; only None removes.
        {{C::Set{"c", val("NULL")}}, "NONE", "{ a: 3, b: 6, c: NULL }"},
        {{C::Set{"b", val("NONE")}}, "NONE", "{ a: 3, c: NULL }"},
        {{C::Set{"a", val("string::len(1, 2)")}},
         "Incorrect arguments for function string::len(). Expected 1 argument.",
         "{ a: 3, c: NULL }"},
        {{C::Unset{"c"}}, "NONE", "{ a: 3 }"},
        {{C::Unset{"never"}}, "NONE", "{ a: 3 }"},
    };
    for (Step& s : steps) {
        EXPECT_EQ(run(std::move(s.command)), s.reply);
        EXPECT_EQ(sql::Value(state_.variables).to_string(), s.vars);
    }
}

TEST_F(CommandTest, QueryKeepsStatementFailuresInTheResponse) {
    EXPECT_EQ(query("RETURN 1; THROW 'no'; RETURN 3"), "query: 0=1 1=An error occurred: no 2=3");
    // A text that does not parse fails the whole call.
    const std::string parse_failure = query("RETURN (");
    // Searching with rfind from position 0 only tests the start of the text. A reply without the
    // prefix is the error of the call itself and not a response that holds a failed statement.
    EXPECT_EQ(parse_failure.rfind("query:", 0), std::string::npos) << parse_failure;
    // A query without statements succeeds and gives a response without results.
    EXPECT_EQ(run({C::Query{{}, {}}}), "query:");
}

TEST_F(CommandTest, RunCallsFunctions) {
    struct Case {
        const char* name;
        std::vector<sql::Value> args;
        const char* reply;
    };
    // The flatten rows guard against unwrapping: [5] must not turn into 5, nor [] into NONE, as
    // happens where a command asks for a single record.
    const Case cases[] = {
        {"array::len", {val("[1, 2, 3]")}, "3"},
        // A function's value is replied as it stands, arrays of any length included.
        {"array::flatten", {val("[[1], [2]]")}, "[1, 2]"},
        {"array::flatten", {val("[[5]]")}, "[5]"},
        {"array::flatten", {val("[]")}, "[]"},
        {"ml::model",
         {},
         "tried to call an ML function `ml::model` but the `ml` feature is not enabled"},
        // Shorter than a prefix: a built-in function of that exact name.
        {"fn:",
         {},
         "There was a problem running the fn:() function. no such builtin function found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run({C::Run{c.name, "1.0.0", c.args}}), c.reply);
    }
    // "fn::" names a defined function, looked up without the prefix: never a built-in one.
    for (const char* name : {"fn::missing", "fn::array::len"}) {
        // The argument is chosen for the second name: the built-in array::len would answer 1 for
        // [1], so a 1 here would mean that the prefix had been dropped and the wrong function
        // called.
        const std::string reply = run({C::Run{name, std::nullopt, {val("[1]")}}});
        EXPECT_NE(reply.find(name), std::string::npos) << reply;
        EXPECT_EQ(reply.find("builtin"), std::string::npos) << reply;
        EXPECT_NE(reply, "1") << name;
    }
    // Called again because the text form drops the kind of an error. This one has to be an API
    // error of kind Query, not one from the engine.
    ClientResult<CommandReply> ml = local::router({C::Run{"ml::x", std::nullopt, {}}}, state_);
    ASSERT_FALSE(ml);
    EXPECT_TRUE(ml.error().is_api(api::ErrorKind::Query));
}

TEST_F(CommandTest, LiveQueriesAreSubscribedAndKilled) {
    // The id is made up here and belongs to no live query in the engine, which is why the Kill
    // below fails although the subscription was stored.
    const sql::Uuid id = sql::Uuid::new_v4();
    auto channel = make_channel<Notification>(0);
    EXPECT_EQ(run({C::SubscribeLive{id, channel.sender}}), "NONE");
    ASSERT_EQ(state_.live_queries.count(id), 1u);
    // The stored sender feeds the subscribed channel.
    ASSERT_TRUE(state_.live_queries.at(id).try_send_value(api::Error::internal("probe")));
    // The test gives up its own sender, so the copy in live_queries is the last one, and removing
    // that entry is what closes the channel.
    channel.sender = Sender<Notification>();
    // The sender is dropped even when the engine knows no such live query.
    ClientResult<CommandReply> killed = local::router({C::Kill{id}}, state_);
    ASSERT_FALSE(killed);
    EXPECT_TRUE(killed.error().is_db());
    EXPECT_EQ(state_.live_queries.count(id), 0u);
    // No sender is left: the receiver gets the probe, then the channel's end.
    boost::asio::io_context io;
    std::vector<std::string> received;
    // Each receive handles one item and then starts the next, until an empty optional reports the
    // close. The handlers refer to next and received by reference, so both must live until io.run
    // has returned.
    std::function<void()> next = [&] {
        channel.receiver.async_receive(
            boost::asio::bind_executor(io, [&](std::optional<Notification> n) {
                if (!n) {
                    received.push_back("closed");
                    return;
                }
                // Two levels are told apart here: an empty n is the end of the channel, while a
                // present item may itself be an error, as the probe is.
                received.push_back(*n ? std::string("notification") : n->error().message());
                next();
            }));
    };
    next();
    io.run();
    EXPECT_EQ(received,
              (std::vector<std::string>{api::Error::internal("probe").message(), "closed"}));
}

TEST_F(CommandTest, HealthVersionAndModelTransfers) {
    EXPECT_EQ(run({C::Health{}}), "NONE");
    EXPECT_EQ(run({C::Version{}}), "'2.6.0'");
    const std::string path = dir_.path() + "/model";
    Command models[] = {
        {C::ExportMl{path, "m", "1"}},
        {C::ExportBytesMl{nullptr, "m", "1"}},
        {C::ImportMl{path}},
    };
    for (Command& c : models)
        EXPECT_EQ(run(std::move(c)),
                  "The protocol or storage engine does not support backups on this architecture");
    // Nothing was written or read.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TakeTest, UnwrapsTheFirstResult) {
    auto ok = [](const char* text) {
        return engine::dbs::Response{{}, val(text), engine::dbs::QueryType::Other};
    };
    struct Case {
        const char* first;
        bool single;
        const char* taken;
    };
    // With single set, exactly one layer is removed and only from a list of one: [1] gives 1,
    // [[1]] gives [1]. Lists of any other length, and NULL, become NONE; a value that is no list,
    // such as 7, passes through. Without single the first result stays untouched.
    const Case cases[] = {
        {"[1]", true, "1"},          {"[1, 2]", true, "NONE"}, {"[]", true, "NONE"},
        {"NULL", true, "NONE"},      {"NONE", true, "NONE"},   {"7", true, "7"},
        {"[[1]]", true, "[1]"},      {"[1]", false, "[1]"},    {"NULL", false, "NULL"},
        {"[1, 2]", false, "[1, 2]"},
    };
    for (const Case& c : cases) {
        std::vector<engine::dbs::Response> responses;
        responses.push_back(ok(c.first));
        // The second result is there to be ignored: no case expects its text.
        responses.push_back(ok("'second'"));
        EXPECT_EQ(shown(local::take(std::move(responses), c.single)), c.taken) << c.first;
    }
    // With no results at all, the reply is what an empty selection would give: NONE for a single
    // record, an empty list otherwise.
    EXPECT_EQ(shown(local::take({}, true)), "NONE");
    EXPECT_EQ(shown(local::take({}, false)), "[]");
    std::vector<engine::dbs::Response> failed;
    failed.push_back({{},
                      engine::Error::make(engine::ErrorKind::Unimplemented, std::string("x")),
                      engine::dbs::QueryType::Other});
    // A later success does not hide the failure of the first result.
    failed.push_back(ok("1"));
    EXPECT_EQ(shown(local::take(std::move(failed), true)), "Unimplemented functionality: x");
}

// Sign-in, sign-up and token verification all change the identity through change_identity.
class IdentityTest : public CommandTest {
  protected:
    void sign_in_first() {
        // Fills all that belongs to an identity together with the connection's origin, so that a
        // test can see which fields a change clears and which it keeps. The alias Session is
        // declared further down, which a member function's body may use.
        Session& s = state_.session;
        s.au = engine::iam::for_system(sql::Level{sql::Level::Root{}}, sql::Role::Owner);
        s.ac = "users";
        s.rd = sql::Value(thing("person:1"));
        s.tk = val("{ ID: 'person:1' }");
        s.exp = 4102444800;
        s.ip = "127.0.0.1";
        s.or_ = "http://origin";
    }
    using Session = engine::iam::Session;
};

TEST_F(IdentityTest, AFailedStepLeavesTheSessionUnchanged) {
    sign_in_first();
    const std::string before = state_.session.value().to_string();
    // The pointer is compared as well as the text, so the session must still hold the very same
    // identity object and not merely one that prints alike.
    const auto* au_before = state_.session.au.get();
    ClientResult<sql::Value> r =
        local::change_identity(state_, [](Session& s) -> engine::Result<sql::Value> {
            // The step changes several fields before it fails. Had it worked on the live session,
            // these writes would remain and show up in the comparisons below.
            s.ns = "elsewhere";
            s.ac = "other";
            s.au = engine::iam::anonymous();
            return engine::Error::make(engine::ErrorKind::Unimplemented, std::string("refused"));
        });
    EXPECT_EQ(shown(r), "Unimplemented functionality: refused");
    EXPECT_EQ(state_.session.value().to_string(), before);
    EXPECT_EQ(state_.session.au.get(), au_before);
}

TEST_F(IdentityTest, ASecondSignInKeepsNothingOfTheFirst) {
    sign_in_first();
    auto root = engine::iam::for_system(sql::Level{sql::Level::Root{}}, sql::Role::Viewer);
    ClientResult<sql::Value> r =
        local::change_identity(state_, [&](Session& s) -> engine::Result<sql::Value> {
            // The step sees no earlier identity, only the selection and the connection's origin.
            EXPECT_FALSE(s.ac || s.rd || s.tk || s.exp);
            EXPECT_TRUE(engine::iam::is_anon(*s.au));
            EXPECT_EQ(s.ns, "test_ns");
            EXPECT_EQ(s.ip, "127.0.0.1");
            // Only au is set by this step. If ac, rd, tk or exp had a value afterwards, it could
            // only be left over from the first sign-in.
            s.au = root;
            return sql::Value("token");
        });
    EXPECT_EQ(shown(r), "'token'");
    const Session& s = state_.session;
    EXPECT_EQ(s.au, root);
    EXPECT_FALSE(s.ac || s.rd || s.tk || s.exp);
    EXPECT_EQ(s.ns, "test_ns");
    EXPECT_EQ(s.db, "qvr_db");
    EXPECT_EQ(s.or_, "http://origin");
}

TEST_F(IdentityTest, FailedSessionCommandsLeaveTheSessionUnchanged) {
    sign_in_first();
    const std::string before = state_.session.value().to_string();
    // Three ways to fail: an unknown user, an access method that is not defined, and a text that
    // is not a token. Each goes through the router, and the session is compared after every one.
    Command commands[] = {
        {C::Signin{obj("{ user: 'nobody', pass: 'wrong' }")}},
        {C::Signup{obj("{ NS: 'test_ns', DB: 'qvr_db', AC: 'none' }")}},
        {C::Authenticate{"not.a.token"}},
    };
    for (Command& c : commands) {
        ClientResult<CommandReply> r = local::router(std::move(c), state_);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is_db());
        EXPECT_EQ(state_.session.value().to_string(), before);
    }
}

TEST_F(IdentityTest, InvalidateKeepsTheSelection) {
    sign_in_first();
    EXPECT_EQ(run({C::Invalidate{}}), "NONE");
    const Session& s = state_.session;
    EXPECT_TRUE(engine::iam::is_anon(*s.au));
    EXPECT_FALSE(s.ac || s.rd || s.tk);
    EXPECT_EQ(s.ns, "test_ns");
    EXPECT_EQ(s.db, "qvr_db");
    // The expiry stays, unlike in a new sign-in, where the step starts with it cleared. That is
    // why the check above leaves exp out.
    EXPECT_EQ(s.exp, 4102444800);
    EXPECT_EQ(s.ip, "127.0.0.1");
}

}  // namespace command_test
}  // namespace client
