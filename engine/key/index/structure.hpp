#pragma once
// The keys of the inner structures of full-text, M-tree and HNSW indexes: the index head, "!",
// two code letters, then a fixed tail. A structure with an optional node id keeps its state
// under the id absent (0x00), which sorts directly before its nodes (0x01 and the id).
//
//   bc term     bd [node]  bf term doc  bi doc   bk doc    bl [node]  bo doc term
//   bp [node]   bt [node]  bu term      hd [doc] he elem   hi record  hl layer chunk
//   hs          hv vector  vm [node]
//
// The full-text state alone sits at table level, among the table's catalogue entries:
// the table head, "!bs", the index name and 0x00.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/key/key.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct DefineIndexStatement;
}

namespace engine::key::index {

// The names of one index, shared by every structure key built for it; copies share them.
class IndexKeyBase {
  public:
    IndexKeyBase(std::string ns, std::string db, std::string tb, std::string ix);
    IndexKeyBase(std::string_view ns, std::string_view db, const sql::DefineIndexStatement& def);

    const std::string& ns() const { return names_->ns; }
    const std::string& db() const { return names_->db; }
    const std::string& tb() const { return names_->tb; }
    const std::string& ix() const { return names_->ix; }

  private:
    struct Names {
        std::string ns, db, tb, ix;
    };
    std::shared_ptr<const Names> names_;
};

// A vector in a key: its element type as a u32 variant index (F64 0, F32 1, I64 2, I32 3,
// I16 4), each number in its order-preserving form, then the end byte 0x01.
using VectorKey = std::variant<std::vector<double>, std::vector<float>, std::vector<int64_t>,
                               std::vector<int32_t>, std::vector<int16_t>>;
// The same numbers where they already lie, in the same order of types.
using VectorKeyView =
    std::variant<std::span<const double>, std::span<const float>, std::span<const int64_t>,
                 std::span<const int32_t>, std::span<const int16_t>>;
VectorKeyView view_of(const VectorKey& vector);

// The tree-store node kinds, in stored order.
enum class TreeNodeKind : uint8_t { DocIds, DocLengths, Postings, Terms, Vector, Debug };

// The builders, one per sub-key, each `encode(base, tail...)`.
// Single-id tails.
struct Bc {
    static Result<Key> encode(const IndexKeyBase& b, uint64_t term_id);
};
struct Bi {
    static Result<Key> encode(const IndexKeyBase& b, uint64_t doc_id);
};
struct Bk {
    static Result<Key> encode(const IndexKeyBase& b, uint64_t doc_id);
};
struct Bu {
    static Result<Key> encode(const IndexKeyBase& b, uint64_t term_id);
};
struct He {
    static Result<Key> encode(const IndexKeyBase& b, uint64_t element_id);
};
// Two-id tails.
struct Bf {
    static Result<Key> encode(const IndexKeyBase& b, uint64_t term_id, uint64_t doc_id);
};
struct Bo {
    static Result<Key> encode(const IndexKeyBase& b, uint64_t doc_id, uint64_t term_id);
};
// Optional-id tails: a structure's state without the id, its nodes with it.
struct Bd {
    static Result<Key> encode(const IndexKeyBase& b, std::optional<uint64_t> node_id);
};
struct Bl {
    static Result<Key> encode(const IndexKeyBase& b, std::optional<uint64_t> node_id);
};
struct Bp {
    static Result<Key> encode(const IndexKeyBase& b, std::optional<uint64_t> node_id);
};
struct Bt {
    static Result<Key> encode(const IndexKeyBase& b, std::optional<uint64_t> node_id);
};
struct Hd {
    static Result<Key> encode(const IndexKeyBase& b, std::optional<uint64_t> doc_id);
};
struct Vm {
    static Result<Key> encode(const IndexKeyBase& b, std::optional<uint64_t> node_id);
};
// The rest.
struct Hi {
    static Result<Key> encode(const IndexKeyBase& b, const sql::Id& record);
};
struct Hl {
    static Result<Key> encode(const IndexKeyBase& b, uint16_t layer, uint32_t chunk);
};
struct Hs {
    static Result<Key> encode(const IndexKeyBase& b);
};
struct Hv {
    static Result<Key> encode(const IndexKeyBase& b, VectorKeyView vector);
};

// The key of node `node_id` of a tree-store kind; Debug is the id's 8 bytes alone.
Result<Key> node_key(TreeNodeKind kind, const IndexKeyBase& b, uint64_t node_id);

}  // namespace engine::key::index

namespace engine::key::table {

// The full-text state of an index, at table level.
struct Bs {
    static Result<Key> encode(const index::IndexKeyBase& b);
};

}  // namespace engine::key::table
