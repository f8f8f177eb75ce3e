// Arithmetic, truthiness, the logical operators, division, number vectors and the operator
// dispatch. The equality, matching and containment tests are in value_ops_compare.cpp.

#include "engine/sql/value/value_ops.hpp"

#include <array>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/dump/dump_sql.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::sql {
namespace {

// Each typed operation reports its own result type; this turns a success into a Value and hands an
// error on unchanged, so the caller sees the kind and message the number, duration or datetime
// code gave.
template <typename T>
Result<Value> lift_op(Result<T> r) {
    if (!r.has_value()) return std::move(r).error();
    return Value(std::move(r).value());
}

// The refusal of an operator for a pair of kinds it does not take, naming both by plain text.
Error refuse_operands(ErrorKind kind, const Value& l, const Value& r) {
    return Error::make(kind, message_plain(l), message_plain(r));
}

// The left text is taken by value and grown in place, so its buffer becomes the result and only
// the right text is copied. Joining 'ab' and 'cd' reserves 4 bytes and appends 2.
Result<Value> join(Strand l, const Strand& r) {
    // Reserve first so that a failed allocation is an error rather than a thrown exception
    // leaving the engine mid-statement.
    bool reserved = r.size() <= l.max_size() - l.size();
    // The size test subtracts rather than adds, so it cannot wrap round; once it holds, the sum
    // handed to reserve is within max_size as well.
    if (reserved) {
        try {
            l.reserve(l.size() + r.size());
        } catch (const std::bad_alloc&) {
            reserved = false;
        } catch (const std::length_error&) {
            reserved = false;
        }
    }
    // A length past the limit and a failed allocation both end here. The message gives the bytes
    // that were to be added, not the total length.
    if (!reserved) {
        return Error::make(ErrorKind::InsufficientReserve,
                           "additional string of length " + std::to_string(r.size()) + " bytes");
    }
    // The room is already reserved, so the append has no need to grow the buffer and fail outside
    // the try block.
    l.append(r);
    return Value(std::move(l));
}

using NumberOp = Result<Number> (*)(Number, Number);

// Shared by the operators that take nothing but two numbers. Both sides are tested before `op`
// runs, and `kind` is used only for a refused pair; a failure inside `op` keeps the error `op`
// made.
Result<Value> numbers_only(NumberOp op, ErrorKind kind, const Value& l, const Value& r) {
    const Number* a = l.number();
    const Number* b = r.number();
    if (a && b) return lift_op(op(*a, *b));
    return refuse_operands(kind, l, r);
}

}  // namespace

// ---- Arithmetic ----

Result<Value> Value::try_add(Value l, Value r) {
    // The left kind picks the branch and the right kind is tested inside it; a right side that
    // does not fit drops out of the chain to the refusal at the end. The refusal can still print
    // `l`, because the only move out of it is in the string branch, after the right side has
    // proved to be a string.
    if (const Number* a = l.number()) {
        if (const Number* b = r.number()) return lift_op(Number::try_add(*a, *b));
    } else if (Strand* a = l.get_if<Strand>()) {
        if (const Strand* b = r.get_if<Strand>()) return join(std::move(*a), *b);
    } else if (const Duration* a = l.get_if<Duration>()) {
        if (const Duration* b = r.get_if<Duration>()) return lift_op(a->try_add(*b));
        // A sum does not depend on the order of its sides, so duration + datetime is handed to the
        // datetime with the sides swapped and gives the same result as datetime + duration.
        if (const Datetime* b = r.get_if<Datetime>()) return lift_op(b->try_add(*a));
    } else if (const Datetime* a = l.get_if<Datetime>()) {
        if (const Duration* b = r.get_if<Duration>()) return lift_op(a->try_add(*b));
    }
    return refuse_operands(ErrorKind::TryAdd, l, r);
}

