#pragma once
// Evaluation of statements, block entries and blocks.
//
// `compute` runs one statement in the context it is given (the executor has opened the
// transaction and handles BEGIN, CANCEL, COMMIT, USE and OPTION itself; handed one of those,
// it fails with `Unreachable`). BREAK, CONTINUE and RETURN leave as the errors `Break`,
// `Continue` and `Return`: a RETURN's value rides in its error until a place that takes it
// (`sql::Value::compute`, a subquery, a call) turns it back into a result. Statements that
// this layer does not run yet fail with `Unimplemented` naming the statement. While importing,
// an UPDATE runs as an UPSERT of the same clauses.

#include <string_view>

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct Statement;
struct Entry;
struct Block;
struct Subquery;
struct IfelseStatement;
struct SetStatement;
struct OutputStatement;
struct ThrowStatement;
struct SelectStatement;
struct CreateStatement;
struct UpdateStatement;
struct UpsertStatement;
struct DeleteStatement;
struct RelateStatement;
struct InsertStatement;
struct ForeachStatement;
}  // namespace engine::sql

namespace engine::dbs {

using sql::Context;
using sql::CursorDoc;
using sql::Options;
using sql::Value;

Result<Value> compute(const sql::Statement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);

// The entries in order, in a child context that holds the block's LET bindings. The value of
// a last expression entry is the block's value; otherwise NONE. Nothing is caught.
Result<Value> compute(const sql::Block& block, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);

// The statement of a subquery in a child context; a RETURN inside gives its value.
Result<Value> compute(const sql::Subquery& sub, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);

// IF: the first branch whose condition (RETURN caught) is truthy, else the ELSE value, else
// NONE. The chosen branch's errors pass unchanged.
Result<Value> compute(const sql::IfelseStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);
// LET: the value to bind, checked against the declared kind. Binding is the caller's.
Result<Value> compute(const sql::SetStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);
// RETURN: always an error, `Return` carrying the value.
Result<Value> compute(const sql::OutputStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);
// The value a RETURN carries, as the result itself: for the place that would take it back out
// of the `Return` error at once (a statement of the query).
Result<Value> returned_value(const sql::OutputStatement& stm, const Context& ctx,
                             const Options& opt, const CursorDoc* doc);
// THROW: always an error, `Thrown` with the value's text (or the value's own error).
Result<Value> compute(const sql::ThrowStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);

// The data statements: each runs its targets through the iterator and the document pipeline
// in the transaction of `ctx` and gives the statement's value (an array of the RETURN values,
// or with ONLY the one value). Namespace and database must be selected (`NsEmpty`,
// `DbEmpty`); a TIMEOUT that passes while the statement runs is `QueryTimedout`.
Result<Value> compute(const sql::SelectStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);
Result<Value> compute(const sql::CreateStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);
Result<Value> compute(const sql::UpdateStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);
Result<Value> compute(const sql::UpsertStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);
Result<Value> compute(const sql::DeleteStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);
Result<Value> compute(const sql::RelateStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);
Result<Value> compute(const sql::InsertStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);
// FOR: the block once per element of an array or integer of a range, each run in a child
// context holding the loop parameter; always NONE. BREAK ends the loop, CONTINUE the run.
Result<Value> compute(const sql::ForeachStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);

// The keyword that names a statement kind, for messages: "SELECT", "DEFINE", ...
std::string_view statement_name(const sql::Statement& stm);

}  // namespace engine::dbs
