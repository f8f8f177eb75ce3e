// The field definitions of a table applied to the record a statement writes: the record id and
// READONLY fields protected, DEFAULT, VALUE, TYPE and ASSERT, and the field's write permission.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/doc/paths.hpp"
#include "engine/dbs/doc/references.hpp"
#include "engine/iam/auth.hpp"
#include "engine/iam/check.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/eval/compute_path.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/syntax/visit.hpp"
#include "engine/sql/value/same_form.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::doc {

namespace {

using sql::DefineFieldStatement;
using sql::Kind;

// A field typed `any` or `option<...>` may be absent.
bool may_be_none(const DefineFieldStatement& fd) {
    return fd.kind && (std::holds_alternative<Kind::Any>(fd.kind->v) ||
                       std::holds_alternative<Kind::Option>(fd.kind->v));
}

// A `references` type, or an `either` of nothing but `references`: the field lists the records
// that refer to this one.
std::optional<sql::Refs> references_of(const Kind& kind) {
    sql::Refs refs;
    auto add = [&](const Kind& k) {
        const auto* r = std::get_if<Kind::References>(&k.v);
        if (!r) return false;
        refs.entries.push_back(sql::RefsEntry{r->table, r->path});
        return true;
    };
    if (const auto* e = std::get_if<Kind::Either>(&kind.v)) {
        if (e->kinds.empty()) return std::nullopt;
        for (const Kind& k : e->kinds)
            if (!add(k)) return std::nullopt;
        return refs;
    }
    if (!add(kind)) return std::nullopt;
    return refs;
}

bool starts_with(const sql::Idiom& path, const sql::Idiom& prefix) {
    if (path.parts.size() < prefix.parts.size()) return false;
    for (size_t i = 0; i < prefix.parts.size(); ++i)
        if (!(path.parts[i] == prefix.parts[i])) return false;
    return true;
}

// Whether a field step of `name` met an array on the way to `path`, which the walk takes as a
// step to each element: the value written there stands where no field of that name leads, so
// that what the next UPDATE makes of the record is judged.
bool step_met_array(const sql::Idiom& name, const sql::Idiom& path) {
    const size_t n = std::min(name.parts.size(), path.parts.size());
    for (size_t i = 0; i < n; ++i)
        if (std::holds_alternative<sql::Part::Field>(name.parts[i].v) &&
            !std::holds_alternative<sql::Part::Field>(path.parts[i].v))
            return true;
    return false;
}

// The concrete places where a definition left an optional field absent, or a value a judging
// pass does not work out, each with that definition's name: the definitions nested under the
// name do nothing there, and only there, so that one element without the field hides nothing
// of the elements that hold it.
class AbsentPlaces {
  public:
    // Forgets the places of the definitions `name` is not nested under.
    void enter(const sql::Idiom& name) {
        std::erase_if(places_, [&](const Place& p) { return !starts_with(name, *p.name); });
    }
    bool empty() const { return places_.empty(); }
    bool hides(const sql::Idiom& path) const {
        return std::any_of(places_.begin(), places_.end(),
                           [&](const Place& p) { return starts_with(path, p.path); });
    }
    // `name` belongs to a definition that outlives the stage.
    void add(const sql::Idiom& name, const sql::Idiom& path) { places_.push_back({&name, path}); }

  private:
    struct Place {
        const sql::Idiom* name;
        sql::Idiom path;
    };
    std::vector<Place> places_;
};

// The clauses of one definition at one concrete path. Their context is made on the first
// evaluation, with $before and $input, and kept for the path's later clauses.
class FieldClauses {
  public:
    // `judging`: the clauses are computed again only to judge the write (Document::judge_only).
    FieldClauses(const Context& ctx, const Options& opt, const DocumentView& doc, Value old,
                 Value in, bool judging)
        : ctx_(ctx),
          opt_(opt),
          doc_(doc),
          old_(std::move(old)),
          in_(std::move(in)),
          judging_(judging) {}

