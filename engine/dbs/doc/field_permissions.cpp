#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/dbs/doc/definitions.hpp"
#include "engine/dbs/doc/hidden_parts.hpp"
#include "engine/iam/auth.hpp"
#include "engine/iam/check.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/eval/compute_path.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/syntax/field_check.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/value/same_form.hpp"
#include "engine/sql/value/value_cast.hpp"

// Views of a record cut down to the fields the session may see, by the SELECT permissions of
// the table's field definitions.

namespace engine::doc {

namespace {

// The value text of a field refusal whose value lies where the session may not see it.
constexpr std::string_view kUnseenValue = "a value the session may not see";

sql::Part index_part(size_t i) {
    return sql::Part{sql::Part::Index{sql::Number(static_cast<int64_t>(i))}};
}

void expand(const Value& v, std::span<const sql::Part> rest, std::vector<sql::Part>& prefix,
            std::vector<sql::Idiom>& out) {
    if (rest.empty()) {
        out.emplace_back(prefix);
        return;
    }
    const sql::Part& step = rest.front();
    const auto next = rest.subspan(1);
    auto descend = [&](sql::Part part, const Value& into, std::span<const sql::Part> r) {
        prefix.push_back(std::move(part));
        expand(into, r, prefix, out);
        prefix.pop_back();
    };
    if (const sql::Object* o = v.object()) {
        if (const auto* f = std::get_if<sql::Part::Field>(&step.v)) {
            if (const Value* member = o->get(f->name)) descend(step, *member, next);
        } else if (std::holds_alternative<sql::Part::All>(step.v)) {
            for (const auto& [key, member] : *o)
                descend(sql::Part{sql::Part::Field{key}}, member, next);
        }
        return;
    }
    const sql::Array* a = v.array();
    if (!a || a->empty()) return;
    const size_t n = a->size();
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, sql::Part::All>) {
                for (size_t i = 0; i < n; ++i) descend(index_part(i), a->items[i], next);
            } else if constexpr (std::is_same_v<S, sql::Part::First>) {
                descend(index_part(0), a->items[0], next);
            } else if constexpr (std::is_same_v<S, sql::Part::Last>) {
                descend(index_part(n - 1), a->items[n - 1], next);
            } else if constexpr (std::is_same_v<S, sql::Part::Index>) {
                if (!s.index.is_int()) return;
                const int64_t i = s.index.int_value();
                if (i >= 0 && static_cast<uint64_t>(i) < n)
                    descend(index_part(static_cast<size_t>(i)), a->items[static_cast<size_t>(i)],
                            next);
            } else if constexpr (std::is_same_v<S, sql::Part::Field>) {
                // A field of an array is that field of each element.
                for (size_t i = 0; i < n; ++i) descend(index_part(i), a->items[i], rest);
            }
        },
        step.v);
}

// Whether a field definition's SELECT permission may keep a field from a view.
bool cuts_fields(const std::vector<sql::DefineFieldStatement>& fds) {
    return std::any_of(fds.begin(), fds.end(), [](const sql::DefineFieldStatement& fd) {
        return !std::holds_alternative<sql::Permission::Full>(fd.permissions.select.v);
    });
}
bool cuts_fields(const FieldDefs& fds) {
    return fds && cuts_fields(*fds);
}

using Step = HiddenParts::Step;
using Node = HiddenParts::Node;

// Concrete paths hold field and index steps alone (expand).
Step step_of(const sql::Part& part) {
    if (const auto* f = std::get_if<sql::Part::Field>(&part.v)) return f->name;
    return static_cast<size_t>(std::get<sql::Part::Index>(part.v).index.int_value());
}

