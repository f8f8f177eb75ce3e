// The cached catalogue getters, the list getters and the definitions made on demand, over a
// real store with definitions in their stored form.

#include <functional>

#include "engine/key/database/pa.hpp"
#include "engine/key/database/tb.hpp"
#include "engine/key/namespace/db.hpp"
#include "engine/key/root/nd.hpp"
#include "engine/key/root/ns.hpp"
#include "engine/key/table/fd.hpp"
#include "engine/key/table/ft.hpp"
#include "engine/revision/catalogue_records.hpp"
#include "engine/revision/value.hpp"
#include "tx_test_util.hpp"

namespace tx_test {
namespace {

namespace key = engine::key;
namespace sql = engine::sql;
namespace revision = engine::revision;

Key ns_key(std::string_view ns) {
    return bytes(key::root::Ns({}, ns).encode().value());
}
// A database key holds the name of its namespace, and a table key holds both names, so a table can
// be stored with neither owner present; several tests below rely on that.
Key db_key(std::string_view ns, std::string_view db) {
    return bytes(key::namespace_::Db(ns, db).encode().value());
}
Key tb_key(std::string_view ns, std::string_view db, std::string_view tb) {
    return bytes(key::database::Tb({ns, db}, tb).encode().value());
}

// Tests store the same table name with `full` false and then true, so the flag tells which version
// an answer came from.
sql::DefineTableStatement table(std::string_view name, bool full = false) {
    sql::DefineTableStatement t;
    t.name = std::string(name);
    t.full = full;
    return t;
}
sql::DefineNamespaceStatement ns_def(std::string_view name) {
    sql::DefineNamespaceStatement n;
    n.name = std::string(name);
    return n;
}
sql::DefineDatabaseStatement db_def(std::string_view name) {
    sql::DefineDatabaseStatement d;
    d.name = std::string(name);
    return d;
}

class Getters : public TxTest {};

TEST_F(Getters, ReadOnceSharedAndStaleUntilClear) {
    load({{tb_key("n", "d", "t"), stored(table("t"))}});
    auto tx_ = tx();
    auto first = tx_->get_tb("n", "d", "t");
    ASSERT_OK(first);
    EXPECT_FALSE((*first)->full);
    // Rewritten in the same transaction: the cached definition still answers, the same object.
    ASSERT_OK(tx_->set(tb_key("n", "d", "t"), stored(table("t", true))));
    auto second = tx_->get_tb("n", "d", "t");
    EXPECT_EQ(second->get(), first->get());
    // set writes to the store and leaves the cache alone, so a caller that rewrites a definition
    // directly has to clear before the getters show the change.
    tx_->clear();
    auto third = tx_->get_tb("n", "d", "t");
    EXPECT_TRUE((*third)->full);
    EXPECT_FALSE((*first)->full);  // what was handed out before the clear stays valid
    // Letter case makes another key.
    EXPECT_ERR(tx_->get_tb("n", "d", "T"), TbNotFound);
    // A second transaction reads its own copy.
    ASSERT_OK(tx_->commit());
    auto other = tx(false);
    EXPECT_NE(other->get_tb("n", "d", "t")->get(), third->get());
    // After the end, hits still answer.
    EXPECT_EQ(tx_->get_tb("n", "d", "t")->get(), third->get());
    EXPECT_ERR(tx_->get_ns("n"), TxFinished);
}

TEST_F(Getters, MissingDefinitionsAreErrorsAndNeverCached) {
    auto t = tx();
    struct Case {
        Status result;
        ErrorKind kind;
        const char* message;
    };
    auto status = [](const auto& r) { return r.has_value() ? Status() : Status(r.error()); };
    // The eight lookups run one after another while this table is built, over an empty store, so
    // the cache size checked after the loop covers them all.
    Case cases[] = {
        {status(t->get_tb("n", "d", "orders")), ErrorKind::TbNotFound,
         "The table 'orders' does not exist"},
        {status(t->get_db("n", "d")), ErrorKind::DbNotFound, "The database 'd' does not exist"},
        {status(t->get_ns("n")), ErrorKind::NsNotFound, "The namespace 'n' does not exist"},
        {status(t->get_db_param("n", "d", "x")), ErrorKind::PaNotFound,
         "The param '$x' does not exist"},
        {status(t->get_db_function("n", "d", "f")), ErrorKind::FcNotFound,
         "The function 'fn::f' does not exist"},
        {status(t->get_tb_field("n", "d", "t", "age")), ErrorKind::FdNotFound,
         "The field 'age' does not exist"},
        {status(t->get_tb_event("n", "d", "t", "e")), ErrorKind::EvNotFound,
         "The event 'e' does not exist"},
        {status(t->get_node(sql::Uuid::parse("0190a0c0-0000-7000-8000-0000000000ab").value())),
         ErrorKind::NdNotFound, "The node '0190a0c0-0000-7000-8000-0000000000ab' does not exist"},
    };
    for (auto& c : cases) {
        ASSERT_FALSE(c.result.has_value()) << c.message;
        EXPECT_EQ(c.result.error().kind(), c.kind);
        EXPECT_EQ(c.result.error().message(), c.message);
    }
    EXPECT_EQ(t->cache().size(), 0u);
    // Written later in the same transaction: the next call finds it.
    ASSERT_OK(t->put(tb_key("n", "d", "orders"), stored(table("orders"))));
    // Had the miss for "orders" been remembered, this call would still fail although the key was
    // just written.
    EXPECT_EQ(t->get_tb("n", "d", "orders").value()->name, "orders");
    ASSERT_OK(t->cancel());
}

TEST_F(Getters, UndecodableDefinitionsAreRevisionEveryTime) {
    load({{tb_key("n", "d", "bad"), std::string("\xff\xff", 2)},
          {bytes(key::database::Pa({"n", "d"}, "p").encode().value()), "junk"}});
    auto t = tx(false);
    EXPECT_ERR(t->get_tb("n", "d", "bad"), Revision);
    // The repeated call must fail in the same way: an entry left behind by the first failure would
    // turn the second call into a hit.
    EXPECT_ERR(t->get_tb("n", "d", "bad"), Revision);
    EXPECT_ERR(t->get_db_param("n", "d", "p"), Revision);
    // A definition that does not decode fails the whole list. Skipping it would make the database
    // look as if it had no tables.
    EXPECT_ERR(t->all_tb("n", "d"), Revision);
    EXPECT_EQ(t->cache().size(), 0u);
    ASSERT_OK(t->cancel());
}

TEST_F(Getters, NodesAndFieldsDecode) {
    revision::Node node;
    node.id = sql::Uuid::parse("0190a0c0-0000-7000-8000-000000000001").value();
    node.heartbeat.value = 1234;
    sql::Uuid all_ff;
    all_ff.bytes.fill(0xFF);
    revision::Node last;
    last.id = all_ff;
    sql::DefineFieldStatement fd;
    // The stored definition has a default-built name while its key says "age". The getter finds it
    // by the key and does not reject the difference.
    fd.name = sql::Idiom{};
    load({{bytes(key::root::Nd(node.id).encode().value()), stored(node)},
          {bytes(key::root::Nd(all_ff).encode().value()), stored(last)},
          {bytes(key::table::Fd({"n", "d", "t"}, "age").encode().value()), stored(fd)}});
    auto t = tx(false);
    EXPECT_EQ(*t->get_node(node.id).value(), node);
    auto nodes = t->all_nodes().value();
    ASSERT_EQ(nodes->size(), 2u);  // the all-0xFF id is inside the range
    EXPECT_EQ(nodes->back().id, all_ff);
    EXPECT_OK(t->get_tb_field("n", "d", "t", "age"));
    EXPECT_EQ(t->all_tb_fields("n", "d", "t").value()->size(), 1u);
    ASSERT_OK(t->cancel());
}

class Lists : public TxTest {};

TEST_F(Lists, KeyOrderExactParentsAndSharing) {
    load({{tb_key("n", "d", "alpha"), stored(table("alpha"))},
          {tb_key("n", "d", "Zeta"), stored(table("Zeta"))},
          {tb_key("n", "d", "a2"), stored(table("a2"))},
          {tb_key("n", "d", "a"), stored(table("a"))},
          {tb_key("n", "d2", "other"), stored(table("other"))},
          {db_key("a", "one"), stored(db_def("one"))},
          {db_key("ab", "two"), stored(db_def("two"))}});
    auto t = tx();
    auto tbs = t->all_tb("n", "d");
    ASSERT_OK(tbs);
    std::vector<std::string> names;
    for (auto& d : **tbs) names.push_back(d.name);
    // Names come out in byte order: "Z" (0x5A) before "a" (0x61), "a" before the longer "a2", and
    // "a2" before "alpha" because "2" (0x32) is below "l" (0x6C). The table "other" of database
    // "d2" stays out.
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "a", "a2", "alpha"}));
    auto dbs = t->all_db("a").value();
    // Namespace "ab" begins with "a", so its database "two" would show up here if the range went
    // by leading letters.
    ASSERT_EQ(dbs->size(), 1u);
    EXPECT_EQ(dbs->front().name, "one");
    // A table defined since is not in the cached list; the same list comes back.
    ASSERT_OK(t->set(tb_key("n", "d", "new"), stored(table("new"))));
    EXPECT_EQ(t->all_tb("n", "d")->get(), tbs->get());
    // The versioned call is answered from the cache too, whatever the version.
    EXPECT_EQ(t->all_tb("n", "d", 42)->get(), tbs->get());
    t->clear();
    EXPECT_EQ(t->all_tb("n", "d").value()->size(), 5u);
    EXPECT_EQ((*tbs)->size(), 4u);
    // Separate entries for the single getter and the list of the same definitions.
    ASSERT_OK(t->get_tb("n", "d", "a"));
    ASSERT_OK(t->commit());
    EXPECT_EQ(t->all_tb("n", "d").value()->size(), 5u);
    EXPECT_ERR(t->all_db("n"), TxFinished);
}

