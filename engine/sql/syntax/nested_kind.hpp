#pragma once
// Types of nested field definitions: whether the type of a field admits a field of a given type
// below it (address of type object and address.city of type string; tags of type array and
// tags[*]), the element type of a collection type, and the text of a run of idiom parts.

#include <optional>
#include <span>
#include <string>

#include "engine/err/result.hpp"
#include "engine/sql/syntax/kind.hpp"
#include "engine/sql/syntax/part.hpp"

namespace engine::sql {

// `Literal::to_kind`: the type a literal type stands for (a string literal is a string, an
// array literal of one repeated type an array of it at most that long, ...).
Kind literal_to_kind(const Literal& l);

// `Kind::allows_at_path`: whether a field of type `outer` admits a field of type `nested` at
// `path` below it. Options around `outer` are looked through; `any` on either side admits.
bool allows_at_path(const Kind& outer, std::span<const Part> path, const Kind& nested);

// `Kind::element_kind`: the type of a collection's elements, through options; for an either,
// an either of its members' element types. None for a type without elements.
std::optional<Kind> element_kind(const Kind& k);

// `Idiom::render_parts`: the parts as query text, a leading field without its dot.
std::string render_parts(std::span<const Part> parts);

// The check DEFINE FIELD makes of a typed field against a typed field above it: nothing when
// `existing_name` is no strict prefix of `name` (part by part) or its type admits the new one,
// else `MismatchedFieldTypes`.
Status check_nested_field_type(const Idiom& name, const Kind& kind, const Idiom& existing_name,
                               const Kind& existing_kind);

}  // namespace engine::sql
