#pragma once
// Iterator: the iteration of one data statement. Its targets become sources (`Iterable`) one
// by one, in target order, through the add operations, each with the checks its target must
// pass; then `plan_start_limit` decides, once, whether START records may be dropped before
// they are read and whether the iteration may stop itself once LIMIT results are collected.
// Running the sources is the Processor's (processor.hpp).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/dbs/iterable.hpp"
#include "engine/dbs/planner.hpp"
#include "engine/dbs/processor.hpp"
#include "engine/dbs/results.hpp"
#include "engine/err/result.hpp"
#include "engine/revision/value.hpp"

namespace engine::sql {
struct Mock;
struct Edges;
}  // namespace engine::sql

namespace engine::doc {
class PlainSelect;
}  // namespace engine::doc

namespace engine::dbs {

class ExplainPlan;
struct IterationStage;

// Whether a statement must stop: cancelled, or (`deep`) also past its deadline, which reads
// the clock.
bool is_done(const sql::Context& ctx, bool deep);

// The computation depth an iteration takes from its options: below it, it fails with
// ComputationDepthExceeded before reading anything.
inline constexpr uint32_t kIterationDepth = 4;

class Iterator {
  public:
    // What turns one record into the statement's outcome: the document pipeline, unless a
    // test puts its own in.
    using RecordRunner = Result<sql::Value> (*)(const sql::Context&, const sql::Options&,
                                                const StatementView&, ProcessedRecord);

    Iterator();
    Iterator(Iterator&&) noexcept;
    Iterator& operator=(Iterator&&) noexcept;
    ~Iterator();

    // START and LIMIT as the statement evaluated them.
    void set_start(std::optional<uint32_t> start) { start_ = start; }
    void set_limit(std::optional<uint32_t> limit) { limit_ = limit; }
    std::optional<uint32_t> start() const { return start_; }
    std::optional<uint32_t> limit() const { return limit_; }

    void ingest(Iterable source);
    // Counts `count` more sources in the statement's bound, for as long as the iteration keeps
    // them; `QueryBeyondMemoryThreshold` once they would pass it.
    Status hold_sources(const sql::Context& ctx, uint64_t count);

    // One computed target of the statement into sources, by the target's kind; an array's
    // elements one by one, the first failure ending it. InvalidStatementTarget for a target
    // the statement cannot use. The planner is kept for the iteration and must outlive it.
    Status prepare(QueryPlanner& planner, const StatementContext& sc, sql::Value target);
    // LIMIT of a SELECT, evaluated once; later calls return it unchanged.
    Result<std::optional<uint32_t>> setup_limit(const sql::Context& ctx, const sql::Options& opt,
                                                const StatementView& stm);
    // Runs the sources and yields the statement's value: START and LIMIT, the result
    // collector, SPLIT, GROUP, ORDER, FETCH, EXPLAIN and the UPSERT fallback applied.
    Result<sql::Value> output(const sql::Context& ctx, const sql::Options& opt,
                              const StatementView& stm, RecordStrategy strategy);
    // One record through the document pipeline into the results; failures are kept and
    // cancel the iteration.
    void process(const sql::Context& ctx, const sql::Options& opt, const StatementView& stm,
                 ProcessedRecord&& record);
    // A stored record decoded for the iteration alone, before a ProcessedRecord is made of it:
    // filed as `process` would file it where the pipeline's fast path takes the value itself
    // (true), else false with `value` untouched (RecordSink::process_own).
    Result<bool> process_own(const sql::Context& ctx, const sql::Options& opt, sql::Value& value,
                             bool plain);
    // The statement's rows may be stored bytes (sql::Context::stored_rows).
    void want_stored_rows(bool on) { stored_wanted_ = on; }
    // Whether the iteration under way files plain stored records as their bytes.
    bool gives_stored_rows() const { return stored_rows_; }
    // The same before decoding, for a statement whose rows are to be stored bytes
    // (sql::Context::stored_rows): a record in its plain stored form is filed as a Bytes row of
    // those bytes (true); false, for any other, where it is to be decoded.
    Result<bool> process_stored(const sql::Context& ctx, const sql::Options& opt,
                                std::span<const uint8_t> bytes);
    // Runs every source, in order, through the processor; the sources are consumed. A source
    // that fails ends the iteration with its error; a done context ends it quietly.
    // `per_record_permission`: some table grants record by record, so START is not dropped
    // at the source. `report` gathers EXPLAIN FULL's START/LIMIT entry.
    Status iterate(const sql::Context& ctx, const sql::Options& opt, const StatementView& stm,
                   bool per_record_permission, ExplainPlan* report);
    // A copy for a further pass over the same sources: same START, LIMIT and cancel flag, the
    // start-skip counter reset to START when it was set, no results, error or fallback.
    Iterator duplicate() const;

