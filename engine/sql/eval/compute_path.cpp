/*
 * Forwards the evaluations a value path needs to the statement's evaluator functions and services,
 * adding the borrowed context and options. Calls given a PathDoc, apart from recurse, first turn
 * it into a document pointer through resolve, with a local CursorDoc as storage. step and select
 * also pass through the nested-work watch, whose error ends the walk.
 */
#include "engine/sql/eval/compute_path.hpp"

#include "engine/sql/ctx/services.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/eval/compute.hpp"
#include "engine/sql/eval/recursion.hpp"
#include "engine/sql/syntax/nodes.hpp"

namespace engine::sql {

// The result may point at `made`, so the caller keeps that local alive until its evaluation
// returns. Caller yields null too when the evaluator was built without a document.
const CursorDoc* ContextPathEvaluator::resolve(PathDoc doc, CursorDoc& made) const {
    switch (doc.kind()) {
        case PathDoc::Kind::Caller:
            return doc_;
        case PathDoc::Kind::None:
            return nullptr;
        case PathDoc::Kind::Made:
            made = CursorDoc{nullptr, doc.value()};
            return &made;
    }
    return nullptr;
}

Result<Value> ContextPathEvaluator::compute(const Value& expr, PathDoc doc) {
    CursorDoc made;
    return expr.compute(ctx_, opt_, resolve(doc, made));
}

Result<Value> ContextPathEvaluator::compute_idiom(std::span<const Part> path, PathDoc doc) {
    CursorDoc made;
    return sql::compute_idiom(path, ctx_, opt_, resolve(doc, made));
}

Result<Value> ContextPathEvaluator::call_method(Value receiver, const std::string& name,
                                                std::vector<Value> args, PathDoc doc) {
    CursorDoc made;
    return ctx_.services().call_method(std::move(receiver), name, std::move(args), ctx_, opt_,
                                       resolve(doc, made));
}

Status ContextPathEvaluator::step(uint64_t steps) {
    return watch_nested(ctx_, steps);
}

Result<Value> ContextPathEvaluator::select(const SelectStatement& stm) {
    // A path runs a statement for each record it walks from or reads: each is a step of the
    // walk, which stops once the query is done, however many records are left.
    QVR_CHECK(watch_nested(ctx_));
    return ctx_.services().select(stm, ctx_, opt_);
}

Result<IdRange> ContextPathEvaluator::compute_id_range(const IdRange& range, PathDoc doc) {
    CursorDoc made;
    return sql::compute(range, ctx_, opt_, resolve(doc, made));
}

Result<Value> ContextPathEvaluator::compute_future(const Future& future, PathDoc doc) {
    CursorDoc made;
    // A changed copy: opt_ stays as it was, so sibling evaluations don't see the futures flag.
    const Options evaluating = opt_.with_futures(true);
    return sql::compute(future, ctx_, evaluating, resolve(doc, made));
}

Result<Value> ContextPathEvaluator::compute_refs(const Refs& refs, PathDoc doc) {
    CursorDoc made;
    return ctx_.services().compute_refs(refs, ctx_, opt_, resolve(doc, made));
}

Result<Value> ContextPathEvaluator::recurse(const Value& start, std::span<const Part> path,
                                            PathDoc doc) {
    // The PathDoc goes on unresolved, since the recursion's nested reads come back through this
    // evaluator and resolve it each time.
    return read_recursion(start, *this, path, doc);
}

std::optional<Thing> ContextPathEvaluator::doc_record_id() {
    // Looks at the evaluator's own document, never one made from a value; no document or no id
    // gives nullopt.
    if (doc_ && doc_->rid) return *doc_->rid;
    return std::nullopt;
}

}  // namespace engine::sql
