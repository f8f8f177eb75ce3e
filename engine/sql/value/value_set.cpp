// `Value::set`: the write along an idiom path, in place. The walk enters object keys and array
// positions, builds nested objects through missing keys and through NONE, NULL and record ids,
// and replaces what it reaches. Arrays are never created or grown, records never read; a step
// that addresses nothing ends the write without a change.

#include <optional>
#include <utility>

#include "engine/exe/join.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/value_path.hpp"
#include "engine/sql/value/value_path_detail.hpp"

namespace engine::sql {

using path_detail::index_key;
using path_detail::Step;
using path_detail::step_of;

namespace {

using PartSpan = std::span<const Part>;

Status set_at(Value& target, PathEvaluator& ev, PartSpan path, Value v);

// The key a computed step names while walking an existing object: a string's own text, any
// other value's query text.
std::string walk_key(const Value& r) {
    if (const Strand* s = r.strand()) return *s;
    return r.to_string();
}

// The key a computed step names while nesting new objects; none for a value that names none.
std::optional<std::string> nesting_key(const Value& r) {
    if (const Strand* s = r.strand()) return *s;
    if (const Number* n = r.number()) return n->to_string();
    if (const Thing* t = r.thing()) return to_text(*t);
    if (const auto* range = r.get_if<Box<Range>>()) return to_text(**range);
    return std::nullopt;
}

// Replaces `place` with `v` wrapped in one single-key object per step, the last step innermost.
// A step that names no key writes nothing at all; the keys are found from the last step back.
Status build_nested(Value& place, PathEvaluator& ev, PartSpan path, Value v) {
    Value built = std::move(v);
    for (size_t i = path.size(); i-- > 0;) {
        const Part& step = path[i];
        std::string key;
        switch (step_of(step)) {
            case Step::Field:
                key = std::get<Part::Field>(step.v).name;
                break;
            case Step::Index:
                key = index_key(std::get<Part::Index>(step.v).index);
                break;
            case Step::Graph:
                key = to_text(*std::get<Box<Graph>>(step.v));
                break;
            case Step::Value: {
                const Value r =
                    QVR_TRY(ev.evaluate(std::get<Part::Value>(step.v).value, PathDoc::none()));
                std::optional<std::string> k = nesting_key(r);
                if (!k) return {};
                key = std::move(*k);
                break;
            }
            default:
                return {};
        }
        Object o;
        o.entries.emplace_back(std::move(key), std::move(built));
        built = Value(std::move(o));
    }
    place = std::move(built);
    return {};
}

// Writes `path` into every member through the engine's join, in order, each with its own copy
// of `v` (the last takes `v` itself); the first failure ends the group.
template <typename Members, typename Slot>
Status set_each(Members& members, Slot slot, PathEvaluator& ev, PartSpan path, Value v) {
    const size_t n = members.size();
    return exe::try_join_all_buffered(n, [&](size_t i) {
        Value x = i + 1 == n ? std::move(v) : Value(v);
        return set_at(slot(members[i]), ev, path, std::move(x));
    });
}

Value& itself(Value& v) {
    return v;
}
Value& member_value(std::pair<std::string, Value>& e) {
    return e.second;
}

// A Where step on an array. Followed by an index, the index counts among the matches: the
// matches are written as an array of their own and all of them copied back.
Status set_filter(Array& a, PathEvaluator& ev, const Value& cond, PartSpan rest, Value v) {
    std::vector<Value>& items = a.items;
    if (!rest.empty() && step_of(rest.front()) == Step::Index) {
        std::vector<Value> matches;
        std::vector<size_t> positions;
        for (size_t i = 0; i < items.size(); ++i) {
            const Value r = QVR_TRY(ev.evaluate(cond, PathDoc::made_from(items[i])));
            if (!r.is_truthy()) continue;
            matches.push_back(items[i]);
            positions.push_back(i);
        }
        Value written(Array(std::move(matches)));
        QVR_CHECK(set_at(written, ev, rest, std::move(v)));
        // An index step enters an element or writes nothing, so `written` is still the array.
        Array* w = written.array();
        for (size_t k = 0; k < positions.size(); ++k)
            items[positions[k]] = w && k < w->size() ? std::move(w->items[k]) : Value();
        return {};
    }
    for (Value& e : items) {
        const Value r = QVR_TRY(ev.evaluate(cond, PathDoc::made_from(e)));
        if (r.is_truthy()) QVR_CHECK(set_at(e, ev, rest, Value(v)));
    }
    return {};
}

Status set_at(Value& target, PathEvaluator& ev, PartSpan path, Value v) {
    Value* place = &target;
    for (size_t i = 0; i < path.size(); ++i) {
        if (place->is_nullish() || place->kind() == ValueKind::Thing)
            return build_nested(*place, ev, path.subspan(i), std::move(v));
        const Part& step = path[i];
        const PartSpan here = path.subspan(i);
        const PartSpan rest = path.subspan(i + 1);
        Object* o = place->object();
        Array* a = place->array();
        std::optional<std::string> key;  // set when the step names a key of the object
        switch (step_of(step)) {
            case Step::All:
                if (o) return set_each(o->entries, member_value, ev, rest, std::move(v));
                if (a) return set_each(a->items, itself, ev, rest, std::move(v));
                return {};
            case Step::Last:
                if (!a || a->empty()) return {};
                place = &a->items.back();
                continue;
            case Step::First:
                if (!a || a->empty()) return {};
                place = &a->items.front();
                continue;
            case Step::Field:
                if (o) {
                    key = std::get<Part::Field>(step.v).name;
                    break;
                }
                // Each element takes the step itself.
                if (a) return set_each(a->items, itself, ev, here, std::move(v));
                return {};
            case Step::Index: {
                const Number& n = std::get<Part::Index>(step.v).index;
                if (o) {
                    key = index_key(n);
                    break;
                }
                if (!a) return {};
                const uint64_t p = n.as_usize();
                if (p >= a->size()) return {};
                place = &a->items[p];
                continue;
            }
            case Step::Where:
                if (!a) return {};
                return set_filter(*a, ev, std::get<Part::Where>(step.v).cond, rest, std::move(v));
            case Step::Graph:
                if (o) {
                    key = to_text(*std::get<Box<Graph>>(step.v));
                    break;
                }
                if (a) return set_each(a->items, itself, ev, here, std::move(v));
                return {};
            case Step::Value: {
                // Evaluated whatever the place holds, so its failure fails the write.
                const Value r =
                    QVR_TRY(ev.evaluate(std::get<Part::Value>(step.v).value, PathDoc::none()));
                if (o) {
                    key = walk_key(r);
                    break;
                }
                if (!a) return {};
                if (const Number* n = r.number()) {
                    const uint64_t p = n->as_usize();
                    if (p >= a->size()) return {};
                    place = &a->items[p];
                    continue;
                }
                if (const auto* range = r.get_if<Box<Range>>()) {
                    const auto run = (*range)->slice(a->items);
                    if (!run) return {};
                    const auto first = a->items.begin() + (run->data() - a->items.data());
                    std::span<Value> members(first, run->size());
                    return set_each(members, itself, ev, rest, std::move(v));
                }
                return {};
            }
            default:
                return {};
        }
        // The key step: enter the member, or insert it and nest the rest of the path in it.
        bool inserted = false;
        Value& slot = path_detail::object_slot(*o, std::move(*key), inserted);
        if (inserted) return build_nested(slot, ev, rest, std::move(v));
        place = &slot;
    }
    *place = std::move(v);
    return {};
}

}  // namespace

Status Value::set(PathEvaluator& ev, std::span<const Part> path, Value v) {
    return set_at(*this, ev, path, std::move(v));
}

}  // namespace engine::sql
