#include "engine/ds/node_registry.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/cnf/settings.hpp"
#include "engine/key/node/lq.hpp"
#include "engine/key/root/nd.hpp"
#include "engine/key/table/lq.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sys/information.hpp"

namespace engine::ds {
namespace {

using revision::Node;

// Ends a transaction that did `step`: commits it when the step succeeded; otherwise, or when
// the commit fails, cancels it and returns the error.
Status finish(kvs::Transaction& tx, Status step) {
    if (!step) {
        (void)tx.cancel();
        return step;
    }
    Status done = tx.commit();
    if (!done) (void)tx.cancel();
    return done;
}

// Cancels a read transaction; a failure is retried once and the first error returned.
Status end_read(kvs::Transaction& tx) {
    Status st = tx.cancel();
    if (!st) (void)tx.cancel();
    return st;
}

std::span<const uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A stored registration. Older storage named the node by its UUID text; when that name is no
// UUID the key still holds the id, and the record is taken as archived so that the cleanup
// removes it instead of leaving the whole registry unreadable.
Result<Node> decode_node(const kvs::KeyVal& kv) {
    auto node = revision::from_bytes<Node>(as_bytes(kv.second));
    if (node || kv.second.empty() || kv.second[0] != 1) return node;
    auto key = key::root::Nd::decode(as_bytes(kv.first));
    if (!key) return node;
    return Node{sql::Uuid{key->nd}, revision::Timestamp{}, true};
}

// Every registration, in key order, read in a transaction of its own.
Result<std::vector<Node>> read_nodes(const TransactionBegin& begin) {
    auto tx = QVR_TRY(begin(false));
    auto step = [&]() -> Result<std::vector<Node>> {
        auto from = QVR_TRY(key::root::Nd::prefix());
        auto to = QVR_TRY(key::root::Nd::suffix());
        auto stored = QVR_TRY(tx->getr(kvs::key_range(from, to)));
        std::vector<Node> nodes;
        nodes.reserve(stored.size());
        for (const auto& kv : stored) nodes.push_back(QVR_TRY(decode_node(kv)));
        return nodes;
    };
    auto nodes = step();
    if (!nodes) {
        (void)tx->cancel();
        return nodes;
    }
    QVR_CHECK(end_read(*tx));
    return nodes;
}

Status write_archived(kvs::Transaction& tx, Node node) {
    node.archived = true;
    auto bytes = QVR_TRY(revision::to_bytes(node));
    return tx.replace(key::root::Nd(node.id), bytes);
}

// Clears the live queries of `id` and then its record, in `tx`.
Status clear_node(kvs::Transaction& tx, const sql::Uuid& id, const std::vector<sql::Uuid>& gone,
                  kvs::KeyRange range) {
    std::optional<kvs::KeyRange> next = std::move(range);
    while (next) {
        auto batch = QVR_TRY(tx.batch_keys_vals(std::move(*next), cnf::NORMAL_FETCH_SIZE()));
        for (const auto& [k, v] : batch.result) {
            auto live = QVR_TRY(revision::from_bytes<revision::Live>(as_bytes(v)));
            auto lq = QVR_TRY(key::node::Lq::decode(as_bytes(k)));
            sql::Uuid owner{lq.head.nd};
            if (std::find(gone.begin(), gone.end(), owner) == gone.end()) continue;
            sql::Uuid live_id{lq.lq};
            QVR_CHECK(tx.clr(key::table::Lq(key::table::Head(live.ns, live.db, live.tb), live_id)));
            QVR_CHECK(tx.clr(k));
        }
        next = std::move(batch.next);
        // A long cleanup gives way to other work between batches.
        std::this_thread::yield();
    }
    QVR_CHECK(tx.clr(key::root::Nd(id)));
    // Lists read earlier in this transaction must not keep the live queries just cleared.
    tx.clear();
    return {};
}

}  // namespace

revision::Timestamp system_clock_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(-since).count();
        fatal("Clock may have gone backwards: " + std::to_string(ns) + "ns");
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return revision::Timestamp{static_cast<uint64_t>(ms)};
}

NodeRegistry::NodeRegistry(TransactionBegin begin, NodeClock clock)
    : begin_(std::move(begin)), clock_(std::move(clock)) {}

Status NodeRegistry::write_node(const sql::Uuid& id, bool insert) {
    sys::refresh();
    auto tx = QVR_TRY(begin_(true));
    auto bytes = revision::to_bytes(Node{id, clock_(), false});
    if (!bytes) {
        // Nothing was written: abandon it.
        (void)tx->cancel();
        return std::move(bytes).error();
    }
    key::root::Nd key(id);
    Status st = insert ? tx->put(key, *bytes) : tx->replace(key, *bytes);
    if (!st && insert && st.error().is(ErrorKind::TxKeyAlreadyExists))
        st = Error::make(ErrorKind::ClAlreadyExists, id.to_string());
    return finish(*tx, std::move(st));
}

Status NodeRegistry::insert_node(const sql::Uuid& id) {
    return write_node(id, true);
}

Status NodeRegistry::update_node(const sql::Uuid& id) {
    return write_node(id, false);
}

Status NodeRegistry::delete_node(const sql::Uuid& id) {
    auto tx = QVR_TRY(begin_(true));
    auto step = [&]() -> Status {
        auto node = QVR_TRY(tx->get_node(id));
        return write_archived(*tx, *node);
    };
    return finish(*tx, step());
}

Status NodeRegistry::expire_nodes() {
    auto nodes = QVR_TRY(read_nodes(begin_));
    uint64_t now = clock_().value;
    std::vector<Node> stale;
    for (const auto& n : nodes)
        if (!n.archived && now >= kNodeExpiryMs && n.heartbeat.value < now - kNodeExpiryMs)
            stale.push_back(n);
    if (stale.empty()) return {};
    auto tx = QVR_TRY(begin_(true));
    auto step = [&]() -> Status {
        for (const auto& n : stale) QVR_CHECK(write_archived(*tx, n));
        return {};
    };
    return finish(*tx, step());
}

Status NodeRegistry::remove_nodes() {
    auto nodes = QVR_TRY(read_nodes(begin_));
    std::vector<sql::Uuid> gone;
    for (const auto& n : nodes)
        if (n.archived) gone.push_back(n.id);
    for (const auto& id : gone) {
        key::node::Head head(id);
        auto begin = QVR_TRY(key::node::Lq::prefix(head));
        auto end = QVR_TRY(key::node::Lq::suffix(head));
        auto tx = QVR_TRY(begin_(true));
        QVR_CHECK(finish(*tx, clear_node(*tx, id, gone, kvs::key_range(begin, end))));
    }
    return {};
}

}  // namespace engine::ds
