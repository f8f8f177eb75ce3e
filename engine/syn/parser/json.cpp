// JSON-like data: literals only (null, booleans, numbers and durations, strings, arrays,
// objects, record ids), read on the query language's lexer so that its lenient forms (keywords
// in any case, single quotes, bare keys, trailing commas, comments) are accepted too.

#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

using sql::Value;

ParseResult<Value> Parser::parse_json_value() {
    const Token t = peek();
    switch (t.kind.tag) {
        case TokenTag::Keyword:
            if (t.is(Keyword::Null)) {
                pop_peek();
                return Value(sql::Null{});
            }
            if (t.is(Keyword::True) || t.is(Keyword::False)) {
                pop_peek();
                return Value(t.is(Keyword::True));
            }
            break;
        case TokenTag::Digits:
            return parse_number_like_prime();
        case TokenTag::Operator:
            if (t.is(TokenOperator::Add) || t.is(TokenOperator::Subtract))
                return parse_number_like_prime();
            break;
        case TokenTag::Qoute:
            if (t.is(QouteKind::Plain) || t.is(QouteKind::PlainDouble))
                return Value(QVR_TRY(parse_string()));
            break;
        case TokenTag::Glued:
            if (t.is(GluedKind::Strand)) return Value(QVR_TRY(parse_string()));
            if (t.is(GluedKind::Duration) || t.is(GluedKind::Number))
                return parse_number_like_prime();
            break;
        case TokenTag::OpenDelim:
            // Nesting is bounded by the stack, not by a depth setting.
            if (stack_exhausted()) return depth_error();
            if (t.is(TokenKind::open(Delim::Bracket))) {
                pop_peek();
                sql::Array out;
                while (true) {
                    if (eat(TokenKind::close(Delim::Bracket))) break;
                    out.items.push_back(QVR_TRY(parse_json_value()));
                    if (eat(TokenTag::Comma)) continue;
                    QVR_CHECK(expect_closing_delimiter(TokenKind::close(Delim::Bracket), t.span));
                    break;
                }
                return Value(std::move(out));
            }
            if (t.is(TokenKind::open(Delim::Brace))) {
                pop_peek();
                ObjectBuilder entries;
                while (true) {
                    if (eat(TokenKind::close(Delim::Brace))) break;
                    std::string key = QVR_TRY(parse_object_key());
                    const Token colon = next();
                    if (!colon.is(TokenTag::Colon)) return unexpected(colon, ":");
                    entries.add(std::move(key), QVR_TRY(parse_json_value()));
                    if (eat(TokenTag::Comma)) continue;
                    QVR_CHECK(expect_closing_delimiter(TokenKind::close(Delim::Brace), t.span));
                    break;
                }
                return Value(std::move(entries).finish());
            }
            break;
        default:
            break;
    }
    // Anything else can only be the table name of a record id.
    std::string table = QVR_TRY(parse_ident());
    return Value(QVR_TRY(parse_thing_rest(std::move(table))));
}

}  // namespace engine::syn