void cut_node(Value& v, const Node& at) {
    if (sql::Object* o = v.object()) {
        for (const auto& [step, node] : at.next) {
            const std::string* key = std::get_if<std::string>(&step);
            if (!key) continue;
            if (node->hidden) {
                (void)o->remove(*key);
            } else if (Value* member = o->get(*key)) {
                cut_node(*member, *node);
            }
        }
        return;
    }
    sql::Array* a = v.array();
    if (!a) return;
    std::vector<Value>& items = a->items;
    // Positions come first in the steps' order, each array's in ascending order.
    std::vector<size_t> gone;
    for (const auto& [step, node] : at.next) {
        const size_t* i = std::get_if<size_t>(&step);
        if (!i) break;
        if (*i >= items.size()) break;
        if (node->hidden)
            gone.push_back(*i);
        else
            cut_node(items[*i], *node);
    }
    if (gone.empty()) return;
    size_t kept = gone.front();
    for (size_t i = gone.front(), g = 0; i < items.size(); ++i) {
        if (g < gone.size() && gone[g] == i) {
            ++g;
            continue;
        }
        items[kept++] = std::move(items[i]);
    }
    items.resize(kept);
}

// An error with nothing to quote, or one that ends the statement: told as it is.
bool quotes_nothing(const Error& err) {
    return err.field_count() == 0 || sql::stops_statement(err);
}

// An error of a definition's code named by the definition alone: what it would quote may be
// what the session may not see.
Error unseen_error(const sql::Thing* rid, const char* what, ErrorField name) {
    return Error(ErrorKind::HiddenValueError,
                 {ErrorField(rid ? sql::message_text(*rid) : std::string()),
                  ErrorField(std::string(what)), std::move(name)});
}

bool through_an_element(const sql::Idiom& path) {
    return std::any_of(path.parts.begin(), path.parts.end(), [](const sql::Part& p) {
        return std::holds_alternative<sql::Part::Index>(p.v);
    });
}

// Which of the refused paths `cut_refused` cuts.
enum class Reach : uint8_t { Every, FieldsOnly };

// Every path that a field definition's SELECT permission refuses the session in `source`. Each
// name is expanded against the record itself, and each path judged by the record's own value
// there, whatever earlier definitions refused; a path under one refused already is gone with
// it and is not judged again. `FieldsOnly` leaves aside the paths through an array's element,
// which name a position in `source` alone.
Result<HiddenParts> refused_parts(const std::vector<sql::DefineFieldStatement>& fds,
                                  const DocumentView& source, const Context& ctx,
                                  const Options& opt, Reach reach) {
    const sql::CursorDoc cursor = source.cursor();
    HiddenParts refused;
    for (const sql::DefineFieldStatement& fd : fds) {
        const sql::Permission& p = fd.permissions.select;
        if (std::holds_alternative<sql::Permission::Full>(p.v)) continue;
        const auto* specific = std::get_if<sql::Permission::Specific>(&p.v);
        const std::vector<sql::Idiom> paths = expand_paths(source.value(), fd.name);
        if (paths.empty()) continue;
        // The definition's author limits what its expression may do.
        std::optional<Options> limited;
        if (specific) limited = iam::limited_options(opt.with_perms(false), fd.auth_limit);
        for (const sql::Idiom& path : paths) {
            if (reach == Reach::FieldsOnly && through_an_element(path)) continue;
            if (refused.covers(path)) continue;
            if (specific) {
                Context child(&ctx);
                child.add_value("value", source.value().pick(path.parts));
                Result<Value> allowed = specific->cond.compute(child, *limited, &cursor);
                // What the condition failed on is the value it was to tell her whether she
                // may see.
                if (!allowed)
                    return quotes_nothing(allowed.error())
                               ? std::move(allowed).error()
                               : unseen_error(source.rid.get(), "field",
                                              sql::idiom_detail(fd.name));
                if (allowed->is_truthy()) continue;
            }
            refused.hide(path);
        }
    }
    return refused;
}

Status cut_refused(const std::vector<sql::DefineFieldStatement>& fds, Value& target,
                   const DocumentView& source, const Context& ctx, const Options& opt,
                   Reach reach) {
    const HiddenParts refused = QVR_TRY(refused_parts(fds, source, ctx, opt, reach));
    refused.cut(target);
    return {};
}

}  // namespace

bool HiddenParts::covers(const sql::Idiom& path) const {
    const Node* at = &root_;
    for (const sql::Part& part : path.parts) {
        const auto it = at->next.find(step_of(part));
        if (it == at->next.end()) return false;
        at = it->second.get();
        if (at->hidden) return true;
    }
    return false;
}

