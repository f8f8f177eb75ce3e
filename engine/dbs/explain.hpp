#pragma once
// EXPLAIN: the description a data statement returns instead of its records, of how it reads and
// collects them. One entry per source, per fallback reason of the planner and for the collector;
// EXPLAIN FULL runs the iteration and adds the record strategy, the START/LIMIT strategy and
// the number of results held at the FETCH step. The output is an array of objects
// { detail, operation }; within a detail object a repeated key keeps its later value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/dbs/iterable.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct Explain;
}

namespace engine::dbs {

class Results;

// What EXPLAIN needs of the statement's query planner: its fallback reasons, and the "plan"
// detail of an index source.
class ExplainPlanner {
  public:
    virtual ~ExplainPlanner() = default;
    virtual std::vector<std::string> fallback_reasons() const = 0;
    // The explain object of the iterator entry `ref` of `table`'s query executor: the index
    // option's own object, a range object (`index_range_detail`), or NONE when `ref` is beyond
    // the executor's entries. None when the table has no query executor.
    virtual std::optional<sql::Value> index_plan(std::string_view table, IteratorRef ref) const = 0;
};

// An object of two fields; a repeated key keeps the second value.
sql::Object two_field_object(std::string k1, sql::Value v1, std::string k2, sql::Value v2);
// { value, inclusive } of one bound of an index range; the bound's value is copied.
sql::Value bound_object(const sql::Value& value, bool inclusive);
// The "plan" of an entry that serves a range over one index.
sql::Value index_range_detail(std::string_view index, const sql::Value& from, bool from_inclusive,
                              const sql::Value& to, bool to_inclusive);

class ExplainPlan {
  public:
    struct Entry {
        std::string name;
        std::vector<std::pair<std::string, sql::Value>> details;
    };

    // The plan of a statement with an EXPLAIN clause (`explain` null: none, and no plan; the
    // iteration runs). Otherwise one entry per source, the planner's fallbacks when there is a
    // planner, then the collector; `.second` says whether the iteration runs (FULL).
    static std::pair<std::optional<ExplainPlan>, bool> build(const sql::Explain* explain,
                                                             const std::vector<Iterable>& sources,
                                                             const ExplainPlanner* planner,
                                                             const Results& results);

    void add_source(const Iterable& source, const ExplainPlanner* planner);
    void add_fallback(std::string reason);
    void add_collector(std::string_view type,
                       std::vector<std::pair<std::string, sql::Value>> details);
    // The collector entry of a store: its kind's name and its own details.
    void add_collector(const Results& results);
    void add_record_strategy(RecordStrategy strategy);
    // Adds an entry only when START is skipped early or LIMIT cancels the iteration.
    void add_start_limit(std::optional<uint64_t> skip_start,
                         std::optional<uint32_t> cancel_on_limit);
    void add_fetch(uint64_t count);

    const std::vector<Entry>& entries() const { return entries_; }
    sql::Value into_value() &&;

  private:
    void add(std::string name, std::vector<std::pair<std::string, sql::Value>> details);
    std::vector<Entry> entries_;
};

}  // namespace engine::dbs
