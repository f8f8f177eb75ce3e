#pragma once
// The maps in which the index stores of one transaction keep their caches of decoded
// index-tree nodes, keyed by the index store's own key. A transaction creates three, empty,
// and holds one reference to each; the index code takes its own and may outlive nothing but
// the transaction. Each map has its own lock and is used without the transaction's.
//
// A map follows the transaction's savepoints: rolling back to one puts back the entries as
// they were when it was set, so that no index finds a cache (or a writer) of state that the
// rollback undid.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/kvs/savepoints.hpp"

namespace engine::kvs {

// A cache of decoded tree nodes; the index code derives its caches from it.
struct TreeCache {
    virtual ~TreeCache() = default;
};

class TreeCacheMap {
  public:
    // A map made while `open_savepoints` savepoints are open.
    explicit TreeCacheMap(size_t open_savepoints = 0) {
        for (size_t i = 0; i < open_savepoints; ++i) priors_.set();
    }

    std::shared_ptr<TreeCache> get(std::string_view key) const {
        std::lock_guard lock(mutex_);
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : it->second;
    }
    // Stores `cache` under `key`, replacing an earlier one.
    void insert(std::string key, std::shared_ptr<TreeCache> cache) {
        std::lock_guard lock(mutex_);
        save_prior(key);
        map_.insert_or_assign(std::move(key), std::move(cache));
    }
    // Replaces the entry under `key` with `next(entry)` (null when there is none) in one step,
    // so that two users of the transaction changing it at once lose neither change; a null
    // result removes it.
    template <typename Next>
    void update(std::string_view key, Next&& next) {
        std::lock_guard lock(mutex_);
        auto it = map_.find(key);
        std::shared_ptr<TreeCache> value = next(it == map_.end() ? nullptr : it->second);
        save_prior(key);
        if (value)
            map_.insert_or_assign(std::string(key), std::move(value));
        else if (it != map_.end())
            map_.erase(it);
    }
    void remove(std::string_view key) {
        std::lock_guard lock(mutex_);
        if (auto it = map_.find(key); it != map_.end()) {
            save_prior(it->first);
            map_.erase(it);
        }
    }
    size_t size() const {
        std::lock_guard lock(mutex_);
        return map_.size();
    }

    // The transaction's savepoints, as they are set, rolled back and released.
    void savepoint_set() {
        std::lock_guard lock(mutex_);
        priors_.set();
    }
    void savepoint_rolled_back() {
        std::lock_guard lock(mutex_);
        priors_.roll_back([&](const std::string& k, std::shared_ptr<TreeCache> prior) {
            if (prior)
                map_.insert_or_assign(k, std::move(prior));
            else if (auto it = map_.find(k); it != map_.end())
                map_.erase(it);
        });
    }
    void savepoint_released() {
        std::lock_guard lock(mutex_);
        priors_.release();
    }

  private:
    void save_prior(std::string_view key) {
        if (priors_.depth() == 0) return;
        std::string k(key);
        if (!priors_.wants(k)) return;
        auto it = map_.find(key);
        priors_.save(std::move(k), it == map_.end() ? nullptr : it->second);
    }

    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<TreeCache>, Hash, std::equal_to<>> map_;
    // An absent entry is saved as null.
    Priors<std::string, std::shared_ptr<TreeCache>> priors_;
};

}  // namespace engine::kvs
