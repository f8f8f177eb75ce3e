// Operands of expressions: literals, parameters, table names and record ids, idiom heads,
// arrays, parenthesised values and points, statement subqueries, futures and graph steps;
// the entries of blocks; the statement targets of data statements.

#include <limits>

#include <fmt/format.h>

#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

using sql::Value;

namespace {

// These are the keywords parse_subquery_statement can dispatch on. Its default branch parses an
// upsert, so a keyword added here without a case there would be read as an upsert. IF is left out
// because the callers build its subquery themselves.
bool is_statement_keyword(Keyword k) {
    switch (k) {
        case Keyword::Create:
        case Keyword::Define:
        case Keyword::Delete:
        case Keyword::Insert:
        case Keyword::Rebuild:
        case Keyword::Relate:
        case Keyword::Remove:
        case Keyword::Return:
        case Keyword::Select:
        case Keyword::Update:
        case Keyword::Upsert:
            return true;
        default:
            return false;
    }
}

// Keywords that start statements only at the top level; inside parentheses the expression
// reading takes them as identifiers.
bool is_reserved_keyword(TokenKind k) {
    // Callers pass the kind of whatever token came first, so digits, strings and the like have to
    // get a plain false.
    if (k.tag != TokenTag::Keyword) return false;
    switch (k.keyword()) {
        case Keyword::Analyze:
        case Keyword::Begin:
        case Keyword::Break:
        case Keyword::Cancel:
        case Keyword::Commit:
        case Keyword::Continue:
        case Keyword::For:
        case Keyword::Info:
        case Keyword::Kill:
        case Keyword::Let:
        case Keyword::Live:
        case Keyword::Option:
        case Keyword::Show:
        case Keyword::Sleep:
        case Keyword::Throw:
        case Keyword::Use:
            return true;
        default:
            return false;
    }
}

template <typename T>
Value boxed(T v) {
    // The node ends up as sql::Box<T> inside the Value, so code that takes it out again must ask
    // get_if for the box, not for T itself.
    return Value(sql::Box<T>(std::move(v)));
}

Value idiom_value(std::vector<sql::Part> parts) {
    return Value(sql::Idiom(std::move(parts)));
}

sql::Part field_part(std::string name) {
    return sql::Part{sql::Part::Field{std::move(name)}};
}

// The path test looks past white space after `<` for a graph arrow, the path itself does not:
// `1 < -2` starts a path that takes no step. Such a value stands as it was, not as a path of
// its start alone, which would render as the same text and read back as the plain value.
Value unless_untouched(Value r, bool from_table) {
    // For `1 < -2` the parts are just Start(1), so the 1 is handed back and the `<` remains for
    // the operator reading. A path of two or more parts did take a step and passes through.
    auto* i = r.get_if<sql::Idiom>();
    if (!i || i->parts.size() != 1) return r;
    if (auto* s = std::get_if<sql::Part::Start>(&i->parts[0].v)) return std::move(s->value);
    // A lone field is turned back into a table only if the path began as one. The caller knows
    // this; the part itself no longer shows it.
    if (auto* f = std::get_if<sql::Part::Field>(&i->parts[0].v); f && from_table)
        return Value(sql::Table{std::move(f->name)});
    return r;
}

}  // namespace

