// Reference lists over a real store: the reference keys under a record, narrowed by table and
// field, and the record a list is read for.

#include "engine/kvs/refs.hpp"

#include "engine/key/ref/ref.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "tests/engine/kvs/tx_test_util.hpp"

namespace {

using namespace engine;
using sql::Value;

Value with_id(Value id) {
    sql::Object o;
    o.insert("id", std::move(id));
    return Value(std::move(o));
}

template <typename T>
std::string outcome(const Result<T>& r) {
    if (!r) return "error: " + r.error().message();
    return r->to_string();
}

sql::Thing rid(const std::string& tb, int64_t id) {
    return sql::Thing{tb, sql::Id::number(id)};
}

class References : public tx_test::TxTest {
  protected:
    void SetUp() override {
        TxTest::SetUp();
        // Under t:1, in key order: b.x from b:2, then a.y from a:3, a.x from a:1 and a.x from
        // a:2 (stored out of order); one key under t:2 and one in another database.
        refer("d", 1, "b", "x", 2);
        refer("d", 1, "a", "y", 3);
        refer("d", 1, "a", "x", 2);
        refer("d", 1, "a", "x", 1);
        refer("d", 2, "a", "x", 9);
        refer("other", 1, "a", "x", 8);
        caps.allow_experimental(
            sql::Targets::some({std::string(sql::kExperimentalRecordReferences)}));
        ctx.set_capabilities(std::make_shared<const sql::Capabilities>(caps));
        ctx.set_transaction(tx(false));
        opt.set_ns("n").set_db("d");
    }
    void refer(const char* db, int64_t id, const char* ft, const char* ff, int64_t fid) {
        const key::ref::Ref r("n", db, "t", sql::Id::number(id), ft, ff, sql::Id::number(fid));
        load({{tx_test::bytes(r.encode().value()), ""}});
    }
    static sql::Refs refs(std::vector<sql::RefsEntry> entries) {
        sql::Refs r;
        r.entries = std::move(entries);
        return r;
    }
    static sql::RefsEntry entry(std::optional<std::string> table,
                                std::optional<std::string> field) {
        sql::RefsEntry e;
        if (table) e.table = sql::Table{*table};
        if (field) e.field = sql::Idiom({sql::Part{sql::Part::Field{*field}}});
        return e;
    }

    sql::Capabilities caps;
    sql::Context ctx;
    sql::Options opt;
};

TEST_F(References, RecordsAreListedInKeyOrderNarrowedByTableAndField) {
    const sql::Thing t1 = rid("t", 1);
    struct Case {
        std::optional<std::string> table, field;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "[a:1, a:2, a:3, b:2]"},
        {"a", std::nullopt, "[a:1, a:2, a:3]"},
        {"a", "x", "[a:1, a:2]"},
        {"b", "y", "[]"},
        {"c", std::nullopt, "[]"},
    };
    for (const Case& c : cases) {
        const auto e = entry(c.table, c.field);
        const auto r = kvs::thing_refs(t1, ctx, opt, e.table, e.field);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(Value(sql::Array(*r)).to_string(), c.expected)
            << c.table.value_or("-") << " " << c.field.value_or("-");
    }
}

TEST_F(References, AListJoinsItsEntriesKeepingTheFirstOfEachRecord) {
    const sql::Thing t1 = rid("t", 1);
    const Value doc;
    const sql::CursorDoc cur{&t1, &doc};
    const auto list = refs({entry("b", std::nullopt), entry("a", "y"), entry("a", std::nullopt)});
    EXPECT_EQ(outcome(kvs::compute_refs(list, ctx, opt, &cur)), "[b:2, a:3, a:1, a:2]");
    EXPECT_EQ(outcome(kvs::compute_refs(refs({}), ctx, opt, &cur)), "[]");
    // Without a record id of its own, the document's id field names the record.
    const Value by_field = with_id(Value(rid("t", 2)));
    const sql::CursorDoc plain{nullptr, &by_field};
    EXPECT_EQ(
        outcome(kvs::compute_refs(refs({entry(std::nullopt, std::nullopt)}), ctx, opt, &plain)),
        "[a:9]");
}

TEST_F(References, FailuresAndTheCapability) {
    const sql::Thing t1 = rid("t", 1);
    const Value doc;
    const sql::CursorDoc cur{&t1, &doc};
    const Value not_an_id = with_id(Value(int64_t{5}));
    const sql::CursorDoc plain{nullptr, &not_an_id};
    const auto any = refs({entry(std::nullopt, std::nullopt)});
    const std::string no_record =
        "error: Cannot obtain a list of references as there is no Record ID in the context for "
        "the operation";
    EXPECT_EQ(outcome(kvs::compute_refs(any, ctx, opt, nullptr)), no_record);
    EXPECT_EQ(outcome(kvs::compute_refs(any, ctx, opt, &plain)), no_record);
    // A field without a table fails the whole list, whatever the other entries.
    EXPECT_EQ(outcome(kvs::compute_refs(refs({entry("a", std::nullopt), entry(std::nullopt, "x")}),
                                        ctx, opt, &cur)),
              "error: The database encountered unreachable logic: A foreign field was passed "
              "without a foreign table");
    sql::Options no_db;
    no_db.set_ns("n");
    EXPECT_EQ(outcome(kvs::compute_refs(any, ctx, sql::Options(), &cur)),
              "error: Specify a namespace to use");
    EXPECT_EQ(outcome(kvs::compute_refs(any, ctx, no_db, &cur)),
              "error: Specify a database to use");
    // Without the capability every list is empty, even where it could not be read at all.
    ctx.set_capabilities(std::make_shared<const sql::Capabilities>());
    EXPECT_EQ(outcome(kvs::compute_refs(any, ctx, opt, &cur)), "[]");
    EXPECT_EQ(outcome(kvs::compute_refs(any, ctx, opt, nullptr)), "[]");
}

}  // namespace
