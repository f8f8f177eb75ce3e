/*
 * Runs a vector index search for one nearest-neighbour expression and turns the document numbers
 * it returns into records with distances. When there is a condition to check, a checker reads the
 * record of each document the search asks about, evaluates the condition on it and caches the
 * outcome. The result list is then built from that cache, so these records are not read a second
 * time. Both index kinds share this checker, the M-tree through a small adapter. The finished list
 * is shared and immutable, and the iterator only steps through it. A separate measure computes the
 * same kind of distance for a single value, without a search.
 */
#include "engine/dbs/planner/knn_search.hpp"

#include <cmath>

#include "engine/idx/trees/mtree/mtree_index.hpp"
#include "engine/idx/vector/distance.hpp"
#include "engine/idx/vector/hnsw/docs.hpp"
#include "engine/idx/vector/hnsw/index.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/eval/compute.hpp"

namespace engine::dbs {

namespace {

// The text form of a record id is the map key, so storing and looking up must both go through
// here.
std::string rid_key(const sql::Thing& rid) {
    return sql::Value(rid.clone()).to_string();
}

// A search's (document, distance) list as records, nearest first: with a checker those it
// passed, with the values it read; without one every document `resolve` finds a record for.
template <typename Resolve>
Result<std::shared_ptr<const KnnResultList>> to_results(
    const std::vector<std::pair<uint64_t, double>>& found,
    std::optional<KnnConditionChecker>& checker, Resolve&& resolve) {
    std::deque<KnnResult> out;
    for (const auto& [doc, d] : found) {
        if (checker) {
            // `take` empties the cache entry, so its value moves into the result without a copy. A
            // document with no entry, a failed condition or no record is skipped, and the list may
            // end up shorter than `found`.
            std::optional<KnnConditionChecker::Entry> e = checker->take(doc);
            if (!e || !e->truthy || e->rid == nullptr) continue;
            out.push_back(KnnResult{std::move(e->rid), d, std::move(e->value)});
            continue;
        }
        std::optional<sql::Thing> rid = QVR_TRY(resolve(doc));
        if (!rid) continue;
        out.push_back(KnnResult{std::make_shared<const sql::Thing>(std::move(*rid)), d, nullptr});
    }
    return std::make_shared<const KnnResultList>(std::move(out));
}

// `next_` is the position shared by reading and counting, so entries counted are not handed out
// later. It never passes the list's size, which keeps the subtractions below from wrapping. With 5
// results and `max` 2, the calls yield 2, 2, 1 and then 0.
class KnnIterator final : public IndexIterator {
  public:
    KnnIterator(IteratorRef ref, std::shared_ptr<const KnnResultList> results)
        : ref_(ref), results_(std::move(results)) {}

    // Each record carries the distance found for it, for `vector::distance::knn()`.
    Result<std::vector<IndexEntryRecord>> next_batch(const sql::Context&, kvs::Transaction&,
                                                     uint32_t max) override {
        const auto& all = results_->results();
        std::vector<IndexEntryRecord> out;
        out.reserve(std::min<size_t>(max, all.size() - next_));
        for (; next_ < all.size() && out.size() < max; ++next_)
            out.push_back(IndexEntryRecord{all[next_].rid, all[next_].value,
                                           std::make_shared<const IteratorDetails>(IteratorDetails{
                                               ref_, std::nullopt, all[next_].distance})});
        return out;
    }
    Result<uint64_t> next_count(const sql::Context&, kvs::Transaction&, uint32_t max) override {
        const size_t n = std::min<size_t>(max, results_->results().size() - next_);
        next_ += n;
        return n;
    }

