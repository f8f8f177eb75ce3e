// The export in the next storage version's form, on the generated stores of the round trip
// (plus a few definitions whose meaning changes in that version), checked against a writer of
// that form kept here: the header line, the five section headers, each definition kind's text,
// the record lists per batch, the pieces of 16384 bytes and the findings of the pass. The
// writer here knows only the form, not the engine's next-version renderer; it borrows the
// ordinary renderings for what reads the same in both versions (scalars, kinds, index and
// scoring clauses). A failure names its seed; set QVR_EXPORT_V3_STORES to a number of stores
// for a longer run, and QVR_EXPORT_V3_SEED to the seed of a failure to replay it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "engine/key/thing/thing.hpp"
#include "engine/kvs/export/export.hpp"
#include "engine/kvs/key_transaction.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/kvs/version/migration_issue.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/error/snippet.hpp"
#include "export_store_generator.hpp"
#include "export_test_util.hpp"

namespace export_v3_generated_test {

using namespace engine;
using export_gen::env_or;
using export_gen::Generator;
using export_gen::Store;
using export_test::Collect;
using export_test::in_nd;

// Joins several lambdas into one visitor. The using line puts their call operators into one
// overload set; without it, a call would be ambiguous between the bases. A lambda with a plain
// parameter type wins over a generic one that fits equally well, so a `const auto&` case catches
// just what the named cases leave.
template <class... F>
struct Cases : F... {
    using F::operator()...;
};
// Lets `Cases{...}` work out its template arguments from the lambdas given, since a lambda's type
// has no name that could be written out.
template <class... F>
Cases(F...) -> Cases<F...>;

// The ordinary rendering of anything that has one.
template <typename T>
std::string ordinary(const T& x) {
    // What passes through here follows the ordinary renderer, so a change there moves the wanted
    // text of this test as well.
    return sql::to_text(x);
}

// For names that may need escaping: tables, fields, parameters, indexes, events and access
// methods. Function and method names do not come through here; the writers below put them in as
// stored.
std::string ident(std::string_view name) {
    return sql::fmt::escaped_ident(name);
}

std::string text_quoted(std::string_view text) {
    std::string out;
    sql::fmt::Formatter f(out);
    sql::fmt::quote_text(text, f);
    return out;
}

// Object keys have an escaper of their own, so a key and a table with the same name need not read
// alike.
std::string object_key(std::string_view key) {
    std::string out;
    sql::fmt::Formatter f(out);
    sql::fmt::escape_object_key(key, f);
    return out;
}

// Used for the analyzer named in a FULLTEXT clause, which has its own escaper, apart from the one
// `ident` calls.
std::string plain_ident(std::string_view name) {
    std::string out;
    sql::fmt::Formatter f(out);
    sql::fmt::escape_plain_ident(name, f);
    return out;
}

// A finding as the pass should report it.
struct Finding {
    sql::IssueKind kind;
    sql::IssueSeverity severity;
    std::string error;
    // Plain words here, while the engine's issues carry SQL values; the two `origin_text`
    // overloads bring both to the same joined text before they are compared.
    std::vector<std::string> origin;
    // Filled by `Form::raise` for every finding. It is optional so that `describe` can take it and
    // the engine's own location through the same parameter.
    std::optional<syn::Snippet> location;
};

// Line and column (from 1, the column in characters) of byte `at` of `text`.
syn::Location place(std::string_view text, size_t at) {
    syn::Location l;
    for (size_t i = 0; i < at; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++l.line;
            l.column = 1;
        } else if ((c & 0xC0) != 0x80) {
            // Counts a character at its first byte: continuation bytes look like 10xxxxxx and are
            // passed over. For the text "a", line feed, "üb" and `at` = 4, the two bytes of "ü"
            // add one column, which gives column 2 of the second line.
            ++l.column;
        }
    }
    return l;
}

// The next version's text of one definition or value, and the findings it raises, written
// from the description of the form alone.
class Form {
  public:
    // Takes the origin by value because the writers push words onto it and pop them while they
    // work; the caller's list stays as it was for the next definition.
    explicit Form(std::vector<std::string> origin) : origin_(std::move(origin)) {}

    // Only ever appended to. The writers remember offsets into it (`from`, `field_at`) and hand
    // them to `raise` later, so inserting or removing text before such an offset would shift the
    // reported locations.
    std::string text;
    // In the order raised, which the test compares too. A construct that reports itself after
    // writing its contents therefore comes after the findings of those contents.
    std::vector<Finding> findings;
    // Writing stored data: a record, or the value a parameter holds.
    bool data_ = false;
    // What this writer does not know; the test fails on it rather than guess.
    std::vector<std::string> unknown;

    // Central dispatch of the writer. Scalars, whose text is the same in both versions, take the
    // ordinary rendering; tables and mocks are handled here; everything else goes to the
    // `compound` overloads, which come back here for the values they contain.
    void value(const sql::Value& v) {
        using namespace sql;
        std::visit(
            Cases{
                [&](const None&) { text += "NONE"; },
                [&](const Null&) { text += "NULL"; },
                [&](bool b) { text += b ? "true" : "false"; },
                [&](const Box<Mock>& m) { mock(*m); },
                // A bare name would read back as a field path, and the value be lost.
                [&](const Table& t) {
                    // Inside stored data the name becomes the argument of a `type::table` call,
                    // quoted as text; anywhere else it is written as an escaped identifier.
                    // `data_` stays set for nested values, so a table within an array or object of
                    // a record gets the call as well.
                    text += data_ ? "type::table(" + text_quoted(t.name) + ")" : ident(t.name);
                },
                [&](const auto& x) {
                    using T = std::decay_t<decltype(x)>;
                    // This list decides what counts as unchanged between the versions. An
                    // alternative missing here still compiles: it reaches `compound`, and if no
                    // overload fits, the generic one records it as unknown and the test fails.
                    if constexpr (std::is_same_v<T, Number> || std::is_same_v<T, Strand> ||
                                  std::is_same_v<T, Duration> || std::is_same_v<T, Datetime> ||
                                  std::is_same_v<T, Uuid> || std::is_same_v<T, Box<Geometry>> ||
                                  std::is_same_v<T, Bytes> || std::is_same_v<T, Regex> ||
                                  std::is_same_v<T, Constant>) {
                        text += v.to_string();
                    } else {
                        // A mock is allowed as a direct target of SELECT or CREATE, not inside
                        // something else there. Clearing the flag for all compound values makes
                        // `[|person:3|]` report its mock even as a target, and the saved flag
                        // comes back for what follows.
                        const bool mock = mock_allowed_;
                        mock_allowed_ = false;
                        compound(x);
                        mock_allowed_ = mock;
                    }
                },
            },
            v.variant());
    }

    void values(const std::vector<sql::Value>& vs, std::string_view sep) {
        for (size_t i = 0; i < vs.size(); ++i) {
            // The separator is the caller's because the form is not uniform: arrays, method calls
            // and calls of a value use a bare comma, while named functions and the THEN list of an
            // event use a comma and a space.
            if (i) text += sep;
            value(vs[i]);
        }
    }

