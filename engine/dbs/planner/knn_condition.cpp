/*
 * Walks a WHERE condition from its root and works out, for each nearest-neighbour expression in
 * it, which other operands are AND-ed with it. The walk carries one list of such operands down the
 * tree, growing it at each AND and cutting it back afterwards. Where it meets an expression of the
 * given set, it joins the list into one condition and stores it under that expression. The joined
 * condition is a left-leaning AND chain, and the membership test at the end relies on that shape.
 */
#include "engine/dbs/planner/knn_condition.hpp"

#include <vector>

#include "engine/exe/stack.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/syntax/visit.hpp"

namespace engine::dbs {

namespace {

// The planner finds nearest-neighbour expressions only through operators and parentheses:
// those are the only nodes walked here.
const sql::Value* parenthesised(const sql::Value& v) {
    const auto* s = v.get_if<sql::Box<sql::Subquery>>();
    return s != nullptr ? std::get_if<sql::Value>(&(*s)->v) : nullptr;
}

const sql::Expression::Binary* conjunction(const sql::Value& v) {
    const auto* e = v.get_if<sql::Box<sql::Expression>>();
    const auto* b = e != nullptr ? std::get_if<sql::Expression::Binary>(&(*e)->v) : nullptr;
    return b != nullptr && std::holds_alternative<sql::Operator::And>(b->o.v) ? b : nullptr;
}

// One finder serves one condition: `rests_` gathers results over the whole walk and `take` moves
// them out, so it is called last. The set is held by reference and must outlive the finder.
class RestFinder {
  public:
    explicit RestFinder(const SharedNodeSet<sql::Expression>& knn) : knn_(knn) {}

    // `factors` holds the operands AND-ed with `v` by the nodes above it. For `a AND (knn OR c)`
    // the walk reaches `knn` with `a` alone, since OR passes the list on unchanged.
    Status walk(const sql::Value& v, std::vector<const sql::Value*>& factors) {
        // Conditions nest as deep as the parser allows.
        return exe::grow([&]() -> Status {
            if (const sql::Value* inner = parenthesised(v)) return walk(*inner, factors);
            const auto* boxed = v.get_if<sql::Box<sql::Expression>>();
            if (boxed == nullptr) return {};
            const sql::Expression& e = **boxed;
            // What is noted is the set's own pointer, not the probe, because the map keeps it as a
            // key.
            if (const auto it = knn_.find(probe(e)); it != knn_.end())
                QVR_CHECK(note(*it, factors));
            if (const auto* u = std::get_if<sql::Expression::Unary>(&e.v))
                return walk(u->v, factors);
            const auto& b = std::get<sql::Expression::Binary>(e.v);
            if (!std::holds_alternative<sql::Operator::And>(b.o.v)) {
                QVR_CHECK(walk(b.l, factors));
                return walk(b.r, factors);
            }
            // Each side is walked with the other side's operands added, and the list is cut back
            // to `mark` between them. Without that, operands of one branch would leak into its
            // sibling or into the caller's list.
            const size_t mark = factors.size();
            conjuncts(b.r, factors);
            QVR_CHECK(walk(b.l, factors));
            factors.resize(mark);
            conjuncts(b.l, factors);
            QVR_CHECK(walk(b.r, factors));
            factors.resize(mark);
            return {};
        });
    }

    KnnRests take() && { return std::move(rests_); }

  private:
    // A shared pointer that owns nothing, made only to look `e` up without copying it. It must not
    // be stored, as it does not keep the node alive.
    static Shared<sql::Expression> probe(const sql::Expression& e) {
        return std::shared_ptr<const sql::Expression>(std::shared_ptr<void>(), &e);
    }

    // The operands of an AND chain, parentheses dropped.
    static void conjuncts(const sql::Value& v, std::vector<const sql::Value*>& out) {
        const sql::Value* at = &v;
        while (const sql::Value* inner = parenthesised(*at)) at = inner;
        if (const auto* b = conjunction(*at)) {
            conjuncts(b->l, out);
            conjuncts(b->r, out);
            return;
        }
        out.push_back(at);
    }

    // Wherever it is nested: a function's argument or a path's filter holding the expression
    // answers its truth too.
    bool holds_knn(const sql::Value& v) const {
        class Finder final : public sql::SyntaxVisitor {
          public:
            explicit Finder(const SharedNodeSet<sql::Expression>& knn) : knn_(knn) {}
            void on_value(const sql::Value& v) override {
                const auto* e = v.get_if<sql::Box<sql::Expression>>();
                if (e != nullptr && knn_.contains(probe(**e))) seen_enough = true;
            }

          private:
            const SharedNodeSet<sql::Expression>& knn_;
        } finder(knn_);
        finder.on_value(v);
        if (!finder.seen_enough) sql::visit(v, finder);
        return finder.seen_enough;
    }

    // With no factor left after the skipping, `rest` stays empty, and that is stored too. So `(knn
    // AND a) OR knn` is refused, as `a` and nothing differ, while `(knn AND a) OR (knn AND a)` is
    // accepted.
    Status note(const Shared<sql::Expression>& exp, const std::vector<const sql::Value*>& factors) {
        std::optional<sql::Value> rest;
        for (const sql::Value* f : factors) {
            if (holds_knn(*f)) continue;
            if (!rest) {
                rest = *f;
                continue;
            }
            rest = sql::Value(sql::Box<sql::Expression>(sql::Expression{sql::Expression::Binary{
                std::move(*rest), sql::Operator{sql::Operator::And{}}, *f}}));
        }
        const auto [it, fresh] = rests_.try_emplace(exp, rest);
        if (!fresh && !(it->second == rest))
            return Error::make(ErrorKind::Unimplemented,
                               "a nearest-neighbour condition written twice under different "
                               "conditions: " +
                                   sql::Value(sql::Box<sql::Expression>(*exp)).to_string());
        return {};
    }

    const SharedNodeSet<sql::Expression>& knn_;
    KnnRests rests_;
};

}  // namespace

bool in_rest(const std::optional<sql::Value>& rest, const sql::Expression& exp) {
    const sql::Value* at = rest ? &*rest : nullptr;
    // Each step tests the right operand and goes on to the left one: `(a AND b) AND c` is tested
    // as c, b, a. The leftmost operand is no AND, so it is tested itself and ends the loop.
    while (at != nullptr) {
        const auto* b = conjunction(*at);
        const sql::Value& operand = b != nullptr ? b->r : *at;
        const auto* e = operand.get_if<sql::Box<sql::Expression>>();
        if (e != nullptr && **e == exp) return true;
        at = b != nullptr ? &b->l : nullptr;
    }
    return false;
}

Result<KnnRests> knn_rests(const SharedNodeSet<sql::Expression>& knn, const sql::Value& cond) {
    RestFinder finder(knn);
    std::vector<const sql::Value*> factors;
    QVR_CHECK(finder.walk(cond, factors));
    return std::move(finder).take();
}

}  // namespace engine::dbs