// Built like try_add but with no string branch, so 'ab' - 'b' is refused with TrySub although 'ab'
// + 'b' joins.
Result<Value> Value::try_sub(Value l, Value r) {
    if (const Number* a = l.number()) {
        if (const Number* b = r.number()) return lift_op(Number::try_sub(*a, *b));
    } else if (const Duration* a = l.get_if<Duration>()) {
        if (const Duration* b = r.get_if<Duration>()) return lift_op(a->try_sub(*b));
        // Read as "the datetime moved back by the duration", whichever side it stands on.
        if (const Datetime* b = r.get_if<Datetime>()) return lift_op(b->try_sub(*a));
    } else if (const Datetime* a = l.get_if<Datetime>()) {
        // The two try_sub calls on a datetime are told apart by the type of the right operand, and
        // lift_op wraps whichever result type comes back.
        if (const Duration* b = r.get_if<Duration>()) return lift_op(a->try_sub(*b));
        if (const Datetime* b = r.get_if<Datetime>()) return lift_op(a->try_sub(*b));
    }
    return refuse_operands(ErrorKind::TrySub, l, r);
}

// Durations are not scaled: a duration times 2 is refused with TryMul, since numbers_only wants a
// number on both sides.
Result<Value> Value::try_mul(Value l, Value r) {
    return numbers_only(&Number::try_mul, ErrorKind::TryMul, l, r);
}

Result<Value> Value::try_rem(Value l, Value r) {
    return numbers_only(&Number::try_rem, ErrorKind::TryRem, l, r);
}

Result<Value> Value::try_pow(Value l, Value r) {
    return numbers_only(&Number::try_pow, ErrorKind::TryPow, l, r);
}

// Only numbers have a negation here; a duration is refused with TryNeg even though it can be
// subtracted.
Result<Value> Value::try_neg(Value v) {
    if (const Number* n = v.number()) return lift_op(Number::negate_or_fail(*n));
    // Query text here, unlike the binary operators: -'a' names 'a' with its quotes.
    return Error::make(ErrorKind::TryNeg, message_text(v));
}

// A pair that is not two numbers and a try_div that fails both fall through to the last line,
// which drops the error. NaN counts as true in is_truthy, so ('a' / 2) || 5 yields NaN and not 5;
// a fallback written with || does not catch a failed division.
Value Value::div(Value l, Value r) {
    const Number* a = l.number();
    const Number* b = r.number();
    if (a && b) {
        if (auto q = Number::try_div(*a, *b); q.has_value()) return Value(*q);
    }
    return Value(std::numeric_limits<double>::quiet_NaN());
}

// ---- Truthiness and the logical operators ----

bool Value::is_truthy() const {
    // Each std::get relies on kind() naming the alternative that v_ holds; if the two drifted
    // apart, std::get would throw.
    switch (kind()) {
        case ValueKind::Bool:
            return std::get<bool>(v_);
        case ValueKind::Number: {
            const Number& n = std::get<Number>(v_);
            switch (n.kind()) {
                case Number::Kind::Int:
                    return n.int_value() != 0;
                // NaN compares unequal to 0.0 and so counts as true; -0.0 does not.
                case Number::Kind::Float:
                    return n.float_value() != 0.0;
                case Number::Kind::Decimal:
                    return !n.is_zero();
            }
            // Reached only when the number's kind is none of the three cases above.
            return false;
        }
        // Text is judged by length alone, never by what it says: '0' and 'false' are both true.
        case ValueKind::Strand:
            return !std::get<Strand>(v_).empty();
        case ValueKind::Duration:
            return !std::get<Duration>(v_).is_zero();
        // The elements are not looked at, so [false] is true and only [] is false.
        case ValueKind::Array:
            return !std::get<sql::Array>(v_).empty();
        case ValueKind::Object:
            return !std::get<sql::Object>(v_).empty();
        case ValueKind::Datetime:
        case ValueKind::Uuid:
        case ValueKind::Geometry:
        case ValueKind::Thing:
            return true;
        // NONE and NULL land here, and so does any kind without a case above, whatever it holds. A
        // newly added kind counts as false, with no failure to point it out, until it gets a case.
        default:
            return false;
    }
}