    // The results store, for the statement and its tests.
    Results& results() { return results_; }
    void set_results(Results r) { results_ = std::move(r); }
    // The failure the iteration kept, taken out.
    std::optional<Error> take_error();
    // The flag that cancels the running iteration; shared with its context. Made when first
    // asked for: `output` replaces it with its context's before anything reads it.
    const std::shared_ptr<std::atomic<bool>>& cancel_flag() const;
    // Records handed to `process`.
    uint64_t processed() const { return processed_; }
    // Records the statement took: each one answered, and each one written but answered with
    // nothing (RETURN NONE, no right to see it). An UPSERT makes its fallback record only when
    // it took none, whatever its output.
    uint64_t matched() const { return matched_; }
    void set_record_runner(RecordRunner run) { runner_ = run; }
    // Where TEMPFILES writes; without one, such statements collect in memory.
    void set_temporary_directory(std::optional<std::filesystem::path> dir) {
        temporary_directory_ = std::move(dir);
    }
    // The planner the targets were prepared with; it outlives the iteration.
    QueryPlanner* planner() const { return planner_; }
    // The planner's stage of the pass under way (nearest-neighbour collection, or the main
    // pass with the collected results); none when the planner has no stages.
    const IterationStage* stage() const { return stage_.get(); }

    // A table grants nothing: it adds nothing. A deferring statement yields one new record;
    // an UPSERT with WHERE keeps that as its fallback and reads the table's sources.
    Status add_table(QueryPlanner& planner, const StatementContext& sc, std::string_view table);
    // A record id whose id is not a range.
    Status add_record(QueryPlanner& planner, const StatementContext& sc, sql::Thing&& rid);
    // A record id whose id is a range; refused for CREATE.
    Status add_range(QueryPlanner& planner, const StatementContext& sc, sql::Thing&& rid);
    // Mock records, one by one, until the context is done.
    Status add_mock(const StatementContext& sc, const sql::Mock& mock);
    Status add_edges(const StatementContext& sc, sql::Edges edges);
    // An object target: the record id under its "id".
    Status add_object(const StatementView& stm, const sql::Object& obj);

    // Sets the start-skip counter, cancel-on-limit and the collection threshold.
    void plan_start_limit(const StatementContext& sc, const QueryPlanner* planner,
                          bool per_record_permission);

    const std::vector<Iterable>& sources() const { return sources_; }
    const std::optional<Iterable>& fallback() const { return fallback_; }
    // START records still to drop before they are read; lowered by the collect step.
    std::optional<uint64_t>& start_skip() { return start_skip_; }
    std::optional<uint64_t> start_skip() const { return start_skip_; }
    std::optional<uint32_t> cancel_on_limit() const { return cancel_on_limit_; }
    // When this many results are collected the iteration cancels itself.
    std::optional<uint64_t> collection_threshold() const { return threshold_; }

  private:
    Status check_only(const StatementView& stm) const;
    void add_thing(const StatementView& stm, sql::Thing&& rid);
    Status prepare_element(QueryPlanner& planner, const StatementContext& sc, sql::Value target);
    Result<std::optional<uint32_t>> evaluate_start(const sql::Context& ctx, const sql::Options& opt,
                                                   const StatementView& stm) const;
    Status run_planner_stages(const sql::Context& ctx, const sql::Options& opt,
                              const StatementView& stm, bool per_record_permission);
    Status split(const sql::Context& ctx, const sql::Options& opt, const StatementView& stm,
                 RecordStrategy strategy);
    // Files one record's outcome: its row, moved into the results from where it was made, or its
    // failure.
    void file(const sql::Context& ctx, const sql::Options& opt, RecordStrategy strategy,
              Error* failed, sql::Value* row);

    std::vector<Iterable> sources_;
    fnc::HeldBytes held_sources_;  // the sources an array of targets made
    std::optional<Iterable> fallback_;
    std::optional<uint32_t> start_;
    std::optional<uint32_t> limit_;
    std::optional<uint64_t> start_skip_;
    std::optional<uint32_t> cancel_on_limit_;
    std::optional<uint64_t> threshold_;
    Results results_;
    std::optional<Error> error_;
    mutable std::shared_ptr<std::atomic<bool>> cancel_;
    uint64_t processed_ = 0;
    uint64_t matched_ = 0;
    QueryPlanner* planner_ = nullptr;
    RecordRunner runner_;
    // The document pipeline's fast path for the iteration under way, when it has one.
    const doc::PlainSelect* plain_ = nullptr;
    // Whether the statement asks for plain stored records as their bytes; whether the iteration
    // under way files them so, and the members of the last one read.
    bool stored_wanted_ = false;
    bool stored_rows_ = false;
    std::vector<revision::PlainMember> stored_members_;
    std::optional<std::filesystem::path> temporary_directory_;
    std::unique_ptr<IterationStage> stage_;
};

// The record id under "id" of an object, when it is one.
std::optional<sql::Thing> object_record_id(const sql::Object& obj);

}  // namespace engine::dbs
