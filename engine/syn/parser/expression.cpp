// Operator expressions: an operator-precedence loop over the operands that prime.cpp reads,
// with prefix operators, casts, ranges and the nearest-neighbour operator.

#include <cmath>

#include <fmt/format.h>

#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

using sql::Operator;
using sql::Value;

namespace {

using BS = BindingStrength;

// Names the operators that may not be chained without parentheses; parse_infix_op asks this of the
// new operator and of the one at the top of its left side. The order operators such as LessThan
// are not listed, so `a < b < c` is read as `(a < b) < c`, while `a = b = c` is an error.
bool is_relational(const Operator& op) {
    return std::visit(
        [](const auto& o) {
            using O = std::decay_t<decltype(o)>;
            return std::is_same_v<O, Operator::Equal> || std::is_same_v<O, Operator::NotEqual> ||
                   std::is_same_v<O, Operator::AllEqual> || std::is_same_v<O, Operator::AnyEqual> ||
                   std::is_same_v<O, Operator::Like> || std::is_same_v<O, Operator::NotLike> ||
                   std::is_same_v<O, Operator::AllLike> || std::is_same_v<O, Operator::AnyLike> ||
                   std::is_same_v<O, Operator::Contain> ||
                   std::is_same_v<O, Operator::NotContain> ||
                   std::is_same_v<O, Operator::ContainAll> ||
                   std::is_same_v<O, Operator::ContainNone> ||
                   std::is_same_v<O, Operator::Inside> || std::is_same_v<O, Operator::NotInside> ||
                   std::is_same_v<O, Operator::AllInside> ||
                   std::is_same_v<O, Operator::AnyInside> ||
                   std::is_same_v<O, Operator::NoneInside> ||
                   std::is_same_v<O, Operator::Outside> ||
                   std::is_same_v<O, Operator::Intersects> || std::is_same_v<O, Operator::Knn>;
        },
        op.v);
}

// Looks at the top node alone; a comparison deeper down, such as one under an AND, does not count.
bool is_relational_expression(const Value& v) {
    const auto* e = v.get_if<sql::Box<sql::Expression>>();
    if (!e) return false;
    const auto* b = std::get_if<sql::Expression::Binary>(&(*e)->v);
    return b && is_relational(b->o);
}

// Tokens that may begin the end value of a range written directly after "..".
bool starts_expression(TokenKind k) {
    // Whitespace is not in the list, so a range ends at once where a gap follows `..`: in `1.. 5`
    // the end is unbounded and `5` is left unread. `@` is missing too, because it needs a second
    // token to decide; starts_doc_path does that.
    switch (k.tag) {
        case TokenTag::Keyword:
        case TokenTag::Algorithm:
        case TokenTag::Language:
        case TokenTag::Distance:
        case TokenTag::VectorType:
        case TokenTag::Qoute:
        case TokenTag::Parameter:
        case TokenTag::Identifier:
        case TokenTag::LeftChefron:
        case TokenTag::ArrowRight:
        case TokenTag::ForwardSlash:
        case TokenTag::DotDot:
        case TokenTag::Vert:
        case TokenTag::Digits:
        case TokenTag::NaN:
        case TokenTag::Glued:
            return true;
        case TokenTag::Operator:
            return k.op() == TokenOperator::Add || k.op() == TokenOperator::Subtract ||
                   k.op() == TokenOperator::Or;
        case TokenTag::OpenDelim:
            return k.delim() == Delim::Paren || k.delim() == Delim::Brace;
        default:
            return false;
    }
}

bool positive_nan(const sql::Number& n) {
    // A NaN fails each ordered comparison, so number_positive says false for it and the sign bit
    // has to be asked instead.
    return n.is_nan() && !std::signbit(n.float_value());
}

bool number_positive(const sql::Number& n) {
    // Floats are compared directly; other numbers go through Number::cmp against an integer zero.
    // Zero itself is not positive, so `- 0` keeps its Neg node.
    if (n.is_float()) return n.float_value() > 0.0;
    return sql::Number::cmp(n, sql::Number(int64_t{0})) > 0;
}

Value unary(Operator op, Value v) {
    return Value(
        sql::Box<sql::Expression>(sql::Expression{sql::Expression::Unary{op, std::move(v)}}));
}

SyntaxError range_chain_error(Span span) {
    return SyntaxError("Chaining range operators has no specified associativity")
        .with_labeled_span(span, Severity::Error,
                           "use parens, '()', to specify which operator must be evaluated first");
}

}  // namespace

