// The next storage version's syntax for DEFINE statements and stored definitions: schema
// definitions, permissions, access methods, API endpoints and configurations.

#include <string_view>
#include <variant>

#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/fmt.hpp"
#include "engine/sql/render/next_detail.hpp"
#include "engine/sql/render/next_version.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/render/render_detail.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql::next_version {

using detail::join;
using detail::join_values;
using detail::OriginWords;
using detail::raise;
using detail::SavedFlags;
using render_detail::Overloaded;

namespace {

// Writes DEFINE statements by appending text straight to the formatter, so the order of the calls
// is the order of the clauses in the output. write_define picks a writer by the variant held; for
// functions, params, tables, fields and events a write_stored_ function first pushes origin words,
// then hands over to its write_define_ counterpart. Origin words and position flags live in the
// formatter's next-version state and are changed through scope objects that undo themselves, so
// nested writers see the context of their place. That state must exist on the formatter before
// these writers run.
template <typename S>
void head(std::string_view keyword, const S& s, fmt::Formatter& f) {
    // The text ends without a blank, as in "DEFINE TABLE IF NOT EXISTS", so each caller opens what
    // follows with its own: " fn::", " $" or a plain blank.
    f.write_str(keyword);
    if (s.if_not_exists) f.write_str(" IF NOT EXISTS");
    if (s.overwrite) f.write_str(" OVERWRITE");
}

// The blank belongs to the keyword, so an absent comment leaves nothing behind and callers need no
// check of their own. A comment that is present but empty is still written, as quoted text.
void comment(const std::optional<Strand>& c, fmt::Formatter& f) {
    if (!c) return;
    f.write_str(" COMMENT ");
    fmt::quote_text(*c, f);
}

// Arguments a and b come out as "$a:" and its kind, a comma, then "$b:" and its kind. An empty
// list writes nothing, which leaves "()" in the function's header.
void write_kind_args(const std::vector<std::pair<Ident, Kind>>& args, fmt::Formatter& f) {
    join(args, ",", f, [](const auto& arg, fmt::Formatter& f) {
        f.write_char('$');
        fmt::escape_ident(arg.first, f);
        f.write(':', arg.second);
    });
}

void write_define_function(const DefineFunctionStatement& s, fmt::Formatter& f) {
    head("DEFINE FUNCTION", s, f);
    f.write_str(" fn::");
    render_detail::write_function_path(s.name, f);
    f.write_char('(');
    write_kind_args(s.args, f);
    f.write_char(')');
    // The return kind stands between the argument list and the body and is dropped whole when the
    // function declares none; the block then opens right after the parenthesis.
    if (s.returns) f.write("-> ", *s.returns);
    write_block(s.block, f);
    comment(s.comment, f);
    f.write_str(" PERMISSIONS ");
    detail::write_permission(s.permissions, f);
}

void write_define_param(const DefineParamStatement& s, fmt::Formatter& f) {
    head("DEFINE PARAM", s, f);
    f.write_str(" $");
    fmt::escape_ident(s.name, f);
    f.write_str(" VALUE ");
    // The value is the data the definition computed: a Table in it is written as the call
    // that makes it, since a bare name would read back as a field path.
    const bool data = f.record_data();
    {
        // Both stored-position flags are cleared for the value alone. The inner braces end this
        // scope early, so the WHERE of a specific permission further down is written with the
        // caller's flags again.
        SavedFlags saved(f);
        saved.walk().future_stored = false;
        saved.walk().closure_stored = false;
        f.set_record_data(true);
        write_value(s.value, f);
    }
    // SavedFlags covers the three position flags but not this setting, so the value read
    // beforehand is put back by hand.
    f.set_record_data(data);
    comment(s.comment, f);
    f.write_str(" PERMISSIONS ");
    detail::write_permission(s.permissions, f);
}

void write_define_table(const DefineTableStatement& s, fmt::Formatter& f) {
    head("DEFINE TABLE", s, f);
    f.write_char(' ');
    fmt::escape_ident(s.name, f);
    f.write(" TYPE ", s.kind);
    // Kept, so that the table still drops what is written to it.
    if (s.drop) f.write_str(" DROP");
    f.write_str(s.full ? " SCHEMAFULL" : " SCHEMALESS");
    comment(s.comment, f);
    // The origin word "view" lasts for this block alone. The permissions further down therefore
    // add their word after the table's own, not after "view".
    if (s.view) {
        OriginWords words(f);
        words.add(Value("view"));
        f.write_str(" AS SELECT ");
        write_fields(s.view->expr, f);
        f.write_str(" FROM ");
        join(s.view->what.items, ",", f,
             [](const Table& t, fmt::Formatter& f) { fmt::escape_ident(t.name, f); });
        if (s.view->cond) {
            f.write_str(" WHERE ");
            write_value(s.view->cond->value, f);
        }
        if (s.view->group) {
            // A group clause that is present but has no items means one group over everything.
            // Running it through the list branch would leave " GROUP BY " with no fields after it.
            if (s.view->group->items.empty()) {
                f.write_str(" GROUP ALL");
            } else {
                f.write_str(" GROUP BY ");
                join(s.view->group->items, ",", f,
                     [](const Group& g, fmt::Formatter& f) { write_idiom(g.idiom, f); });
            }
        }
    }
    if (s.changefeed) f.write(' ', *s.changefeed);
    // Kept, so that the table still guards its records as it did.
    OriginWords words(f);
    words.add(Value("permissions"));
    // For a table named person the origin now ends in "table", "person", "permissions", and
    // write_permissions adds the action, such as "select", while it writes that rule.
    detail::write_permissions(s.permissions, f);
}

void write_define_event(const DefineEventStatement& s, fmt::Formatter& f) {
    head("DEFINE EVENT", s, f);
    f.write_char(' ');
    fmt::escape_ident(s.name, f);
    f.write_str(" ON ");
    fmt::escape_ident(s.what, f);
    f.write_str(" WHEN ");
    write_value(s.when, f);
    // A THEN without actions would not read back.
    if (!s.then.items.empty()) {
        f.write_str(" THEN ");
        join_values(s.then.items, ", ", f);
    }
    comment(s.comment, f);
}

// A field's value seen through the parentheses around it.
const Value& unwrapped(const Value& v) {
    // Walks inward one subquery at a time and stops at the first value that is not a subquery, or
    // at a subquery that holds a statement. A future in two pairs of parentheses takes two steps.
    // The result refers into the argument, so it must not outlive it.
    const Value* x = &v;
    while (const auto* s = x->get_if<Box<Subquery>>()) {
        const auto* inner = std::get_if<Value>(&(*s)->v);
        if (!inner) break;
        x = inner;
    }
    return *x;
}

void write_define_field(const DefineFieldStatement& s, fmt::Formatter& f) {
    head("DEFINE FIELD", s, f);
    f.write_char(' ');
    write_idiom(s.name, f);
    f.write_str(" ON ");
    fmt::escape_ident(s.what, f);
    if (s.flex) f.write_str(" FLEXIBLE");
    if (s.kind) f.write(" TYPE ", *s.kind);
    if (s.default_) {
        f.write_str(" DEFAULT");
        if (s.default_always) f.write_str(" ALWAYS");
        f.write_char(' ');
        write_value(*s.default_, f);
    }
    if (s.readonly) f.write_str(" READONLY");
    // A future becomes a COMPUTED clause and anything else stays a VALUE clause. The origin word
    // and the flags set here end with this block, so ASSERT and the permissions do not inherit
    // them.
    if (s.value) {
        OriginWords words(f);
        words.add(Value("value"));
        SavedFlags saved(f);
        // Looking through the parentheses matters because a future wrapped in them must also take
        // the COMPUTED branch.
        const Value& inner = unwrapped(*s.value);
        if (const auto* fu = inner.get_if<Box<Future>>()) {
            saved.walk().future_stored = false;
            f.write_str(" COMPUTED ");
            // The future's block is written directly: the parentheses and the future around it are
            // gone, as the keyword now carries that meaning.
            write_block((*fu)->block, f);
        } else {
            saved.walk().future_stored = true;
            f.write_str(" VALUE ");
            // Writes the original value rather than the unwrapped one, so the parentheses of an
            // ordinary expression are kept.
            write_value(*s.value, f);
        }
    }
    if (s.assert) {
        f.write_str(" ASSERT ");
        write_value(*s.assert, f);
    }
    if (s.reference) {
        f.write_str(" REFERENCE ON DELETE ");
        std::visit(Overloaded{
                       [&](const ReferenceDeleteStrategy::Reject&) { f.write_str("REJECT"); },
                       [&](const ReferenceDeleteStrategy::Ignore&) { f.write_str("IGNORE"); },
                       [&](const ReferenceDeleteStrategy::Cascade&) { f.write_str("CASCADE"); },
                       [&](const ReferenceDeleteStrategy::Unset&) { f.write_str("UNSET"); },
                       [&](const ReferenceDeleteStrategy::Custom& c) {
                           f.write_str("THEN ");
                           write_value(c.value, f);
                       },
                   },
                   s.reference->on_delete.v);
    }
    comment(s.comment, f);
    OriginWords words(f);
    words.add(Value("permissions"));
    detail::write_permissions(s.permissions, f);
}

// One setting other than 100 is enough: with doc_ids_cache at 50 and the other seven at 100 the
// result is true. These eight settings are not written in the new clause, so the result decides
// whether their loss is reported.
bool tuned(const SearchParams& p) {
    for (uint32_t v : {p.doc_ids_order, p.doc_lengths_order, p.postings_order, p.terms_order,
                       p.doc_ids_cache, p.doc_lengths_cache, p.postings_cache, p.terms_cache})
        if (v != 100) return true;
    return false;
}

void write_define_index(const DefineIndexStatement& s, fmt::Formatter& f) {
    head("DEFINE INDEX", s, f);
    f.write_char(' ');
    fmt::escape_ident(s.name, f);
    f.write_str(" ON ");
    fmt::escape_ident(s.what, f);
    f.write_str(" FIELDS ");
    join(s.cols.items, ", ", f, [](const Idiom& i, fmt::Formatter& f) { write_idiom(i, f); });
    // A plain index needs no words after its fields, and a search index is rewritten under its new
    // keyword. Other kinds fall to the generic case, which writes the index as the ordinary
    // rendering does.
    std::visit(Overloaded{
                   [&](const Index::Idx&) {},
                   [&](const SearchParams& p) {
                       // Taken before the clause is written, because the finding marks the text
                       // from this offset to the end at the time of the call. It thus covers the
                       // clause from " FULLTEXT" on, and not the COMMENT that follows.
                       const size_t from = f.size();
                       f.write_str(" FULLTEXT ANALYZER ");
                       fmt::escape_plain_ident(p.az, f);
                       f.write(' ', p.sc);
                       if (p.hl) f.write_str(" HIGHLIGHTS");
                       if (tuned(p))
                           raise(f, from, IssueKind::SearchIndex, IssueSeverity::UnlikelyBreak,
                                 "The `SEARCH` index has been renamed to `FULLTEXT` and some of "
                                 "it's parameters have been removed");
                   },
                   [&](const auto&) { f.write(' ', s.index); },
               },
               s.index.v);
    comment(s.comment, f);
    if (s.concurrently) f.write_str(" CONCURRENTLY");
}

// Writes how tokens are verified, either by a key set's URL or by an algorithm and key, and then
// the issuer key if there is one. It opens without a blank, so callers end their own keyword with
// one.
void write_jwt(const JwtAccess& j, fmt::Formatter& f) {
    std::visit(Overloaded{
                   [&](const JwtAccessVerifyJwks& k) {
                       f.write_str("URL ");
                       fmt::quote_text(k.url, f);
                   },
                   [&](const JwtAccessVerifyKey& k) {
                       f.write("ALGORITHM ", k.alg, " KEY ");
                       fmt::quote_text(k.key, f);
                   },
               },
               j.verify.v);
    if (j.issue) {
        f.write_str(" WITH ISSUER KEY ");
        fmt::quote_text(j.issue->key, f);
    }
}

void write_define_config(const DefineConfigStatement& s, fmt::Formatter& f) {
    f.write_str("DEFINE CONFIG ");
    if (s.if_not_exists) f.write_str(" IF NOT EXISTS ");
    if (s.overwrite) f.write_str(" OVERWRITE ");
    std::visit(Overloaded{
                   [&](const ApiConfig& c) { write_api_config(c, f); },
                   [&](const GraphQLConfig& g) {
                       f.write(" GRAPHQL TABLES ", g.tables, " FUNCTIONS ", g.functions);
                   },
               },
               s.inner.v);
}

void write_define_api(const DefineApiStatement& s, fmt::Formatter& f) {
    f.write_str("DEFINE API ");
    if (s.if_not_exists) f.write_str(" IF NOT EXISTS ");
    if (s.overwrite) f.write_str(" OVERWRITE ");
    write_value(s.path, f);
    // The "any" section appears when there is something to put in it. With a fallback and no
    // config it reads " FOR any THEN " and the fallback; with neither, the method actions follow
    // the path directly.
    if (s.config || s.fallback) {
        f.write_str(" FOR any");
        if (s.config) {
            f.write_char(' ');
            write_api_config(*s.config, f);
        }
        if (s.fallback) {
            f.write_str(" THEN ");
            write_value(*s.fallback, f);
        }
    }
    for (const ApiAction& a : s.actions) {
        f.write_char(' ');
        write_api_action(a, f);
    }
}

}  // namespace

