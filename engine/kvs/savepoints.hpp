#pragma once
// In-memory state that stands for writes of a transaction not yet in it (index writers that
// write their trees once, before the commit) follows the transaction's savepoints: a rollback
// to a savepoint takes the state back to what it was when the savepoint was set.
//
// `Priors` is the usual way to do it: while a savepoint is open, the first change of each
// item saves the item's value from before; a rollback puts the saved values back, a release
// hands them to the savepoint below. With no savepoint open nothing is saved.

#include <cstddef>

#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/err/result.hpp"

namespace engine::kvs {

// What `Transaction::follow_savepoints` tells a follower. A follower that joined after the
// most recent savepoint was set is told `savepoint_abandoned` instead of its rollback: all it
// did came after the savepoint. It is told nothing more afterwards.
class SavepointFollower {
  public:
    virtual ~SavepointFollower() = default;
    // Called before the storage savepoint is set: a follower that holds writes back puts them
    // into the transaction here, so that they stand before the savepoint, as they were made.
    virtual Status write_held_back() { return {}; }
    virtual void savepoint_set() = 0;
    virtual void savepoint_rolled_back() = 0;
    virtual void savepoint_released() = 0;
    virtual void savepoint_abandoned() = 0;
};

// The value each item had when each open savepoint was set, for the items changed since.
template <typename K, typename V, typename Hash = std::hash<K>>
class Priors {
  public:
    size_t depth() const noexcept { return frames_.size(); }
    void set() { frames_.emplace_back(); }

    // Whether `k` is to be saved before it changes: a savepoint is open and `k` has not
    // changed since it was set.
    bool wants(const K& k) const { return !frames_.empty() && !frames_.back().contains(k); }
    void save(K k, V prior) { frames_.back().emplace(std::move(k), std::move(prior)); }

    // The most recent savepoint goes; `restore(key, prior)` gets each item saved for it.
    template <typename F>
    void roll_back(F&& restore) {
        if (frames_.empty()) return;
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        for (auto& [k, v] : f) restore(k, std::move(v));
    }
    // The most recent savepoint goes; the one below keeps its own value of an item it saved,
    // and takes this one's otherwise (the item has not changed between the two).
    void release() {
        if (frames_.empty()) return;
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        if (frames_.empty()) return;
        Frame& below = frames_.back();
        if (below.empty()) {
            below = std::move(f);
            return;
        }
        for (auto& [k, v] : f) below.try_emplace(k, std::move(v));
    }

  private:
    using Frame = std::unordered_map<K, V, Hash>;
    std::vector<Frame> frames_;
};

// One value's value when each open savepoint was set, saved at its first change after.
template <typename T>
class Prior {
  public:
    size_t depth() const noexcept { return frames_.size(); }
    void set() { frames_.emplace_back(); }
    // Saves `current` when a savepoint is open and it has not changed since.
    void before_change(const T& current) {
        if (!frames_.empty() && !frames_.back().saved) frames_.back() = Frame{true, current};
    }
    // The most recent savepoint goes; `current` is back to what it was then.
    void roll_back(T& current) {
        if (frames_.empty()) return;
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        if (f.saved) current = std::move(f.value);
    }
    void release() {
        if (frames_.empty()) return;
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        if (!frames_.empty() && !frames_.back().saved && f.saved) frames_.back() = std::move(f);
    }

  private:
    struct Frame {
        bool saved = false;
        T value{};
    };
    std::vector<Frame> frames_;
};

}  // namespace engine::kvs
