#pragma once
// The plan of one table target: read the whole table, one index, or several indexes united.
// `PlanBuilder::build` takes the condition tree apart; a construct the planner cannot use is
// no failure but a table scan that carries its reason.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/dbs/planner/tree.hpp"

namespace engine::dbs {

struct Plan {
    struct TableIterator {
        std::optional<std::string> reason;
        RecordStrategy strategy = RecordStrategy::KeysAndValues;
        bool reverse = false;
    };
    struct SingleIndex {
        Shared<sql::Expression> exp;  // may be null
        IndexOption option;
        RecordStrategy strategy = RecordStrategy::KeysAndValues;
    };
    struct MultiIndex {
        std::vector<std::pair<Shared<sql::Expression>, IndexOption>> options;
        RecordStrategy strategy = RecordStrategy::KeysAndValues;
    };

    std::variant<TableIterator, SingleIndex, MultiIndex> v;

    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&v);
    }
};

class PlanBuilder {
  public:
    // `reverse_scan`: whether the statement's transaction can scan backwards.
    static Plan build(const PlannerContext& pc, Tree tree, GrantedPermission granted,
                      bool reverse_scan);
    static Plan table_iterator(const PlannerContext& pc, std::optional<std::string> reason,
                               GrantedPermission granted, bool reverse_scan);

  private:
    // Collects the allowed options in pre-order; the first unsupported node stops the walk
    // with its reason.
    std::optional<std::string> eval_node(const Node& node);

    std::vector<std::pair<Shared<sql::Expression>, IndexOption>> non_range_;
    const std::optional<std::vector<IndexRef>>* with_indexes_ = nullptr;
};

}  // namespace engine::dbs