void HiddenParts::hide(const sql::Idiom& path) {
    Node* at = &root_;
    for (const sql::Part& part : path.parts) {
        std::unique_ptr<Node>& next = at->next[step_of(part)];
        if (!next) next = std::make_unique<Node>();
        at = next.get();
    }
    at->hidden = true;
    // What lies under it goes with it.
    at->next.clear();
}

void HiddenParts::cut_under(Value& v, const Node& at) {
    cut_node(v, at);
}

void HiddenParts::cut(Value& v) const {
    if (!empty()) cut_node(v, root_);
}

bool HiddenParts::cut_below(const sql::Idiom& path, Value& v) const {
    const Node* at = &root_;
    for (const sql::Part& part : path.parts) {
        // A step that names no field or position is taken as hidden: nothing is shown.
        if (!std::holds_alternative<sql::Part::Field>(part.v) &&
            !std::holds_alternative<sql::Part::Index>(part.v))
            return false;
        const auto it = at->next.find(step_of(part));
        if (it == at->next.end()) return true;
        at = it->second.get();
        if (at->hidden) return false;
    }
    cut_node(v, *at);
    return true;
}

std::vector<sql::Idiom> expand_paths(const Value& v, const sql::Idiom& name) {
    std::vector<sql::Idiom> out;
    std::vector<sql::Part> prefix;
    expand(v, name.parts, prefix, out);
    return out;
}

Result<DocumentView> reduce_by_field_permissions(const Definitions& defs, const Context& ctx,
                                                 const Options& opt, const DocumentView& view) {
    const FieldDefs fds = QVR_TRY(defs.fields(ctx, opt));
    // A large record is copied under the statement's watch.
    sql::Watch watch(ctx);
    Value work = QVR_TRY(view.value().copy_watched(watch));
    if (fds) QVR_CHECK(cut_refused(*fds, work, view, ctx, opt, Reach::Every));
    DocumentView out;
    out.doc.set(std::move(work));
    out.rid = view.rid;
    out.ir = view.ir;
    return out;
}

Status cut_refused_fields(const Definitions& defs, const Context& ctx, const Options& opt,
                          const DocumentView& source, Value& out) {
    const FieldDefs fds = QVR_TRY(defs.fields(ctx, opt));
    if (!cuts_fields(fds)) return {};
    return cut_refused(*fds, out, source, ctx, opt, Reach::FieldsOnly);
}

Result<bool> compute_reduced_views(Document& doc, const Definitions& defs, const Context& ctx,
                                   const Options& opt, ReducedTarget target) {
    if (!doc.record_id) return false;
    if (!QVR_TRY(iam::check_perms(opt, iam::Action::View))) return false;
    if (target != ReducedTarget::Current)
        doc.stored_reduced = QVR_TRY(reduce_by_field_permissions(defs, ctx, opt, doc.stored));
    if (target != ReducedTarget::Stored)
        doc.current_reduced = QVR_TRY(reduce_by_field_permissions(defs, ctx, opt, doc.current));
    return true;
}

Result<std::optional<HiddenParts>> reduce_current_view(Document& doc, const Definitions& defs,
                                                       const Context& ctx, const Options& opt) {
    if (!doc.record_id) return std::nullopt;
    if (!QVR_TRY(iam::check_perms(opt, iam::Action::View))) return std::nullopt;
    const FieldDefs fds = QVR_TRY(defs.fields(ctx, opt));
    if (!cuts_fields(fds)) return std::nullopt;
    HiddenParts hidden = QVR_TRY(refused_parts(*fds, doc.current, ctx, opt, Reach::Every));
    sql::Watch watch(ctx);
    Value work = QVR_TRY(doc.current.value().copy_watched(watch));
    hidden.cut(work);
    DocumentView out;
    out.doc.set(std::move(work));
    out.rid = doc.current.rid;
    out.ir = doc.current.ir;
    doc.current_reduced = std::move(out);
    return std::optional<HiddenParts>(std::move(hidden));
}

