#pragma once
// The datastore-wide home of index-tree node caches, one registry per node type, of the
// loaded mapper files of analyzers, and of what is known of indexes holding arrays.
//
// A write's next cache generation is registered with the transaction that made it, and
// datastore-wide only once that transaction has committed: until then its nodes are
// uncommitted, and a cancelled transaction must not leave them where another transaction at
// the same generation would find them. Stores opened in that transaction find them there
// first; other transactions share caches of committed states only. A generation committed
// after caches were dropped (an index removed meanwhile) is not registered.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "engine/idx/fan_out_watch.hpp"
#include "engine/idx/trees/store/tree_store.hpp"

namespace engine::idx::ft {
class Mappers;
class TermDocsCaches;
}  // namespace engine::idx::ft

namespace engine::idx {

class IndexStores {
  public:
    IndexStores();
    ~IndexStores();

    template <typename N>
    Result<trees::TreeStore<N>> get_tree_store(kvs::Transaction& tx, trees::TreeNodeKind kind,
                                               uint64_t generation, trees::StoreMode mode,
                                               uint64_t cache_size) {
        std::string k = QVR_TRY(trees::TreeCaches<N>::cache_key(kind));
        auto local = tx.tree_cache_map(kTxMap)->get(k);
        if (local) {
            auto c = std::static_pointer_cast<trees::TreeCache<N>>(local);
            if (c->generation() == generation) return trees::TreeStore<N>(std::move(kind), c, mode);
        }
        auto c = QVR_TRY(caches<N>().get_cache(generation, kind, cache_size));
        return trees::TreeStore<N>(std::move(kind), std::move(c), mode);
    }

    // Registers the generation a finished write produced, for its own transaction, and once
    // the transaction commits, for all: the next write starts from its nodes, not from a cold
    // cache. Only the generation the transaction ends with is registered: one that a later
    // write replaced, or that a rollback to a savepoint took back, is not what it committed.
    template <typename N>
    void new_cache(kvs::Transaction& tx, std::shared_ptr<trees::TreeCache<N>> c) {
        if (!c) return;
        std::string k = c->key();
        const std::shared_ptr<kvs::TreeCacheMap>& local = tx.tree_cache_map(kTxMap);
        local->insert(std::move(k), c);
        std::shared_ptr<trees::TreeCaches<N>> registry = caches_of<N>();
        const uint64_t forgets = registry->forgets();
        tx.on_end(
            [registry = std::move(registry), local, c = std::move(c), forgets](bool committed) {
                if (committed && local->get(c->key()) == c) registry->committed(c, forgets);
            });
    }

    template <typename N>
    trees::TreeCaches<N>& caches() {
        return *caches_of<N>();
    }

    // Drops the registered caches of every tree whose keys start with `prefix` (those of an
    // index, a table, a database or a namespace that goes away): an index defined again under
    // the same names starts its generations again, and must not meet its predecessor's nodes.
    void forget_prefix(std::string_view prefix);

    ft::Mappers& mappers() { return *mappers_; }
    FanOutWatch& fan_out() { return fan_out_; }
    // Of which indexes hold a regex in their first column.
    FanOutWatch& regexes() { return regexes_; }
    const std::shared_ptr<ft::TermDocsCaches>& term_docs() { return term_docs_; }

  private:
    template <typename N>
    std::shared_ptr<trees::TreeCaches<N>> caches_of() {
        std::lock_guard lock(mutex_);
        auto& slot = registries_[std::type_index(typeid(N))];
        if (!slot) slot = std::make_shared<trees::TreeCaches<N>>();
        return std::static_pointer_cast<trees::TreeCaches<N>>(slot);
    }

    static constexpr size_t kTxMap = 0;
    std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<trees::TreeCachesBase>> registries_;
    std::unique_ptr<ft::Mappers> mappers_;
    std::shared_ptr<ft::TermDocsCaches> term_docs_;
    FanOutWatch fan_out_;
    FanOutWatch regexes_;
};

}  // namespace engine::idx
