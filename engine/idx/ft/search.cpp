#include "engine/idx/ft/search.hpp"

#include <cmath>
#include <mutex>

#include "engine/revision/value.hpp"

namespace engine::idx::ft {

float Bm25Scorer::term_score(uint64_t n_docs, uint64_t tf_u, uint64_t dl_u) const {
    float n = static_cast<float>(n_docs);
    float tf = static_cast<float>(tf_u);
    float dl = static_cast<float>(dl_u);
    float idf = std::log(((doc_count - n) + 0.5f) / (n + 0.5f));
    if (std::isnan(idf)) return idf;
    float num = (idf * (k1 + 1.0f)) * (std::log(tf) + 1.0f);
    float den = k1 * ((dl / avg_doc_length) * b + (1.0f - b)) + 1.0f;
    return num / den;
}

Result<std::shared_ptr<FtEntry>> FtEntry::make(kvs::Transaction& tx, std::shared_ptr<FtIndex> ix,
                                               std::string query, const AnalyzerFunction* fn) {
    auto e = std::make_shared<FtEntry>();
    {
        std::shared_lock lock(ix->terms().mutex);
        Terms& terms = ix->terms().value;
        TermLookup lookup = [&](std::string_view t) { return terms.get_term_id(tx, t); };
        e->query_ = QVR_TRY(ix->analyzer().extract_querying_terms(lookup, std::move(query), fn));
    }
    for (const auto& q : e->query_.list) {
        if (!q) {
            e->docs_.emplace_back(std::nullopt);
            continue;
        }
        std::optional<IdSet> docs = QVR_TRY(ix->term_docs().get_docs(tx, q->term_id));
        e->docs_.emplace_back(TermDocsEntry{q->term_id, docs ? std::move(*docs) : IdSet{}});
    }
    if (const auto& bm = ix->bm25()) {
        const State& st = ix->state();
        float total = static_cast<float>(st.total_doc_lengths);
        float count = static_cast<float>(st.doc_count);
        e->scorer_ = Bm25Scorer{total / count, count, bm->k1, bm->b};
    }
    e->ix_ = std::move(ix);
    return e;
}

std::optional<HitsIterator> FtEntry::new_hits_iterator() const {
    if (docs_.empty() || !docs_.front()) return std::nullopt;
    IdSet hits = docs_.front()->docs;
    for (size_t i = 1; i < docs_.size(); ++i) {
        if (!docs_[i]) return std::nullopt;
        hits.intersect(docs_[i]->docs);
    }
    if (hits.empty()) return std::nullopt;
    return HitsIterator(ix_, std::move(hits));
}

bool FtEntry::matches(DocId doc) const {
    if (docs_.empty()) return false;
    for (const auto& d : docs_)
        if (!d || !d->docs.contains(doc)) return false;
    return true;
}

Result<float> FtEntry::score(kvs::Transaction& tx, DocId doc) const {
    float sum = 0.0f;
    if (!scorer_) return sum;
    std::shared_lock pl(ix_->postings().mutex);
    for (const auto& d : docs_) {
        if (!d || !d->docs.contains(doc)) continue;
        std::optional<uint64_t> tf =
            QVR_TRY(ix_->postings().value.get_term_frequency(tx, d->term, doc));
        if (!tf) continue;
        std::optional<uint64_t> dl;
        {
            std::shared_lock ll(ix_->doc_lengths().mutex);
            dl = QVR_TRY(ix_->doc_lengths().value.get_doc_length(tx, doc));
        }
        sum += scorer_->term_score(d->docs.size(), *tf, dl.value_or(0));
    }
    return sum;
}

Result<std::optional<DocId>> FtEntry::lookup_doc_id(kvs::Transaction& tx,
                                                    const sql::Thing& rid) const {
    std::string rk = QVR_TRY(FtIndex::record_key(rid));
    std::shared_lock l(ix_->doc_ids().mutex);
    return ix_->doc_ids().value.lookup_doc_id(tx, rk);
}

Result<std::optional<std::pair<sql::Thing, DocId>>> HitsIterator::next(kvs::Transaction& tx) {
    std::shared_lock l(ix_->doc_ids().mutex);
    while (pos_ < hits_.size()) {
        DocId doc = hits_.ids()[pos_++];
        std::optional<std::string> rk = QVR_TRY(ix_->doc_ids().value.record_key(tx, doc));
        if (!rk) continue;
        l.unlock();
        sql::Thing t = QVR_TRY(revision::from_bytes<sql::Thing>(as_bytes(*rk)));
        return std::optional<std::pair<sql::Thing, DocId>>(
            std::pair<sql::Thing, DocId>(std::move(t), doc));
    }
    return std::optional<std::pair<sql::Thing, DocId>>();
}

}  // namespace engine::idx::ft
