#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/doc/unreachable.hpp"
#include "engine/dbs/doc/write_plan.hpp"
#include "engine/iam/check.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/statements/define_database.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"

// The record's table definition, defining the table on first use. The lookups go through the
// transaction's write plan of the table, its cache and, behind it, the datastore's cache of
// committed definitions.

namespace engine::doc {

namespace {

struct TableRef {
    const std::string& ns;
    const std::string& db;
    const std::string& tb;
    kvs::Transaction& tx;
};

Result<TableRef> table_ref(const Document& doc, const Context& ctx, const Options& opt) {
    const std::string* ns = opt.ns();
    if (!ns) return Error(ErrorKind::NsEmpty);
    const std::string* db = opt.db();
    if (!db) return Error(ErrorKind::DbEmpty);
    if (!doc.record_id)
        return QVR_DOC_UNREACHABLE("doc/table", "Expected a document id to be present");
    const auto& tx = ctx.tx();
    if (!tx) return QVR_DOC_UNREACHABLE("doc/table", "Expected a transaction to be present");
    return TableRef{*ns, *db, doc.record_id->tb, *tx};
}

}  // namespace

Result<Shared<sql::DefineTableStatement>> Document::table_def(const Context& ctx,
                                                              const Options& opt) const {
    // A plan is found only for a record id, names and a transaction that the checks of
    // `table_ref` pass, so one that holds the table answers before them: the stages of a
    // record ask for its table several times.
    TablePlan* plan = record_table_plan(ctx, opt);
    if (plan != nullptr && plan->table) return plan->table;
    TableRef t = QVR_TRY(table_ref(*this, ctx, opt));
    auto found = t.tx.get_tb(t.ns, t.db, t.tb);
    if (found && plan != nullptr) plan->table = *found;
    if (found || !found.error().is(ErrorKind::TbNotFound)) return found;
    // A table used for the first time is defined, by a user who may define tables.
    QVR_CHECK(iam::is_allowed(opt, iam::Action::Edit, sql::ResourceKind{sql::ResourceKind::Table{}},
                              sql::Base{sql::Base::Db{}}));
    return t.tx.ensure_ns_db_tb(t.ns, t.db, t.tb, opt.strict());
}

TablePlan* Document::record_table_plan(const Context& ctx, const Options& opt) const {
    const std::string* ns = opt.ns();
    const std::string* db = opt.db();
    if (!record_id || !ns || !db) return nullptr;
    const std::shared_ptr<kvs::Transaction>& held = ctx.tx();
    if (!held) return nullptr;
    kvs::Transaction& tx = *held;
    // The plan is only looked at where the transaction still keeps plans.
    if (!tx.definition_plans_allowed()) return nullptr;
    const uint64_t generation = tx.catalogue_generation();
    PlanFound& f = plan_found_;
    if (f.plan != nullptr && f.tx == &tx && f.generation == generation && f.rid == record_id &&
        f.ns == ns && f.db == db)
        return f.plan;
    TablePlan* plan = table_plan(tx, *ns, *db, record_id->tb);
    f = PlanFound{&tx, generation, record_id, ns, db, plan};
    return plan;
}

bool Document::no_field_defs(const Context& ctx, const Options& opt) const {
    const TablePlan* plan = record_table_plan(ctx, opt);
    return plan != nullptr && plan->fields && plan->fields->empty();
}

bool Document::nothing_after_write(const Context& ctx, const Options& opt) const {
    // FORCE sends a record to views and indexes whatever it changed.
    if (opt.force().kind != sql::Force::Kind::None) return false;
    const TablePlan* plan = record_table_plan(ctx, opt);
    return plan != nullptr && plan->table && plan->database && plan->indexes && plan->views &&
           plan->events && plan->indexes->empty() && plan->views->empty() &&
           plan->events->empty() && !plan->table->changefeed && !plan->database->changefeed;
}

Result<std::shared_ptr<const std::vector<sql::DefineFieldStatement>>> Document::field_defs(
    const Context& ctx, const Options& opt) const {
    // As for the table: a found plan that holds the fields answers before the checks.
    TablePlan* plan = record_table_plan(ctx, opt);
    if (plan != nullptr && plan->fields) return plan->fields;
    TableRef t = QVR_TRY(table_ref(*this, ctx, opt));
    return planned(plan, &TablePlan::fields, [&] { return t.tx.all_tb_fields(t.ns, t.db, t.tb); });
}

}  // namespace engine::doc
