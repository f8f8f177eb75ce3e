#include "engine/idx/ft/terms.hpp"

namespace engine::idx::ft {

using trees::TreeNodeKind;

Result<Terms> Terms::open(kvs::Transaction& tx, IndexStores& stores,
                          const key::index::IndexKeyBase& base, trees::StoreMode mode,
                          uint32_t order, uint32_t cache_size) {
    key::Key sk = QVR_TRY(key::index::Bt::encode(base, std::nullopt));
    IdsState st = QVR_TRY(read_ids_state(tx, sk, order));
    auto h = QVR_TRY(trees::TreeHandle<trees::FstKeys>::open(
        tx, stores, TreeNodeKind(TreeNodeKind::Kind::Terms, base), st.btree, mode, cache_size));
    return Terms(stores, std::move(sk), base, std::move(st), std::move(h));
}

Result<TermId> Terms::resolve_term_id(kvs::Transaction& tx, std::string_view term) {
    if (auto id = QVR_TRY(handle_.tree.search_mut(tx, handle_.store, term))) return *id;
    TermId id = state_.next_free_id();
    key::Key k = QVR_TRY(key::index::Bu::encode(base_, id));
    QVR_CHECK(tx.set(k, term));
    QVR_CHECK(handle_.tree.insert(tx, handle_.store, std::string(term), id));
    return id;
}

Result<std::optional<TermId>> Terms::get_term_id(kvs::Transaction& tx, std::string_view term) {
    return handle_.tree.search(tx, handle_.store, term);
}

Status Terms::remove_term_id(kvs::Transaction& tx, TermId id) {
    key::Key k = QVR_TRY(key::index::Bu::encode(base_, id));
    std::optional<std::string> term = QVR_TRY(tx.get(k));
    if (!term) return {};
    QVR_CHECK(handle_.tree.remove(tx, handle_.store, std::move(*term)));
    QVR_CHECK(tx.del(k));
    state_.free_id(id);
    return {};
}

Result<trees::BTreeStatistics> Terms::statistics(kvs::Transaction& tx) {
    return handle_.tree.statistics(tx, handle_.store);
}

Status Terms::finish(kvs::Transaction& tx) {
    auto next = QVR_TRY(handle_.finish(tx));
    if (!next) return {};
    state_.btree = handle_.tree.state();
    QVR_CHECK(tx.set(state_key_, state_.to_bytes()));
    stores_->new_cache(tx, std::move(next));
    return {};
}

Result<std::optional<IdSet>> TermDocs::get_docs(kvs::Transaction& tx, TermId term) {
    key::Key k = QVR_TRY(key::index::Bc::encode(base_, term));
    std::optional<std::string> v = QVR_TRY(tx.get(k));
    if (!v) return std::optional<IdSet>();
    return std::optional<IdSet>(QVR_TRY(IdSet::read(as_bytes(*v))));
}

Status TermDocs::set_doc(kvs::Transaction& tx, TermId term, DocId doc) {
    IdSet docs = QVR_TRY(get_docs(tx, term)).value_or(IdSet{});
    if (!docs.insert(doc)) return {};
    key::Key k = QVR_TRY(key::index::Bc::encode(base_, term));
    return tx.set(k, docs.to_bytes());
}

Result<uint64_t> TermDocs::remove_doc(kvs::Transaction& tx, TermId term, DocId doc) {
    std::optional<IdSet> docs = QVR_TRY(get_docs(tx, term));
    if (!docs) return uint64_t{0};
    if (docs->remove(doc)) {
        key::Key k = QVR_TRY(key::index::Bc::encode(base_, term));
        if (docs->empty())
            QVR_CHECK(tx.del(k));
        else
            QVR_CHECK(tx.set(k, docs->to_bytes()));
    }
    return docs->size();
}

}  // namespace engine::idx::ft
