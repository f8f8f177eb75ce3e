// DEFINE INDEX, with the full-text, M-tree and HNSW parameter clauses, and the fixed-width
// readers those clauses take. Every parameter the text leaves out gets its default here, so that
// a stored definition is always complete.

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

namespace {

const TokenKind kIndexOpenParen = TokenKind::open(Delim::Paren);
const TokenKind kIndexCloseParen = TokenKind::close(Delim::Paren);

// Callers use the result as a loop condition, which tests whether a keyword is present and not
// which one it is. The token stays unread, so each loop pops the keyword itself or leaves it for
// an outer loop.
std::optional<Keyword> next_index_clause(Parser& p) {
    const Token t = p.peek();
    if (!t.is(TokenTag::Keyword)) return std::nullopt;
    return t.kind.keyword();
}

// Takes two offsets and builds a span of offset and length: start 10 and end 14 give {10, 4}. The
// subtraction is unsigned, so end must not lie before start.
SyntaxError invalid_float(std::string_view why, uint32_t start, uint32_t end) {
    return SyntaxError(fmt::format("Invalid floating point number: {}", why))
        .with_span({start, end - start}, Severity::Error);
}

// BM25 with an optional (k1, b); any other opening delimiter stays for the caller.
ParseResult<sql::Scoring> parse_bm25(Parser& p) {
    const Token open = p.peek();
    // The parameters come as a pair or not at all. BM25 alone takes both defaults, while BM25(1.2)
    // fails at the closing parenthesis because a comma is expected there.
    if (!open.is(kIndexOpenParen)) return sql::Scoring{sql::Scoring::Bm{1.2f, 0.75f}};
    p.pop_peek();
    const float k1 = QVR_TRY(p.parse_f32());
    QVR_CHECK(p.expect(TokenTag::Comma));
    const float b = QVR_TRY(p.parse_f32());
    QVR_CHECK(p.expect_closing_delimiter(kIndexCloseParen, open.span));
    return sql::Scoring{sql::Scoring::Bm{k1, b}};
}

// The number of an index option; an order is a B-tree's minimum degree, and no B-tree has one
// below 2: accepted here, it would leave the table unwritable at the index's first write.
ParseResult<uint32_t> parse_option_number(Parser& p, Keyword k, bool order) {
    // Callers have only peeked at the option's keyword, so it is dropped here before the number is
    // read.
    p.pop_peek();
    const uint32_t n = QVR_TRY(p.next_unsigned_u32());
    // The minimum applies only when the caller marks the option as an order: an order of 1 is
    // refused, while a cache size of 1 or 0 passes.
    if (order && n < 2)
        return SyntaxError(
            fmt::format("{} {} is too small: a B-tree order must be at least 2", as_str(k), n));
    return n;
}

// Reads SEARCH options in any order until a keyword that is not one of them. That keyword is
// returned to parse_define_index unread, which is how COMMENT or CONCURRENTLY can follow the
// search parameters.
ParseResult<sql::SearchParams> parse_search(Parser& p) {
    sql::SearchParams s;
    while (const auto k = next_index_clause(p)) {
        // Options that take a number only choose their target field in the switch and then break
        // to the shared read below. The other cases continue or return, so the pointer is set
        // whenever it is dereferenced.
        uint32_t* number = nullptr;
        switch (*k) {
            case Keyword::Analyzer:
                p.pop_peek();
                s.az = QVR_TRY(p.parse_ident());
                continue;
            case Keyword::Bm25:
                p.pop_peek();
                // BM25 and VS write the same scoring field, so the one given last holds.
                s.sc = QVR_TRY(parse_bm25(p));
                continue;
            case Keyword::Vs:
                p.pop_peek();
                s.sc = sql::Scoring{sql::Scoring::Vs{}};
                continue;
            case Keyword::Highlights:
                p.pop_peek();
                s.hl = true;
                continue;
            case Keyword::DocIdsOrder:
                number = &s.doc_ids_order;
                break;
            case Keyword::DocLengthsOrder:
                number = &s.doc_lengths_order;
                break;
            case Keyword::PostingsOrder:
                number = &s.postings_order;
                break;
            case Keyword::TermsOrder:
                number = &s.terms_order;
                break;
            case Keyword::DocIdsCache:
                number = &s.doc_ids_cache;
                break;
            case Keyword::DocLengthsCache:
                number = &s.doc_lengths_cache;
                break;
            case Keyword::PostingsCache:
                number = &s.postings_cache;
                break;
            case Keyword::TermsCache:
                number = &s.terms_cache;
                break;
            default:
                return s;
        }
        // This list decides which options get the minimum of 2. A new order option has to be added
        // here as well as in the switch, or values below 2 would be accepted for it.
        const bool order = *k == Keyword::DocIdsOrder || *k == Keyword::DocLengthsOrder ||
                           *k == Keyword::PostingsOrder || *k == Keyword::TermsOrder;
        *number = QVR_TRY(parse_option_number(p, *k, order));
    }
    return s;
}

// DISTANCE (or DIST) and TYPE, which both vector indexes take; false when `k` is neither.
ParseResult<bool> parse_vector_clause(Parser& p, Keyword k, sql::Distance& distance,
                                      sql::VectorType& type) {
    // The keyword is popped only on a match. After false it is still the next token, so the caller
    // can go on testing the same `k` against its own options.
    if (k == Keyword::Distance) {
        p.pop_peek();
        distance = QVR_TRY(p.parse_distance_measure());
        return true;
    }
    if (k == Keyword::Type) {
        p.pop_peek();
        type = QVR_TRY(p.parse_vector_type());
        return true;
    }
    return false;
}

// DIMENSION is mandatory and must come first; the remaining options follow in any order. The first
// keyword that is none of them ends the loop and is left for parse_define_index.
ParseResult<sql::MTreeParams> parse_mtree(Parser& p) {
    sql::MTreeParams s;
    QVR_CHECK(p.expect(Keyword::Dimension));
    s.dimension = QVR_TRY(p.parse_u16());
    while (const auto k = next_index_clause(p)) {
        if (QVR_TRY(parse_vector_clause(p, *k, s.distance, s.vector_type))) continue;
        if (k == Keyword::Capacity) {
            p.pop_peek();
            s.capacity = QVR_TRY(p.parse_u16());
            // A node that overflows splits in two, each side keeping at least one vector: a
            // smaller capacity would be accepted here and fail at the first insertion.
            if (s.capacity < 2)
                return SyntaxError(fmt::format(
                    "MTREE CAPACITY {} is too small: a node must hold at least 2 vectors",
                    s.capacity));
            continue;
        }
        uint32_t* number = nullptr;
        // These are plain ifs and not a switch, so the final break leaves the clause loop itself,
        // before the null pointer could be written through.
        if (k == Keyword::DocIdsOrder)
            number = &s.doc_ids_order;
        else if (k == Keyword::DocIdsCache)
            number = &s.doc_ids_cache;
        else if (k == Keyword::MTreeCache)
            number = &s.mtree_cache;
        else
            break;
        *number = QVR_TRY(parse_option_number(p, *k, k == Keyword::DocIdsOrder));
    }
    return s;
}

// Works in two steps: the loop collects what the text gives, then M0 and LM are derived from M
// where they were left out. The derivation has to wait for the end of the loop, because M may come
// after any other option and may be given more than once.
ParseResult<sql::HnswParams> parse_hnsw(Parser& p) {
    sql::HnswParams s;
    QVR_CHECK(p.expect(Keyword::Dimension));
    s.dimension = QVR_TRY(p.parse_u16());
    // Kept optional outside the result so that a value given in the text can be told from a
    // missing one, which the checks after the loop depend on.
    std::optional<uint8_t> m0;
    std::optional<double> ml;
    while (const auto k = next_index_clause(p)) {
        if (QVR_TRY(parse_vector_clause(p, *k, s.distance, s.vector_type))) continue;
        switch (*k) {
            case Keyword::Efc:
                p.pop_peek();
                s.ef_construction = QVR_TRY(p.parse_u16());
                continue;
            case Keyword::M:
                p.pop_peek();
                s.m = QVR_TRY(p.next_unsigned_u8());
                continue;
            case Keyword::M0:
                p.pop_peek();
                m0 = QVR_TRY(p.next_unsigned_u8());
                continue;
            case Keyword::Lm:
                p.pop_peek();
                ml = QVR_TRY(p.next_float());
                continue;
            case Keyword::ExtendCandidates:
                p.pop_peek();
                s.extend_candidates = true;
                continue;
            case Keyword::KeepPrunedConnections:
                p.pop_peek();
                s.keep_pruned_connections = true;
                continue;
            default:
                break;
        }
        // The default case's break leaves only the switch; this one leaves the loop, with the
        // foreign keyword still unread. The handled cases skip it by continuing.
        break;
    }
    // The derived defaults must be representable: twice M has to fit M0's width, and
    // 1 / ln(M) has to be a finite level factor.
    if (!m0 && s.m >= 128)
        return SyntaxError(fmt::format(
            "HNSW M {} is too large for the default M0 of twice M: give M0, or an M below 128",
            s.m));
    // M 12 gives an M0 of 24, and the largest M that can be doubled, 127, gives 254. At 128 the
    // product 256 would wrap to 0 in eight bits, which the check above rules out. A given M0 is
    // taken as it is, whatever M is.
    s.m0 = m0 ? *m0 : static_cast<uint8_t>(s.m * 2);
    // M 1 would divide by ln(1) = 0 and give infinity. M 0 would give 1 / -infinity, a negative
    // zero that counts as finite, so the test below could not catch it and M has to be checked
    // here.
    if (!ml && s.m < 2)
        return SyntaxError(fmt::format(
            "HNSW M {} gives no usable default LM of 1 / ln(M): give LM, or an M of 2 or more",
            s.m));
    // For M 12 this is 1 / 2.485, about 0.402. With M at 2 or more the derived factor is always
    // finite, so the test that follows matters for an LM given in the text.
    const double level = ml ? *ml : 1.0 / std::log(static_cast<double>(s.m));
    if (!std::isfinite(level)) return SyntaxError("HNSW LM must be a finite number");
    s.ml = sql::Number{level};
    return s;
}

}  // namespace

