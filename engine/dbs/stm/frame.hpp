#pragma once
// What the data statements share: the namespace and database check, VERSION, the options
// copy, the statement's own deadline, the rename of a refused target, the timeout check after
// the run and the shaping of results under ONLY.

#include <cstdint>
#include <optional>

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct Version;
struct Timeout;
}  // namespace engine::sql

namespace engine::dbs::stm {

using sql::Context;
using sql::CursorDoc;
using sql::Options;
using sql::Value;

// `NsEmpty` when no namespace is selected, else `DbEmpty` when no database is.
Status check_ns_db(const Options& opt);

// The point in time of a VERSION clause, in nanoseconds since the epoch: `InvalidVersion`
// for a value that is not a datetime.
Result<uint64_t> compute_version(const sql::Version& version, const Context& ctx,
                                 const Options& opt, const CursorDoc* doc);

// The options a statement with its own VERSION runs under: that version (or none, whatever
// `opt` carried) and futures left unevaluated.
Result<Options> versioned_options(const sql::Version* version, const Context& ctx,
                                  const Options& opt, const CursorDoc* doc);

// The context a statement runs in: `ctx` itself, or with a TIMEOUT a child made in `own`
// whose deadline is the earlier of the inherited one and now plus the timeout.
Result<const Context*> statement_context(const Context& ctx, const sql::Timeout* timeout,
                                         std::optional<Context>& own);

// An `InvalidStatementTarget` becomes `kind` with the same value text; other errors pass.
Error rename_target_error(Error e, ErrorKind kind);

// How ONLY shapes an array of results: SELECT answers NONE for none, the other statements
// want exactly one.
enum class OnlyShape : uint8_t { NoneWhenEmpty, ExactlyOne };

// After the run: `QueryTimedout` when a deadline of `run`'s chain has passed, else the value
// shaped by ONLY.
Result<Value> finish(Value out, const Context& run, bool only, OnlyShape shape);

}  // namespace engine::dbs::stm