TEST_F(Lists, EmptyListsAreCachedAndVersionedMissesFail) {
    auto t = tx();
    // With nothing cached, the versioned call goes to the store, which refuses it. The same call
    // further down succeeds, since by then a cached list answers and the version no longer
    // matters.
    EXPECT_ERR(t->all_tb_fields("n", "d", "t", 3), UnsupportedVersionedQueries);
    EXPECT_EQ(t->cache().size(), 0u);
    auto empty = t->all_tb_fields("n", "d", "t").value();
    // An empty list is a result like any other and is cached, unlike a single definition that is
    // missing.
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(t->all_tb_fields("n", "d", "t", 3)->get(), empty.get());
    EXPECT_TRUE(t->all_ns().value()->empty());
    EXPECT_TRUE(t->all_db_params("n", "d").value()->empty());
    EXPECT_TRUE(t->all_db_functions("n", "d").value()->empty());
    EXPECT_TRUE(t->all_tb_events("n", "d", "t").value()->empty());
    ASSERT_OK(t->set(bytes(key::table::Ft({"n", "d", "t"}, "view").encode().value()),
                     stored(table("view"))));
    EXPECT_EQ(t->all_tb_views("n", "d", "t").value()->size(), 1u);
    ASSERT_OK(t->cancel());
}

