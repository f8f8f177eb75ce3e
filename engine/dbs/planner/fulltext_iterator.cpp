#include "engine/dbs/planner/fulltext_iterator.hpp"

#include "engine/idx/ft/search.hpp"

namespace engine::dbs {
namespace {

class FulltextIterator final : public IndexIterator {
  public:
    explicit FulltextIterator(idx::ft::HitsIterator hits) : hits_(std::move(hits)) {}

    Result<std::vector<IndexEntryRecord>> next_batch(const sql::Context&, kvs::Transaction& tx,
                                                     uint32_t max) override {
        std::vector<IndexEntryRecord> out;
        while (out.size() < max) {
            auto hit = QVR_TRY(hits_.next(tx));
            if (!hit) break;
            out.push_back(IndexEntryRecord{
                std::make_shared<const sql::Thing>(std::move(hit->first)), nullptr, nullptr});
        }
        return out;
    }

    Result<uint64_t> next_count(const sql::Context&, kvs::Transaction& tx, uint32_t max) override {
        uint64_t n = 0;
        while (n < max) {
            auto hit = QVR_TRY(hits_.next(tx));
            if (!hit) break;
            ++n;
        }
        return n;
    }

  private:
    idx::ft::HitsIterator hits_;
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
    const std::shared_ptr<idx::ft::FtEntry>& entry) {
    auto hits = entry->new_hits_iterator();
    if (!hits) return std::make_unique<NoHits>();
    return std::make_unique<FulltextIterator>(std::move(*hits));
}

}  // namespace engine::dbs
