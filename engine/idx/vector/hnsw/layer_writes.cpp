#include "engine/idx/vector/hnsw/layer_writes.hpp"

#include <algorithm>

#include "engine/kvs/transaction.hpp"

namespace engine::idx::vector::hnsw {

bool same_bytes(const std::optional<std::string>& stored, const revision::Buffer& b) {
    return stored && std::equal(stored->begin(), stored->end(), b.begin(), b.end(),
                                [](char c, uint8_t u) { return static_cast<uint8_t>(c) == u; });
}

void LayerWrites::put(key::Key k, revision::Buffer v) {
    records_.insert_or_assign(std::move(k), std::move(v));
}

void LayerWrites::del(const key::Key& k) {
    records_.insert_or_assign(k, std::nullopt);
}

Status LayerWrites::write_held_back() {
    // In key order, which the transaction's write buffer takes fastest.
    for (const auto& [k, v] : records_) {
        if (v)
            QVR_CHECK(tx_->set(k, *v));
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
