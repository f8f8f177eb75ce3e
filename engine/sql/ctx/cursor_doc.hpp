#pragma once
// The current document of an evaluation: the record a statement is processing, borrowed for the
// evaluation's duration. `rid` is absent for documents made from plain values. `distance` is
// what the nearest-neighbour index search that produced the record found for it.

#include <optional>

#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct CursorDoc {
    const Thing* rid = nullptr;
    const Value* doc = nullptr;
    std::optional<double> distance = std::nullopt;
};

}  // namespace engine::sql
