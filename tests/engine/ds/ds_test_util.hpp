#pragma once
// Helpers of the datastore tests: a RocksDB store in a temporary directory, engine
// transactions over it, and a node registry whose clock the test sets.

#include <memory>
#include <string>

#include "../kvs/tx_test_util.hpp"
#include "engine/ds/node_registry.hpp"
#include "engine/key/node/lq.hpp"
#include "engine/key/root/nd.hpp"
#include "engine/key/table/lq.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/catalogue_records.hpp"

namespace ds_test {

using namespace kvs_test;
using engine::ds::NodeRegistry;
using engine::ds::TransactionBegin;
using engine::kvs::Transaction;
using engine::revision::Node;
using engine::revision::Timestamp;
using engine::sql::Uuid;

using tx_test::bytes;
using tx_test::stored;

inline Uuid uuid(uint8_t last) {
    Uuid u;
    u.bytes[15] = last;
    return u;
}

class DsTest : public StoreTest {
  protected:
    TransactionBegin begin_tx() {
        return [this](bool write) -> engine::Result<std::shared_ptr<Transaction>> {
            return Transaction::make(begin(write));
        };
    }
    NodeRegistry registry() {
        return NodeRegistry(begin_tx(), [this] { return Timestamp{now_}; });
    }

    std::optional<Val> committed(std::string_view key) {
        auto tx = begin(false);
        auto r = tx.get(key);
        EXPECT_TRUE(r.has_value()) << describe(r);
        EXPECT_OK(tx.cancel());
        return r.has_value() ? std::move(r).value() : std::nullopt;
    }
    std::optional<Node> node(const Uuid& id) {
        auto v = committed(bytes(engine::key::root::Nd(id).encode().value()));
        if (!v) return std::nullopt;
        return engine::revision::from_bytes<Node>(
                   std::span(reinterpret_cast<const uint8_t*>(v->data()), v->size()))
            .value();
    }
    // Stores a node record as it is.
    void put_node(const Node& n) {
        load({{bytes(engine::key::root::Nd(n.id).encode().value()), stored(n)}});
    }
    // The node-side and table-side keys of live query `lq` of node `nd` on table `tb`.
    std::pair<std::string, std::string> live_keys(const Uuid& nd, const Uuid& lq,
                                                  const std::string& tb) {
        return {bytes(engine::key::node::Lq(nd, lq).encode().value()),
                bytes(engine::key::table::Lq({"ns", "db", tb}, lq).encode().value())};
    }

    uint64_t now_ = 1'000'000;
};

}  // namespace ds_test
