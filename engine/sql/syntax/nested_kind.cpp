/*
 * Decides whether a field's declared type leaves room for another typed field below it.
 * `check_nested_field_type` strips the shared prefix from the longer name and hands the remaining
 * parts to `allows_at_path`, which walks the outer type one part at a time and compares types once
 * the path is used up. A mismatch becomes an error whose names come from `render_parts`.
 * `element_kind` stands apart from that walk and shares only the unwrapping of options.
 */
#include "engine/sql/syntax/nested_kind.hpp"

#include <algorithm>
#include <variant>

#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {
namespace {

// Loops rather than peeling once, so option<option<int>> yields int. The result refers into `k`
// and lives only as long as it does.
const Kind& unwrap_options(const Kind& k) {
    const Kind* at = &k;
    while (const auto* o = std::get_if<Kind::Option>(&at->v)) at = &*o->kind;
    return *at;
}

bool is_any(const Kind& k) {
    return std::holds_alternative<Kind::Any>(k.v);
}

bool is_all_or(const Part& p, bool (*other)(const Part&)) {
    return std::holds_alternative<Part::All>(p.v) || other(p);
}

// The answer for a `*` step over an object shape: each field must admit `nested` at the remaining
// path. A shape without fields admits it, as `all_of` over nothing is true.
bool fields_allow(const KindFields& fields, std::span<const Part> rest, const Kind& nested) {
    return std::all_of(fields.begin(), fields.end(),
                       [&](const auto& f) { return allows_at_path(f.second, rest, nested); });
}

// Null when the shape has no such field, which callers treat as a refusal. The pointer refers into
// `fields`.
const Kind* field_kind(const KindFields& fields, std::string_view name) {
    for (const auto& [key, k] : fields)
        if (key == name) return &k;
    return nullptr;
}

}  // namespace

Kind literal_to_kind(const Literal& l) {
    return std::visit(
        [](const auto& x) -> Kind {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, Literal::String>) {
                return Kind{Kind::String{}};
            } else if constexpr (std::is_same_v<X, Literal::Number>) {
                return Kind{Kind::Number{}};
            } else if constexpr (std::is_same_v<X, Literal::Duration>) {
                return Kind{Kind::Duration{}};
            } else if constexpr (std::is_same_v<X, Literal::Bool>) {
                return Kind{Kind::Bool{}};
            } else if constexpr (std::is_same_v<X, Literal::Array>) {
                // The empty check comes first because the comparison reads `kinds[0]`, and an
                // empty array literal has no element type to offer.
                const bool uniform =
                    !x.kinds.empty() && std::all_of(x.kinds.begin(), x.kinds.end(),
                                                    [&](const Kind& k) { return k == x.kinds[0]; });
                // [int, int, int] becomes an array of int with size 3; [int, string] and [] both
                // become an array of any with no size.
                if (uniform) return Kind{Kind::Array{Box<Kind>(x.kinds[0]), x.kinds.size()}};
                return Kind{Kind::Array{Box<Kind>(Kind{Kind::Any{}}), std::nullopt}};
            } else {
                return Kind{Kind::Object{}};
            }
        },
        l.v);
}

