// DEFINE FIELD: the checks of its type, the definition with one per element level of a list
// type, the table's fields stamp, and the in and out kinds of a relation table.
#include "engine/dbs/doc/references.hpp"
#include "engine/dbs/stm/define_common.hpp"
#include "engine/dbs/stm/field_kinds.hpp"
#include "engine/key/database/tb.hpp"
#include "engine/key/table/fd.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/nested_kind.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"

namespace engine::dbs {

using namespace define;

namespace {

using sql::Kind;

// The type to store: a `references` type naming a field that holds a list reads the list's
// elements.
Result<std::optional<Kind>> stored_kind(const sql::DefineFieldStatement& stm, kvs::Transaction& tx,
                                        const std::string& ns, const std::string& db,
                                        const sql::Capabilities& caps) {
    if (!caps.allows_experimental(sql::kExperimentalRecordReferences) || !stm.kind) return stm.kind;
    const auto* refs = std::get_if<Kind::References>(&stm.kind->v);
    if (refs == nullptr || !refs->table || !refs->path) return stm.kind;
    auto found = tx.get_tb_field(ns, db, refs->table->name, sql::to_text(*refs->path));
    if (!found) {
        if (found.error().is(ErrorKind::FdNotFound)) return stm.kind;
        return found.error();
    }
    if (!(*found)->kind) return stm.kind;
    const Kind* k = &*(*found)->kind;
    while (const auto* o = std::get_if<Kind::Option>(&k->v)) k = &*o->kind;
    const auto* lit = std::get_if<sql::Literal>(&k->v);
    const bool list = std::holds_alternative<Kind::Array>(k->v) ||
                      std::holds_alternative<Kind::Set>(k->v) ||
                      (lit != nullptr && std::holds_alternative<sql::Literal::Array>(lit->v));
    if (!list) return stm.kind;
    Kind::References out = *refs;
    out.path->parts.push_back(sql::Part{sql::Part::All{}});
    return Kind{std::move(out)};
}

Status renew_fields_stamp(kvs::Transaction& tx, const std::string& ns, const std::string& db,
                          sql::DefineTableStatement table) {
    table.cache_fields_ts = sql::Uuid::new_v7();
    QVR_CHECK(store(tx, key::database::Tb({ns, db}, table.name), table));
    tx.clear();
    return {};
}

// One definition per element level of the field's list type; a user's own clauses on an
// existing element definition stay.
Status write_element_fields(const sql::DefineFieldStatement& stm, kvs::Transaction& tx,
                            const std::string& ns, const std::string& db) {
    if (!stm.kind) return {};
    std::optional<Kind> current = sql::element_kind(*stm.kind);
    if (!current) return {};
    auto listed = tx.all_tb_fields(ns, db, stm.what);
    const std::vector<sql::DefineFieldStatement>* existing = listed ? listed->get() : nullptr;
    sql::Idiom path = stm.name;
    while (current && !std::holds_alternative<Kind::Any>(current->v)) {
        std::optional<Kind> next = sql::element_kind(*current);
        path.parts.push_back(sql::Part{sql::Part::All{}});
        const std::string text = sql::to_text(path);
        const sql::DefineFieldStatement* found = nullptr;
        if (existing != nullptr)
            for (const auto& fd : *existing)
                if (fd.name == path) {
                    found = &fd;
                    break;
                }
        sql::DefineFieldStatement sub;
        if (found != nullptr) {
            sub = *found;
        } else {
            sub.name = path;
            sub.what = stm.what;
            sub.flex = stm.flex;
        }
        sub.kind = *current;
        sub.reference = stm.reference;
        sub.if_not_exists = false;
        sub.overwrite = false;
        QVR_CHECK(store(tx, key::table::Fd({ns, db, stm.what}, text), sub));
        current = std::move(next);
    }
    return {};
}

// A relation table's `in` or `out` field sets the relation's kind of that end, unless `adopt`
// is false: the type is then only checked.
Status sync_relation(const sql::DefineFieldStatement& stm, const std::string& name, bool adopt,
                     kvs::Transaction& tx, const std::string& ns, const std::string& db) {
    const bool in = name == "in";
    if (!in && name != "out") return {};
    sql::DefineTableStatement table = *QVR_TRY(tx.get_tb(ns, db, stm.what));
    auto* rel = std::get_if<sql::Relation>(&table.kind.v);
    if (rel == nullptr || !stm.kind) return {};
    if (!std::holds_alternative<Kind::Record>(stm.kind->v))
        return Error::make(ErrorKind::Thrown, in ? "in field on a relation must be a record"
                                                 : "out field on a relation must be a record");
    std::optional<Kind>& end = in ? rel->from : rel->to;
    if (!adopt || (end && *end == *stm.kind)) return {};
    end = *stm.kind;
    return renew_fields_stamp(tx, ns, db, std::move(table));
}

// A field that gains a REFERENCE clause over records already stored makes their keys, and one
// that loses it removes them, so that a definition's keys are always those of what its records
// hold; a field whose clause only changes its strategy keeps them. A table whose fields'
// clauses stay as they were reads nothing.
Status follow_references(const Context& ctx, const Options& opt, std::string_view tb,
                         const std::vector<sql::DefineFieldStatement>& before,
                         const std::vector<sql::DefineFieldStatement>& after) {
    const auto referring = [](const std::vector<sql::DefineFieldStatement>& defs,
                              const sql::Idiom& name) {
        for (const sql::DefineFieldStatement& fd : defs)
            if (fd.name == name) return fd.reference.has_value();
        return false;
    };
    std::vector<const sql::DefineFieldStatement*> gained;
    std::vector<const sql::DefineFieldStatement*> lost;
    for (const sql::DefineFieldStatement& fd : after)
        if (fd.reference && !referring(before, fd.name)) gained.push_back(&fd);
    for (const sql::DefineFieldStatement& fd : before)
        if (fd.reference && !referring(after, fd.name)) lost.push_back(&fd);
    QVR_CHECK(doc::mirror_references(ctx, opt, tb, lost, false));
    return doc::mirror_references(ctx, opt, tb, gained, true);
}

}  // namespace

Result<Value> compute(const sql::DefineFieldStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc*) {
    QVR_CHECK(allowed(opt, {sql::ResourceKind::Field{}}, db_base()));
    const std::string& ns = *QVR_TRY(selected_ns(opt));
    const std::string& db = *QVR_TRY(selected_db(opt));
    kvs::Transaction& tx = tx_of(ctx);
    const sql::Capabilities& caps = ctx.capabilities();
    QVR_CHECK(check_reference_clause(stm, caps));
    std::optional<Kind> kind = QVR_TRY(stored_kind(stm, tx, ns, db, caps));
    const std::string name = sql::to_text(stm.name);

    // A type the type of an enclosing field cannot hold at this path.
    if (stm.kind) {
        const auto fields = QVR_TRY(tx.all_tb_fields(ns, db, stm.what));
        for (const sql::DefineFieldStatement& fd : *fields)
            if (fd.kind)
                QVR_CHECK(sql::check_nested_field_type(stm.name, *stm.kind, fd.name, *fd.kind));
    }

    // Which fields of the table keep references, before this definition and those of its
    // elements replace theirs.
    const auto before = QVR_TRY(tx.all_tb_fields(ns, db, stm.what));
    const Next next = QVR_TRY(check_existing(
        tx.get_tb_field(ns, db, stm.what, name), ErrorKind::FdNotFound, stm.if_not_exists,
        stm.overwrite, [&] { return Error::make(ErrorKind::FdAlreadyExists, name); }));
    if (next == Next::Stop) return Value();
    QVR_CHECK(tx.get_or_add_ns(ns, opt.strict()));
    QVR_CHECK(tx.get_or_add_db(ns, db, opt.strict()));
    QVR_CHECK(tx.get_or_add_tb(ns, db, stm.what, opt.strict()));

    sql::DefineFieldStatement def = stm;
    def.kind = std::move(kind);
    def.if_not_exists = false;
    def.overwrite = false;
    def.auth_limit = limit_of(opt);
    QVR_CHECK(store(tx, key::table::Fd({ns, db, stm.what}, name), def));
    QVR_CHECK(renew_fields_stamp(tx, ns, db, *QVR_TRY(tx.get_tb(ns, db, stm.what))));
    // An import defines the element fields itself, as they were stored, and brings the
    // relation's ends with the table's own definition: the exported `in` and `out` fields show
    // an end without tables as the bare record type, which would give the table an end it
    // never had.
    if (!opt.import()) QVR_CHECK(write_element_fields(stm, tx, ns, db));
    QVR_CHECK(sync_relation(stm, name, !opt.import(), tx, ns, db));
    tx.clear();
    QVR_CHECK(follow_references(ctx, opt, stm.what, *before,
                                *QVR_TRY(tx.all_tb_fields(ns, db, stm.what))));
    return Value();
}

}  // namespace engine::dbs
