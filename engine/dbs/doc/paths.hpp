#pragma once
// Path listings and plain rewrites of record values that the pipeline's stages share. None of
// them evaluates anything or reads storage.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"
#include "engine/sql/value/value_diff.hpp"

namespace engine::doc {

using sql::Idiom;
using sql::Part;
using sql::Value;

// Every concrete place that `path` reaches in `v`, with a copy of the value there, each path
// starting with `walked`. Wildcards become member names and element positions; a field step
// that meets an array is used up by it; a missing member reaches NONE. Never fails.
std::vector<std::pair<Idiom, Value>> walk(const Value& v, std::span<const Part> path,
                                          Idiom walked = {});

// The same under a statement's watch: each place and what is copied there count on it, and its
// statement's end fails the walk.
Result<std::vector<std::pair<Idiom, Value>>> walk(const Value& v, std::span<const Part> path,
                                                  sql::Watch& watch);
// As that `walk`, each value moved out of `v` (NONE left in its place) instead of copied: for a
// caller that puts every one back, and reads nothing of `v` there until it has.
Result<std::vector<std::pair<Idiom, Value>>> walk_taking(Value& v, std::span<const Part> path,
                                                         sql::Watch& watch);

// What stands at the concrete place `path` of `v` (the fields, positions, first and last steps
// of a place `walk` gives), or null where nothing does: a missing member, a position past the
// end, a step into a scalar.
const Value* value_at(const Value& v, std::span<const Part> path);

// The concrete paths `path` covers in `v`, each starting with `prefix`. Unlike `walk`, a
// missing member or a step on a scalar reaches nothing.
std::vector<Idiom> expand_paths(const Value& v, std::span<const Part> path, Idiom prefix = {});

// How `list_paths` treats arrays.
enum class ArrayPaths : uint8_t {
    AsLeaf,        // a non-empty array is one path
    InnerOnly,     // its own path, then the paths inside its elements
    WithElements,  // its own path, then each element's path and the paths inside it
};

// Every path below `prefix` in `v`. Object keys come in key order, each object's own path
// first when `include_objects`; array elements come from the last to the first, so removing
// the listed paths in order never shifts a position still to come. A trailing `*` of the
// prefix is dropped for a non-empty container. The empty prefix itself is never listed.
std::vector<Idiom> list_paths(const Value& v, bool include_objects, ArrayPaths mode,
                              Idiom prefix = {});

// MERGE: `obj` merged into `target` path by path. A NONE removes the path, two objects merge
// key by key, anything else replaces what was there whole. `InvalidMerge` when `obj` is no
// object; `target` is then unchanged. With `named`, the members its NONEs name are listed there.
Status merge_paths(Value& target, Value obj, sql::NamedMembers* named = nullptr);

// JSON Patch (PATCH clauses) belongs to values; the stages reach it by these names.
using sql::patch;
using sql::patch_path;

// Whether `path` is exactly one field step named `name`.
bool is_single_field(const Idiom& path, std::string_view name);

}  // namespace engine::doc