class OnDemand : public TxTest {};

TEST_F(OnDemand, EnsureDefinesEveryMissingLevelOnce) {
    auto t = tx();
    auto tb = t->ensure_ns_db_tb("n", "d", "t", false);
    ASSERT_OK(tb);
    // The new definitions are seen at once by the getters of this transaction.
    EXPECT_EQ(t->get_tb("n", "d", "t")->get(), tb->get());
    EXPECT_EQ(t->get_db("n", "d").value()->name, "d");
    EXPECT_EQ(t->get_ns("n").value()->name, "n");
    // A second call finds the table and returns the cached object; a newly made definition would
    // have another address.
    EXPECT_EQ(t->ensure_ns_db_tb("n", "d", "t", false)->get(), tb->get());
    ASSERT_OK(t->commit());

    // A new transaction starts with a cache of its own, so from here the defaults are checked as
    // they were stored, not as they were built in memory.
    auto r = tx(false);
    auto back = r->get_tb("n", "d", "t").value();
    EXPECT_EQ(back->name, "t");
    EXPECT_FALSE(back->full);
    EXPECT_TRUE(std::holds_alternative<sql::TableType::Any>(back->kind.v));
    for (auto* p : {&back->permissions.select, &back->permissions.create, &back->permissions.update,
                    &back->permissions.delete_})
        EXPECT_TRUE(std::holds_alternative<sql::Permission::None>(p->v));
    EXPECT_EQ(back->cache_fields_ts, sql::Uuid::nil());
    EXPECT_OK(r->get_db("n", "d"));
    EXPECT_OK(r->get_ns("n"));
    ASSERT_OK(r->cancel());
}

TEST_F(OnDemand, OneLevelAloneWithoutUpwards) {
    load({{ns_key("n"), stored(ns_def("n"))}});
    auto t = tx();
    // Database "d" is not defined, and with strict off this method neither requires nor creates
    // it. The exists calls ask for the keys themselves, to show that the table was written and the
    // database was not.
    ASSERT_OK(t->get_or_add_tb("n", "d", "t", false));
    EXPECT_TRUE(t->exists(tb_key("n", "d", "t")).value());
    EXPECT_FALSE(t->exists(db_key("n", "d")).value());
    ASSERT_OK(t->get_or_add_db("x", "y", false));
    EXPECT_FALSE(t->exists(ns_key("x")).value());
    ASSERT_OK(t->commit());
}