    // Writes the parts one after another and, after each, checks the three idiom findings. `from`
    // is where the current part begins and `field_at` where the previous one began. The findings
    // of one part come in the fixed order all, id, followed field.
    void idiom(const sql::Idiom& i) {
        using namespace sql;
        bool after_field = false;
        size_t field_at = 0;
        for (size_t n = 0; n < i.parts.size(); ++n) {
            const Part& p = i.parts[n];
            const size_t from = text.size();
            const auto* field = std::get_if<Part::Field>(&p.v);
            // A leading field has no dot before it; later fields go through `part`, which uses the
            // ordinary rendering of a part.
            if (n == 0 && field) {
                text += ident(field->name);
            } else if (n == 0 && std::holds_alternative<Part::Start>(p.v)) {
                // A leading start value is put in parentheses, so an idiom that starts at `$a`
                // begins with `($a)`. A start part in any other position is written by `part`
                // without them.
                text += '(';
                value(std::get<Part::Start>(p.v).value);
                text += ')';
            } else {
                part(p);
            }
            // Raised after the part is written, because the location runs from `from` to the end
            // of the text so far. For `flex.*` it covers just the `.*`.
            if (std::holds_alternative<Part::All>(p.v))
                raise(IssueKind::AllIdiom, IssueSeverity::CanBreak,
                      "Found usage of all idiom `.*` behavior of which has changed when used on "
                      "an array or object",
                      from);
            // The `id` field counts only when another part follows it. `flex.id.x` is reported at
            // its second part, while `flex[WHERE id > 1].id` ends with the field and gives no
            // finding of this kind.
            if (field && field->name == "id" && n + 1 < i.parts.size())
                raise(IssueKind::IdField, IssueSeverity::CanBreak,
                      "Found usage of an `.id` idiom, this field had special behavior for "
                      "record-ids in 2.0 which has been removed in 3.0",
                      from);
            // Needs a field directly before a part that is not a field, so `a.b.c` passes and
            // `flex.*` does not. The location starts at the field, not at the part after it. For
            // `flex.*` this is the second finding, after the one for `.*`.
            if (!field && after_field)
                raise(IssueKind::FieldIdiomFollowed, IssueSeverity::CanBreak,
                      "Found usage of an idiom with a field followed by another idiom part",
                      field_at);
            after_field = field != nullptr;
            field_at = from;
        }
    }

    void block(const sql::Block& b) {
        text += '{';
        // A semicolon follows every entry, the last one too: a block with the single entry 1 reads
        // `{1;}`, and one with no entries reads `{}`.
        for (const sql::Entry& e : b.entries) {
            entry(e);
            text += ';';
        }
        text += '}';
    }

    void permission(const sql::Permission& p) {
        std::visit(Cases{
                       [&](const sql::Permission::None&) { text += "NONE"; },
                       [&](const sql::Permission::Full&) { text += "FULL"; },
                       [&](const sql::Permission::Specific& s) {
                           text += "WHERE ";
                           value(s.cond);
                       },
                   },
                   p.v);
    }

    // Writes one word when all four permissions are NONE or all are FULL, and otherwise spells out
    // all four, even where some agree. With create NONE and the rest FULL the text is `
    // PERMISSIONS FOR create NONE FOR select FULL FOR update FULL FOR delete FULL`.
    void permissions(const sql::Permissions& p) {
        origin_.push_back("permissions");
        text += " PERMISSIONS";
        // The order must match `words` below, since both are read with the same index.
        const sql::Permission* all[4] = {&p.create, &p.select, &p.update, &p.delete_};
        // Compares positions in the variant, not contents: 0 has to be NONE and 1 FULL. Reordering
        // the alternatives of `Permission` would swap the words without a compile error.
        const auto uniform = [&](size_t which) {
            for (const sql::Permission* x : all)
                if (x->v.index() != which) return false;
            return true;
        };
        if (uniform(0)) {
            text += " NONE";
        } else if (uniform(1)) {
            text += " FULL";
        } else {
            const char* const words[4] = {"create", "select", "update", "delete"};
            for (size_t i = 0; i < 4; ++i) {
                text += " FOR ";
                text += words[i];
                text += ' ';
                // A finding in a condition names its action: one in the select condition of table
                // `person` has the origin ns/n/db/d/table/person/permissions/select.
                origin_.push_back(words[i]);
                permission(*all[i]);
                origin_.pop_back();
            }
        }
        origin_.pop_back();
    }

    void comment(const std::optional<sql::Strand>& c) {
        if (c) text += " COMMENT " + text_quoted(*c);
    }

    // Each mark brings its own leading space and leaves none behind, so the callers start the next
    // word with a space. `define_access` writes the marks itself because its spacing differs.
    template <typename S>
    void marks(const S& s) {
        if (s.if_not_exists) text += " IF NOT EXISTS";
        if (s.overwrite) text += " OVERWRITE";
    }

    void define_param(const sql::DefineParamStatement& s) {
        // The parameter's name is not part of the origin, unlike with functions, tables, fields
        // and events, so findings from different parameters all read ns/n/db/d/param.
        Words w(*this, {"param"});
        text += "DEFINE PARAM";
        marks(s);
        text += " $" + ident(s.name) + " VALUE ";
        Flags flags(*this);
        // A future in a parameter's value does not count as stored: it is written as its bare
        // block and raises nothing.
        future_stored_ = closure_stored_ = false;
        data_ = true;
        value(s.value);
        // `Flags` does not cover `data_`, so it is cleared by hand. Left set, a table named in the
        // permission's condition below would be written as a `type::table` call.
        data_ = false;
        flags.restore();
        comment(s.comment);
        text += " PERMISSIONS ";
        permission(s.permissions);
    }

    // The form is tight around the signature: arguments `a` and `b` of types any and int with
    // return type int give `($a:any,$b:int)-> int{`, with no space before the arrow or the block.
    // The name goes in unescaped after `fn::`.
    void define_function(const sql::DefineFunctionStatement& s) {
        Words w(*this, {"function", s.name});
        text += "DEFINE FUNCTION";
        marks(s);
        text += " fn::" + s.name + "(";
        for (size_t i = 0; i < s.args.size(); ++i)
            text += (i ? ",$" : "$") + ident(s.args[i].first) + ":" + ordinary(s.args[i].second);
        text += ')';
        if (s.returns) text += "-> " + ordinary(*s.returns);
        block(s.block);
        comment(s.comment);
        text += " PERMISSIONS ";
        permission(s.permissions);
    }

    // The doubled spaces belong to the form compared byte by byte. A plain definition begins
    // `DEFINE ACCESS  name`, one with the overwrite mark `DEFINE ACCESS  OVERWRITE  name`. No
    // origin words are added here, so findings from its clauses stay at ns/n/db/d.
    void define_access(const sql::DefineAccessStatement& s) {
        text += "DEFINE ACCESS ";
        if (s.if_not_exists) text += " IF NOT EXISTS ";
        if (s.overwrite) text += " OVERWRITE ";
        text += " " + ident(s.name) + " ON " + ordinary(s.base) + " TYPE ";
        // Set by the access kind below and read by the DURATION clause, which lists a grant or
        // token lifetime only for kinds that issue one.
        bool grant = false, token = false;
        // Writes the verification part and, if there is one, the issuer key. A record access does
        // not use it: its JWT part takes the ordinary rendering.
        const auto jwt = [&](const sql::JwtAccess& j) {
            std::visit(
                Cases{
                    [&](const sql::JwtAccessVerifyJwks& k) { text += "URL " + text_quoted(k.url); },
                    [&](const sql::JwtAccessVerifyKey& k) {
                        text += "ALGORITHM " + ordinary(k.alg) + " KEY " + text_quoted(k.key);
                    },
                },
                j.verify.v);
            if (j.issue) text += " WITH ISSUER KEY " + text_quoted(j.issue->key);
        };
        std::visit(Cases{
                       [&](const sql::RecordAccess& r) {
                           text += "RECORD";
                           if (r.signup) {
                               text += " SIGNUP ";
                               value(*r.signup);
                           }
                           if (r.signin) {
                               text += " SIGNIN ";
                               value(*r.signin);
                           }
                           if (r.bearer) text += " WITH REFRESH";
                           text += " WITH JWT " + ordinary(r.jwt);
                           // A record access has a token lifetime in any case, and a grant
                           // lifetime only when it also holds a bearer part, the same condition
                           // that writes WITH REFRESH.
                           grant = r.bearer.has_value();
                           token = true;
                       },
                       [&](const sql::JwtAccess& j) {
                           text += "JWT ";
                           jwt(j);
                           // A JWT access without an issuer only verifies, so it gets no token
                           // lifetime and its clause is just ` DURATION FOR SESSION` with a value.
                           token = j.issue.has_value();
                       },
                       [&](const sql::BearerAccess& b) {
                           text += b.subject == sql::BearerAccessSubject::User
                                       ? "BEARER FOR USER"
                                       : "BEARER FOR RECORD";
                           grant = token = true;
                       },
                   },
                   s.kind.v);
        if (s.authenticate) {
            text += " AUTHENTICATE ";
            value(*s.authenticate);
        }
        // A missing lifetime is spelled NONE rather than left out. A record access without
        // refresh, with a token lifetime of 1h and no session lifetime, ends ` DURATION FOR TOKEN
        // 1h, FOR SESSION NONE`.
        const auto lifetime = [&](const std::optional<sql::Duration>& d) {
            text += d ? ordinary(*d) : std::string("NONE");
        };
        text += " DURATION";
        if (grant) {
            text += " FOR GRANT ";
            lifetime(s.duration.grant);
            text += ',';
        }
        if (token) {
            text += " FOR TOKEN ";
            lifetime(s.duration.token);
            text += ',';
        }
        text += " FOR SESSION ";
        lifetime(s.duration.session);
        comment(s.comment);
    }

