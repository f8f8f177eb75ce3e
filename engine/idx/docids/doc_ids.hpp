#pragma once
// The document ids of one index: record keys (record ids in their stored form) to small ids in
// a B-tree, and each id back to its record key. Ids of removed records are handed out again,
// smallest first, before the counter moves.

#include <optional>
#include <string>
#include <string_view>

#include "engine/idx/docids/ids_state.hpp"
#include "engine/idx/trees/btree/tree_handle.hpp"

namespace engine::idx {

using DocId = uint64_t;

struct DocIdResolution {
    DocId id;
    bool existing;
};

class DocIds {
  public:
    static Result<DocIds> open(kvs::Transaction& tx, IndexStores& stores,
                               const key::index::IndexKeyBase& base, trees::StoreMode mode,
                               uint32_t order, uint32_t cache_size);

    Result<std::optional<DocId>> lookup_doc_id(kvs::Transaction& tx, std::string_view record_key);
    Result<DocIdResolution> resolve_doc_id(kvs::Transaction& tx, std::string record_key);
    Result<std::optional<DocId>> remove_doc_id(kvs::Transaction& tx, std::string record_key);
    Result<std::optional<std::string>> record_key(kvs::Transaction& tx, DocId id);
    Result<trees::BTreeStatistics> statistics(kvs::Transaction& tx);
    Status finish(kvs::Transaction& tx);

    const IdsState& state() const noexcept { return state_; }
    const trees::BState& tree_state() const noexcept { return handle_.tree.state(); }

  private:
    DocIds(IndexStores& stores, key::Key state_key, key::index::IndexKeyBase base, IdsState state,
           trees::TreeHandle<trees::TrieKeys> handle)
        : stores_(&stores),
          state_key_(std::move(state_key)),
          base_(std::move(base)),
          state_(std::move(state)),
          handle_(std::move(handle)) {}

    IndexStores* stores_;
    key::Key state_key_;
    key::index::IndexKeyBase base_;
    IdsState state_;  // its tree state is the handle's, copied in at finish
    trees::TreeHandle<trees::TrieKeys> handle_;
};

// Reads an id-handing tree's state, or makes a fresh one of `order`.
Result<IdsState> read_ids_state(kvs::Transaction& tx, const key::Key& k, uint32_t order);

}  // namespace engine::idx
