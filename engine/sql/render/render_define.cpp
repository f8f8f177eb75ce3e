// Query text of the DEFINE statements, with their index, analyzer and access parameters.

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/fmt.hpp"
#include "engine/sql/render/next_version.hpp"
#include "engine/sql/render/redact.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/render/render_detail.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/value_text.hpp"

namespace engine::sql {

using render_detail::clause;
using render_detail::comment;
using render_detail::Escaped;
using render_detail::flag;
using render_detail::join;
using render_detail::Overloaded;
using render_detail::Quoted;

namespace {

// DEFINE KIND [IF NOT EXISTS] [OVERWRITE].
template <typename S>
void define_head(std::string_view words, const S& s, fmt::Formatter& f) {
    // The words carry both DEFINE and the kind, and each flag text brings its own leading blank.
    // The head therefore ends without a trailing blank, and callers start their next piece with
    // one: a namespace with if_not_exists set gives "DEFINE NAMESPACE IF NOT EXISTS" and then "
    // name".
    f.write_str(words);
    flag(s.if_not_exists, " IF NOT EXISTS", f);
    flag(s.overwrite, " OVERWRITE", f);
}

// Permissions after a blank, or on a new, deeper line when pretty.
template <typename Write>
void permission_tail(fmt::Formatter& f, Write write) {
    // The guard is declared outside the branch so that it outlives it: the deeper indent has to
    // last until write() has finished and ends when this function returns.
    std::optional<fmt::PrettyIndent> indent;
    if (fmt::is_pretty())
        indent.emplace();
    else
        f.write_char(' ');
    write();
}

// For statements that hold one Permission. It adds the PERMISSIONS keyword itself, while tables
// and fields hand permission_tail their own display functions and get no keyword from here.
void single_permission_tail(const Permission& p, fmt::Formatter& f) {
    permission_tail(f, [&] { f.write("PERMISSIONS ", p); });
}

// An absent duration is spelled out as NONE instead of being left away, so the FOR keyword a
// caller has just written is always followed by a value.
void write_duration_or_none(const std::optional<Duration>& d, fmt::Formatter& f) {
    if (d)
        display(*d, f);
    else
        f.write_str("NONE");
}

// BM25 parameters in the shortest text that reads back as the same 32-bit float. The
// standard conversion gives it under every compiler (the formatting library's float path
// drops the fraction when built with clang).
void write_float32(float v, fmt::Formatter& f) {
    // The shortest text of a 32-bit float is far below 64 characters, so the conversion cannot run
    // out of room. to_chars writes no terminating zero, which is why the length is taken from the
    // returned end pointer: 0.75 fills four characters and gives a view of length 4.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    f.write_str(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// Role names are shown in upper case, as the roles are spelled in the language.
void write_role(const Ident& role, fmt::Formatter& f) {
    // The name is escaped first and upper-cased afterwards, so letters inside a quoted name change
    // as well. A role held as "owner" comes out as OWNER.
    std::string text = fmt::escaped_ident(role);
    // Only the ASCII letters a to z are shifted. The bytes of a multi-byte UTF-8 character lie
    // outside that range and pass through unchanged, which a locale-dependent conversion would not
    // promise.
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    f.write_str(text);
}

// Writes what follows the path of DEFINE API: first the "FOR any" part with the shared
// configuration and the fallback, then one FOR per action with its methods. The two indent guards,
// outer and inner, give the nesting, so their scopes decide the layout.
void write_api_block(const DefineApiStatement& s, fmt::Formatter& f) {
    // A pretty rendering puts each FOR on its own line under the path and each configuration
    // and THEN clause one level deeper; compact text separates the same pieces by a blank, so
    // that no keyword runs into the text before it.
    const bool p = fmt::is_pretty();
    // Shared by the fallback and the actions. The after_config argument matters only in pretty
    // text, where a THEN that follows a configuration clause must first be separated from it as a
    // new item; without a configuration it is the first item under its FOR.
    auto then = [&](const Value& v, bool after_config) {
        if (!p) {
            f.write(" THEN ", v);
            return;
        }
        if (after_config) fmt::pretty_sequence_item();
        f.write("THEN ", v);
    };
    // Held to the end of the function, so "FOR any" and the FOR of each action sit at the same
    // depth.
    auto outer = fmt::pretty_indent();
    // Either part alone is enough to need "FOR any": a fallback without configuration still writes
    // it, followed directly by THEN. With neither, the text goes straight on to the actions.
    if (s.config || s.fallback) {
        f.write_str(p ? "FOR any" : " FOR any");
        auto inner = fmt::pretty_indent();
        if (s.config) display_api_config_clause(*s.config, f, !p);
        if (s.fallback) then(*s.fallback, s.config.has_value());
    }
    // An action always has a THEN, while its configuration is optional; in the "FOR any" part
    // above both are optional.
    for (const ApiAction& a : s.actions) {
        f.write_str(p ? "FOR " : " FOR ");
        join(a.methods, ", ", f);
        // Declared inside the loop body, so the deeper level is left before the next action writes
        // its FOR.
        auto inner = fmt::pretty_indent();
        if (a.config) display_api_config_clause(*a.config, f, !p);
        then(a.action, a.config.has_value());
    }
}

}  // namespace

// Escapes each segment of a "::" path on its own and writes the separators bare. Escaping the
// whole path at once would treat the separators as part of one name. Callers write the prefix,
// such as "fn::" or "ml::", themselves.
void render_detail::write_function_path(std::string_view path, fmt::Formatter& f) {
    size_t start = 0;
    while (true) {
        // For "a::bc" the first search gives end 1, so "a" is written and start becomes 3. The
        // second search finds nothing and the rest, "bc", is the last segment.
        const size_t end = path.find("::", start);
        // When no separator is left, end is npos and the count end - start is huge; substr cuts it
        // to the remaining length. The start is never past the end of the path, so substr cannot
        // throw, and a path ending in "::" gives an empty last segment.
        fmt::escape_ident(path.substr(start, end - start), f);
        // The test comes after the write, so the last segment is written too, and a path without
        // any separator is written as one segment.
        if (end == std::string_view::npos) return;
        f.write_str("::");
        start = end + 2;
    }
}

void render_detail::write_model_ref(std::string_view name, std::string_view version,
                                    fmt::Formatter& f) {
    // Gives ml::name<version>. The name may itself be a "::" path, so it goes through the same
    // segment-wise escaping as function names.
    f.write_str("ml::");
    write_function_path(name, f);
    f.write_char('<');
    // Model versions read back only as dotted digits; anything else goes in backticks, which
    // keeps it one token.
    const bool plain =
        !version.empty() && version.find_first_not_of("0123456789.") == std::string_view::npos;
    // A version "1.2.3" is written as it stands, while "1.0-beta" goes in backticks because of the
    // dash and letters. An empty version also takes the quoted form, giving a pair of backticks
    // between the angle brackets.
    if (plain) {
        f.write_str(version);
    } else {
        f.write_char('`');
        // The escape writer is told which delimiter surrounds the text, so it must be the same
        // backtick that is written before and after it.
        fmt::EscapeWriter(f, '`').write_str(version);
        f.write_char('`');
    }
    f.write_char('>');
}

void display(const DefineStatement& s, fmt::Formatter& f) {
    // The formatter's next-version mode replaces the whole statement text, so it is tested before
    // anything is written. Otherwise the visit picks the display overload for the statement kind
    // held; a new kind in the variant needs an overload of its own to compile.
    if (f.next_version()) return next_version::write_define(s, f);
    std::visit([&](const auto& x) { display(x, f); }, s.v);
}

void display(const DefineNamespaceStatement& s, fmt::Formatter& f) {
    define_head("DEFINE NAMESPACE", s, f);
    f.write(' ', Escaped{s.name});
    comment(s.comment, f);
}

void display(const DefineDatabaseStatement& s, fmt::Formatter& f) {
    define_head("DEFINE DATABASE", s, f);
    f.write(' ', Escaped{s.name});
    comment(s.comment, f);
    clause(s.changefeed, f);
}

void display(const DefineFunctionStatement& s, fmt::Formatter& f) {
    define_head("DEFINE FUNCTION", s, f);
    f.write_str(" fn::");
    // The "fn::" prefix is written above and is not part of the stored name.
    render_detail::write_function_path(s.name, f);
    f.write_char('(');
    // Each argument is a pair of name and kind; a name a with kind int gives "$a: int". The dollar
    // sign stays outside the escaping.
    join(s.args, ", ", f, [](const auto& arg, fmt::Formatter& f) {
        f.write('$', Escaped{arg.first}, ": ", arg.second);
    });
    // The blank after the parenthesis serves whichever piece comes next, the arrow or the block. A
    // return kind therefore adds its own trailing blank: ") -> int " and then the block.
    f.write_str(") ");
    if (s.returns) f.write("-> ", *s.returns, ' ');
    display(s.block, f);
    comment(s.comment, f);
    single_permission_tail(s.permissions, f);
}

void display(const DefineAnalyzerStatement& s, fmt::Formatter& f) {
    define_head("DEFINE ANALYZER", s, f);
    f.write(' ', Escaped{s.name});
    if (s.function) {
        f.write_str(" FUNCTION fn::");
        render_detail::write_function_path(*s.function, f);
    }
    if (s.tokenizers) {
        f.write_str(" TOKENIZERS ");
        // Tokenizers and filters are joined by a bare comma, as in "BLANK,CLASS", unlike the comma
        // and blank used for most other lists here.
        join(*s.tokenizers, ",", f);
    }
    if (s.filters) {
        f.write_str(" FILTERS ");
        join(*s.filters, ",", f);
    }
    comment(s.comment, f);
}

void display(const DefineParamStatement& s, fmt::Formatter& f) {
    define_head("DEFINE PARAM", s, f);
    f.write(" $", Escaped{s.name}, " VALUE ");
    // Both conditions are needed: the name decides whether the value counts as secret, and only a
    // redacting rendering hides it. The parameter's name is shown either way.
    if (fmt::redacting() && secret_name(s.name))
        f.write_str(fmt::kRedactedValue);
    else
        f.write(s.value);
    // The value is data the definition computed; its permission is an expression again.
    const bool data = f.record_data();
    // The flag is state of the formatter, shared with whoever called. It was already in force for
    // the value above and must be off before the permission is written.
    f.set_record_data(false);
    comment(s.comment, f);
    single_permission_tail(s.permissions, f);
    // Puts back the value found on entry and not a fixed one, so that text the caller writes
    // afterwards is rendered in the mode it had set.
    f.set_record_data(data);
}

void display(const DefineTableStatement& s, fmt::Formatter& f) {
    define_head("DEFINE TABLE", s, f);
    f.write(' ', Escaped{s.name}, " TYPE ", s.kind);
    flag(s.drop, " DROP", f);
    // The schema mode is always spelled out, so the text does not depend on what a reader takes as
    // the default.
    f.write_str(s.full ? " SCHEMAFULL" : " SCHEMALESS");
    comment(s.comment, f);
    clause(s.view, f);
    clause(s.changefeed, f);
    // The table's permissions are rendered by their own display and come last, because in pretty
    // text they start a new, deeper line.
    permission_tail(f, [&] { display(s.permissions, f); });
}

void display(const DefineEventStatement& s, fmt::Formatter& f) {
    define_head("DEFINE EVENT", s, f);
    f.write(' ', Escaped{s.name}, " ON ", Escaped{s.what}, " WHEN ", s.when);
    // A bare THEN would not read back: an event without actions has no THEN clause.
    if (!s.then.items.empty()) {
        f.write_str(" THEN ");
        join(s.then.items, ", ", f);
    }
    comment(s.comment, f);
}

void display(const DefineFieldStatement& s, fmt::Formatter& f) {
    define_head("DEFINE FIELD", s, f);
    // The field name is written through its own display and not through Escaped, which is used for
    // the table name beside it.
    f.write(' ', s.name, " ON ", Escaped{s.what});
    flag(s.flex, " FLEXIBLE", f);
    if (s.kind) f.write(" TYPE ", *s.kind);
    // ALWAYS belongs to DEFAULT: default_always has no effect on the text when there is no default
    // expression.
    if (s.default_) {
        f.write_str(" DEFAULT");
        flag(s.default_always, " ALWAYS", f);
        f.write(' ', *s.default_);
    }
    flag(s.readonly, " READONLY", f);
    if (s.value) f.write(" VALUE ", *s.value);
    if (s.assert) f.write(" ASSERT ", *s.assert);
    if (s.reference) f.write(" REFERENCE ", *s.reference);
    comment(s.comment, f);
    permission_tail(f, [&] { display_field_permissions(s.permissions, f); });
}

void display(const DefineIndexStatement& s, fmt::Formatter& f) {
    define_head("DEFINE INDEX", s, f);
    f.write(' ', Escaped{s.name}, " ON ", Escaped{s.what});
    if (!s.cols.items.empty()) f.write(" FIELDS ", s.cols);
    // A plain index has no text of its own. Without this test the blank would still be written and
    // a stray one would stand before whatever follows.
    if (!std::holds_alternative<Index::Idx>(s.index.v)) f.write(' ', s.index);
    comment(s.comment, f);
    flag(s.concurrently, " CONCURRENTLY", f);
    flag(s.defer, " DEFER", f);
}

void display(const DefineUserStatement& s, fmt::Formatter& f) {
    define_head("DEFINE USER", s, f);
    f.write(' ', Escaped{s.name}, " ON ", s.base);
    // Exactly one of PASSWORD and PASSHASH is written. A held password is hidden in every
    // rendering, while the hash is hidden only when redacting.
    if (s.password.held()) {
        // Not hashed yet: its text is never shown.
        f.write_str(" PASSWORD ");
        f.write_str(fmt::kRedactedValue);
    } else {
        f.write_str(" PASSHASH ");
        if (fmt::redacting())
            f.write_str(fmt::kRedactedValue);
        else
            f.write(Quoted{s.hash});
    }
    f.write_str(" ROLES ");
    join(s.roles, ", ", f, [](const Ident& r, fmt::Formatter& f) { write_role(r, f); });
    f.write_str(" DURATION FOR TOKEN ");
    // Both lifetimes are always given. With a token lifetime of one hour and no session lifetime
    // the text is "DURATION FOR TOKEN 1h, FOR SESSION NONE".
    write_duration_or_none(s.duration.token, f);
    f.write_str(", FOR SESSION ");
    write_duration_or_none(s.duration.session, f);
    comment(s.comment, f);
}

void display(const DefineModelStatement& s, fmt::Formatter& f) {
    define_head("DEFINE MODEL", s, f);
    f.write_char(' ');
    render_detail::write_model_ref(s.name, s.version, f);
    comment(s.comment, f);
    single_permission_tail(s.permissions, f);
}

namespace {

// These are the HMAC algorithms, where one shared key both signs and verifies. With the other
// algorithms the verifying key is a public one and cannot sign.
bool is_symmetric(Algorithm a) {
    return a == Algorithm::Hs256 || a == Algorithm::Hs384 || a == Algorithm::Hs512;
}

// The key of token settings that verify with a symmetric key and issue nothing, as a legacy
// token definition makes them. DEFINE ACCESS has no text for these: its reader makes a
// symmetric verify key the issuer key too, so the text would read back as a method that can
// sign tokens.
const JwtAccessVerifyKey* verify_only_symmetric_key(const JwtAccess& j) {
    // Settings with an issuer have a DEFINE ACCESS text, so they give null, as do a key set and a
    // key of an asymmetric algorithm. The returned pointer refers into the argument and is valid
    // only as long as that is.
    if (j.issue) return nullptr;
    const auto* k = std::get_if<JwtAccessVerifyKey>(&j.verify.v);
    return k && is_symmetric(k->alg) ? k : nullptr;
}

// Such settings are written as the DEFINE TOKEN that makes them, when the definition holds
// nothing that statement cannot give: a JWT method of its level, or the record method of a
// token on a scope (no sign-up, sign-in or refresh, on the database), with no AUTHENTICATE and
// the standard lifetimes. Returns whether it wrote.
bool display_as_token(const DefineAccessStatement& s, fmt::Formatter& f) {
    // Taken from a default-constructed statement, once, so that the standard lifetimes are not
    // repeated here and follow any change of the defaults.
    static const AccessDuration standard = DefineAccessStatement{}.duration;
    // All three must match, because the DEFINE TOKEN text below has no DURATION clause and any
    // other lifetime would be lost.
    const bool standard_lifetimes = s.duration.grant == standard.grant &&
                                    s.duration.token == standard.token &&
                                    s.duration.session == standard.session;
    // Every refusal in this function returns before the first write. The caller relies on that:
    // after a false result it writes the DEFINE ACCESS text to the same formatter.
    if (s.authenticate || !standard_lifetimes) return false;
    const JwtAccessVerifyKey* key = nullptr;
    bool on_scope = false;
    // A bearer method matches neither branch, so key stays null and the function refuses it below.
    if (const auto* j = std::get_if<JwtAccess>(&s.kind.v)) {
        // A plain JWT method on a scope base is refused, since the scope form below is kept for
        // the record method.
        if (std::holds_alternative<Base::Sc>(s.base.v)) return false;
        key = verify_only_symmetric_key(*j);
    } else if (const auto* r = std::get_if<RecordAccess>(&s.kind.v)) {
        // Any of sign-up, sign-in or refresh would be dropped by the token text, and the scope
        // form stands for a method on the database, so a record method on another level is refused
        // too.
        if (r->signup || r->signin || r->bearer || !std::holds_alternative<Base::Db>(s.base.v))
            return false;
        key = verify_only_symmetric_key(r->jwt);
        on_scope = true;
    }
    // Reached with null by a bearer method and by token settings that issue tokens or do not
    // verify with a symmetric key.
    if (!key) return false;
    define_head("DEFINE TOKEN", s, f);
    f.write(' ', Escaped{s.name}, " ON ");
    // The reader keeps no scope name; any name reads back as the same definition.
    if (on_scope)
        f.write("SCOPE ", Escaped{s.name});
    else
        f.write(s.base);
    f.write(" TYPE ", key->alg, " VALUE ", Quoted{key->key});
    comment(s.comment, f);
    return true;
}

}  // namespace

void display(const DefineAccessStatement& s, fmt::Formatter& f) {
    // The token form is tried first. When it has been written the statement is complete, including
    // its comment, so nothing may follow.
    if (display_as_token(s, f)) return;
    define_head("DEFINE ACCESS", s, f);
    f.write(' ', Escaped{s.name}, " ON ", s.base, " TYPE ", s.kind);
    if (s.authenticate) f.write(" AUTHENTICATE ", *s.authenticate);
    // Ends the statement: besides the lifetimes it also writes the comment.
    render_detail::write_access_lifetimes(s, f);
}

void render_detail::write_access_lifetimes(const DefineAccessStatement& s, fmt::Formatter& f) {
    // The keyword needs no condition, because the session lifetime is always written after it.
    f.write_str(" DURATION");
    // Which lifetimes a method has depends on what it issues.
    bool grant = false;
    bool token = false;
    std::visit(Overloaded{
                   [&](const RecordAccess& r) {
                       // A record method has grants only when it issues refresh tokens, which its
                       // bearer part stands for.
                       grant = r.bearer.has_value();
                       token = true;
                   },
                   [&](const JwtAccess& j) { token = j.issue.has_value(); },
                   [&](const BearerAccess&) {
                       grant = true;
                       token = true;
                   },
               },
               s.kind.v);
    // Each optional part ends with its own comma, which is correct because FOR SESSION always
    // follows. A record method with refresh gives "FOR GRANT ..., FOR TOKEN ..., FOR SESSION ...",
    // and a JWT method without issuer gives only "FOR SESSION ...".
    if (grant) {
        f.write_str(" FOR GRANT ");
        write_duration_or_none(s.duration.grant, f);
        f.write_char(',');
    }
    if (token) {
        f.write_str(" FOR TOKEN ");
        write_duration_or_none(s.duration.token, f);
        f.write_char(',');
    }
    f.write_str(" FOR SESSION ");
    write_duration_or_none(s.duration.session, f);
    comment(s.comment, f);
}

void display(const DefineConfigStatement& s, fmt::Formatter& f) {
    define_head("DEFINE CONFIG", s, f);
    // Each alternative writes its own keyword with a leading blank, since the head ends without
    // one.
    std::visit(Overloaded{
                   [&](const GraphQLConfig& g) {
                       f.write(" GRAPHQL TABLES ", g.tables, " FUNCTIONS ", g.functions);
                   },
                   [&](const ApiConfig& a) {
                       f.write_str(" API");
                       display_api_config_clause(a, f);
                   },
               },
               s.inner.v);
}

void display(const DefineApiStatement& s, fmt::Formatter& f) {
    define_head("DEFINE API", s, f);
    f.write(' ', s.path);
    write_api_block(s, f);
}

void display(const View& x, fmt::Formatter& f) {
    // The condition and the grouping are optional and must stay in this order, as in any SELECT.
    f.write("AS SELECT ", x.expr, " FROM ");
    join(x.what.items, ", ", f);
    clause(x.cond, f);
    clause(x.group, f);
}

void display(const ChangeFeed& x, fmt::Formatter& f) {
    f.write("CHANGEFEED ", x.expiry);
    flag(x.store_diff, " INCLUDE ORIGINAL", f);
}

void display(const Reference& x, fmt::Formatter& f) {
    // Every strategy completes this text. The custom one adds THEN and its expression, giving "ON
    // DELETE THEN ...".
    f.write_str("ON DELETE ");
    using R = ReferenceDeleteStrategy;
    std::visit(Overloaded{
                   [&](const R::Reject&) { f.write_str("REJECT"); },
                   [&](const R::Ignore&) { f.write_str("IGNORE"); },
                   [&](const R::Cascade&) { f.write_str("CASCADE"); },
                   [&](const R::Unset&) { f.write_str("UNSET"); },
                   [&](const R::Custom& c) { f.write("THEN ", c.value); },
               },
               x.on_delete.v);
}

void display(const TablesConfig& x, fmt::Formatter& f) {
    // The guard is created before any text is written and lives through the visit, so the list
    // code runs under it.
    fmt::Pretty pretty(f);
    // The word is passed with its trailing blank, so the names can follow it directly.
    auto names = [&](std::string_view word, const std::vector<TableConfig>& tables) {
        f.write_str(word);
        if (tables.empty()) return;
        auto indent = fmt::pretty_indent();
        fmt::pretty_comma_separated(tables, f, [](const TableConfig& t, fmt::Formatter& f) {
            fmt::escape_ident(t.name, f);
        });
    };
    std::visit(Overloaded{
                   [&](const TablesConfig::None&) { f.write_str("NONE"); },
                   [&](const TablesConfig::Auto&) { f.write_str("AUTO"); },
                   [&](const TablesConfig::Include& i) { names("INCLUDE ", i.tables); },
                   [&](const TablesConfig::Exclude& e) { names("EXCLUDE ", e.tables); },
               },
               x.v);
}

void display(const FunctionsConfig& x, fmt::Formatter& f) {
    fmt::Pretty pretty(f);
    // Unlike the table list, functions stand in brackets: the opening one comes with the word and
    // the closing one is written here, so an empty list still gives a balanced "INCLUDE []".
    auto names = [&](std::string_view word, const std::vector<Ident>& functions) {
        f.write_str(word);
        if (!functions.empty()) {
            // The indent lives only in this inner block. It has to end before the closing bracket
            // is written, which belongs to the outer level.
            auto indent = fmt::pretty_indent();
            fmt::pretty_comma_separated(
                functions, f, [](const Ident& n, fmt::Formatter& f) { fmt::escape_ident(n, f); });
        }
        f.write_char(']');
    };
    std::visit(Overloaded{
                   [&](const FunctionsConfig::None&) { f.write_str("NONE"); },
                   [&](const FunctionsConfig::Auto&) { f.write_str("AUTO"); },
                   [&](const FunctionsConfig::Include& i) { names("INCLUDE [", i.functions); },
                   [&](const FunctionsConfig::Exclude& e) { names("EXCLUDE [", e.functions); },
               },
               x.v);
}

void display(const Index& x, fmt::Formatter& f) {
    // The plain index writes nothing, and DEFINE INDEX leaves out the separating blank for it. An
    // alternative added here without text would need the same treatment there.
    std::visit(Overloaded{
                   [&](const Index::Idx&) {},
                   [&](const Index::Uniq&) { f.write_str("UNIQUE"); },
                   [&](const SearchParams& p) {
                       // The analyzer name is escaped as an identifier, and the scoring follows it
                       // without a keyword, as in "BM25(1.2,0.75)" or "VS". The orders and caches
                       // after it are always written, even where they hold default values.
                       f.write("SEARCH ANALYZER ", Escaped{p.az}, ' ', p.sc);
                       f.write(" DOC_IDS_ORDER ", p.doc_ids_order);
                       f.write(" DOC_LENGTHS_ORDER ", p.doc_lengths_order);
                       f.write(" POSTINGS_ORDER ", p.postings_order);
                       f.write(" TERMS_ORDER ", p.terms_order);
                       f.write(" DOC_IDS_CACHE ", p.doc_ids_cache);
                       f.write(" DOC_LENGTHS_CACHE ", p.doc_lengths_cache);
                       f.write(" POSTINGS_CACHE ", p.postings_cache);
                       f.write(" TERMS_CACHE ", p.terms_cache);
                       flag(p.hl, " HIGHLIGHTS", f);
                   },
                   [&](const MTreeParams& p) {
                       f.write("MTREE DIMENSION ", p.dimension, " DIST ", p.distance, " TYPE ",
                               p.vector_type, " CAPACITY ", p.capacity);
                       f.write(" DOC_IDS_ORDER ", p.doc_ids_order);
                       f.write(" DOC_IDS_CACHE ", p.doc_ids_cache);
                       f.write(" MTREE_CACHE ", p.mtree_cache);
                   },
                   [&](const HnswParams& p) {
                       f.write("HNSW DIMENSION ", p.dimension, " DIST ", p.distance, " TYPE ",
                               p.vector_type);
                       // Both counts are widened to uint32_t so that they print as numbers even
                       // when held in a character-sized type. The braces make the compiler reject
                       // a type that might not fit.
                       f.write(" EFC ", p.ef_construction, " M ", uint32_t{p.m}, " M0 ",
                               uint32_t{p.m0}, " LM ", p.ml);
                       flag(p.extend_candidates, " EXTEND_CANDIDATES", f);
                       flag(p.keep_pruned_connections, " KEEP_PRUNED_CONNECTIONS", f);
                   },
                   [&](const Index::Count&) { f.write_str("COUNT"); },
               },
               x.v);
}

void display(const Scoring& x, fmt::Formatter& f) {
    std::visit(Overloaded{
                   [&](const Scoring::Bm& b) {
                       // With k1 at 1.2 and b at 0.75 this gives "BM25(1.2,0.75)", with no blank
                       // after the comma.
                       f.write_str("BM25(");
                       write_float32(b.k1, f);
                       f.write_char(',');
                       write_float32(b.b, f);
                       f.write_char(')');
                   },
                   [&](const Scoring::Vs&) { f.write_str("VS"); },
               },
               x.v);
}

void display(VectorType x, fmt::Formatter& f) {
    // The enumerator's numeric value is the index, so the names must stand in the order of the
    // enum, and a new enumerator needs its name at the same position.
    static constexpr std::string_view kNames[] = {"F64", "F32", "I64", "I32", "I16"};
    f.write_str(kNames[static_cast<size_t>(x)]);
}

void display(Tokenizer x, fmt::Formatter& f) {
    static constexpr std::string_view kNames[] = {"BLANK", "CAMEL", "CLASS", "PUNCT"};
    f.write_str(kNames[static_cast<size_t>(x)]);
}

void display(const Filter& x, fmt::Formatter& f) {
    std::visit(
        Overloaded{
            [&](const Filter::Ascii&) { f.write_str("ASCII"); },
            [&](const Filter::EdgeNgram& n) { f.write("EDGENGRAM(", n.min, ',', n.max, ')'); },
            [&](const Filter::Lowercase&) { f.write_str("LOWERCASE"); },
            [&](const Filter::Ngram& n) { f.write("NGRAM(", n.min, ',', n.max, ')'); },
            [&](const Filter::Snowball& s) { f.write("SNOWBALL(", s.language, ')'); },
            [&](const Filter::Uppercase&) { f.write_str("UPPERCASE"); },
            // Quoted: the path is a string literal in the language, and any text at all.
            [&](const Filter::Mapper& m) { f.write("MAPPER(", Quoted{m.path}, ')'); },
        },
        x.v);
}

void display(Language x, fmt::Formatter& f) {
    // Listed in enumerator order like the other name tables here: value 0 gives ARABIC and value 3
    // gives ENGLISH.
    static constexpr std::string_view kNames[] = {
        "ARABIC",   "DANISH",  "DUTCH",     "ENGLISH", "FINNISH",   "FRENCH",
        "GERMAN",   "GREEK",   "HUNGARIAN", "ITALIAN", "NORWEGIAN", "PORTUGUESE",
        "ROMANIAN", "RUSSIAN", "SPANISH",   "SWEDISH", "TAMIL",     "TURKISH",
    };
    f.write_str(kNames[static_cast<size_t>(x)]);
}

void display(const AccessType& x, fmt::Formatter& f) {
    std::visit(Overloaded{
                   [&](const RecordAccess& r) {
                       f.write_str("RECORD");
                       if (r.signup) f.write(" SIGNUP ", *r.signup);
                       if (r.signin) f.write(" SIGNIN ", *r.signin);
                       // Only the presence of the bearer part is shown, as WITH REFRESH; its
                       // contents do not appear in the text.
                       flag(r.bearer.has_value(), " WITH REFRESH", f);
                       // Written for every record method, even one that only verifies tokens. It
                       // goes through the display of JwtAccess, so redaction applies to its keys.
                       f.write(" WITH JWT ", r.jwt);
                   },
                   [&](const JwtAccess& j) { f.write("JWT ", j); },
                   [&](const BearerAccess& b) {
                       f.write_str(b.subject == BearerAccessSubject::User ? "BEARER FOR USER"
                                                                          : "BEARER FOR RECORD");
                       // The token settings stay out of the ordinary text: their keys are
                       // secrets, drawn when the access is defined. A copy of the store
                       // carries them, or its tokens would not verify after a restore.
                       if (f.stored_keys()) f.write(" WITH JWT ", b.jwt);
                   },
               },
               x.v);
}

namespace {

// Writes the settings exactly as given, keys included. Choosing between the real and the redacted
// settings is left to the caller, so new code should go through display.
void write_jwt(const JwtAccess& x, fmt::Formatter& f) {
    std::visit(Overloaded{
                   [&](const JwtAccessVerifyKey& k) {
                       f.write("ALGORITHM ", k.alg, " KEY ", Quoted{k.key});
                   },
                   [&](const JwtAccessVerifyJwks& j) { f.write("URL ", Quoted{j.url}); },
               },
               x.verify.v);
    // Settings that only verify end here. Otherwise a key verifier continues with "WITH ISSUER KEY
    // ...", and a key set with "WITH ISSUER ALGORITHM ... KEY ...".
    if (!x.issue) return;
    f.write_str(" WITH ISSUER");
    // A key verifier fixes the issuing algorithm; behind a key set it is free, and text
    // without it would read back as HS512.
    if (std::holds_alternative<JwtAccessVerifyJwks>(x.verify.v))
        f.write(" ALGORITHM ", x.issue->alg);
    f.write(" KEY ", Quoted{x.issue->key});
}

}  // namespace

void display(const JwtAccess& x, fmt::Formatter& f) {
    // Record, JWT and bearer methods all print their token settings through this function, so one
    // test covers the three of them.
    if (fmt::redacting())
        write_jwt(redacted(x), f);
    else
        write_jwt(x, f);
}

void display(Algorithm x, fmt::Formatter& f) {
    // In enumerator order as well: value 0 gives EDDSA and value 4 gives HS256. A name in the
    // wrong place would silently turn one algorithm into another when the text is read back.
    static constexpr std::string_view kNames[] = {
        "EDDSA", "ES256", "ES384", "ES512", "HS256", "HS384", "HS512",
        "PS256", "PS384", "PS512", "RS256", "RS384", "RS512",
    };
    f.write_str(kNames[static_cast<size_t>(x)]);
}

void display(Method x, fmt::Formatter& f) {
    f.write_str(method_name(x));
}

}  // namespace engine::sql