    // The clause order is fixed: kind, DROP, schema mode, comment, view, changefeed, permissions.
    // The comment comes before the view here, whereas fields, events and accesses have theirs
    // after their expressions.
    void define_table(const sql::DefineTableStatement& s) {
        Words w(*this, {"table", s.name});
        text += "DEFINE TABLE";
        marks(s);
        text += " " + ident(s.name) + " TYPE " + ordinary(s.kind);
        if (s.drop) text += " DROP";
        // The schema mode is written out in both cases, never implied by leaving it away.
        text += s.full ? " SCHEMAFULL" : " SCHEMALESS";
        comment(s.comment);
        if (s.view) {
            // Findings in the view's fields, condition and grouping get the extra word `view`; it
            // is dropped again before the permissions, which add their own.
            origin_.push_back("view");
            text += " AS SELECT ";
            fields(s.view->expr);
            text += " FROM ";
            for (size_t i = 0; i < s.view->what.items.size(); ++i)
                text += (i ? "," : "") + ident(s.view->what.items[i].name);
            if (s.view->cond) {
                text += " WHERE ";
                value(s.view->cond->value);
            }
            if (s.view->group) {
                // A group clause without items means grouping everything into one row, which is
                // different from having no group clause; the latter writes nothing.
                if (s.view->group->items.empty()) text += " GROUP ALL";
                for (size_t i = 0; i < s.view->group->items.size(); ++i) {
                    text += i ? "," : " GROUP BY ";
                    idiom(s.view->group->items[i].idiom);
                }
            }
            origin_.pop_back();
        }
        if (s.changefeed) text += " " + ordinary(*s.changefeed);
        permissions(s.permissions);
    }

    void define_field(const sql::DefineFieldStatement& s) {
        // The field's ordinary text goes into the origin, while `idiom` below writes the name into
        // the definition. The name can raise findings itself, and these already carry the full
        // origin because the words are pushed first.
        Words w(*this, {"table", s.what, "field", ordinary(s.name)});
        text += "DEFINE FIELD";
        marks(s);
        text += ' ';
        idiom(s.name);
        text += " ON " + ident(s.what);
        if (s.flex) text += " FLEXIBLE";
        if (s.kind) text += " TYPE " + ordinary(*s.kind);
        if (s.default_) {
            text += s.default_always ? " DEFAULT ALWAYS " : " DEFAULT ";
            value(*s.default_);
        }
        if (s.readonly) text += " READONLY";
        if (s.value) {
            origin_.push_back("value");
            // Looks through any number of parentheses around the value. `((<future> { ... }))` is
            // thus recognised as a future, while a subquery holding a statement ends the search.
            const sql::Value* inner = &*s.value;
            while (const auto* sq = inner->get_if<sql::Box<sql::Subquery>>()) {
                const auto* plain = std::get_if<sql::Value>(&(*sq)->v);
                if (!plain) break;
                inner = plain;
            }
            Flags flags(*this);
            // A field whose whole value is a future becomes COMPUTED with the bare block, and
            // nothing is reported. `compound` is bypassed here, so neither the `<future>` prefix
            // nor its finding can appear for the outer future.
            if (const auto* fu = inner->get_if<sql::Box<sql::Future>>()) {
                future_stored_ = false;
                text += " COMPUTED ";
                block((*fu)->block);
            } else {
                // Otherwise the result would be stored in the record, so a future further inside,
                // as in `[<future> { 1 }, flex.*]`, keeps its prefix and is reported.
                future_stored_ = true;
                text += " VALUE ";
                // Writes the value as it stands, not `inner`, so the parentheses skipped in the
                // search are kept in the text.
                value(*s.value);
            }
            // Put back before ASSERT is written, since a future in an assertion is not stored.
            flags.restore();
            origin_.pop_back();
        }
        if (s.assert) {
            text += " ASSERT ";
            value(*s.assert);
        }
        if (s.reference) {
            text += " REFERENCE ON DELETE ";
            std::visit(Cases{
                           [&](const sql::ReferenceDeleteStrategy::Reject&) { text += "REJECT"; },
                           [&](const sql::ReferenceDeleteStrategy::Ignore&) { text += "IGNORE"; },
                           [&](const sql::ReferenceDeleteStrategy::Cascade&) { text += "CASCADE"; },
                           [&](const sql::ReferenceDeleteStrategy::Unset&) { text += "UNSET"; },
                           [&](const sql::ReferenceDeleteStrategy::Custom& c) {
                               text += "THEN ";
                               value(c.value);
                           },
                       },
                       s.reference->on_delete.v);
        }
        comment(s.comment);
        permissions(s.permissions);
    }

    // Adds no origin words, so the findings of an index, from its columns or its search settings,
    // stay at ns/n/db/d.
    void define_index(const sql::DefineIndexStatement& s) {
        text += "DEFINE INDEX";
        marks(s);
        text += " " + ident(s.name) + " ON " + ident(s.what) + " FIELDS ";
        for (size_t i = 0; i < s.cols.items.size(); ++i) {
            if (i) text += ", ";
            idiom(s.cols.items[i]);
        }
        std::visit(Cases{
                       [&](const sql::Index::Idx&) {},
                       [&](const sql::SearchParams& p) {
                           // Taken before the leading space, so the reported location begins at
                           // the space in front of FULLTEXT and runs to the end of the clause.
                           const size_t from = text.size();
                           text += " FULLTEXT ANALYZER " + plain_ident(p.az) + " " + ordinary(p.sc);
                           if (p.hl) text += " HIGHLIGHTS";
                           // One finding per index, however many of the eight settings differ from
                           // 100: the loop stops at the first. TERMS_ORDER 50 raises it,
                           // TERMS_ORDER 100 with the others also at 100 does not.
                           for (uint32_t x : {p.doc_ids_order, p.doc_lengths_order,
                                              p.postings_order, p.terms_order, p.doc_ids_cache,
                                              p.doc_lengths_cache, p.postings_cache, p.terms_cache})
                               if (x != 100) {
                                   raise(sql::IssueKind::SearchIndex,
                                         sql::IssueSeverity::UnlikelyBreak,
                                         "The `SEARCH` index has been renamed to `FULLTEXT` and "
                                         "some of it's parameters have been removed",
                                         from);
                                   break;
                               }
                       },
                       [&](const auto&) { text += " " + ordinary(s.index); },
                   },
                   s.index.v);
        comment(s.comment);
        if (s.concurrently) text += " CONCURRENTLY";
    }

