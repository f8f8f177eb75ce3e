/*
 * Connects expression evaluation to the engine. Most overrides pass their arguments straight to
 * the function that does the work. A few prepare something first: a record select gets a context
 * for a statement of its own, and an index operator gets the planner and stage that the context
 * carries. The nearest-neighbour distance is worked out here, from the current document or the
 * running iteration stage. The object also owns the vector index stores, which other code reaches
 * through a context's services.
 */
#include "engine/dbs/services.hpp"

#include "engine/dbs/param.hpp"
#include "engine/dbs/planner/query_executor.hpp"
#include "engine/dbs/planner/statement_planner.hpp"
#include "engine/dbs/search/search_functions.hpp"
#include "engine/dbs/statement.hpp"
#include "engine/fnc/function.hpp"
#include "engine/idx/vector/index_stores.hpp"
#include "engine/kvs/refs.hpp"

namespace engine::dbs {

// Only the address of `next` is kept. The index stores are created here, so `index_stores()` can
// dereference them for as long as the object lives.
EngineServices::EngineServices(const sql::Services& next)
    : next_(&next), index_stores_(std::make_unique<idx::vector::IndexStores>()) {}

// Defined here because the header only forward-declares the index stores, and destroying a
// `unique_ptr` needs the complete type.
EngineServices::~EngineServices() = default;

idx::vector::IndexStores* EngineServices::index_stores_of(const sql::Context& ctx) {
    // A context may carry another implementation of the services; the pointer cast then yields
    // null instead of throwing.
    const auto* services = dynamic_cast<const EngineServices*>(&ctx.services());
    return services != nullptr ? &services->index_stores() : nullptr;
}

using sql::CursorDoc;

Result<Value> EngineServices::compute_function(const sql::Function& f, const Context& ctx,
                                               const Options& opt, const CursorDoc* doc) const {
    return fnc::compute_function(f, ctx, opt, doc);
}

Result<Value> EngineServices::compute_subquery(const sql::Subquery& s, const Context& ctx,
                                               const Options& opt, const CursorDoc* doc) const {
    return compute(s, ctx, opt, doc);
}

Result<Value> EngineServices::compute_block(const sql::Block& b, const Context& ctx,
                                            const Options& opt, const CursorDoc* doc) const {
    return compute(b, ctx, opt, doc);
}

Result<Value> EngineServices::compute_refs(const sql::Refs& r, const Context& ctx,
                                           const Options& opt, const CursorDoc* doc) const {
    return kvs::compute_refs(r, ctx, opt, doc);
}

Result<std::optional<Value>> EngineServices::db_param(const std::string& name, const Context& ctx,
                                                      const Options& opt,
                                                      const CursorDoc* doc) const {
    return dbs::db_param(name, ctx, opt, doc);
}

Result<Value> EngineServices::call_method(Value receiver, const std::string& name,
                                          std::vector<Value> args, const Context& ctx,
                                          const Options& opt, const CursorDoc* doc) const {
    return fnc::call_method(std::move(receiver), name, std::move(args), ctx, opt, doc);
}

Result<Value> EngineServices::select(const sql::SelectStatement& stm, const Context& ctx,
                                     const Options& opt) const {
    // A record a path reads is read by a statement of its own, as a subquery's is.
    std::optional<Context> own;
    // `own` is declared outside the call so that a context placed in it lives until the statement
    // has been computed. The null document means the select does not see the caller's current
    // record.
    return compute(stm, ctx.own_code(own), opt, nullptr);
}

Result<Value> EngineServices::index_operator(const sql::Expression& e, Value l, Value r,
                                             const Context& ctx, const Options& opt,
                                             const CursorDoc* doc) const {
    // Outside a planned statement there is no executor: the operators are then false.
    const PlannerHandleImpl* handle = PlannerHandleImpl::of(ctx);
    // Without a handle the scope keeps its defaults, and the operator is still called with it.
    OperatorScope scope;
    if (handle != nullptr) {
        scope.planner = &handle->planner();
        scope.stage = handle->stage();
    }
    return dbs::index_operator(e, l, r, ctx, opt, doc, scope);
}

// Sources are tried in a fixed order: the distance on the document itself, which ignores `list`,
// then the results of the running Iterate stage. NONE is the answer when neither has one.
Result<Value> EngineServices::knn_distance(const Context& ctx, const CursorDoc* doc,
                                           const Value* list) const {
    if (doc == nullptr) return Value();
    // A record that a nearest-neighbour index search produced carries that search's distance.
    if (doc->distance) return Value(sql::Number(*doc->distance));
    // Otherwise only a brute-force search has distances to give: they hold in the Iterate pass.
    const PlannerHandleImpl* handle = PlannerHandleImpl::of(ctx);
    // The brute-force results are looked up by record id, so a document without one cannot be
    // found in them.
    if (doc->rid == nullptr || handle == nullptr) return Value();
    const IterationStage* stage = handle->stage();
    const auto* iterate =
        stage != nullptr ? std::get_if<IterationStage::Iterate>(&stage->v) : nullptr;
    // Being in the Iterate stage is not enough, since its results pointer may still be empty.
    if (iterate == nullptr || !iterate->results) return Value();
    // A number picks the list by position, as an array index would; anything else the first.
    const sql::Number* n = list != nullptr ? list->number() : nullptr;
    // A `list` of 2 asks for position 2, while a string or a missing list asks for position 0.
    const uint64_t position = n != nullptr ? n->as_usize() : 0;
    if (std::optional<sql::Number> d = iterate->results->distance(*doc->rid, position))
        return Value(*d);
    // The record has no distance in the chosen list.
    return Value();
}

Result<Value> EngineServices::search_function(std::string_view name, std::vector<Value> args,
                                              const Context& ctx, const Options& opt,
                                              const CursorDoc* doc) const {
    return search::search_function(name, std::move(args), ctx, opt, doc);
}

}  // namespace engine::dbs
