/*
 * Answers the write question by mutual recursion: the public overloads dispatch on the kind of
 * node, and the helpers pick out its nested expressions and hand them back to writeable. One
 * writing node among the inspected parts makes the whole answer true, and the search ends there.
 * Statements, block entries and subqueries count a kind with no rule of its own as writing, while
 * values and idiom parts count it as reading. No state is kept between calls.
 */
#include "engine/sql/syntax/writeable.hpp"

#include <algorithm>
#include <optional>

#include "engine/exe/stack.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statement.hpp"

namespace engine::sql {

namespace {

// An empty list answers false, so a call without arguments writes only if something else about it
// does.
bool any(const std::vector<Value>& values) {
    return std::any_of(values.begin(), values.end(), [](const Value& v) { return writeable(v); });
}

bool any(const Block& b) {
    return std::any_of(b.entries.begin(), b.entries.end(),
                       [](const Entry& e) { return writeable(e); });
}

bool select_writes(const SelectStatement& s) {
    for (const Field& f : s.expr.items)
        if (const auto* one = std::get_if<Field::Single>(&f.v); one && writeable(one->expr))
            return true;
    return any(s.what.items) || (s.cond && writeable(s.cond->value));
}

// Which branch runs is not known before evaluation, so a write in any condition or branch counts,
// even one behind a condition that is plainly false.
bool ifelse_writes(const IfelseStatement& s) {
    for (const auto& [cond, then] : s.exprs)
        if (writeable(cond) || writeable(then)) return true;
    return s.close && writeable(*s.close);
}

bool foreach_writes(const ForeachStatement& s) {
    return writeable(s.range) || any(s.block);
}

// Only the parts that hold an evaluated expression can write; a graph step's clauses are
// not inspected.
bool part_writes(const Part& p) {
    if (const auto* w = std::get_if<Part::Where>(&p.v)) return writeable(w->cond);
    if (const auto* v = std::get_if<Part::Value>(&p.v)) return writeable(v->value);
    if (const auto* s = std::get_if<Part::Start>(&p.v)) return writeable(s->value);
    if (const auto* m = std::get_if<Part::Method>(&p.v)) return any(m->args);
    return false;
}

// Among Normal calls the name alone decides only for api::invoke, which writes even with plain
// arguments; the others write only through an argument. Kinds other than Normal and Anonymous
// count as writing without a look at their arguments.
bool function_writes(const Function& f) {
    if (const auto* n = std::get_if<Function::Normal>(&f.v))
        return n->name == "api::invoke" || any(n->args);
    // A closure call writes where the closure or its arguments may; one held in a parameter
    // is not known here and is taken as reading.
    if (const auto* a = std::get_if<Function::Anonymous>(&f.v))
        return writeable(a->callee) || any(a->args);
    return true;
}

bool subquery_writes(const Subquery& s) {
    return std::visit(
        [](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Value>)
                return writeable(x);
            else if constexpr (std::is_same_v<T, IfelseStatement>)
                return ifelse_writes(x);
            else if constexpr (std::is_same_v<T, OutputStatement>)
                return writeable(x.what);
            else if constexpr (std::is_same_v<T, SelectStatement>)
                return select_writes(x);
            else
                return true;
        },
        s.v);
}

// The default answers false, so a new kind of value that holds expressions needs its own case
// here, or writes nested in it go unnoticed.
bool value_writes(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Array:
            return any(v.array()->items);
        case ValueKind::Object:
            for (const auto& [key, member] : *v.object())
                if (writeable(member)) return true;
            return false;
        case ValueKind::Idiom: {
            const auto& parts = v.get_if<Idiom>()->parts;
            return std::any_of(parts.begin(), parts.end(), part_writes);
        }
        case ValueKind::Cast:
            return writeable((*v.get_if<Box<Cast>>())->value);
        case ValueKind::Block:
            return any(**v.get_if<Box<Block>>());
        case ValueKind::Function:
            return function_writes(**v.get_if<Box<Function>>());
        case ValueKind::Subquery:
            return subquery_writes(**v.get_if<Box<Subquery>>());
        case ValueKind::Expression: {
            const Expression& e = **v.get_if<Box<Expression>>();
            if (const auto* u = std::get_if<Expression::Unary>(&e.v)) return writeable(u->v);
            // std::get throws if the variant holds anything but Binary, so a third alternative of
            // Expression must be handled before this line.
            const auto& b = std::get<Expression::Binary>(e.v);
            return writeable(b.l) || writeable(b.r);
        }
        case ValueKind::Model:
            return any((*v.get_if<Box<Model>>())->args);
        // A closure runs its body wherever it is called, in this statement's transaction.
        case ValueKind::Closure:
            return writeable((*v.get_if<Box<Closure>>())->body);
        default:
            return false;
    }
}

// What block entries and statements of the same kind answer alike; none for the kinds
// (the data and schema statements) whose answer depends on which of the two holds them.
template <typename T>
std::optional<bool> shared_rules(const T& x) {
    if constexpr (std::is_same_v<T, Value>)
        return writeable(x);
    else if constexpr (std::is_same_v<T, SetStatement>)
        return writeable(x.what);
    else if constexpr (std::is_same_v<T, IfelseStatement>)
        return ifelse_writes(x);
    else if constexpr (std::is_same_v<T, SelectStatement>)
        return select_writes(x);
    else if constexpr (std::is_same_v<T, OutputStatement>)
        return writeable(x.what);
    else if constexpr (std::is_same_v<T, ForeachStatement>)
        return foreach_writes(x);
    else if constexpr (std::is_same_v<T, ThrowStatement> || std::is_same_v<T, BreakStatement> ||
                       std::is_same_v<T, ContinueStatement>)
        return false;
    else
        return std::nullopt;
}

}  // namespace

// The comparison relies on the order of ValueKind: a kind placed at or before Uuid is never
// walked, so it must not hold expressions.
bool writeable(const Value& v) {
    // Plain data never writes; only nodes that hold expressions need the walk (and the stack).
    if (v.kind() <= ValueKind::Uuid) return false;
    // Nested values come back through this call at each level, so deep nesting passes through
    // exe::grow every time; a helper calling value_writes directly would bypass it.
    return exe::grow([&] { return value_writes(v); });
}

bool writeable(const Entry& e) {
    return std::visit([](const auto& x) { return shared_rules(x).value_or(true); }, e.v);
}

bool writeable(const Statement& s) {
    return std::visit(
        [](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            // This tests whether there is an answer, not what it is. BREAK yields a present false,
            // which is returned as false; falling through to the list below would turn it into
            // true.
            if (const std::optional<bool> r = shared_rules(x)) return *r;
            return !(std::is_same_v<T, AnalyzeStatement> || std::is_same_v<T, BeginStatement> ||
                     std::is_same_v<T, CancelStatement> || std::is_same_v<T, CommitStatement> ||
                     std::is_same_v<T, InfoStatement> || std::is_same_v<T, OptionStatement> ||
                     std::is_same_v<T, ShowStatement> || std::is_same_v<T, SleepStatement> ||
                     std::is_same_v<T, UseStatement>);
        },
        s.v);
}

}  // namespace engine::sql