    void define_event(const sql::DefineEventStatement& s) {
        // The origin names the event but not its table.
        Words w(*this, {"event", s.name});
        text += "DEFINE EVENT";
        marks(s);
        text += " " + ident(s.name) + " ON " + ident(s.what) + " WHEN ";
        value(s.when);
        text += " THEN ";
        values(s.then.items, ", ");
        comment(s.comment);
    }

  private:
    // Origin words added for the length of one writer.
    struct Words {
        // Pushes the words and remembers how many, so the destructor can drop that number from the
        // end. This works only if everything pushed in between has been popped again, as the
        // writers do with their pop_back calls.
        Words(Form& f, std::initializer_list<std::string> words) : f(f), n(words.size()) {
            for (const std::string& w : words) f.origin_.push_back(w);
        }
        ~Words() { f.origin_.resize(f.origin_.size() - n); }
        Form& f;
        size_t n;
    };
    // The three flags, put back when a nested write is done.
    struct Flags {
        // Takes a snapshot on construction. The destructor puts it back in any case; `restore` may
        // be called earlier when the rest of a method needs the old flags. Flags changed after
        // such an early call are still undone at the end of the scope.
        explicit Flags(Form& f)
            : f(f), future(f.future_stored_), closure(f.closure_stored_), mock(f.mock_allowed_) {}
        void restore() {
            f.future_stored_ = future;
            f.closure_stored_ = closure;
            f.mock_allowed_ = mock;
        }
        ~Flags() { restore(); }
        Form& f;
        bool future, closure, mock;
    };

    void raise(sql::IssueKind kind, sql::IssueSeverity severity, std::string error, size_t from,
               std::optional<std::string_view> label = std::nullopt) {
        // Records a finding over the text from `from` to its present end. Call it right after the
        // construct is written: sooner, and the range would miss part of it; later, and it would
        // take in what follows. Positions count from the start of this one definition or record.
        findings.push_back(
            {kind, severity, std::move(error), origin_,
             syn::Snippet::from_source_location(text, place(text, from), place(text, text.size()),
                                                label, syn::Severity::Error)});
    }

    // Writes the key of a record id. Arrays, objects and ranges are taken apart here so that the
    // values in them follow the next version's form; any other key takes the ordinary rendering. A
    // range calls back for the keys at its bounds.
    void id_key(const sql::Id& id) {
        using namespace sql;
        std::visit(Cases{
                       [&](const Array& a) {
                           text += '[';
                           values(a.items, ",");
                           text += ']';
                       },
                       [&](const Object& o) { compound(o); },
                       [&](const Box<IdRange>& r) {
                           bound_start(r->beg, [&](const Id& k) { id_key(k); });
                           bound_end(r->end, [&](const Id& k) { id_key(k); });
                       },
                       [&](const auto&) { text += ordinary(id); },
                   },
                   id.v);
    }

    // Shared by ranges of values and of record keys; `write` puts down the bound itself. The start
    // also writes the dots, so it must come before `bound_end`. From 1 to 4 this gives `1..=4`
    // with both included, `1>..4` with both excluded, and `..` with neither bound set.
    template <typename B, typename Write>
    void bound_start(const B& b, Write write) {
        if (b.kind == B::Kind::Unbounded) {
            text += "..";
            return;
        }
        write(*b.value);
        text += b.kind == B::Kind::Included ? ".." : ">..";
    }
    template <typename B, typename Write>
    void bound_end(const B& b, Write write) {
        if (b.kind == B::Kind::Unbounded) return;
        if (b.kind == B::Kind::Included) text += '=';
        write(*b.value);
    }

    // The range is written with `..=`, so `last` is part of it. The finding comes after the text,
    // so that its location covers the whole mock.
    void mock(const sql::Mock& m) {
        const size_t from = text.size();
        std::visit(Cases{
                       [&](const sql::Mock::Count& c) {
                           text += "|" + ident(c.table) + ":" + std::to_string(c.count) + "|";
                       },
                       [&](const sql::Mock::Range& r) {
                           text += "|" + ident(r.table) + ":" + std::to_string(r.first) +
                                   "..=" + std::to_string(r.last) + "|";
                       },
                   },
                   m.v);
        if (!mock_allowed_)
            raise(sql::IssueKind::MockValue, sql::IssueSeverity::UnlikelyBreak,
                  "Found usage of mock value outside of CREATE or SELECT statement", from);
    }

    void compound(const sql::Array& a) {
        text += '[';
        values(a.items, ",");
        text += ']';
    }
    void compound(const sql::Object& o) {
        text += '{';
        bool first = true;
        for (const auto& [k, v] : o) {
            if (!first) text += ',';
            first = false;
            // No spaces after the colon or the comma, so two members read `{a:1,b:2}`. The members
            // come in the order the object yields them.
            text += object_key(k) + ":";
            value(v);
        }
        text += '}';
    }
    void compound(const sql::Box<sql::Thing>& t) {
        text += ident(t->tb) + ":";
        id_key(t->id);
    }
    void compound(const sql::Param& p) { text += ordinary(p); }
    void compound(const sql::Idiom& i) { idiom(i); }
    void compound(const sql::Box<sql::Cast>& c) {
        text += "<" + ordinary(c->kind) + "> ";
        value(c->value);
    }
    void compound(const sql::Box<sql::Block>& b) { block(*b); }
    void compound(const sql::Box<sql::Range>& r) {
        bound_start(r->beg, [&](const sql::Value& v) { value(v); });
        bound_end(r->end, [&](const sql::Value& v) { value(v); });
    }
    void compound(const sql::Box<sql::Future>& fu) {
        const size_t from = text.size();
        // Read before the flag is cleared for the body, since both the prefix and the finding
        // depend on how the future itself is used. Inside the block the flag is off, so a future
        // nested in another is written as a bare block without a finding.
        const bool stored = future_stored_;
        if (stored) text += "<future> ";
        Flags flags(*this);
        future_stored_ = false;
        block(fu->block);
        flags.restore();
        // Raised last, after whatever the block raised. The value `[<future> { 1 }, flex.*]` gives
        // `[<future> {1;},flex.*]` with this finding first, then the two for the idiom, because
        // nothing in the block `{1;}` reports.
        if (stored)
            raise(sql::IssueKind::IncompatibleFuture, sql::IssueSeverity::WillBreak,
                  "Found a future which would be stored in the database", from,
                  "Incompatible future");
    }
    void compound(const sql::Box<sql::Function>& fn) {
        std::visit(Cases{
                       [&](const sql::Function::Normal& n) {
                           const size_t from = text.size();
                           text += builtin_name(n.name) + "(";
                           values(n.args, ", ");
                           text += ')';
                           // Looked up under the old name, though the text holds the new one.
                           // Findings in the arguments come first: in `array::logical_or([true],
                           // [math::sqrt(4) > 1])` the one for sqrt precedes the one for
                           // logical_or.
                           reported_builtin(n.name, from);
                       },
                       [&](const sql::Function::Custom& c) {
                           text += "fn::" + c.name + "(";
                           values(c.args, ", ");
                           text += ')';
                       },
                       [&](const sql::Function::Script& s) {
                           text += "function(";
                           values(s.args, ", ");
                           // The script's source is copied unchanged between the braces; nothing
                           // in it is escaped or searched for findings.
                           text += "){" + s.script.source + "}";
                       },
                       [&](const sql::Function::Anonymous& a) {
                           // Calls a value rather than a name; its arguments are joined by a bare
                           // comma, unlike those of the three named cases above.
                           value(a.callee);
                           text += '(';
                           values(a.args, ",");
                           text += ')';
                       },
                   },
                   fn->v);
    }
    void compound(const sql::Box<sql::Subquery>& sq) {
        text += '(';
        std::visit(Cases{
                       [&](const sql::Value& v) { value(v); },
                       [&](const sql::SelectStatement& s) { select(s); },
                       [&](const sql::CreateStatement& s) {
                           Flags flags(*this);
                           // What CREATE writes ends up in a record, so futures in it count as
                           // stored even if the surrounding expression had switched the flag off.
                           // The guard lives in this case, so the flag is back before the closing
                           // parenthesis.
                           future_stored_ = true;
                           create(s);
                       },
                       [&](const sql::OutputStatement& s) {
                           Flags flags(*this);
                           // RETURN hands a result on and stores nothing itself. A plain value or
                           // a SELECT in parentheses instead keeps the flag of its surroundings.
                           future_stored_ = false;
                           output_statement(s);
                       },
                       [&](const auto&) { unknown.push_back("a subquery of another kind"); },
                   },
                   sq->v);
        text += ')';
    }
    void compound(const sql::Box<sql::Expression>& e) {
        Flags flags(*this);
        // An operand is used up by the operator and not stored, so a future in `(flex + <future> {
        // 1 })` is written as its block and raises nothing.
        future_stored_ = closure_stored_ = false;
        std::visit(Cases{
                       [&](const sql::Expression::Unary& u) {
                           text += ordinary(u.o) + "(";
                           value(u.v);
                           text += ')';
                       },
                       [&](const sql::Expression::Binary& b) { binary(b); },
                   },
                   e->v);
    }
    template <typename T>
    void compound(const T&) {
        // Catches each alternative without an overload of its own, and as an exact match it also
        // prevents an implicit conversion to one of the others. It writes nothing, so the entry in
        // `unknown` is what explains the gap in the text.
        unknown.push_back(std::string("a value of kind ") + typeid(T).name());
    }

