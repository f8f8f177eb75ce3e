// ALTER TABLE: the stored table definition with the named settings replaced and the rest kept,
// the four cache stamps included. A changed change feed is recorded in the feed; a removed one
// takes the database's change-feed timestamps with it once nothing else keeps a feed.
#include "engine/sql/syntax/statements/alter.hpp"
#include "engine/dbs/stm/catalogue_statements.hpp"
#include "engine/dbs/stm/remove_kinds.hpp"
#include "engine/dbs/stm/schema_common.hpp"
#include "engine/key/table/fd.hpp"
#include "engine/key/table/head.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/catalogue_records.hpp"
#include "engine/revision/hashing_under.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"

namespace engine::dbs {

namespace {

using sql::Value;
namespace kt = key::table;

// The relation's `in` and `out` fields, typed from its two ends.
Status define_relation_fields(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                              const sql::DefineTableStatement& tb, const sql::Relation& rel) {
    const auto define = [&](const char* name, const std::optional<sql::Kind>& end) -> Status {
        sql::DefineFieldStatement fd;
        fd.name = sql::Idiom{{sql::Part{sql::Part::Field{name}}}};
        fd.what = tb.name;
        fd.kind = end ? *end : sql::Kind{sql::Kind::Record{}};
        const revision::Buffer bytes = QVR_TRY(revision::to_bytes(fd));
        return tx.set(kt::Fd(kt::Head(ns, db, tb.name), name), bytes);
    };
    QVR_CHECK(define("in", rel.from));
    return define("out", rel.to);
}

Result<Value> alter_table(const sql::AlterTableStatement& s, const Context& ctx,
                          const Options& opt) {
    QVR_CHECK(stm::allowed<sql::ResourceKind::Table>(opt, iam::Action::Edit, stm::db_base()));
    const std::string_view ns = QVR_TRY(stm::selected_ns(opt));
    const std::string_view db = QVR_TRY(stm::selected_db(opt));
    const std::shared_ptr<kvs::Transaction>& tx = ctx.tx();
    auto found = tx->get_tb(ns, db, s.name);
    if (!found) {
        if (s.if_exists && found.error().is(ErrorKind::TbNotFound)) return Value();
        return std::move(found).error();
    }
    sql::DefineTableStatement def = **found;
    const bool had_changefeed = def.changefeed.has_value();
    if (s.drop) def.drop = *s.drop;
    if (s.full) def.full = *s.full;
    if (s.permissions) def.permissions = *s.permissions;
    if (s.changefeed) def.changefeed = *s.changefeed;
    if (s.comment) def.comment = *s.comment;
    if (s.kind) {
        def.kind = *s.kind;
        if (const auto* rel = std::get_if<sql::Relation>(&s.kind->v))
            QVR_CHECK(define_relation_fields(*tx, ns, db, def, *rel));
    }
    QVR_CHECK(stm::store_table(*tx, ns, db, def));
    if (s.changefeed && def.changefeed)
        tx->lock()->changes().record_table_change(ns, db, s.name, def);
    tx->clear();
    if (s.changefeed && had_changefeed && !def.changefeed)
        QVR_CHECK(stm::drop_unused_timestamps(*tx, ns, db));
    return Value();
}

}  // namespace

Result<Value> compute(const sql::AlterStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc*) {
    const revision::HashingUnder under(ctx);
    return alter_table(std::get<sql::AlterTableStatement>(stm.v), ctx, opt);
}

}  // namespace engine::dbs
