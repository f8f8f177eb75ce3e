#include "engine/idx/docids/doc_ids.hpp"

namespace engine::idx {

using trees::TreeNodeKind;

Result<IdsState> read_ids_state(kvs::Transaction& tx, const key::Key& k, uint32_t order) {
    std::optional<std::string> v = QVR_TRY(tx.get(k));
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
    IdsState st = QVR_TRY(read_ids_state(tx, sk, order));
    auto h = QVR_TRY(trees::TreeHandle<trees::TrieKeys>::open(
        tx, stores, TreeNodeKind(TreeNodeKind::Kind::DocIds, base), st.btree, mode, cache_size));
    return DocIds(stores, std::move(sk), base, std::move(st), std::move(h));
}

Result<std::optional<DocId>> DocIds::lookup_doc_id(kvs::Transaction& tx,
                                                   std::string_view record_key) {
    return handle_.tree.search(tx, handle_.store, record_key);
}

Result<DocIdResolution> DocIds::resolve_doc_id(kvs::Transaction& tx, std::string record_key) {
    if (auto id = QVR_TRY(handle_.tree.search_mut(tx, handle_.store, record_key)))
        return DocIdResolution{*id, true};
    DocId id = state_.next_free_id();
    key::Key k = QVR_TRY(key::index::Bi::encode(base_, id));
    QVR_CHECK(tx.set(k, std::string_view(record_key)));
    QVR_CHECK(handle_.tree.insert(tx, handle_.store, std::move(record_key), id));
    return DocIdResolution{id, false};
}

Result<std::optional<DocId>> DocIds::remove_doc_id(kvs::Transaction& tx, std::string record_key) {
    std::optional<DocId> id =
        QVR_TRY(handle_.tree.remove(tx, handle_.store, std::move(record_key)));
    if (!id) return id;
    key::Key k = QVR_TRY(key::index::Bi::encode(base_, *id));
    QVR_CHECK(tx.del(k));
    state_.free_id(*id);
    return id;
}

Result<std::optional<std::string>> DocIds::record_key(kvs::Transaction& tx, DocId id) {
    key::Key k = QVR_TRY(key::index::Bi::encode(base_, id));
    return tx.get(k);
}

Result<trees::BTreeStatistics> DocIds::statistics(kvs::Transaction& tx) {
    return handle_.tree.statistics(tx, handle_.store);
}

Status DocIds::finish(kvs::Transaction& tx) {
    auto next = QVR_TRY(handle_.finish(tx));
    if (!next) return {};
    state_.btree = handle_.tree.state();
    QVR_CHECK(tx.set(state_key_, state_.to_bytes()));
    state_.freed_ids.reset();
    stores_->new_cache(tx, std::move(next));
    return {};
}

}  // namespace engine::idx