    const Value& old() const { return old_; }
    const Value& in() const { return in_; }

    // `expr` with $value and $after set to `value`; a RETURN inside gives its value.
    Result<Value> eval(const Value& expr, const Value& value, const Options& opt) {
        if (!child_) {
            child_.emplace(&ctx_);
            child_->add_value("before", old_);
            child_->add_value("input", in_);
        }
        auto shared = std::make_shared<const Value>(value);
        child_->add_value("after", shared);
        child_->add_value("value", std::move(shared));
        const sql::CursorDoc cur = doc_.cursor();
        return expr.compute(*child_, opt, &cur);
    }
    Result<Value> eval(const Value& expr, const Value& value) { return eval(expr, value, opt_); }

    // `eval`, where a judging pass computes `expr` with every effect of the transaction
    // stopped: none where it met one (a write of any kind, a live note, a future or a
    // permission read on the way that does such a thing), whatever the code then made of the
    // refusal. Such a clause ran once for this write's places in its own field stage, and
    // stands as that stage computed it.
    Result<std::optional<Value>> judge(const Value& expr, const Value& value, const Options& opt) {
        if (!judging_) return std::optional<Value>(QVR_TRY(eval(expr, value, opt)));
        const std::shared_ptr<kvs::Transaction>& tx = ctx_.tx();
        if (!tx) return std::optional<Value>();
        kvs::Transaction::StoppedEffects stopped(*tx);
        Result<Value> out = eval(expr, value, opt);
        if (stopped.met()) return std::optional<Value>();
        if (!out) return std::move(out).error();
        return std::optional<Value>(std::move(*out));
    }
    Result<std::optional<Value>> judge(const Value& expr, const Value& value) {
        return judge(expr, value, opt_);
    }

