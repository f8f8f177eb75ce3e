#pragma once
// `Value::fetch`: the FETCH of one path. Walks the value along the path and overwrites, in
// place, every record id the walk ends on with its record (None when there is no such record)
// and every graph step met on a record id with what the step reaches. Arrays met on the way
// are fetched element by element. A missing field, a position past the end or a step that
// does not apply ends the walk there without an error; only evaluations and the SELECTs the
// walk runs (through `ev`, with no current document) can fail. Replacements made before a
// failure stay in the value.

#include <span>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

class PathEvaluator;
struct Part;

// `path` is only read and must not lie inside `v`.
Status fetch(Value& v, PathEvaluator& ev, std::span<const Part> path);

}  // namespace engine::sql
