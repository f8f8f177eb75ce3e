/*
 * Hands a SELECT to the shared iterated runner, passing InvalidStatementTarget as its error kind
 * and NoneWhenEmpty as its rule for ONLY.
 */
#include "engine/sql/syntax/statements/select.hpp"
#include "engine/dbs/statement.hpp"
#include "engine/dbs/stm/iterated.hpp"

namespace engine::dbs {

Result<Value> compute(const sql::SelectStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    return stm::run_iterated(
        stm::at_own_version(stm, ErrorKind::InvalidStatementTarget, stm::OnlyShape::NoneWhenEmpty),
        ctx, opt, doc);
}

}  // namespace engine::dbs
