#include "engine/idx/vector/hnsw/layer_writes.hpp"

#include <algorithm>

#include "engine/kvs/transaction.hpp"

namespace engine::idx::vector::hnsw {

bool same_bytes(const std::optional<std::string>& stored, const revision::Buffer& b) {
    return stored && std::equal(stored->begin(), stored->end(), b.begin(), b.end(),
                                [](char c, uint8_t u) { return static_cast<uint8_t>(c) == u; });
}

revision::Buffer& LayerWrites::put(uint16_t level, uint32_t chunk) {
    std::optional<revision::Buffer>& slot = records_[{level, chunk}];
    if (!slot) slot.emplace();
    return *slot;
}

void LayerWrites::del(uint16_t level, uint32_t chunk) {
    records_.insert_or_assign({level, chunk}, std::nullopt);
}

Status LayerWrites::write_held_back() {
    // In key order, which the transaction's write buffer takes fastest. The records go
    // untracked: each change of a layer also writes the index's state record, tracked, and
    // every writer of the index writes that too, so a conflict is found there; the layers
    // would only add a conflict check per record to every commit. Deletions stay tracked.
    for (const auto& [at, v] : records_) {
        const key::Key k = QVR_TRY(key::index::Hl::encode(ikb_, at.first, at.second));
        if (v)
            QVR_CHECK(tx_->set_untracked(k, *v));
        else
            QVR_CHECK(tx_->del(k));
    }
    records_.clear();
    return {};
}

Status LayerWrites::finish(const key::Key& state_key) {
    if (records_.empty()) return {};
    const std::optional<std::string> stored = QVR_TRY(tx_->get(state_key));
    if (!state_ || !same_bytes(stored, *state_)) {
        records_.clear();
        return {};
    }
    return write_held_back();
}

}  // namespace engine::idx::vector::hnsw
