// `Value::pick` and `Value::put`: the plain read and write along a path. They evaluate nothing,
// read no records and cannot fail; steps without a plain meaning address nothing.

#include <utility>

#include "engine/sql/syntax/part.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/value_path.hpp"
#include "engine/sql/value/value_path_detail.hpp"

namespace engine::sql {

using path_detail::index_key;

namespace {

// Gives one result per item, with NONE where the path finds nothing, so result positions match
// item positions.
Value pick_each(std::span<const Value> items, std::span<const Part> path) {
    std::vector<Value> out;
    out.reserve(items.size());
    for (const Value& e : items) out.push_back(e.pick(path));
    return Value(Array(std::move(out)));
}

// Writes copies of `v` into each target, moving it into the last.
template <typename Targets, typename Put>
void put_each(Targets& targets, Value v, Put put) {
    // `std::prev` of the end of an empty range is undefined, so this check has to come first.
    if (targets.empty()) return;
    auto last = std::prev(targets.end());
    // `v` must stay intact until the last target: n targets cost n - 1 copies and one move.
    for (auto it = targets.begin(); it != last; ++it) put(*it, Value(v));
    put(*last, std::move(v));
}

}  // namespace

// Walks by pointer and copies nothing while the path names a single place; it recurses only where
// a step fans out over several elements. For {a: [{b: 1}, {b: 2}]} and the path a.b, the walk
// enters the array under `a`, then `b` is picked from each element, giving [1, 2].
Value Value::pick(std::span<const Part> path) const {
    const Value* v = this;
    while (!path.empty()) {
        const Part& step = path.front();
        const std::span<const Part> rest = path.subspan(1);
        if (const Array* a = v->array()) {
            const std::vector<Value>& items = a->items;
            // All is used up here, so the elements get `rest`; the fallback branch below passes
            // `path` on, with the current step still in it.
            if (std::holds_alternative<Part::All>(step.v)) return pick_each(items, rest);
            if (std::holds_alternative<Part::First>(step.v)) {
                if (items.empty()) return Value();
                v = &items.front();
            } else if (std::holds_alternative<Part::Last>(step.v)) {
                if (items.empty()) return Value();
                v = &items.back();
            } else if (const auto* ix = std::get_if<Part::Index>(&step.v)) {
                const uint64_t p = ix->index.as_usize();
                // The bound is checked before the element is touched; a position at or past the
                // end reads as NONE.
                if (p >= items.size()) return Value();
                v = &items[p];
            } else {
                // Any other step reaches into every element, itself included.
                return pick_each(items, path);
            }
        } else if (const Object* o = v->object()) {
            const Value* found = nullptr;
            if (const auto* f = std::get_if<Part::Field>(&step.v)) {
                found = o->get(f->name);
            } else if (const auto* ix = std::get_if<Part::Index>(&step.v)) {
                found = o->get(index_key(ix->index));
            } else if (std::holds_alternative<Part::All>(step.v)) {
                std::vector<Value> out;
                out.reserve(o->size());
                // The keys are dropped: the result is an array of what each member gives, in the
                // object's own order.
                for (const auto& [k, e] : *o) out.push_back(e.pick(rest));
                return Value(Array(std::move(out)));
            }
            // Covers both an absent key and a step that names no key, since `found` stays null for
            // either.
            if (!found) return Value();
            v = found;
        } else {
            // Steps are left but the value has nothing to enter, so {a: 5} read along a.b gives
            // NONE.
            return Value();
        }
        path = rest;
    }
    // An empty path ends up here at once and copies the whole value.
    return *v;
}

// Moves `t` down one step per pass and assigns at the end. Putting 1 at a.b into NONE makes an
// object, inserts `a` as NONE, turns that into an object on the next pass, inserts `b` and
// overwrites it: {a: {b: 1}}.
void Value::put(std::span<const Part> path, Value v) {
    Value* t = this;
    while (!path.empty()) {
        // NONE and NULL on the way become objects to write into.
        if (t->is_nullish()) *t = Value(Object());
        const Part& step = path.front();
        const std::span<const Part> rest = path.subspan(1);
        if (Array* a = t->array()) {
            std::vector<Value>& items = a->items;
            if (std::holds_alternative<Part::All>(step.v)) {
                put_each(items, std::move(v),
                         [&](Value& e, Value x) { e.put(rest, std::move(x)); });
                return;
            }
            if (std::holds_alternative<Part::First>(step.v)) {
                if (items.empty()) return;
                t = &items.front();
            } else if (std::holds_alternative<Part::Last>(step.v)) {
                if (items.empty()) return;
                t = &items.back();
            } else if (const auto* ix = std::get_if<Part::Index>(&step.v)) {
                const uint64_t p = ix->index.as_usize();
                // A write past the end is dropped; arrays keep their length.
                if (p >= items.size()) return;
                t = &items[p];
            } else {
                // The step is not used up: each element gets the full `path`, so a field write on
                // an array of objects sets that field in every one, and nested arrays spread it
                // further.
                put_each(items, std::move(v),
                         [&](Value& e, Value x) { e.put(path, std::move(x)); });
                return;
            }
        } else if (Object* o = t->object()) {
            std::string key;
            if (std::holds_alternative<Part::All>(step.v)) {
                put_each(o->entries, std::move(v),
                         [&](auto& entry, Value x) { entry.second.put(rest, std::move(x)); });
                return;
            }
            if (const auto* f = std::get_if<Part::Field>(&step.v)) {
                key = f->name;
            } else if (const auto* ix = std::get_if<Part::Index>(&step.v)) {
                key = index_key(ix->index);
            } else if (const auto* g = std::get_if<Box<Graph>>(&step.v)) {
                // A graph step is stored under its query text. `pick` has no matching branch, so
                // reading it back takes a field step with that same text.
                key = to_text(**g);
            } else {
                return;
            }
            // A missing member is made NONE here and an object at the top of the loop.
            bool inserted = false;
            // `inserted` is not looked at, because a new member and an existing NONE are treated
            // alike on the next pass.
            t = &path_detail::object_slot(*o, std::move(key), inserted);
        } else {
            // A plain value in the way is kept: putting at a.b leaves {a: 5} as it was.
            return;
        }
        path = rest;
    }
    *t = std::move(v);
}

}  // namespace engine::sql