// The strength of `t` as an infix operator, or none.
static std::optional<BS> infix_strength(Parser& p, Token t) {
    // Must stay in step with parse_infix_op: a token given a strength here and no case there ends
    // in engine::fatal. Some cases look at the second buffered token, so the caller has to have
    // peeked `t` to the front of the buffer.
    switch (t.kind.tag) {
        case TokenTag::Keyword:
            switch (t.kind.keyword()) {
                case Keyword::OrKw:
                    return BS::Or;
                case Keyword::And:
                case Keyword::AndKw:
                    return BS::And;
                case Keyword::Is:
                    return BS::Equality;
                case Keyword::Contains:
                case Keyword::ContainsNot:
                case Keyword::ContainsAll:
                case Keyword::ContainsAny:
                case Keyword::ContainsNone:
                case Keyword::Inside:
                case Keyword::In:
                case Keyword::NotInside:
                case Keyword::AllInside:
                case Keyword::AnyInside:
                case Keyword::NoneInside:
                case Keyword::Outside:
                case Keyword::Intersects:
                // Infix NOT is the start of NOT IN; parse_infix_op insists on the IN.
                case Keyword::Not:
                    return BS::Relation;
                default:
                    return std::nullopt;
            }
        case TokenTag::Operator:
            switch (t.kind.op()) {
                case TokenOperator::Or:
                    return BS::Or;
                case TokenOperator::And:
                    return BS::And;
                case TokenOperator::Equal:
                case TokenOperator::Exact:
                case TokenOperator::NotEqual:
                case TokenOperator::AllEqual:
                case TokenOperator::AnyEqual:
                case TokenOperator::Like:
                case TokenOperator::NotLike:
                case TokenOperator::AllLike:
                case TokenOperator::AnyLike:
                    return BS::Equality;
                case TokenOperator::LessEqual:
                case TokenOperator::GreaterEqual:
                case TokenOperator::Contains:
                case TokenOperator::NotContains:
                case TokenOperator::ContainsAll:
                case TokenOperator::ContainsAny:
                case TokenOperator::ContainsNone:
                case TokenOperator::Inside:
                case TokenOperator::NotInside:
                case TokenOperator::AllInside:
                case TokenOperator::AnyInside:
                case TokenOperator::NoneInside:
                case TokenOperator::KnnOpen:
                    return BS::Relation;
                case TokenOperator::Add:
                case TokenOperator::Subtract:
                    return BS::Additive;
                case TokenOperator::Mult:
                case TokenOperator::Divide:
                case TokenOperator::Modulo:
                    return BS::Multiplicative;
                case TokenOperator::Power:
                    return BS::Power;
                case TokenOperator::Tco:
                case TokenOperator::Nco:
                    return BS::Nullish;
                default:
                    return std::nullopt;
            }
        case TokenTag::At:
            return BS::Equality;
        case TokenTag::LeftChefron: {
            // The neighbour is taken with whitespace kept: in `a <-b` the `<` opens an arrow and
            // is no operator, while in `a < -b` the gap makes it a comparison with a negated `b`.
            const Token n = p.peek_whitespace1();
            if (n.is(TokenOperator::Subtract) || n.is(TokenTag::ArrowRight) ||
                n.is(TokenTag::DotDot))
                return std::nullopt;
            return BS::Relation;
        }
        case TokenTag::RightChefron:
            // `>..` is a range whose start is excluded, as in `1>..5`, and so binds as a range
            // instead of a comparison. The dots have to touch the `>`.
            return p.peek_whitespace1().is(TokenTag::DotDot) ? BS::Range : BS::Relation;
        case TokenTag::Star:
        case TokenTag::ForwardSlash:
            return BS::Multiplicative;
        case TokenTag::DotDot:
            return BS::Range;
        default:
            return std::nullopt;
    }
}

