// Value::cut: removes what a path of plain steps names, in place.

#include "engine/exe/stack.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/value/value.hpp"
#include "engine/sql/value/value_path_detail.hpp"

namespace engine::sql {

namespace {

using path_detail::Down;
using path_detail::Step;
using path_detail::step_of;
using path_detail::Trail;

// Declared ahead because the two helpers below call it for the rest of the path.
void cut_at(Value& v, std::span<const Part> path, Trail* t);

// Removes the member when the path ends at it, otherwise cuts inside it. With a trail, a removed
// key is named even if the object lacks it.
void cut_member(Object& o, std::string_view key, std::span<const Part> rest, Trail* t) {
    if (rest.empty()) {
        if (t) t->name(key);
        (void)o.remove(key);
    } else if (Value* m = o.get(key)) {
        // Must stay in scope for the nested cut, so that names given there are placed under this
        // key.
        const Down d(t, key);
        cut_at(*m, rest, t);
    } else if (t) {
        // The path leads through a key that is not there: nothing is removed, but the trail is
        // still told.
        t->name_missing(key, rest);
    }
}

void cut_element(Value& e, size_t i, std::span<const Part> rest, Trail* t) {
    const Down d(t, i);
    cut_at(e, rest, t);
}

// Takes one step of the path and recurses with the rest. Values that are neither objects nor
// arrays are left alone.
void cut_at(Value& v, std::span<const Part> path, Trail* t) {
    // The path is walked as deep as it is long; paths come from parsed or stored idioms, whose
    // length their readers bound.
    if (path.empty()) return;
    const Part& first = path.front();
    const std::span<const Part> rest = path.subspan(1);
    if (Object* o = v.object()) {
        switch (step_of(first)) {
            case Step::Field:
                cut_member(*o, std::get<Part::Field>(first.v).name, rest, t);
                break;
            case Step::Index:
                // Objects have no positions, so an index step is turned into a key and handled
                // like a field.
                cut_member(*o, path_detail::index_key(std::get<Part::Index>(first.v).index), rest,
                           t);
                break;
            case Step::All:
                if (rest.empty()) {
                    o->entries.clear();
                } else {
                    for (auto& e : o->entries) {
                        const Down d(t, e.first);
                        cut_at(e.second, rest, t);
                    }
                }
                break;
            // The remaining kinds of step change nothing on an object.
            default:
                break;
        }
        return;
    }
    if (Array* a = v.array()) {
        auto& items = a->items;
        switch (step_of(first)) {
            case Step::All:
                if (rest.empty()) {
                    items.clear();
                } else {
                    for (size_t i = 0; i < items.size(); ++i) cut_element(items[i], i, rest, t);
                }
                break;
            case Step::First:
                // front and erase need an element, so an empty array is left as it is.
                if (items.empty()) break;
                if (rest.empty())
                    items.erase(items.begin());
                else
                    cut_element(items.front(), 0, rest, t);
                break;
            case Step::Last:
                if (items.empty()) break;
                if (rest.empty())
                    items.pop_back();
                else
                    cut_element(items.back(), items.size() - 1, rest, t);
                break;
            case Step::Index: {
                const uint64_t i = std::get<Part::Index>(first.v).index.as_usize();
                // Compared at full width before any narrowing; a position past the end removes
                // nothing.
                if (i >= items.size()) break;
                // Later elements move down by one: index 1 cut from [a, b, c] leaves [a, c].
                if (rest.empty())
                    items.erase(items.begin() + static_cast<ptrdiff_t>(i));
                else
                    cut_element(items[static_cast<size_t>(i)], static_cast<size_t>(i), rest, t);
                break;
            }
            default:
                // Any other step reaches into every element with the whole path, so nested
                // arrays are descended without the path shortening, as deep as they go.
                exe::grow([&] {
                    // For a field x, [{x: 1}, [{x: 2}]] loses both members: the inner array
                    // receives the same one-step path and passes it on.
                    for (size_t i = 0; i < items.size(); ++i) cut_element(items[i], i, path, t);
                });
                break;
        }
    }
}

}  // namespace

// Without named, the walk gets a null trail and records nothing.
void Value::cut(std::span<const Part> path, NamedMembers* named) {
    if (!named) return cut_at(*this, path, nullptr);
    Trail trail(*named);
    cut_at(*this, path, &trail);
}

}  // namespace engine::sql
