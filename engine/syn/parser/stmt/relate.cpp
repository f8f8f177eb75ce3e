// RELATE: `from -> edge -> to` or `to <- edge <- from`, then UNIQUE, the data clause, RETURN,
// TIMEOUT and PARALLEL, each tried once in that order.

#include <tuple>

#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

namespace {

// Parses one RELATE into the same kind, from and with whichever way its arrows point.
// parse_relate_stmt hands the operands to parse_relate_triple and then tries the trailing clauses.
// Both endpoints go through parse_relate_operand, which picks a grammar from the peeked token,
// while the middle goes through parse_edge_kind, which takes fewer forms. What they share is the
// parser: its token position, its table-as-field flag and its depth count, with guards holding the
// last two for a scope.
sql::Value subquery_value(sql::Subquery s) {
    return sql::Value(sql::Box<sql::Subquery>(std::move(s)));
}

// Holds the parser in field mode while an operand is read, whatever the outcome.
class FieldMode {
  public:
    // The old flag is saved in the initializer list, before the body overwrites it, so nested
    // instances unwind to the value each one found.
    explicit FieldMode(Parser& p) : p_(p), saved_(p.table_as_field()) {
        p.set_table_as_field(true);
    }
    ~FieldMode() { p_.set_table_as_field(saved_); }
    // A copy would restore the flag a second time, at the end of its own scope.
    FieldMode(const FieldMode&) = delete;
    FieldMode& operator=(const FieldMode&) = delete;

  private:
    Parser& p_;
    bool saved_;
};

bool starts_subquery_statement(Keyword k) {
    switch (k) {
        case Keyword::Create:
        case Keyword::Define:
        case Keyword::Delete:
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

ParseResult<sql::Value> parse_relate_operand(Parser& p) {
    const FieldMode mode(p);
    const Token t = p.peek();
    if (t.is(TokenTag::Parameter)) return sql::Value(sql::Param{QVR_TRY(p.parse_param())});
    if (t.is(TokenKind::open(Delim::Paren))) {
        p.pop_peek();
        return subquery_value(QVR_TRY(p.parse_inner_subquery(t.span)));
    }
    if (t.is(TokenKind::open(Delim::Bracket))) {
        p.pop_peek();
        return sql::Value(QVR_TRY(p.parse_array(t.span)));
    }
    if (t.is(TokenTag::Keyword)) {
        const Keyword k = t.kind.keyword();
        // The keyword stays unread for parse_inner_subquery, and nullopt says that no parenthesis
        // was opened. A keyword that matches neither test here falls through to parse_thing.
        if (starts_subquery_statement(k))
            return subquery_value(QVR_TRY(p.parse_inner_subquery(std::nullopt)));
        // ALTER and IF are not subquery statements of the expression parser; read them here
        // under the same depth guard.
        if (k == Keyword::Alter || k == Keyword::If) {
            const QueryDepthGuard guard(p);
            if (!guard.ok()) return p.depth_error();
            // Popped here because the two statement parsers below start after their keyword.
            p.pop_peek();
            if (k == Keyword::Alter)
                return subquery_value(sql::Subquery{QVR_TRY(p.parse_alter_stmt())});
            return subquery_value(sql::Subquery{QVR_TRY(p.parse_if_stmt())});
        }
    }
    return sql::Value(QVR_TRY(p.parse_thing()));
}

// `likes:1` names one edge record; `likes :1` is the table and leaves `:1` behind.
ParseResult<sql::Value> parse_edge_record_or_table(Parser& p) {
    // Loads the name into the lookahead, so that the next call sees the token right behind it with
    // blanks not skipped.
    p.peek();
    if (p.peek_whitespace1().is(TokenTag::Colon)) return sql::Value(QVR_TRY(p.parse_thing()));
    return sql::Value(sql::Table{QVR_TRY(p.parse_ident())});
}

// Narrower than an endpoint: there is no array form, and a bare word such as `select` goes to the
// name parsers instead of opening a subquery.
ParseResult<sql::Value> parse_edge_kind(Parser& p) {
    const Token t = p.peek();
    if (t.is(TokenTag::Parameter)) return sql::Value(sql::Param{QVR_TRY(p.parse_param())});
    if (t.is(TokenKind::open(Delim::Paren))) {
        p.pop_peek();
        return subquery_value(QVR_TRY(p.parse_inner_subquery(t.span)));
    }
    return parse_edge_record_or_table(p);
}

// The `-` that must touch a `<` just consumed.
ParseResult<void> expect_adjacent_dash(Parser& p) {
    // Reads without skipping blanks, so `< -` fails on the blank.
    const Token t = p.next_whitespace();
    if (t.is(TokenOperator::Subtract)) return {};
    return p.unexpected(t, "-");
}

// (kind, from, with).
ParseResult<std::tuple<sql::Value, sql::Value, sql::Value>> parse_relate_triple(Parser& p) {
    // An operand can hold another RELATE that comes back here, so each level is counted before its
    // operands are read.
    const NestingGuard guard(p);
    if (!guard.ok()) return p.depth_error();
    sql::Value first = QVR_TRY(parse_relate_operand(p));
    const Token arrow = p.next();
    bool out = true;
    // `->` arrives as one token, but `<-` arrives as `<` and then `-`.
    if (arrow.is(TokenTag::LeftChefron)) {
        QVR_CHECK(expect_adjacent_dash(p));
        out = false;
    } else if (!arrow.is(TokenTag::ArrowRight)) {
        return p.unexpected(arrow, "a relation arrow");
    }
    sql::Value kind = QVR_TRY(parse_edge_kind(p));
    const Token second_arrow = p.next();
    // Both arrows must point the same way: `a -> e <- b` fails at the second one.
    if (out) {
        if (!second_arrow.is(TokenTag::ArrowRight)) return p.unexpected(second_arrow, "->");
    } else {
        if (!second_arrow.is(TokenTag::LeftChefron)) return p.unexpected(second_arrow, "<");
        QVR_CHECK(expect_adjacent_dash(p));
    }
    sql::Value second = QVR_TRY(parse_relate_operand(p));
    // `a -> e -> b` gives (e, a, b). `b <- e <- a` reads b first and a second, and the swap below
    // gives (e, a, b) again.
    if (out) return std::tuple{std::move(kind), std::move(first), std::move(second)};
    return std::tuple{std::move(kind), std::move(second), std::move(first)};
}

}  // namespace

ParseResult<sql::RelateStatement> Parser::parse_relate_stmt() {
    sql::RelateStatement s;
    s.only = eat(Keyword::Only);
    // The tuple's three members have one type, so the compiler would not notice if this order
    // stopped matching the one returned.
    std::tie(s.kind, s.from, s.with) = QVR_TRY(parse_relate_triple(*this));
    s.uniq = eat(Keyword::Unique);
    s.data = QVR_TRY(try_parse_data());
    s.output = QVR_TRY(try_parse_output());
    s.timeout = QVR_TRY(try_parse_timeout());
    s.parallel = eat(Keyword::Parallel);
    return s;
}

}  // namespace engine::syn