ParseResult<Value> Parser::parse_expression(BindingStrength min) {
    // Prefix operands, right-hand sides, cast operands and range ends come back to this method, so
    // a check here bounds the nesting of expressions. The guard lasts until the call returns, by
    // whichever path.
    const NestingGuard guard(*this);
    if (!guard.ok()) return depth_error();
    // Reads the left operand, then folds operators into it for as long as they bind more strongly
    // than min, so one call returns the largest expression its caller may take.
    Value lhs = QVR_TRY(parse_prefix_or_prime(min));
    while (true) {
        const Token t = peek();
        const auto strength = infix_strength(*this, t);
        if (!strength) {
            // Without this case an assignment operator would merely end the loop, and the caller
            // would be left with a stray token and no hint about where assignment is allowed.
            if (t.is(TokenOperator::Inc) || t.is(TokenOperator::Dec) || t.is(TokenOperator::Ext)) {
                return SyntaxError(fmt::format("Unexpected token `{}`, expected an operator",
                                               t.kind.as_str()))
                    .with_labeled_span(t.span, Severity::Error,
                                       "assignment operators are only allowed in SET and DUPLICATE "
                                       "KEY UPDATE clauses");
            }
            break;
        }
        // Equal strength stops the loop, which makes operators group to the left. In `1 - 2 - 3`
        // the right side of the first `-` is parsed with the strength of `-`, takes `2` and stops
        // at the second `-`; the outer loop then builds `(1 - 2) - 3`. The same holds for Power.
        if (*strength <= min) break;
        // Consumed only once it is known to belong here; otherwise it stays buffered for the outer
        // loop or the caller.
        pop_peek();
        lhs = QVR_TRY(parse_infix_op(*strength, t, std::move(lhs)));
    }
    return lhs;
}

ParseResult<Value> Parser::parse_expression_tables() {
    const bool saved = table_as_field_;
    table_as_field_ = false;
    // Held in a variable rather than unwrapped, so that the flag is put back on failure as well as
    // on success.
    auto r = parse_expression(BS::Lowest);
    table_as_field_ = saved;
    return r;
}

ParseResult<Value> Parser::parse_expression_fields() {
    const bool saved = table_as_field_;
    table_as_field_ = true;
    auto r = parse_expression(BS::Lowest);
    table_as_field_ = saved;
    return r;
}

ParseResult<Value> Parser::parse_expression_inherited() {
    // Leaves table_as_field_ as it stands, so the expression is read under the mode of the one
    // that encloses it.
    return parse_expression(BS::Lowest);
}