    // The four fuzzy operators are replaced by calls of the similarity function; any other
    // operator is written with spaces around it and the whole put in parentheses. The replacement
    // is added as plain text, so the inserted calls raise no findings, while the operands still
    // can.
    void binary(const sql::Expression::Binary& b) {
        const std::string op = ordinary(b.o);
        const auto call = [&](std::string_view head, std::string_view tail) {
            text += head;
            value(b.l);
            text += ',';
            value(b.r);
            text += tail;
        };
        // The common end of the two array forms. `x *~ y` becomes
        // `(array::all(array::transpose([x,y]),|a,b| string::similarity::smithwaterman(a,b) > 0
        // ))`; the space before the closing parentheses is part of the form.
        const std::string each = "]),|a,b| string::similarity::smithwaterman(a,b) > 0 ))";
        if (op == "~") {
            // `$value ~ 'alpha'` turns into `(string::similarity::smithwaterman($value,'alpha') >
            // 0)`; the negated operator differs only in comparing with `== 0`.
            call("(string::similarity::smithwaterman(", ") > 0)");
        } else if (op == "!~") {
            call("(string::similarity::smithwaterman(", ") == 0)");
        } else if (op == "*~") {
            call("(array::all(array::transpose([", each);
        } else if (op == "?~") {
            call("(array::any(array::transpose([", each);
        } else {
            text += '(';
            value(b.l);
            text += " " + op + " ";
            value(b.r);
            text += ')';
        }
    }

    static std::string builtin_name(std::string_view name) {
        const auto renamed =
            [&](std::string_view from, std::string_view to,
                std::initializer_list<std::string_view> words) -> std::optional<std::string> {
            if (!name.starts_with(from)) return std::nullopt;
            // The rest of the name must match a listed word completely. `type::is::array` becomes
            // `type::is_array`, while a name with the right prefix but an unlisted ending is kept
            // as it is.
            for (std::string_view w : words)
                if (name.substr(from.size()) == w) return std::string(to) + std::string(w);
            return std::nullopt;
        };
        const std::optional<std::string> hits[] = {
            renamed("type::is::", "type::is_",
                    {"array",    "bool",      "bytes",      "collection",   "datetime", "decimal",
                     "duration", "float",     "geometry",   "int",          "line",     "none",
                     "null",     "multiline", "multipoint", "multipolygon", "number",   "object",
                     "point",    "polygon",   "range",      "record",       "string",   "uuid"}),
            renamed("string::is::", "string::is_",
                    {"alphanum", "alpha", "ascii", "datetime", "domain", "email", "hexadecimal",
                     "ip", "ipv4", "ipv6", "latitude", "longitude", "numeric", "semver", "url",
                     "ulid", "uuid", "record"}),
            renamed("time::is::", "time::is_", {"leap_year"}),
            renamed("geo::is::", "geo::is_", {"valid"}),
            renamed("duration::from::", "duration::from_",
                    {"days", "hours", "micros", "millis", "mins", "nanos", "secs", "weeks"}),
            renamed("time::from::", "time::from_",
                    {"nanos", "micros", "millis", "secs", "ulid", "unix", "uuid"}),
            renamed("rand", "`rand`",
                    {"", "::bool", "::duration", "::enum", "::float", "::id", "::int", "::string",
                     "::time", "::ulid", "::uuid", "::uuid::v4", "::uuid::v7"}),
        };
        // The prefixes exclude one another, so at most one entry holds a name. For `rand` the
        // empty word stands for the function itself: `rand` gives `` `rand` `` and
        // `rand::uuid::v4` gives `` `rand`::uuid::v4 ``.
        for (const auto& h : hits)
            if (h) return *h;
        return std::string(name);
    }

    void reported_builtin(std::string_view name, size_t from) {
        using sql::IssueKind;
        using sql::IssueSeverity;
        struct Reported {
            std::string_view name;
            IssueKind kind;
            std::string_view error;
            IssueSeverity severity = IssueSeverity::UnlikelyBreak;
        };
        // Expects the name before renaming. None of the names listed is changed by `builtin_name`,
        // and each occurs once, so a call raises at most one finding of this sort. Entries without
        // a severity of their own get UnlikelyBreak.
        static const Reported kReported[] = {
            {"array::logical_and", IssueKind::FunctionLogicalAnd,
             "Found use of function array::logical_and, this function now has different "
             "behavior"},
            {"array::logical_or", IssueKind::FunctionLogicalOr,
             "Found use of function array::logical_or, this function now has different "
             "behavior"},
            // No kind names it; the writer reports it under its neighbour's.
            {"array::range", IssueKind::FunctionLogicalOr,
             "Found use of function array::range, this function now has different behavior",
             IssueSeverity::CanBreak},
            {"math::sqrt", IssueKind::FunctionMathSqrt,
             "Found use of function math::sqrt, this function now returns `NaN` when called "
             "with a negative number"},
            {"math::min", IssueKind::FunctionMathMin,
             "Found use of function math::min, this function now return `Infinity` when called "
             "with an empty array"},
            {"math::max", IssueKind::FunctionMathMax,
             "Found use of function math::max, this function now returns `-Infinity` when "
             "called with an empty array"},
        };
        for (const Reported& r : kReported)
            if (r.name == name) raise(r.kind, r.severity, std::string(r.error), from);
    }

    void part(const sql::Part& p) {
        using namespace sql;
        std::visit(Cases{
                       [&](const Part::All&) { text += ".*"; },
                       [&](const Part::Where& w) {
                           // The condition follows `[? ` in place of WHERE, so `flex[WHERE id >
                           // 1]` comes out as `flex[? (id > 1)]`, with the parentheses from the
                           // comparison.
                           text += "[? ";
                           value(w.cond);
                           text += ']';
                       },
                       [&](const Part::Value& v) {
                           text += '[';
                           value(v.value);
                           text += ']';
                       },
                       [&](const Part::Start& s) { value(s.value); },
                       [&](const Part::Method& m) {
                           text += "." + m.name + "(";
                           values(m.args, ",");
                           text += ')';
                       },
                       [&](const Box<Graph>&) { unknown.push_back("a graph step"); },
                       [&](const Part::Destructure&) { unknown.push_back("a destructure step"); },
                       [&](const Part::Recurse&) { unknown.push_back("a recurse step"); },
                       [&](const auto&) { text += ordinary(p); },
                   },
                   p.v);
    }

