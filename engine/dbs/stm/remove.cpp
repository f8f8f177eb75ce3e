// REMOVE of a namespace, database, function, analyzer, param, model, user or access method.
// Every kind checks the right to edit first, reads the definition through the catalogue (so a
// missing one is its kind's not-found error), deletes the key built from what it read and what
// hangs on it, and only then empties the transaction's catalogue cache.
#include "engine/sql/syntax/statements/remove.hpp"
#include "engine/dbs/doc/count_deltas.hpp"
#include "engine/dbs/doc/index_builder.hpp"
#include "engine/dbs/services.hpp"
#include "engine/dbs/stm/catalogue_statements.hpp"
#include "engine/dbs/stm/remove_kinds.hpp"
#include "engine/dbs/stm/schema_common.hpp"
#include "engine/idx/ft/analyzer/analyzer.hpp"
#include "engine/idx/trees/store/index_stores.hpp"
#include "engine/idx/vector/index_stores.hpp"
#include "engine/key/database/ac.hpp"
#include "engine/key/database/az.hpp"
#include "engine/key/database/fc.hpp"
#include "engine/key/database/gr.hpp"
#include "engine/key/database/head.hpp"
#include "engine/key/database/ml.hpp"
#include "engine/key/database/pa.hpp"
#include "engine/key/database/us.hpp"
#include "engine/key/index/head.hpp"
#include "engine/key/index/structure.hpp"
#include "engine/key/namespace/ac.hpp"
#include "engine/key/namespace/db.hpp"
#include "engine/key/namespace/gr.hpp"
#include "engine/key/namespace/head.hpp"
#include "engine/key/namespace/us.hpp"
#include "engine/key/root/ac.hpp"
#include "engine/key/root/gr.hpp"
#include "engine/key/root/ic.hpp"
#include "engine/key/root/ns.hpp"
#include "engine/key/root/us.hpp"
#include "engine/key/table/ix.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"
#include "engine/sql/syntax/statements/define_function.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"