// Dispatches on the peeked token. Helpers that read their own first token are called with it still
// pending, the others after pop_peek. A branch that breaks out of the switch leaves its operand in
// v, and continue_path then takes any path behind it.
ParseResult<Value> Parser::parse_prime_value() {
    const Token t = peek();
    Value v;
    switch (t.kind.tag) {
        case TokenTag::Keyword: {
            const Keyword k = t.kind.keyword();
            if (k == Keyword::None) {
                pop_peek();
                v = Value(sql::None{});
            } else if (k == Keyword::Null) {
                pop_peek();
                v = Value(sql::Null{});
            } else if (k == Keyword::True || k == Keyword::False) {
                pop_peek();
                v = Value(k == Keyword::True);
            } else if (is_statement_keyword(k)) {
                // No opening parenthesis was read, so nullopt tells parse_inner_subquery not to
                // ask for a closing one. It peeks the keyword again, hence no pop_peek here.
                v = boxed(QVR_TRY(parse_inner_subquery(std::nullopt)));
            } else if (k == Keyword::If) {
                // IF does not pass through parse_inner_subquery, which has its own guard, so the
                // nesting depth is counted here.
                const QueryDepthGuard guard(*this);
                if (!guard.ok()) return depth_error();
                pop_peek();
                auto stmt = QVR_TRY(parse_if_stmt());
                v = boxed(sql::Subquery{std::move(stmt)});
            } else if (k == Keyword::Function) {
                pop_peek();
                v = boxed(QVR_TRY(parse_script()));
            } else if (k == Keyword::Fn || k == Keyword::FN) {
                pop_peek();
                v = boxed(QVR_TRY(parse_user_function_call()));
            } else if (k == Keyword::ML) {
                pop_peek();
                v = boxed(QVR_TRY(parse_model_call()));
            } else {
                // Every other keyword is read as a name, including those in is_reserved_keyword.
                // The parenthesis parsers rely on this: they notice the reserved word only after
                // it has been read as an identifier.
                v = QVR_TRY(parse_identifier_prime());
            }
            break;
        }
        case TokenTag::Algorithm:
        case TokenTag::Language:
        case TokenTag::Distance:
        case TokenTag::VectorType:
        case TokenTag::Identifier:
            v = QVR_TRY(parse_identifier_prime());
            break;
        case TokenTag::Parameter: {
            v = Value(sql::Param{QVR_TRY(parse_param())});
            // If the parameter is called in place, the call replaces v; an empty result leaves the
            // parameter as it is.
            if (auto call = QVR_TRY(try_parse_inline(v))) v = std::move(*call);
            break;
        }
        case TokenTag::Qoute:
            switch (t.kind.qoute()) {
                case QouteKind::Plain:
                case QouteKind::PlainDouble: {
                    std::string s = QVR_TRY(parse_string());
                    // With this setting a plain string is first tried as another kind of value. A
                    // hit returns at once and so skips continue_path, while a miss leaves the text
                    // an ordinary string.
                    if (settings_.legacy_strands) {
                        if (auto r = reparse_legacy_strand(s)) return std::move(*r);
                    }
                    v = Value(std::move(s));
                    break;
                }
                case QouteKind::RecordId:
                case QouteKind::RecordIdDouble:
                    pop_peek();
                    // The opening quote is already popped, so the flag tells parse_record_string
                    // which of the two quote kinds has to end the string.
                    v = Value(QVR_TRY(parse_record_string(t.is(QouteKind::RecordIdDouble))));
                    break;
                case QouteKind::Uuid:
                case QouteKind::UuidDouble:
                    v = Value(QVR_TRY(parse_uuid()));
                    break;
                case QouteKind::DateTime:
                case QouteKind::DateTimeDouble:
                    v = Value(QVR_TRY(next_datetime()));
                    break;
            }
            break;
        case TokenTag::Glued:
            switch (t.kind.glued()) {
                case GluedKind::Strand: {
                    std::string s = QVR_TRY(parse_string());
                    if (settings_.legacy_strands) {
                        // Glued strings follow the same rule as quoted ones, so the result does
                        // not depend on whether the token had been glued before.
                        if (auto r = reparse_legacy_strand(s)) return std::move(*r);
                    }
                    v = Value(std::move(s));
                    break;
                }
                case GluedKind::Uuid:
                    v = Value(QVR_TRY(parse_uuid()));
                    break;
                case GluedKind::Datetime:
                    v = Value(QVR_TRY(next_datetime()));
                    break;
                case GluedKind::Number:
                case GluedKind::Duration:
                    v = QVR_TRY(parse_number_like_prime());
                    break;
            }
            break;
        case TokenTag::Digits:
            v = QVR_TRY(parse_number_like_prime());
            break;
        case TokenTag::Operator:
            // A sign is taken as the start of a number here, so other operands behind a `+` or `-`
            // are not handled by this branch.
            if (t.is(TokenOperator::Add) || t.is(TokenOperator::Subtract)) {
                v = QVR_TRY(parse_number_like_prime());
            } else if (t.is(TokenOperator::Or)) {
                pop_peek();
                // `||` arrives as one operator token, which is a closure with an empty argument
                // list, so parsing resumes right after the arguments.
                v = QVR_TRY(parse_closure_after_args({}));
            } else {
                return unexpected(t, "an expression");
            }
            break;
        case TokenTag::NaN:
            pop_peek();
            v = Value(std::numeric_limits<double>::quiet_NaN());
            break;
        case TokenTag::ForwardSlash:
            v = Value(QVR_TRY(parse_regex()));
            break;
        case TokenTag::OpenDelim:
            pop_peek();
            switch (t.kind.delim()) {
                case Delim::Paren:
                    // t was copied before pop_peek, so its span still marks the opening delimiter
                    // for an error about a missing closing one.
                    v = QVR_TRY(parse_inner_subquery_or_field(t.span));
                    if (auto call = QVR_TRY(try_parse_inline(v))) v = std::move(*call);
                    break;
                case Delim::Bracket:
                    v = Value(QVR_TRY(parse_array(t.span)));
                    break;
                case Delim::Brace:
                    v = QVR_TRY(parse_object_like(t.span));
                    if (auto call = QVR_TRY(try_parse_inline(v))) v = std::move(*call);
                    break;
            }
            break;
        case TokenTag::Vert:
            pop_peek();
            v = QVR_TRY(parse_closure_or_mock(t.span));
            break;
        case TokenTag::LeftChefron:
            pop_peek();
            v = QVR_TRY(parse_less_than_prime(t));
            break;
        case TokenTag::ArrowRight: {
            pop_peek();
            sql::Graph g = QVR_TRY(parse_graph(sql::Dir::Out));
            // A path may begin with a graph step and have no start value. As v is already an
            // idiom, continue_path appends further steps to these parts.
            v = idiom_value({sql::Part{sql::Box<sql::Graph>(std::move(g))}});
            break;
        }
        case TokenTag::At: {
            pop_peek();
            std::vector<sql::Part> parts;
            parts.push_back(sql::Part{sql::Part::Doc{}});
            // When a path step follows `@`, continue_path will read it. Otherwise a part has to
            // come directly, so `@name` is read as if a dot stood between the two, and a bare `@`
            // with no part behind it is an error.
            if (!peek_continues_idiom()) parts.push_back(QVR_TRY(parse_dot_part()));
            v = idiom_value(std::move(parts));
            break;
        }
        default:
            return unexpected(t, "an expression");
    }
    return continue_path(std::move(v));
}

