#pragma once
// The document ids of one index: record keys (record ids in their stored form) to small ids in
// a B-tree, and each id back to its record key. Ids of removed records are handed out again,
// smallest first, before the counter moves.

#include <optional>
#include <string>
#include <string_view>

#include "engine/idx/docids/id_keys.hpp"
#include "engine/idx/docids/ids_tree.hpp"

namespace engine::idx {

using DocId = uint64_t;

using DocIdResolution = IdResolution;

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

    // Its writes from now on are not checked for conflicts at commit (IdsTree::write_untracked).
    void write_untracked() noexcept { ids_.write_untracked(); }

    // A writer held across savepoints follows them.
    void savepoint_set() { ids_.savepoint_set(); }
    void savepoint_rolled_back() { ids_.savepoint_rolled_back(); }
    void savepoint_released() { ids_.savepoint_released(); }

    const IdsState& state() const noexcept { return ids_.state; }
    const trees::BState& tree_state() const noexcept { return ids_.handle.tree.state(); }

  private:
    DocIds(IdKeys records, IdsTree<trees::TrieKeys> ids)
        : records_(std::move(records)), ids_(std::move(ids)) {}

    // Each id's key to its record key.
    IdKeys records_;
    IdsTree<trees::TrieKeys> ids_;
};

}  // namespace engine::idx
