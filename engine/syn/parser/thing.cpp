// Record ids: the table, the colon and one key or a key range; quoted record ids; the
// subjects of graph steps.

#include <algorithm>

#include <fmt/format.h>

#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

using sql::Bound;
using sql::Id;

namespace {

// Keywords count as words here too, so digits touching any word are treated alike, whether or not
// the lexer gave that word a keyword kind.
bool is_thing_word(TokenKind k) {
    return k.tag == TokenTag::Identifier || k.is_keyword_like();
}

// Digits that `parse_int` gives no number for are kept as a string key with the same text, so a
// long run of digits is not an error here.
Id id_from_digits(std::string_view text) {
    if (auto n = sql::Number::parse_int(text)) return Id::number(*n);
    return Id::string(std::string(text));
}

}  // namespace

ParseResult<sql::Thing> Parser::parse_record_id_or_range() {
    std::string table = QVR_TRY(parse_ident());
    return parse_record_id_tail(std::move(table));
}

// Tokens are read with the whitespace-keeping calls, so a blank between the table and the colon,
// or before the key, is itself a token and fails the checks below instead of being skipped.
ParseResult<sql::Thing> Parser::parse_record_id_tail(std::string table) {
    const Token colon = peek_whitespace();
    if (!colon.is(TokenTag::Colon)) return unexpected(colon, ":");
    pop_peek();

    const Token t = peek_whitespace();
    Bound<Id> beg;
    bool range = false;
    if (t.is(TokenTag::DotDot)) {
        pop_peek();
        range = true;
    } else if (is_record_key_start(t.kind)) {
        Id key = QVR_TRY(parse_record_key());
        // The mark after the first key drops that key from the range: `t:1>..5` starts past 1,
        // while `t:1..5` includes it.
        if (eat_whitespace(TokenTag::RightChefron))
            beg = Bound<Id>::excluded(std::move(key));
        else
            beg = Bound<Id>::included(std::move(key));
        if (eat_whitespace(TokenTag::DotDot)) {
            range = true;
        } else if (beg.kind == Bound<Id>::Kind::Included) {
            // Without dots a plain key names one record, so the key is moved back out of the bound
            // that held it.
            return sql::Thing{std::move(table), std::move(*beg.value)};
        } else {
            // Once the exclusive mark is taken only a range can follow, so a key with the mark but
            // no dots is refused.
            return unexpected(peek_whitespace(), "the range operator `..`");
        }
    } else if (t.is(TokenTag::Parameter)) {
        pop_peek();
        return SyntaxError("Unexpected token `$param` expected a record-id key")
            .with_labeled_span(t.span, Severity::Error,
                               fmt::format("Record-id's can be create from a param with "
                                           "`type::thing(\"{}\",{})`",
                                           table, span_str(t.span)));
    } else {
        return unexpected(t, "a record-id key");
    }

    // The end is excluded unless `=` follows the dots: `t:1..5` stops before 5 and `t:1..=5`
    // includes it. After bare dots a key is optional, and `end` then keeps its default; after `=`
    // a key is required.
    Bound<Id> end;
    if (range) {
        if (eat_whitespace(TokenOperator::Equal)) {
            end = Bound<Id>::included(QVR_TRY(parse_record_key()));
        } else if (is_record_key_start(peek_whitespace().kind)) {
            end = Bound<Id>::excluded(QVR_TRY(parse_record_key()));
        }
    }
    return sql::Thing{std::move(table),
                      Id{sql::Box<sql::IdRange>(sql::IdRange{std::move(beg), std::move(end)})}};
}

