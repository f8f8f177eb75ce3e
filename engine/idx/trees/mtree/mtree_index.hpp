#pragma once
// An MTREE index opened for one operation: its document ids, its tree and the tree's store.
// Opened for writing it takes one record's vectors out and in and is finished, which writes
// the changed nodes and the state into the transaction; opened for reading it answers one
// nearest-neighbour search or its statistics and is dropped.

#include <string>
#include <vector>

#include "engine/idx/docids/doc_ids.hpp"
#include "engine/idx/trees/mtree/mtree.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"

namespace engine::idx::trees {

class MTreeIndex {
  public:
    static Result<MTreeIndex> open(kvs::Transaction& tx, IndexStores& stores,
                                   const key::index::IndexKeyBase& base,
                                   const sql::MTreeParams& params, StoreMode mode);

    // The record's values (NONE and NULL skipped) enter, or leave, the tree.
    Status index_document(kvs::Transaction& tx, const sql::Thing& rid,
                          const std::vector<sql::Value>& values);
    Status remove_document(kvs::Transaction& tx, const sql::Thing& rid,
                           const std::vector<sql::Value>& values);
    Status finish(kvs::Transaction& tx);

    // The query vector in the index's element type, of the index's dimension.
    Result<SharedVector> query_vector(const std::vector<sql::Number>& numbers) const;
    Result<KnnList> knn_search(kvs::Transaction& tx, const SharedVector& query, uint64_t k,
                               MTreeChecker* checker);
    // { doc_ids: the document-id tree's statistics }.
    Result<sql::Value> statistics(kvs::Transaction& tx);

    DocIds& doc_ids() { return doc_ids_; }
    const MTree& tree() const { return tree_; }
    TreeStore<MTreeNode>& store() { return store_; }

  private:
    MTreeIndex(IndexStores& stores, key::Key state_key, const sql::MTreeParams& p, DocIds doc_ids,
               MTree tree, TreeStore<MTreeNode> store)
        : stores_(&stores),
          state_key_(std::move(state_key)),
          dim_(p.dimension),
          vector_type_(p.vector_type),
          doc_ids_(std::move(doc_ids)),
          tree_(std::move(tree)),
          store_(std::move(store)) {}

    Result<SharedVector> vector_of(const sql::Value& v) const;

    IndexStores* stores_;
    key::Key state_key_;
    size_t dim_;
    vector::VectorType vector_type_;
    DocIds doc_ids_;
    MTree tree_;
    TreeStore<MTreeNode> store_;
};

}  // namespace engine::idx::trees