namespace operate {

// The result is the chosen operand itself, not a Bool: 0 || 'a' gives 'a', and 0 || '' gives ''.
// The condition is evaluated before either move, so `l` is whole when it is tested.
Value logical_or(Value l, Value r) {
    return l.is_truthy() ? std::move(l) : std::move(r);
}

// 0 && 'a' gives 0, and 2 && 'a' gives 'a'.
Value logical_and(Value l, Value r) {
    return l.is_truthy() ? std::move(r) : std::move(l);
}

Value null_coalesce(Value l, Value r) {
    return l.is_nullish() ? std::move(r) : std::move(l);
}

}  // namespace operate

// ---- Number vectors ----

Result<std::vector<Number>> Value::to_number_vector() const& {
    // An empty array gives an empty vector, not an error. The first element that is not a number
    // ends the call and the numbers gathered so far are dropped.
    const sql::Array* a = array();
    if (!a) return Error::make(ErrorKind::InvalidVectorValue, message_text(*this));
    std::vector<Number> out;
    out.reserve(a->size());
    for (const Value& e : a->items) {
        const Number* n = e.number();
        if (!n) {
            // The element's own conversion error is built only for its text, which becomes the
            // detail of InvalidVectorValue. Callers thus meet one error kind, whether the value is
            // no array or one of its elements is no number.
            Error from = Error::make(ErrorKind::TryFrom, message_text(e), "Number");
            return Error::make(ErrorKind::InvalidVectorValue, from.message());
        }
        out.push_back(*n);
    }
    return out;
}

Result<std::vector<Number>> Value::to_number_vector() && {
    // Numbers are plain data: taking them out of the array is copying them, and the value goes
    // when this call returns.
    Value taken(std::move(*this));
    // `taken` has a name and is therefore an lvalue, so this picks the const& overload; calling it
    // on std::move(taken) would recurse without end.
    return taken.to_number_vector();
}

// ---- Dispatch ----

namespace {

// A fixed literal and not __FILE__, so the error text does not change with the path the compiler
// is given.
constexpr std::string_view kCheckSite = "sql/value_ops.cpp";

}  // namespace

std::string operator_dump(const Operator& op) {
    return dump::to_dump(op);
}

namespace {

// `line` must be the caller's own __LINE__; expanded in here it would report the same place for
// every failure. The text therefore shifts when code above a caller is added or removed.
Error unreachable(int line, std::string detail) {
    return Error::make(ErrorKind::Unreachable,
                       std::string(kCheckSite) + ":" + std::to_string(line) + ": " + detail);
}

Error invalid_operator(int line, const Operator& op) {
    return unreachable(line, "Invalid operator '" + operator_dump(op) + "' encountered");
}

bool is_geometry(const Value& v) {
    return v.kind() == ValueKind::Geometry;
}

}  // namespace

namespace {

// Both is_comparison and the dispatch in apply_binary rely on this list. An operator added here
// also needs a branch in comparison_holds, which otherwise answers false for it without any error.
template <typename O>
constexpr bool is_comparison_v =
    std::is_same_v<O, Operator::Equal> || std::is_same_v<O, Operator::Exact> ||
    std::is_same_v<O, Operator::NotEqual> || std::is_same_v<O, Operator::LessThan> ||
    std::is_same_v<O, Operator::LessThanOrEqual> || std::is_same_v<O, Operator::MoreThan> ||
    std::is_same_v<O, Operator::MoreThanOrEqual>;

}  // namespace

bool is_comparison(const Operator& op) {
    return std::visit([](const auto& o) { return is_comparison_v<std::decay_t<decltype(o)>>; },
                      op.v);
}