  private:
    IteratorRef ref_;
    std::shared_ptr<const KnnResultList> results_;
    size_t next_ = 0;
};

}  // namespace

KnnResultList::KnnResultList(std::deque<KnnResult> results) : results_(std::move(results)) {
    // Reads the member, as the parameter has been moved from. Should a record occur twice,
    // `emplace` keeps its first distance, the nearer one in a list sorted nearest first.
    for (const KnnResult& r : results_) by_record_.emplace(rid_key(*r.rid), r.distance);
}

std::optional<double> KnnResultList::distance(const sql::Thing& rid) const {
    const auto it = by_record_.find(rid_key(rid));
    if (it == by_record_.end()) return std::nullopt;
    return it->second;
}

// An empty entry (no record id, not truthy) stands for a document without a usable record. It is
// cached like any other outcome, so the lookup is not repeated.
Result<KnnConditionChecker::Entry> KnnConditionChecker::build(kvs::Transaction& tx,
                                                              std::optional<sql::Thing> rid) const {
    if (!rid) return Entry{};
    if (opt_.ns() == nullptr) return Error(ErrorKind::NsEmpty);
    if (opt_.db() == nullptr) return Error(ErrorKind::DbEmpty);
    std::shared_ptr<const sql::Value> value =
        QVR_TRY(tx.get_record(*opt_.ns(), *opt_.db(), rid->tb, rid->id, opt_.version()));
    // A record gone (or never more than nothing) satisfies no condition.
    if (value == nullptr || value->is_none() || value->is_null()) return Entry{};
    // The cursor holds bare pointers to the id and the value, so both get their shared owners
    // before the condition is computed, and the entry then keeps those owners.
    auto shared_rid = std::make_shared<const sql::Thing>(std::move(*rid));
    const sql::CursorDoc cursor{shared_rid.get(), value.get()};
    const bool truthy = QVR_TRY(cond_.compute(ctx_, opt_, &cursor)).is_truthy();
    return Entry{std::move(shared_rid), std::move(value), truthy};
}

Result<idx::vector::Ids64> KnnConditionChecker::passing_documents(
    kvs::Transaction& tx, const idx::vector::hnsw::HnswDocs& docs, const idx::vector::Ids64& ids) {
    idx::vector::Ids64 passing;
    // A `Status` tests true while all is well, so `!failed` below means that an error has been
    // kept. The callback cannot return an error itself: the first one is stored here, the
    // remaining documents are passed over, and the error is returned after the loop.
    Status failed;
    // Every document is checked, so that each has its entry for the results.
    ids.each([&](uint64_t doc) {
        if (!failed) return;
        Result<bool> t = truthy(tx, doc, [&] { return docs.get_thing(tx, doc); });
        if (!t)
            failed = std::move(t).error();
        else if (*t)
            passing.insert(doc);
    });
    if (!failed) return std::move(failed).error();
    return passing;
}

// `resolve` runs only when the document has no entry yet. If resolving or building fails, nothing
// is cached and the error goes to the caller.
Result<bool> KnnConditionChecker::truthy(kvs::Transaction& tx, uint64_t doc,
                                         const Resolve& resolve) {
    auto it = cache_.find(doc);
    if (it == cache_.end()) {
        Entry e = QVR_TRY(build(tx, QVR_TRY(resolve())));
        it = cache_.emplace(doc, std::move(e)).first;
    }
    return it->second.truthy;
}

// Erasing an entry also lets go of the record value it holds. A document expired here has nothing
// left for `take`, and a later `truthy` would read its record again.
void KnnConditionChecker::expire_documents(const idx::vector::Ids64& ids) {
    ids.each([&](uint64_t doc) { cache_.erase(doc); });
}

std::optional<KnnConditionChecker::Entry> KnnConditionChecker::take(uint64_t doc) {
    const auto it = cache_.find(doc);
    if (it == cache_.end()) return std::nullopt;
    Entry e = std::move(it->second);
    cache_.erase(it);
    return e;
}

// The query is converted before the index state is entered, so a vector the index refuses fails
// early. The checker lives in this frame because the search fills its cache and `to_results`
// empties it afterwards.
Result<std::shared_ptr<const KnnResultList>> hnsw_search(
    const sql::Context& ctx, const sql::Options& opt, idx::vector::hnsw::HnswIndex& index,
    const sql::HnswParams& params, const std::vector<sql::Number>& vector, uint32_t k, uint32_t ef,
    const std::optional<sql::Value>& cond) {
    kvs::Transaction& tx = *ctx.tx();
    const idx::vector::SharedVector q = QVR_TRY(index.query_vector(vector));
    std::optional<KnnConditionChecker> checker;
    if (cond) checker.emplace(ctx, opt, *cond);
    // The records are read under the same hold of the lock as the search.
    return index.with_current_state(tx, [&]() -> Result<std::shared_ptr<const KnnResultList>> {
        const idx::vector::hnsw::KnnList found =
            QVR_TRY(index.search(tx, q, k, ef, checker ? &*checker : nullptr));
        return to_results(found, checker,
                          [&](uint64_t doc) { return index.docs().get_thing(tx, doc); });
    });
}

namespace {

// The record a document of an M-tree index stands for, none when the id is unknown.
Result<std::optional<sql::Thing>> mtree_record(kvs::Transaction& tx, idx::DocIds& ids,
                                               uint64_t doc) {
    // The document's key is the serialized record id, decoded here from its raw bytes. An id
    // without a key gives none, while bytes that do not decode give an error.
    std::optional<std::string> k = QVR_TRY(ids.record_key(tx, doc));
    if (!k) return std::optional<sql::Thing>();
    return std::optional(QVR_TRY(revision::from_bytes<sql::Thing>(
        std::span(reinterpret_cast<const uint8_t*>(k->data()), k->size()))));
}

// Lets the M-tree search use the shared checker: outcomes land in that checker's cache, where
// `to_results` finds them. Both members are references, so the adapter must not outlive the
// checker or the document ids.
class MTreeConditionChecker final : public idx::trees::MTreeChecker {
  public:
    MTreeConditionChecker(KnnConditionChecker& checker, idx::DocIds& ids)
        : checker_(checker), ids_(ids) {}

