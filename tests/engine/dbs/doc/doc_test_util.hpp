#pragma once
// Helpers of the document pipeline tests: a write transaction on a fresh store, held by the
// statement's context, with namespace n and database d selected.

#include <memory>
#include <optional>
#include <string>

#include "../../kvs/rocksdb/kvs_test_util.hpp"
#include "engine/dbs/doc/document.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"

namespace doc_test {

using namespace engine;
using doc::Document;
using doc::DocumentExtras;
using kvs_test::describe;
using sql::Id;
using sql::Value;

inline std::shared_ptr<const Value> shared(Value v) {
    return std::make_shared<const Value>(std::move(v));
}

inline sql::Thing rid(std::string tb, int64_t n) {
    return sql::Thing{std::move(tb), Id::number(n)};
}

inline std::string record_key(const sql::Thing& t) {
    return kvs::to_key(key::thing::Thing("n", "d", t.tb, t.id).encode().value());
}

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
        auto b = revision::to_bytes(v).value();
        ASSERT_TRUE(tx->set(record_key(t), std::string(b.begin(), b.end())).has_value());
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