ParseResult<Value> Parser::continue_path(Value v) {
    // A value without a path behind it keeps its own type; a table, for one, stays a table.
    if (!peek_continues_idiom()) return v;
    std::vector<sql::Part> parts;
    // Both flags are taken before v is moved from, since the type of the original value is needed
    // again once the path has been read.
    const bool was_idiom = v.is<sql::Idiom>();
    const bool from_table = v.is<sql::Table>();
    if (auto* i = v.get_if<sql::Idiom>()) {
        parts = std::move(i->parts);
    } else if (auto* tb = v.get_if<sql::Table>()) {
        // In front of a path, a bare name means a field: `person.name` starts with Field(person),
        // not with a Start that holds the table.
        parts.push_back(field_part(std::move(tb->name)));
    } else {
        parts.push_back(sql::Part{sql::Part::Start{std::move(v)}});
    }
    Value r = QVR_TRY(parse_remaining_value_idiom(std::move(parts)));
    // A value that was an idiom already needs no undoing. A one-field idiom, as
    // parse_identifier_prime makes with table_as_field_ set, must stay one.
    if (!was_idiom) r = unless_untouched(std::move(r), from_table);
    // The inline call is tried on the whole path, so what gets called is the value the path leads
    // to, not its start.
    if (auto call = QVR_TRY(try_parse_inline(r))) return std::move(*call);
    return r;
}

