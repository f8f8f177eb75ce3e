#pragma once
// The stored state of one B-tree: its minimum degree, root, node-id counter and generation.
// Written at revision 2; revision 1 and the older layouts with a trailing `updated` byte are
// still read, with generation 0.

#include <cstdint>
#include <optional>
#include <span>

#include "engine/err/result.hpp"
#include "engine/revision/reader.hpp"
#include "engine/revision/writer.hpp"

namespace engine::idx::trees {

using NodeId = uint64_t;

struct BState {
    // Which stored layout a reader expects.
    enum class Layout : uint8_t { Current, V1Skip, V1 };

    uint32_t minimum_degree = 2;
    std::optional<NodeId> root;
    NodeId next_node_id = 0;
    uint64_t generation = 0;

    // A new, empty tree; a degree below 2 is refused.
    static Result<BState> make(uint32_t minimum_degree);

    void write(revision::Buffer& out) const;
    static Result<BState> read(revision::Reader& r, Layout layout);
    // A bare stored state, trying the current layout, then the two older ones.
    static Result<BState> try_from_val(std::span<const uint8_t> bytes);

    bool operator==(const BState&) const = default;
};

// The root of a stored tree state (B-tree or M-tree): byte 0 for none, else byte 1 and the id.
void write_root(const std::optional<NodeId>& root, revision::Buffer& out);
Result<std::optional<NodeId>> read_root(revision::Reader& r);

// A revisioned record that embeds a B-tree state is read with each layout in turn; the error
// of the first attempt is reported when none fits.
template <typename F>
auto read_with_layouts(F&& read) -> decltype(read(BState::Layout::Current)) {
    auto first = read(BState::Layout::Current);
    if (first) return first;
    if (auto r = read(BState::Layout::V1Skip)) return r;
    if (auto r = read(BState::Layout::V1)) return r;
    return first;
}

}  // namespace engine::idx::trees
