// INFO FOR ROOT, NAMESPACE, DATABASE, TABLE, USER and INDEX. INFO only reads: every list comes
// from the transaction's catalogue, in a fixed order, and a level that was never defined shows
// the same keys over empty lists.
#include "engine/dbs/doc/index_builder.hpp"
#include "engine/dbs/stm/catalogue_statements.hpp"
#include "engine/dbs/stm/frame.hpp"
#include "engine/dbs/stm/info_forms.hpp"
#include "engine/dbs/stm/schema_common.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/access_grant.hpp"
#include "engine/sql/syntax/api_definition.hpp"
#include "engine/sql/syntax/statements/control.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"
#include "engine/sql/syntax/statements/define_config.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::dbs {

namespace {

using sql::Object;
using sql::Value;
using R = sql::ResourceKind;
using Info = sql::InfoStatement;

// Adds each read's list under its key, in the order given.
class Report {
  public:
    // One flag serves the whole report, so its lists are either all structured or all in the plain
    // form.
    explicit Report(bool structured) : structured_(structured) {}
    template <typename T>
    Status add(const char* key, Result<kvs::Transaction::List<T>> list) {
        // A failed read is handed back as the error; callers return it at once, so no report with
        // a list missing gets out.
        if (!list) return std::move(list).error();
        out_.insert(key, stm::info::form<T>(*list, structured_));
        return {};
    }
    // Takes a value that is already built, which is not a catalogue list and has no plain or
    // structured variant.
    void add_value(const char* key, Value v) { out_.insert(key, std::move(v)); }
    // Moves the object out, so this is the last call made on a report.
    Value done() { return Value(std::move(out_)); }

