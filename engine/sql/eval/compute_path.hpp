#pragma once
// The path operations' evaluator over a statement's context, options and current document:
// what `Value::get`, `set` and `del` call to evaluate the expressions their steps hold.

#include <optional>

#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/value/value_path.hpp"

namespace engine::sql {

class ContextPathEvaluator final : public PathEvaluator {
  public:
    // All three are borrowed for the evaluator's life.
    ContextPathEvaluator(const Context& ctx, const Options& opt, const CursorDoc* doc)
        : ctx_(ctx), opt_(opt), doc_(doc) {}

    Result<Value> compute(const Value& expr, PathDoc doc) override;
    Result<Value> compute_idiom(std::span<const Part> path, PathDoc doc) override;
    Result<Value> call_method(Value receiver, const std::string& name, std::vector<Value> args,
                              PathDoc doc) override;
    Result<Value> select(const SelectStatement& stm) override;
    Result<IdRange> compute_id_range(const IdRange& range, PathDoc doc) override;
    Result<Value> compute_future(const Future& future, PathDoc doc) override;
    Result<Value> compute_refs(const Refs& refs, PathDoc doc) override;
    Result<Value> recurse(const Value& start, std::span<const Part> path, PathDoc doc) override;
    std::optional<Thing> doc_record_id() override;
    // On the statement's watch of nested work (watch.hpp).
    Status step(uint64_t steps) override;
    const Context* statement_context() const override { return &ctx_; }

  private:
    // The current document a PathDoc stands for; `made` holds one made from a value.
    const CursorDoc* resolve(PathDoc doc, CursorDoc& made) const;

    const Context& ctx_;
    const Options& opt_;
    const CursorDoc* doc_;
};

}  // namespace engine::sql
