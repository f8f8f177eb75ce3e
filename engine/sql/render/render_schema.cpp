// Query text of INFO, REMOVE, REBUILD, ALTER and ACCESS.

#include <optional>
#include <string_view>
#include <variant>

#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/fmt.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/render/render_detail.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

using render_detail::Escaped;
using render_detail::flag;
using render_detail::Overloaded;

namespace {

// The clause brings its own leading blank, so callers append it straight after the name and an
// unset version leaves no gap.
void write_version(const std::optional<Version>& v, fmt::Formatter& f) {
    if (v) f.write(" VERSION ", v->value);
}

void write_structure(bool structured, fmt::Formatter& f) {
    flag(structured, " STRUCTURE", f);
}

// REMOVE KIND [IF EXISTS]; the rest follows.
void remove_head(std::string_view words, bool if_exists, fmt::Formatter& f) {
    // The text ends without a blank. Each caller opens its own continuation with one, because what
    // follows differs: a plain name, `fn::`, `$` or a model reference.
    f.write_str(words);
    flag(if_exists, " IF EXISTS", f);
}

// REMOVE KIND [AND EXPUNGE] [IF EXISTS] name: without EXPUNGE the text would read back as a
// removal that keeps the stored data.
template <typename S>
void remove_expungeable(std::string_view words, const S& x, fmt::Formatter& f) {
    f.write_str(words);
    // The order of the two flags is fixed: with both set, table a gives `REMOVE TABLE AND EXPUNGE
    // IF EXISTS a`.
    flag(x.expunge, " AND EXPUNGE", f);
    flag(x.if_exists, " IF EXISTS", f);
    f.write(' ', Escaped{x.name});
}

// One grant by id, the grants a condition selects, or all of them.
template <typename S>
void write_grant_selection(const S& s, fmt::Formatter& f) {
    // The id wins when a condition is set as well. With neither, the text selects every grant, so
    // a statement meant to be narrower must carry one of the two.
    if (s.gr)
        f.write(" GRANT ", Escaped{*s.gr});
    else if (s.cond)
        f.write(' ', *s.cond);
    else
        f.write_str(" ALL");
}

// Shared by the four ACCESS statements; it asks only for an `ac` name and an optional `base`. The
// verb follows with its own leading blank, so without a base the text runs `ACCESS a SHOW`.
template <typename S>
void access_head(const S& s, fmt::Formatter& f) {
    f.write("ACCESS ", Escaped{s.ac});
    if (s.base) f.write(" ON ", *s.base);
}

}  // namespace

void display(const InfoStatement& s, fmt::Formatter& f) {
    using I = InfoStatement;
    // Root, namespace and database are written without a name, while tables, users and indexes
    // carry theirs. A version is written for databases and tables alone.
    std::visit(Overloaded{
                   [&](const I::Root& x) {
                       f.write_str("INFO FOR ROOT");
                       write_structure(x.structured, f);
                   },
                   [&](const I::Ns& x) {
                       f.write_str("INFO FOR NAMESPACE");
                       write_structure(x.structured, f);
                   },
                   [&](const I::Db& x) {
                       f.write_str("INFO FOR DATABASE");
                       // VERSION comes before STRUCTURE, here and for tables; keep the two calls
                       // in this order.
                       write_version(x.version, f);
                       write_structure(x.structured, f);
                   },
                   [&](const I::Tb& x) {
                       f.write("INFO FOR TABLE ", Escaped{x.table});
                       write_version(x.version, f);
                       write_structure(x.structured, f);
                   },
                   [&](const I::User& x) {
                       f.write("INFO FOR USER ", Escaped{x.user});
                       // The level is optional here, unlike in REMOVE USER below, which writes its
                       // ON without a check.
                       if (x.base) f.write(" ON ", *x.base);
                       write_structure(x.structured, f);
                   },
                   [&](const I::Index& x) {
                       f.write("INFO FOR INDEX ", Escaped{x.index}, " ON ", Escaped{x.table});
                       write_structure(x.structured, f);
                   },
               },
               s.v);
}

// Names are escaped one by one and the keywords around them are written raw, so a name with
// unusual characters stays one token. Namespaces, databases and tables go through
// remove_expungeable; the rest have no EXPUNGE to write.
void display(const RemoveStatement& s, fmt::Formatter& f) {
    std::visit(
        Overloaded{
            [&](const RemoveNamespaceStatement& x) {
                remove_expungeable("REMOVE NAMESPACE", x, f);
            },
            [&](const RemoveDatabaseStatement& x) { remove_expungeable("REMOVE DATABASE", x, f); },
            [&](const RemoveFunctionStatement& x) {
                remove_head("REMOVE FUNCTION", x.if_exists, f);
                // The prefix is written here because write_function_path writes only the segments
                // after it.
                f.write_str(" fn::");
                render_detail::write_function_path(x.name, f);
            },
            [&](const RemoveAnalyzerStatement& x) {
                remove_head("REMOVE ANALYZER", x.if_exists, f);
                f.write(' ', Escaped{x.name});
            },
            [&](const RemoveAccessStatement& x) {
                remove_head("REMOVE ACCESS", x.if_exists, f);
                f.write(' ', Escaped{x.name}, " ON ", x.base);
            },
            [&](const RemoveParamStatement& x) {
                remove_head("REMOVE PARAM", x.if_exists, f);
                // The `$` stays outside the escaped piece: it marks the parameter and is not part
                // of its name.
                f.write(" $", Escaped{x.name});
            },
            [&](const RemoveTableStatement& x) { remove_expungeable("REMOVE TABLE", x, f); },
            [&](const RemoveEventStatement& x) {
                remove_head("REMOVE EVENT", x.if_exists, f);
                f.write(' ', Escaped{x.name}, " ON ", Escaped{x.what});
            },
            [&](const RemoveFieldStatement& x) {
                remove_head("REMOVE FIELD", x.if_exists, f);
                // The field's name is not wrapped in Escaped as the other names are. A field can
                // be a path such as `a.b`, and escaping that as a whole would turn it into a
                // single name.
                f.write(' ', x.name, " ON ", Escaped{x.what});
            },
            [&](const RemoveIndexStatement& x) {
                remove_head("REMOVE INDEX", x.if_exists, f);
                f.write(' ', Escaped{x.name}, " ON ", Escaped{x.what});
            },
            [&](const RemoveUserStatement& x) {
                remove_head("REMOVE USER", x.if_exists, f);
                f.write(' ', Escaped{x.name}, " ON ", x.base);
            },
            [&](const RemoveModelStatement& x) {
                remove_head("REMOVE MODEL", x.if_exists, f);
                // Only the blank is needed, since write_model_ref writes the `ml::` itself, unlike
                // the function case above. Model a with version 1.0.0 ends the text with
                // `ml::a<1.0.0>`.
                f.write_char(' ');
                render_detail::write_model_ref(x.name, x.version, f);
            },
        },
        s.v);
}