bool comparison_holds(const Operator& op, const Value& l, const Value& r) {
    return std::visit(
        [&](const auto& o) {
            using O = std::decay_t<decltype(o)>;
            using Op = Operator;
            // The operator's type selects one test at compile time. `=` and `!=` go through equal,
            // so they are exact opposites, while `==` goes through eq and ignores regex matching.
            if constexpr (std::is_same_v<O, Op::Equal>) return l.equal(r);
            if constexpr (std::is_same_v<O, Op::Exact>) return l.eq(r);
            if constexpr (std::is_same_v<O, Op::NotEqual>) return !l.equal(r);
            // The four orderings ask partial_cmp alone and never consult equal, so a regex match
            // that makes `=` hold is not looked at by `<=` or `>=`.
            if constexpr (std::is_same_v<O, Op::LessThan>) return l.partial_cmp(r) < 0;
            if constexpr (std::is_same_v<O, Op::LessThanOrEqual>) return l.partial_cmp(r) <= 0;
            if constexpr (std::is_same_v<O, Op::MoreThan>) return l.partial_cmp(r) > 0;
            if constexpr (std::is_same_v<O, Op::MoreThanOrEqual>) return l.partial_cmp(r) >= 0;
            // Not a comparison: the caller asked is_comparison first.
            return false;
        },
        op.v);
}

// These are the same three operators that apply_binary refuses, so the two lists have to change
// together.
bool needs_context(const Operator& op) {
    return std::holds_alternative<Operator::Matches>(op.v) ||
           std::holds_alternative<Operator::Knn>(op.v) ||
           std::holds_alternative<Operator::Ann>(op.v);
}