// Parses one key without looking for a range after it; callers check for the dots. Keys can hold
// arrays and objects, so the nesting guard is taken before any token is read and held until the
// key is complete.
ParseResult<Id> Parser::parse_record_key() {
    const NestingGuard guard(*this);
    if (!guard.ok()) return depth_error();
    const Token t = peek_whitespace();
    switch (t.kind.tag) {
        case TokenTag::Keyword:
            if (t.is(Keyword::Rand) || t.is(Keyword::Ulid) || t.is(Keyword::Uuid)) {
                pop_peek();
                // "rand ()" is still a call, but only a touching ".." may start a range after it.
                if (peek_whitespace().is(TokenTag::WhiteSpace) &&
                    peek_whitespace1().is(TokenKind::open(Delim::Paren)))
                    pop_peek();
                // Without an opening parenthesis the word is itself the key, spelled as in the
                // source: `t:rand` gives the string `rand`. A blank after it is still buffered, so
                // the caller sees it.
                if (!eat_whitespace(TokenKind::open(Delim::Paren)))
                    return Id::string(std::string(span_str(t.span)));
                const Token close = next();
                if (!close.is(TokenKind::close(Delim::Paren))) return unexpected(close, ")");
                const sql::Gen gen = t.is(Keyword::Rand)   ? sql::Gen::Rand
                                     : t.is(Keyword::Ulid) ? sql::Gen::Ulid
                                                           : sql::Gen::Uuid;
                return Id{gen};
            }
            break;
        case TokenTag::Operator:
            if (t.is(TokenOperator::Add)) {
                pop_peek();
                const Token d = peek_whitespace();
                if (!d.is(TokenTag::Digits)) return unexpected(d, "an integer");
                // The digits stay buffered while the token touching them is checked, because `+`
                // promises an integer: `+12abc` and `+1.5` are errors even when loose keys are
                // allowed.
                const Token after = peek_whitespace1();
                if (is_thing_word(after.kind))
                    return SyntaxError(fmt::format("Unexpected token `{}` expected an integer",
                                                   after.kind.as_str()))
                        .with_span(Span::covering(t.span, after.span), Severity::Error);
                if (after.is(TokenTag::Dot))
                    return SyntaxError("Unexpected token `.`, expected an integer")
                        .with_labeled_span(after.span, Severity::Error,
                                           "Numeric Record-id keys can only be integers");
                pop_peek();
                // The plus is not kept: `+5` gives the same key as `5`, and digits kept as a
                // string have no sign either.
                return id_from_digits(span_str(d.span));
            }
            if (t.is(TokenOperator::Subtract)) {
                pop_peek();
                const Token d = next();
                if (!d.is(TokenTag::Digits)) return unexpected(d, "a number");
                begin_compound_read(d);
                // The integer is read again from its first digits token as an unsigned magnitude;
                // the minus is applied afterwards, which lets the lowest int64 value through.
                auto m = lexer_.lex_compound_integer(d);
                const std::string text(span_str(d.span));
                if (!m) {
                    // Not an integer after all: the key is the text, read on from the digits.
                    lexer_.reset_to(d.span.end());
                    return Id::string("-" + text);
                }
                // 2^63 has no positive int64, so negating after the cast works only below it.
                // `-9223372036854775808` takes the next line, and `-9223372036854775809` becomes a
                // string key with its minus.
                if (*m < (uint64_t{1} << 63)) return Id::number(-static_cast<int64_t>(*m));
                if (*m == (uint64_t{1} << 63)) return Id::number(INT64_MIN);
                return Id::string("-" + text);
            }
            break;
        case TokenTag::OpenDelim:
            if (t.kind.delim() == Delim::Bracket) {
                pop_peek();
                return Id{QVR_TRY(parse_array(t.span))};
            }
            if (t.kind.delim() == Delim::Brace) {
                pop_peek();
                // An object key counts against the object limit as well as the nesting limit, and
                // both guards last until the object is parsed.
                const ObjectDepthGuard depth(*this);
                if (!depth.ok()) return depth_error();
                return Id{QVR_TRY(parse_object(t.span))};
            }
            break;
        case TokenTag::Qoute:
            if (t.is(QouteKind::Uuid) || t.is(QouteKind::UuidDouble))
                return Id{QVR_TRY(parse_uuid())};
            break;
        case TokenTag::Digits: {
            // The check runs before the digits are popped so that `parse_key_ident` starts at them
            // and reads `1abc` as one key. Without loose keys only the digits are taken, and the
            // word is left for the caller.
            if (settings_.loose_record_keys && is_thing_word(peek_whitespace1().kind))
                return Id::string(QVR_TRY(parse_key_ident()));
            pop_peek();
            return id_from_digits(span_str(t.span));
        }
        case TokenTag::Glued: {
            if (t.is(GluedKind::Uuid)) return Id{QVR_TRY(parse_uuid())};
            const std::string_view text = span_str(t.span);
            const bool ascii =
                std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
            // With loose keys, text such as `1h` that was glued into a duration is really a key,
            // so its source text is used. A non-ASCII unit sign, as in `1µs`, is still refused.
            if (t.is(GluedKind::Duration) && settings_.loose_record_keys && ascii) {
                pop_peek();
                // The token is taken without its value being read, so the value is dropped here;
                // otherwise it would outlive its token.
                glued_ = std::monostate{};
                return Id::string(std::string(text));
            }
            return SyntaxError(
                       fmt::format("Unexpected token `{}`, expected a identifier", t.kind.as_str()))
                .with_span(t.span, Severity::Error);
        }
        default:
            break;
    }
    // Tokens that left the switch by `break`, such as other operators, delimiters and quotes, also
    // end up here, so the identifier parser decides whether to accept or refuse them.
    if (settings_.loose_record_keys) return Id::string(QVR_TRY(parse_key_ident()));
    return Id::string(QVR_TRY(parse_ident()));
}