    Result<bool> check_truthy(kvs::Transaction& tx, uint64_t doc) override {
        return checker_.truthy(tx, doc, [&] { return mtree_record(tx, ids_, doc); });
    }
    void expires(const idx::vector::Ids64& docs) override { checker_.expire_documents(docs); }

  private:
    KnnConditionChecker& checker_;
    idx::DocIds& ids_;
};

}  // namespace

Result<std::shared_ptr<const KnnResultList>> mtree_search(
    const sql::Context& ctx, const sql::Options& opt, idx::trees::MTreeIndex& index,
    const sql::MTreeParams& params, const std::vector<sql::Number>& vector, uint32_t k,
    const std::optional<sql::Value>& cond) {
    kvs::Transaction& tx = *ctx.tx();
    const idx::vector::SharedVector q = QVR_TRY(index.query_vector(vector));
    // A condition that holds for every record needs no record read.
    std::optional<KnnConditionChecker> checker;
    std::optional<MTreeConditionChecker> mtree_checker;
    if (cond && !(*cond == sql::Value(true))) {
        // The adapter binds to the checker inside the optional, so the checker has to be
        // constructed first and stay in place during the search.
        checker.emplace(ctx, opt, *cond);
        mtree_checker.emplace(*checker, index.doc_ids());
    }
    const idx::trees::KnnList found =
        QVR_TRY(index.knn_search(tx, q, k, mtree_checker ? &*mtree_checker : nullptr));
    return to_results(found, checker,
                      [&](uint64_t doc) { return mtree_record(tx, index.doc_ids(), doc); });
}

Result<IndexMeasure> IndexMeasure::make(const sql::DefineIndexStatement& def,
                                        const std::vector<sql::Number>& query) {
    // Generic over the two parameter types, which name their fields alike. The query is converted
    // to the element type first and its dimension checked after, and either step can fail the
    // whole call.
    const auto made = [&](const auto& p, bool mtree) -> Result<IndexMeasure> {
        idx::vector::Vector q = QVR_TRY(idx::vector::Vector::try_from_vector(p.vector_type, query));
        QVR_CHECK(idx::vector::check_dimension(q, p.dimension));
        return IndexMeasure(p.distance, p.vector_type, p.dimension, mtree,
                            idx::vector::SharedVector(std::move(q)));
    };
    if (const auto* m = std::get_if<sql::MTreeParams>(&def.index.v)) return made(*m, true);
    if (const auto* h = std::get_if<sql::HnswParams>(&def.index.v)) return made(*h, false);
    return Error::make(ErrorKind::Internal, "a nearest-neighbour measure of no vector index");
}

// A value that does not convert, or has another length, gives no distance rather than an error, so
// one unsuitable record does not fail the statement. Only the M-tree distance can return an error
// from here.
Result<std::optional<double>> IndexMeasure::measure(const sql::Value& v) const {
    if (v.is_nullish()) return std::optional<double>();
    Result<idx::vector::Vector> vec = idx::vector::Vector::try_from_value(type_, dimension_, v);
    if (!vec.has_value() || vec->len() != dimension_) return std::optional<double>();
    if (!mtree_) return std::optional(idx::vector::calculate(distance_, *vec, *query_));
    return std::optional(QVR_TRY(idx::trees::MTree::distance(
        distance_, idx::vector::SharedVector(std::move(vec).value()), query_)));
}

// The iterator shares ownership of the list, so the results stay alive for as long as it does.
std::unique_ptr<IndexIterator> make_knn_iterator(IteratorRef ref,
                                                 std::shared_ptr<const KnnResultList> results) {
    return std::make_unique<KnnIterator>(ref, std::move(results));
}

}  // namespace engine::dbs
