#pragma once
// Helpers of the tests of the catalogue statements: a datastore in a temporary directory,
// definitions of every kind stored as DEFINE stores them (parsed from their query text and
// written under their keys, at the namespace and database given), queries run as the root
// owner with a selection, and the keys left in a range.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ds/datastore.hpp"
#include "engine/iam/session.hpp"
#include "engine/key/database/ac.hpp"
#include "engine/key/database/az.hpp"
#include "engine/key/database/fc.hpp"
#include "engine/key/database/ml.hpp"
#include "engine/key/database/pa.hpp"
#include "engine/key/database/tb.hpp"
#include "engine/key/database/us.hpp"
#include "engine/key/namespace/ac.hpp"
#include "engine/key/namespace/db.hpp"
#include "engine/key/namespace/us.hpp"
#include "engine/key/root/ac.hpp"
#include "engine/key/root/ns.hpp"
#include "engine/key/root/us.hpp"
#include "engine/key/table/ev.hpp"
#include "engine/key/table/fd.hpp"
#include "engine/key/table/ft.hpp"
#include "engine/key/table/ix.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/catalogue_records.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/statements/define.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace catalogue_test {

using namespace engine;

// Each response's value as query text, or its error's message, run in `session`.
inline std::vector<std::string> run_in(ds::Datastore& ds, const std::string& text,
                                       const iam::Session& session) {
    auto r = ds.execute(text, session, {});
    if (!r) return {"call failed: " + r.error().message()};
    std::vector<std::string> out;
    for (const auto& resp : *r)
        out.push_back(resp.result ? resp.result->to_string() : resp.result.error().message());
    return out;
}

class CatalogueTest : public testing::Test {
  protected:
    // Stores each DEFINE statement of `text` under its key; namespace and database level
    // definitions go to `ns` and `db`.
    void define(const std::string& text, const std::string& ns = "n", const std::string& db = "d") {
        auto q = syn::parse_with_capabilities(text, ds.capabilities());
        ASSERT_TRUE(q.has_value()) << text << ": " << q.error().message();
        auto tx = ds.transaction(true, ds::LockKind::Optimistic).value();
        for (const auto& stm : q->statements) {
            const auto* def = std::get_if<sql::DefineStatement>(&stm.v);
            ASSERT_NE(def, nullptr) << text;
            std::visit([&](const auto& d) { store(*tx, d, ns, db, text); }, def->v);
        }
        ASSERT_TRUE(tx->commit().has_value());
    }

    // Each response's value as query text, or its error's message, with n and d selected.
    std::vector<std::string> run(const std::string& text, const char* ns = "n",
                                 const char* db = "d") {
        iam::Session session;
        if (ns) session.ns = ns;
        if (db) session.db = db;
        return run_in(ds, text, session);
    }
    // The same, run in `session`.
    std::vector<std::string> run_as(const std::string& text, const iam::Session& session) {
        return run_in(ds, text, session);
    }
    std::string last(const std::string& text, const char* ns = "n", const char* db = "d") {
        auto out = run(text, ns, db);
        return out.empty() ? std::string("no response") : out.back();
    }

    // The values of every response, errors as their messages in a string.
    std::vector<sql::Value> values(const std::string& text, const char* ns = "n",
                                   const char* db = "d") {
        iam::Session session;
        if (ns) session.ns = ns;
        if (db) session.db = db;
        auto r = ds.execute(text, session, {});
        if (!r) return {sql::Value("call failed: " + r.error().message())};
        std::vector<sql::Value> out;
        for (auto& resp : *r)
            out.push_back(resp.result ? *resp.result : sql::Value(resp.result.error().message()));
        return out;
    }

    // The stored keys in [from, from + 0xFF).
    std::vector<std::string> keys_under(const std::string& from) {
        auto tx = ds.transaction(false, ds::LockKind::Optimistic).value();
        auto pairs = tx->getr(kvs::KeyRange{from, from + '\xff'});
        EXPECT_TRUE(pairs.has_value());
        EXPECT_TRUE(tx->cancel().has_value());
        std::vector<std::string> out;
        if (pairs)
            for (const auto& kv : *pairs) out.push_back(kv.first);
        return out;
    }
    // The stored value of one key, or none.
    std::optional<std::string> stored(const std::string& k) {
        auto tx = ds.transaction(false, ds::LockKind::Optimistic).value();
        auto v = tx->get(k).value();
        EXPECT_TRUE(tx->cancel().has_value());
        return v;
    }

