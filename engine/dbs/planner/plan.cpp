#include "engine/dbs/planner/plan.hpp"

#include <algorithm>

namespace engine::dbs {

Plan PlanBuilder::table_iterator(const PlannerContext& pc, std::optional<std::string> reason,
                                 GrantedPermission granted, bool reverse_scan) {
    return Plan{
        Plan::TableIterator{std::move(reason), pc.record_strategy(false, granted),
                            scan_direction(pc.stm, reverse_scan) == ScanDirection::Backward}};
}

std::optional<std::string> PlanBuilder::eval_node(const Node& node) {
    if (const auto* u = node.get_if<Node::Unsupported>()) return u->reason;
    const auto* e = node.get_if<Node::Expression>();
    if (e == nullptr) return std::nullopt;
    if (e->option) {
        const auto& with = *with_indexes_;
        const bool allowed =
            !with || std::find(with->begin(), with->end(), e->option->ix_ref) != with->end();
        // Ranges over one index are merged once the range readers exist; until then a range
        // part is served like any other option.
        if (allowed) non_range_.emplace_back(e->exp, *e->option);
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
    b.with_indexes_ = &tree.with_indexes;
    if (tree.root) {
        if (auto reason = b.eval_node(*tree.root))
            return table_iterator(pc, std::move(reason), granted, reverse_scan);
    }
    const auto strategy = [&] {
        return pc.record_strategy(tree.all_expressions_with_index, granted);
    };
    if (tree.all_and) {
        if (!b.non_range_.empty()) {
            auto& [exp, option] = b.non_range_.back();
            return Plan{Plan::SingleIndex{exp, std::move(option), strategy()}};
        }
        if (tree.order_option) {
            const auto* order = tree.order_option->op->get_if<IndexOperator::Order>();
            if (!reverse_scan && (order == nullptr || order->reverse))
                return table_iterator(pc, std::nullopt, granted, reverse_scan);
            return Plan{Plan::SingleIndex{nullptr, std::move(*tree.order_option), strategy()}};
        }
        return table_iterator(pc, std::nullopt, granted, reverse_scan);
    }
    if (tree.all_expressions_with_index)
        return Plan{Plan::MultiIndex{std::move(b.non_range_), strategy()}};
    return table_iterator(pc, std::nullopt, granted, reverse_scan);
}

}  // namespace engine::dbs
