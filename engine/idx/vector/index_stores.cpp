/*
 * Shares one open HnswIndex per index among callers, in a map keyed by the bytes of an encoded
 * key. Lookups of an open index take the lock shared; opening and removing take it exclusively.
 * Removal drops only the map's reference, so a caller still holding the pointer keeps its index
 * alive.
 */
#include "engine/idx/vector/index_stores.hpp"

#include <mutex>

#include "engine/idx/vector/hnsw/index.hpp"
#include "engine/key/index/structure.hpp"

namespace engine::idx::vector {

namespace {

Result<std::string> identity(const key::index::IndexKeyBase& ikb) {
    const key::Key k = QVR_TRY(key::index::Vm::encode(ikb, std::nullopt));
    return std::string(k.begin(), k.end());
}

}  // namespace

Result<std::shared_ptr<hnsw::HnswIndex>> IndexStores::get_index_hnsw(
    kvs::Transaction& tx, std::string_view ns, std::string_view db,
    const sql::DefineIndexStatement& def, const sql::HnswParams& p) {
    key::index::IndexKeyBase ikb(ns, db, def);
    const std::string id = QVR_TRY(identity(ikb));
    {
        std::shared_lock lock(mu_);
        if (const auto it = hnsw_.find(id); it != hnsw_.end()) return it->second.index;
    }
    std::unique_lock lock(mu_);
    // Looked up again because another thread may have opened the index between the two locks;
    // without this, a second graph would be opened for the same index.
    if (const auto it = hnsw_.find(id); it != hnsw_.end()) return it->second.index;
    // Runs under the exclusive lock, so other lookups wait for it. A failure returns before the
    // emplace, and the next call tries again.
    std::shared_ptr<hnsw::HnswIndex> index = QVR_TRY(hnsw::HnswIndex::open(tx, ikb, p));
    hnsw_.emplace(id, Entry{std::string(ns), std::string(db), def.what, def.name, index});
    return index;
}

Status IndexStores::index_removed(std::string_view ns, std::string_view db, std::string_view tb,
                                  std::string_view ix) {
    const key::index::IndexKeyBase ikb{std::string(ns), std::string(db), std::string(tb),
                                       std::string(ix)};
    const std::string id = QVR_TRY(identity(ikb));
    std::unique_lock lock(mu_);
    hnsw_.erase(id);
    return {};
}

void IndexStores::indexes_removed(std::string_view ns, std::string_view db, std::string_view tb) {
    std::unique_lock lock(mu_);
    std::erase_if(hnsw_, [&](const auto& kv) {
        const Entry& e = kv.second;
        // An empty db or tb matches everything: a namespace alone drops all its indexes, a
        // namespace and db those of that database.
        return e.ns == ns && (db.empty() || e.db == db) && (tb.empty() || e.tb == tb);
    });
}

}  // namespace engine::idx::vector
