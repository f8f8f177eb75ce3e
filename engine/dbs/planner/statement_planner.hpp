#pragma once
// StatementPlanner: the query planner of one data statement. For each table target it checks
// the statement's permission on the table, builds the condition tree, the table's executor
// and the plan, and registers a table scan or index sources with the statement's iterator.
// Once every target is prepared it is read-only, but for the stage counter the iteration
// advances.
//
// A statement makes it from its planning context (which must outlive it) and prepares its
// targets through it; when it then `has_executors()`, the statement attaches it to the
// context its records are processed in: `ctx.set_planner(std::make_shared<PlannerHandleImpl>(
// planner))`, `planner` being a shared pointer to this object.

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/dbs/explain.hpp"
#include "engine/dbs/planner.hpp"
#include "engine/dbs/planner/plan.hpp"
#include "engine/dbs/planner/planner_context.hpp"
#include "engine/dbs/planner/query_executor.hpp"

namespace engine::dbs {

// What reading an index gives when some of its records hold arrays, which stand there as
// their elements: each record once, but some that the condition refuses (an equality on
// every column: the element equals, the array need not), records more than once as well (a
// union, a join, a prefix of the columns), or records out of their order or missing (an
// order or a range: the array as a whole compares otherwise than its elements). `Exact`: no
// index read holds arrays.
enum class FanOutRead : uint8_t { Exact, Rechecked, Repeats, Ordered };

class StatementPlanner final : public QueryPlanner, public ExplainPlanner {
  public:
    explicit StatementPlanner(const PlannerContext& pc) : pc_(pc) {}

    // `Full` when PERMISSIONS clauses need no evaluation (nothing read or cached) or when the
    // table does not exist; otherwise the table's clause for the statement kind, cached.
    Result<GrantedPermission> table_permission(const StatementContext& sc,
                                               std::string_view table) override;
    // Builds the tree, the executor and the plan of `table` and registers its sources.
    Status add_table_sources(const StatementContext& sc, std::string_view table,
                             GrantedPermission granted, Iterator& it) override;
    Result<RecordStrategy> record_strategy(const StatementContext& sc, bool all_expressions,
                                           GrantedPermission granted) override;
    bool per_record_permission() const override { return any_specific_permission_; }
    const QueryExecutor* query_executor(std::string_view table) const override {
        return executor(table);
    }
    bool is_ordered(IteratorRef ref) const override;
    StatementPlanner* statement_planner() noexcept override { return this; }

    const PlannedExecutor* executor(std::string_view table) const;
    bool has_executors() const { return !executors_.empty(); }
    // Reasons of table scans, in the order the tables were planned.
    const std::vector<std::string>& fallbacks() const { return fallbacks_; }
    std::vector<std::string> fallback_reasons() const override { return fallbacks_; }
    // The explain object of the entry `ref` of `table`'s executor: the option's own object or
    // { index, from, to } for a range; NONE for a reference beyond the entries.
    std::optional<sql::Value> index_plan(std::string_view table, IteratorRef ref) const override;
    const std::vector<IterationStage>& iteration_stages() const { return stages_; }
    // The next stage to run, or none once all ran. Iterations that share the planner take
    // the stages in turn.
    const IterationStage* next_stage() const;
    // Whether any target's index sources may meet a record more than once (their
    // `distinct_group` tells which).
    bool requires_distinct() const { return requires_distinct_; }
    // The results of the brute-force nearest-neighbour conditions, after the collection pass.
    std::shared_ptr<const KnnBruteForceResults> build_knn_results() const;

  private:
    void store(std::string_view table, std::shared_ptr<PlannedExecutor> qe);
    // Whether a plain or unique index holds a record of arrays, asked once per index.
    Result<bool> holds_fan_out(const IndexRef& ix);
    // Whether the first column of a plain or unique index holds a regex, asked once per index.
    Result<bool> first_column_holds_regexes(const IndexRef& ix);
    // Whether the read of `option` (and the remote options of a join) looks among the regexes
    // that may match the values it looks up (regex_entries.hpp); tells `qe` of the indexes whose
    // first column it need not look in.
    Result<bool> reads_regex_entries(PlannedExecutor& qe, const IndexOption& option);
    // Whether the index holds a regex that may match a value of the equality `option`, in that
    // value's column under the values before it.
    Result<bool> holds_matching_regexes(const IndexOption& option);
    // Whether the ordered read of `option` (a whole index, or an equality on its leading
    // columns) meets objects in the column it orders by: rows that are those values compare
    // the field inside them, not the objects as the index orders them.
    Result<bool> orders_objects(const IndexOption& option);
    // The worst read of `plan` over an index that holds arrays, with the reason of a scan.
    Result<FanOutRead> fan_out_read(const Plan& plan, std::optional<std::string>& reason);

    const PlannerContext& pc_;
    std::vector<std::string> fallbacks_;
    std::vector<IterationStage> stages_;
    std::vector<IteratorRef> orders_;
    // Looked up by the table of every record a MATCHES or KNN operator meets: no key copies.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::shared_ptr<PlannedExecutor>, NameHash, std::equal_to<>>
        executors_;
    std::unordered_map<std::string, GrantedPermission> granted_;
    std::unordered_map<std::string, bool> fan_out_;
    // What `first_column_holds_regexes` found, for a few indexes, inline.
    struct RegexesKnown {
        const IndexList* list = nullptr;
        uint32_t pos = 0;
        bool holds = false;
    };
    std::array<RegexesKnown, 8> regexes_{};
    uint8_t regexes_known_ = 0;
    bool requires_distinct_ = false;
    // The targets whose index sources share a filter of repeated records, numbered from 1.
    uint32_t distinct_groups_ = 0;
    bool any_specific_permission_ = false;
    mutable std::atomic<uint8_t> iteration_index_{0};
};

}  // namespace engine::dbs
