#pragma once
// The maps in which the index stores of one transaction keep their caches of decoded
// index-tree nodes, keyed by the index store's own key. A transaction creates three, empty,
// and holds one reference to each; the index code takes its own and may outlive nothing but
// the transaction. Each map has its own lock and is used without the transaction's.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace engine::kvs {

// A cache of decoded tree nodes; the index code derives its caches from it.
struct TreeCache {
    virtual ~TreeCache() = default;
};

class TreeCacheMap {
  public:
    std::shared_ptr<TreeCache> get(std::string_view key) const {
        std::lock_guard lock(mutex_);
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : it->second;
    }
    // Stores `cache` under `key`, replacing an earlier one.
    void insert(std::string key, std::shared_ptr<TreeCache> cache) {
        std::lock_guard lock(mutex_);
        map_.insert_or_assign(std::move(key), std::move(cache));
    }
    void remove(std::string_view key) {
        std::lock_guard lock(mutex_);
        if (auto it = map_.find(key); it != map_.end()) map_.erase(it);
    }
    size_t size() const {
        std::lock_guard lock(mutex_);
        return map_.size();
    }

  private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<TreeCache>, Hash, std::equal_to<>> map_;
};

}  // namespace engine::kvs
