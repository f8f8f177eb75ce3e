// DEFINE EVENT and DEFINE FIELD. Their clause expressions read in field mode, where a bare
// word names a field of the record the definition applies to.

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

namespace {

// The keyword of the next token, or none: anything else ends a clause loop unconsumed.
std::optional<Keyword> next_clause(Parser& p) {
    // The keyword is only peeked, so each clause branch has to pop it before reading on. A token
    // that starts no clause thus stays in place for whoever called the statement parser.
    const Token t = p.peek();
    if (!t.is(TokenTag::Keyword)) return std::nullopt;
    return t.kind.keyword();
}

// ON, an optional TABLE, and the table's name.
ParseResult<std::string> parse_on_table(Parser& p) {
    QVR_CHECK(p.expect(Keyword::On));
    p.eat(Keyword::Table);
    return p.parse_ident();
}

}  // namespace

// Name and table come first, then WHEN, THEN and COMMENT in any order. Nothing stops a clause from
// coming twice, in which case the later one replaces the earlier. A successful parse ends at the
// first token that is not one of these keywords, and that token is left unread.
ParseResult<sql::DefineEventStatement> Parser::parse_define_event() {
    const DefinePrefix prefix = QVR_TRY(parse_define_prefix());
    sql::DefineEventStatement s;
    s.name = QVR_TRY(parse_ident());
    s.what = QVR_TRY(parse_on_table(*this));
    s.if_not_exists = prefix.if_not_exists;
    s.overwrite = prefix.overwrite;
    while (true) {
        const auto k = next_clause(*this);
        // An empty optional compares unequal to every keyword, so a non-keyword token fails all
        // three tests and reaches the return without being dereferenced.
        if (k == Keyword::When) {
            pop_peek();
            s.when = QVR_TRY(parse_expression_fields());
        } else if (k == Keyword::Then) {
            pop_peek();
            // The list is built aside and assigned whole, so a second THEN replaces the first list
            // instead of adding to it. Each comma must be followed by another expression, since
            // the loop body runs again before anything else is tested.
            sql::Values then;
            do {
                then.items.push_back(QVR_TRY(parse_expression_fields()));
            } while (eat(TokenTag::Comma));
            s.then = std::move(then);
        } else if (k == Keyword::Comment) {
            pop_peek();
            s.comment = QVR_TRY(parse_string());
        } else {
            return s;
        }
    }
}

ParseResult<sql::DefineFieldStatement> Parser::parse_define_field() {
    const DefinePrefix prefix = QVR_TRY(parse_define_prefix());
    sql::DefineFieldStatement s;
    // Unlike an event's name, which is one identifier, a field's name is read as an idiom.
    s.name = QVR_TRY(parse_local_idiom());
    s.what = QVR_TRY(parse_on_table(*this));
    s.if_not_exists = prefix.if_not_exists;
    s.overwrite = prefix.overwrite;
    while (true) {
        const auto k = next_clause(*this);
        // This test has to precede the switch, which dereferences the optional.
        if (!k) return s;
        switch (*k) {
            case Keyword::Flexible:
                pop_peek();
                s.flex = true;
                continue;
            case Keyword::Type:
                pop_peek();
                s.kind = QVR_TRY(parse_kind_alternatives());
                continue;
            case Keyword::Readonly:
                pop_peek();
                s.readonly = true;
                continue;
            case Keyword::Value:
                pop_peek();
                s.value = QVR_TRY(parse_expression_fields());
                continue;
            case Keyword::Assert:
                pop_peek();
                s.assert = QVR_TRY(parse_expression_fields());
                continue;
            case Keyword::Default:
                pop_peek();
                // ALWAYS, once given, stays: a later plain DEFAULT only replaces the value.
                if (eat(Keyword::Always)) s.default_always = true;
                s.default_ = QVR_TRY(parse_expression_fields());
                continue;
            case Keyword::Permissions:
                pop_peek();
                s.permissions = QVR_TRY(parse_permissions_clause(true));
                continue;
            case Keyword::Comment:
                pop_peek();
                s.comment = QVR_TRY(parse_string());
                continue;
            case Keyword::Reference: {
                // The token is kept because the error for a disabled feature labels its span. The
                // setting is tested before parse_reference runs, so what follows the keyword is
                // not looked at when the feature is off.
                const Token t = pop_peek();
                if (!settings().record_references_enabled)
                    return SyntaxError("Experimental capability `record_references` is not enabled")
                        .with_labeled_span(t.span, Severity::Error,
                                           "Use of `REFERENCE` keyword is still experimental");
                s.reference = QVR_TRY(parse_reference());
                continue;
            }
            default:
                return s;
        }
    }
}

// Runs once REFERENCE has been popped. A bare REFERENCE is complete and gives a default Reference,
// but once ON is eaten there is no way back: DELETE and a strategy must follow.
ParseResult<sql::Reference> Parser::parse_reference() {
    using R = sql::ReferenceDeleteStrategy;
    if (!eat(Keyword::On)) return sql::Reference{};
    QVR_CHECK(expect(Keyword::Delete));
    const Token t = next();
    if (t.is(TokenTag::Keyword)) {
        switch (t.kind.keyword()) {
            case Keyword::Reject:
                return sql::Reference{R{R::Reject{}}};
            case Keyword::Cascade:
                return sql::Reference{R{R::Cascade{}}};
            case Keyword::Ignore:
                return sql::Reference{R{R::Ignore{}}};
            case Keyword::Unset:
                return sql::Reference{R{R::Unset{}}};
            case Keyword::Then:
                // THEN is the only strategy that carries an operand, and its expression is read in
                // the same field mode as the other clauses of the field.
                return sql::Reference{R{R::Custom{QVR_TRY(parse_expression_fields())}}};
            default:
                // An unlisted keyword leaves the switch here and meets non-keyword tokens at the
                // shared error below, so both get the same message.
                break;
        }
    }
    return unexpected(t, "`REJECT`, `CASCASE`, `IGNORE`, `UNSET` or `THEN`");
}

}  // namespace engine::syn
