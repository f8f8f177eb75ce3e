/*
 * Turns the hits of a full-text entry into batches of record ids or into counts. One template
 * holds the loop for batching, counting and stopping, and draws from a hit source that only has to
 * offer `next`, so it need not know whether hits come by document or by score. A query without
 * hits gets an iterator that ends at once.
 */
#include "engine/dbs/planner/fulltext_iterator.hpp"

#include <algorithm>

#include "engine/dbs/iterator.hpp"
#include "engine/idx/ft/search.hpp"

namespace engine::dbs {
namespace {

using Hit = std::optional<std::pair<sql::Thing, idx::DocId>>;

// The hits in doc id order.
struct ByDocId {
    idx::ft::HitsIterator hits;
    Result<Hit> next(kvs::Transaction& tx) { return hits.next(tx); }
};

// The hits in score order, scored at the first read.
struct ByScore {
    std::shared_ptr<idx::ft::FtEntry> entry;
    bool descending;
    idx::IdSet pending;
    std::optional<idx::ft::RankedHitsIterator> hits;
    bool scored = false;

    Result<Hit> next(kvs::Transaction& tx) {
        // `scored` is kept apart from `hits` because ranking may give no iterator: without the
        // flag the next read would rank again, with a `pending` set that has been emptied.
        if (!scored) {
            hits = QVR_TRY(entry->new_ranked_iterator(tx, pending, descending));
            pending = idx::IdSet{};
            scored = true;
        }
        if (!hits) return Hit();
        return hits->next(tx);
    }
};

template <typename Hits>
class FulltextIterator final : public IndexIterator {
  public:
    FulltextIterator(Hits hits, uint64_t count) : hits_(std::move(hits)), hits_left_(count) {}

    Result<std::vector<IndexEntryRecord>> next_batch(const sql::Context& ctx, kvs::Transaction& tx,
                                                     uint32_t max) override {
        std::vector<IndexEntryRecord> out;
        // Bounded by what is left: 30 hits and a `max` of 1000 reserve 30 places.
        out.reserve(std::min<uint64_t>(hits_left_, max));
        while (out.size() < max) {
            // A cancel is seen at every hit, a deadline every hundred.
            if (is_done(ctx, hits_left_ % 100 == 0)) break;
            auto hit = QVR_TRY(hits_.next(tx));
            // Ending early returns the hits gathered so far; an empty batch is what tells the
            // caller that nothing follows.
            if (!hit) break;
            out.push_back(IndexEntryRecord{
                std::make_shared<const sql::Thing>(std::move(hit->first)), nullptr, nullptr});
            --hits_left_;
        }
        return out;
    }

    // Advances the same source as `next_batch`, so hits counted here are not returned later.
    Result<uint64_t> next_count(const sql::Context& ctx, kvs::Transaction& tx,
                                uint32_t max) override {
        uint64_t n = 0;
        while (n < max) {
            if (is_done(ctx, hits_left_ % 100 == 0)) break;
            auto hit = QVR_TRY(hits_.next(tx));
            if (!hit) break;
            ++n;
            --hits_left_;
        }
        return n;
    }

  private:
    Hits hits_;
    // The hits not handed out yet; skipped documents without a record stay counted.
    uint64_t hits_left_;
};

// Yields nothing: no document holds every term.
class NoHits final : public IndexIterator {
  public:
    Result<std::vector<IndexEntryRecord>> next_batch(const sql::Context&, kvs::Transaction&,
                                                     uint32_t) override {
        return std::vector<IndexEntryRecord>{};
    }
    Result<uint64_t> next_count(const sql::Context&, kvs::Transaction&, uint32_t) override {
        return uint64_t{0};
    }
};

}  // namespace

std::unique_ptr<IndexIterator> make_fulltext_iterator(
    const std::shared_ptr<idx::ft::FtEntry>& entry, std::optional<bool> by_score) {
    if (by_score) {
        idx::IdSet hits = entry->hits();
        if (hits.empty()) return std::make_unique<NoHits>();
        // The size must be read before the set is moved into the source below.
        const uint64_t count = hits.size();
        return std::make_unique<FulltextIterator<ByScore>>(
            ByScore{entry, *by_score, std::move(hits), {}, false}, count);
    }
    auto hits = entry->new_hits_iterator();
    if (!hits) return std::make_unique<NoHits>();
    // Taken first here too, as the next statement moves the hits away.
    const uint64_t count = hits->size();
    return std::make_unique<FulltextIterator<ByDocId>>(ByDocId{std::move(*hits)}, count);
}

}  // namespace engine::dbs