  private:
    const Context& ctx_;
    const Options& opt_;
    const DocumentView& doc_;
    Value old_;
    Value in_;
    std::optional<Context> child_;
    bool judging_;
};

Error readonly(const sql::Thing& rid, const DefineFieldStatement& fd) {
    return Error::make(ErrorKind::FieldReadonly, sql::message_text(rid),
                       sql::idiom_detail(fd.name));
}

// ---- stored places that a write removed ----

// A concrete place (field and index steps) as a key of a set.
std::string place_key(const sql::Idiom& path) {
    std::string key;
    for (const sql::Part& part : path.parts) {
        if (const auto* f = std::get_if<sql::Part::Field>(&part.v))
            key += 'f' + f->name;
        else if (const auto* ix = std::get_if<sql::Part::Index>(&part.v))
            key += 'i' + std::to_string(ix->index.as_usize());
        else
            key += 'o';
        key += '\0';
    }
    return key;
}

// `old` put back at `path` in `v`, making what lies on the way: an element position past the
// end of what the array still holds is added at its end, so that a refused removal keeps the
// elements after the ones that went in their order.
void put_back(Value& v, std::span<const sql::Part> path, Value old) {
    Value* at = &v;
    for (const sql::Part& part : path) {
        if (const auto* ix = std::get_if<sql::Part::Index>(&part.v)) {
            if (!at->array()) *at = Value(sql::Array());
            std::vector<Value>& items = at->array()->items;
            const uint64_t i = ix->index.as_usize();
            if (i >= items.size()) {
                items.emplace_back();
                at = &items.back();
            } else {
                at = &items[i];
            }
        } else if (const auto* f = std::get_if<sql::Part::Field>(&part.v)) {
            if (!at->object()) *at = Value(sql::Object());
            sql::Object& o = *at->object();
            Value* member = o.get(f->name);
            at = member ? member : &o.insert(f->name, Value());
        } else {
            return;
        }
    }
    *at = std::move(old);
}

// The value at a concrete place of `v`, or none where it is not there.
const Value* place_in(const Value& v, std::span<const sql::Part> path) {
    const Value* at = &v;
    for (const sql::Part& part : path) {
        if (const auto* ix = std::get_if<sql::Part::Index>(&part.v)) {
            const sql::Array* a = at->array();
            const uint64_t i = ix->index.as_usize();
            if (!a || i >= a->items.size()) return nullptr;
            at = &a->items[i];
        } else if (const auto* f = std::get_if<sql::Part::Field>(&part.v)) {
            const sql::Object* o = at->object();
            at = o ? o->get(f->name) : nullptr;
            if (!at) return nullptr;
        } else {
            return nullptr;
        }
    }
    return at;
}
Value* place_in(Value& v, std::span<const sql::Part> path) {
    return const_cast<Value*>(place_in(std::as_const(v), path));
}

// An element the write added whose addition was refused is NONE now: it goes, rather than
// stay as a NONE the array never held. The last ones first, so that no position still to come
// shifts.
void drop_refused_additions(Value& record, const Value& stored,
                            const std::vector<std::pair<sql::Idiom, Value>>& walked) {
    for (auto it = walked.rbegin(); it != walked.rend(); ++it) {
        const std::vector<sql::Part>& parts = it->first.parts;
        if (parts.empty() || !std::holds_alternative<sql::Part::Index>(parts.back().v)) continue;
        if (place_in(stored, parts)) continue;
        const Value* now = place_in(record, parts);
        if (!now || !now->is_none()) continue;
        const std::span<const sql::Part> up(parts.data(), parts.size() - 1);
        Value* holder = place_in(record, up);
        sql::Array* a = holder ? holder->array() : nullptr;
        if (!a) continue;
        a->items.erase(a->items.begin() +
                       static_cast<std::ptrdiff_t>(
                           std::get<sql::Part::Index>(parts.back().v).index.as_usize()));
    }
}

// What the field stage needs of one definition to judge the places the write removed.
struct Removals {
    const Context& ctx;
    const Options& limited;
    const DocumentView& current;
    const Value& stored;
    const Value& input;
    const sql::Thing& rid;
    const DefineFieldStatement& fd;
    const sql::Permission& perm;
    bool content_clause;
    // The places an absent optional field hides from the definitions nested under it.
    const AbsentPlaces& absent;
    bool judging;
};

// Every place of the definition in the stored record that the write removed, which `walked`
// (its places in the record as written) lacks, is a change of it to NONE: READONLY refuses it
// (CONTENT that left it out keeps it), and an update permission that refuses it puts it back.
// An element whose addition the permission refused goes again.
Status keep_removed(const Removals& r, Value& record,
                    const std::vector<std::pair<sql::Idiom, Value>>& walked) {
    const bool judged = QVR_TRY(iam::check_perms(r.limited, iam::Action::Edit)) &&
                        !std::holds_alternative<sql::Permission::Full>(r.perm.v);
    // Root, owners and editors, whom permissions do not bind, pay nothing here.
    if (!r.fd.readonly && !judged) return {};
    if (!r.fd.readonly) drop_refused_additions(record, r.stored, walked);
    const std::vector<sql::Idiom> places = expand_paths(r.stored, r.fd.name.parts);
    if (places.empty()) return {};
    std::unordered_set<std::string> written;
    written.reserve(walked.size());
    for (const auto& [path, value] : walked) written.insert(place_key(path));
    for (const sql::Idiom& place : places) {
        if (written.contains(place_key(place))) continue;
        if (!r.fd.readonly && !r.absent.empty() && r.absent.hides(place)) continue;
        Value old = r.stored.pick(place.parts);
        if (r.fd.readonly) {
            if (!r.content_clause) return readonly(r.rid, r.fd);
            put_back(record, place.parts, std::move(old));
            continue;
        }
        bool refused = std::holds_alternative<sql::Permission::None>(r.perm.v);
        if (const auto* s = std::get_if<sql::Permission::Specific>(&r.perm.v)) {
            FieldClauses clauses(r.ctx, r.limited, r.current, old, r.input.pick(place.parts),
                                 r.judging);
            // One that met an effect while judged stands as the write left it.
            const std::optional<Value> ok =
                QVR_TRY(clauses.judge(s->cond, Value(), r.limited.with_perms(false)));
            refused = ok && !ok->is_truthy();
        }
        if (refused) put_back(record, place.parts, std::move(old));
    }
    return {};
}

}  // namespace

