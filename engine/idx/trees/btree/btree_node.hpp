#pragma once
// A B-tree node over a key set: internal (keys and children) or leaf (keys). Stored as a kind
// byte (1 internal, 2 leaf), the key set, and for internal nodes the child count and ids.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/idx/trees/bkeys/bkeys.hpp"
#include "engine/idx/trees/store/node_kind.hpp"
#include "engine/idx/trees/store/unreachable.hpp"

namespace engine::idx::trees {

template <typename BK>
struct BTreeNode {
    bool internal = false;
    BK keys;
    std::vector<NodeId> children;

    static BTreeNode leaf(BK keys) { return BTreeNode{false, std::move(keys), {}}; }

    static Result<BTreeNode> try_from_val(std::span<const uint8_t> val) {
        ByteCursor in(val);
        uint8_t kind = QVR_TRY(in.u8());
        if (kind != 1 && kind != 2) return corrupted("BTreeNode::try_from_val");
        BTreeNode n;
        n.internal = kind == 1;
        n.keys = QVR_TRY(BK::read(in));
        if (n.internal) {
            uint64_t count = QVR_TRY(in.le<uint64_t>());
            if (count > in.remaining() / 8) return binary_encoding("unexpected end of input");
            n.children.reserve(count);
            for (uint64_t i = 0; i < count; ++i) n.children.push_back(QVR_TRY(in.le<uint64_t>()));
        }
        return n;
    }

    Status prepare_save() { return keys.to_map(); }

    Result<std::vector<uint8_t>> try_into_val() const {
        std::vector<uint8_t> out;
        QVR_CHECK(write_val(out));
        return out;
    }

    // Appends the stored form to `out`.
    Status write_val(std::vector<uint8_t>& out) const {
        out.push_back(internal ? 1 : 2);
        QVR_CHECK(keys.write(out));
        if (internal) {
            const size_t at = out.size();
            out.resize(at + 8 * (children.size() + 1));
            uint8_t* p = put_le_at<uint64_t>(out.data() + at, children.size());
            for (NodeId c : children) p = put_le_at<uint64_t>(p, c);
        }
        return {};
    }
};

}  // namespace engine::idx::trees
