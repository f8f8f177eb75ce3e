#pragma once
// The `search::` built-ins: `search::analyze` runs a defined analyzer over a text; `score`,
// `highlight` and `offsets` read the full-text entry that the statement's planner prepared for
// a MATCHES reference, for the record being processed, and give NONE where none applies.

#include "engine/dbs/statement.hpp"

namespace engine::dbs::search {

// Arguments already converted by the dispatcher.
Result<Value> search_function(std::string_view name, std::vector<Value> args, const Context& ctx,
                              const Options& opt, const sql::CursorDoc* doc);

}  // namespace engine::dbs::search