Result<bool> views_cut(const Document& doc, const Definitions& defs, const Context& ctx,
                       const Options& opt) {
    if (!doc.record_id) return false;
    if (!QVR_TRY(iam::check_perms(opt, iam::Action::View))) return false;
    return cuts_fields(QVR_TRY(defs.fields(ctx, opt)));
}

Result<bool> Document::views_cut_by(const Options& opt,
                                    const std::vector<sql::DefineFieldStatement>& defs) const {
    if (!record_id) return false;
    if (!QVR_TRY(iam::check_perms(opt, iam::Action::View))) return false;
    return cuts_fields(defs);
}

Error Document::refusal_as_seen(const Context& ctx, const Options& opt, const sql::Thing& rid,
                                const std::vector<sql::DefineFieldStatement>& defs,
                                const sql::DefineFieldStatement& fd, const sql::Idiom& path,
                                Value v, FieldTypeCheck check, sql::Watch& watch) const {
    // Her view of the record the refused write would leave, judged as every view of it is.
    DocumentView candidate;
    Result<Value> work = current.value().copy_watched(watch);
    if (!work) return std::move(work).error();
    work->put(path.parts, v);
    candidate.doc.set(std::move(*work));
    candidate.rid = current.rid;
    candidate.ir = current.ir;
    Result<HiddenParts> hidden = refused_parts(defs, candidate, ctx, opt, Reach::Every);
    if (!hidden) return std::move(hidden).error();
    // Where her view holds nothing at the place, the refusal names the field alone.
    const bool shown = hidden->cut_below(path, v);
    std::string text = shown ? sql::message_text(v) : std::string(kUnseenValue);
    if (!check)
        return Error::make(ErrorKind::FieldValue, sql::message_text(rid), std::move(text),
                           sql::idiom_detail(fd.name), fd.assert->to_string());
    if (shown) {
        // What the type finds wrong in the part she sees, where it finds anything there.
        Result<Value> again = check(fd, &rid, std::move(v), watch);
        if (!again) return std::move(again).error();
    }
    return sql::field_check(fd, rid, std::move(text));
}

RaisingScope::~RaisingScope() {
    if (!what_) return;
    doc_.raised_by =
        RaisedBy{what_, field_ ? ErrorField(sql::idiom_detail(*field_)) : ErrorField(*name_)};
}

namespace {

// A refusal the record's own field stage made in the words of her view, which quotes nothing
// hidden from her.
bool refused_as_seen(const Error& err, const sql::Thing& rid) {
    return (err.is(ErrorKind::FieldCheck) || err.is(ErrorKind::FieldValue) ||
            err.is(ErrorKind::FieldReadonly) || err.is(ErrorKind::HiddenFieldChange)) &&
           err.text(0) == sql::message_text(rid);
}

// Whether the table's SELECT permission keeps the record from the session in one of `views`,
// those the failing code may have read.
Result<bool> record_hidden(const Document& doc, const Context& ctx, const Options& opt,
                           std::initializer_list<const DocumentView*> views) {
    // A record not yet stored, of a table perhaps not yet defined, hides nothing.
    if (std::all_of(views.begin(), views.end(),
                    [](const DocumentView* view) { return view->value().is_none(); }))
        return false;
    const Shared<sql::DefineTableStatement> tb = QVR_TRY(doc.table_def(ctx, opt));
    const sql::Permission& p = tb->permissions.select;
    if (std::holds_alternative<sql::Permission::Full>(p.v)) return false;
    for (const DocumentView* view : views) {
        if (view->value().is_none()) continue;
        if (!QVR_TRY(permission_allows(p, ctx, opt, *view))) return true;
    }
    return false;
}

// What the statement did to the stored record its own clauses failed on, which names that
// failure: a write of a stored record updates it, whichever statement wrote it.
std::string_view action_on_stored(StatementKind kind) {
    if (kind == StatementKind::Select) return "SELECT";
    if (kind == StatementKind::Delete) return "DELETE";
    return "UPDATE";
}

}  // namespace

