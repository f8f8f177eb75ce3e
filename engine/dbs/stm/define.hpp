#pragma once
// DEFINE: one operation per kind of definition, each run in the statement's transaction.
//
// Every kind checks the right to edit its kind of resource, looks the definition up (a found
// one ends IF NOT EXISTS with NONE and is the kind's "already exists" error without
// OVERWRITE; a lookup that fails for another reason than absence is that failure unless
// OVERWRITE asks to replace whatever is stored), makes sure of its namespace, database and
// table (defined on the way outside strict mode), stores a copy without IF NOT EXISTS and
// OVERWRITE, empties the transaction's catalogue cache and gives NONE.

#include "engine/dbs/statement.hpp"

namespace engine::sql {
struct DefineStatement;
struct DefineNamespaceStatement;
struct DefineDatabaseStatement;
struct DefineFunctionStatement;
struct DefineParamStatement;
struct DefineTableStatement;
struct DefineEventStatement;
struct DefineIndexStatement;
struct DefineFieldStatement;
struct DefineUserStatement;
struct DefineModelStatement;
struct DefineAccessStatement;
struct DefineConfigStatement;
struct DefineApiStatement;
struct DefineAnalyzerStatement;
}  // namespace engine::sql

namespace engine::kvs {
class Transaction;
}

namespace engine::dbs {

// The kind's operation; DEFINE INDEX is `Unimplemented`.
Result<Value> compute(const sql::DefineStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);

Result<Value> compute(const sql::DefineNamespaceStatement& stm, const Context& ctx,
                      const Options& opt, const CursorDoc* doc);
Result<Value> compute(const sql::DefineDatabaseStatement& stm, const Context& ctx,
                      const Options& opt, const CursorDoc* doc);
// The mapping files of its MAPPER filters are loaded first; one that fails stops it.
Result<Value> compute(const sql::DefineAnalyzerStatement& stm, const Context& ctx,
                      const Options& opt, const CursorDoc* doc);
// The definer's rights limit is stored with the function.
Result<Value> compute(const sql::DefineFunctionStatement& stm, const Context& ctx,
                      const Options& opt, const CursorDoc* doc);
// The value is computed now, and the value is what is stored.
Result<Value> compute(const sql::DefineParamStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);
// A new id and four new stamps; a relation table's `in` and `out` fields; the definition in
// the change feed when the table keeps one; a view registered with its sources and filled
// from their records.
Result<Value> compute(const sql::DefineTableStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);
// Renews the table's events stamp.
Result<Value> compute(const sql::DefineEventStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);
// Checks the type against the reference options and the enclosing fields' types, renews the
// table's fields stamp, writes a definition per element level of an array or set type and
// keeps a relation table's in and out kinds in step with its `in` and `out` fields.
Result<Value> compute(const sql::DefineFieldStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);
// Renews the table's indexes stamp, then builds the index: before returning, or in the
// background with CONCURRENTLY.
Result<Value> compute(const sql::DefineIndexStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);
// A PASSWORD clause is hashed here, after the rights check: a stored user holds the hash only.
Result<Value> compute(const sql::DefineUserStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);
// The definition only; nothing here reads or runs model content.
Result<Value> compute(const sql::DefineModelStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);
Result<Value> compute(const sql::DefineAccessStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);
// Stored as written, its two flags included.
Result<Value> compute(const sql::DefineConfigStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);
// The path is evaluated and parsed; the endpoint is stored under the parsed path's text.
Result<Value> compute(const sql::DefineApiStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);

// The `in` and `out` field definitions of a relation table (plain record kinds where the
// relation names none, FULL permissions, no clauses, the empty rights limit), and a new
// fields stamp on `table`; nothing for other kinds of table. ALTER TABLE uses it as well.
Status write_relation_fields(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                             sql::DefineTableStatement& table);

}  // namespace engine::dbs
