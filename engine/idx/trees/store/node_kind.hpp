#pragma once
// The tree a stored node belongs to: its kind with the index's key base, which together build
// the storage key of every node of the tree. Debug trees key a node by its id alone.

#include <cstdint>
#include <optional>

#include "engine/err/result.hpp"
#include "engine/key/index/structure.hpp"

namespace engine::idx::trees {

using NodeId = uint64_t;

class TreeNodeKind {
  public:
    using Kind = key::index::TreeNodeKind;

    TreeNodeKind(Kind kind, key::index::IndexKeyBase base) : kind_(kind), base_(std::move(base)) {}
    static TreeNodeKind debug() { return TreeNodeKind(); }

    Kind kind() const noexcept { return kind_; }
    // The storage key of node `id`; node 0 also names the tree in the node-cache registries.
    Result<key::Key> node_key(NodeId id) const {
        if (!base_)
            return key::index::node_key(Kind::Debug, key::index::IndexKeyBase("", "", "", ""), id);
        return key::index::node_key(kind_, *base_, id);
    }

  private:
    TreeNodeKind() : kind_(Kind::Debug) {}
    Kind kind_;
    std::optional<key::index::IndexKeyBase> base_;
};

// A node as the store hands it out: the decoded node, its id, its storage key and the length
// of its stored value as last loaded or written (0 for a node not yet written).
template <typename N>
struct StoredNode {
    N node;
    NodeId id = 0;
    key::Key key;
    uint32_t size = 0;
};

template <typename N>
using SharedNode = std::shared_ptr<const StoredNode<N>>;

}  // namespace engine::idx::trees
