// A write made on a session's cut view, landed on the whole record through that view.

#include <string>
#include <utility>
#include <vector>

#include "engine/dbs/doc/hidden_parts.hpp"
#include "engine/exe/stack.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::doc {

namespace {

using Node = HiddenParts::Node;

// The places the session's removals named, as a tree over its view's own positions: a node
// marked `hidden` is a member it named.
Node named_places(const sql::NamedMembers& named) {
    Node root;
    for (const sql::Idiom& path : named.paths) {
        Node* at = &root;
        for (const sql::Part& part : path.parts) {
            HiddenParts::Step step;
            if (const auto* f = std::get_if<sql::Part::Field>(&part.v))
                step = f->name;
            else
                step = std::get<sql::Part::Index>(part.v).index.as_usize();
            std::unique_ptr<Node>& next = at->next[step];
            if (!next) next = std::make_unique<Node>();
            at = next.get();
        }
        at->hidden = true;
    }
    return root;
}

const Node* under(const Node* node, const HiddenParts::Step& step) {
    if (!node) return nullptr;
    const auto it = node->next.find(step);
    return it == node->next.end() ? nullptr : it->second.get();
}

// Whether the write's step `written` may name the concrete step `at`.
bool may_name(const sql::Part& written, const sql::Part& at) {
    const auto* wf = std::get_if<sql::Part::Field>(&written.v);
    const auto* wi = std::get_if<sql::Part::Index>(&written.v);
    if (const auto* f = std::get_if<sql::Part::Field>(&at.v))
        return !wi && (!wf || wf->name == f->name);
    if (!wi) return true;
    const auto& i = std::get<sql::Part::Index>(at.v).index;
    return !wi->index.is_int() || !i.is_int() || wi->index.int_value() == i.int_value();
}

// Her elements of an array against those she saw in it, for the ones holding hidden parts: the
// i-th she saw keeps them on her i-th only where that is still it. Worked out, by `=`, before
// any of hers lands, and only for an array whose shown elements hold hidden parts. Where her
// write may have moved her i-th (`unsure`), it is still the i-th she saw only where it is that
// one unchanged and no other she saw looks the same.
class Moves {
  public:
    Moves() = default;
    Moves(const std::vector<Value>& items, const Node& node, const std::vector<Value>& mine,
          const std::vector<bool>& unsure) {
        std::vector<Value> seen;
        bool holds = false;
        for (size_t p = 0; p < items.size(); ++p) {
            const auto it = node.next.find(HiddenParts::Step{p});
            const Node* inner = it == node.next.end() ? nullptr : it->second.get();
            if (inner && inner->hidden) continue;
            holds = holds || inner;
            seen.push_back(items[p]);
            if (inner) HiddenParts::cut_under(seen.back(), *inner);
        }
        if (!holds) return;
        const auto elsewhere = [](const std::vector<Value>& in, size_t i, const Value& v) {
            for (size_t j = 0; j < in.size(); ++j)
                if (j != i && in[j].eq(v)) return true;
            return false;
        };
        for (size_t i = 0; i < seen.size() && i < mine.size(); ++i)
            moved_.push_back(
                i < unsure.size() && unsure[i] ? !mine[i].eq(seen[i]) || elsewhere(seen, i, seen[i])
                : mine[i].eq(seen[i]) ? mine.size() != seen.size() && elsewhere(seen, i, seen[i])
                                      : elsewhere(seen, i, mine[i]) || elsewhere(mine, i, seen[i]));
    }

    // Whether her i-th element, landing on the i-th she saw, would be another than it.
    bool moved(size_t i) const { return i < moved_.size() && moved_[i]; }

  private:
    std::vector<bool> moved_;
};

class Through {
  public:
    Through(const sql::Thing& rid, const Reshaped& reshaped) : rid_(rid), reshaped_(reshaped) {}

    // `w`, the record's value at the place, made what `s`, the session's value there, says of
    // the parts it sees; `node` holds what is hidden under the place (none: nothing), `named`
    // the members the session's removals named under it.
    Status land(Value& w, const Node* node, Value s, const Node* named) {
        if (!node || node->next.empty()) {
            w = std::move(s);
            return {};
        }
        if (sql::Object* o = w.object()) return object(*o, w, *node, std::move(s), named);
        if (sql::Array* a = w.array()) return array(*a, *node, std::move(s), named);
        w = std::move(s);
        return {};
    }

