#pragma once
// The layer records one transaction changed, held back until it commits: an insertion rewrites
// the records of the element and of each neighbour it links to, and one transaction of many
// insertions rewrites the same records again and again. Each is written once instead, the
// last form of it. The transaction sees them before it sets a savepoint and before the index
// reads layers through it; a rollback to a savepoint drops those made since.

#include <map>
#include <optional>
#include <string>

#include "engine/err/result.hpp"
#include "engine/key/index/structure.hpp"
#include "engine/key/key.hpp"
#include "engine/kvs/savepoints.hpp"
#include "engine/revision/writer.hpp"

namespace engine::kvs {
class Transaction;
}

namespace engine::idx::vector::hnsw {

// Whether the stored bytes are these.
bool same_bytes(const std::optional<std::string>& stored, const revision::Buffer& b);

class LayerWrites final : public kvs::SavepointFollower {
  public:
    LayerWrites(kvs::Transaction* tx, key::index::IndexKeyBase ikb)
        : tx_(tx), ikb_(std::move(ikb)) {}

    // The buffer of the chunk's new record, to be filled in place: the one held for it
    // before, its room kept, since the same records are rewritten insertion after insertion.
    revision::Buffer& put(uint16_t level, uint32_t chunk);
    void del(uint16_t level, uint32_t chunk);
    // The index's state record as the index last wrote it through the transaction, with
    // the records held back so far.
    void state_written(revision::Buffer state) { state_ = std::move(state); }

    // Writes what is held into the transaction and forgets it.
    Status write_held_back() override;
    // At commit: writes what is held unless the index's state record is no longer the one
    // written with it (the index was removed or built anew since, in the same transaction),
    // whose records then went with it.
    Status finish(const key::Key& state_key);

    // Whether a rollback to a savepoint dropped writes of the index since the index last
    // checked: its graph may then stand for changes the transaction no longer holds.
    bool take_rolled_back() { return std::exchange(rolled_back_, false); }
    // Whether this follower stopped following the transaction's savepoints: the index's
    // next change needs a new one.
    bool detached() const { return detached_; }

    void savepoint_set() override {}
    void savepoint_rolled_back() override { drop(); }
    void savepoint_released() override {}
    void savepoint_abandoned() override {
        drop();
        detached_ = true;
    }

  private:
    void drop() {
        records_.clear();
        state_.reset();
        rolled_back_ = true;
    }

    kvs::Transaction* tx_;
    key::index::IndexKeyBase ikb_;
    // By layer, then chunk (the order of their keys); none for a deletion.
    std::map<std::pair<uint16_t, uint32_t>, std::optional<revision::Buffer>> records_;
    std::optional<revision::Buffer> state_;
    bool rolled_back_ = false;
    bool detached_ = false;
};

}  // namespace engine::idx::vector::hnsw
