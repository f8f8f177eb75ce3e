#pragma once
// Index nearest-neighbour searches run while a table's executor is built: the HNSW and M-tree
// searches with the checker that counts only records satisfying the rest of the WHERE
// condition, the result list they leave (nearest first, each record with the value the checker
// read), and the iterator that hands that list out without reading storage.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/dbs/planner.hpp"
#include "engine/idx/vector/hnsw/checker.hpp"
#include "engine/idx/vector/vector.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::idx::vector::hnsw {
class HnswIndex;
}
namespace engine::idx::trees {
class MTreeIndex;
}

namespace engine::dbs {

// Index searches measure in doubles and hand their distances on as Floats, whatever the
// measure and the element type.
struct KnnResult {
    std::shared_ptr<const sql::Thing> rid;
    double distance = 0;
    // The record as the checker read it; null when no condition was checked.
    std::shared_ptr<const sql::Value> value;
};

// The records an index search found for one expression, nearest first, with a lookup by
// record for the operator.
class KnnResultList {
  public:
    explicit KnnResultList(std::deque<KnnResult> results);
    const std::deque<KnnResult>& results() const { return results_; }
    std::optional<double> distance(const sql::Thing& rid) const;

  private:
    std::deque<KnnResult> results_;
    std::unordered_map<std::string, double> by_record_;
};

// Checks the documents of graph elements against the KNN condition, reading each record once
// through the statement's transaction and keeping what it read for the results.
class KnnConditionChecker final : public idx::vector::hnsw::DocumentChecker {
  public:
    KnnConditionChecker(const sql::Context& ctx, const sql::Options& opt, sql::Value cond)
        : ctx_(ctx), opt_(opt), cond_(std::move(cond)) {}

    Result<idx::vector::Ids64> passing_documents(kvs::Transaction& tx,
                                                 const idx::vector::hnsw::HnswDocs& docs,
                                                 const idx::vector::Ids64& ids) override;
    void expire_documents(const idx::vector::Ids64& ids) override;

    struct Entry {
        std::shared_ptr<const sql::Thing> rid;
        std::shared_ptr<const sql::Value> value;
        bool truthy = false;
    };
    // The entry of a document checked and not expired, taken out of the cache.
    std::optional<Entry> take(uint64_t doc);

    // Whether the document's record satisfies the condition: the kept outcome, or that of the
    // record `resolve` names (none: no record), which is then kept.
    using Resolve = std::function<Result<std::optional<sql::Thing>>()>;
    Result<bool> truthy(kvs::Transaction& tx, uint64_t doc, const Resolve& resolve);

  private:
    Result<Entry> build(kvs::Transaction& tx, std::optional<sql::Thing> rid) const;

    const sql::Context& ctx_;
    const sql::Options& opt_;
    sql::Value cond_;
    std::unordered_map<uint64_t, Entry> cache_;
};

// The k nearest records of the index to `vector` (searching `ef` wide) that satisfy `cond`
// (every record without one). The index is brought up to date with the store first.
Result<std::shared_ptr<const KnnResultList>> hnsw_search(
    const sql::Context& ctx, const sql::Options& opt, idx::vector::hnsw::HnswIndex& index,
    const sql::HnswParams& params, const std::vector<sql::Number>& vector, uint32_t k, uint32_t ef,
    const std::optional<sql::Value>& cond);

// The k nearest records of the M-tree index to `vector` that satisfy `cond` (every record
// without one, or when it is the literal true).
Result<std::shared_ptr<const KnnResultList>> mtree_search(
    const sql::Context& ctx, const sql::Options& opt, idx::trees::MTreeIndex& index,
    const sql::MTreeParams& params, const std::vector<sql::Number>& vector, uint32_t k,
    const std::optional<sql::Value>& cond);

// How an M-tree or HNSW index measures a record against a query, for the roads that measure
// records in the index's stead (a table scanned on the reader's views): the record's value is
// converted to the index's element type and checked against its dimension, as the index takes
// it in, and measured by the index's own distance, as its search measures: the M-tree's
// (0 for equal vectors, a distance that is not a finite number refused), HNSW's as computed.
class IndexMeasure {
  public:
    // The query as the index's search takes it, failing as that search fails.
    static Result<IndexMeasure> make(const sql::DefineIndexStatement& def,
                                     const std::vector<sql::Number>& query);
    // The distance of a record's value to the query; none where the index would hold no
    // vector for it (nothing, or not a vector of its type and dimension).
    Result<std::optional<double>> measure(const sql::Value& v) const;

  private:
    IndexMeasure(sql::Distance distance, sql::VectorType type, size_t dimension, bool mtree,
                 idx::vector::SharedVector query)
        : distance_(std::move(distance)),
          type_(type),
          dimension_(dimension),
          mtree_(mtree),
          query_(std::move(query)) {}

    sql::Distance distance_;
    sql::VectorType type_;
    size_t dimension_;
    bool mtree_;
    idx::vector::SharedVector query_;
};

// Hands out the results in order, each record with its value when the search read it.
std::unique_ptr<IndexIterator> make_knn_iterator(IteratorRef ref,
                                                 std::shared_ptr<const KnnResultList> results);

}  // namespace engine::dbs