TEST_F(OnDemand, StrictReportsTheHighestMissingLevel) {
    auto t = tx();
    // Puts one state of the store through both ways of defining a table, which must name the same
    // missing level, and then, unless told not to, through check_ns_db_tb. A failed ASSERT in here
    // leaves this lambda, not the test around it.
    auto expect = [&](ErrorKind kind, std::string_view name, bool check = true) {
        for (auto r :
             {t->ensure_ns_db_tb("n", "d", "t", true), t->get_or_add_tb("n", "d", "t", true)}) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind(), kind);
            EXPECT_EQ(r.error().text(0), name);
        }
        if (!check) return;
        auto c = t->check_ns_db_tb("n", "d", "t", true);
        ASSERT_FALSE(c.has_value());
        EXPECT_EQ(c.error().kind(), kind);
    };
    // The database is there, the namespace not: get-or-add still names the namespace. The
    // check looks upwards only from the first missing level, and so names the table.
    ASSERT_OK(t->set(db_key("n", "d"), stored(db_def("d"))));
    expect(ErrorKind::NsNotFound, "n", false);
    EXPECT_ERR(t->check_ns_db_tb("n", "d", "t", true), TbNotFound);
    // Definitions change: the cache is emptied, as the statements that change them do.
    ASSERT_OK(t->del(db_key("n", "d")));
    ASSERT_OK(t->set(ns_key("n"), stored(ns_def("n"))));
    t->clear();
    expect(ErrorKind::DbNotFound, "d");
    // Strict mode applies to the level asked for as well: the namespace is there, and the missing
    // database is reported instead of being defined.
    EXPECT_ERR(t->get_or_add_db("n", "d", true), DbNotFound);
    ASSERT_OK(t->set(db_key("n", "d"), stored(db_def("d"))));
    t->clear();
    expect(ErrorKind::TbNotFound, "t");
    EXPECT_FALSE(t->exists(tb_key("n", "d", "t")).value());  // strict writes nothing
    // With strict off the check passes although the table is missing, so its success says nothing
    // about what exists.
    EXPECT_OK(t->check_ns_db_tb("n", "d", "t", false));
    // An existing table is returned, even with its owners gone.
    ASSERT_OK(t->set(tb_key("n", "d", "t"), stored(table("t", true))));
    ASSERT_OK(t->del(ns_key("n")));
    t->clear();
    // `full` is true in the stored table and false in one defined on demand, so the flag shows
    // that the existing definition came back. The missing namespace does not matter once the table
    // is found.
    EXPECT_TRUE(t->get_or_add_tb("n", "d", "t", true).value()->full);
    EXPECT_OK(t->check_ns_db_tb("n", "d", "t", true));
    ASSERT_OK(t->cancel());
}

template <typename List>
std::vector<std::string> names_of(const List& list) {
    std::vector<std::string> out;
    for (const auto& d : *list.value()) out.push_back(d.name);
    return out;
}