ParseResult<Value> Parser::parse_identifier_prime() {
    const Token t = peek();
    // The token behind the name decides the reading: `(` or a path separator means a builtin, a
    // colon a record id, anything else a plain name. It has to be peeked before the name is
    // consumed.
    const Token after = peek1();
    if (after.is(TokenKind::open(Delim::Paren)) || after.is(TokenTag::PathSeperator)) {
        pop_peek();
        return parse_builtin(t.span);
    }
    std::string name = QVR_TRY(parse_ident());
    // The colon has only been peeked, so parse_record_id_tail still finds it in front.
    if (after.is(TokenTag::Colon)) return Value(QVR_TRY(parse_record_id_tail(std::move(name))));
    // Parser state, not syntax, decides whether a bare name is a field or a table.
    // parse_target_value does not consult it and makes a table either way.
    if (table_as_field_) {
        std::vector<sql::Part> parts;
        parts.push_back(field_part(std::move(name)));
        return idiom_value(std::move(parts));
    }
    return Value(sql::Table{std::move(name)});
}

ParseResult<Value> Parser::parse_less_than_prime(Token lt) {
    // The caller has popped the `<`. Peeking with white space kept means that only an adjacent
    // token makes an arrow: `<` and `->` give `<->`, direction Both, and `<` and `-` give `<-`,
    // direction In. In `< -` the blank comes first, so no graph step starts.
    const Token n = peek_whitespace();
    if (n.is(TokenTag::ArrowRight) || n.is(TokenOperator::Subtract)) {
        pop_peek();
        const sql::Dir dir = n.is(TokenTag::ArrowRight) ? sql::Dir::Both : sql::Dir::In;
        sql::Graph g = QVR_TRY(parse_graph(dir));
        return idiom_value({sql::Part{sql::Box<sql::Graph>(std::move(g))}});
    }
    // The ordinary peek skips white space, so blanks between `<` and the keyword are accepted
    // here, unlike in an arrow.
    if (peek().is(Keyword::Future)) {
        pop_peek();
        QVR_CHECK(expect_closing_delimiter(TokenTag::RightChefron, lt.span));
        const Token brace = peek();
        if (!brace.is(TokenKind::open(Delim::Brace))) return unexpected(brace, "{");
        pop_peek();
        // A future's block does not belong to a loop around it. With the flag false, a BREAK or
        // CONTINUE directly in the block is recorded by parse_entry as standing outside a loop.
        const LoopScope own(*this, false);
        sql::Block block = QVR_TRY(parse_block(brace.span));
        return boxed(sql::Future{std::move(block)});
    }
    return unexpected(lt, "expected either a `<-` or a future");
}

ParseResult<sql::Array> Parser::parse_array(Span open) {
    // Items are full expressions and may be arrays again, so the guard limits how deep this
    // recursion can go.
    const ObjectDepthGuard guard(*this);
    if (!guard.ok()) return depth_error();
    sql::Array out;
    while (true) {
        // Testing for the bracket before each item covers both `[]` and a trailing comma: in
        // `[1,]` the 1 is stored, the comma is eaten, and the next round stops at `]`.
        if (eat(TokenKind::close(Delim::Bracket))) break;
        out.items.push_back(QVR_TRY(parse_expression(BindingStrength::Lowest)));
        if (eat(TokenTag::Comma)) continue;
        // An item without a comma behind it must be the last one, so `[1 2]` fails here, with the
        // opening bracket given for the message.
        QVR_CHECK(expect_closing_delimiter(TokenKind::close(Delim::Bracket), open));
        break;
    }
    return out;
}

// ---- Subqueries ----

ParseResult<Value> Parser::parse_subquery_statement(Token keyword) {
    // The statement parsers start behind their keyword. The caller only peeked it, and the copy in
    // `keyword` still selects the case.
    pop_peek();
    sql::Subquery s;
    switch (keyword.kind.keyword()) {
        case Keyword::Create:
            s.v = QVR_TRY(parse_create_stmt());
            break;
        case Keyword::Define:
            s.v = QVR_TRY(parse_define_stmt());
            break;
        case Keyword::Delete:
            s.v = QVR_TRY(parse_delete_stmt());
            break;
        case Keyword::Insert:
            s.v = QVR_TRY(parse_insert_stmt());
            break;
        case Keyword::Rebuild:
            s.v = QVR_TRY(parse_rebuild_statement());
            break;
        case Keyword::Relate:
            s.v = QVR_TRY(parse_relate_stmt());
            break;
        case Keyword::Remove:
            s.v = QVR_TRY(parse_remove_statement());
            break;
        case Keyword::Return:
            s.v = QVR_TRY(parse_return_stmt());
            break;
        case Keyword::Select:
            s.v = QVR_TRY(parse_select_stmt());
            break;
        case Keyword::Update:
            s.v = QVR_TRY(parse_update_stmt());
            break;
        default:
            // Stands for UPSERT. This holds only as long as callers test is_statement_keyword
            // first.
            s.v = QVR_TRY(parse_upsert_stmt());
            break;
    }
    return boxed(std::move(s));
}

