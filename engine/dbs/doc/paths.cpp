/*
 * Resolves paths of steps against document values: it collects the values a path reaches, looks up
 * a single place, turns wildcards into concrete paths, lists the paths a value holds, and merges
 * one object into another by such a list. Walking and expanding recurse on the path, using up its
 * front step and extending a copied prefix with the concrete step taken. Array steps go through
 * one helper that the single lookup shares, so positions mean the same in all three. The merge
 * depends on the listing giving an object's own path before the paths inside it.
 */
#include "engine/dbs/doc/paths.hpp"

#include <string>
#include <string_view>

#include "engine/exe/stack.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/sql/value/value_path_detail.hpp"

namespace engine::doc {

namespace {

using sql::Array;
using sql::Object;
using sql::path_detail::index_key;

// Works on a copy, so the branches of a wildcard can extend the same base without seeing each
// other's steps.
Idiom extended(const Idiom& base, Part p) {
    Idiom out = base;
    out.parts.push_back(std::move(p));
    return out;
}

Part path_index_part(size_t i) {
    return Part{Part::Index{sql::Number(static_cast<int64_t>(i))}};
}

Part path_field_part(std::string name) {
    return Part{Part::Field{std::move(name)}};
}

// The elements an array step reaches, each with the step that the concrete path records for
// it: `First`, `Last` and `Index` keep their own step, any other step stands for every element
// as its position and is used up by the array. Stops at the first error `f` gives.
template <typename A, typename F>
Status each_element(A& a, const Part& first, F&& f) {
    auto& items = a.items;
    if (std::holds_alternative<Part::First>(first.v)) {
        if (!items.empty()) return f(first, items.front());
    } else if (std::holds_alternative<Part::Last>(first.v)) {
        if (!items.empty()) return f(first, items.back());
    } else if (const auto* ix = std::get_if<Part::Index>(&first.v)) {
        const uint64_t i = ix->index.as_usize();
        // An index past the end is no error and calls nothing: index 2 on a two-element array
        // reaches no place, whereas a missing member of an object is walked on as none.
        if (i < items.size()) return f(first, items[i]);
    } else {
        for (size_t i = 0; i < items.size(); ++i) QVR_CHECK(f(path_index_part(i), items[i]));
    }
    return {};
}

using Walked = std::vector<std::pair<Idiom, Value>>;

// `V` is `const Value`, whose values are copied, or `Value`, whose values are moved out. With a
// watch, each place and what is copied there count on it, and its statement's end stops the
// walk; without one the walk never fails.
template <typename V>
Status walk_into(V& v, std::span<const Part> path, const Idiom& walked, Walked& out,
                 sql::Watch* watch) {
    if (path.empty()) {
        if (watch) QVR_CHECK(watch->step());
        // Taking leaves an empty value behind instead of erasing the place, so keys and positions
        // stay put while the callers' loops are still running over them.
        if constexpr (!std::is_const_v<V>)
            out.emplace_back(walked, std::exchange(v, Value()));
        else if (watch)
            out.emplace_back(walked, QVR_TRY(v.copy_watched(*watch)));
        else
            out.emplace_back(walked, v);
        return {};
    }
    const Part& first = path.front();
    const std::span<const Part> rest = path.subspan(1);
    // What a missing member reaches.
    Value none;
    if (auto* o = v.object()) {
        if (const auto* f = std::get_if<Part::Field>(&first.v)) {
            auto* m = o->get(f->name);
            // A missing member does not end the walk: `a.b` over an empty object gives one entry,
            // `a.b` with none.
            return walk_into(m ? *m : none, rest, extended(walked, first), out, watch);
        }
        if (const auto* ix = std::get_if<Part::Index>(&first.v)) {
            // On an object an index step is looked up as a member key, yet the recorded path keeps
            // the index step itself.
            auto* m = o->get(index_key(ix->index));
            return walk_into(m ? *m : none, rest, extended(walked, first), out, watch);
        }
        if (std::holds_alternative<Part::All>(first.v))
            for (auto& [k, m] : *o)
                QVR_CHECK(walk_into(m, rest, extended(walked, path_field_part(k)), out, watch));
        return {};
    }
    if (auto* a = v.array())
        return each_element(*a, first, [&](const Part& step, V& e) {
            return walk_into(e, rest, extended(walked, step), out, watch);
        });
    // Neither object nor array: a field or index step still names one definite place and goes on
    // as none, while any other step, such as `*`, gives no entry.
    if (std::holds_alternative<Part::Field>(first.v) ||
        std::holds_alternative<Part::Index>(first.v))
        return walk_into(none, rest, extended(walked, first), out, watch);
    return {};
}

// Unlike the walk, this gives only places that exist: `a.b` over `{a: {}}` gives no path at all.
void expand_into(const Value& v, std::span<const Part> path, const Idiom& prefix,
                 std::vector<Idiom>& out) {
    if (path.empty()) {
        out.push_back(prefix);
        return;
    }
    const Part& first = path.front();
    const std::span<const Part> rest = path.subspan(1);
    if (const Array* a = v.array()) {
        (void)each_element(*a, first, [&](const Part& step, const Value& e) {
            expand_into(e, rest, extended(prefix, step), out);
            return Status{};
        });
        return;
    }
    if (const Object* o = v.object()) {
        if (std::holds_alternative<Part::All>(first.v)) {
            for (const auto& [k, m] : *o)
                expand_into(m, rest, extended(prefix, path_field_part(k)), out);
        } else if (const auto* f = std::get_if<Part::Field>(&first.v)) {
            if (const Value* m = o->get(f->name))
                expand_into(*m, rest, extended(prefix, first), out);
        }
    }
}

// An empty array or object counts as a leaf, like a scalar. The root itself is not listed while
// the prefix is empty.
void list_into(const Value& v, bool include_objects, ArrayPaths mode, Idiom prefix,
               std::vector<Idiom>& out) {
    const Array* a = v.array();
    const Object* o = v.object();
    const bool container = (a && !a->empty()) || (o && !o->empty());
    if (!container) {
        if (!prefix.empty()) out.push_back(std::move(prefix));
        return;
    }
    // A container's members bring their own concrete steps, so a caller's prefix `a.*` continues
    // as `a[0]`, not `a.*[0]`. A leaf has returned above and keeps its `*`.
    if (!prefix.empty() && std::holds_alternative<Part::All>(prefix.parts.back().v))
        prefix.parts.pop_back();
    if (a) {
        if (mode == ArrayPaths::AsLeaf) {
            if (!prefix.empty()) out.push_back(std::move(prefix));
            return;
        }
        if (!prefix.empty()) out.push_back(prefix);
        // Elements come last to first: `a = [1, 2]` lists `a`, `a[1]`, `a[0]`.
        for (size_t i = a->items.size(); i-- > 0;) {
            Idiom at = extended(prefix, path_index_part(i));
            std::vector<Idiom> sub;
            // Depth here follows the nesting of the value, not the length of a path, hence the
            // call through `exe::grow`.
            exe::grow([&] { list_into(a->items[i], include_objects, mode, at, sub); });
            auto from = sub.begin();
            // An element's own path, if listed, is the first of its sublist, so dropping that one
            // entry keeps what lies inside: `a = [{b: 1}]` still gives `a[0].b`.
            if (mode == ArrayPaths::InnerOnly && from != sub.end() && *from == at) ++from;
            for (; from != sub.end(); ++from) out.push_back(std::move(*from));
        }
        return;
    }
    if (include_objects && !prefix.empty()) out.push_back(prefix);
    for (const auto& entry : *o) {
        const Value& m = entry.second;
        Idiom at = extended(prefix, path_field_part(entry.first));
        exe::grow([&] { list_into(m, include_objects, mode, std::move(at), out); });
    }
}

}  // namespace

std::vector<std::pair<Idiom, Value>> walk(const Value& v, std::span<const Part> path,
                                          Idiom walked) {
    Walked out;
    (void)walk_into(v, path, walked, out, nullptr);
    return out;
}

Result<std::vector<std::pair<Idiom, Value>>> walk(const Value& v, std::span<const Part> path,
                                                  sql::Watch& watch) {
    Walked out;
    QVR_CHECK(walk_into(v, path, Idiom{}, out, &watch));
    return out;
}

// If the watch stops the walk, the values taken so far are gone from `v` and are not returned.
Result<std::vector<std::pair<Idiom, Value>>> walk_taking(Value& v, std::span<const Part> path,
                                                         sql::Watch& watch) {
    Walked out;
    QVR_CHECK(walk_into(v, path, Idiom{}, out, &watch));
    return out;
}

// The result points into `v` and holds only as long as `v` is unchanged. An empty path gives `v`
// itself, unless it is none.
const Value* value_at(const Value& v, std::span<const Part> path) {
    const Value* at = &v;
    for (const Part& step : path) {
        if (const Object* o = at->object()) {
            if (const auto* f = std::get_if<Part::Field>(&step.v)) {
                at = o->get(f->name);
            } else if (const auto* ix = std::get_if<Part::Index>(&step.v)) {
                at = o->get(index_key(ix->index));
            } else {
                return nullptr;
            }
        } else if (const Array* a = at->array()) {
            // A step that stands for every element names no one place.
            if (!std::holds_alternative<Part::Index>(step.v) &&
                !std::holds_alternative<Part::First>(step.v) &&
                !std::holds_alternative<Part::Last>(step.v))
                return nullptr;
            // Cleared first, because an index out of range makes no call and would otherwise leave
            // the array itself as the answer.
            at = nullptr;
            (void)each_element(*a, step, [&](const Part&, const Value& e) {
                at = &e;
                return Status{};
            });
        } else {
            return nullptr;
        }
        if (at == nullptr) return nullptr;
    }
    return at->is_none() ? nullptr : at;
}

std::vector<Idiom> expand_paths(const Value& v, std::span<const Part> path, Idiom prefix) {
    std::vector<Idiom> out;
    expand_into(v, path, prefix, out);
    return out;
}

std::vector<Idiom> list_paths(const Value& v, bool include_objects, ArrayPaths mode, Idiom prefix) {
    std::vector<Idiom> out;
    list_into(v, include_objects, mode, std::move(prefix), out);
    return out;
}

Status merge_paths(Value& target, Value obj, sql::NamedMembers* named) {
    if (!obj.object())
        return Error::make(ErrorKind::InvalidMerge,
                           std::make_shared<const sql::ValueDetail>(std::move(obj)));
    // Arrays are leaves here, so they are replaced whole. Merging `{a: {y: 3}, b: NONE}` into `{a:
    // {x: 1}, b: 2}` keeps `a`, puts `a.y` and cuts `b`, giving `{a: {x: 1, y: 3}}`.
    for (const Idiom& path : list_paths(obj, true, ArrayPaths::AsLeaf)) {
        Value now = obj.pick(path.parts);
        if (now.is_none()) {
            target.cut(path.parts, named);
        } else if (now.object() && target.pick(path.parts).object()) {
            // The paths inside carry the merge inward.
        } else {
            // An object put over a non-object goes in whole, and its inner paths follow later in
            // the list, so a none inside it is still cut.
            target.put(path.parts, std::move(now));
        }
    }
    return {};
}

bool is_single_field(const Idiom& path, std::string_view name) {
    if (path.parts.size() != 1) return false;
    const auto* f = std::get_if<Part::Field>(&path.parts.front().v);
    return f && f->name == name;
}

}  // namespace engine::doc