Error Document::error_as_seen(const Context& ctx, const Options& given, Error err,
                              StatementKind kind) const {
    // Errors that quote nothing, and every error of a statement not on a record, leave at once.
    if (!record_id || quotes_nothing(err)) return err;
    const bool unique = err.is(ErrorKind::IndexExists) && !raised_by;
    // The statement's own clauses failed (her WHERE, data clause or RETURN), or one of the
    // pipeline's checks: they read the record as stored and her view of what she wrote.
    const bool own = !raised_by && !unique;
    // Code that writes for her with its checks off tells her what her own write would.
    const Options opt = given.errors_as_bound() ? given.with_perms(true) : given;
    const auto cut = [&] {
        if (unique)
            return Error(ErrorKind::IndexExists,
                         {err.field(0), err.field(1), ErrorField(std::string(kUnseenValue))});
        if (own)
            return unseen_error(record_id.get(), "statement",
                                ErrorField(std::string(action_on_stored(kind))));
        return unseen_error(record_id.get(), raised_by->what, raised_by->name);
    };
    // Root's, owners' and editors' errors leave here.
    Result<bool> bound = iam::check_perms(opt, iam::Action::View);
    if (!bound) return cut();
    if (!*bound) return err;
    // A record she may not select hides all of it, and so does one whose SELECT permission
    // fails on it: what the condition failed on is what it was to decide she may not see. The
    // statement's own clauses read the record as stored and what she wrote of it alone.
    Result<bool> whole_hidden = own ? record_hidden(*this, ctx, opt, {&stored})
                                    : record_hidden(*this, ctx, opt, {&stored, &current});
    if (!whole_hidden || *whole_hidden) return cut();
    if (own || refused_as_seen(err, *record_id)) return err;
    Result<FieldDefs> fds = field_defs(ctx, opt);
    if (!fds) return cut();
    if (!cuts_fields(*fds)) return err;
    // Her views before and after the write: the code may have read either.
    Result<HiddenParts> after = refused_parts(**fds, current, ctx, opt, Reach::Every);
    if (!after) return cut();
    if (unique) {
        // The refusal quotes what the index takes from the record: as it is where the index
        // takes the same from her view of it.
        Result<std::shared_ptr<const std::vector<sql::DefineIndexStatement>>> defs =
            index_defs(ctx, opt);
        if (!defs) return cut();
        for (const sql::DefineIndexStatement& def : **defs) {
            if (sql::fmt::escaped_ident(def.name) != err.text(1)) continue;
            Value seen = current.value();
            after->cut(seen);
            Result<std::optional<std::vector<Value>>> whole =
                index_values(ctx, opt, def, current.value());
            Result<std::optional<std::vector<Value>>> hers = index_values(ctx, opt, def, seen);
            if (!whole || !hers || !*whole || !*hers || (*whole)->size() != (*hers)->size())
                return cut();
            for (size_t i = 0; i < (*whole)->size(); ++i)
                if (!sql::same_form((**whole)[i], (**hers)[i])) return cut();
            return err;
        }
        return cut();
    }
    if (!after->empty()) return cut();
    Result<HiddenParts> before = refused_parts(**fds, stored, ctx, opt, Reach::Every);
    if (!before || !before->empty()) return cut();
    return err;
}

Result<bool> Document::views_cut(const Context& ctx, const Options& opt) const {
    return doc::views_cut(*this, CatalogueDefinitions(*this), ctx, opt);
}

Result<bool> Document::compute_reduced_views(const Context& ctx, const Options& opt,
                                             ReducedTarget target) {
    return doc::compute_reduced_views(*this, CatalogueDefinitions(*this), ctx, opt, target);
}

Result<std::optional<HiddenParts>> Document::reduce_current_view(const Context& ctx,
                                                                 const Options& opt) {
    return doc::reduce_current_view(*this, CatalogueDefinitions(*this), ctx, opt);
}

Result<DocumentView> Document::reduce_by_field_permissions(const Context& ctx, const Options& opt,
                                                           const DocumentView& view) const {
    return doc::reduce_by_field_permissions(CatalogueDefinitions(*this), ctx, opt, view);
}

}  // namespace engine::doc
