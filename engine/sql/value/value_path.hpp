#pragma once
// Reading, writing and deleting along idiom paths.
//
// `Value::pick` and `Value::put` walk plain steps only and evaluate nothing: fields and indexes,
// all, first and last (and, for `put`, graph steps as object keys). They cannot fail.
//
// `Value::get`, `Value::set` and `Value::del` are the full path operations. Everything they
// cannot do on their own (evaluating the expression a step holds, calling a built-in method,
// running the SELECT that reads a record or walks graph edges, resolving futures and reference
// lists, running a recursion) goes through a `PathEvaluator`, which the evaluation layer
// implements over its context and options. The rest of the walk lives here.
//
// Element-wise work (each element of an array read along the rest of a path, each member of a
// write or delete group) runs in element order, one element after another, and the first
// failure ends it; reads and writes go through the engine's join (exe/join.hpp), which keeps
// within the bound on concurrent element work.
//
// The path is only read and must not lie inside the value being changed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct Part;
struct Future;
struct SelectStatement;

// The current document that an evaluation started by a path operation sees: the caller's, none,
// or one made from a value (a filtered array element, an object being destructured) that has no
// record id.
class PathDoc {
  public:
    enum class Kind : uint8_t { Caller, None, Made };

    static PathDoc caller() { return PathDoc(Kind::Caller, nullptr); }
    static PathDoc none() { return PathDoc(Kind::None, nullptr); }
    // Borrows `value` for as long as the evaluation runs.
    static PathDoc made_from(const Value& value) { return PathDoc(Kind::Made, &value); }

    Kind kind() const { return kind_; }
    // The value of a made document; null for the other kinds.
    const Value* value() const { return value_; }

  private:
    PathDoc(Kind kind, const Value* value) : kind_(kind), value_(value) {}

    Kind kind_;
    const Value* value_;
};

// What the path operations need from evaluation. One evaluator stands for one statement's
// context and options and for the caller's current document (`PathDoc::caller()`); every
// operation is run with those, passed on unchanged.
class PathEvaluator {
  public:
    virtual ~PathEvaluator();

    // `Value::compute` of an expression that a step holds (a computed key or position, a filter
    // condition, a method argument), with the current document `doc`.
    virtual Result<Value> compute(const Value& expr, PathDoc doc) = 0;
    // `Idiom::compute` of the steps one destructure entry stands for, against `doc`.
    virtual Result<Value> compute_idiom(std::span<const Part> path, PathDoc doc) = 0;
    // `fnc::idiom`: the built-in method `name` of the receiver's type, called with the receiver
    // and the evaluated arguments. A name the type lacks is `InvalidFunction`.
    virtual Result<Value> call_method(Value receiver, const std::string& name,
                                      std::vector<Value> args, PathDoc doc) = 0;
    // `SelectStatement::compute` without a current document: record reads and graph walks.
    virtual Result<Value> select(const SelectStatement& stm) = 0;
    // `IdRange::compute`: the record keys held in the bounds of a graph subject's range.
    virtual Result<IdRange> compute_id_range(const IdRange& range, PathDoc doc) = 0;
    // `Future::compute` under options switched to evaluate futures (`Options::with_futures`):
    // options that never evaluate futures give the future back unevaluated.
    virtual Result<Value> compute_future(const Future& future, PathDoc doc) = 0;
    // `Refs::compute`: the records that refer to the current record.
    virtual Result<Value> compute_refs(const Refs& refs, PathDoc doc) = 0;
    // The recursion of the `Recurse` step at the head of `path`, from `start`.
    virtual Result<Value> recurse(const Value& start, std::span<const Part> path, PathDoc doc) = 0;
    // The record id of the caller's current document, when it has one.
    virtual std::optional<Thing> doc_record_id() = 0;

    // The context of the statement whose bound counts what a read keeps while it goes on (a
    // recursion's walks); none, unless overridden, where nothing bounds it.
    virtual const Context* statement_context() const;

    // One element of an array read along `path` by a step that maps the array (`item.get`
    // unless overridden): where a read that must bound what it builds counts each result.
    virtual Result<Value> get_element(const Value& item, std::span<const Part> path, PathDoc doc);

    // The most steps a read accepts: NIMBRAL_MAX_COMPUTATION_DEPTH unless overridden.
    virtual uint32_t max_path_length() const;
    // Counts `steps` of work that follows the elements a step goes through; the statement's
    // `QueryTimedout` or `QueryCancelled` once it must stop. Never, unless overridden.
    virtual Status step(uint64_t steps = 1);

    // `compute`, with a RETURN taken as the value it carries: how every expression held by a
    // step is evaluated.
    Result<Value> evaluate(const Value& expr, PathDoc doc);
};

// Runs of an idiom's steps, borrowed from it. `idiom_rest`: all but the first step;
// `idiom_skip`: all but the first `n` (at most the run's length); `idiom_from_first_method`: from
// the first method call on, empty when there is none. An empty run gives an empty run.
std::span<const Part> idiom_rest(std::span<const Part> parts);
std::span<const Part> idiom_skip(std::span<const Part> parts, size_t n);
std::span<const Part> idiom_from_first_method(std::span<const Part> parts);

// NIMBRAL_MAX_COMPUTATION_DEPTH, read once: an unsigned 32-bit decimal number, 120 when unset,
// empty or not such a number.
uint32_t max_computation_depth_setting();

}  // namespace engine::sql