ParseResult<sql::Subquery> Parser::parse_inner_subquery(std::optional<Span> open) {
    // The statement and expression parsers can come back here for nested subqueries, so each level
    // is counted until this call returns.
    const QueryDepthGuard guard(*this);
    if (!guard.ok()) return depth_error();
    const Token first = peek();
    Value v;
    if (first.is(TokenTag::Keyword) && is_statement_keyword(first.kind.keyword())) {
        v = QVR_TRY(parse_subquery_statement(first));
    } else {
        v = boxed(sql::Subquery{QVR_TRY(parse_expression(BindingStrength::Lowest))});
    }
    // Both branches above store a boxed Subquery, so get_if cannot return null. Keep that in mind
    // when adding a branch.
    auto& sub = **v.get_if<sql::Box<sql::Subquery>>();
    if (open) {
        const Token n = peek();
        // With table_as_field_ set, `(let $x = 1)` reads `let` as a one-part idiom and stops at
        // `$x`. A bare complaint about `$x` would mislead, so the error also labels the first
        // word. Longer paths such as `let.a` get the ordinary message.
        if (!n.is(TokenKind::close(Delim::Paren)) && is_reserved_keyword(first.kind)) {
            if (const auto* inner = std::get_if<Value>(&sub.v)) {
                const auto* idiom = inner->get_if<sql::Idiom>();
                if (idiom && idiom->parts.size() == 1)
                    return SyntaxError(
                               fmt::format("Unexpected token `{}` expected `)`", n.kind.as_str()))
                        .with_span(n.span, Severity::Error)
                        .with_labeled_span(
                            first.span, Severity::Error,
                            "This is a reserved keyword here and can't be an identifier");
            }
        }
        // Without `open` the statement stands on its own, and whatever token follows it is left
        // for the caller.
        QVR_CHECK(expect_closing_delimiter(TokenKind::close(Delim::Paren), *open));
    }
    // sub is a reference into v, so without std::move the return would copy the whole statement.
    return std::move(sub);
}

// Differs from parse_inner_subquery in that `(1, 2)` is read as a point. The result may thus be a
// geometry as well as a subquery, hence the Value return type.
ParseResult<Value> Parser::parse_inner_subquery_or_field(Span open) {
    const QueryDepthGuard guard(*this);
    if (!guard.ok()) return depth_error();
    const Token first = peek();
    Value v;
    if (first.is(TokenTag::Keyword) && is_statement_keyword(first.kind.keyword())) {
        v = QVR_TRY(parse_subquery_statement(first));
    } else {
        if (first.is(TokenOperator::Add) || first.is(TokenOperator::Subtract) ||
            first.is(TokenTag::Digits) || first.is(GluedKind::Number)) {
            // glue joins the sign and digits into one number and gives the token behind it,
            // without consuming either. A comma there means a point, as in `(1, 2)`; for `(1 + 2)`
            // parse_expression still starts at the 1.
            const Token after = QVR_TRY(glue());
            if (after.is(TokenTag::Comma)) return parse_point_or_value(open);
        }
        v = boxed(sql::Subquery{QVR_TRY(parse_expression(BindingStrength::Lowest))});
    }
    const Token n = peek();
    if (!n.is(TokenKind::close(Delim::Paren)) && is_reserved_keyword(first.kind)) {
        // The point case has returned by now, so v holds a boxed Subquery whichever branch filled
        // it.
        const auto& sub = **v.get_if<sql::Box<sql::Subquery>>();
        if (const auto* inner = std::get_if<Value>(&sub.v)) {
            const auto* idiom = inner->get_if<sql::Idiom>();
            if (idiom && idiom->parts.size() == 1)
                return SyntaxError(
                           fmt::format("Unexpected token `{}` expected `)`", n.kind.as_str()))
                    .with_span(n.span, Severity::Error)
                    .with_labeled_span(
                        first.span, Severity::Error,
                        "This is a reserved keyword here and can't be an identifier");
        }
    }
    QVR_CHECK(expect_closing_delimiter(TokenKind::close(Delim::Paren), open));
    return v;
}

