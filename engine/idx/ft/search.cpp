/*
 * Turns a query string into the documents that hold all its terms, and scores them with BM25.
 * Making an entry analyses the query, reads each term's document set once and copies the index
 * totals into the scorer; later calls start from those and go back to the index for lengths,
 * frequencies and record keys. Hits come out in doc id order or, through a heap, in score order.
 * Both iterators resolve a doc id to its record only when it is about to be handed out, and skip
 * ids that have none left.
 */
#include "engine/idx/ft/search.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/revision/value.hpp"

namespace engine::idx::ft {

// The idf falls as a term gets more common: with 10 documents, a term in 2 of them gives ln(8.5 /
// 2.5), about 1.22, and one in 8 gives about -1.22. When `n_docs` exceeds `doc_count` the quotient
// is negative and its logarithm NaN.
float Bm25Scorer::weight(uint64_t n_docs) const {
    float n = static_cast<float>(n_docs);
    float idf = std::log(((doc_count - n) + 0.5f) / (n + 0.5f));
    // A NaN idf stays NaN through every later step.
    return idf * (k1 + 1.0f);
}

// Needs `tf_u` of at least 1, as the logarithm of 0 is minus infinity. One occurrence in a
// document of average length makes the denominator k1 + 1, which cancels that factor in the weight
// and leaves the bare idf. Longer documents score closer to zero: with k1 1.2 and b 0.75, twice
// the average length raises the denominator from 2.2 to 3.1.
float Bm25Scorer::score_with(float weight, uint64_t tf_u, uint64_t dl_u) const {
    float tf = static_cast<float>(tf_u);
    float dl = static_cast<float>(dl_u);
    float num = weight * (std::log(tf) + 1.0f);
    float den = k1 * ((dl / avg_doc_length) * b + (1.0f - b)) + 1.0f;
    return num / den;
}

float Bm25Scorer::term_score(uint64_t n_docs, uint64_t tf, uint64_t dl) const {
    return score_with(weight(n_docs), tf, dl);
}

Result<std::shared_ptr<FtEntry>> FtEntry::make(kvs::Transaction& tx, std::shared_ptr<FtIndex> ix,
                                               std::string query, const AnalyzerFunction* fn) {
    auto e = std::make_shared<FtEntry>();
    {
        // Held for the whole analysis, since the lookup reads the dictionary through a reference,
        // and released before the document sets are read.
        std::shared_lock lock(ix->terms().mutex);
        Terms& terms = ix->terms().value;
        TermLookup lookup = [&](std::string_view t) { return terms.get_term_id(tx, t); };
        e->query_ = QVR_TRY(ix->analyzer().extract_querying_terms(lookup, std::move(query), fn));
    }
    for (const auto& q : e->query_.list) {
        if (!q) {
            // The empty slot keeps `docs_` in step with the query's list, and is what makes `hits`
            // and `matches` come out empty for the whole query.
            e->docs_.emplace_back(std::nullopt);
            continue;
        }
        std::optional<IdSet> docs = QVR_TRY(ix->term_docs().get_docs(tx, q->term_id));
        e->docs_.emplace_back(TermDocsEntry{q->term_id, docs ? std::move(*docs) : IdSet{}});
    }
    // The totals are copied, so every score this entry gives rests on the same average length and
    // document count.
    if (const auto& bm = ix->bm25()) {
        const State& st = ix->state();
        float total = static_cast<float>(st.total_doc_lengths);
        float count = static_cast<float>(st.doc_count);
        e->scorer_ = Bm25Scorer{total / count, count, bm->k1, bm->b};
    }
    // Moved last, because the steps above still read through `ix`, which is null afterwards.
    e->ix_ = std::move(ix);
    return e;
}

// Intersects the sets of all terms: {1, 3, 5} and {3, 5, 9} leave {3, 5}. A query without terms
// has no hits, rather than every document.
IdSet FtEntry::hits() const {
    if (docs_.empty() || !docs_.front()) return IdSet{};
    IdSet hits = docs_.front()->docs;
    for (size_t i = 1; i < docs_.size(); ++i) {
        if (!docs_[i]) return IdSet{};
        hits.intersect(docs_[i]->docs);
    }
    return hits;
}

std::optional<HitsIterator> FtEntry::new_hits_iterator() const {
    IdSet hits = this->hits();
    if (hits.empty()) return std::nullopt;
    return HitsIterator(ix_, std::move(hits));
}

Result<std::optional<RankedHitsIterator>> FtEntry::new_ranked_iterator(kvs::Transaction& tx,
                                                                       bool descending) const {
    return new_ranked_iterator(tx, hits(), descending);
}

// `hits` must be what this entry's `hits` gave. A non-empty result means that no slot of `docs_`
// is empty, and the setup of the walks relies on that when it dereferences each one unchecked.
Result<std::optional<RankedHitsIterator>> FtEntry::new_ranked_iterator(kvs::Transaction& tx,
                                                                       const IdSet& hits,
                                                                       bool descending) const {
    if (hits.empty()) return std::optional<RankedHitsIterator>();
    std::vector<std::pair<float, DocId>> scored;
    scored.reserve(hits.size());
    // Both locks span the whole loop, not single lookups, because the finger and the walks carry
    // positions in the trees from one document to the next.
    std::shared_lock ll(ix_->doc_lengths().mutex);
    std::shared_lock pl(ix_->postings().mutex);
    // The hits ascend, and so do their keys in the lengths tree and in each term's postings:
    // each lookup starts from the leaf the one before it ended in.
    // Every term is in every hit, so each hit's score is the sum over all terms, and a term's
    // weight is worked out once.
    PlainTree::Finger length_finger;
    std::vector<Postings::TermWalk> walks;
    std::vector<float> weights;
    if (scorer_) {
        walks.reserve(docs_.size());
        weights.reserve(docs_.size());
        for (const auto& d : docs_) {
            walks.push_back(ix_->postings().value.walk(d->term));
            weights.push_back(scorer_->weight(d->docs.size()));
        }
    }
    Postings& postings = ix_->postings().value;
    for (DocId doc : hits) {
        float s = 0.0f;
        if (scorer_) {
            std::optional<uint64_t> dl =
                QVR_TRY(ix_->doc_lengths().value.get_doc_length(tx, doc, length_finger));
            for (size_t i = 0; i < walks.size(); ++i) {
                std::optional<uint64_t> tf =
                    QVR_TRY(postings.get_term_frequency(tx, doc, walks[i]));
                // A missing frequency adds nothing and a missing length counts as 0. Without a
                // scorer every hit keeps the score 0, so the ranking falls back to doc id order.
                if (tf) s += scorer_->score_with(weights[i], *tf, dl.value_or(0));
            }
        }
        scored.emplace_back(s, doc);
    }
    return std::optional<RankedHitsIterator>(
        RankedHitsIterator(ix_, std::move(scored), descending));
}

bool FtEntry::matches(DocId doc) const {
    // Without this check the loop would have nothing to refuse and an empty query would match
    // every document.
    if (docs_.empty()) return false;
    for (const auto& d : docs_)
        if (!d || !d->docs.contains(doc)) return false;
    return true;
}

Result<bool> FtEntry::matches_value(kvs::Transaction& tx, const sql::Value& v,
                                    const AnalyzerFunction* fn) const {
    // Settled before the value is analysed. An empty set is a subset of anything, so the
    // comparison below would accept every value for a query without terms.
    if (query_.set.ids.empty() || query_.set.has_unknown_terms) return false;
    TermsSet found;
    {
        std::shared_lock lock(ix_->terms().mutex);
        Terms& terms = ix_->terms().value;
        TermLookup lookup = [&](std::string_view t) { return terms.get_term_id(tx, t); };
        found = QVR_TRY(ix_->analyzer().extract_indexing_terms(lookup, v, fn));
    }
    return TermsSet::is_subset(query_.set, found);
}

Result<float> FtEntry::score(kvs::Transaction& tx, DocId doc) const {
    if (!scorer_) return 0.0f;
    std::optional<uint64_t> dl;
    {
        // The lengths lock is dropped before the postings lock is taken, so the two are not held
        // together here.
        std::shared_lock ll(ix_->doc_lengths().mutex);
        dl = QVR_TRY(ix_->doc_lengths().value.get_doc_length(tx, doc));
    }
    std::shared_lock pl(ix_->postings().mutex);
    return score_with_length(tx, doc, dl.value_or(0));
}

// The caller must hold the postings lock and have checked that there is a scorer. A document that
// holds only some of the terms gets the sum over those.
Result<float> FtEntry::score_with_length(kvs::Transaction& tx, DocId doc, uint64_t dl) const {
    float sum = 0.0f;
    for (size_t i = 0; i < docs_.size(); ++i) {
        const auto& d = docs_[i];
        if (!d || !d->docs.contains(doc)) continue;
        Postings& postings = ix_->postings().value;
        std::optional<uint64_t> tf = QVR_TRY(postings.get_term_frequency(tx, d->term, doc));
        if (!tf) continue;
        sum += scorer_->term_score(d->docs.size(), *tf, dl);
    }
    return sum;
}

Result<ValueTerms> FtEntry::value_terms(kvs::Transaction& tx, const sql::Value& v,
                                        const AnalyzerFunction* fn) const {
    std::vector<Tokens> lists;
    QVR_CHECK(ix_->analyzer().analyze_value(v, FilteringStage::Indexing, lists, fn));
    ValueTerms out;
    std::shared_lock lock(ix_->terms().mutex);
    Terms& terms = ix_->terms().value;
    // Numbered and measured as FtIndex::index_document numbers and measures a record's texts.
    for (uint32_t li = 0; li < lists.size(); ++li) {
        const Tokens& toks = lists[li];
        for (const TextToken& t : toks.list) {
            // Counts each token, known to the index or not: three tokens of which one is unknown
            // give length 3, with occurrences for the other two at most.
            ++out.length;
            const std::optional<uint64_t> id =
                QVR_TRY(terms.get_term_id(tx, QVR_TRY(t.term(toks.text))));
            if (id)
                out.occurrences[*id].push_back(Offset{li, t.char_start, t.term_start, t.char_end});
        }
    }
    return out;
}

// A term's frequency is its number of offsets, while its document count still comes from the
// index's set.
float FtEntry::score_of(const ValueTerms& terms) const {
    if (!scorer_) return 0.0f;
    float sum = 0.0f;
    for (const auto& d : docs_) {
        if (!d) continue;
        const auto it = terms.occurrences.find(d->term);
        if (it == terms.occurrences.end()) continue;
        sum += scorer_->term_score(d->docs.size(), it->second.size(), terms.length);
    }
    return sum;
}

Result<std::optional<DocId>> FtEntry::lookup_doc_id(kvs::Transaction& tx,
                                                    const sql::Thing& rid) const {
    std::string rk = QVR_TRY(FtIndex::record_key(rid));
    std::shared_lock l(ix_->doc_ids().mutex);
    return ix_->doc_ids().value.lookup_doc_id(tx, rk);
}

namespace {

using Hit = std::optional<std::pair<sql::Thing, DocId>>;

// The hit of `doc` when its record is still indexed, else none.
Result<Hit> hit_of(kvs::Transaction& tx, FtIndex& ix, DocId doc) {
    // Filled under the lock but decoded after it is released, which works because the key is an
    // owned string.
    std::optional<std::string> rk;
    {
        std::shared_lock l(ix.doc_ids().mutex);
        rk = QVR_TRY(ix.doc_ids().value.record_key(tx, doc));
    }
    if (!rk) return Hit();
    sql::Thing t = QVR_TRY(revision::from_bytes<sql::Thing>(as_bytes(*rk)));
    return Hit(std::pair<sql::Thing, DocId>(std::move(t), doc));
}

}  // namespace

// Building the heap is linear and each hit taken costs a logarithmic step, so a caller that stops
// early does not pay for a full sort.
RankedHitsIterator::RankedHitsIterator(std::shared_ptr<FtIndex> ix,
                                       std::vector<std::pair<float, DocId>> scored, bool descending)
    : ix_(std::move(ix)), heap_(std::move(scored)), descending_(descending) {
    // The heap's top is its greatest element: "comes later" is the heap's less.
    std::make_heap(heap_.begin(), heap_.end(),
                   [this](const auto& a, const auto& b) { return before(b, a); });
}

bool RankedHitsIterator::before(const std::pair<float, DocId>& a,
                                const std::pair<float, DocId>& b) const {
    // No hit scores NaN (its index holds documents); were one to, it would rank last.
    const bool na = std::isnan(a.first), nb = std::isnan(b.first);
    // Plain comparisons with NaN are all false, which would break the strict ordering a heap
    // needs. If only `a` is NaN this gives false, if only `b` is, true.
    if (na || nb) return na != nb ? nb : a.second < b.second;
    // Descending, (1.5, doc 7), (2.0, doc 9) and (1.5, doc 3) come out as docs 9, 3, 7.
    if (a.first != b.first) return descending_ ? a.first > b.first : a.first < b.first;
    return a.second < b.second;
}

Result<std::optional<std::pair<sql::Thing, DocId>>> RankedHitsIterator::next(kvs::Transaction& tx) {
    // Must order exactly as the constructor's comparison does, or the heap property is lost.
    auto later = [this](const auto& a, const auto& b) { return before(b, a); };
    while (!heap_.empty()) {
        std::pop_heap(heap_.begin(), heap_.end(), later);
        const DocId doc = heap_.back().second;
        heap_.pop_back();
        Hit hit = QVR_TRY(hit_of(tx, *ix_, doc));
        if (hit) return hit;
    }
    return Hit();
}

Result<std::optional<std::pair<sql::Thing, DocId>>> HitsIterator::next(kvs::Transaction& tx) {
    while (pos_ < hits_.size()) {
        // The position moves on before the result is known, so a skipped or failed hit is not
        // tried again.
        Hit hit = QVR_TRY(hit_of(tx, *ix_, hits_.ids()[pos_++]));
        if (hit) return hit;
    }
    return Hit();
}

}  // namespace engine::idx::ft
