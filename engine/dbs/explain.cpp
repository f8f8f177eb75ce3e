/*
 * Builds the value that answers an EXPLAIN, as a list of named entries with their details.
 * ExplainPlan::build appends an entry for each source, then the planner's fallback reasons, then
 * the collector, and the other add methods append further entries behind those. All of them go
 * through add into entries_, so the order of the calls is the order of the answer. into_value ends
 * the plan by moving the entries out into an array of objects.
 */
#include "engine/dbs/explain.hpp"

#include "engine/dbs/group.hpp"
#include "engine/dbs/results.hpp"
#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/nodes.hpp"

namespace engine::dbs {

using sql::Value;
using Details = std::vector<std::pair<std::string, Value>>;

namespace {

// Ends the operation name of a scan. Reading keys and values adds nothing, so a plain "Iterate
// Table" means that full records are read. The last return is reached only by a value outside the
// enumerators.
std::string_view strategy_suffix(RecordStrategy s) {
    switch (s) {
        case RecordStrategy::Count:
            return " Count";
        case RecordStrategy::KeysOnly:
            return " Keys";
        case RecordStrategy::KeysAndValues:
            return "";
    }
    return "";
}

// The strategy as a detail of its own entry. The wording differs from the suffix on purpose of
// place: KeysOnly reads "KeysOnly" here but " Keys" behind a scan's name.
std::string_view strategy_name(RecordStrategy s) {
    switch (s) {
        case RecordStrategy::Count:
            return "Count";
        case RecordStrategy::KeysOnly:
            return "KeysOnly";
        case RecordStrategy::KeysAndValues:
            return "KeysAndValues";
    }
    return "";
}

Value direction(ScanDirection d) {
    return Value(d == ScanDirection::Backward ? "backward" : "forward");
}

// The value a record key stands for, as a range bound shows it.
Value id_value(const sql::Id& id) {
    return std::visit(
        []<typename T>(const T& x) -> Value {
            // A string key has to be wrapped as a Strand, while the other listed kinds convert
            // directly. A key of any kind not listed shows as a default Value.
            if constexpr (std::is_same_v<T, int64_t>)
                return Value(x);
            else if constexpr (std::is_same_v<T, std::string>)
                return Value(sql::Strand(x));
            else if constexpr (std::is_same_v<T, sql::Uuid> || std::is_same_v<T, sql::Array> ||
                               std::is_same_v<T, sql::Object>)
                return Value(x);
            else
                return Value();
        },
        id.v);
}

sql::Bound<Value> bound_value(const sql::Bound<sql::Id>& b) {
    using K = sql::Bound<sql::Id>::Kind;
    // The bound's value is dereferenced only for the two kinds that carry one; an unbounded side
    // leaves the switch without touching it.
    switch (b.kind) {
        case K::Included:
            return sql::Bound<Value>::included(id_value(*b.value));
        case K::Excluded:
            return sql::Bound<Value>::excluded(id_value(*b.value));
        case K::Unbounded:
            break;
    }
    return sql::Bound<Value>::unbounded();
}

// For example, kind "Table" with KeysOnly gives "Iterate Table Keys", and "Range" with Count gives
// "Iterate Range Count".
std::string scan_name(std::string_view kind, RecordStrategy s) {
    std::string name = "Iterate ";
    name += kind;
    name += strategy_suffix(s);
    return name;
}

}  // namespace

sql::Object two_field_object(std::string k1, Value v1, std::string k2, Value v2) {
    sql::Object o;
    o.insert(std::move(k1), std::move(v1));
    o.insert(std::move(k2), std::move(v2));
    return o;
}

Value bound_object(const Value& value, bool inclusive) {
    return Value(two_field_object("value", value, "inclusive", Value(inclusive)));
}

// For index "age" from 18 inclusive to 65 exclusive, the result is { index: 'age', from: { value:
// 18, inclusive: true }, to: { value: 65, inclusive: false } }.
Value index_range_detail(std::string_view index, const Value& from, bool from_inclusive,
                         const Value& to, bool to_inclusive) {
    sql::Object o;
    o.insert("index", Value(sql::Strand(index)));
    o.insert("from", bound_object(from, from_inclusive));
    o.insert("to", bound_object(to, to_inclusive));
    return Value(std::move(o));
}

// The second member of the pair is true when there is no EXPLAIN and otherwise repeats
// explain->full, so it is false only alongside a plan. A null planner is accepted: index sources
// then show no plan and no fallback entries are added.
std::pair<std::optional<ExplainPlan>, bool> ExplainPlan::build(const sql::Explain* explain,
                                                               const std::vector<Iterable>& sources,
                                                               const ExplainPlanner* planner,
                                                               const Results& results) {
    if (!explain) return {std::nullopt, true};
    ExplainPlan plan;
    for (const Iterable& s : sources) plan.add_source(s, planner);
    if (planner)
        for (std::string& reason : planner->fallback_reasons())
            plan.add_fallback(std::move(reason));
    plan.add_collector(results);
    return {std::move(plan), explain->full};
}

void ExplainPlan::add(std::string name, Details details) {
    entries_.push_back(Entry{std::move(name), std::move(details)});
}

// The branches are resolved at compile time for each alternative of the source, and there is no
// final else: an alternative without a branch compiles and adds no entry. A new kind of source
// therefore needs its own branch to show up.
void ExplainPlan::add_source(const Iterable& source, const ExplainPlanner* planner) {
    std::visit(
        [&]<typename T>(const T& s) {
            if constexpr (std::is_same_v<T, Iterable::Value>) {
                add("Iterate Value", {{"value", s.value}});
            } else if constexpr (std::is_same_v<T, Iterable::Defer>) {
                add("Iterate Defer", {{"thing", Value(s.thing)}});
            } else if constexpr (std::is_same_v<T, Iterable::Yield>) {
                add("Iterate Yield", {{"table", Value(sql::Strand(s.table))}});
            } else if constexpr (std::is_same_v<T, Iterable::Thing>) {
                add("Iterate Thing", {{"thing", Value(s.thing)}});
            } else if constexpr (std::is_same_v<T, Iterable::Edges>) {
                add("Iterate Edges", {{"from", Value(s.edges.from)}});
            } else if constexpr (std::is_same_v<T, Iterable::Table>) {
                add(scan_name("Table", s.strategy), {{"table", Value(sql::Strand(s.table))},
                                                     {"direction", direction(s.direction)}});
            } else if constexpr (std::is_same_v<T, Iterable::Range>) {
                // The source's range is bounded by record keys, while sql::Range is bounded by
                // values, so each end is converted with its inclusiveness kept.
                sql::Range r{bound_value(s.range.beg), bound_value(s.range.end)};
                add(scan_name("Range", s.strategy),
                    {{"table", Value(sql::Strand(s.table))},
                     {"range", Value(sql::Box<sql::Range>(std::move(r)))},
                     {"direction", direction(s.direction)}});
            } else if constexpr (std::is_same_v<T, Iterable::Mergeable>) {
                add("Iterate Mergeable", {{"thing", Value(s.thing)}, {"value", s.value}});
            } else if constexpr (std::is_same_v<T, Iterable::Relatable>) {
                Details d{{"thing-1", Value(s.first)},
                          {"thing-2", Value(s.second)},
                          {"thing-3", Value(s.third)}};
                if (s.data) d.emplace_back("value", *s.data);
                add("Iterate Relatable", std::move(d));
            } else if constexpr (std::is_same_v<T, Iterable::Index>) {
                Details d{{"table", Value(sql::Strand(s.table))}};
                // The entry is added even without a planner or when the planner has no plan for
                // this reference; only its "plan" detail is left out.
                if (planner)
                    if (auto plan = planner->index_plan(s.table, s.ref))
                        d.emplace_back("plan", std::move(*plan));
                add(scan_name("Index", s.strategy), std::move(d));
            }
        },
        source.v);
}

void ExplainPlan::add_fallback(std::string reason) {
    add("Fallback", {{"reason", Value(std::move(reason))}});
}

// Puts "type" ahead of the given details, hence the one extra slot reserved.
void ExplainPlan::add_collector(std::string_view type, Details details) {
    Details d;
    d.reserve(details.size() + 1);
    d.emplace_back("type", Value(sql::Strand(type)));
    for (auto& p : details) d.push_back(std::move(p));
    add("Collector", std::move(d));
}

// "limit" and "idioms" appear only when the results have a limit or a group collector; with
// neither, the entry holds just its "type".
void ExplainPlan::add_collector(const Results& results) {
    Details d;
    if (auto limit = results.limit()) d.emplace_back("limit", Value(static_cast<int64_t>(*limit)));
    if (const GroupCollector* g = results.group()) d.emplace_back("idioms", g->explain_idioms());
    add_collector(results_kind_name(results.kind()), std::move(d));
}

void ExplainPlan::add_record_strategy(RecordStrategy strategy) {
    add("RecordStrategy", {{"type", Value(sql::Strand(strategy_name(strategy)))}});
}

void ExplainPlan::add_start_limit(std::optional<uint64_t> skip_start,
                                  std::optional<uint32_t> cancel_on_limit) {
    // Presence counts here, not the number: a skip of 0 is still reported, and only when both are
    // absent is no entry added. With a skip of 10 and no limit the details are { SkipStart: 10 }.
    if (!skip_start && !cancel_on_limit) return;
    Details d;
    if (skip_start) d.emplace_back("SkipStart", Value(static_cast<int64_t>(*skip_start)));
    if (cancel_on_limit)
        d.emplace_back("CancelOnLimit", Value(static_cast<int64_t>(*cancel_on_limit)));
    add("StartLimitStrategy", std::move(d));
}

void ExplainPlan::add_fetch(uint64_t count) {
    add("Fetch", {{"count", Value(static_cast<int64_t>(count))}});
}

// Callable only on an rvalue, because names and details are moved out of the entries. After
// add_fetch(3) the array holds { detail: { count: 3 }, operation: 'Fetch' }; a plan without
// entries gives an empty array.
Value ExplainPlan::into_value() && {
    std::vector<Value> out;
    out.reserve(entries_.size());
    for (Entry& e : entries_) {
        sql::Object detail;
        for (auto& [k, v] : e.details) detail.insert(std::move(k), std::move(v));
        out.push_back(Value(two_field_object("detail", Value(std::move(detail)), "operation",
                                             Value(std::move(e.name)))));
    }
    // The entries are moved-from by now, so they are dropped rather than left behind half empty.
    entries_.clear();
    return Value(sql::Array(std::move(out)));
}

}  // namespace engine::dbs
