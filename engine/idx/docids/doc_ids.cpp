/*
 * Keeps two mappings in step: a tree from record key to id, and one key per id that holds the
 * record key. Resolving an unknown record key writes both; removing a known one deletes both and
 * frees the id. The freed ids and the counter change in memory only, until finish stores them.
 */
#include "engine/idx/docids/doc_ids.hpp"

namespace engine::idx {

using trees::TreeNodeKind;

Result<IdsState> read_ids_state(kvs::Transaction& tx, const key::Key& k, uint32_t order) {
    std::optional<std::string> v = QVR_TRY(tx.get(k));
    // With nothing stored, the counter starts at 0 and no ids are freed, so the first id handed
    // out is 0. The order matters only here: a stored state brings its own B-tree state.
    if (!v) {
        IdsState s;
        s.btree = QVR_TRY(trees::BState::make(order));
        return s;
    }
    return IdsState::from_bytes(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(v->data()), v->size()));
}

Result<DocIds> DocIds::open(kvs::Transaction& tx, IndexStores& stores,
                            const key::index::IndexKeyBase& base, trees::StoreMode mode,
                            uint32_t order, uint32_t cache_size) {
    key::Key sk = QVR_TRY(key::index::Bd::encode(base, std::nullopt));
    auto ids = QVR_TRY(IdsTree<trees::TrieKeys>::open(
        tx, stores, std::move(sk), TreeNodeKind(TreeNodeKind::Kind::DocIds, base), mode, order,
        cache_size));
    IdKeys records = QVR_TRY(IdKeys::make<key::index::Bi>(base));
    return DocIds(std::move(records), std::move(ids));
}

Result<std::optional<DocId>> DocIds::lookup_doc_id(kvs::Transaction& tx,
                                                   std::string_view record_key) {
    return ids_.handle.tree.search(tx, ids_.handle.store, record_key);
}

Result<DocIdResolution> DocIds::resolve_doc_id(kvs::Transaction& tx, std::string record_key) {
    return ids_.resolve(tx, std::move(record_key), [&](uint64_t id) { return records_.of(id); });
}

Result<std::optional<DocId>> DocIds::remove_doc_id(kvs::Transaction& tx, std::string record_key) {
    std::optional<DocId> id = QVR_TRY(ids_.remove(tx, std::move(record_key)));
    if (!id) return id;
    QVR_CHECK(tx.del_tracked(records_.of(*id), ids_.tracked));
    // Freed last, so that an id whose record entry failed to delete is not handed out again.
    ids_.free_id(*id);
    return id;
}

Result<std::optional<std::string>> DocIds::record_key(kvs::Transaction& tx, DocId id) {
    return tx.get(records_.of(id));
}

Result<trees::BTreeStatistics> DocIds::statistics(kvs::Transaction& tx) {
    return ids_.handle.tree.statistics(tx, ids_.handle.store);
}

Status DocIds::finish(kvs::Transaction& tx) {
    return ids_.finish(tx);
}

}  // namespace engine::idx