// Reads the literal's text from the lexer and converts it directly to float, without underscores
// or a leading plus. An error span runs from the start of the text to the lexer position taken
// right after reading it.
ParseResult<float> Parser::parse_f32() {
    const Span text_span = QVR_TRY(read_float_text());
    const uint32_t end = lexer_.position();
    // The stripped text may point into this string, so it has to live as long as `text` is used.
    std::string storage;
    std::string_view text = strip_underscores(span_str(text_span), storage);
    // from_chars takes no leading plus; the reader has required digits after any sign.
    if (text.front() == '+') text.remove_prefix(1);
    float out = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports underflow the same way; a tiny value rounds towards zero as the
        // standard conversion has it, only a huge one is refused.
        const auto wide = sql::Number::parse_float(text);
        // A value outside float's range is either far above 1 or far below it in magnitude, so 1
        // separates the two cases. 1e60 is refused, while 1e-60 passes and becomes 0 in the cast.
        // Text that does not parse as a double either is refused with the huge values.
        if (!wide || std::fabs(*wide) >= 1)
            return invalid_float("number too large to fit in target type", text_span.offset, end);
        return static_cast<float>(*wide);
    }
    // from_chars stops at the first character it cannot use and still reports success, so the end
    // pointer must be compared too, or a trailing remainder would be dropped silently.
    if (ec != std::errc{} || ptr != text.data() + text.size())
        return invalid_float("invalid float literal", text_span.offset, end);
    return out;
}

