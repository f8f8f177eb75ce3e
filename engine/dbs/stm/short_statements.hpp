#pragma once
// LIVE and KILL (live queries registered on a table, and their removal), SHOW CHANGES (the
// database's change feed), SLEEP and ANALYZE INDEX.

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct LiveStatement;
struct KillStatement;
struct ShowStatement;
struct SleepStatement;
struct AnalyzeStatement;
}  // namespace engine::sql

namespace engine::dbs {

using sql::Context;
using sql::CursorDoc;
using sql::Options;

// The live query's id; stored under the node of `opt` and under its table.
Result<sql::Value> compute(const sql::LiveStatement& stm, const sql::Context& ctx,
                           const sql::Options& opt, const sql::CursorDoc* doc);
// Only a live query of this node is found, and only its owner or a system user who may edit
// in its database ends it: for anyone else it is as unknown as an id that names none.
Result<sql::Value> compute(const sql::KillStatement& stm, const sql::Context& ctx,
                           const sql::Options& opt, const sql::CursorDoc* doc);
// One object per change set, each {versionstamp, changes}.
Result<sql::Value> compute(const sql::ShowStatement& stm, const sql::Context& ctx,
                           const sql::Options& opt, const sql::CursorDoc* doc);
// Pauses no longer than the context's deadline allows.
Result<sql::Value> compute(const sql::SleepStatement& stm, const sql::Context& ctx,
                           const sql::Options& opt, const sql::CursorDoc* doc);
Result<sql::Value> compute(const sql::AnalyzeStatement& stm, const sql::Context& ctx,
                           const sql::Options& opt, const sql::CursorDoc* doc);

}  // namespace engine::dbs
