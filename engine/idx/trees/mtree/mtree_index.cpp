/*
 * Ties records to the tree: a record id becomes a numeric document id, its values become vectors
 * of the index's type and dimension, and each vector enters or leaves the tree under that id.
 * Opening reads the tree's state first, because its generation goes into opening the node store.
 * Changes gather in the document ids and the store until `finish`, which has to come after them
 * and saves the tree's state only when the store hands back a new cache.
 */
#include "engine/idx/trees/mtree/mtree_index.hpp"

#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"

namespace engine::idx::trees {

namespace {

Result<std::string> record_key(const sql::Thing& rid) {
    revision::Buffer b = QVR_TRY(revision::to_bytes(rid));
    return std::string(b.begin(), b.end());
}

sql::Value count(uint64_t n) {
    return sql::Value(sql::Number(static_cast<int64_t>(n)));
}

}  // namespace

Result<MTreeIndex> MTreeIndex::open(kvs::Transaction& tx, IndexStores& stores,
                                    const key::index::IndexKeyBase& base, const sql::MTreeParams& p,
                                    StoreMode mode) {
    DocIds doc_ids =
        QVR_TRY(DocIds::open(tx, stores, base, mode, p.doc_ids_order, p.doc_ids_cache));
    key::Key state_key = QVR_TRY(key::index::Vm::encode(base, std::nullopt));
    // A stored state wins over the parameters: `p.capacity` counts only while nothing is stored
    // under the state key.
    std::optional<std::string> stored = QVR_TRY(tx.get(state_key));
    // A fresh state is written by the first finish that writes a node.
    MState state = stored ? QVR_TRY(MState::deserialize(std::span<const uint8_t>(
                                reinterpret_cast<const uint8_t*>(stored->data()), stored->size())))
                          : QVR_TRY(MState::make(p.capacity));
    TreeStore<MTreeNode> store = QVR_TRY(stores.get_tree_store<MTreeNode>(
        tx, TreeNodeKind(TreeNodeKind::Kind::Vector, base), state.generation, mode, p.mtree_cache));
    return MTreeIndex(stores, std::move(state_key), p, std::move(doc_ids),
                      MTree(state, p.distance, p.vector_type, p.dimension), std::move(store));
}

Result<SharedVector> MTreeIndex::vector_of(const sql::Value& v) const {
    vector::Vector vec = QVR_TRY(vector::Vector::try_from_value(vector_type_, dim_, v));
    QVR_CHECK(vector::check_dimension(vec, dim_));
    return SharedVector(std::move(vec));
}

Status MTreeIndex::index_document(kvs::Transaction& tx, const sql::Thing& rid,
                                  const std::vector<sql::Value>& values) {
    // The id is resolved before the values are looked at, so a record holding only NONE or NULL
    // still goes through the document ids.
    const DocId doc = QVR_TRY(doc_ids_.resolve_doc_id(tx, QVR_TRY(record_key(rid)))).id;
    for (const sql::Value& v : values) {
        if (v.is_nullish()) continue;
        const SharedVector vec = QVR_TRY(vector_of(v));
        QVR_CHECK(tree_.insert(tx, store_, vec, doc));
    }
    return {};
}

Status MTreeIndex::remove_document(kvs::Transaction& tx, const sql::Thing& rid,
                                   const std::vector<sql::Value>& values) {
    // The call gives up the id and returns it for the removals below; an unknown record ends here
    // without error. The values must be those that were indexed, since the tree looks entries up
    // by vector.
    const std::optional<DocId> doc = QVR_TRY(doc_ids_.remove_doc_id(tx, QVR_TRY(record_key(rid))));
    if (!doc) return {};
    for (const sql::Value& v : values) {
        if (v.is_nullish()) continue;
        const SharedVector vec = QVR_TRY(vector_of(v));
        QVR_CHECK(tree_.remove(tx, store_, vec, *doc));
    }
    return {};
}

Status MTreeIndex::finish(kvs::Transaction& tx) {
    QVR_CHECK(doc_ids_.finish(tx));
    std::shared_ptr<TreeCache<MTreeNode>> next = QVR_TRY(store_.finish(tx));
    if (!next) return {};
    // The generation moves on only with a new cache: from 4 it is saved as 5, which the next
    // `open` passes to the store. The state is set first, so a failed write returns before the
    // cache is handed over.
    tree_.state().generation += 1;
    QVR_CHECK(tx.set(state_key_, tree_.state().serialize_revisioned()));
    stores_->new_cache(tx, std::move(next));
    return {};
}

Result<SharedVector> MTreeIndex::query_vector(const std::vector<sql::Number>& numbers) const {
    vector::Vector vec = QVR_TRY(vector::Vector::try_from_vector(vector_type_, numbers));
    QVR_CHECK(vector::check_dimension(vec, dim_));
    return SharedVector(std::move(vec));
}

Result<KnnList> MTreeIndex::knn_search(kvs::Transaction& tx, const SharedVector& query, uint64_t k,
                                       MTreeChecker* checker) {
    return tree_.knn_search(tx, store_, query, k, checker);
}

Result<sql::Value> MTreeIndex::statistics(kvs::Transaction& tx) {
    const BTreeStatistics s = QVR_TRY(doc_ids_.statistics(tx));
    sql::Object o;
    o.insert("keys_count", count(s.keys_count));
    o.insert("max_depth", count(s.max_depth));
    o.insert("nodes_count", count(s.nodes_count));
    o.insert("total_size", count(s.total_size));
    sql::Object out;
    out.insert("doc_ids", sql::Value(std::move(o)));
    return sql::Value(std::move(out));
}

}  // namespace engine::idx::trees