// Opens without a blank and without the PERMISSIONS keyword, so the same text serves after a
// single " PERMISSIONS " and after each " FOR " of a table's or field's rules.
void detail::write_permission(const Permission& p, fmt::Formatter& f) {
    std::visit(Overloaded{
                   [&](const Permission::None&) { f.write_str("NONE"); },
                   [&](const Permission::Full&) { f.write_str("FULL"); },
                   [&](const Permission::Specific& s) {
                       f.write_str("WHERE ");
                       write_value(s.cond, f);
                   },
               },
               p.v);
}

void detail::write_permissions(const Permissions& p, fmt::Formatter& f) {
    f.write_str(" PERMISSIONS");
    // A true result means the helper has already finished the clause, so nothing may be added.
    // Otherwise the four actions are spelled out one by one.
    if (render_detail::write_uniform_permissions(p, f)) return;
    // This array and kWords are read with the same index, so their orders must match: a swap in
    // one of them would put the select rule under the word "create".
    const Permission* in_order[4] = {&p.create, &p.select, &p.update, &p.delete_};
    static constexpr std::string_view kWords[4] = {"create", "select", "update", "delete"};
    for (size_t i = 0; i < 4; ++i) {
        f.write(" FOR ", kWords[i], ' ');
        // Declared inside the loop so that the action's word is removed before the next one is
        // added; otherwise "create" would still stand in front of "select".
        OriginWords words(f);
        words.add(Value(Strand(kWords[i])));
        write_permission(*in_order[i], f);
    }
}