    void entry(const sql::Entry& e) {
        // One guard per entry, so what a CREATE or RETURN switches does not reach the next entry
        // of the block. Plain values and SELECT keep the flag the block was entered with.
        Flags flags(*this);
        std::visit(Cases{
                       [&](const sql::Value& v) { value(v); },
                       [&](const sql::SelectStatement& s) { select(s); },
                       [&](const sql::CreateStatement& s) {
                           future_stored_ = true;
                           create(s);
                       },
                       [&](const sql::OutputStatement& s) {
                           future_stored_ = false;
                           output_statement(s);
                       },
                       [&](const auto&) { unknown.push_back("a block entry of another kind"); },
                   },
                   e.v);
    }

    void fields(const sql::Fields& x) {
        Flags flags(*this);
        future_stored_ = closure_stored_ = false;
        const auto field = [&](const sql::Field& f) {
            std::visit(Cases{
                           [&](const sql::Field::All&) { text += '*'; },
                           [&](const sql::Field::Single& s) {
                               // VALUE is a property of the whole field list in the syntax tree,
                               // but it is written in front of the item.
                               if (x.value) text += "VALUE ";
                               // Needed for a mock that is itself the selected item: it does not
                               // pass through `compound`, where the flag would be cleared.
                               mock_allowed_ = false;
                               value(s.expr);
                               flags.restore();
                               // `restore` also brought back the caller's flags, so these two must
                               // be cleared again before the alias and the next item are written.
                               future_stored_ = closure_stored_ = false;
                               if (s.alias) {
                                   text += " AS ";
                                   idiom(*s.alias);
                               }
                           },
                       },
                       f.v);
        };
        for (size_t i = 0; i < x.items.size(); ++i) {
            if (i) text += ',';
            field(x.items[i]);
        }
    }

    void targets(const std::vector<sql::Value>& what, std::string_view sep) {
        for (size_t i = 0; i < what.size(); ++i) {
            if (i) text += sep;
            // A fresh guard for each target, so the permission for mocks ends with it. Thus
            // `SELECT * FROM |person:2|` raises nothing, while the same mock in a field or a
            // condition does.
            Flags flags(*this);
            mock_allowed_ = true;
            value(what[i]);
        }
    }

    void select(const sql::SelectStatement& s) {
        text += "SELECT ";
        fields(s.expr);
        // Clauses this writer has no text for. They are noted instead of dropped silently, so that
        // a generated statement using one fails with a clear reason and not just a difference in
        // the text.
        if (s.omit || s.with || s.split || s.group || s.order || s.limit || s.start || s.fetch ||
            s.version || s.timeout || s.parallel || s.explain)
            unknown.push_back("a SELECT clause");
        text += " FROM ";
        if (s.only) text += "ONLY ";
        targets(s.what.items, ", ");
        if (s.cond) {
            text += " WHERE ";
            value(s.cond->value);
        }
    }

    void create(const sql::CreateStatement& s) {
        text += "CREATE ";
        // Gives two spaces in front of ONLY, as in `CREATE  ONLY person:1`; SELECT puts one there.
        // Targets are also joined differently, with a bare comma here and a comma and a space in
        // SELECT.
        if (s.only) text += " ONLY ";
        targets(s.what.items, ",");
        if (s.data) {
            Flags flags(*this);
            closure_stored_ = true;
            text += ' ';
            data(*s.data);
        }
        if (s.output || s.version || s.timeout || s.parallel) unknown.push_back("a CREATE clause");
    }

    void data(const sql::Data& d) {
        std::visit(Cases{
                       [&](const sql::Data::SetExpression& set) {
                           text += "SET ";
                           for (size_t i = 0; i < set.assignments.size(); ++i) {
                               if (i) text += ", ";
                               const auto& [path, op, v] = set.assignments[i];
                               // The assigned path is written as an idiom too, so it can raise
                               // findings of its own, which come before those of the value
                               // assigned to it.
                               idiom(path);
                               text += " " + ordinary(op) + " ";
                               value(v);
                           }
                       },
                       [&](const sql::Data::ContentExpression& c) {
                           text += "CONTENT ";
                           value(c.value);
                       },
                       [&](const auto&) { unknown.push_back("a data clause of another kind"); },
                   },
                   d.v);
    }

    void output_statement(const sql::OutputStatement& s) {
        text += "RETURN ";
        value(s.what);
        if (s.fetch) unknown.push_back("a FETCH clause");
    }

    std::vector<std::string> origin_;
    // True while the value being written would itself end up in the database. A future then keeps
    // its `<future>` prefix and is reported; otherwise only its block is written.
    bool future_stored_ = false;
    bool closure_stored_ = false;
    // True only while a target of SELECT or CREATE is written; a mock met at any other time is
    // reported.
    bool mock_allowed_ = false;
};

const std::string kSeparator = "-- ------------------------------\n";

// Line feed, carriage return and the three other line breaks escaped, as comment titles are.
std::string title(std::string_view t) {
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\n') {
            out += "\\n";
        } else if (t[i] == '\r') {
            // Without these escapes a line break in a table name would end the comment line, and
            // the rest of the name would stand in the export as a statement.
            out += "\\r";
        } else if (t.substr(i).starts_with("\u0085")) {
            out += "\\u{0085}";
            // This character takes two bytes in UTF-8; the second is skipped here and the first by
            // the loop.
            ++i;
        } else if (t.substr(i).starts_with("\u2028") || t.substr(i).starts_with("\u2029")) {
            // Both characters take three bytes and differ only in the last, which picks the
            // escape. Two bytes are skipped here and the third by the loop.
            out += t[i + 2] == '\xa8' ? "\\u{2028}" : "\\u{2029}";
            i += 2;
        } else {
            out += t[i];
        }
    }
    return out;
}

std::string header(std::string_view t) {
    // Includes the empty line after the title block, so section contents can follow directly.
    // `current_section` searches for this same text.
    return kSeparator + "-- " + title(t) + "\n" + kSeparator + "\n";
}

// The ordinary text of each item of the current form's section `name`: the lines between its
// header and the empty line that ends it.
std::vector<std::string> current_section(const std::string& current, std::string_view name) {
    std::vector<std::string> items;
    const std::string head = header(name);
    size_t at = current.find(head);
    // A section missing from the current form gives an empty list; the caller still writes the
    // header of that section.
    if (at == std::string::npos) return items;
    at += head.size();
    // Takes one line per item and stops at the first empty one, where `end` equals `at`. This
    // relies on an item never spanning several lines.
    for (size_t end; (end = current.find('\n', at)) != std::string::npos && end > at; at = end + 1)
        items.push_back(current.substr(at, end - at));
    return items;
}

// The whole text the export should write for `store` with batches of `batch` records, and the
// findings its pass should raise.
struct Expected {
    std::string text;
    std::vector<Finding> findings;
    // Writing stored data: a record, or the value a parameter holds.
    bool data_ = false;
    // Gathered from all the `Form` objects. The test requires it to be empty before the comparison
    // of the texts means anything.
    std::vector<std::string> unknown;
};