// What get-or-add defines is in the list getters' answers of the same transaction, whether
// the lists were read before it or not.
TEST_F(OnDemand, ListGettersSeeWhatWasDefined) {
    // Namespace "n", database "d" and table "t" are absent, while each list to be read already has
    // one entry. A list that lost its old entry is thus caught as well as one that lacks the new
    // one.
    load({{ns_key("a"), stored(ns_def("a"))},
          {db_key("n", "c"), stored(db_def("c"))},
          {tb_key("n", "d", "s"), stored(table("s"))}});
    using Names = std::vector<std::string>;
    // `add` runs one method and reports its status. The three name lists also cover the levels
    // that the method must leave alone: get_or_add_db expects {"a"} for the namespaces, since it
    // does not define "n".
    struct Case {
        const char* name;
        std::function<Status(Transaction&)> add;
        Names nss, dbs, tbs;  // all_ns(), all_db("n"), all_tb("n", "d") afterwards
    };
    auto status = [](auto r) { return r ? Status() : Status(std::move(r).error()); };
    const Case cases[] = {
        {"get_or_add_ns",
         [&](Transaction& t) { return status(t.get_or_add_ns("n", false)); },
         {"a", "n"},
         {"c"},
         {"s"}},
        {"get_or_add_ns_upwards",
         [&](Transaction& t) { return status(t.get_or_add_ns_upwards("n", false, true)); },
         {"a", "n"},
         {"c"},
         {"s"}},
        {"get_or_add_db",
         [&](Transaction& t) { return status(t.get_or_add_db("n", "d", false)); },
         {"a"},
         {"c", "d"},
         {"s"}},
        {"get_or_add_db_upwards",
         [&](Transaction& t) { return status(t.get_or_add_db_upwards("n", "d", false, true)); },
         {"a", "n"},
         {"c", "d"},
         {"s"}},
        {"get_or_add_tb",
         [&](Transaction& t) { return status(t.get_or_add_tb("n", "d", "t", false)); },
         {"a"},
         {"c"},
         {"s", "t"}},
        {"get_or_add_tb_upwards",
         [&](Transaction& t) {
             // With the last argument true, the missing owners are defined too, so the expected
             // lists gain "n" and "d" besides "t"; the plain get_or_add_tb case gains "t" alone.
             return status(t.get_or_add_tb_upwards("n", "d", "t", false, true));
         },
         {"a", "n"},
         {"c", "d"},
         {"s", "t"}},
        {"ensure_ns_db_tb",
         [&](Transaction& t) { return status(t.ensure_ns_db_tb("n", "d", "t", false)); },
         {"a", "n"},
         {"c", "d"},
         {"s", "t"}},
    };
    for (const auto& c : cases) {
        // When the lists are read first, they are in the cache while the method writes, and would
        // go on showing the old names unless the method drops or renews those it changes.
        for (bool read_before : {false, true}) {
            SCOPED_TRACE(fmt::format("{}, lists read before: {}", c.name, read_before));
            auto t = tx();
            if (read_before) {
                EXPECT_EQ(names_of(t->all_ns()), Names{"a"});
                EXPECT_EQ(names_of(t->all_db("n")), Names{"c"});
                EXPECT_EQ(names_of(t->all_tb("n", "d")), Names{"s"});
            }
            ASSERT_OK(c.add(*t));
            EXPECT_EQ(names_of(t->all_ns()), c.nss);
            EXPECT_EQ(names_of(t->all_db("n")), c.dbs);
            EXPECT_EQ(names_of(t->all_tb("n", "d")), c.tbs);
            // Cancelling discards the writes, so the next run starts from the loaded definitions
            // again. A commit would leave "n" behind and break the cases that expect {"a"}.
            ASSERT_OK(t->cancel());
        }
    }
    // A definition found, not written, leaves the cached list as it was.
    auto t = tx();
    auto before = t->all_ns().value();
    ASSERT_OK(t->get_or_add_ns("a", false));
    EXPECT_EQ(t->all_ns()->get(), before.get());
    ASSERT_OK(t->cancel());
}

TEST_F(OnDemand, WriteFailuresAreReturnedAndNothingIsCached) {
    auto r = tx(false);
    // The write is refused, and the new definition must not reach the cache either, or later
    // getters would return a table that was never stored.
    EXPECT_ERR(r->get_or_add_tb("n", "d", "t", false), TxReadonly);
    EXPECT_EQ(r->cache().size(), 0u);
    ASSERT_OK(r->cancel());
    // An existing namespace is returned unchanged and nothing is written.
    sql::DefineNamespaceStatement n = ns_def("n");
    // A definition made on demand would not carry this text, so finding it shows that the stored
    // one was returned.
    n.comment = "kept";
    load({{ns_key("n"), stored(n)}});
    auto t = tx();
    EXPECT_EQ(t->get_or_add_ns("n", false).value()->comment, "kept");
    ASSERT_OK(t->commit());
}

}  // namespace
}  // namespace tx_test

namespace tx_test {
namespace {

TEST_F(OnDemand, TheStoredFormOfATableDefinedOnDemand) {
    auto t = tx();
    ASSERT_OK(t->ensure_ns_db_tb("test_ns", "qvr_db", "test", false));
    // The raw value is fetched and compared byte for byte. Writing and reading back through the
    // same code could still succeed after a change of layout; this comparison would not.
    auto stored = t->get(tb_key("test_ns", "qvr_db", "test")).value();
    ASSERT_TRUE(stored.has_value());
    // The length is passed because the literal contains zero bytes: without it the string would
    // stop at the first of them, after one byte. With the 64 zeros added below, the expected value
    // is 90 bytes long.
    std::string expected(
        "\x06\x00\x01\x04test\x00\x00\x00\x01\x01\x00\x01\x00\x01\x00\x01\x00"
        "\x00\x00\x00\x01\x00\x00",
        26);
    expected += std::string(64, '\0');
    EXPECT_EQ(*stored, expected);
    EXPECT_TRUE(t->exists(ns_key("test_ns")).value());
    EXPECT_TRUE(t->exists(db_key("test_ns", "qvr_db")).value());
    ASSERT_OK(t->cancel());
}

}  // namespace
}  // namespace tx_test