bool has_clauses(const DefineFieldStatement& fd) {
    return fd.default_ || fd.value || fd.assert ||
           std::holds_alternative<sql::Permission::Specific>(fd.permissions.create.v) ||
           std::holds_alternative<sql::Permission::Specific>(fd.permissions.update.v);
}

Result<bool> Document::keeps_references(const Context& ctx, const Options& opt) {
    if (!ctx.capabilities().allows_experimental(sql::kExperimentalRecordReferences)) return false;
    // A DROP table stores none of its records, so none of them may hold a reference: a key
    // left for one would name a referrer that does not exist.
    return !QVR_TRY(table_def(ctx, opt))->drop;
}

Status Document::apply_field_defs(const Context& ctx, const Options& opt,
                                  const StatementView& stm) {
    QVR_TRY(require_id());
    const auto defs = QVR_TRY(field_defs(ctx, opt));
    if (opt.import()) return restore_references(ctx, opt, *defs);
    return apply_field_list(ctx, opt, stm, *defs);
}

Status Document::restore_references(const Context& ctx, const Options& opt,
                                    const std::vector<sql::DefineFieldStatement>& defs) {
    // The record is stored as given, but the keys behind its references are not part of the
    // export: they are made again here, so that deleting a referenced record acts on it.
    if (!QVR_TRY(keeps_references(ctx, opt))) return {};
    const Shared<sql::Thing> rid = QVR_TRY(require_id());
    for (const DefineFieldStatement& fd : defs) {
        if (!fd.reference) continue;
        for (const auto& [path, val] : walk(current.value(), fd.name.parts))
            QVR_CHECK(sync_references(ctx, opt, fd, current.value(), *rid,
                                      stored.value().pick(path.parts), val));
        if (!is_new())
            QVR_CHECK(
                drop_vanished_references(ctx, opt, fd, stored.value(), current.value(), *rid));
    }
    return {};
}

