// The clause values that table, database, function and ALTER definitions share: change
// feeds, views, relation and table types and the two permission forms.

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

ParseResult<sql::ChangeFeed> Parser::parse_changefeed() {
    sql::ChangeFeed c;
    c.expiry = QVR_TRY(parse_duration_token());
    if (eat(Keyword::Include)) {
        QVR_CHECK(expect(Keyword::Original));
        c.store_diff = true;
    }
    return c;
}

ParseResult<sql::View> Parser::parse_view() {
    QVR_CHECK(expect(Keyword::Select));
    sql::View v;
    const Span first = peek().span;
    v.expr = QVR_TRY(parse_projection());
    const Span fields_span = Span::covering(first, last_span());
    QVR_CHECK(expect(Keyword::From));
    do {
        v.what.items.push_back(sql::Table{QVR_TRY(parse_ident())});
    } while (eat(TokenTag::Comma));
    v.cond = QVR_TRY(try_parse_condition());
    v.group = QVR_TRY(try_parse_group(v.expr, fields_span));
    return v;
}

ParseResult<sql::Relation> Parser::parse_relation_type() {
    sql::Relation r;
    while (true) {
        const Token t = peek();
        if (t.is(Keyword::In) || t.is(Keyword::From)) {
            pop_peek();
            r.from = QVR_TRY(parse_table_union());
        } else if (t.is(Keyword::Out) || t.is(Keyword::To)) {
            pop_peek();
            r.to = QVR_TRY(parse_table_union());
        } else {
            break;
        }
    }
    r.enforced = eat(Keyword::Enforced);
    return r;
}

ParseResult<sql::Kind> Parser::parse_table_union() {
    sql::Kind::Record record;
    do {
        record.tables.push_back(sql::Table{QVR_TRY(parse_ident())});
    } while (eat(TokenTag::Vert));
    return sql::Kind{std::move(record)};
}

ParseResult<sql::TableType> Parser::parse_table_type() {
    const Token t = peek();
    if (t.is(Keyword::Any)) {
        pop_peek();
        return sql::TableType{sql::TableType::Any{}};
    }
    if (t.is(Keyword::Normal)) {
        pop_peek();
        return sql::TableType{sql::TableType::Normal{}};
    }
    if (t.is(Keyword::Relation)) {
        pop_peek();
        return sql::TableType{QVR_TRY(parse_relation_type())};
    }
    return unexpected(t, "`NORMAL`, `RELATION`, or `ANY`");
}

// ---- Permissions ----------------------------------------------------------------------------

ParseResult<sql::Permissions> Parser::parse_permissions_clause(bool field) {
    using P = sql::Permission;
    const Token t = next();
    if (t.is(Keyword::None))
        return sql::Permissions{P{P::None{}}, P{P::None{}}, P{P::None{}}, P{P::None{}}};
    if (t.is(Keyword::Full))
        return sql::Permissions{P{P::Full{}}, P{P::Full{}}, P{P::Full{}}, P{P::Full{}}};
    if (!t.is(Keyword::For)) return unexpected(t, "'NONE', 'FULL' or 'FOR'");
    // Actions no group names keep the default: open for fields, closed for tables.
    const P fallback = field ? P{P::Full{}} : P{P::None{}};
    sql::Permissions out{fallback, fallback, fallback, fallback};
    do {
        QVR_CHECK(parse_action_permission(out, field));
        eat(TokenTag::Comma);
    } while (eat(Keyword::For));
    return out;
}

ParseResult<void> Parser::parse_action_permission(sql::Permissions& into, bool field) {
    bool select = false, create = false, update = false, remove = false;
    do {
        const Token t = next();
        if (t.is(Keyword::Select)) {
            select = true;
        } else if (t.is(Keyword::Create)) {
            create = true;
        } else if (t.is(Keyword::Update)) {
            update = true;
        } else if (t.is(Keyword::Delete)) {
            // A field has no delete permission of its own; the word is accepted and ignored.
            if (!field) remove = true;
        } else {
            return unexpected(t, field ? "'SELECT', 'CREATE' or 'UPDATE'"
                                       : "'SELECT', 'CREATE', 'UPDATE' or 'DELETE'");
        }
    } while (eat(TokenTag::Comma));
    sql::Permission p = QVR_TRY(parse_single_permission());
    if (select) into.select = p;
    if (create) into.create = p;
    if (update) into.update = p;
    if (remove) into.delete_ = p;
    return {};
}

ParseResult<sql::Permission> Parser::parse_single_permission() {
    using P = sql::Permission;
    const Token t = next();
    if (t.is(Keyword::None)) return P{P::None{}};
    if (t.is(Keyword::Full)) return P{P::Full{}};
    if (t.is(Keyword::Where)) return P{P::Specific{QVR_TRY(parse_expression_fields())}};
    return unexpected(t, "'NONE', 'FULL', or 'WHERE'");
}

}  // namespace engine::syn