  private:
    // Members: a hidden one stays unless the session wrote it itself or removed it by its
    // name; one with hidden parts inside keeps them, even when the session removed it.
    Status object(sql::Object& o, Value& w, const Node& node, Value s, const Node* named) {
        sql::Object* so = s.object();
        if (!so && !s.is_none()) return refused();
        sql::Object out;
        for (auto& [key, member] : o) {
            const HiddenParts::Step step{key};
            const auto it = node.next.find(step);
            Value* written = so ? so->get(key) : nullptr;
            const Node* named_here = under(named, step);
            if (it != node.next.end() && !it->second->hidden) {
                at_.push_back(sql::Part{sql::Part::Field{key}});
                QVR_CHECK(descend(member, *it->second, written ? std::move(*written) : Value(),
                                  named_here));
                at_.pop_back();
                if (!member.is_none()) out.insert(key, std::move(member));
            } else if (written) {
                out.insert(key, std::move(*written));
            } else if (it != node.next.end() && !(named_here && named_here->hidden)) {
                out.insert(key, std::move(member));
            }
        }
        if (so)
            for (auto& [key, v] : *so)
                if (!o.contains(key)) out.insert(key, std::move(v));
        // An object she removed, whose hidden members her removals named too, goes whole.
        w = so || !out.empty() ? Value(std::move(out)) : Value();
        return {};
    }

    // Elements: the hidden ones keep their positions, the session's i-th element lands on the
    // i-th position it saw, more are added at the end, and fewer remove the positions it saw
    // last, which must hold nothing hidden and come after every hidden element.
    Status array(sql::Array& a, const Node& node, Value s, const Node* named) {
        sql::Array* sa = s.array();
        if (!sa && !s.is_none()) return refused();
        std::vector<Value>& items = a.items;
        const size_t given = sa ? sa->items.size() : 0;
        std::vector<bool> unsure;
        if (sa && !reshaped_.empty()) {
            std::vector<sql::Part> element = at_;
            element.emplace_back();
            for (size_t i = 0; i < given; ++i) {
                element.back() = sql::Part{sql::Part::Index{sql::Number(static_cast<int64_t>(i))}};
                unsure.push_back(reshaped_.covers(element));
            }
        }
        const Moves moves = sa ? Moves(items, node, sa->items, unsure) : Moves();
        size_t next = 0;
        size_t cut_from = items.size();
        for (size_t p = 0; p < items.size(); ++p) {
            const auto it = node.next.find(HiddenParts::Step{p});
            const Node* inner = it == node.next.end() ? nullptr : it->second.get();
            if (inner && inner->hidden) {
                if (cut_from < p) return refused();
                continue;
            }
            if (next < given) {
                // Another of hers would take its hidden parts: the array names the refusal.
                if (inner && moves.moved(next)) return refused();
                // Named as the session addressed it: its own position, not the record's.
                at_.push_back(sql::Part{sql::Part::Index{sql::Number(static_cast<int64_t>(next))}});
                const Node* named_here = under(named, HiddenParts::Step{next});
                Value mine = std::move(sa->items[next++]);
                QVR_CHECK(inner ? descend(items[p], *inner, std::move(mine), named_here)
                                : (items[p] = std::move(mine), Status{}));
                at_.pop_back();
                continue;
            }
            if (inner) return refused();
            if (cut_from > p) cut_from = p;
        }
        items.resize(cut_from);
        for (; next < given; ++next) items.push_back(std::move(sa->items[next]));
        return {};
    }

    Status descend(Value& w, const Node& node, Value s, const Node* named) {
        return exe::grow([&] { return land(w, &node, std::move(s), named); });
    }

    Error refused() const {
        return Error::make(ErrorKind::HiddenFieldChange, sql::message_text(rid_),
                           sql::idiom_detail(sql::Idiom(at_)));
    }

    const sql::Thing& rid_;
    const Reshaped& reshaped_;
    std::vector<sql::Part> at_;
};

}  // namespace

void Reshaped::removed(const sql::Idiom& path) {
    if (path.parts.empty()) return;
    const sql::Part& last = path.parts.back();
    // A member's removal moves nothing.
    if (std::holds_alternative<sql::Part::Field>(last.v)) return;
    sql::Idiom array(std::vector<sql::Part>(path.parts.begin(), path.parts.end() - 1));
    const auto* i = std::get_if<sql::Part::Index>(&last.v);
    const bool at = i && i->index.is_int() && i->index.int_value() >= 0;
    shifted(std::move(array), at ? static_cast<size_t>(i->index.int_value()) : 0);
}

bool Reshaped::covers(std::span<const sql::Part> element) const {
    for (const Place& place : places_) {
        size_t e = 0;
        bool named = true;
        for (const sql::Part& step : place.path.parts) {
            // A field of an array is that field of each element.
            while (e < element.size() && std::holds_alternative<sql::Part::Field>(step.v) &&
                   std::holds_alternative<sql::Part::Index>(element[e].v))
                ++e;
            if (e == element.size() || !may_name(step, element[e])) {
                named = false;
                break;
            }
            ++e;
        }
        if (!named) continue;
        if (place.whole) return true;
        if (e == element.size()) continue;
        const auto* i = std::get_if<sql::Part::Index>(&element[e].v);
        if (i ? i->index.as_usize() >= place.from : place.from == 0) return true;
    }
    return false;
}

Status write_through_view(Value& whole, const HiddenParts& hidden, Value seen,
                          const sql::NamedMembers& removed, const sql::Thing& rid,
                          const Reshaped& reshaped) {
    Through through(rid, reshaped);
    const Node named = named_places(removed);
    return through.land(whole, &hidden.root(), std::move(seen), &named);
}

}  // namespace engine::doc
