#include <algorithm>

#include "engine/dbs/doc/definitions.hpp"
#include "engine/iam/auth.hpp"
#include "engine/iam/check.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/eval/compute_path.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"

// Views of a record cut down to the fields the session may see, by the SELECT permissions of
// the table's field definitions.

namespace engine::doc {

namespace {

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
bool cuts_fields(const FieldDefs& fds) {
    if (!fds) return false;
    return std::any_of(fds->begin(), fds->end(), [](const sql::DefineFieldStatement& fd) {
        return !std::holds_alternative<sql::Permission::Full>(fd.permissions.select.v);
    });
}

}  // namespace

std::vector<sql::Idiom> expand_paths(const Value& v, const sql::Idiom& name) {
    std::vector<sql::Idiom> out;
    std::vector<sql::Part> prefix;
    expand(v, name.parts, prefix, out);
    return out;
}

Status apply_field_permissions(const std::vector<sql::DefineFieldStatement>& fds, Value& target,
                               const DocumentView& source, const Context& ctx, const Options& opt,
                               bool del_for_none) {
    const sql::CursorDoc cursor = source.cursor();
    std::vector<const sql::Idiom*> refused;
    for (const sql::DefineFieldStatement& fd : fds) {
        const sql::Permission& p = fd.permissions.select;
        if (std::holds_alternative<sql::Permission::Full>(p.v)) continue;
        const auto* specific = std::get_if<sql::Permission::Specific>(&p.v);
        // Expanded against the target as earlier definitions left it.
        const std::vector<sql::Idiom> paths = expand_paths(target, fd.name);
        if (paths.empty()) continue;
        refused.clear();
        if (!specific) {
            for (const sql::Idiom& path : paths) refused.push_back(&path);
        } else {
            // The definition's author limits what its expression may do; `$value` and the
            // current document come from the source, which keeps every field.
            const Options limited = iam::limited_options(opt.with_perms(false), fd.auth_limit);
            for (const sql::Idiom& path : paths) {
                Context child(&ctx);
                child.add_value("value", source.value().pick(path.parts));
                const Value allowed = QVR_TRY(specific->cond.compute(child, limited, &cursor));
                if (!allowed.is_truthy()) refused.push_back(&path);
            }
        }
        // Last first: removing an array element shifts the positions after it, which the
        // other paths of this name still refer to.
        for (auto it = refused.rbegin(); it != refused.rend(); ++it) {
            if (del_for_none && !specific) {
                sql::ContextPathEvaluator ev(ctx, opt, nullptr);
                QVR_CHECK(target.del(ev, (*it)->parts));
            } else {
                target.cut((*it)->parts);
            }
        }
    }
    return {};
}

Result<DocumentView> reduce_by_field_permissions(const Definitions& defs, const Context& ctx,
                                                 const Options& opt, const DocumentView& view) {
    const FieldDefs fds = QVR_TRY(defs.fields(ctx, opt));
    // A large record is copied under the statement's watch.
    sql::Watch watch(ctx);
    Value work = QVR_TRY(view.value().copy_watched(watch));
    if (fds) QVR_CHECK(apply_field_permissions(*fds, work, view, ctx, opt, false));
    DocumentView out;
    out.doc.set(std::move(work));
    out.rid = view.rid;
    out.ir = view.ir;
    return out;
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

Result<bool> views_cut(const Document& doc, const Definitions& defs, const Context& ctx,
                       const Options& opt) {
    if (!doc.record_id) return false;
    if (!QVR_TRY(iam::check_perms(opt, iam::Action::View))) return false;
    return cuts_fields(QVR_TRY(defs.fields(ctx, opt)));
}

Result<bool> Document::views_cut(const Context& ctx, const Options& opt) const {
    return doc::views_cut(*this, CatalogueDefinitions(*this), ctx, opt);
}

Result<bool> Document::compute_reduced_views(const Context& ctx, const Options& opt,
                                             ReducedTarget target) {
    return doc::compute_reduced_views(*this, CatalogueDefinitions(*this), ctx, opt, target);
}

Result<DocumentView> Document::reduce_by_field_permissions(const Context& ctx, const Options& opt,
                                                           const DocumentView& view) const {
    return doc::reduce_by_field_permissions(CatalogueDefinitions(*this), ctx, opt, view);
}

}  // namespace engine::doc
