#pragma once
// The plan of one table target: read the whole table, one index, or several indexes united.
// `PlanBuilder::build` takes the condition tree apart; a construct the planner cannot use is
// no failure but a table scan that carries its reason.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/dbs/planner/tree.hpp"

namespace engine::dbs {

// One range over one index, widened by every bound that joins it, and the expressions that
// formed it.
struct UnionRangeQueryBuilder {
    SharedNodeSet<sql::Expression> exps;
    RangeValue from;
    RangeValue to;

    // None when the option is no range part.
    static std::optional<UnionRangeQueryBuilder> make(const Shared<sql::Expression>& exp,
                                                      const IndexOption& option);
    static std::optional<UnionRangeQueryBuilder> aggregate(
        const std::vector<std::pair<Shared<sql::Expression>, IndexOption>>& list);
    // Whether the option was taken: only range parts with one of the four comparisons are.
    bool add(const Shared<sql::Expression>& exp, const IndexOption& option);
};

using IndexRange = std::pair<IndexRef, UnionRangeQueryBuilder>;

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
        std::vector<IndexRange> ranges;
        RecordStrategy strategy = RecordStrategy::KeysAndValues;
    };
    struct SingleIndexRange {
        IndexRef ix_ref;
        UnionRangeQueryBuilder range;
        RecordStrategy strategy = RecordStrategy::KeysAndValues;
        bool is_order = false;
    };

    std::variant<TableIterator, SingleIndex, MultiIndex, SingleIndexRange> v;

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
    // The columns a compound index serves from its per-column operators, and its option;
    // none when a column carries another operator or WITH INDEX leaves the index out.
    static std::optional<std::pair<size_t, IndexOption>> check_compound_index(
        const IndexRef& ix, const std::vector<std::vector<IndexOperator>>& columns,
        const std::optional<std::vector<IndexRef>>& with_indexes);

  private:
    // Collects the allowed options in pre-order; the first unsupported node stops the walk
    // with its reason.
    std::optional<std::string> eval_node(const Node& node);

    using Options = std::vector<std::pair<Shared<sql::Expression>, IndexOption>>;
    // The range parts of one group, per index, in order of discovery.
    struct Group {
        std::vector<std::pair<IndexRef, Options>> by_index;
        Options& of(const IndexRef& ix);
    };

    Options non_range_;
    std::map<GroupRef, Group> groups_;
    const std::optional<std::vector<IndexRef>>* with_indexes_ = nullptr;
};

}  // namespace engine::dbs