ParseResult<Value> Parser::parse_prefix_or_prime(BindingStrength) {
    const Token t = peek();
    if (t.is(TokenOperator::Add) || t.is(TokenOperator::Subtract) || t.is(TokenOperator::Not)) {
        // A sign that touches digits belongs to the literal and is read with it, so a following
        // operator gets the signed number as its left side and not a Neg node.
        if (!t.is(TokenOperator::Not) && peek_whitespace1().is(TokenTag::Digits))
            return Value(QVR_TRY(next_number()));
        pop_peek();
        Value operand = QVR_TRY(parse_expression(BS::Prefix));
        // The sign is folded into a literal where possible: `- 5`, with a gap, still becomes the
        // number -5, and `+ 5` is just 5. In `- -5` the operand is negative already and stays
        // under a Neg node.
        if (const sql::Number* n = operand.number()) {
            // "-NaN" is the NaN with the sign bit set as a literal, as "-1" is: coordinates of
            // a geometry written as an object must be literals.
            if (t.is(TokenOperator::Subtract) && (number_positive(*n) || positive_nan(*n))) {
                auto neg = sql::Number::negate_or_fail(*n);
                // If the number cannot be negated, control falls through and a Neg node is built,
                // so no error arises here.
                if (neg) return Value(*neg);
            } else if (t.is(TokenOperator::Add)) {
                return operand;
            }
        }
        Operator op{Operator::Not{}};
        if (t.is(TokenOperator::Subtract)) op = Operator{Operator::Neg{}};
        if (t.is(TokenOperator::Add)) op = Operator{Operator::Add{}};
        return unary(std::move(op), std::move(operand));
    }
    if (t.is(TokenTag::DotDot)) {
        pop_peek();
        // The `=` counts only when it touches the dots; `..=5` includes the 5, `..5` does not.
        bool inclusive = eat_whitespace(TokenOperator::Equal);
        const Span before = recent_span();
        // Looked at with whitespace kept, since a gap after the dots decides: after `..` it means
        // there is no end, after `..=` it is an error.
        const Token n = peek_whitespace();
        sql::Bound<Value> end;
        if (inclusive) {
            if (n.is(TokenTag::WhiteSpace))
                return SyntaxError(
                           "Unexpected whitespace, expected inclusive range to be immediately "
                           "followed by a expression")
                    .with_labeled_span(
                        n.span, Severity::Error,
                        "Whitespace between a range and it's operands is dissallowed");
            end = sql::Bound<Value>::included(QVR_TRY(parse_expression(BS::Range)));
        } else if (starts_expression(n.kind) || starts_doc_path(n)) {
            end = sql::Bound<Value>::excluded(QVR_TRY(parse_expression(BS::Range)));
        }
        // An end that is itself a range can come from an operand starting with its own `..`. A
        // second `..` after the operand is not taken in, as the end is parsed with Range as its
        // minimum; it reaches parse_range_after through the loop.
        if (!end.is_unbounded() && end.value->is<sql::Box<sql::Range>>())
            return range_chain_error(Span::covering(before, recent_span()));
        return Value::from_range(sql::Range{sql::Bound<Value>::unbounded(), std::move(end)});
    }
    if (t.is(TokenTag::LeftChefron)) {
        // `<` in front of an operand opens a cast such as `<int>`, except before `-` or `->`,
        // which make an arrow, and before FUTURE; those three are left unread for
        // parse_prime_value. Nothing is consumed until that is settled.
        const Token n = peek1();
        if (!(n.is(TokenOperator::Subtract) || n.is(TokenTag::ArrowRight) ||
              n.is(Keyword::Future))) {
            pop_peek();
            sql::Kind kind = QVR_TRY(parse_cast_kind(t.span));
            // The operand takes in only operators that bind more strongly than Cast; the others
            // apply to the result of the cast.
            Value operand = QVR_TRY(parse_expression(BS::Cast));
            return Value(sql::Box<sql::Cast>(sql::Cast{std::move(kind), std::move(operand)}));
        }
    }
    return parse_prime_value();
}