Expected expected(const Store& s, uint32_t batch, const kvs::ExportConfig& config) {
    Expected e;
    const std::vector<std::string> db = {"ns", "n", "db", "d"};
    // Finishes one definition with a semicolon and a line feed and passes its findings on. The
    // calls must follow the order of the export, since both the text and the findings are compared
    // in order.
    const auto add = [&](Form&& f) {
        e.text += f.text + ";\n";
        for (Finding& x : f.findings) e.findings.push_back(std::move(x));
        for (std::string& u : f.unknown) e.unknown.push_back(std::move(u));
    };
    // Users and analyzers read the same in both versions: the current form's lines.
    const std::string current = export_test::export_text(s.ds).value();
    // Definitions and records are all read through this one transaction, which is cancelled at the
    // end.
    auto tx = s.ds.transaction(false, ds::LockKind::Optimistic).value();
    // Each section is written when asked for, even with nothing in it.
    e.text += "OPTION IMPORT;\n\n";
    if (config.users) {
        e.text += header("USERS");
        for (const std::string& u : current_section(current, "USERS")) e.text += u + "\n";
        // USERS and ACCESSES end with an empty line of their own; PARAMS, FUNCTIONS and ANALYZERS
        // do not. The difference belongs to the form and shows up in the byte comparison.
        e.text += "\n";
    }
    if (config.accesses) {
        e.text += header("ACCESSES");
        for (const auto& a : *tx->all_db_accesses("n", "d").value()) {
            Form f(db);
            f.define_access(a);
            add(std::move(f));
        }
        e.text += "\n";
    }
    if (config.params) {
        e.text += header("PARAMS");
        for (const auto& p : *tx->all_db_params("n", "d").value()) {
            Form f(db);
            f.define_param(p);
            add(std::move(f));
        }
    }
    if (config.functions) {
        e.text += header("FUNCTIONS");
        for (const auto& fn : *tx->all_db_functions("n", "d").value()) {
            Form f(db);
            f.define_function(fn);
            add(std::move(f));
        }
    }
    if (config.analyzers) {
        e.text += header("ANALYZERS");
        for (const std::string& a : current_section(current, "ANALYZERS")) e.text += a + "\n";
    }
    const auto admitted = [&](const std::string& name) {
        if (config.tables.kind == kvs::ExportTables::Kind::None) return false;
        if (config.tables.kind == kvs::ExportTables::Kind::All) return true;
        // An exact comparison, so `PERSON` does not admit `person`. Names without a table have no
        // effect, and the tables come out in the order of the store, not of this list.
        return std::find(config.tables.names.begin(), config.tables.names.end(), name) !=
               config.tables.names.end();
    };
    for (const auto& tb : *tx->all_tb("n", "d").value()) {
        if (!admitted(tb.name)) continue;
        // The name is escaped as an identifier first and then as a title by `header`, so a quoted
        // name containing a line feed still fits on one line.
        e.text += header("TABLE: " + ident(tb.name));
        {
            Form f(db);
            f.define_table(tb);
            add(std::move(f));
        }
        for (const auto& x : *tx->all_tb_fields("n", "d", tb.name).value()) {
            Form f(db);
            f.define_field(x);
            add(std::move(f));
        }
        for (const auto& x : *tx->all_tb_indexes("n", "d", tb.name).value()) {
            Form f(db);
            f.define_index(x);
            add(std::move(f));
        }
        for (const auto& x : *tx->all_tb_events("n", "d", tb.name).value()) {
            Form f(db);
            f.define_event(x);
            add(std::move(f));
        }
        // A lone semicolon closes the definitions of the table, even when records are left out and
        // the data header is not written.
        e.text += ";\n";
        if (!config.records) continue;
        e.text += header("TABLE DATA: " + ident(tb.name));
        // The records in key order, cut into batches; in each, every run of one kind is a list.
        std::optional<kvs::KeyRange> range =
            kvs::KeyRange{kvs::to_key(key::thing::prefix("n", "d", tb.name).value()),
                          kvs::to_key(key::thing::suffix("n", "d", tb.name).value())};
        // Each pass gives up the current range and takes the rest from the batch; the loop ends
        // when no rest is left or a batch comes back empty. An empty batch writes nothing, so a
        // table without records has just its header and the final empty line.
        while (range) {
            kvs::Batch<kvs::KeyVal> b = tx->batch_keys_vals(std::move(*range), batch).value();
            if (b.result.empty()) break;
            // Starts at none for each batch, so a list never runs across batches. Four records of
            // kinds normal, relation, normal, normal give three lists: one record, one relation,
            // two records. With batches of three, the fourth record opens a fourth list of its
            // own.
            int open = 0;  // none, normal, relation
            for (const kvs::KeyVal& kv : b.result) {
                const sql::Value v =
                    revision::from_bytes<sql::Value>(
                        {reinterpret_cast<const uint8_t*>(kv.second.data()), kv.second.size()})
                        .value();
                const sql::Object* o = v.object();
                const auto is_thing = [&](std::string_view k) {
                    return o && o->get(k) && o->get(k)->thing();
                };
                // A relation is told by its contents: the `__` field is true and both `in` and
                // `out` are record ids. An object that has only some of these is written as a
                // normal record.
                const bool edge = o && o->get("__") && *o->get("__") == sql::Value(true) &&
                                  is_thing("in") && is_thing("out");
                const int kind = edge ? 2 : 1;
                if (open == kind) {
                    e.text += ",";
                } else {
                    // Closes the list of the other kind before opening a new one; the first record
                    // of a batch has nothing to close.
                    if (open) e.text += "];";
                    e.text += edge ? "\nINSERT RELATION [" : "\nINSERT [";
                }
                open = kind;
                // A new writer for each record, so locations count from the start of that record
                // and the origin is just ns/n/db/d, without the table. `add` is not used because
                // records are separated by commas, not by semicolons.
                Form f(db);
                f.data_ = true;
                f.value(v);
                e.text += f.text;
                for (Finding& x : f.findings) e.findings.push_back(std::move(x));
                for (std::string& u : f.unknown) e.unknown.push_back(std::move(u));
            }
            e.text += "];\n\n";
            range = std::move(b.next);
        }
        e.text += "\n";
    }
    // EXPECT and not ASSERT, because the fatal macros can only be used in functions that return
    // nothing.
    EXPECT_TRUE(tx->cancel().has_value());
    return e;
}

// Definitions whose meaning changes in the next version, a few per store: renamed built-ins,
// reported built-ins, idioms of the three kinds the pass reports, futures stored and computed,
// mocks, fuzzy matches and a tuned SEARCH index.
std::vector<std::string> changing_definitions(Generator& g) {
    static const char* const kFields[] = {
        "VALUE math::max([n, 1]) + math::min([n])",
        "VALUE <future> { flex.id.x }",
        "VALUE ((<future> { (flex[0] OR 0) + 1 }))",
        "VALUE [<future> { 1 }, flex.*]",
        "VALUE type::is::array(flex) OR string::is::alpha(body)",
        "VALUE rand() > 0.5 AND duration::from::days(1) > 1h",
        "ASSERT $value = NONE OR $value ~ 'alpha' OR $value !~ 'beta'",
        "VALUE array::logical_or([true], [math::sqrt(4) > 1])",
        "DEFAULT time::is::leap_year(d'2024-01-01T00:00:00Z')",
        "VALUE flex[WHERE id > 1].id",
    };
    static const char* const kBodies[] = {
        "RETURN [|person:3|, |person:1..4|]",
        "SELECT * FROM |person:2|",
        "RETURN array::logical_and([$a], [true]) ?~ ['x']",
        "RETURN $a.id.b",
        "RETURN <string> rand::uuid::v4() *~ 'x'",
        "RETURN array::range(1, math::max([2, 3]))",
    };
    std::vector<std::string> defs;
    // One to four fields, named c4 down to c1 at most. Every draw advances the generator, so
    // adding, removing or moving one changes what the existing seeds produce from there on.
    for (uint64_t n = 1 + g.below(4); n > 0; --n)
        defs.push_back(::fmt::format("DEFINE FIELD OVERWRITE c{} ON v3 {}", n, g.pick(kFields)));
    defs.push_back(
        ::fmt::format("DEFINE FUNCTION OVERWRITE fn::moved($a: any) {{ {}; }}", g.pick(kBodies)));
    // Half the point of this index is the finding: with 100 the setting is not reported, with 50
    // it is.
    defs.push_back(
        ::fmt::format("DEFINE INDEX OVERWRITE tuned ON v3 FIELDS body SEARCH ANALYZER "
                      "az BM25 TERMS_ORDER {}",
                      g.chance(2) ? 100 : 50));
    // Puts table values into stored data, both directly in an array and inside an object. One name
    // is a keyword and one has a space, which tests the quoting of the name.
    defs.push_back(
        ::fmt::format("DEFINE PARAM OVERWRITE $tables VALUE [type::table('{}'), {{ t: "
                      "type::table('x y') }}]",
                      g.chance(2) ? "person" : "select"));
    // Covers several rules in one statement: a fuzzy match in WHEN, a CREATE in a subquery, and an
    // `id` field followed by another part, which is reported under the origin
    // ns/n/db/d/event/seen.
    defs.push_back(
        "DEFINE EVENT OVERWRITE seen ON v3 WHEN $event ~ 'CREATE' THEN (CREATE log "
        "SET at = $after.id.tb)");
    return defs;
}