// The generic case takes whatever has no case of its own. A new DEFINE kind therefore compiles
// without a change here and is written in the ordinary syntax, so one whose syntax differs needs
// its own case.
void write_define(const DefineStatement& s, fmt::Formatter& f) {
    std::visit(Overloaded{
                   [&](const DefineFunctionStatement& x) { write_stored_function(x, f); },
                   [&](const DefineParamStatement& x) { write_stored_param(x, f); },
                   [&](const DefineTableStatement& x) { write_stored_table(x, f); },
                   [&](const DefineEventStatement& x) { write_stored_event(x, f); },
                   [&](const DefineFieldStatement& x) { write_stored_field(x, f); },
                   [&](const DefineIndexStatement& x) { write_stored_index(x, f); },
                   [&](const DefineAccessStatement& x) { write_define_access(x, f); },
                   [&](const DefineConfigStatement& x) { write_define_config(x, f); },
                   [&](const DefineApiStatement& x) { write_define_api(x, f); },
                   // Namespaces, databases, analyzers, users and models read the same in both.
                   [&](const auto& x) { display(x, f); },
               },
               s.v);
}

void write_stored_function(const DefineFunctionStatement& s, fmt::Formatter& f) {
    // The words must stay in scope for the whole call below, since writers nested in the
    // function's body and permissions work with the same origin list.
    OriginWords words(f);
    words.add(Value("function")).add(Value(Strand(s.name)));
    write_define_function(s, f);
}

