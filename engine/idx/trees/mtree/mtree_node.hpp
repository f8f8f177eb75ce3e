#pragma once
// The nodes of an M-tree. A leaf maps each indexed vector (an object) to its distance from the
// leaf's routing object and the documents that hold it; an internal node maps routing objects
// to their child, their distance from the node's own routing object and their covering radius.
//
// Entries keep their insertion order, which is the order every scan and the stored form use.
// A leaf holds a vector once. An internal node names each child once but may hold two routing
// objects with equal vectors (merges and splits can bring them together): its entries are
// told apart by their child, so neither child drops out of the tree.
//
// Stored form (not versioned, little-endian): kind (1 leaf, 2 internal), the entry count as
// u64, then per entry the vector (element type u32, length u64, the elements) and for a leaf
// the parent distance (f64), the document set's byte length (u64) and the set in the portable
// 64-bit Roaring form (held in memory as a small set: most vectors have one document); for an
// internal node the child id (u64), parent distance and radius.

#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/idx/trees/store/node_kind.hpp"
#include "engine/idx/vector/ids64.hpp"
#include "engine/idx/vector/vector.hpp"

namespace engine::idx::trees {

using vector::SharedVector;

struct ObjectProperties {
    double parent_dist = 0;
    vector::Ids64 docs;
};

struct RoutingProperties {
    NodeId node = 0;
    double parent_dist = 0;
    double radius = 0;
};

template <typename P>
struct NodeEntries {
    using Entry = std::pair<SharedVector, P>;
    std::vector<Entry> entries;

    size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    auto begin() { return entries.begin(); }
    auto end() { return entries.end(); }
    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }

    P* find(const SharedVector& v) {
        for (Entry& e : entries)
            if (e.first == v) return &e.second;
        return nullptr;
    }
    bool contains(const SharedVector& v) const {
        for (const Entry& e : entries)
            if (e.first == v) return true;
        return false;
    }
    void push(SharedVector v, P p) { entries.emplace_back(std::move(v), std::move(p)); }
};

struct LeafNode : NodeEntries<ObjectProperties> {
    // Adds the object, or its documents to the equal object held (which keeps its distance).
    void add_or_join(const SharedVector& v, ObjectProperties p);
    // Removes the object; whether it was there.
    bool remove(const SharedVector& v);
};

struct InternalNode : NodeEntries<RoutingProperties> {
    Entry* find_child(NodeId node);
    bool remove_child(NodeId node);
};

// A leaf's stored document set.
Result<vector::Ids64> read_docs(std::span<const uint8_t> bytes);

struct MTreeNode {
    std::variant<LeafNode, InternalNode> v;

    bool is_leaf() const { return std::holds_alternative<LeafNode>(v); }
    size_t size() const {
        return std::visit([](const auto& b) { return b.size(); }, v);
    }

    static Result<MTreeNode> try_from_val(std::span<const uint8_t> val);
    Status prepare_save() { return {}; }
    Result<std::vector<uint8_t>> try_into_val() const;
    // Appends the stored form to `out`.
    Status write_val(std::vector<uint8_t>& out) const;
};

}  // namespace engine::idx::trees