  private:
    bool structured_;
    Object out_;
};

// No VERSION clause gives an empty optional, which is passed on to the reads as it is. The clause
// is evaluated with a null document, since INFO runs on no record.
Result<std::optional<uint64_t>> version_of(const std::optional<sql::Version>& v, const Context& ctx,
                                           const Options& opt) {
    if (!v) return std::optional<uint64_t>();
    return std::optional<uint64_t>(QVR_TRY(stm::compute_version(*v, ctx, opt, nullptr)));
}

Result<Value> run_info(const Info::Root& s, const Context& ctx, const Options& opt) {
    // The permission check comes before the first read, so a refused caller learns nothing of the
    // catalogue. The other levels keep the same order.
    QVR_CHECK(stm::allowed<R::Any>(opt, iam::Action::View, stm::root_base()));
    kvs::Transaction& tx = *ctx.tx();
    Report r(s.structured);
    QVR_CHECK(r.add("accesses", tx.all_root_accesses()));
    QVR_CHECK(r.add("namespaces", tx.all_ns()));
    QVR_CHECK(r.add("nodes", tx.all_nodes()));
    r.add_value("system", stm::info::system());
    QVR_CHECK(r.add("users", tx.all_root_users()));
    return r.done();
}

Result<Value> run_info(const Info::Ns& s, const Context& ctx, const Options& opt) {
    QVR_CHECK(stm::allowed<R::Any>(opt, iam::Action::View, stm::ns_base()));
    // Taken after the permission check, so a caller without the right gets that error even when no
    // namespace is selected.
    const std::string_view ns = QVR_TRY(stm::selected_ns(opt));
    kvs::Transaction& tx = *ctx.tx();
    Report r(s.structured);
    QVR_CHECK(r.add("accesses", tx.all_ns_accesses(ns)));
    QVR_CHECK(r.add("databases", tx.all_db(ns)));
    QVR_CHECK(r.add("users", tx.all_ns_users(ns)));
    return r.done();
}

Result<Value> run_info(const Info::Db& s, const Context& ctx, const Options& opt) {
    QVR_CHECK(stm::allowed<R::Any>(opt, iam::Action::View, stm::db_base()));
    const std::string_view ns = QVR_TRY(stm::selected_ns(opt));
    const std::string_view db = QVR_TRY(stm::selected_db(opt));
    // Evaluated once, before the first read, so a VERSION that is not a datetime fails without
    // touching the catalogue.
    const std::optional<uint64_t> version = QVR_TRY(version_of(s.version, ctx, opt));
    kvs::Transaction& tx = *ctx.tx();
    Report r(s.structured);
    QVR_CHECK(r.add("accesses", tx.all_db_accesses(ns, db)));
    QVR_CHECK(r.add("apis", tx.all_db_apis(ns, db)));
    QVR_CHECK(r.add("analyzers", tx.all_db_analyzers(ns, db)));
    QVR_CHECK(r.add("functions", tx.all_db_functions(ns, db)));
    QVR_CHECK(r.add("models", tx.all_db_models(ns, db)));
    QVR_CHECK(r.add("params", tx.all_db_params(ns, db)));
    // The version applies to this list alone. The other reads take none, so one report can pair
    // tables of an earlier time with users or functions read without that time.
    QVR_CHECK(r.add("tables", tx.all_tb(ns, db, version)));
    QVR_CHECK(r.add("users", tx.all_db_users(ns, db)));
    QVR_CHECK(r.add("configs", tx.all_db_configs(ns, db)));
    return r.done();
}

Result<Value> run_info(const Info::Tb& s, const Context& ctx, const Options& opt) {
    QVR_CHECK(stm::allowed<R::Any>(opt, iam::Action::View, stm::db_base()));
    const std::string_view ns = QVR_TRY(stm::selected_ns(opt));
    const std::string_view db = QVR_TRY(stm::selected_db(opt));
    const std::optional<uint64_t> version = QVR_TRY(version_of(s.version, ctx, opt));
    kvs::Transaction& tx = *ctx.tx();
    Report r(s.structured);
    // The table is not looked up first; each list is read directly by its name.
    QVR_CHECK(r.add("events", tx.all_tb_events(ns, db, s.table)));
    // As with tables in the database report, only the fields are read at the requested version.
    QVR_CHECK(r.add("fields", tx.all_tb_fields(ns, db, s.table, version)));
    QVR_CHECK(r.add("indexes", tx.all_tb_indexes(ns, db, s.table)));
    QVR_CHECK(r.add("lives", tx.all_tb_lives(ns, db, s.table)));
    QVR_CHECK(r.add("tables", tx.all_tb_views(ns, db, s.table)));
    return r.done();
}

Result<Value> run_info(const Info::User& s, const Context& ctx, const Options& opt) {
    // Computed even when the statement names a base, so an error from it ends the statement in
    // that case too.
    const sql::Base selected = QVR_TRY(stm::default_base(opt));
    const sql::Base base = s.base ? *s.base : selected;
    // The right is asked for on the base the user is looked up in, not on the selected one, and
    // for the actor kind rather than for any resource.
    QVR_CHECK(stm::allowed<R::Actor>(opt, iam::Action::View, base));
    kvs::Transaction& tx = *ctx.tx();
    kvs::Transaction::Shared<sql::DefineUserStatement> user;
    // Each base needs only its own part of the selection: root none, a namespace its name, and
    // whatever remains both the namespace and the database.
    if (std::holds_alternative<sql::Base::Root>(base.v)) {
        user = QVR_TRY(tx.get_root_user(s.user));
    } else if (std::holds_alternative<sql::Base::Ns>(base.v)) {
        const std::string_view ns = QVR_TRY(stm::selected_ns(opt));
        user = QVR_TRY(tx.get_ns_user(ns, s.user));
    } else {
        const std::string_view ns = QVR_TRY(stm::selected_ns(opt));
        const std::string_view db = QVR_TRY(stm::selected_db(opt));
        user = QVR_TRY(tx.get_db_user(ns, db, s.user));
    }
    // The structure is taken from a copy, which leaves the shared catalogue record as it is.
    if (s.structured) return sql::DefineUserStatement(*user).structure();
    return Value(sql::fmt::to_text(*user));
}

// An index no build is registered for is ready: nothing of it is being built. Without a
// builder there is no build to report.
Result<Value> run_info(const Info::Index& s, const Context& ctx, const Options& opt) {
    QVR_CHECK(stm::allowed<R::Index>(opt, iam::Action::View, stm::db_base()));
    const std::string_view ns = QVR_TRY(stm::selected_ns(opt));
    const std::string_view db = QVR_TRY(stm::selected_db(opt));
    const auto& builder = ctx.index_builder();
    if (!builder) return Value(Object());
    // Read only once a builder is known to exist: without one, the empty object is returned before
    // the index name is looked up.
    const auto def = QVR_TRY(ctx.tx()->get_tb_index(ns, db, s.table, s.index));
    // The build is looked up by the names stored in the definition, not by those typed in the
    // statement. The two selection names are views and are copied into strings for the call.
    const doc::BuildingStatus status =
        builder->status_of(std::string(ns), std::string(db), def->what, def->name);
    Object out;
    out.insert("building", status.to_value());
    return Value(std::move(out));
}

}  // namespace

Result<Value> compute(const sql::InfoStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc*) {
    // Overload resolution picks the run_info for the alternative held, so a new INFO level does
    // not compile until it has an overload above.
    return std::visit([&](const auto& s) { return run_info(s, ctx, opt); }, stm.v);
}

}  // namespace engine::dbs