// Sections and tables left out or kept at random; table names in another case match none.
kvs::ExportConfig drawn_config(Generator& g) {
    kvs::ExportConfig c;
    c.v3_form = true;
    // Goes through pointers so that one loop can draw all six switches, each on its own.
    for (bool* flag : {&c.users, &c.accesses, &c.params, &c.functions, &c.analyzers, &c.records})
        *flag = !g.chance(4);
    switch (g.below(4)) {
        case 0:
            c.tables = kvs::ExportTables::none();
            break;
        case 1: {
            std::vector<std::string> names;
            for (const char* name : {"person", "v3", "knows", "x y", "PERSON", "log", "ünï🙂"})
                if (g.chance(2)) names.push_back(name);
            // The list may come out empty, which then admits no table at all.
            c.tables = kvs::ExportTables::some(std::move(names));
            break;
        }
        // Leaves the table selection as a new configuration has it.
        default:
            break;
    }
    return c;
}

// Joins the engine's origin with slashes, as the overload below does for the plain words, so the
// two can be compared as text.
std::string origin_text(const std::vector<sql::Value>& origin) {
    std::string out;
    for (const sql::Value& v : origin) out += (out.empty() ? "" : "/") + v.as_string();
    return out;
}
std::string origin_text(const std::vector<std::string>& origin) {
    std::string out;
    for (const std::string& w : origin) out += (out.empty() ? "" : "/") + w;
    return out;
}

std::string describe(sql::IssueKind kind, sql::IssueSeverity severity, std::string_view error,
                     std::string_view origin, const std::optional<syn::Snippet>& at) {
    // Puts everything compared about a finding into one line of text, including the rendered
    // snippet. A wrong position or label thus shows up as a difference just like a wrong message.
    return ::fmt::format("{} {} at {} {}: {}", sql::issue_kind_name(kind),
                         sql::issue_severity_name(severity), origin,
                         at ? at->render() : std::string("(nowhere)"), error);
}

TEST(ExportV3Generated, GeneratedStoresExportInTheNextVersionsForm) {
    const uint64_t base = env_or("QVR_EXPORT_V3_SEED", 20260101);
    for (uint64_t i = 0, n = env_or("QVR_EXPORT_V3_STORES", 2); i < n; ++i) {
        // The seeds are consecutive, so a failing one replayed as the base is reached in the first
        // round, whatever the number of stores.
        const uint64_t seed = base + i;
        SCOPED_TRACE(::fmt::format("seed {}", seed));
        // One generator serves the whole round: the store, the definitions, the batch size and the
        // configuration are drawn from it in that order, which is why the seed alone repeats a
        // failure.
        Generator g(seed);
        Store s;
        export_gen::build(s, g);
        // Every definition must succeed with NONE; otherwise the export would be checked on a
        // store that lacks the case meant to be covered.
        for (const std::string& d : changing_definitions(g))
            for (const std::string& r : s.run(d)) ASSERT_EQ(r, "NONE") << d;
        // Puts an edge, `v3:2`, between ordinary records of the same table, so that its data has
        // to switch between the two kinds of list.
        ASSERT_EQ(s.run("CREATE v3:1 SET body = 'alpha beta', n = 2, flex = { id: 1 } RETURN "
                        "NONE; RELATE v3:1->v3:2->v3:1 SET n = 0, body = '' RETURN NONE; CREATE "
                        "v3:3 SET n = 1, "
                        "body = 'x' RETURN "
                        "NONE"),
                  (std::vector<std::string>{"[]", "[]", "[]"}));
        // Every edge value in one record, whatever the draws put in the others.
        sql::Object pool;
        pool.insert("pool", s.value(export_gen::kEdgeValues));
        ASSERT_EQ(s.run("CREATE v3:4 SET pool = $pool, n = 3, body = 'p' RETURN NONE", pool),
                  std::vector<std::string>{"[]"});
        // A fatal failure inside a helper ends only that helper, so the test has to stop here
        // itself before it compares exports of an incomplete store.
        if (HasFailure()) return;

        // Through the datastore, with its batches of 1000; then with small batches of a drawn
        // size, which cut the record lists.
        for (const uint32_t batch : {1000u, 1 + static_cast<uint32_t>(g.below(7))}) {
            // The second size lies between 1 and 7, so it can never be 1000; the code below tells
            // the two ways of exporting apart by that number.
            SCOPED_TRACE(::fmt::format("batches of {}", batch));
            // The default configuration through the datastore; a drawn one with small batches.
            kvs::ExportConfig config;
            config.v3_form = true;
            if (batch != 1000) config = drawn_config(g);
            const Expected want = expected(s, batch, config);
            // The message is evaluated only when the check fails, so the first element is read
            // only if there is one.
            EXPECT_TRUE(want.unknown.empty()) << "the checker does not know " << want.unknown[0];
            auto sink = std::make_shared<Collect>();
            std::vector<kvs::MigrationIssue> issues;
            if (batch == 1000) {
                // This way gives back no findings, so `issues` stays empty and only the text is
                // compared in this round.
                ASSERT_TRUE(s.ds.export_with_config(in_nd(), sink, config).value().run());
            } else {
                auto tx = s.ds.transaction(false, ds::LockKind::Optimistic).value();
                // Calls the export directly, which allows a batch size of choice and fills
                // `issues`. It runs in its own transaction, separate from the one `expected` has
                // already cancelled.
                ASSERT_TRUE(
                    kvs::exporting::export_v3({*tx, "n", "d", config, *sink, batch}, issues));
                ASSERT_TRUE(tx->cancel());
            }
            const std::string text = sink->text();
            if (text != want.text) {
                // Finds the first byte that differs, or the end of the shorter text if one is the
                // beginning of the other, so that the message can show a short stretch instead of
                // two whole exports.
                size_t at = 0;
                while (at < text.size() && at < want.text.size() && text[at] == want.text[at]) ++at;
                const size_t from =
                    std::max(want.text.rfind('\n', at) + 1, at - std::min<size_t>(at, 80));
                ADD_FAILURE() << "the texts part at byte " << at
                              << "\nwritten: " << text.substr(from, at - from + 80)
                              << "\nwanted:  " << want.text.substr(from, at - from + 80);
            }
            if (batch == 1000) continue;
            // The findings, in the order found.
            std::vector<std::string> got, wanted;
            for (const kvs::MigrationIssue& x : issues) {
                // This pass is expected to leave both fields unset. They are checked here because
                // `describe` does not include them.
                EXPECT_TRUE(x.details.empty() && !x.resolution);
                got.push_back(
                    describe(x.kind, x.severity, x.error, origin_text(x.origin), x.location));
            }
            for (const Finding& x : want.findings)
                wanted.push_back(
                    describe(x.kind, x.severity, x.error, origin_text(x.origin), x.location));
            // Compares the lists element by element, so a finding that is missing, repeated or out
            // of order fails just as a wrong one does.
            EXPECT_EQ(got, wanted);
        }
        // Stops at the first store with a failure, so the output is about one seed.
        if (HasFailure()) return;
    }
}

}  // namespace export_v3_generated_test