Status Document::apply_field_list(const Context& ctx, const Options& opt, const StatementView& stm,
                                  const std::vector<sql::DefineFieldStatement>& defs,
                                  FieldTypeCheck check) {
    field_value_unplaced = false;
    // Imported records are stored as given.
    if (opt.import()) return {};
    const Shared<sql::Thing> rid = QVR_TRY(require_id());
    if (defs.empty()) return {};
    const bool fresh = is_new();
    // What the statement changed, for the $input of clauses: worked out only when a definition
    // has any, since it copies what changed (a whole new record).
    const bool any_clauses = std::any_of(defs.begin(), defs.end(), has_clauses);
    const Value input = any_clauses ? stored.value().changes_to(current.value()) : Value();
    const bool refs_allowed = QVR_TRY(keeps_references(ctx, opt));
    // A session whose views are cut is refused in the words its view holds the value in.
    const bool seen_cut = QVR_TRY(views_cut_by(opt, defs));
    const sql::Data* data = stm.data();
    const bool content_clause =
        data && std::holds_alternative<sql::Data::ContentExpression>(data->v);
    // A definition that leaves an optional field NONE hides the definitions nested under it,
    // at that place.
    AbsentPlaces absent;
    // The places of a definition (every element under a `*`) and the coercions to set and
    // array types, which walk every element, count on it.
    sql::Watch watch(ctx);
    // A writer bound by permissions may store no future of its own; one that a DEFAULT or
    // VALUE clause makes is the definer's, and its place is noted for the store stage.
    defined_futures.clear();
    const bool note_futures = any_clauses && !judge_only && !opt.definition() && opt.ns() &&
                              opt.db() && QVR_TRY(iam::check_perms(opt, iam::Action::Edit));
    const auto holds_future = [&](const Value& v) -> Result<bool> {
        return QVR_TRY(sql::find_stored_code(v, {.futures = true}, watch)).futures;
    };
    // Whether the writer's own change holds a future anywhere: a clause may copy it from any
    // path (`VALUE $this.h`, `VALUE $this`), so then no future a clause gives is the definer's.
    const bool writer_gave_future =
        note_futures && QVR_TRY(holds_future(stored.value().changes_to(current.value())));

    for (const DefineFieldStatement& fd : defs) {
        RaisingScope raising(*this, "field", fd.name);
        absent.enter(fd.name);
        const bool is_id = is_single_field(fd.name, "id");
        // The clauses are the definer's code, run with no more rights than the definer had.
        const Options limited = iam::limited_options(opt, fd.auth_limit).with_definition(true);

        // A definition that reads nothing of the record but the field takes each value out of
        // it and puts it back, so that a large one is not copied: every path of such a one is
        // written again below, or the statement fails. It reads the stored value only to keep
        // it when the change is refused. A place hidden below is left as it is.
        const bool taken =
            absent.empty() && !is_id && !fd.readonly && !fd.reference && !has_clauses(fd);
        const sql::Permission& perm = fresh ? fd.permissions.create : fd.permissions.update;
        const bool reads_old = !taken || std::holds_alternative<sql::Permission::None>(perm.v);
        auto walked =
            QVR_TRY(taken ? walk_taking(current.doc.writable_value(), fd.name.parts, watch)
                          : walk(current.value(), fd.name.parts, watch));
        for (auto& [path, found] : walked) {
            Value val = std::move(found);
            const bool skip = !absent.empty() && absent.hides(path);
            Value old = reads_old ? stored.value().pick(path.parts) : Value();
            // A pair that ends here keeps the stored value; when that is an absent optional
            // field, the fields nested under it are skipped as on every other write, so that an
            // update is judged as a create of the same record is.
            const auto ends_on_stored = [&] {
                if (!skip && old.is_none() && may_be_none(fd)) absent.add(fd.name, path);
            };
            if (is_id && !fresh) {
                if (!val.eq(old)) return readonly(*rid, fd);
                ends_on_stored();
                continue;
            }
            if (fd.readonly && !fresh) {
                ends_on_stored();
                const auto keep_stored = [&]() -> Status {
                    sql::ContextPathEvaluator ev(ctx, limited, nullptr);
                    return current.doc.writable_value().set(ev, path.parts, std::move(old));
                };
                if (val.eq(old)) {
                    // An equal value in another form (1f for 1) leaves the stored one as it is.
                    if (!sql::same_form(val, old)) QVR_CHECK(keep_stored());
                    continue;
                }
                // CONTENT that leaves the field out keeps the stored value.
                if (content_clause && val.is_none()) {
                    QVR_CHECK(keep_stored());
                    continue;
                }
                return readonly(*rid, fd);
            }
            FieldClauses clauses(ctx, limited, current, std::move(old), input.pick(path.parts),
                                 judge_only);

            std::optional<sql::Refs> refs;
            if (refs_allowed && fd.kind) refs = references_of(*fd.kind);
            bool filled = false;  // by a DEFAULT or VALUE clause
            // What a judging pass leaves unjudged, as its clause met an effect: a DEFAULT, or
            // a permission over a change, whose outcome it does not know, so that the place and
            // the definitions nested under it there are judged no further; a VALUE, taken to
            // give the value it stands at (what it gave where the write's own field stage ran
            // it), which then no ASSERT judges.
            bool unworked = false;
            bool value_assumed = false;
            // The TYPE check; a session whose views are cut is refused as her view holds it.
            const auto typed = [&](Value v) -> Result<Value> {
                if (!seen_cut) return check(fd, rid.get(), std::move(v), watch);
                Result<Value> r = check(fd, rid.get(), Value(v), watch);
                if (r || !r.error().is(ErrorKind::FieldCheck)) return r;
                return refusal_as_seen(ctx, opt, *rid, defs, fd, path, std::move(v), check, watch);
            };
            if (refs) {
                val = Value(std::move(*refs));
            } else if (!skip) {
                if (val.is_none() && (fresh || fd.default_always)) {
                    const Value* fill = nullptr;
                    if (fd.default_)
                        fill = &*fd.default_;
                    else if (fd.value && fd.value->is_static())
                        fill = &*fd.value;
                    if (fill) {
                        std::optional<Value> got = QVR_TRY(clauses.judge(*fill, val));
                        unworked = !got;
                        if (got) {
                            val = std::move(*got);
                            filled = true;
                        }
                    }
                }
                if (fd.value && !unworked) {
                    val = QVR_TRY(typed(std::move(val)));
                    std::optional<Value> got = QVR_TRY(clauses.judge(*fd.value, val));
                    value_assumed = !got;
                    if (got) {
                        val = std::move(*got);
                        filled = true;
                    }
                }
                if (!unworked) val = QVR_TRY(typed(std::move(val)));
                // An ASSERT that met an effect while judged holds: it changes no value.
                if (fd.assert && !unworked && !value_assumed &&
                    !(val.is_none() && may_be_none(fd))) {
                    const std::optional<Value> ok = QVR_TRY(clauses.judge(*fd.assert, val));
                    if (ok && !ok->is_truthy()) {
                        if (seen_cut)
                            return refusal_as_seen(ctx, opt, *rid, defs, fd, path, std::move(val),
                                                   nullptr, watch);
                        return Error::make(ErrorKind::FieldValue, sql::message_text(*rid),
                                           sql::message_text(val), sql::idiom_detail(fd.name),
                                           fd.assert->to_string());
                    }
                }
            }
            // A refused change is no error: the field keeps its stored value.
            if (!unworked && QVR_TRY(iam::check_perms(limited, iam::Action::Edit))) {
                if (std::holds_alternative<sql::Permission::None>(perm.v)) {
                    val = clauses.old();
                } else if (const auto* s = std::get_if<sql::Permission::Specific>(&perm.v)) {
                    const std::optional<Value> ok =
                        QVR_TRY(clauses.judge(s->cond, val, limited.with_perms(false)));
                    if (!ok) {
                        // Granted or refused alike where nothing changed.
                        unworked = !skip && !val.eq(clauses.old());
                    } else if (!ok->is_truthy()) {
                        val = clauses.old();
                    }
                }
            }
            if (skip) continue;
            if (unworked) {
                absent.add(fd.name, path);
                continue;
            }
            // The keys follow the value the record keeps, after a refused change fell back.
            if (refs_allowed && fd.reference)
                QVR_CHECK(
                    sync_references(ctx, limited, fd, current.value(), *rid, clauses.old(), val));
            if (val.is_none() && may_be_none(fd)) absent.add(fd.name, path);
            // A future the writer gave, which a clause passed on from wherever it stood, is
            // still its own.
            if (filled && note_futures && !writer_gave_future && QVR_TRY(holds_future(val)))
                defined_futures.push_back(path);
            // NONE where the record holds nothing writes nothing: a put would make the objects
            // on the way to the place.
            if (val.is_none() && !value_at(current.value(), path.parts)) continue;
            const bool placing = !val.is_none() && path.parts.size() > 1;
            current.doc.writable_value().put(path.parts, std::move(val));
            if (placing &&
                (!value_at(current.value(), path.parts) || step_met_array(fd.name, path)))
                field_value_unplaced = true;
        }
        if (!fresh && !is_id &&
            (fd.readonly || !std::holds_alternative<sql::Permission::Full>(perm.v)))
            QVR_CHECK(keep_removed({ctx, limited, current, stored.value(), input, *rid, fd, perm,
                                    content_clause, absent, judge_only},
                                   current.doc.writable_value(), walked));
        if (refs_allowed && fd.reference && !fresh)
            QVR_CHECK(
                drop_vanished_references(ctx, limited, fd, stored.value(), current.value(), *rid));
        raising.done();
    }
    return {};
}

}  // namespace engine::doc
