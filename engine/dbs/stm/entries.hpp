#pragma once
// One entry of a block or of a loop body.

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct Entry;
}

namespace engine::dbs::stm {

// Runs `entry` in `ctx`: a LET binds its value there and gives NONE; BREAK, CONTINUE and
// RETURN leave as their errors.
Result<sql::Value> run_entry(const sql::Entry& entry, sql::Context& ctx, const sql::Options& opt,
                             const sql::CursorDoc* doc);

}  // namespace engine::dbs::stm