ParseResult<Value> Parser::parse_point_or_value(Span open) {
    const Token num = peek();
    // Read as a general number rather than with next_float, so that a decimal or NaN can still be
    // recognised and refused. Integers are accepted and converted below.
    const sql::Number x = QVR_TRY(next_number());
    if (x.is_decimal() || x.is_nan())
        return SyntaxError("Unexpected token, expected a non-decimal, non-NaN, number")
            .with_labeled_span(num.span, Severity::Error,
                               "Coordinate numbers can't be NaN or a decimal");
    // The caller enters only after seeing a comma behind the number, so this token needs no test.
    next();  // the comma
    const double y = QVR_TRY(next_float());
    // A point has exactly two coordinates, so a third one as in `(1, 2, 3)` fails at its comma.
    QVR_CHECK(expect_closing_delimiter(TokenKind::close(Delim::Paren), open));
    // A coordinate is a float: "-0" is the negative zero, as y reads it, not the integer 0.
    const bool negative_zero =
        x.is_int() && x.int_value() == 0 && span_str(num.span).starts_with('-');
    // An integer zero carries no sign, so to_float alone would give 0.0 for `(-0, 5)`. Input
    // written `-0.0` is not an integer and keeps the sign it was read with. `(1, 2.5)` becomes the
    // point 1.0, 2.5.
    return Value(sql::Geometry(sql::Point{negative_zero ? -0.0 : x.to_float(), y}));
}

// ---- Block entries ----

ParseResult<sql::Entry> Parser::parse_entry() {
    const QueryDepthGuard guard(*this);
    if (!guard.ok()) return depth_error();
    const Token t = peek();
    if (t.is(TokenTag::Keyword)) {
        // Statements go into the entry directly, not wrapped in a Subquery, and return before the
        // expression parser runs. An operator or path behind them is therefore not taken as part
        // of the entry. Words such as LET, FOR and THROW are statements here but names in operand
        // position.
        switch (t.kind.keyword()) {
            case Keyword::Break:
                pop_peek();
                // BREAK is accepted outside a loop too; the statement only records whether it
                // stood in one, as set by the enclosing LoopScope.
                return sql::Entry{sql::BreakStatement{in_loop_}};
            case Keyword::Continue:
                pop_peek();
                return sql::Entry{sql::ContinueStatement{in_loop_}};
            case Keyword::Alter:
                pop_peek();
                return sql::Entry{QVR_TRY(parse_alter_stmt())};
            case Keyword::Create:
                pop_peek();
                return sql::Entry{QVR_TRY(parse_create_stmt())};
            case Keyword::Define:
                pop_peek();
                return sql::Entry{QVR_TRY(parse_define_stmt())};
            case Keyword::Delete:
                pop_peek();
                return sql::Entry{QVR_TRY(parse_delete_stmt())};
            case Keyword::For:
                pop_peek();
                return sql::Entry{QVR_TRY(parse_for_stmt())};
            case Keyword::If:
                pop_peek();
                return sql::Entry{QVR_TRY(parse_if_stmt())};
            case Keyword::Insert:
                pop_peek();
                return sql::Entry{QVR_TRY(parse_insert_stmt())};
            case Keyword::Let:
                pop_peek();
                return sql::Entry{QVR_TRY(parse_let_stmt())};
            case Keyword::Rebuild:
                pop_peek();
                return sql::Entry{QVR_TRY(parse_rebuild_statement())};
            case Keyword::Relate:
                pop_peek();
                return sql::Entry{QVR_TRY(parse_relate_stmt())};
            case Keyword::Remove:
                pop_peek();
                return sql::Entry{QVR_TRY(parse_remove_statement())};
            case Keyword::Return:
                pop_peek();
                return sql::Entry{QVR_TRY(parse_return_stmt())};
            case Keyword::Select:
                pop_peek();
                return sql::Entry{QVR_TRY(parse_select_stmt())};
            case Keyword::Throw:
                pop_peek();
                return sql::Entry{QVR_TRY(parse_throw_stmt())};
            case Keyword::Update:
                pop_peek();
                return sql::Entry{QVR_TRY(parse_update_stmt())};
            case Keyword::Upsert:
                pop_peek();
                return sql::Entry{QVR_TRY(parse_upsert_stmt())};
            default:
                // Other keywords may still begin an expression, for instance NULL or a function
                // call, so they go on to the general reading.
                break;
        }
    }
    Value v = QVR_TRY(parse_expression(BindingStrength::Lowest));
    // `$name = value` is an assignment, not a comparison.
    if (auto* e = v.get_if<sql::Box<sql::Expression>>()) {
        if (auto* b = std::get_if<sql::Expression::Binary>(&(*e)->v)) {
            if (std::holds_alternative<sql::Operator::Equal>(b->o.v)) {
                // This is the last test before parts are moved out of v. Moving any earlier would
                // leave a damaged expression for the plain return below.
                if (auto* p = b->l.get_if<sql::Param>())
                    return sql::Entry{
                        sql::SetStatement{std::move(p->name), std::move(b->r), std::nullopt}};
            }
        }
    }
    return sql::Entry{std::move(v)};
}