ParseResult<sql::Thing> Parser::parse_thing() {
    std::string table = QVR_TRY(parse_ident());
    return parse_thing_rest(std::move(table));
}

// Takes the colon with `next()`, unlike the range-aware parse, and reads exactly one key. Dots
// after it are left for the caller.
ParseResult<sql::Thing> Parser::parse_thing_rest(std::string table) {
    const Token colon = next();
    if (!colon.is(TokenTag::Colon)) return unexpected(colon, ":");
    Id key = QVR_TRY(parse_record_key());
    return sql::Thing{std::move(table), std::move(key)};
}

// The opening quote must already be consumed. The closing one must be of the same sort, and a
// blank before it is an error because it is read as a token.
ParseResult<sql::Thing> Parser::parse_record_string(bool double_quoted) {
    sql::Thing thing = QVR_TRY(parse_thing());
    const Token close = next_whitespace();
    if (!close.is(double_quoted ? QouteKind::PlainDouble : QouteKind::Plain))
        return unexpected(close, "a strand");
    return thing;
}

ParseResult<sql::GraphSubject> Parser::parse_graph_subject() {
    std::string table = QVR_TRY(parse_ident());
    if (!peek_whitespace().is(TokenTag::Colon))
        return sql::GraphSubject{sql::GraphSubject::Table{sql::Table{std::move(table)}}};
    pop_peek();
    Bound<Id> beg;
    if (is_record_key_start(peek_whitespace().kind)) {
        Id key = QVR_TRY(parse_record_key());
        beg = eat_whitespace(TokenTag::RightChefron) ? Bound<Id>::excluded(std::move(key))
                                                     : Bound<Id>::included(std::move(key));
    }
    // After a colon the dots are mandatory, so a subject is either a whole table or a range:
    // `t:1..5` and `t:..5` pass, while the single record `t:1` ends in this error.
    const Token dots = next();
    if (!dots.is(TokenTag::DotDot)) return unexpected(dots, "..");
    Bound<Id> end;
    if (eat_whitespace(TokenOperator::Equal)) {
        end = Bound<Id>::included(QVR_TRY(parse_record_key()));
    } else if (is_record_key_start(peek_whitespace().kind)) {
        end = Bound<Id>::excluded(QVR_TRY(parse_record_key()));
    }
    return sql::GraphSubject{sql::GraphSubject::Range{
        sql::Table{std::move(table)}, sql::IdRange{std::move(beg), std::move(end)}}};
}

}  // namespace engine::syn