    // Bearer access methods are an experimental feature.
    void allow_bearer() {
        ds.with_capabilities(sql::Capabilities().allow_experimental(
            sql::Targets::some({std::string(syn::kExperimentalBearerAccess)})));
    }

    kvs_test::TempDir dir;
    ds::Datastore ds = ds::Datastore::open("rocksdb://" + dir.path()).value();

  private:
    template <typename K, typename D>
    static void put(kvs::Transaction& tx, const K& k, const D& d) {
        ASSERT_TRUE(tx.set(k, revision::to_bytes(d).value()).has_value());
    }
    // A user or access method under the level it names.
    template <typename D, typename Root, typename Ns, typename Db>
    static void put_leveled(kvs::Transaction& tx, const D& d, const std::string& ns,
                            const std::string& db) {
        if (std::holds_alternative<sql::Base::Root>(d.base.v))
            put(tx, Root(key::root::Head(), d.name), d);
        else if (std::holds_alternative<sql::Base::Ns>(d.base.v))
            put(tx, Ns(key::namespace_::Head(ns), d.name), d);
        else
            put(tx, Db(key::database::Head(ns, db), d.name), d);
    }

    template <typename D>
    static void store(kvs::Transaction& tx, const D& d, const std::string& ns,
                      const std::string& db, const std::string& text) {
        const key::database::Head dh(ns, db);
        if constexpr (std::is_same_v<D, sql::DefineNamespaceStatement>) {
            put(tx, key::root::Ns(key::root::Head(), d.name), d);
        } else if constexpr (std::is_same_v<D, sql::DefineDatabaseStatement>) {
            put(tx, key::namespace_::Db(key::namespace_::Head(ns), d.name), d);
        } else if constexpr (std::is_same_v<D, sql::DefineTableStatement>) {
            put(tx, key::database::Tb(dh, d.name), d);
            if (d.view)
                for (const sql::Table& src : d.view->what.items)
                    put(tx, key::table::Ft(key::table::Head(ns, db, src.name), d.name), d);
        } else if constexpr (std::is_same_v<D, sql::DefineEventStatement>) {
            put(tx, key::table::Ev(key::table::Head(ns, db, d.what), d.name), d);
        } else if constexpr (std::is_same_v<D, sql::DefineFieldStatement>) {
            const std::string name = sql::fmt::to_text(d.name);
            put(tx, key::table::Fd(key::table::Head(ns, db, d.what), name), d);
        } else if constexpr (std::is_same_v<D, sql::DefineIndexStatement>) {
            put(tx, key::table::Ix(key::table::Head(ns, db, d.what), d.name), d);
        } else if constexpr (std::is_same_v<D, sql::DefineFunctionStatement>) {
            put(tx, key::database::Fc(dh, d.name), d);
        } else if constexpr (std::is_same_v<D, sql::DefineParamStatement>) {
            put(tx, key::database::Pa(dh, d.name), d);
        } else if constexpr (std::is_same_v<D, sql::DefineAnalyzerStatement>) {
            put(tx, key::database::Az(dh, d.name), d);
        } else if constexpr (std::is_same_v<D, sql::DefineModelStatement>) {
            put(tx, key::database::Ml(ns, db, d.name, d.version), d);
        } else if constexpr (std::is_same_v<D, sql::DefineUserStatement>) {
            put_leveled<D, key::root::Us, key::namespace_::Us, key::database::Us>(tx, d, ns, db);
        } else if constexpr (std::is_same_v<D, sql::DefineAccessStatement>) {
            put_leveled<D, key::root::Ac, key::namespace_::Ac, key::database::Ac>(tx, d, ns, db);
        } else {
            ADD_FAILURE() << "no writer for " << text;
        }
    }
};

// The names under `key` of an INFO report, joined by ","; "?" when it is no such report.
inline std::string names(const sql::Value& report, const char* key) {
    const auto* o = report.get_if<sql::Object>();
    const sql::Value* list = o ? o->get(key) : nullptr;
    const auto* entries = list ? list->get_if<sql::Object>() : nullptr;
    if (entries == nullptr) return "?";
    std::string out;
    for (const auto& [k, v] : *entries) out += (out.empty() ? "" : ",") + k;
    return out;
}

// The key of a definition as storage holds it.
template <typename K>
std::string key_text(const K& k) {
    const auto enc = k.encode().value();
    return std::string(reinterpret_cast<const char*>(enc.data()), enc.size());
}

}  // namespace catalogue_test