ParseResult<Value> Parser::parse_infix_op(BindingStrength s, Token t, Value lhs) {
    // The Or is a placeholder: each case below sets op, returns a range or an error, or is fatal.
    // `t` has already been consumed by parse_expression, so look-ahead starts at the token after
    // it.
    Operator op{Operator::Or{}};
    switch (t.kind.tag) {
        case TokenTag::Keyword:
            switch (t.kind.keyword()) {
                case Keyword::OrKw:
                    op.v = Operator::Or{};
                    break;
                case Keyword::And:
                case Keyword::AndKw:
                    op.v = Operator::And{};
                    break;
                case Keyword::Is:
                    // IS and IS NOT share one leading keyword; eat skips whitespace between the
                    // words and leaves any other token as the start of the right side.
                    if (eat(Keyword::Not))
                        op.v = Operator::NotEqual{};
                    else
                        op.v = Operator::Equal{};
                    break;
                case Keyword::Contains:
                    op.v = Operator::Contain{};
                    break;
                case Keyword::ContainsNot:
                    op.v = Operator::NotContain{};
                    break;
                case Keyword::ContainsAll:
                    op.v = Operator::ContainAll{};
                    break;
                case Keyword::ContainsAny:
                    op.v = Operator::ContainAny{};
                    break;
                case Keyword::ContainsNone:
                    op.v = Operator::ContainNone{};
                    break;
                case Keyword::Inside:
                case Keyword::In:
                    op.v = Operator::Inside{};
                    break;
                case Keyword::NotInside:
                    op.v = Operator::NotInside{};
                    break;
                case Keyword::Not:
                    QVR_CHECK(expect(Keyword::In));
                    op.v = Operator::NotInside{};
                    break;
                case Keyword::AllInside:
                    op.v = Operator::AllInside{};
                    break;
                case Keyword::AnyInside:
                    op.v = Operator::AnyInside{};
                    break;
                case Keyword::NoneInside:
                    op.v = Operator::NoneInside{};
                    break;
                case Keyword::Outside:
                    op.v = Operator::Outside{};
                    break;
                case Keyword::Intersects:
                    op.v = Operator::Intersects{};
                    break;
                default:
                    engine::fatal("infix keyword without an operator");
            }
            break;
        case TokenTag::Operator:
            switch (t.kind.op()) {
                case TokenOperator::Or:
                    op.v = Operator::Or{};
                    break;
                case TokenOperator::And:
                    op.v = Operator::And{};
                    break;
                case TokenOperator::Equal:
                    op.v = Operator::Equal{};
                    break;
                case TokenOperator::Exact:
                    op.v = Operator::Exact{};
                    break;
                case TokenOperator::NotEqual:
                    op.v = Operator::NotEqual{};
                    break;
                case TokenOperator::AllEqual:
                    op.v = Operator::AllEqual{};
                    break;
                case TokenOperator::AnyEqual:
                    op.v = Operator::AnyEqual{};
                    break;
                case TokenOperator::Like:
                    op.v = Operator::Like{};
                    break;
                case TokenOperator::NotLike:
                    op.v = Operator::NotLike{};
                    break;
                case TokenOperator::AllLike:
                    op.v = Operator::AllLike{};
                    break;
                case TokenOperator::AnyLike:
                    op.v = Operator::AnyLike{};
                    break;
                case TokenOperator::LessEqual:
                    op.v = Operator::LessThanOrEqual{};
                    break;
                case TokenOperator::GreaterEqual:
                    op.v = Operator::MoreThanOrEqual{};
                    break;
                case TokenOperator::Contains:
                    op.v = Operator::Contain{};
                    break;
                case TokenOperator::NotContains:
                    op.v = Operator::NotContain{};
                    break;
                case TokenOperator::ContainsAll:
                    op.v = Operator::ContainAll{};
                    break;
                case TokenOperator::ContainsAny:
                    op.v = Operator::ContainAny{};
                    break;
                case TokenOperator::ContainsNone:
                    op.v = Operator::ContainNone{};
                    break;
                case TokenOperator::Inside:
                    op.v = Operator::Inside{};
                    break;
                case TokenOperator::NotInside:
                    op.v = Operator::NotInside{};
                    break;
                case TokenOperator::AllInside:
                    op.v = Operator::AllInside{};
                    break;
                case TokenOperator::AnyInside:
                    op.v = Operator::AnyInside{};
                    break;
                case TokenOperator::NoneInside:
                    op.v = Operator::NoneInside{};
                    break;
                case TokenOperator::KnnOpen:
                    // This operator carries arguments, so op is read from the tokens up to the
                    // closing delimiter instead of being set from `t`.
                    op = QVR_TRY(parse_nearest_neighbour_operator(t));
                    break;
                case TokenOperator::Add:
                    op.v = Operator::Add{};
                    break;
                case TokenOperator::Subtract:
                    op.v = Operator::Sub{};
                    break;
                case TokenOperator::Mult:
                    op.v = Operator::Mul{};
                    break;
                case TokenOperator::Divide:
                    op.v = Operator::Div{};
                    break;
                case TokenOperator::Modulo:
                    op.v = Operator::Rem{};
                    break;
                case TokenOperator::Power:
                    op.v = Operator::Pow{};
                    break;
                case TokenOperator::Tco:
                    op.v = Operator::Tco{};
                    break;
                case TokenOperator::Nco:
                    op.v = Operator::Nco{};
                    break;
                default:
                    engine::fatal("infix operator token without an operator");
            }
            break;
        case TokenTag::At:
            // `@@` is a plain match; `@1@` carries a reference number, which must fit 8 bits, 0 to
            // 255, and needs its closing `@`.
            if (eat(TokenTag::At)) {
                op.v = Operator::Matches{};
            } else {
                const uint8_t ref = QVR_TRY(next_unsigned_u8());
                QVR_CHECK(expect(TokenTag::At));
                op.v = Operator::Matches{ref};
            }
            break;
        case TokenTag::LeftChefron:
            op.v = Operator::LessThan{};
            break;
        case TokenTag::RightChefron:
            // Repeats the test of infix_strength, now with `>` consumed and the dots at the front
            // of the buffer. The two must agree, because `s` was chosen by the first.
            if (peek_whitespace().is(TokenTag::DotDot)) {
                pop_peek();
                return parse_range_after(std::move(lhs), true);
            }
            op.v = Operator::MoreThan{};
            break;
        case TokenTag::Star:
            op.v = Operator::Mul{};
            break;
        case TokenTag::ForwardSlash:
            op.v = Operator::Div{};
            break;
        case TokenTag::DotDot:
            return parse_range_after(std::move(lhs), false);
        default:
            engine::fatal("infix token without an operator");
    }
    // Taken before the right side is parsed, to mark where the label of a chaining error begins.
    const Span before = recent_span();
    Value rhs = QVR_TRY(parse_expression(s));
    // In `a = b = c` the second `=` arrives with `a = b` as lhs, which is where a chain of equal
    // strength shows up. The right side is parsed first so that the label can reach to its end.
    if (is_relational(op) && is_relational_expression(lhs)) {
        return SyntaxError("Chaining relational operators have no defined associativity.")
            .with_labeled_span(
                Span::covering(before, recent_span()), Severity::Error,
                "Use parens, '()', to specify which operator must be evaluated first");
    }
    return Value(sql::Box<sql::Expression>(
        sql::Expression{sql::Expression::Binary{std::move(lhs), std::move(op), std::move(rhs)}}));
}