void write_stored_param(const DefineParamStatement& s, fmt::Formatter& f) {
    OriginWords words(f);
    words.add(Value("param"));
    write_define_param(s, f);
}

void write_stored_table(const DefineTableStatement& s, fmt::Formatter& f) {
    OriginWords words(f);
    words.add(Value("table")).add(Value(Strand(s.name)));
    write_define_table(s, f);
}

void write_stored_field(const DefineFieldStatement& s, fmt::Formatter& f) {
    OriginWords words(f);
    // A field is placed by its table as well as its own name, giving "table", the table's name,
    // "field" and the field's path as text. The value and permission writers append to these four.
    words.add(Value("table"))
        .add(Value(Strand(s.what)))
        .add(Value("field"))
        .add(Value(to_text(s.name)));
    write_define_field(s, f);
}

void write_stored_event(const DefineEventStatement& s, fmt::Formatter& f) {
    OriginWords words(f);
    words.add(Value("event")).add(Value(Strand(s.name)));
    write_define_event(s, f);
}

void write_stored_index(const DefineIndexStatement& s, fmt::Formatter& f) {
    write_define_index(s, f);
}

void write_define_access(const DefineAccessStatement& s, fmt::Formatter& f) {
    f.write_str("DEFINE ACCESS ");
    if (s.if_not_exists) f.write_str(" IF NOT EXISTS ");
    if (s.overwrite) f.write_str(" OVERWRITE ");
    f.write_char(' ');
    fmt::escape_ident(s.name, f);
    f.write(" ON ", s.base, " TYPE ");
    std::visit(Overloaded{
                   [&](const RecordAccess& r) {
                       f.write_str("RECORD");
                       if (r.signup) {
                           f.write_str(" SIGNUP ");
                           write_value(*r.signup, f);
                       }
                       if (r.signin) {
                           f.write_str(" SIGNIN ");
                           write_value(*r.signin, f);
                       }
                       // The bearer part shows up as this one flag, and its other contents are not
                       // written.
                       if (r.bearer) f.write_str(" WITH REFRESH");
                       f.write_str(" WITH JWT ");
                       write_jwt(r.jwt, f);
                   },
                   [&](const JwtAccess& j) {
                       f.write_str("JWT ");
                       write_jwt(j, f);
                   },
                   [&](const BearerAccess& b) {
                       f.write_str(b.subject == BearerAccessSubject::User ? "BEARER FOR USER"
                                                                          : "BEARER FOR RECORD");
                   },
               },
               s.kind.v);
    // The clause is shared by the access kinds, so it comes after the visit, ahead of the
    // lifetimes.
    if (s.authenticate) {
        f.write_str(" AUTHENTICATE ");
        write_value(*s.authenticate, f);
    }
    render_detail::write_access_lifetimes(s, f);
}

