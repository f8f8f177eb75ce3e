#pragma once
// The current document of an evaluation: the record a statement is processing, borrowed for the
// evaluation's duration. `rid` is absent for documents made from plain values.

#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct CursorDoc {
    const Thing* rid = nullptr;
    const Value* doc = nullptr;
};

}  // namespace engine::sql
