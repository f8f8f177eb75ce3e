// The last shaping of a written record: fields a SCHEMAFULL table does not define leave it (or
// refuse it in strict mode), and fields holding NONE leave every record.

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/doc/paths.hpp"
#include "engine/exe/stack.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/field_check.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::doc {

namespace {

bool has_none_field(const Value& v, sql::Watch& watch);

// Only arrays and objects can hold a field: every other member is passed over without a call.
bool holds_none_field(const Value& m, sql::Watch& watch) {
    if (!m.object() && !m.array()) return false;
    return exe::grow([&] { return has_none_field(m, watch); });
}

// Whether an object at any depth, inside arrays too, holds a field whose value is NONE. Each
// member counts a step on `watch`; false once its statement must stop.
bool has_none_field(const Value& v, sql::Watch& watch) {
    if (const sql::Object* o = v.object()) {
        for (const auto& entry : *o) {
            if (!watch.keep_going()) return false;
            const Value& m = entry.second;
            if (m.is_none() || holds_none_field(m, watch)) return true;
        }
    } else if (const sql::Array* a = v.array()) {
        for (const Value& e : a->items) {
            if (!watch.keep_going()) return false;
            if (holds_none_field(e, watch)) return true;
        }
    }
    return false;
}

// Stops, with part of them dropped, once the statement of `watch` must.
void drop_none_fields(Value& v, sql::Watch& watch) {
    if (sql::Object* o = v.object()) {
        std::erase_if(o->entries, [](const auto& entry) { return entry.second.is_none(); });
        for (auto& entry : *o) {
            if (!watch.keep_going()) return;
            Value& m = entry.second;
            if (m.object() || m.array()) exe::grow([&] { drop_none_fields(m, watch); });
        }
    } else if (sql::Array* a = v.array()) {
        for (Value& e : a->items) {
            if (!watch.keep_going()) return;
            if (e.object() || e.array()) exe::grow([&] { drop_none_fields(e, watch); });
        }
    }
}

bool may_reach_below(const Idiom& name, const Idiom& at);

// Whether a definition nested below one of the places `cut` may reach below it: what it
// judged there is gone with them. Parents come before what is inside them in `cut`, which
// stands for all of it.
bool cuts_above_definitions(const std::vector<const Idiom*>& cut,
                            const std::vector<sql::DefineFieldStatement>& defs) {
    std::vector<const Idiom*> nested;
    for (const sql::DefineFieldStatement& fd : defs)
        if (fd.name.parts.size() > 1) nested.push_back(&fd.name);
    if (nested.empty()) return false;
    const Idiom* parent = nullptr;
    for (const Idiom* p : cut) {
        if (parent && p->parts.size() > parent->parts.size() &&
            std::equal(parent->parts.begin(), parent->parts.end(), p->parts.begin()))
            continue;
        parent = p;
        for (const Idiom* name : nested)
            if (may_reach_below(*name, *p)) return true;
    }
    return false;
}

// Whether a place `name` reaches may lie below the concrete place `at`: every step of `at` is
// one a step of the name can reach (a field step reaches its member, or the elements of an
// array), and the name goes on past it.
bool may_reach_below(const Idiom& name, const Idiom& at) {
    if (name.parts.size() <= at.parts.size()) return false;
    for (size_t i = 0; i < at.parts.size(); ++i) {
        const auto* want = std::get_if<sql::Part::Field>(&name.parts[i].v);
        const auto* got = std::get_if<sql::Part::Field>(&at.parts[i].v);
        if (want && got && want->name != got->name) return false;
    }
    return true;
}

}  // namespace

Status Document::prune_fields(const Context& ctx, const Options& opt, const StatementView&) {
    const auto table = QVR_TRY(table_def(ctx, opt));
    sql::Watch watch(ctx);
    std::shared_ptr<const std::vector<sql::DefineFieldStatement>> defs;
    if (table->full && !opt.import()) defs = QVR_TRY(field_defs(ctx, opt));
    bool cut_judged = false;
    bool none_dropped = false;
    QVR_CHECK(prune_with(opt, *table, defs ? *defs : std::vector<sql::DefineFieldStatement>{},
                         &watch, &cut_judged, &none_dropped));
    // A clause may read any field of the record: a NONE member dropped from under it changes
    // what it read (`{ y: NONE }` is no `{}`), as a field cut does.
    if (none_dropped && !cut_judged) {
        if (!defs) defs = QVR_TRY(field_defs(ctx, opt));
        cut_judged = std::any_of(defs->begin(), defs->end(), has_clauses);
    }
    // What the field stage judged is not all stored: the next UPDATE judges what is.
    if (!cut_judged && !field_value_unplaced) return {};
    if (!defs) defs = QVR_TRY(field_defs(ctx, opt));
    return judge_as_update(ctx, opt, *defs);
}

