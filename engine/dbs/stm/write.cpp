// CREATE, UPDATE, UPSERT and DELETE: the SELECT frame without LIMIT, each reporting a refused
// target under its own kind and wanting exactly one result under ONLY.
#include "engine/dbs/statement.hpp"
#include "engine/dbs/stm/iterated.hpp"
#include "engine/sql/syntax/statements/create.hpp"
#include "engine/sql/syntax/statements/delete.hpp"
#include "engine/sql/syntax/statements/update.hpp"
#include "engine/sql/syntax/statements/upsert.hpp"

namespace engine::dbs {

namespace {

// Shared by UPDATE, UPSERT and DELETE. Nothing ties `refused` to `S`, so a caller passing another
// statement's kind would still compile and report refused targets under the wrong one.
template <typename S>
Result<Value> run_planned(const S& stm, ErrorKind refused, const Context& ctx, const Options& opt,
                          const CursorDoc* doc) {
    // `with` is null when the statement has no such clause, and otherwise points into `stm`, which
    // must therefore outlive the run.
    return stm::run_iterated(
        stm::IteratedStatement{
            .view = StatementView::of(stm),
            .what = stm.what,
            .with = stm.with ? &*stm.with : nullptr,
            .refused_target = refused,
        },
        ctx, opt, doc);
}

}  // namespace

Result<Value> compute(const sql::CreateStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    // CREATE does not go through `run_planned`: `at_own_version` builds its frame, and the ONLY
    // rule is passed explicitly here.
    return stm::run_iterated(
        stm::at_own_version(stm, ErrorKind::CreateStatement, stm::OnlyShape::ExactlyOne), ctx, opt,
        doc);
}

Result<Value> compute(const sql::UpdateStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    // The error kind is the only thing that differs between this call and those for UPSERT and
    // DELETE.
    return run_planned(stm, ErrorKind::UpdateStatement, ctx, opt, doc);
}

Result<Value> compute(const sql::UpsertStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    return run_planned(stm, ErrorKind::UpsertStatement, ctx, opt, doc);
}

Result<Value> compute(const sql::DeleteStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    return run_planned(stm, ErrorKind::DeleteStatement, ctx, opt, doc);
}

}  // namespace engine::dbs