// Translates the token's own vector type into the one the syntax tree uses. The switch has no
// default, so a value without a case falls through to the error at the end.
ParseResult<sql::VectorType> Parser::parse_vector_type() {
    const Token t = next();
    if (!t.is(TokenTag::VectorType)) return unexpected(t, "a vector type");
    switch (t.kind.vector_type()) {
        case VectorType::F64:
            return sql::VectorType::F64;
        case VectorType::F32:
            return sql::VectorType::F32;
        case VectorType::I64:
            return sql::VectorType::I64;
        case VectorType::I32:
            return sql::VectorType::I32;
        case VectorType::I16:
            return sql::VectorType::I16;
    }
    return unexpected(t, "a vector type");
}

// The name, ON and the table come in fixed order; all other clauses are free in order. The index
// kinds with parameters hand over to their own reader, which returns at the first keyword it does
// not know, and this loop carries on from there.
ParseResult<sql::DefineIndexStatement> Parser::parse_define_index() {
    const DefinePrefix prefix = QVR_TRY(parse_define_prefix());
    sql::DefineIndexStatement s;
    s.name = QVR_TRY(parse_ident());
    QVR_CHECK(expect(Keyword::On));
    eat(Keyword::Table);
    s.what = QVR_TRY(parse_ident());
    s.if_not_exists = prefix.if_not_exists;
    s.overwrite = prefix.overwrite;
    while (const auto k = next_index_clause(*this)) {
        switch (*k) {
            case Keyword::Fields: {
                pop_peek();
                sql::Idioms cols;
                do {
                    cols.items.push_back(QVR_TRY(parse_local_idiom()));
                } while (eat(TokenTag::Comma));
                // A second FIELDS clause replaces the earlier columns as a whole; it does not
                // extend them.
                s.cols = std::move(cols);
                continue;
            }
            case Keyword::Unique:
                pop_peek();
                // All index kinds write the same variant, so only the last one named survives:
                // UNIQUE followed by COUNT defines a count index.
                s.index = sql::Index{sql::Index::Uniq{}};
                continue;
            case Keyword::Count:
                pop_peek();
                s.index = sql::Index{sql::Index::Count{}};
                continue;
            case Keyword::Search:
                pop_peek();
                s.index = sql::Index{QVR_TRY(parse_search(*this))};
                continue;
            case Keyword::MTree:
                pop_peek();
                s.index = sql::Index{QVR_TRY(parse_mtree(*this))};
                continue;
            case Keyword::Hnsw:
                pop_peek();
                s.index = sql::Index{QVR_TRY(parse_hnsw(*this))};
                continue;
            case Keyword::Comment:
                pop_peek();
                s.comment = QVR_TRY(parse_string());
                continue;
            case Keyword::Concurrently:
                pop_peek();
                s.concurrently = true;
                continue;
            case Keyword::Defer:
                pop_peek();
                s.defer = true;
                continue;
            default:
                break;
        }
        // Reached only from the default case, whose own break leaves just the switch. The keyword
        // stays unread for the caller.
        break;
    }
    // Conflicts between clauses can be judged only after the loop, since either may come first:
    // UNIQUE DEFER and DEFER UNIQUE are both refused. The test looks at the final index kind, not
    // at every kind that was named.
    if (std::holds_alternative<sql::Index::Uniq>(s.index.v) && s.defer)
        return SyntaxError("Unique index does not support DEFER.");
    if (std::holds_alternative<sql::Index::Count>(s.index.v) && !s.cols.items.empty())
        return SyntaxError("Cannot create a count index with fields");
    return s;
}

}  // namespace engine::syn
