#include <cstdint>

#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/doc/write_plan.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/syntax/statements/define_database.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/value/same_form.hpp"

// The change-feed stage: a changed record of a table whose database or table keeps a change
// feed is recorded in the transaction's change-feed writer, which the commit stores.

namespace engine::doc {

Result<Shared<sql::DefineDatabaseStatement>> Document::db_def(const Context& ctx,
                                                              const Options& opt) const {
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    kvs::Transaction& tx = *ctx.tx();
    // The plan of any table of the database holds the same database definition: the record's
    // own, once it has an id, is at hand.
    const std::string* tb = table_name();
    TablePlan* plan = record_id       ? record_table_plan(ctx, opt)
                      : tb != nullptr ? table_plan(tx, *opt.ns(), *opt.db(), *tb)
                                      : nullptr;
    return planned(plan, &TablePlan::database,
                   [&] { return tx.get_or_add_db(*opt.ns(), *opt.db(), opt.strict()); });
}

Status Document::write_changefeed(const Context& ctx, const Options& opt, const StatementView&) {
    // A record that changed only a number's form (1 to 1f) is stored anew: the feed says so.
    // The diff is work of the write, under its deadline and cancel, and so is the comparison.
    sql::Watch watch(ctx);
    const DocumentView& found = before_write();
    if (QVR_TRY(sql::same_form(found.value(), current.value(), watch))) return {};
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    const Shared<sql::DefineTableStatement> tb = QVR_TRY(table_def(ctx, opt));
    const Shared<sql::DefineDatabaseStatement> db = QVR_TRY(db_def(ctx, opt));
    // The database's feed, when it has one, decides over the table's.
    const sql::ChangeFeed* feed = db->changefeed   ? &*db->changefeed
                                  : tb->changefeed ? &*tb->changefeed
                                                   : nullptr;
    if (!feed || !record_id) return {};
    auto tr = ctx.tx()->lock();
    // Whether the feed is kept is decided once the events have run (one may define it); the
    // change itself goes where the record's changes were when they started, before the writes
    // they made to the record since, so that a replay of the feed ends at what the table holds.
    return tr->changes().record_change(*opt.ns(), *opt.db(), tb->name, *record_id, found.value(),
                                       current.value(), feed->store_diff, watch,
                                       changefeed_mark.value_or(SIZE_MAX));
}

void Document::mark_changefeed(const Context& ctx) {
    if (ctx.tx()) changefeed_mark = ctx.tx()->lock()->changes().mark();
}

}  // namespace engine::doc