// The operands arrive by value, so a branch may move them onward; one branch runs per call, so
// nothing is moved twice. The lambda names its return type because branches return values, results
// and errors, and an error leaving a QVR_TRY becomes the result of the whole call.
Result<Value> apply_binary(const Operator& op, Value l, Value r, Watch& watch) {
    return std::visit(
        [&](const auto& o) -> Result<Value> {
            using O = std::decay_t<decltype(o)>;
            using Op = Operator;
            // Both sides are already computed here, so this group only chooses between them;
            // skipping the evaluation of the right side is up to the caller.
            if constexpr (std::is_same_v<O, Op::Or> || std::is_same_v<O, Op::Tco>) {
                return operate::logical_or(std::move(l), std::move(r));
            } else if constexpr (std::is_same_v<O, Op::And>) {
                return operate::logical_and(std::move(l), std::move(r));
            } else if constexpr (std::is_same_v<O, Op::Nco>) {
                return operate::null_coalesce(std::move(l), std::move(r));
            } else if constexpr (std::is_same_v<O, Op::Add>) {
                return Value::try_add(std::move(l), std::move(r));
            } else if constexpr (std::is_same_v<O, Op::Sub>) {
                return Value::try_sub(std::move(l), std::move(r));
            } else if constexpr (std::is_same_v<O, Op::Mul>) {
                return Value::try_mul(std::move(l), std::move(r));
            } else if constexpr (std::is_same_v<O, Op::Div>) {
                return Value::div(std::move(l), std::move(r));
            } else if constexpr (std::is_same_v<O, Op::Rem>) {
                return Value::try_rem(std::move(l), std::move(r));
            } else if constexpr (std::is_same_v<O, Op::Pow>) {
                return Value::try_pow(std::move(l), std::move(r));
            } else if constexpr (is_comparison_v<O>) {
                return Value(comparison_holds(op, l, r));
            } else if constexpr (std::is_same_v<O, Op::AllEqual>) {
                return Value(QVR_TRY(l.all_equal(r, watch)));
            } else if constexpr (std::is_same_v<O, Op::AnyEqual>) {
                return Value(QVR_TRY(l.any_equal(r, watch)));
            } else if constexpr (std::is_same_v<O, Op::Like>) {
                return Value(QVR_TRY(l.fuzzy(r, watch)));
            } else if constexpr (std::is_same_v<O, Op::NotLike>) {
                // QVR_TRY unwraps the result before the `!`, so a stopped statement stays an error
                // and is not turned into true. The other negated operators follow the same order.
                return Value(!QVR_TRY(l.fuzzy(r, watch)));
            } else if constexpr (std::is_same_v<O, Op::AllLike>) {
                return Value(QVR_TRY(l.all_fuzzy(r, watch)));
            } else if constexpr (std::is_same_v<O, Op::AnyLike>) {
                return Value(QVR_TRY(l.any_fuzzy(r, watch)));
            } else if constexpr (std::is_same_v<O, Op::Contain>) {
                return Value(QVR_TRY(l.contains(r, watch)));
            } else if constexpr (std::is_same_v<O, Op::NotContain>) {
                return Value(!QVR_TRY(l.contains(r, watch)));
            } else if constexpr (std::is_same_v<O, Op::ContainAll>) {
                return Value(QVR_TRY(l.contains_all(r, watch)));
            } else if constexpr (std::is_same_v<O, Op::ContainAny>) {
                return Value(QVR_TRY(l.contains_any(r, watch)));
            } else if constexpr (std::is_same_v<O, Op::ContainNone>) {
                // None is the opposite of any, not of all: for [1, 2] against [2, 3] contains_any
                // holds, so the answer is false.
                return Value(!QVR_TRY(l.contains_any(r, watch)));
            } else if constexpr (std::is_same_v<O, Op::Inside>) {
                // The Inside family is the Contain family with the sides swapped: 2 inside [1, 2]
                // asks whether [1, 2] contains 2. The container is always `r` here.
                return Value(QVR_TRY(r.contains(l, watch)));
            } else if constexpr (std::is_same_v<O, Op::NotInside>) {
                return Value(!QVR_TRY(r.contains(l, watch)));
            } else if constexpr (std::is_same_v<O, Op::AllInside>) {
                return Value(QVR_TRY(r.contains_all(l, watch)));
            } else if constexpr (std::is_same_v<O, Op::AnyInside>) {
                return Value(QVR_TRY(r.contains_any(l, watch)));
            } else if constexpr (std::is_same_v<O, Op::NoneInside>) {
                return Value(!QVR_TRY(r.contains_any(l, watch)));
            } else if constexpr (std::is_same_v<O, Op::Outside>) {
                // True for any pair that is not two geometries, unlike Intersects.
                if (!(is_geometry(l) && is_geometry(r))) return Value(true);
                return Value(!QVR_TRY(l.intersects(r, watch)));
            } else if constexpr (std::is_same_v<O, Op::Intersects>) {
                return Value(QVR_TRY(l.intersects(r, watch)));
            } else if constexpr (std::is_same_v<O, Op::Matches> || std::is_same_v<O, Op::Knn> ||
                                 std::is_same_v<O, Op::Ann>) {
                return unreachable(__LINE__, "Operator '" + operator_dump(op) +
                                                 "' needs the document it is evaluated on");
            } else {
                // The condition depends on O, so it is checked only for operator types that reach
                // this branch. A new operator without a branch above stops the build here instead
                // of failing at run time.
                static_assert(std::is_same_v<O, Op::Neg> || std::is_same_v<O, Op::Not> ||
                                  std::is_same_v<O, Op::Inc> || std::is_same_v<O, Op::Dec> ||
                                  std::is_same_v<O, Op::Ext>,
                              "every binary operator is handled above");
                return invalid_operator(__LINE__, op);
            }
        },
        op.v);
}

// Each call gets its own default Watch, and both overloads share one dispatch.
Result<Value> apply_binary(const Operator& op, Value l, Value r) {
    Watch unwatched;
    return apply_binary(op, std::move(l), std::move(r), unwatched);
}

// Not accepts every kind, since it asks only for truthiness: the negation of NONE is true.
Result<Value> apply_unary(const Operator& op, Value v) {
    if (std::holds_alternative<Operator::Neg>(op.v)) return Value::try_neg(std::move(v));
    if (std::holds_alternative<Operator::Not>(op.v)) return Value(!v.is_truthy());
    // Add doubles as unary plus and checks nothing, so +'a' returns 'a' where -'a' fails with
    // TryNeg.
    if (std::holds_alternative<Operator::Add>(op.v)) return v;
    return invalid_operator(__LINE__, op);
}

}  // namespace engine::sql
