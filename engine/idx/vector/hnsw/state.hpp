#pragma once
// The stored state of an HNSW graph: its entry point, its element counter and a version and
// chunk count per layer. Every save of a layer raises its version, so that a graph held in
// memory reloads exactly the layers whose stored version differs from its own.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/revision/writer.hpp"

namespace engine::idx::vector::hnsw {

struct LayerState {
    uint64_t version = 0;
    uint32_t chunk_count = 0;
    bool operator==(const LayerState&) const = default;
};

struct HnswState {
    std::optional<uint64_t> entry_point;
    uint64_t next_element_id = 0;
    LayerState layer0;
    std::vector<LayerState> upper_layers;  // layer 1 first
    bool operator==(const HnswState&) const = default;

    revision::Buffer serialize() const;
    // `Revision` errors for a revision other than 1, a bad option byte and bad varints; bytes
    // after the last layer are ignored.
    static Result<HnswState> deserialize(std::span<const uint8_t> bytes);
};

}  // namespace engine::idx::vector::hnsw
