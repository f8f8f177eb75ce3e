#pragma once
// FanOutWatch: what the datastore knows, without reading, of which plain and unique indexes
// hold a kind of entry that reads must look out for: a record of arrays (a mark under the
// index, key::index::Ma), or a regex in the first column (IndexStores keeps a watch of each).
// It only ever spares a read: an index is `None` only once a read found no such entry while no
// write had made one since the datastore opened, and every write of one makes its index `May`
// before that write can commit. `Unknown` and `May` both leave the answer to a read.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace engine::idx {

class FanOutWatch {
  public:
    enum class State : uint8_t { Unknown, None, May };

    // The name `state` and the others take for an index.
    static std::string name(std::string_view ns, std::string_view db, std::string_view tb,
                            std::string_view ix) {
        std::string n;
        name_into(n, ns, db, tb, ix);
        return n;
    }
    // The same, written over `n`, whose buffer a caller may keep for the next.
    static void name_into(std::string& n, std::string_view ns, std::string_view db,
                          std::string_view tb, std::string_view ix) {
        n.clear();
        n.reserve(ns.size() + db.size() + tb.size() + ix.size() + 3);
        for (std::string_view part : {ns, db, tb}) {
            n += part;
            n.push_back('\0');
        }
        n += ix;
    }

    // `index` is the index's `name`.
    State state(std::string_view index) const {
        std::lock_guard lock(mutex_);
        const auto it = states_.find(index);
        return it == states_.end() ? State::Unknown : it->second;
    }
    // An entry of the kind is about to be written.
    void may_hold(std::string_view index) {
        std::lock_guard lock(mutex_);
        auto it = states_.find(index);
        if (it == states_.end()) {
            states_.emplace(std::string(index), State::May);
        } else {
            it->second = State::May;
        }
    }
    // A read found no entry of the kind, having seen the index `Unknown` before it read.
    void found_none(std::string_view index) {
        std::lock_guard lock(mutex_);
        if (states_.find(index) == states_.end()) states_.emplace(std::string(index), State::None);
    }

  private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, State, Hash, std::equal_to<>> states_;
};

}  // namespace engine::idx
