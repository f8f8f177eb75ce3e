#pragma once
// The statements that change or report the catalogue outside DEFINE: REMOVE of every kind but
// INDEX, INFO, ALTER TABLE and ACCESS. Each checks the identity's right first, works in the
// transaction of `ctx` with the namespace and database of `opt`, and empties the
// transaction's catalogue cache after a change, so no later read in the transaction is served
// a definition it changed or removed. Schema changes give NONE; INFO and ACCESS their reports.

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct RemoveStatement;
struct InfoStatement;
struct AlterStatement;
struct AccessStatement;
struct RebuildStatement;
}  // namespace engine::sql

namespace engine::dbs {

using sql::Context;
using sql::CursorDoc;
using sql::Options;

// IF EXISTS turns only the kind's own not-found error into NONE.
Result<sql::Value> compute(const sql::RemoveStatement& stm, const sql::Context& ctx,
                           const sql::Options& opt, const sql::CursorDoc* doc);
Result<sql::Value> compute(const sql::InfoStatement& stm, const sql::Context& ctx,
                           const sql::Options& opt, const sql::CursorDoc* doc);
Result<sql::Value> compute(const sql::AlterStatement& stm, const sql::Context& ctx,
                           const sql::Options& opt, const sql::CursorDoc* doc);
// REBUILD INDEX builds the index again from the table's records and waits for the build.
Result<sql::Value> compute(const sql::RebuildStatement& stm, const sql::Context& ctx,
                           const sql::Options& opt, const sql::CursorDoc* doc);
Result<sql::Value> compute(const sql::AccessStatement& stm, const sql::Context& ctx,
                           const sql::Options& opt, const sql::CursorDoc* doc);

}  // namespace engine::dbs