namespace engine::dbs {

namespace {

using sql::Value;
using R = sql::ResourceKind;
namespace kd = key::database;
namespace kn = key::namespace_;
namespace kr = key::root;

// The key, or every key under the prefix, as AND EXPUNGE asks; RocksDB keeps one version of a
// key, so both forms delete the same keys.
template <typename K>
Status delete_key(kvs::Transaction& tx, const K& k, bool expunge) {
    return expunge ? tx.clr(k) : tx.del(k);
}
Status delete_prefix(kvs::Transaction& tx, const key::Key& p, bool expunge) {
    return expunge ? tx.clrp(p) : tx.delp(p);
}

// The running builds of every index of the listed tables stop, and are forgotten once the
// removal commits.
Status forget_builds(const Context& ctx, kvs::Transaction& tx, std::string_view ns,
                     std::string_view db, std::string_view tb) {
    const auto& builder = ctx.index_builder();
    if (!builder) return {};
    const auto ixs = QVR_TRY(tx.all_tb_indexes(ns, db, tb));
    for (const auto& ix : *ixs)
        builder->forget_index(tx, std::string(ns), std::string(db), std::string(tb), ix.name);
    return {};
}

// The open vector indexes of a removed namespace, database or table: a definition made anew
// under the same names starts from what the store then holds.
void forget_stores(const Context& ctx, std::string_view ns, std::string_view db = {},
                   std::string_view tb = {}) {
    if (idx::vector::IndexStores* stores = EngineServices::index_stores_of(ctx))
        stores->indexes_removed(ns, db, tb);
}

// The node caches of the index trees under `prefix` go with their keys.
void forget_trees(const Context& ctx, const key::Key& prefix) {
    if (const auto& stores = ctx.index_stores())
        stores->forget_prefix(
            std::string_view(reinterpret_cast<const char*>(prefix.data()), prefix.size()));
}

Status forget_database_builds(const Context& ctx, kvs::Transaction& tx, std::string_view ns,
                              std::string_view db) {
    if (!ctx.index_builder()) return {};
    const auto tbs = QVR_TRY(tx.all_tb(ns, db));
    for (const auto& tb : *tbs) QVR_CHECK(forget_builds(ctx, tx, ns, db, tb.name));
    return {};
}

Result<Value> run(const sql::RemoveNamespaceStatement& s, const Context& ctx, const Options& opt) {
    QVR_CHECK(stm::allowed<R::Namespace>(opt, iam::Action::Edit, stm::root_base()));
    kvs::Transaction& tx = *ctx.tx();
    const auto def = QVR_TRY(tx.get_ns(s.name));
    // Its writers wait from here until it ends (remove_table.cpp says why).
    QVR_CHECK(tx.hold_gates(s.name));
    QVR_CHECK(doc::flush_count_deltas(tx));
    const auto dbs = QVR_TRY(tx.all_db(s.name));
    for (const auto& db : *dbs) QVR_CHECK(forget_database_builds(ctx, tx, s.name, db.name));
    // The stopped builds' last batches committed through no gate.
    QVR_CHECK(tx.renew_snapshot_if_holding());
    forget_stores(ctx, s.name);
    // Before what goes is read (remove_table.cpp says why).
    tx.remove_gates(def->name);
    QVR_CHECK(delete_key(tx, kr::Ns(kr::Head(), def->name), s.expunge));
    const key::Key prefix = QVR_TRY(key::encode_ns_prefix(def->name));
    QVR_CHECK(delete_prefix(tx, prefix, s.expunge));
    forget_trees(ctx, prefix);
    QVR_CHECK(stm::remove_compaction_queue(tx, def->name, {}, {}));
    tx.clear();
    return Value();
}

Result<Value> run(const sql::RemoveDatabaseStatement& s, const Context& ctx, const Options& opt) {
    QVR_CHECK(stm::allowed<R::Database>(opt, iam::Action::Edit, stm::ns_base()));
    kvs::Transaction& tx = *ctx.tx();
    const std::string_view ns = QVR_TRY(stm::selected_ns(opt));
    const auto def = QVR_TRY(tx.get_db(ns, s.name));
    QVR_CHECK(tx.hold_gates(ns, s.name));
    QVR_CHECK(doc::flush_count_deltas(tx));
    QVR_CHECK(forget_database_builds(ctx, tx, ns, s.name));
    QVR_CHECK(tx.renew_snapshot_if_holding());
    forget_stores(ctx, ns, s.name);
    tx.remove_gates(ns, def->name);
    QVR_CHECK(delete_key(tx, kn::Db(kn::Head(ns), def->name), s.expunge));
    const key::Key prefix = QVR_TRY(kd::encode(ns, def->name));
    QVR_CHECK(delete_prefix(tx, prefix, s.expunge));
    forget_trees(ctx, prefix);
    QVR_CHECK(stm::remove_compaction_queue(tx, ns, def->name, {}));
    tx.clear();
    return Value();
}

// FUNCTION, PARAM, ANALYZER and MODEL: one database-level key each.
template <typename Kind, typename Get, typename MakeKey>
Result<Value> remove_db_definition(const Context& ctx, const Options& opt, Get get,
                                   MakeKey make_key) {
    QVR_CHECK(stm::allowed<Kind>(opt, iam::Action::Edit, stm::db_base()));
    kvs::Transaction& tx = *ctx.tx();
    const std::string_view ns = QVR_TRY(stm::selected_ns(opt));
    const std::string_view db = QVR_TRY(stm::selected_db(opt));
    const auto def = QVR_TRY(get(tx, ns, db));
    QVR_CHECK(tx.del(make_key(kd::Head(ns, db), *def)));
    tx.clear();
    return Value();
}

Result<Value> run(const sql::RemoveFunctionStatement& s, const Context& ctx, const Options& opt) {
    return remove_db_definition<R::Function>(
        ctx, opt, [&](auto& tx, auto ns, auto db) { return tx.get_db_function(ns, db, s.name); },
        [](const kd::Head& h, const auto& d) { return kd::Fc(h, d.name); });
}

Result<Value> run(const sql::RemoveParamStatement& s, const Context& ctx, const Options& opt) {
    return remove_db_definition<R::Parameter>(
        ctx, opt, [&](auto& tx, auto ns, auto db) { return tx.get_db_param(ns, db, s.name); },
        [](const kd::Head& h, const auto& d) { return kd::Pa(h, d.name); });
}

// The mapping files that no analyzer of the database names any more go with it (analyzers
// built earlier hold their own share); a file another analyzer still names stays loaded.
Result<Value> run(const sql::RemoveAnalyzerStatement& s, const Context& ctx, const Options& opt) {
    QVR_CHECK(remove_db_definition<R::Analyzer>(
        ctx, opt, [&](auto& tx, auto ns, auto db) { return tx.get_db_analyzer(ns, db, s.name); },
        [](const kd::Head& h, const auto& d) { return kd::Az(h, d.name); }));
    if (ctx.index_stores()) {
        // The cache was just emptied: the list comes from storage, without the removed one.
        const std::string_view ns = QVR_TRY(stm::selected_ns(opt));
        const std::string_view db = QVR_TRY(stm::selected_db(opt));
        const auto remaining = QVR_TRY(ctx.tx()->all_db_analyzers(ns, db));
        idx::ft::retain_mappers(ctx.index_stores()->mappers(), *remaining);
    }
    return Value();
}

Result<Value> run(const sql::RemoveModelStatement& s, const Context& ctx, const Options& opt) {
    return remove_db_definition<R::Model>(
        ctx, opt,
        [&](auto& tx, auto ns, auto db) { return tx.get_db_model(ns, db, s.name, s.version); },
        [](const kd::Head& h, const auto& d) { return kd::Ml(h.ns, h.db, d.name, d.version); });
}

// USER and ACCESS name their level. An access method takes every grant it issued with it.
template <typename K>
Status delete_grants(kvs::Transaction& tx, const K& head, std::string_view ac) {
    using Gr = key::GrantKey<K>;
    const key::Key from = QVR_TRY(Gr::prefix(head, ac));
    const key::Key to = QVR_TRY(Gr::suffix(head, ac));
    return tx.delr(kvs::key_range(from, to));
}

Result<Value> run(const sql::RemoveAccessStatement& s, const Context& ctx, const Options& opt) {
    QVR_CHECK(stm::allowed<R::Actor>(opt, iam::Action::Edit, s.base));
    kvs::Transaction& tx = *ctx.tx();
    // A grant committed beside the removal meets it at the method's gate, before what goes is
    // read.
    const auto gate = [&](std::optional<std::string_view> ns, std::optional<std::string_view> db,
                          std::string_view ac) -> Status {
        QVR_CHECK(tx.hold_access_gate(ns, db, ac));
        tx.remove_access_gate(ns, db, ac);
        return {};
    };
    if (std::holds_alternative<sql::Base::Root>(s.base.v)) {
        const auto def = QVR_TRY(tx.get_root_access(s.name));
        QVR_CHECK(gate(std::nullopt, std::nullopt, def->name));
        QVR_CHECK(tx.del(kr::Ac(kr::Head(), def->name)));
        QVR_CHECK(delete_grants(tx, kr::Head(), def->name));
    } else if (std::holds_alternative<sql::Base::Ns>(s.base.v)) {
        const std::string_view ns = QVR_TRY(stm::selected_ns(opt));
        const auto def = QVR_TRY(tx.get_ns_access(ns, s.name));
        QVR_CHECK(gate(ns, std::nullopt, def->name));
        QVR_CHECK(tx.del(kn::Ac(kn::Head(ns), def->name)));
        QVR_CHECK(delete_grants(tx, kn::Head(ns), def->name));
    } else {
        const std::string_view ns = QVR_TRY(stm::selected_ns(opt));
        const std::string_view db = QVR_TRY(stm::selected_db(opt));
        const auto def = QVR_TRY(tx.get_db_access(ns, db, s.name));
        QVR_CHECK(gate(ns, db, def->name));
        QVR_CHECK(tx.del(kd::Ac(kd::Head(ns, db), def->name)));
        QVR_CHECK(delete_grants(tx, kd::Head(ns, db), def->name));
    }
    tx.clear();
    return Value();
}

Result<Value> run(const sql::RemoveUserStatement& s, const Context& ctx, const Options& opt) {
    QVR_CHECK(stm::allowed<R::Actor>(opt, iam::Action::Edit, s.base));
    kvs::Transaction& tx = *ctx.tx();
    if (std::holds_alternative<sql::Base::Root>(s.base.v)) {
        const auto def = QVR_TRY(tx.get_root_user(s.name));
        QVR_CHECK(tx.del(kr::Us(kr::Head(), def->name)));
    } else if (std::holds_alternative<sql::Base::Ns>(s.base.v)) {
        const std::string_view ns = QVR_TRY(stm::selected_ns(opt));
        const auto def = QVR_TRY(tx.get_ns_user(ns, s.name));
        QVR_CHECK(tx.del(kn::Us(kn::Head(ns), def->name)));
    } else {
        const std::string_view ns = QVR_TRY(stm::selected_ns(opt));
        const std::string_view db = QVR_TRY(stm::selected_db(opt));
        const auto def = QVR_TRY(tx.get_db_user(ns, db, s.name));
        QVR_CHECK(tx.del(kd::Us(kd::Head(ns, db), def->name)));
    }
    tx.clear();
    return Value();
}

// The build of the index is stopped whether or not the index exists, and forgotten once the
// removal commits (resumed if it does not); then the definition goes, everything under the index's
// head, and the table's indexes stamp is renewed.
Result<Value> run(const sql::RemoveIndexStatement& s, const Context& ctx, const Options& opt) {
    QVR_CHECK(stm::allowed<R::Index>(opt, iam::Action::Edit, stm::db_base()));
    const std::string_view ns = QVR_TRY(stm::selected_ns(opt));
    const std::string_view db = QVR_TRY(stm::selected_db(opt));
    kvs::Transaction& tx = *ctx.tx();
    // The table's writers write the index's entries by the definitions their snapshots hold:
    // they meet its removal at the table's gate, as they meet its build, and wait while it
    // runs.
    if (tx.get_tb(ns, db, s.what)) {
        QVR_CHECK(tx.hold_gates(ns, db, s.what));
        tx.use_table_undoably(ns, db, s.what, kvs::rocksdb::TableUse::Build);
    }
    // Count changes still pending for the index go with its keys.
    QVR_CHECK(doc::flush_count_deltas(tx));
    if (const auto& builder = ctx.index_builder())
        builder->forget_index(tx, std::string(ns), std::string(db), s.what, s.name);
    // The stopped build's last batch committed through no gate.
    QVR_CHECK(tx.renew_snapshot_if_holding());
    const auto def = QVR_TRY(tx.get_tb_index(ns, db, s.what, s.name));
    QVR_CHECK(tx.del(key::table::Ix({ns, db, s.what}, def->name)));
    const key::Key prefix = QVR_TRY(key::index::encode(ns, db, s.what, def->name));
    QVR_CHECK(tx.delp(prefix));
    // A full-text index keeps its state beside the table's catalogue entries.
    if (std::holds_alternative<sql::SearchParams>(def->index.v))
        QVR_CHECK(tx.del(QVR_TRY(key::table::Bs::encode(key::index::IndexKeyBase(ns, db, *def)))));
    forget_trees(ctx, prefix);
    // An open vector index would answer from the graph whose keys were just deleted.
    if (idx::vector::IndexStores* stores = EngineServices::index_stores_of(ctx))
        QVR_CHECK(stores->index_removed(ns, db, s.what, def->name));
    sql::DefineTableStatement table = *QVR_TRY(tx.get_tb(ns, db, s.what));
    table.cache_indexes_ts = sql::Uuid::new_v7();
    QVR_CHECK(stm::store_table(tx, ns, db, table));
    tx.clear();
    return Value();
}

// The not-found errors IF EXISTS absorbs, by kind.
std::vector<ErrorKind> missing(const sql::RemoveStatement::Variant& v) {
    switch (v.index()) {
        case 0:
            return {ErrorKind::NsNotFound};
        case 1:
            return {ErrorKind::DbNotFound};
        case 2:
            return {ErrorKind::FcNotFound};
        case 3:
            return {ErrorKind::AzNotFound};
        case 4:
            return {ErrorKind::AccessRootNotFound, ErrorKind::AccessNsNotFound,
                    ErrorKind::AccessDbNotFound};
        case 5:
            return {ErrorKind::PaNotFound};
        case 6:
            return {ErrorKind::TbNotFound};
        case 7:
            return {ErrorKind::EvNotFound};
        case 8:
            return {ErrorKind::FdNotFound};
        case 9:
            return {ErrorKind::IxNotFound};
        case 10:
            return {ErrorKind::UserRootNotFound, ErrorKind::UserNsNotFound,
                    ErrorKind::UserDbNotFound};
        default:
            return {ErrorKind::MlNotFound};
    }
}

}  // namespace

Result<Value> compute(const sql::RemoveStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc*) {
    return std::visit(
        [&](const auto& s) -> Result<Value> {
            Result<Value> r = [&]() -> Result<Value> {
                if constexpr (requires { run(s, ctx, opt); })
                    return run(s, ctx, opt);
                else
                    return stm::remove_table_level(s, ctx, opt);
            }();
            static_assert(
                requires { s.if_exists; }, "every REMOVE kind has IF EXISTS");
            return stm::unless_missing(std::move(r), s.if_exists, missing(stm.v));
        },
        stm.v);
}

}  // namespace engine::dbs
