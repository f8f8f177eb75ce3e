#pragma once
// Helpers of the tests of the document stages that follow a record's write: a datastore in a
// temporary directory, definitions stored as DEFINE would store them (parsed from their query
// text, written under their keys), and queries run in namespace n, database d.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ds/datastore.hpp"
#include "engine/iam/session.hpp"
#include "engine/key/database/tb.hpp"
#include "engine/key/namespace/db.hpp"
#include "engine/key/table/ev.hpp"
#include "engine/key/table/ft.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/catalogue_records.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/statements/define.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace stage_test {

using namespace engine;

class StageTest : public testing::Test {
  protected:
    // Stores the definition that `text` (one DEFINE statement) describes: a table, with its
    // registration as a view of each source table; an event; or a database.
    void define(const std::string& text) {
        auto q = syn::parse(text);
        ASSERT_TRUE(q.has_value()) << text << ": " << q.error().message();
        const auto& def = std::get<sql::DefineStatement>(q->statements.at(0).v);
        auto tx = ds.transaction(true, ds::LockKind::Optimistic).value();
        std::visit(
            [&]<typename D>(const D& d) {
                if constexpr (std::is_same_v<D, sql::DefineTableStatement>) {
                    put(*tx, key::database::Tb(key::database::Head("n", "d"), d.name), d);
                    if (d.view)
                        for (const sql::Table& src : d.view->what.items)
                            put(*tx, key::table::Ft(key::table::Head("n", "d", src.name), d.name),
                                d);
                } else if constexpr (std::is_same_v<D, sql::DefineEventStatement>) {
                    put(*tx, key::table::Ev(key::table::Head("n", "d", d.what), d.name), d);
                } else if constexpr (std::is_same_v<D, sql::DefineDatabaseStatement>) {
                    put(*tx, key::namespace_::Db(key::namespace_::Head("n"), d.name), d);
                } else {
                    ADD_FAILURE() << "no writer for " << text;
                }
            },
            def.v);
        ASSERT_TRUE(tx->commit().has_value());
    }

    // Each statement's value as query text, or its error's message.
    std::vector<std::string> run(const std::string& text) {
        auto r = ds.execute("USE NS n DB d; " + text, iam::Session{}, {});
        if (!r) return {"call failed: " + r.error().message()};
        std::vector<std::string> out;
        for (size_t i = 1; i < r->size(); ++i) {
            const auto& res = (*r)[i].result;
            out.push_back(res ? res->to_string() : res.error().message());
        }
        return out;
    }
    // The last statement's value as query text, or its error's message.
    std::string last(const std::string& text) {
        auto out = run(text);
        return out.empty() ? std::string("no response") : out.back();
    }

    kvs_test::TempDir dir;
    ds::Datastore ds = ds::Datastore::open("rocksdb://" + dir.path()).value();

  private:
    template <typename K, typename D>
    static void put(kvs::Transaction& tx, const K& k, const D& d) {
        ASSERT_TRUE(tx.set(k, revision::to_bytes(d).value()).has_value());
    }
};

}  // namespace stage_test
