// REBUILD INDEX: the index is built again from the table's records, and the statement waits
// until the build has ended.
#include "engine/sql/syntax/statements/rebuild.hpp"
#include "engine/dbs/doc/index_builder.hpp"
#include "engine/dbs/doc/unreachable.hpp"
#include "engine/dbs/stm/catalogue_statements.hpp"
#include "engine/dbs/stm/schema_common.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"

namespace engine::dbs {

namespace {

Result<sql::Value> run_rebuild(const sql::RebuildIndexStatement& s, const Context& ctx,
                               const Options& opt) {
    QVR_CHECK(stm::allowed<sql::ResourceKind::Index>(opt, iam::Action::Edit, stm::db_base()));
    const std::string_view ns = QVR_TRY(stm::selected_ns(opt));
    const std::string_view db = QVR_TRY(stm::selected_db(opt));
    const auto def = QVR_TRY(ctx.tx()->get_tb_index(ns, db, s.what, s.name));
    const auto& builder = ctx.index_builder();
    if (!builder) return QVR_DOC_UNREACHABLE("sql/statements/define/index", "No Index Builder");
    // REBUILD waits even for an index defined to build in the background, and builds in its
    // own transaction: changes queued earlier in the same block are then read from the
    // records they wrote, and go with the old entries.
    QVR_CHECK(builder->build_in_transaction(ctx, opt, *def));
    return sql::Value();
}

}  // namespace

Result<sql::Value> compute(const sql::RebuildStatement& stm, const Context& ctx, const Options& opt,
                           const CursorDoc*) {
    const auto& s = std::get<sql::RebuildIndexStatement>(stm.v);
    static constexpr ErrorKind kMissing[] = {ErrorKind::IxNotFound};
    return stm::unless_missing(run_rebuild(s, ctx, opt), s.if_exists, kMissing);
}

}  // namespace engine::dbs