// `@` right after `..` starts a path from the current document (`1..@a`, as such a range
// renders), unless it opens a MATCHES operator (`@@`, `@1@`).
bool Parser::starts_doc_path(Token at) {
    if (!at.is(TokenTag::At)) return false;
    // Needs `at` to be the front of the buffer, as it is after peek_whitespace in the range code.
    // Whitespace is kept, so in `@ 1` the digit does not make it a MATCHES operator.
    const Token next = peek_whitespace1();
    return !next.is(TokenTag::At) && !next.is(TokenTag::Digits);
}

ParseResult<Value> Parser::parse_range_after(Value start, bool excluded_start) {
    // Called with the dots already consumed. `1..5` has an included start and an excluded end,
    // `1>..=5` an excluded start and an included end, and `1..` has no end.
    const bool inclusive = eat_whitespace(TokenOperator::Equal);
    const Span before = recent_span();
    const Token n = peek_whitespace();
    sql::Bound<Value> end;
    if (inclusive) {
        if (n.is(TokenTag::WhiteSpace))
            return SyntaxError(
                       "Unexpected whitespace, expected inclusive range to be immediately followed "
                       "by "
                       "a expression")
                .with_labeled_span(n.span, Severity::Error,
                                   "Whitespace between a range and it's operands is dissallowed");
        // After `..=` an end is required, so any token but whitespace goes to parse_expression,
        // which reports it if no operand can start there.
        end = sql::Bound<Value>::included(QVR_TRY(parse_expression(BS::Range)));
    } else if (starts_expression(n.kind) || starts_doc_path(n)) {
        // Without `=` the end is optional: a token that cannot start an expression, say a `)`,
        // leaves the range open and stays unread for the caller.
        end = sql::Bound<Value>::excluded(QVR_TRY(parse_expression(BS::Range)));
    }
    // In `1..2..3` the loop hands over `1..2` as the start. Neither grouping is chosen; the text
    // has to use parentheses.
    if (!end.is_unbounded() && start.is<sql::Box<sql::Range>>())
        return range_chain_error(Span::covering(before, recent_span()));
    auto beg = excluded_start ? sql::Bound<Value>::excluded(std::move(start))
                              : sql::Bound<Value>::included(std::move(start));
    return Value::from_range(sql::Range{std::move(beg), std::move(end)});
}

