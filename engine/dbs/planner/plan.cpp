/*
 * Turns an analysed condition tree into one Plan: a table scan, a single index read, one index
 * range, or several indexes together. PlanBuilder::build first settles the cases that need no
 * walk, then has eval_node collect the index options of the tree, range comparisons by group and
 * index, the rest in one list. It then tries the choices in a fixed order and returns the first
 * that fits. UnionRangeQueryBuilder folds range comparisons into one pair of ends that covers them
 * all, so such a range may hold more than the condition admits. Except for a lone equality or a
 * count index, the strategy is therefore requested as one whose entries do not settle the
 * condition.
 */
#include "engine/dbs/planner/plan.hpp"

#include <algorithm>

#include "engine/dbs/planner/key_range.hpp"
#include "engine/sql/syntax/part.hpp"

namespace engine::dbs {

namespace {

bool nullish(const Shared<sql::Value>& v) {
    return v == nullptr || v->is_nullish();
}

// Moves `end` outwards to `v`: `upper` for the end of the range, `inclusive` for <= and >=.
void widen(RangeValue& end, const Shared<sql::Value>& v, bool upper, bool inclusive) {
    // For an upper end, a current 5 against a new 8 compares less, so 8 lies outward. An equal
    // value is not outward, which is why the inclusive case below tests for it separately.
    const auto outward = [&](const sql::Value& cur) {
        const std::partial_ordering o = cur.partial_cmp(*v);
        return upper ? o == std::partial_ordering::less : o == std::partial_ordering::greater;
    };
    // A none value means that this end has no bound yet, so the first comparison sets it whatever
    // its size.
    if (end.value->is_none()) {
        end.value = v;
        if (inclusive) end.inclusive = true;
        return;
    }
    // An exclusive bound replaces the end only when it lies strictly further out: after <= 5, a <
    // 5 changes nothing, since 5 itself must stay covered.
    if (!inclusive) {
        if (outward(*end.value)) end = RangeValue{v, false};
    } else if (end.inclusive) {
        // The end is inclusive already, so only its value can need moving.
        if (outward(*end.value)) end.value = v;
    } else if (outward(*end.value) ||
               end.value->partial_cmp(*v) == std::partial_ordering::equivalent) {
        // Reached from an exclusive end. With < 5 and then <= 5 the values are equal, yet the end
        // must become inclusive or the entries at 5 would be lost.
        end = RangeValue{v, true};
    }
}

// Whether reading `option`'s entries alone answers the whole condition, so that the records
// need not be read to be counted or listed: the condition is that one comparison, an equality
// on a plain or unique index, whose entries hold each record that passes it exactly once. Any
// other read may hold records that the rest of the condition refuses, a record more than once
// (a union, several indexes) or ranges widened to the index's key forms; its records are read
// and checked against the condition.
bool answers_alone(const Tree& tree, const Shared<sql::Expression>& exp,
                   const IndexOption& option) {
    if (!exp || !tree.root) return false;
    const auto* root = tree.root->get_if<Node::Expression>();
    // The comparison must be the whole condition. As one side of an AND or OR it is not the root,
    // and its entries alone would leave the other side unchecked.
    if (root == nullptr || root->exp != exp) return false;
    const auto* eq = option.op->get_if<IndexOperator::Equality>();
    if (eq == nullptr) return false;
    // A flattened column holds each element: [1, 1.0] stands under two forms of 1.
    if (!has_one_key_form(*eq->value)) {
        // Reading both forms would meet such a record twice, so a count taken from the entries
        // would give 2 for one record.
        for (const sql::Idiom& col : option.ix_ref.def().cols.items)
            if (!col.parts.empty() &&
                std::holds_alternative<sql::Part::Flatten>(col.parts.back().v))
                return false;
    }
    const auto& kind = option.ix_ref.def().index.v;
    if (!std::holds_alternative<sql::Index::Idx>(kind) &&
        !std::holds_alternative<sql::Index::Uniq>(kind))
        return false;
    // An equality option is not proof enough; the operator written in the expression itself must
    // be one of these two.
    const auto* b = std::get_if<sql::Expression::Binary>(&exp->v);
    return b != nullptr && (std::holds_alternative<sql::Operator::Equal>(b->o.v) ||
                            std::holds_alternative<sql::Operator::Exact>(b->o.v));
}

}  // namespace

// Widens `from` or `to` by one comparison. False means the option is no range part or has another
// operator, and then neither the ends nor `exps` have changed.
bool UnionRangeQueryBuilder::add(const Shared<sql::Expression>& exp, const IndexOption& option) {
    const auto* part = option.op->get_if<IndexOperator::RangePart>();
    if (part == nullptr) return false;
    const auto& o = part->op.v;
    if (std::holds_alternative<sql::Operator::LessThan>(o))
        widen(to, part->value, true, false);
    else if (std::holds_alternative<sql::Operator::LessThanOrEqual>(o))
        widen(to, part->value, true, true);
    else if (std::holds_alternative<sql::Operator::MoreThan>(o))
        widen(from, part->value, false, false);
    else if (std::holds_alternative<sql::Operator::MoreThanOrEqual>(o))
        widen(from, part->value, false, true);
    else
        return false;
    if (exp) exps.insert(exp);
    return true;
}

std::optional<UnionRangeQueryBuilder> UnionRangeQueryBuilder::make(
    const Shared<sql::Expression>& exp, const IndexOption& option) {
    UnionRangeQueryBuilder b;
    if (!b.add(exp, option)) return std::nullopt;
    return b;
}

// Merges the whole list into one range that covers each comparison: a > 5, a > 1 and a < 9 give 1
// to 9, both exclusive. The looser start wins, so the records still have to be checked against the
// condition. An empty list gives no range.
std::optional<UnionRangeQueryBuilder> UnionRangeQueryBuilder::aggregate(
    const std::vector<std::pair<Shared<sql::Expression>, IndexOption>>& list) {
    if (list.empty()) return std::nullopt;
    UnionRangeQueryBuilder b;
    for (const auto& [exp, option] : list) b.add(exp, option);
    return b;
}

// Finds the list kept for `ix`, adding an empty one at the back if there is none. Indexes thus
// stay in the order first met, and build takes the front one.
PlanBuilder::Options& PlanBuilder::Group::of(const IndexRef& ix) {
    for (auto& [ref, list] : by_index)
        if (ref == ix) return list;
    return by_index.emplace_back(ix, Options{}).second;
}

// Returns how many leading columns the option uses, with the option itself. For columns a and b, a
// = 1 with b > 5 gives 2 and a Range of prefix [1]; a = 1 with b = 2 gives 2 and an Equality on
// [1, 2]. Nothing is returned if the WITH list leaves out the index, if a visited column has an
// operator that is neither equality nor range part, or if no usable value is found.
std::optional<std::pair<size_t, IndexOption>> PlanBuilder::check_compound_index(
    const IndexRef& ix, const std::vector<std::vector<IndexOperator>>& columns,
    const std::optional<std::vector<IndexRef>>& with_indexes) {
    if (with_indexes &&
        std::find(with_indexes->begin(), with_indexes->end(), ix) == with_indexes->end())
        return std::nullopt;
    std::vector<std::pair<sql::Operator, Shared<sql::Value>>> ranges;
    size_t equal_cols = 0;
    for (const auto& ops : columns) {
        bool has_equality = false;
        for (const IndexOperator& op : ops) {
            if (const auto* eq = op.get_if<IndexOperator::Equality>()) {
                if (!nullish(eq->value)) has_equality = true;
            } else if (const auto* rp = op.get_if<IndexOperator::RangePart>()) {
                if (!nullish(rp->value)) ranges.emplace_back(rp->op, rp->value);
            } else {
                return std::nullopt;
            }
        }
        // Keys are ordered by their leading columns first, so a column after a gap cannot narrow
        // the read. Later columns are not looked at.
        if (!has_equality) break;
        ++equal_cols;
    }
    // No leading equality, so the range stands on the first column with an empty prefix. Its count
    // of 1 is below the 2 that build asks of a compound index.
    if (equal_cols == 0) {
        if (ranges.empty()) return std::nullopt;
        return std::pair{
            size_t{1},
            IndexOption::make(ix, IndexOperator{IndexOperator::Range{{}, std::move(ranges)}})};
    }
    // Every operator of a leading column is one choice; nested loops, first column outermost.
    std::vector<std::vector<sql::Value>> combos{{}};
    // `combos` starts with one empty list for the first column to extend. Equalities 1 and 2 on
    // the first column and 3 on the second give [1, 3] and [2, 3]; the number of lists is the
    // product of the operator counts.
    for (size_t c = 0; c < equal_cols; ++c) {
        std::vector<std::vector<sql::Value>> next;
        for (const auto& prefix : combos) {
            for (const IndexOperator& op : columns[c]) {
                const auto* eq = op.get_if<IndexOperator::Equality>();
                auto combo = prefix;
                combo.push_back(eq != nullptr ? *eq->value : sql::Value());
                next.push_back(std::move(combo));
            }
        }
        combos = std::move(next);
    }
    if (combos.size() == 1) {
        if (!ranges.empty())
            return std::pair{equal_cols + 1,
                             IndexOption::make(ix, IndexOperator{IndexOperator::Range{
                                                       std::move(combos[0]), std::move(ranges)}})};
        return std::pair{
            equal_cols,
            IndexOption::make(
                ix, IndexOperator{IndexOperator::Equality{
                        std::make_shared<const sql::Value>(sql::Array(std::move(combos[0]))),
                        std::nullopt}})};
    }
    // Several combinations become one union value: an array whose elements are each an array of
    // one value per column.
    std::vector<sql::Value> all;
    all.reserve(combos.size());
    for (auto& combo : combos) all.emplace_back(sql::Array(std::move(combo)));
    return std::pair{
        equal_cols,
        IndexOption::make(ix, IndexOperator{IndexOperator::Union{std::make_shared<const sql::Value>(
                                  sql::Array(std::move(all)))}})};
}

Plan PlanBuilder::table_iterator(const PlannerContext& pc, std::optional<std::string> reason,
                                 GrantedPermission granted, bool reverse_scan) {
    return Plan{
        Plan::TableIterator{std::move(reason), pc.record_strategy(false, granted),
                            scan_direction(pc.stm, reverse_scan) == ScanDirection::Backward}};
}

// Returns the reason of the first unsupported node met, which makes build give up on indexes
// altogether. Otherwise it files the options it finds, left side before right, so `non_range_`
// follows the order of the condition.
std::optional<std::string> PlanBuilder::eval_node(const Node& node) {
    if (const auto* u = node.get_if<Node::Unsupported>()) return u->reason;
    const auto* e = node.get_if<Node::Expression>();
    if (e == nullptr) return std::nullopt;
    // An option on an index outside the WITH list is dropped, but the walk still goes on into both
    // sides.
    if (e->option) {
        const auto& with = *with_indexes_;
        const bool allowed =
            !with || std::find(with->begin(), with->end(), e->option->ix_ref) != with->end();
        if (allowed && e->option->op->get_if<IndexOperator::RangePart>() != nullptr)
            groups_[e->group].of(e->option->ix_ref).emplace_back(e->exp, *e->option);
        else if (allowed)
            non_range_.emplace_back(e->exp, *e->option);
    }
    if (auto r = eval_node(*e->left)) return r;
    return eval_node(*e->right);
}

Plan PlanBuilder::build(const PlannerContext& pc, Tree tree, GrantedPermission granted,
                        bool reverse_scan) {
    if (pc.no_index()) return table_iterator(pc, "WITH NOINDEX", granted, reverse_scan);
    // A count index counts every record: it serves only a statement that may see them all.
    if (tree.count_option && granted == GrantedPermission::Full)
        return Plan{
            Plan::SingleIndex{nullptr, std::move(*tree.count_option), RecordStrategy::Count}};
    PlanBuilder b;
    // Borrowed from `tree`, which lives until build returns. It must be set before eval_node,
    // which dereferences it.
    b.with_indexes_ = &tree.with_indexes;
    if (tree.root) {
        if (auto reason = b.eval_node(*tree.root))
            return table_iterator(pc, std::move(reason), granted, reverse_scan);
    }
    // Only a read whose entries answer the condition alone may skip reading the records.
    const auto strategy = [&](const Shared<sql::Expression>& exp = nullptr,
                              const IndexOption* option = nullptr) {
        const bool alone = option != nullptr && answers_alone(tree, exp, *option);
        return pc.record_strategy(alone, granted);
    };
    // Under AND alone, a matching record passes each comparison, so reading one index is enough
    // and the others are left to the check on the records.
    if (tree.all_and) {
        std::optional<std::pair<size_t, IndexOption>> best;
        for (const auto& [ix, columns] : tree.compound_candidates) {
            auto r = check_compound_index(ix, columns, tree.with_indexes);
            // Strictly greater, so the earlier candidate keeps its place when two use the same
            // number of columns.
            if (r && r->first >= 2 && (!best || r->first > best->first)) best = std::move(r);
        }
        if (best) return Plan{Plan::SingleIndex{nullptr, std::move(best->second), strategy()}};
        if (!b.groups_.empty()) {
            auto& first = b.groups_.begin()->second.by_index;
            if (!first.empty()) {
                auto& [ix, list] = first.front();
                if (auto range = UnionRangeQueryBuilder::aggregate(list)) {
                    const bool is_order = tree.order_option && tree.order_option->ix_ref == ix;
                    return Plan{
                        Plan::SingleIndexRange{ix, std::move(*range), strategy(), is_order}};
                }
            }
        }
        if (!b.non_range_.empty()) {
            auto& [exp, option] = b.non_range_.back();
            // Taken before the Plan is built: braces evaluate left to right, so `option` would
            // already be moved from when the strategy looked at it.
            const RecordStrategy st = strategy(exp, &option);
            return Plan{Plan::SingleIndex{exp, std::move(option), st}};
        }
        if (tree.order_option) {
            const auto* order = tree.order_option->op->get_if<IndexOperator::Order>();
            // Without a reverse scan, only an ascending order is read from the index; a descending
            // one falls back to the table.
            if (!reverse_scan && (order == nullptr || order->reverse))
                return table_iterator(pc, std::nullopt, granted, reverse_scan);
            return Plan{Plan::SingleIndex{nullptr, std::move(*tree.order_option), strategy()}};
        }
        return table_iterator(pc, std::nullopt, granted, reverse_scan);
    }
    if (tree.all_expressions_with_index) {
        std::vector<IndexRange> ranges;
        for (auto& [group, g] : b.groups_) {
            const auto it = tree.all_and_groups.find(group);
            const bool all_and = it != tree.all_and_groups.end() && it->second;
            for (auto& [ix, list] : g.by_index) {
                // Only a group joined purely by AND may be merged. For a < 2 OR a > 8, merging
                // would give a start of 8 and an end of 2, a range that holds nothing, so each
                // comparison gets its own range. A group absent from the map counts as not purely
                // AND.
                if (all_and) {
                    if (auto r = UnionRangeQueryBuilder::aggregate(list))
                        ranges.emplace_back(ix, std::move(*r));
                    continue;
                }
                for (const auto& [exp, option] : list)
                    if (auto r = UnionRangeQueryBuilder::make(exp, option))
                        ranges.emplace_back(ix, std::move(*r));
            }
        }
        return Plan{Plan::MultiIndex{std::move(b.non_range_), std::move(ranges), strategy()}};
    }
    // Some expression has no index here, and records that match only through it would be missed by
    // index reads, so the table is scanned.
    return table_iterator(pc, std::nullopt, granted, reverse_scan);
}

}  // namespace engine::dbs
