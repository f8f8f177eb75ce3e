#pragma once
// Helpers of the engine transaction tests: a RocksDB store in a temporary directory and
// engine transactions over it.

#include <fmt/format.h>

#include <memory>

#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "rocksdb/kvs_test_util.hpp"

namespace tx_test {

using namespace kvs_test;
using engine::kvs::Transaction;

class TxTest : public StoreTest {
  protected:
    std::shared_ptr<Transaction> tx(bool write = true) { return Transaction::make(begin(write)); }

    // The value under `key` as a fresh read transaction sees it.
    std::optional<Val> committed(std::string_view key) {
        auto t = tx(false);
        auto r = t->get(key);
        EXPECT_TRUE(r.has_value()) << describe(r);
        EXPECT_OK(t->cancel());
        return r.has_value() ? std::move(r).value() : std::nullopt;
    }
};

inline std::string bytes(const engine::key::Key& k) {
    return engine::kvs::to_key(k);
}

// The stored form of a definition, as the store holds it.
template <typename T>
std::string stored(const T& v) {
    auto b = engine::revision::to_bytes(v).value();
    return std::string(b.begin(), b.end());
}

}  // namespace tx_test
