#pragma once
// A fixture for pipeline tests that read their definitions from the catalogue: a real store with
// namespace n and database d defined, one open write transaction on the evaluation context, and
// helpers that store table and field definitions into it.

#include <memory>
#include <string>

#include "engine/key/database/tb.hpp"
#include "engine/key/namespace/db.hpp"
#include "engine/key/root/ns.hpp"
#include "engine/key/table/fd.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/render/render.hpp"
#include "tests/engine/dbs/doc/check_test_util.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace check_test {

// The stored form of a definition, as the catalogue holds it.
template <typename T>
std::string stored(const T& v) {
    auto b = revision::to_bytes(v).value();
    return std::string(b.begin(), b.end());
}

class CatalogueTest : public testing::Test {
  protected:
    void SetUp() override {
        tx_ = kvs::Transaction::make(store_.transaction(true, false));
        sql::DefineNamespaceStatement ns;
        ns.name = "n";
        sql::DefineDatabaseStatement db;
        db.name = "d";
        ASSERT_TRUE(tx_->set(kvs::to_key(key::root::Ns({}, "n").encode().value()), stored(ns)));
        ASSERT_TRUE(
            tx_->set(kvs::to_key(key::namespace_::Db(std::string_view("n"), "d").encode().value()),
                     stored(db)));
        e_.ctx.set_transaction(tx_);
    }
    void TearDown() override {
        if (tx_) (void)tx_->cancel();
    }

    void define_table(const std::string& text) {
        const auto tb = parse_define<sql::DefineTableStatement>(text);
        ASSERT_TRUE(tx_->set(kvs::to_key(key::database::Tb({"n", "d"}, tb.name).encode().value()),
                             stored(tb)));
    }
    void define_field(const std::string& text) {
        const auto fd = parse_define<sql::DefineFieldStatement>(text);
        ASSERT_TRUE(tx_->set(
            kvs::to_key(
                key::table::Fd({"n", "d", fd.what}, sql::to_text(fd.name)).encode().value()),
            stored(fd)));
    }

    kvs_test::TempDir dir_;
    kvs::rocksdb::RocksdbDatastore store_ =
        kvs::rocksdb::RocksdbDatastore::open(dir_.path()).value();
    std::shared_ptr<kvs::Transaction> tx_;
    EvalContext e_;
};

}  // namespace check_test
