#pragma once
// Evaluation of values in a context: `Value::compute` and `Value::compute_inner` (declared on
// Value) and the per-type evaluations they dispatch to.
//
// Each level of `Value::compute_inner` works with options one depth lower and fails with
// `ComputationDepthExceeded` when none is left; it also refuses when the thread's stack runs low,
// so no nesting overflows it. Evaluation runs on an engine thread (exe::run_on_big_stack): an
// entry called from another thread hands the work to one and waits.
//
// `Value::compute` turns the `Return` signal into the value it carries; `compute_inner` passes it
// on, so a RETURN travels out of blocks to the nearest `compute`. Function calls, subqueries,
// blocks, futures' blocks, reference lists, database parameters, method calls, record reads and
// the index operators go through the context's `Services` (ctx/services.hpp).

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct Version;
struct GraphSubjects;

// Whether computing `v` with `opt` gives `v` itself, unchanged and without failing: data all
// the way down, within the depth left. Such a value can stand for its own result.
bool computes_to_itself(const Value& v, const Options& opt);

// `v.compute(ctx, opt, doc)`, and when that gives an object without a field `key`, the field
// added to it holding NONE, for the caller to fill. An object literal gets the field as its
// entries are computed, so none of them moves to make room for it.
Result<Value> compute_with_field(const Value& v, std::string_view key, const Context& ctx,
                                 const Options& opt, const CursorDoc* doc);
// Every element, in order, through `Value::compute`; the first error ends it.
Result<Array> compute(const Array& a, const Context& ctx, const Options& opt, const CursorDoc* doc);
// Every value, in key order, through `Value::compute`; the keys stay.
Result<Object> compute(const Object& o, const Context& ctx, const Options& opt,
                       const CursorDoc* doc);
// The table stays; the key part is evaluated.
Result<Thing> compute(const Thing& t, const Context& ctx, const Options& opt, const CursorDoc* doc);
// Number, string and uuid keys unchanged; array and object keys member by member; a key to be
// generated made anew; a range key with its bounds evaluated.
Result<Id> compute(const Id& id, const Context& ctx, const Options& opt, const CursorDoc* doc);
// Both bounds' keys evaluated; a bound that became a range key is `IdInvalid`.
Result<IdRange> compute(const IdRange& r, const Context& ctx, const Options& opt,
                        const CursorDoc* doc);
// The start, then the end bound evaluated, each keeping its kind.
Result<Range> compute(const Range& r, const Context& ctx, const Options& opt, const CursorDoc* doc);
// $this and $self, the context's named values, then the database's parameters.
Result<Value> compute(const Param& p, const Context& ctx, const Options& opt, const CursorDoc* doc);
// The idiom read from its start value, the current document, or (with neither) from NONE
// starting at its first method call.
Result<Value> compute(const Idiom& i, const Context& ctx, const Options& opt, const CursorDoc* doc);
Result<Value> compute_idiom(std::span<const Part> parts, const Context& ctx, const Options& opt,
                            const CursorDoc* doc);
// The operand evaluated, then converted with `Value::convert_to`.
Result<Value> compute(const Cast& c, const Context& ctx, const Options& opt, const CursorDoc* doc);
// The origin and direction unchanged, the subjects' key ranges evaluated.
Result<Edges> compute(const Edges& e, const Context& ctx, const Options& opt, const CursorDoc* doc);
Result<GraphSubjects> compute(const GraphSubjects& s, const Context& ctx, const Options& opt,
                              const CursorDoc* doc);
// The future itself unless the options evaluate futures; else its block's value.
Result<Value> compute(const Future& f, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);
// Operands evaluated (the right one only when the left does not decide), then the operator.
Result<Value> compute(const Expression& e, const Context& ctx, const Options& opt,
                      const CursorDoc* doc);
// A VERSION clause: nanoseconds since 1970-01-01T00:00:00Z of the datetime it evaluates to.
Result<int64_t> compute(const Version& v, const Context& ctx, const Options& opt,
                        const CursorDoc* doc);

// A datetime as signed nanoseconds since the epoch; `Unreachable` outside the 64-bit range.
Result<int64_t> version_nanos(const Datetime& d);

}  // namespace engine::sql
