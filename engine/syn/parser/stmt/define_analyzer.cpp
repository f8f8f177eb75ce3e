// DEFINE ANALYZER: an optional preparing function, the tokenizers and the filters.

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

namespace {

const TokenKind kAnalyzerOpenParen = TokenKind::open(Delim::Paren);
const TokenKind kAnalyzerCloseParen = TokenKind::close(Delim::Paren);

ParseResult<sql::Tokenizer> parse_tokenizer(Parser& p) {
    const Token t = p.next();
    if (t.is(Keyword::Blank)) return sql::Tokenizer::Blank;
    if (t.is(Keyword::Camel)) return sql::Tokenizer::Camel;
    if (t.is(Keyword::Class)) return sql::Tokenizer::Class;
    if (t.is(Keyword::Punct)) return sql::Tokenizer::Punct;
    return p.unexpected(t, "a tokenizer");
}

// `(min, max)` of the n-gram filters, in the order written.
ParseResult<std::pair<uint16_t, uint16_t>> parse_gram_bounds(Parser& p) {
    const Token open = p.next();
    if (!open.is(kAnalyzerOpenParen)) return p.unexpected(open, "(");
    const uint16_t min = QVR_TRY(p.parse_u16());
    QVR_CHECK(p.expect(TokenTag::Comma));
    const uint16_t max = QVR_TRY(p.parse_u16());
    QVR_CHECK(p.expect_closing_delimiter(kAnalyzerCloseParen, open.span));
    return std::pair{min, max};
}

ParseResult<sql::Filter> parse_filter(Parser& p) {
    using F = sql::Filter;
    const Token t = p.next();
    if (t.is(Keyword::Ascii)) return F{F::Ascii{}};
    if (t.is(Keyword::Lowercase)) return F{F::Lowercase{}};
    if (t.is(Keyword::Uppercase)) return F{F::Uppercase{}};
    if (t.is(Keyword::Edgengram)) {
        const auto [min, max] = QVR_TRY(parse_gram_bounds(p));
        return F{F::EdgeNgram{min, max}};
    }
    if (t.is(Keyword::Ngram)) {
        const auto [min, max] = QVR_TRY(parse_gram_bounds(p));
        return F{F::Ngram{min, max}};
    }
    if (t.is(Keyword::Mapper) || t.is(Keyword::Snowball)) {
        const Token open = p.next();
        if (!open.is(kAnalyzerOpenParen)) return p.unexpected(open, "(");
        F out;
        if (t.is(Keyword::Mapper)) {
            out.v = F::Mapper{QVR_TRY(p.parse_string())};
        } else {
            const Token l = p.next();
            // NO is a keyword of its own, so it never arrives as a language token.
            if (l.is(TokenTag::Language))
                out.v = F::Snowball{static_cast<sql::Language>(l.kind.language())};
            else if (l.is(Keyword::No))
                out.v = F::Snowball{sql::Language::Norwegian};
            else
                return p.unexpected(l, "a language");
        }
        QVR_CHECK(p.expect_closing_delimiter(kAnalyzerCloseParen, open.span));
        return out;
    }
    return p.unexpected(t, "a filter");
}

// One or more items separated by commas; a trailing comma asks for another item.
template <typename Read>
auto parse_list(Parser& p, Read read)
    -> ParseResult<std::vector<typename decltype(read(p))::value_type>> {
    std::vector<typename decltype(read(p))::value_type> list;
    do {
        list.push_back(QVR_TRY(read(p)));
    } while (p.eat(TokenTag::Comma));
    return list;
}

}  // namespace

ParseResult<uint16_t> Parser::parse_u16() {
    return static_cast<uint16_t>(QVR_TRY(read_unsigned(UINT16_MAX)));
}

ParseResult<sql::DefineAnalyzerStatement> Parser::parse_define_analyzer() {
    const DefinePrefix prefix = QVR_TRY(parse_define_prefix());
    sql::DefineAnalyzerStatement s;
    s.name = QVR_TRY(parse_ident());
    s.if_not_exists = prefix.if_not_exists;
    s.overwrite = prefix.overwrite;
    while (true) {
        const Token k = peek();
        if (k.is(Keyword::Comment)) {
            pop_peek();
            s.comment = QVR_TRY(parse_string());
        } else if (k.is(Keyword::Function)) {
            pop_peek();
            s.function = QVR_TRY(parse_function_name());
        } else if (k.is(Keyword::Tokenizers)) {
            pop_peek();
            s.tokenizers = QVR_TRY(parse_list(*this, parse_tokenizer));
        } else if (k.is(Keyword::Filters)) {
            pop_peek();
            s.filters = QVR_TRY(parse_list(*this, parse_filter));
        } else {
            return s;
        }
    }
}

}  // namespace engine::syn
