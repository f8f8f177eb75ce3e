#pragma once
// The seam between the iteration and the query planner and its index iterators, which come
// with the index code. The iteration asks the planner what a table grants and which sources
// read it; an index source reads through an iterator that the table's query executor makes.
// The statement's planner is `StatementPlanner` (planner/statement_planner.hpp);
// `TableScanPlanner` serves where no planning is wanted: every table read by a scan.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/dbs/iterable.hpp"
#include "engine/dbs/statement_view.hpp"
#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"

namespace engine::kvs {
class Transaction;
}
namespace engine::sql {
class Options;
}  // namespace engine::sql

namespace engine::dbs {

class Iterator;

// The statement being iterated, with the context and options it runs under, and its VERSION
// as the statement evaluated it (nanoseconds since the epoch), which its scans read at.
struct StatementContext {
    const sql::Context& ctx;
    const sql::Options& opt;
    const StatementView& stm;
    kvs::Version version = std::nullopt;
};

// What the table permission check grants: nothing, everything, or record by record.
enum class GrantedPermission : uint8_t { None, Full, Specific };

// The index reference and per-index extras of an entry an index iterator gave; a
// nearest-neighbour iterator adds the distance its search found for the record.
struct IteratorDetails {
    IteratorRef ref = 0;
    std::optional<sql::Value> extras;
    std::optional<double> distance;
};

// One entry of an index iterator: a record id, its value when the index holds it, and the
// iterator's details.
struct IndexEntryRecord {
    std::shared_ptr<const sql::Thing> rid;
    std::shared_ptr<const sql::Value> value;
    std::shared_ptr<const IteratorDetails> details;
    // `value` was decoded for this entry alone (ProcessedRecord::value_is_own).
    bool value_is_own = false;
};

class IndexIterator {
  public:
    virtual ~IndexIterator() = default;
    // The next entries, at most `max`; empty at the end.
    virtual Result<std::vector<IndexEntryRecord>> next_batch(const sql::Context& ctx,
                                                             kvs::Transaction& tx,
                                                             uint32_t max) = 0;
    // How many entries it passed over, at most `max`; 0 at the end.
    virtual Result<uint64_t> next_count(const sql::Context& ctx, kvs::Transaction& tx,
                                        uint32_t max) = 0;
    // Whether its count is that of every record of the table (a count index), which stands
    // with no condition: a count of 0 is then still an answer, where a condition that no
    // record passes gives none.
    virtual bool counts_every_record() const { return false; }
};

// The planner's executor of one table: its iterator entries, one per index reference.
class QueryExecutor {
  public:
    virtual ~QueryExecutor() = default;
    // The iterator of a reference; none when the reference leads to none.
    virtual Result<std::unique_ptr<IndexIterator>> new_iterator(const sql::Options& opt,
                                                                IteratorRef ref) const = 0;
    // Whether every record the entry of `ref` gives satisfies the condition `cond`.
    virtual bool covers_condition(IteratorRef ref, const sql::Value& cond) const = 0;
};

class StatementPlanner;

class QueryPlanner {
  public:
    virtual ~QueryPlanner() = default;
    virtual Result<GrantedPermission> table_permission(const StatementContext& sc,
                                                       std::string_view table) = 0;
    // Adds the sources that read `table`: a Table scan or Index sources.
    virtual Status add_table_sources(const StatementContext& sc, std::string_view table,
                                     GrantedPermission granted, Iterator& it) = 0;
    virtual Result<RecordStrategy> record_strategy(const StatementContext& sc, bool all_expressions,
                                                   GrantedPermission granted) = 0;
    // Raised once any table of the statement was granted record by record.
    virtual bool per_record_permission() const = 0;
    virtual const QueryExecutor* query_executor(std::string_view table) const = 0;
    // Whether the iterator of `ref` yields records already in the statement's ORDER BY order.
    virtual bool is_ordered(IteratorRef ref) const = 0;
    // The planner as the statement planner, when it is one: what the iteration asks of every
    // statement, where a cross-cast through the type information would cost more than the rest
    // of a point read's set-up.
    virtual StatementPlanner* statement_planner() noexcept { return nullptr; }
    const StatementPlanner* statement_planner() const noexcept {
        return const_cast<QueryPlanner*>(this)->statement_planner();
    }
};

class KnnBruteForceResults;

// One pass of the statement's iteration. A statement whose nearest-neighbour condition no
// index serves reads its table twice: once to measure every record (`CollectKnn`), then,
// after `BuildKnn` gathered the nearest ones, once more with those results (`Iterate`).
struct IterationStage {
    struct Iterate {
        std::shared_ptr<const KnnBruteForceResults> results;
    };
    struct CollectKnn {};
    struct BuildKnn {};
    std::variant<Iterate, CollectKnn, BuildKnn> v;
};

// The statement's planner as a running context carries it (`sql::Context::set_planner`), with
// the pass of the iteration that the context runs, if any. MATCHES and the nearest-neighbour
// operators find their table's executor, and the pass they are evaluated in, through it: a
// pass that measures records runs in a context carrying `in_stage(CollectKnn)`, the pass that
// reads their results one carrying `in_stage(Iterate{results})`.
class PlannerHandleImpl final : public sql::PlannerHandle {
  public:
    explicit PlannerHandleImpl(std::shared_ptr<StatementPlanner> planner,
                               std::optional<IterationStage> stage = std::nullopt)
        : planner_(std::move(planner)), stage_(std::move(stage)) {}

    // The iteration advances the planner's stages while the context holds it read-only.
    StatementPlanner& planner() const { return *planner_; }
    const IterationStage* stage() const { return stage_ ? &*stage_ : nullptr; }
    // The same planner, for a context that runs the pass `stage`.
    std::shared_ptr<const PlannerHandleImpl> in_stage(IterationStage stage) const {
        return std::make_shared<const PlannerHandleImpl>(planner_, std::move(stage));
    }
    // The handle of the nearest statement that attached one to `ctx`; null without one.
    static const PlannerHandleImpl* of(const sql::Context& ctx) {
        return dynamic_cast<const PlannerHandleImpl*>(ctx.planner().get());
    }

  private:
    std::shared_ptr<StatementPlanner> planner_;
    std::optional<IterationStage> stage_;
};

// The context a pass of the iteration runs in: `ctx` itself when no planner is attached to it;
// otherwise a child made in `own` whose planner runs the pass `stage`.
const sql::Context& context_in_stage(const sql::Context& ctx, IterationStage stage,
                                     std::optional<sql::Context>& own);

// The scan direction of a statement: backward only when the store can scan backwards and the
// ORDER BY list begins with the single field `id`, descending.
ScanDirection scan_direction(const StatementView& stm, bool reverse_scan);

// A planner without indexes: each table is read by one scan in the statement's direction,
// keys and values. The caller gives what the permission check granted.
class TableScanPlanner : public QueryPlanner {
  public:
    explicit TableScanPlanner(GrantedPermission granted) : granted_(granted) {}

    Result<GrantedPermission> table_permission(const StatementContext& sc,
                                               std::string_view table) override;
    Status add_table_sources(const StatementContext& sc, std::string_view table,
                             GrantedPermission granted, Iterator& it) override;
    Result<RecordStrategy> record_strategy(const StatementContext& sc, bool all_expressions,
                                           GrantedPermission granted) override;
    bool per_record_permission() const override { return per_record_; }
    const QueryExecutor* query_executor(std::string_view) const override { return nullptr; }
    bool is_ordered(IteratorRef) const override { return false; }

  private:
    GrantedPermission granted_;
    bool per_record_ = false;
};

}  // namespace engine::dbs
