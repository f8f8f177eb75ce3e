/*
 * Merges array and object record-id keys into one tree of places, kept as a flat vector whose
 * nodes name their children by index, with node 0 as the root. merge_members and merge_value call
 * each other to walk places already known; a member not seen before goes to build, which makes its
 * whole subtree. A node remembers the kind of the first number met at its place, and a differing
 * kind or a full tree ends the merge at that member.
 */
#include "engine/kvs/version/key_schema.hpp"

namespace engine::kvs {

namespace {

// An array's elements with their positions, an object's entries with their keys: the members
// of a composite key in the order they are compared.
struct ArrayMembers {
    const std::vector<sql::Value>& items;
    template <typename Fn>
    auto each(Fn&& fn) const {
        for (size_t i = 0; i < items.size(); ++i)
            if (auto r = fn(uint64_t{i}, items[i])) return r;
        // Also reached with no members at all: decltype does not evaluate items[0], and the result
        // is the callback's "go on" value, false for bool.
        return decltype(fn(uint64_t{0}, items[0])){};
    }
};

struct ObjectMembers {
    const std::vector<std::pair<std::string, sql::Value>>& entries;
    template <typename Fn>
    auto each(Fn&& fn) const {
        for (const auto& [k, v] : entries)
            if (auto r = fn(k, v)) return r;
        return decltype(fn(std::string(), entries[0].second)){};
    }
};

}  // namespace

std::optional<uint32_t> KeySchema::new_node() {
    if (nodes_.size() >= kMaxNodes) return std::nullopt;
    nodes_.emplace_back();
    return static_cast<uint32_t>(nodes_.size() - 1);
}

template <typename Members>
std::optional<uint32_t> KeySchema::build_members(const Members& members) {
    // Collected outside nodes_, since building a child can grow that vector and move its nodes;
    // the parent is made last, after its children.
    std::map<Member, uint32_t> children;
    bool full = false;
    members.each([&](const auto& key, const sql::Value& v) -> bool {
        const std::optional<uint32_t> child = build(v);
        if (!child) return full = true;
        children.emplace(Member(key), *child);
        return false;
    });
    if (full) return std::nullopt;
    const std::optional<uint32_t> node = new_node();
    if (node) nodes_[*node].children = std::move(children);
    return node;
}

std::optional<uint32_t> KeySchema::build(const sql::Value& v) {
    if (const auto* a = v.get_if<sql::Array>()) return build_members(ArrayMembers{a->items});
    if (const auto* o = v.get_if<sql::Object>()) return build_members(ObjectMembers{o->entries});
    const std::optional<uint32_t> node = new_node();
    if (node && v.number()) nodes_[*node].mark = v.number()->kind();
    return node;
}

KeySchema::Outcome KeySchema::merge_value(uint32_t node, const Member& key,
                                          const sql::Value& member) {
    // Position 0 and the object key "0" are different members, so an array and an object at one
    // place share a node without mixing children.
    const auto it = nodes_[node].children.find(key);
    if (it == nodes_[node].children.end()) {
        const std::optional<uint32_t> child = build(member);
        if (!child) return Outcome::TooVaried;
        // Looked up by index again, because build may have reallocated nodes_.
        nodes_[node].children.emplace(key, *child);
        return Outcome::Fine;
    }
    const uint32_t child = it->second;
    if (const auto* a = member.get_if<sql::Array>())
        return merge_members(child, ArrayMembers{a->items});
    if (const auto* o = member.get_if<sql::Object>())
        return merge_members(child, ObjectMembers{o->entries});
    if (const sql::Number* n = member.number()) {
        std::optional<sql::Number::Kind>& mark = nodes_[child].mark;
        // After the key [1, "a"] the tree has three nodes and position 0 carries a mark; a later
        // key with another kind of number there differs, and the first mark stays.
        if (!mark)
            mark = n->kind();
        else if (*mark != n->kind())
            return Outcome::NumberKindsDiffer;
    }
    return Outcome::Fine;
}

template <typename Members>
KeySchema::Outcome KeySchema::merge_members(uint32_t node, const Members& members) {
    Outcome out = Outcome::Fine;
    members.each([&](const auto& key, const sql::Value& v) -> bool {
        out = merge_value(node, Member(key), v);
        return out != Outcome::Fine;
    });
    return out;
}

KeySchema::Outcome KeySchema::merge(const sql::Id& id) {
    if (const auto* a = std::get_if<sql::Array>(&id.v))
        return merge_members(0, ArrayMembers{a->items});
    if (const auto* o = std::get_if<sql::Object>(&id.v))
        return merge_members(0, ObjectMembers{o->entries});
    return Outcome::Fine;
}

}  // namespace engine::kvs