ParseResult<Operator> Parser::parse_nearest_neighbour_operator(Token open) {
    // The count comes first in each form: `3` gives Knn with 3 and no distance, `3, COSINE` adds
    // the distance, and `3, 40` becomes Ann with 3 and 40.
    const uint32_t k = QVR_TRY(next_unsigned_u32());
    Operator op{Operator::Knn{k, std::nullopt}};
    if (eat(TokenTag::Comma)) {
        const Token t = peek();
        if (t.is(TokenTag::Distance)) {
            auto measure = parse_distance_measure();
            if (!measure) return std::move(measure).error();
            // op still holds the Knn made above, since only the other branch replaces it, so
            // std::get finds it.
            auto& knn = std::get<Operator::Knn>(op.v);
            knn.distance.emplace(std::move(measure).value());
        } else if (t.is(TokenTag::Digits) || t.is(GluedKind::Number)) {
            // An integer that glue has already turned into a Number token is accepted like plain
            // digits.
            const uint32_t ef = QVR_TRY(next_unsigned_u32());
            op.v = Operator::Ann{k, ef};
        } else {
            return SyntaxError(fmt::format("Unexpected token {} expected a distance of an integer",
                                           t.kind.as_str()))
                .with_labeled_span(
                    t.span, Severity::Error,
                    "The NN operator accepts either a distance or an EF value (integer)");
        }
    }
    QVR_CHECK(expect_closing_delimiter(TokenOperator::KnnClose, open.span));
    return op;
}

ParseResult<sql::Distance> Parser::parse_distance_measure() {
    const Token t = next();
    if (!t.is(TokenTag::Distance)) return unexpected(t, "a distance measure");
    switch (t.kind.distance()) {
        case DistanceKind::Chebyshev:
            return sql::Distance{sql::Distance::Chebyshev{}};
        case DistanceKind::Cosine:
            return sql::Distance{sql::Distance::Cosine{}};
        case DistanceKind::Euclidean:
            return sql::Distance{sql::Distance::Euclidean{}};
        case DistanceKind::Hamming:
            return sql::Distance{sql::Distance::Hamming{}};
        case DistanceKind::Jaccard:
            return sql::Distance{sql::Distance::Jaccard{}};
        case DistanceKind::Manhattan:
            return sql::Distance{sql::Distance::Manhattan{}};
        case DistanceKind::Minkowski:
            return sql::Distance{sql::Distance::Minkowski{QVR_TRY(next_number())}};
        // Leaves for the return after the switch, which also takes any kind without a case: a new
        // DistanceKind would come out as Pearson until it gets one.
        case DistanceKind::Pearson:
            break;
    }
    return sql::Distance{sql::Distance::Pearson{}};
}

}  // namespace engine::syn
