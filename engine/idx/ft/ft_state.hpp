#pragma once
// The totals of a full-text index that scoring needs: the sum of the document lengths (128
// bits) and the number of documents. Revision 1; the total uses the 128-bit varint form.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/err/result.hpp"

namespace engine::idx::ft {

struct State {
    unsigned __int128 total_doc_lengths = 0;
    uint64_t doc_count = 0;

    std::vector<uint8_t> serialize_revisioned() const;
    static Result<State> deserialize(std::span<const uint8_t> bytes);
    bool operator==(const State&) const = default;
};

}  // namespace engine::idx::ft
