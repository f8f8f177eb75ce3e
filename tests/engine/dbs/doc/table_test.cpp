// The table definition of a document on a real store: a table used for the first time is
// defined with whatever is missing above it, unless the user may not or strict mode forbids it.

#include "tests/engine/dbs/doc/doc_test_util.hpp"

#include "engine/sql/syntax/statements/define_table.hpp"

namespace doc_test {
namespace {

using dbs::RecordStrategy;

// The id may be null: the last case of WhatMustBeKnownFirst builds its document that way, and
// construction has to get through for table_def to be what reports the missing id.
Document doc_at(std::shared_ptr<const sql::Thing> id) {
    return Document(std::nullopt, std::move(id), nullptr, shared(Value()), {}, false,
                    RecordStrategy::KeysAndValues);
}

class TableDefTest : public DocStoreTest {
  protected:
    Document doc = doc_at(std::make_shared<const sql::Thing>(rid("person", 1)));
};

TEST_F(TableDefTest, AFirstUseDefinesTheTableWithItsNamespaceAndDatabase) {
    auto def = doc.table_def(ctx, opt);
    ASSERT_TRUE(def.has_value()) << def.error().message();
    EXPECT_EQ((*def)->name, "person");
    EXPECT_TRUE(tx->get_ns("n").has_value());
    EXPECT_TRUE(tx->get_db("n", "d").has_value());
    // Pointers are compared below, not contents: the second call must hand back the very
    // definition the first one made, so an equal but separate copy would fail the test.
    auto again = doc.table_def(ctx, opt);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->get(), def->get());
}

TEST_F(TableDefTest, RefusalsDefineNothing) {
    struct Case {
        const char* name;
        sql::Options opt;
        ErrorKind kind;
    };
    sql::Options strict = opt;
    strict.set_strict(true);
    sql::Options anonymous = opt;
    anonymous.set_auth_enabled(true);
    // Both refusals run on one transaction in which nothing is defined yet. Strict mode is
    // therefore stopped at the topmost missing level, the namespace, and not at the table.
    const Case cases[] = {
        {"strict mode", strict, ErrorKind::NsNotFound},
        {"not allowed to define tables", anonymous, ErrorKind::IamError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto def = doc.table_def(ctx, c.opt);
        ASSERT_FALSE(def.has_value());
        EXPECT_EQ(def.error().kind(), c.kind) << def.error().message();
        // A refused call must also leave no half-built path behind. With the namespace absent too,
        // looking the table up still answers TbNotFound.
        EXPECT_TRUE(tx->get_tb("n", "d", "person").error().is(ErrorKind::TbNotFound));
        EXPECT_TRUE(tx->get_ns("n").error().is(ErrorKind::NsNotFound));
    }
}

TEST_F(TableDefTest, WhatMustBeKnownFirst) {
    struct Case {
        const char* name;
        std::optional<std::string> ns, db;
        bool with_id;
        const char* message;
    };
    const Case cases[] = {
        {"no namespace", std::nullopt, "d", true, "Specify a namespace to use"},
        {"no database", "n", std::nullopt, true, "Specify a database to use"},
        {"no record id", "n", "d", false, "The database encountered unreachable logic: doc/table:"},
    };
    // Options are built anew for each case instead of being taken from the fixture, so that a
    // namespace or database left out of the case is really unset. Messages are matched by prefix
    // because the one for the missing record id goes on after the part given here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql::Options o;
        o.set_ns(c.ns).set_db(c.db);
        Document d =
            doc_at(c.with_id ? std::make_shared<const sql::Thing>(rid("person", 1)) : nullptr);
        auto def = d.table_def(ctx, o);
        ASSERT_FALSE(def.has_value());
        EXPECT_TRUE(def.error().message().starts_with(c.message)) << def.error().message();
    }
    EXPECT_TRUE(tx->get_ns("n").error().is(ErrorKind::NsNotFound));
}

}  // namespace
}  // namespace doc_test
