#pragma once
// Helpers of the document-stage tests: a real store in a temporary directory with one engine
// transaction over it, documents built by hand, table definitions, and readers of what the
// stages left under record and graph keys.

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/dbs/doc/document.hpp"
#include "engine/key/graph/graph.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace doc_test {

using namespace engine;
using doc::Document;
using doc::DocumentExtras;
using kvs_test::describe;
using sql::Id;
using sql::Thing;
using sql::Value;

inline Thing rid(std::string tb, int64_t n) {
    return Thing{std::move(tb), Id::number(n)};
}

inline Value obj(std::initializer_list<std::pair<const char*, Value>> fields) {
    sql::Object o;
    for (const auto& [k, v] : fields) o.insert(k, v);
    return Value(std::move(o));
}

inline sql::DefineTableStatement table(sql::TableType kind = {}, bool drop = false) {
    sql::DefineTableStatement t;
    t.name = "t";
    t.kind = std::move(kind);
    t.drop = drop;
    return t;
}

inline sql::TableType relation(bool enforced) {
    return sql::TableType{sql::Relation{std::nullopt, std::nullopt, enforced}};
}

// A document of the record `id` as read from storage with the value `stored`; its current
// value starts equal to it.
inline Document document(std::optional<Thing> id, Value stored,
                         DocumentExtras extras = {DocumentExtras::Normal{}}, bool retry = false) {
    auto shared_id = id ? std::make_shared<const Thing>(std::move(*id)) : nullptr;
    return Document(std::nullopt, std::move(shared_id), nullptr,
                    std::make_shared<const Value>(std::move(stored)), std::move(extras), retry,
                    dbs::RecordStrategy::KeysAndValues);
}

inline std::string record_key(const Thing& t) {
    return kvs::to_key(key::thing::Thing("n", "d", t.tb, t.id).encode().value());
}

inline std::string stored_form(const Value& v) {
    auto b = revision::to_bytes(v).value();
    return std::string(b.begin(), b.end());
}

// One graph key as (owning record, direction, foreign record), all as text.
using Edge = std::tuple<std::string, sql::Dir, std::string>;

inline std::string edge_key(const Thing& owner, sql::Dir dir, const Thing& foreign) {
    return kvs::to_key(key::graph::Graph("n", "d", owner.tb, owner.id, dir, foreign.tb, foreign.id)
                           .encode()
                           .value());
}

class DocTest : public kvs_test::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        opt.set_ns("n").set_db("d");
        restart();
    }
    void TearDown() override {
        if (tx) (void)tx->cancel();
        tx.reset();
    }
    // A new write transaction for the stages, the earlier one cancelled.
    void restart() {
        if (tx) (void)tx->cancel();
        tx = kvs::Transaction::make(begin(true));
        ctx.set_transaction(tx);
    }
    void commit() { ASSERT_OK(tx->commit()); }

    void put_record(const Thing& t, const Value& v) {
        ASSERT_OK(tx->set(record_key(t), stored_form(v)));
    }
    void put_edge(const Thing& owner, sql::Dir dir, const Thing& foreign) {
        ASSERT_OK(tx->set(edge_key(owner, dir, foreign), std::string()));
    }
    // The record's value as the stages' transaction holds it in storage (not the cache); None
    // when absent.
    Value record(const Thing& t) {
        auto raw = tx->get(record_key(t));
        EXPECT_TRUE(raw.has_value()) << describe(raw);
        if (!raw.has_value() || !*raw) return Value();
        const auto& b = **raw;
        auto v = revision::from_bytes<Value>(
            std::span(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
        EXPECT_TRUE(v.has_value()) << describe(v);
        return v.has_value() ? std::move(v).value() : Value();
    }
    // Every graph key held by these records, decoded, in key order; each value must be empty.
    std::vector<Edge> edges_of(std::initializer_list<Thing> owners) {
        std::vector<Edge> out;
        for (const Thing& o : owners) {
            auto beg = key::graph::Graph::record_prefix("n", "d", o.tb, o.id).value();
            auto end = key::graph::Graph::record_suffix("n", "d", o.tb, o.id).value();
            auto kvs = tx->scan(kvs::key_range(beg, end), 1000);
            EXPECT_TRUE(kvs.has_value()) << describe(kvs);
            if (!kvs.has_value()) continue;
            for (const auto& [k, v] : *kvs) {
                EXPECT_EQ(v, "");
                auto g = key::graph::Graph::decode(
                    std::span(reinterpret_cast<const uint8_t*>(k.data()), k.size()));
                EXPECT_TRUE(g.has_value()) << describe(g);
                if (!g.has_value()) continue;
                out.emplace_back(sql::to_text(Thing{std::string(g->tb), g->id}), g->dir,
                                 sql::to_text(Thing{std::string(g->foreign_table), g->foreign_id}));
            }
        }
        return out;
    }

    void allow(sql::Capabilities caps) {
        ctx.set_capabilities(std::make_shared<const sql::Capabilities>(std::move(caps)));
    }

    sql::Context ctx;
    sql::Options opt;
    std::shared_ptr<kvs::Transaction> tx;
};

inline std::shared_ptr<const Value> shared(Value v) {
    return std::make_shared<const Value>(std::move(v));
}

// A write transaction held by the statement's context, for the entry and path tests.
class DocStoreTest : public kvs_test::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        opt.set_ns("n").set_db("d");
        tx = kvs::Transaction::make(begin(true));
        ctx.set_transaction(tx);
    }
    void TearDown() override {
        if (tx) (void)tx->cancel();
    }

    // Writes `v` as the record `t` in the statement's transaction.
    void put_record(const sql::Thing& t, const Value& v) {
        ASSERT_TRUE(tx->set(record_key(t), stored_form(v)).has_value());
    }
    bool has_key(const std::string& k) {
        auto r = tx->exists(k);
        EXPECT_TRUE(r.has_value()) << describe(r);
        return r.has_value() && *r;
    }
    // Whether a savepoint is still set: rolling back to one succeeds only then.
    bool savepoint_left() { return tx->lock()->rollback_to_savepoint().has_value(); }

    sql::Context ctx;
    sql::Options opt;
    std::shared_ptr<kvs::Transaction> tx;
};

}  // namespace doc_test
