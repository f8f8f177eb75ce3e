#pragma once
// The record-id key ordering check of one table: the shapes of its array and object record-id
// keys merged into one tree, so that numbers of different kinds at the same place in two keys
// (which sort differently in the next storage version) are noticed, and so is a table whose
// keys take too many shapes to follow.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/sql/number/number.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::kvs {

class KeySchema {
  public:
    // Nodes of one table's tree, its root included.
    static constexpr size_t kMaxNodes = 1024;

    enum class Outcome : uint8_t { Fine, NumberKindsDiffer, TooVaried };

    KeySchema() { nodes_.emplace_back(); }

    // Merges the key of one record id; keys that are neither arrays nor objects are Fine and
    // change nothing.
    Outcome merge(const sql::Id& id);

    size_t size() const noexcept { return nodes_.size(); }

  private:
    using Member = std::variant<uint64_t, std::string>;
    struct Node {
        std::map<Member, uint32_t> children;
        std::optional<sql::Number::Kind> mark;
    };

    template <typename Members>
    Outcome merge_members(uint32_t node, const Members& members);
    Outcome merge_value(uint32_t node, const Member& key, const sql::Value& member);
    // The index of a new subtree for `v`, or none when the tree is full.
    std::optional<uint32_t> build(const sql::Value& v);
    template <typename Members>
    std::optional<uint32_t> build_members(const Members& members);
    std::optional<uint32_t> new_node();

    std::vector<Node> nodes_;
};

}  // namespace engine::kvs