// Walks with `k` pointing into `outer`, so nothing is copied. Parts that lead to a single type
// advance `k` and `path` and loop; where several types could apply (either members, `*` over a
// literal, discriminated shapes) it recurses and requires all of them to admit.
bool allows_at_path(const Kind& outer, std::span<const Part> path, const Kind& nested) {
    if (is_any(nested) || is_any(outer)) return true;
    const Kind* k = &outer;
    for (;;) {
        k = &unwrap_options(*k);
        // Tested again after unwrapping, since option<any> passes the check at the top.
        if (is_any(*k)) return true;
        if (path.empty()) {
            // Only the outer type is unwrapped: option<string> is no string.
            if (const auto* l = std::get_if<Literal>(&k->v)) {
                // Two literal types must be equal, but a literal outer type also matches its
                // general type: the literal 'a' admits string, while string does not admit the
                // literal 'a'.
                if (const auto* nl = std::get_if<Literal>(&nested.v)) return *l == *nl;
                return literal_to_kind(*l) == nested;
            }
            return *k == nested;
        }
        const Part& first = path.front();
        const std::span<const Part> rest = path.subspan(1);
        const auto is_field = [](const Part& p) {
            return std::holds_alternative<Part::Field>(p.v);
        };
        const auto is_index = [](const Part& p) {
            return std::holds_alternative<Part::Index>(p.v);
        };
        // A plain object says nothing about its fields, so a field name or `*` is enough and the
        // parts after it are not examined.
        if (std::holds_alternative<Kind::Object>(k->v)) return is_all_or(first, is_field);
        // The members get the whole `path`, as choosing a member uses up no part. With an empty
        // path this is not reached: an either is then compared as a whole.
        if (const auto* e = std::get_if<Kind::Either>(&k->v))
            return std::all_of(e->kinds.begin(), e->kinds.end(),
                               [&](const Kind& m) { return allows_at_path(m, path, nested); });
        const Box<Kind>* element = nullptr;
        std::optional<uint64_t> size;
        if (const auto* a = std::get_if<Kind::Array>(&k->v)) {
            element = &a->kind;
            size = a->size;
        } else if (const auto* s = std::get_if<Kind::Set>(&k->v)) {
            element = &s->kind;
            size = s->size;
        }
        if (element != nullptr) {
            if (!is_all_or(first, is_index)) return false;
            // Size is a maximum length, so with size 3 the indexes 0 to 2 pass and 3 is refused.
            // `*` has no index to check.
            if (const auto* i = std::get_if<Part::Index>(&first.v))
                if (size && i->index.as_usize() >= *size) return false;
            k = &**element;
            path = rest;
            if (is_any(*k)) return true;
            continue;
        }
        const auto* l = std::get_if<Literal>(&k->v);
        if (l == nullptr) return false;
        if (const auto* a = std::get_if<Literal::Array>(&l->v)) {
            if (std::holds_alternative<Part::All>(first.v))
                return std::all_of(a->kinds.begin(), a->kinds.end(),
                                   [&](const Kind& m) { return allows_at_path(m, rest, nested); });
            const auto* i = std::get_if<Part::Index>(&first.v);
            // Literal arrays type each position separately: in [string, int], index 1 continues
            // with int and index 2 is refused. This bound also guards the subscript below.
            if (i == nullptr || i->index.as_usize() >= a->kinds.size()) return false;
            k = &a->kinds[i->index.as_usize()];
            path = rest;
            continue;
        }
        if (const auto* o = std::get_if<Literal::Object>(&l->v)) {
            if (std::holds_alternative<Part::All>(first.v))
                return fields_allow(o->fields, rest, nested);
            const auto* f = std::get_if<Part::Field>(&first.v);
            if (f == nullptr) return false;
            k = field_kind(o->fields, f->name);
            if (k == nullptr) return false;
            path = rest;
            continue;
        }
        if (const auto* d = std::get_if<Literal::DiscriminatedObject>(&l->v)) {
            if (std::holds_alternative<Part::All>(first.v))
                return std::all_of(d->shapes.begin(), d->shapes.end(), [&](const KindFields& s) {
                    return fields_allow(s, rest, nested);
                });
            const auto* f = std::get_if<Part::Field>(&first.v);
            if (f == nullptr) return false;
            // The shape a value will take is unknown here, so a field missing from even one shape
            // is refused.
            return std::all_of(d->shapes.begin(), d->shapes.end(), [&](const KindFields& s) {
                const Kind* fk = field_kind(s, f->name);
                return fk != nullptr && allows_at_path(*fk, rest, nested);
            });
        }
        // Scalar literals hold nothing below them.
        return false;
    }
}

// Members of an either without elements are dropped: either<array<int>, string> gives an either
// holding just int, still wrapped. Literal arrays give none.
std::optional<Kind> element_kind(const Kind& k) {
    const Kind& inner = unwrap_options(k);
    if (const auto* a = std::get_if<Kind::Array>(&inner.v)) return Kind(*a->kind);
    if (const auto* s = std::get_if<Kind::Set>(&inner.v)) return Kind(*s->kind);
    if (const auto* e = std::get_if<Kind::Either>(&inner.v)) {
        Kind::Either out;
        for (const Kind& m : e->kinds)
            if (auto el = element_kind(m)) out.kinds.push_back(std::move(*el));
        if (out.kinds.empty()) return std::nullopt;
        return Kind{std::move(out)};
    }
    return std::nullopt;
}

std::string render_parts(std::span<const Part> parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        const auto* f = std::get_if<Part::Field>(&parts[i].v);
        // Only a leading field is written as a bare escaped identifier; other parts, and a first
        // part that is no field, use their own text form.
        if (i == 0 && f != nullptr)
            out += fmt::escaped_ident(f->name);
        else
            out += to_text(parts[i]);
    }
    return out;
}

Status check_nested_field_type(const Idiom& name, const Kind& kind, const Idiom& existing_name,
                               const Kind& existing_kind) {
    const auto& outer = existing_name.parts;
    const auto& inner = name.parts;
    // The size test must come first, because `std::equal` reads as many parts of `inner` as
    // `outer` has. It also keeps `rest` from being empty: for address and address.city, `rest` is
    // the single part city.
    if (outer.size() >= inner.size() || !std::equal(outer.begin(), outer.end(), inner.begin()))
        return {};
    const std::span<const Part> rest = std::span<const Part>(inner).subspan(outer.size());
    if (allows_at_path(existing_kind, rest, kind)) return {};
    return Error::make(ErrorKind::MismatchedFieldTypes, render_parts(inner), to_text(kind),
                       render_parts(outer), to_text(existing_kind));
}

}  // namespace engine::sql