void display(const RebuildStatement& s, fmt::Formatter& f) {
    // The lambda takes one statement type, so a second alternative in the variant would not
    // compile here until it has its own case.
    std::visit([&](const RebuildIndexStatement& x) { display(x, f); }, s.v);
}

void display(const RebuildIndexStatement& s, fmt::Formatter& f) {
    f.write_str("REBUILD INDEX");
    flag(s.if_exists, " IF EXISTS", f);
    f.write(' ', Escaped{s.name}, " ON ", Escaped{s.what});
}

void display(const AlterStatement& s, fmt::Formatter& f) {
    std::visit([&](const AlterTableStatement& x) { display(x, f); }, s.v);
}

// Each optional part is written only when set, so the text names just what the statement changes.
// The parts follow one another in a fixed order, each with its own leading blank.
void display(const AlterTableStatement& s, fmt::Formatter& f) {
    f.write_str("ALTER TABLE");
    flag(s.if_exists, " IF EXISTS", f);
    f.write(' ', Escaped{s.name});
    if (s.kind) f.write(" TYPE ", *s.kind);
    // A bare DROP: the parser reads "DROP true" as DROP followed by a stray word.
    if (s.drop) f.write_str(*s.drop ? " DROP" : " DROP false");
    // Three states: unset writes nothing, true writes SCHEMAFULL and false writes SCHEMALESS.
    if (s.full) f.write_str(*s.full ? " SCHEMAFULL" : " SCHEMALESS");
    // Two optionals are nested here. An unset outer one leaves the comment unmentioned, while a
    // set outer one with an empty inner one writes `COMMENT NONE`. Testing only one level would
    // mix up "no change" with "remove". The changefeed below works the same way.
    if (s.comment) {
        if (*s.comment)
            f.write(" COMMENT ", render_detail::Quoted{**s.comment});
        else
            f.write_str(" COMMENT NONE");
    }
    if (s.changefeed) {
        if (*s.changefeed)
            f.write(" CHANGEFEED ", (*s.changefeed)->expiry);
        else
            f.write_str(" CHANGEFEED NONE");
        // The inner optional is tested again because the NONE branch also reaches this line, where
        // there is no changefeed to read `store_diff` from.
        if (*s.changefeed && (*s.changefeed)->store_diff) f.write_str(" INCLUDE ORIGINAL");
    }
    // The indent starts only in pretty mode but has to outlive the `if` below, hence the optional
    // declared out here. It ends with the function, after the permissions are written.
    std::optional<fmt::PrettyIndent> indent;
    if (fmt::is_pretty())
        indent.emplace();
    else
        f.write_char(' ');
    if (s.permissions) display(*s.permissions, f);
}

void display(const AccessStatement& s, fmt::Formatter& f) {
    std::visit(
        Overloaded{
            [&](const AccessStatementGrant& x) {
                access_head(x, f);
                f.write_str(" GRANT");
                // A user is a name and is escaped; a record is written through its id's own text,
                // as in `FOR RECORD a:1`.
                std::visit(
                    Overloaded{
                        [&](const Subject::User& u) { f.write(" FOR USER ", Escaped{u.name}); },
                        [&](const Subject::Record& r) { f.write(" FOR RECORD ", r.id); },
                    },
                    x.subject.v);
            },
            [&](const AccessStatementShow& x) {
                access_head(x, f);
                f.write_str(" SHOW");
                write_grant_selection(x, f);
            },
            [&](const AccessStatementRevoke& x) {
                access_head(x, f);
                f.write_str(" REVOKE");
                // REVOKE and SHOW share the selection text, so a change to write_grant_selection
                // alters both statements.
                write_grant_selection(x, f);
            },
            [&](const AccessStatementPurge& x) {
                access_head(x, f);
                f.write_str(" PURGE");
                // One of the four texts is always written, so PURGE never stands without a word
                // after it; both flags together give `EXPIRED, REVOKED`.
                if (x.expired && x.revoked)
                    f.write_str(" EXPIRED, REVOKED");
                else if (x.expired)
                    f.write_str(" EXPIRED");
                else if (x.revoked)
                    f.write_str(" REVOKED");
                else
                    f.write_str(" NONE");
                // A zero grace period is the same as none and is left out. Any other is written
                // last, after whichever word was chosen above, NONE included.
                if (!x.grace.is_zero()) f.write(" FOR ", x.grace);
            },
        },
        s.v);
}

}  // namespace engine::sql
