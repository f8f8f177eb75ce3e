#pragma once
// The parts of a record that field SELECT permissions hide from a session, as a tree over the
// record's own positions: what the session's cut view lacks, and what a write made on that view
// must leave as and where it is in the stored record.

#include <map>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::doc {

class HiddenParts {
  public:
    // One step of a concrete path: an element's position or a member's key.
    using Step = std::variant<size_t, std::string>;
    struct Node {
        bool hidden = false;  // the whole value here; then `next` is empty
        std::map<Step, std::unique_ptr<Node>> next;
    };

    bool empty() const { return root_.next.empty(); }
    const Node& root() const { return root_; }

    // Whether `path` (field and index steps alone) or a path it lies under is hidden.
    bool covers(const sql::Idiom& path) const;
    // Hides `path` and everything under it.
    void hide(const sql::Idiom& path);
    // Removes every hidden part from `v`, which holds the record the paths were found in, in
    // one walk, so that no removal shifts the positions that the other paths name.
    void cut(sql::Value& v) const;
    // `v`, standing at the concrete place `path` of that record, cut of the parts hidden under
    // it; false, leaving `v` as it is, where `path` itself lies in a hidden part.
    bool cut_below(const sql::Idiom& path, sql::Value& v) const;
    // `v` cut of the parts `at` hides under it.
    static void cut_under(sql::Value& v, const Node& at);

  private:
    Node root_;
};

// The places of a session's view where her write may have put another element on a position
// she saw, so that which element of hers is which she saw is known there only where it is still
// the one she saw, unchanged. Paths name the places as her view named them when the write
// reached them, and may hold any step of the write's own paths (a step other than a field or a
// position stands for every step there).
class Reshaped {
  public:
    bool empty() const { return places_.empty(); }
    // Her write put at `path` a value made of the record itself, whose elements may be any of
    // hers in any order.
    void replaced(sql::Idiom path) { places_.push_back({std::move(path), 0, true}); }
    // Her write removed or inserted elements of the array at `path` from position `from` on,
    // so that the elements from there on may have moved.
    void shifted(sql::Idiom path, size_t from) {
        places_.push_back({std::move(path), from, false});
    }
    // A removal of what `path` names: an element's removal shifts its array from its position.
    void removed(const sql::Idiom& path);
    // Whether the element at `element` (field and index steps, her view's positions after the
    // write) may be another than the one she saw there.
    bool covers(std::span<const sql::Part> element) const;

  private:
    struct Place {
        sql::Idiom path;
        size_t from;
        bool whole;
    };
    std::vector<Place> places_;
};

// A session's write, made on its cut view, applied to the whole record through that view:
// `seen` is the view after the write, `whole` the record the view was cut from, `hidden` what
// the view lacks, `removed` the members the write's removals named (`sql::NamedMembers`, over
// the view's positions). Members hidden from the session stay unless it wrote them itself or
// removed them by name; elements hidden from it keep their positions, its i-th element lands
// on the i-th position it saw, elements past those it saw are added at the end, and positions
// it saw but no longer fills are removed. An element holding hidden parts keeps them only where
// its i-th element is still the one it saw there: her i-th element, where it is the one she saw
// at another place or hers is now at another place, or where it is her unchanged element beside
// an equal one in an array whose length she changed, would take another's hidden parts. Such a
// change, one that would move a hidden element, remove one that holds hidden parts, or put a
// value of another kind over hidden parts fails with `HiddenFieldChange` naming the place (the
// statement then writes nothing): the array itself where an element would move or go, named
// by the session's own positions. Where `reshaped` covers an element holding hidden parts, her
// element there keeps them only where it is the one she saw unchanged and no other she saw
// equals it: an edit of an element she moved would otherwise put them on another.
Status write_through_view(sql::Value& whole, const HiddenParts& hidden, sql::Value seen,
                          const sql::NamedMembers& removed, const sql::Thing& rid,
                          const Reshaped& reshaped = {});

}  // namespace engine::doc
