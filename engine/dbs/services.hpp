#pragma once
// EngineServices: what evaluation in engine/sql reaches through a context's services. Blocks,
// subqueries, function and method calls, database parameters and the index operators (MATCHES,
// KNN, ANN, through the planner the context carries) and record references are answered here;
// what is left is handed to `next`, which refuses with `Unimplemented` until the layers that
// answer it exist.

#include <memory>

#include "engine/sql/ctx/services.hpp"

namespace engine::idx::vector {
class IndexStores;
}

namespace engine::dbs {

class EngineServices final : public sql::Services {
  public:
    // `next` must outlive these services.
    explicit EngineServices(const sql::Services& next = sql::Services::unavailable());
    ~EngineServices() override;

    // The open vector indexes of the datastore these services belong to.
    idx::vector::IndexStores& index_stores() const { return *index_stores_; }
    // The index stores of the datastore a context runs in; null for contexts without the
    // engine's services.
    static idx::vector::IndexStores* index_stores_of(const sql::Context& ctx);

    Result<sql::Value> compute_function(const sql::Function& f, const sql::Context& ctx,
                                        const sql::Options& opt,
                                        const sql::CursorDoc* doc) const override;
    Result<sql::Value> compute_subquery(const sql::Subquery& s, const sql::Context& ctx,
                                        const sql::Options& opt,
                                        const sql::CursorDoc* doc) const override;
    Result<sql::Value> compute_block(const sql::Block& b, const sql::Context& ctx,
                                     const sql::Options& opt,
                                     const sql::CursorDoc* doc) const override;
    Result<sql::Value> compute_refs(const sql::Refs& r, const sql::Context& ctx,
                                    const sql::Options& opt,
                                    const sql::CursorDoc* doc) const override;
    Result<std::optional<sql::Value>> db_param(const std::string& name, const sql::Context& ctx,
                                               const sql::Options& opt,
                                               const sql::CursorDoc* doc) const override;
    Result<sql::Value> call_method(sql::Value receiver, const std::string& name,
                                   std::vector<sql::Value> args, const sql::Context& ctx,
                                   const sql::Options& opt,
                                   const sql::CursorDoc* doc) const override;
    Result<sql::Value> select(const sql::SelectStatement& stm, const sql::Context& ctx,
                              const sql::Options& opt) const override;
    Result<sql::Value> index_operator(const sql::Expression& e, sql::Value l, sql::Value r,
                                      const sql::Context& ctx, const sql::Options& opt,
                                      const sql::CursorDoc* doc) const override;
    Result<sql::Value> knn_distance(const sql::Context& ctx, const sql::CursorDoc* doc,
                                    const sql::Value* list) const override;
    Result<sql::Value> search_function(std::string_view name, std::vector<sql::Value> args,
                                       const sql::Context& ctx, const sql::Options& opt,
                                       const sql::CursorDoc* doc) const override;

  private:
    // Kept for what no layer answers yet; every call is answered here today.
    [[maybe_unused]] const sql::Services* next_;
    std::unique_ptr<idx::vector::IndexStores> index_stores_;
};

}  // namespace engine::dbs