// ---- Statement targets ----

ParseResult<Value> Parser::parse_target_value() {
    const Token t = peek();
    Value v;
    // Set to false for values that cannot begin a path in target position: uncalled scripts,
    // futures, regexes, closures and mocks. A path behind one of them is left unread for the
    // caller.
    bool may_continue = true;
    switch (t.kind.tag) {
        case TokenTag::Keyword:
            // A statement or IF target is a subquery, and a subquery may start a path.
            if (is_statement_keyword(t.kind.keyword())) {
                v = boxed(QVR_TRY(parse_inner_subquery(std::nullopt)));
                break;
            }
            if (t.is(Keyword::If)) {
                pop_peek();
                auto stmt = QVR_TRY(parse_if_stmt());
                v = boxed(sql::Subquery{std::move(stmt)});
                break;
            }
            if (t.is(Keyword::Function)) {
                pop_peek();
                v = boxed(QVR_TRY(parse_script()));
                // A script may only be followed by a path once it has been called, since the path
                // then applies to the result of the call.
                if (auto call = QVR_TRY(try_parse_inline(v)))
                    v = std::move(*call);
                else
                    may_continue = false;
                break;
            }
            if (t.is(Keyword::Fn) || t.is(Keyword::FN)) {
                pop_peek();
                v = boxed(QVR_TRY(parse_user_function_call()));
                if (auto call = QVR_TRY(try_parse_inline(v))) v = std::move(*call);
                break;
            }
            if (t.is(Keyword::ML)) {
                pop_peek();
                v = boxed(QVR_TRY(parse_model_call()));
                if (auto call = QVR_TRY(try_parse_inline(v))) v = std::move(*call);
                break;
            }
            // The remaining keywords are ordinary names here, so they share the identifier
            // reading.
            [[fallthrough]];
        case TokenTag::Algorithm:
        case TokenTag::Language:
        case TokenTag::Distance:
        case TokenTag::VectorType:
        case TokenTag::Identifier: {
            const Token after = peek1();
            if (after.is(TokenKind::open(Delim::Paren)) || after.is(TokenTag::PathSeperator)) {
                pop_peek();
                v = QVR_TRY(parse_builtin(t.span));
                break;
            }
            std::string name = QVR_TRY(parse_ident());
            if (after.is(TokenTag::Colon))
                v = Value(QVR_TRY(parse_record_id_tail(std::move(name))));
            else
                v = Value(sql::Table{std::move(name)});
            break;
        }
        case TokenTag::Parameter:
            v = Value(sql::Param{QVR_TRY(parse_param())});
            if (auto call = QVR_TRY(try_parse_inline(v))) v = std::move(*call);
            break;
        case TokenTag::Glued:
            // Glued strings, numbers and durations are refused as targets, though
            // parse_prime_value accepts them as operands.
            if (t.is(GluedKind::Datetime)) {
                v = Value(QVR_TRY(next_datetime()));
            } else if (t.is(GluedKind::Uuid)) {
                v = Value(QVR_TRY(parse_uuid()));
            } else {
                return unexpected(t, "an expression");
            }
            break;
        case TokenTag::Qoute:
            if (t.is(QouteKind::DateTime) || t.is(QouteKind::DateTimeDouble)) {
                v = Value(QVR_TRY(next_datetime()));
            } else if (t.is(QouteKind::Uuid) || t.is(QouteKind::UuidDouble)) {
                v = Value(QVR_TRY(parse_uuid()));
            } else if (t.is(QouteKind::RecordId) || t.is(QouteKind::RecordIdDouble)) {
                pop_peek();
                v = Value(QVR_TRY(parse_record_string(t.is(QouteKind::RecordIdDouble))));
            } else {
                // A plain string is no target, and with legacy strands on it is not reparsed here
                // either.
                return unexpected(t, "an expression");
            }
            break;
        case TokenTag::OpenDelim:
            // Arrays and objects are not taken as targets, so only an opening parenthesis passes.
            if (t.kind.delim() != Delim::Paren) return unexpected(t, "an expression");
            pop_peek();
            // This variant has no point reading: in `(1, 2)` the expression ends after the 1, and
            // the comma fails the test for the closing parenthesis.
            v = boxed(QVR_TRY(parse_inner_subquery(t.span)));
            if (auto call = QVR_TRY(try_parse_inline(v))) v = std::move(*call);
            break;
        case TokenTag::LeftChefron: {
            pop_peek();
            // After `<` only a future is possible here. A target cannot begin with a graph step,
            // so `<-` fails at this check.
            QVR_CHECK(expect(Keyword::Future));
            QVR_CHECK(expect(TokenTag::RightChefron));
            const Token brace = next();
            if (!brace.is(TokenKind::open(Delim::Brace))) return unexpected(brace, "{");
            const LoopScope own(*this, false);
            v = boxed(sql::Future{QVR_TRY(parse_block(brace.span))});
            may_continue = false;
            break;
        }
        case TokenTag::Vert:
            pop_peek();
            v = QVR_TRY(parse_closure_or_mock(t.span));
            may_continue = false;
            break;
        case TokenTag::Operator:
            if (!t.is(TokenOperator::Or)) return unexpected(t, "an expression");
            pop_peek();
            v = QVR_TRY(parse_closure_after_args({}));
            may_continue = false;
            break;
        case TokenTag::ForwardSlash:
            v = Value(QVR_TRY(parse_regex()));
            may_continue = false;
            break;
        default:
            return unexpected(t, "an expression");
    }
    if (!may_continue || !peek_continues_idiom()) return v;
    std::vector<sql::Part> parts;
    // Must be read before the table's name is moved into the first part, for the same reason as in
    // continue_path.
    const bool from_table = v.is<sql::Table>();
    if (auto* tb = v.get_if<sql::Table>())
        parts.push_back(field_part(std::move(tb->name)));
    else
        parts.push_back(sql::Part{sql::Part::Start{std::move(v)}});
    // If the path took no step, the table or start value comes back as it was. Unlike
    // continue_path, no inline call is tried on the finished path.
    return unless_untouched(QVR_TRY(parse_remaining_value_idiom(std::move(parts))), from_table);
}

ParseResult<std::vector<Value>> Parser::parse_target_list() {
    std::vector<Value> out;
    // At least one target is required, and each comma must be followed by another, so a trailing
    // comma is an error here, unlike in parse_array.
    out.push_back(QVR_TRY(parse_target_value()));
    while (eat(TokenTag::Comma)) out.push_back(QVR_TRY(parse_target_value()));
    return out;
}

}  // namespace engine::syn
