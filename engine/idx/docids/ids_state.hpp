#pragma once
// The stored state of an id-handing tree (document ids, terms): revision 1, the tree's
// B-tree state, the optional set of freed ids, and the next id of the counter. Read with the
// older B-tree state layouts too.

#include <optional>
#include <span>
#include <vector>

#include "engine/idx/docids/id_set.hpp"
#include "engine/idx/trees/btree/bstate.hpp"

namespace engine::idx {

struct IdsState {
    trees::BState btree;
    std::optional<IdSet> freed_ids;
    uint64_t next_id = 0;

    std::vector<uint8_t> to_bytes() const;
    static Result<IdsState> from_bytes(std::span<const uint8_t> bytes);

    // Hands out the smallest freed id, else the counter's next.
    uint64_t next_free_id();
    void free_id(uint64_t id);
};

}  // namespace engine::idx
