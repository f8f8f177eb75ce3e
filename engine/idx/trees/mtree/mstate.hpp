#pragma once
// The stored state of one M-tree: its node capacity, root, node-id counter and generation.
// Written at revision 2; a revision 1 record has no generation and reads with 0.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/idx/trees/store/node_kind.hpp"

namespace engine::idx::trees {

struct MState {
    uint16_t capacity = 40;
    std::optional<NodeId> root;
    NodeId next_node_id = 0;
    uint64_t generation = 0;

    // A new, empty tree; a capacity below 2 could never split a node in two and is refused.
    static Result<MState> make(uint16_t capacity);

    std::vector<uint8_t> serialize_revisioned() const;
    static Result<MState> deserialize(std::span<const uint8_t> bytes);

    bool operator==(const MState&) const = default;
};

}  // namespace engine::idx::trees