Status Document::judge_as_update(const Context& ctx, const Options& opt,
                                 const std::vector<sql::DefineFieldStatement>& defs) const {
    // The record as stored, written again unchanged: the field stage of the next bare UPDATE.
    // It only judges, so it keeps no reference key of its own, and each clause is computed
    // with every effect stopped: none runs a second time for this write.
    const bool any_reference = std::any_of(defs.begin(), defs.end(),
                                           [](const auto& fd) { return fd.reference.has_value(); });
    std::vector<sql::DefineFieldStatement> unreferenced;
    if (any_reference) {
        unreferenced = defs;
        for (sql::DefineFieldStatement& fd : unreferenced) fd.reference.reset();
    }
    Document next(generate_table, record_id, current.ir,
                  std::make_shared<const Value>(current.value()), DocumentExtras{}, false,
                  record_strategy);
    next.judge_only = true;
    return next.apply_field_list(ctx, opt, StatementView{}, any_reference ? unreferenced : defs);
}

Status Document::prune_with(const Options& opt, const sql::DefineTableStatement& table,
                            const std::vector<sql::DefineFieldStatement>& defs, sql::Watch* watch,
                            bool* cut_judged, bool* none_dropped) {
    // An imported record is stored as it was exported, fields no definition covers included.
    if (table.full && !opt.import()) {
        // Everything a definition reaches is accounted for; a FLEXIBLE or literal-typed field
        // accounts for everything below it too.
        std::vector<Idiom> defined;
        for (const sql::DefineFieldStatement& fd : defs) {
            if (fd.flex || (fd.kind && sql::has_literal(*fd.kind))) {
                // Below each place the name reaches, an element's own included.
                for (Idiom& at : expand_paths(current.value(), fd.name.parts)) {
                    const Value* inner = value_at(current.value(), at.parts);
                    if (!inner) continue;
                    for (Idiom& p : list_paths(*inner, true, ArrayPaths::WithElements, at))
                        defined.push_back(std::move(p));
                }
            } else {
                for (Idiom& p : expand_paths(current.value(), fd.name.parts))
                    defined.push_back(std::move(p));
            }
        }
        // Elements come last first, so removing one never shifts a position still listed.
        const std::vector<Idiom> present =
            list_paths(current.value(), true, ArrayPaths::WithElements);
        std::vector<const Idiom*> undefined;
        for (const Idiom& p : present) {
            if (sql::is_reserved_field(p)) continue;
            bool known = false;
            for (const Idiom& d : defined) {
                if (d == p) {
                    known = true;
                    break;
                }
            }
            if (known) continue;
            if (opt.strict())
                return Error::make(ErrorKind::FieldUndefined, table.name, sql::idiom_detail(p));
            undefined.push_back(&p);
        }
        if (!undefined.empty()) {
            Value& doc = current.doc.writable_value();
            for (const Idiom* p : undefined) doc.cut(p->parts);
            // A clause may read any field of the record: the one it judged lost what was cut.
            if (cut_judged)
                *cut_judged = std::any_of(defs.begin(), defs.end(), has_clauses) ||
                              cuts_above_definitions(undefined, defs);
        }
    }
    // NONE never stays in a record; NONE elements of an array are not fields and stay. A large
    // record is walked under the statement's watch.
    sql::Watch unbounded;
    sql::Watch& w = watch != nullptr ? *watch : unbounded;
    if (has_none_field(current.value(), w)) {
        drop_none_fields(current.doc.writable_value(), w);
        if (none_dropped) *none_dropped = true;
    }
    if (w.stopped()) return w.check_done();
    return {};
}

}  // namespace engine::doc
