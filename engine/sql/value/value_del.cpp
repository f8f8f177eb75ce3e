// `Value::del`: removes, in place, what an idiom path addresses: object keys and array elements
// by position, as first or last, by a filter or by a computed position. Only objects and arrays
// change; record ids are not followed. Steps without a meaning at their place change nothing.

#include <utility>

#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/value_path.hpp"
#include "engine/sql/value/value_path_detail.hpp"

namespace engine::sql {

using path_detail::Down;
using path_detail::index_key;
using path_detail::Step;
using path_detail::step_of;
using path_detail::Trail;

namespace {

using PartSpan = std::span<const Part>;

Status del_at(Value& v, PathEvaluator& ev, PartSpan path, Trail* t);

// Deletes `path` within every element, in order; the first failure ends the group, and the
// elements done before it keep their changes.
Status del_each(std::vector<Value>& items, PathEvaluator& ev, PartSpan path, Trail* t) {
    for (size_t i = 0; i < items.size(); ++i) {
        const Down d(t, i);
        QVR_CHECK(del_at(items[i], ev, path, t));
    }
    return {};
}

Status del_key(Object& o, const std::string& key, PathEvaluator& ev, PartSpan rest, Trail* t) {
    if (rest.empty()) {
        if (t) t->name(key);
        o.remove(key);
        return {};
    }
    if (Value* e = o.get(key)) {
        const Down d(t, key);
        return del_at(*e, ev, rest, t);
    }
    if (t) t->name_missing(key, rest);
    return {};
}

Status del_position(std::vector<Value>& items, uint64_t p, PathEvaluator& ev, PartSpan rest,
                    Trail* t) {
    if (p >= items.size()) return {};
    if (rest.empty()) {
        items.erase(items.begin() + static_cast<ptrdiff_t>(p));
        return {};
    }
    const Down d(t, static_cast<size_t>(p));
    return del_at(items[p], ev, rest, t);
}

// The positions of the elements the condition chooses, all tested before anything changes.
Result<std::vector<size_t>> matching(const std::vector<Value>& items, PathEvaluator& ev,
                                     const Value& cond) {
    std::vector<size_t> positions;
    for (size_t i = 0; i < items.size(); ++i) {
        const Value r = QVR_TRY(ev.evaluate(cond, PathDoc::made_from(items[i])));
        if (r.is_truthy()) positions.push_back(i);
    }
    return positions;
}

Status del_filter(std::vector<Value>& items, PathEvaluator& ev, const Value& cond, PartSpan rest,
                  Trail* t) {
    if (rest.empty()) {
        const std::vector<size_t> chosen = QVR_TRY(matching(items, ev, cond));
        // One pass: each remaining element moves once.
        size_t w = 0, c = 0;
        for (size_t r = 0; r < items.size(); ++r) {
            if (c < chosen.size() && chosen[c] == r) {
                ++c;
                continue;
            }
            if (w != r) items[w] = std::move(items[r]);
            ++w;
        }
        items.erase(items.begin() + static_cast<ptrdiff_t>(w), items.end());
        return {};
    }
    if (step_of(rest.front()) == Step::Index) {
        // The index counts among the matches.
        const std::vector<size_t> positions = QVR_TRY(matching(items, ev, cond));
        const uint64_t nth = std::get<Part::Index>(rest.front().v).index.as_usize();
        if (nth >= positions.size()) return {};
        const PartSpan after = rest.subspan(1);
        // The match itself goes; every other element keeps its place.
        if (after.empty()) {
            items.erase(items.begin() + static_cast<ptrdiff_t>(positions[nth]));
            return {};
        }
        const Down d(t, positions[nth]);
        return del_at(items[positions[nth]], ev, after, t);
    }
    for (size_t i = 0; i < items.size(); ++i) {
        const Value r = QVR_TRY(ev.evaluate(cond, PathDoc::made_from(items[i])));
        if (!r.is_truthy()) continue;
        const Down d(t, i);
        QVR_CHECK(del_at(items[i], ev, rest, t));
    }
    return {};
}

// Each entry deletes the steps it stands for, followed by the rest, within the same object.
Status del_destructure(Value& v, PathEvaluator& ev, const Part::Destructure& d, PartSpan rest,
                       Trail* t) {
    for (const DestructurePart& e : d.parts) {
        if (std::holds_alternative<DestructurePart::Aliased>(e.v))
            return Error::make(ErrorKind::UnsupportedDestructure, "An aliased");
        std::vector<Part> p = e.path();
        p.insert(p.end(), rest.begin(), rest.end());
        QVR_CHECK(del_at(v, ev, p, t));
    }
    return {};
}

Status del_object(Value& v, Object& o, PathEvaluator& ev, PartSpan path, Trail* t) {
    const Part& step = path.front();
    const PartSpan rest = path.subspan(1);
    switch (step_of(step)) {
        case Step::All:
            if (rest.empty()) {
                o.entries.clear();
                return {};
            }
            for (auto& [k, e] : o.entries) {
                const Down d(t, k);
                QVR_CHECK(del_at(e, ev, rest, t));
            }
            return {};
        case Step::Field:
            return del_key(o, std::get<Part::Field>(step.v).name, ev, rest, t);
        case Step::Index:
            return del_key(o, index_key(std::get<Part::Index>(step.v).index), ev, rest, t);
        case Step::Value: {
            const Value r =
                QVR_TRY(ev.evaluate(std::get<Part::Value>(step.v).value, PathDoc::none()));
            if (const Strand* s = r.strand()) return del_key(o, *s, ev, rest, t);
            if (const Thing* id = r.thing()) return del_key(o, to_text(*id), ev, rest, t);
            return {};
        }
        case Step::Destructure:
            return del_destructure(v, ev, std::get<Part::Destructure>(step.v), rest, t);
        default:
            return {};
    }
}

Status del_array(Array& a, PathEvaluator& ev, PartSpan path, Trail* t) {
    const Part& step = path.front();
    const PartSpan rest = path.subspan(1);
    std::vector<Value>& items = a.items;
    switch (step_of(step)) {
        case Step::All:
            if (rest.empty()) {
                items.clear();
                return {};
            }
            return del_each(items, ev, rest, t);
        case Step::First:
            return del_position(items, 0, ev, rest, t);
        case Step::Last:
            if (items.empty()) return {};
            return del_position(items, items.size() - 1, ev, rest, t);
        case Step::Index:
            return del_position(items, std::get<Part::Index>(step.v).index.as_usize(), ev, rest, t);
        case Step::Where:
            return del_filter(items, ev, std::get<Part::Where>(step.v).cond, rest, t);
        case Step::Value: {
            const Value r =
                QVR_TRY(ev.evaluate(std::get<Part::Value>(step.v).value, PathDoc::none()));
            if (const Number* n = r.number())
                return del_position(items, n->as_usize(), ev, rest, t);
            return {};
        }
        default:
            // Every other step, itself included, applies within each element: a field path
            // reaches the objects of nested arrays at any depth.
            return del_each(items, ev, path, t);
    }
}

Status del_at(Value& v, PathEvaluator& ev, PartSpan path, Trail* t) {
    if (path.empty()) return {};
    if (Object* o = v.object()) return del_object(v, *o, ev, path, t);
    if (Array* a = v.array()) return del_array(*a, ev, path, t);
    return {};
}

}  // namespace

Status Value::del(PathEvaluator& ev, std::span<const Part> path, NamedMembers* named) {
    if (!named) return del_at(*this, ev, path, nullptr);
    Trail trail(*named);
    return del_at(*this, ev, path, &trail);
}

}  // namespace engine::sql