// Two methods share one action as "FOR " with both names joined by a comma, then the optional
// config, then THEN and the handler. The caller writes the blank in front.
void write_api_action(const ApiAction& a, fmt::Formatter& f) {
    f.write_str("FOR ");
    join(a.methods, ",", f, [](Method m, fmt::Formatter& f) { display(m, f); });
    if (a.config) {
        f.write_char(' ');
        write_api_config(*a.config, f);
    }
    f.write_str(" THEN ");
    write_value(a.action, f);
}

// Starts at "API" with no blank before it, since callers write one ahead. With neither middleware
// nor permissions the bare word is the whole output.
void write_api_config(const ApiConfig& c, fmt::Formatter& f) {
    f.write_str("API");
    if (c.middleware) {
        f.write_str(" MIDDLEWARE ");
        // Each middleware is a pair of function path and arguments, written as a call. The
        // parentheses stay even when the arguments are empty.
        join(c.middleware->items, ", ", f, [](const auto& m, fmt::Formatter& f) {
            render_detail::write_function_path(m.first, f);
            f.write_char('(');
            join_values(m.second, ", ", f);
            f.write_char(')');
        });
    }
    if (c.permissions) {
        f.write_str(" PERMISSIONS ");
        detail::write_permission(*c.permissions, f);
    }
}

}  // namespace engine::sql::next_version
