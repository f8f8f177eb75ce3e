#pragma once
// One prepared MATCHES operand over an opened index: the analysed query terms, the documents
// of each term as read once, and the BM25 scorer when the index scores with it. Hits are the
// documents that hold every query term, in ascending doc id order.

#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "engine/idx/ft/ft_index.hpp"

namespace engine::idx::ft {

struct TermDocsEntry {
    TermId term;
    IdSet docs;
};
// One entry per query token: none for a term the dictionary lacks.
using TermsDocs = std::vector<std::optional<TermDocsEntry>>;

struct Bm25Scorer {
    float avg_doc_length;
    float doc_count;
    float k1;
    float b;

    // The score of one term; every step in 32-bit arithmetic.
    float term_score(uint64_t n, uint64_t tf, uint64_t dl) const;
    // The same score in two steps, the first of them the same for every document of a term in
    // `n` documents: term_score(n, tf, dl) == score_with(weight(n), tf, dl).
    float weight(uint64_t n) const;
    float score_with(float weight, uint64_t tf, uint64_t dl) const;
};

class HitsIterator {
  public:
    HitsIterator(std::shared_ptr<FtIndex> ix, IdSet hits)
        : ix_(std::move(ix)), hits_(std::move(hits)) {}
    // How many hits it started with.
    uint64_t size() const noexcept { return hits_.size(); }
    // The next hit whose record is still indexed.
    Result<std::optional<std::pair<sql::Thing, DocId>>> next(kvs::Transaction& tx);

  private:
    std::shared_ptr<FtIndex> ix_;
    IdSet hits_;
    size_t pos_ = 0;
};

// The hits with their scores, best first: ties (and every hit of an index without a scorer)
// in ascending doc id order, as a stable sort of the hits by score would leave them.
class RankedHitsIterator {
  public:
    RankedHitsIterator(std::shared_ptr<FtIndex> ix, std::vector<std::pair<float, DocId>> scored,
                       bool descending);
    // The next hit whose record is still indexed.
    Result<std::optional<std::pair<sql::Thing, DocId>>> next(kvs::Transaction& tx);

  private:
    bool before(const std::pair<float, DocId>& a, const std::pair<float, DocId>& b) const;
    std::shared_ptr<FtIndex> ix_;
    // A heap whose top is the next hit.
    std::vector<std::pair<float, DocId>> heap_;
    bool descending_;
};

// What one value holds of an index's terms, analysed as the index analyses a record's value:
// its length in tokens, and where each term the index knows stands in it.
struct ValueTerms {
    uint64_t length = 0;
    std::unordered_map<TermId, std::vector<Offset>> occurrences;
};

class FtEntry {
  public:
    static Result<std::shared_ptr<FtEntry>> make(kvs::Transaction& tx, std::shared_ptr<FtIndex> ix,
                                                 std::string query, const AnalyzerFunction* fn);

    const QueryTerms& query() const { return query_; }
    const TermsDocs& terms_docs() const { return docs_; }
    const std::optional<Bm25Scorer>& scorer() const { return scorer_; }
    const std::shared_ptr<FtIndex>& index() const { return ix_; }

    // The documents that hold every query term.
    IdSet hits() const;
    // None when no document can match.
    std::optional<HitsIterator> new_hits_iterator() const;
    // The hits in score order (highest first when `descending`), each scored once here.
    Result<std::optional<RankedHitsIterator>> new_ranked_iterator(kvs::Transaction& tx,
                                                                  bool descending) const;
    // The same for hits worked out before.
    Result<std::optional<RankedHitsIterator>> new_ranked_iterator(kvs::Transaction& tx,
                                                                  const IdSet& hits,
                                                                  bool descending) const;
    // Whether the document holds every query term.
    bool matches(DocId doc) const;
    // Whether the terms of `v`, analysed as for indexing, hold every query term: for a value
    // the index does not hold (a linked record's field). False when a query term is unknown to
    // the index or the query has none.
    Result<bool> matches_value(kvs::Transaction& tx, const sql::Value& v,
                               const AnalyzerFunction* fn) const;
    Result<float> score(kvs::Transaction& tx, DocId doc) const;
    // For a value the index may hold otherwise (a record as a reader may see it): its terms,
    // and the score a document holding just them gets, equal to `score` for the document the
    // index holds of an equal value.
    Result<ValueTerms> value_terms(kvs::Transaction& tx, const sql::Value& v,
                                   const AnalyzerFunction* fn) const;
    float score_of(const ValueTerms& terms) const;
    Result<std::optional<DocId>> lookup_doc_id(kvs::Transaction& tx, const sql::Thing& rid) const;

  private:
    // The document's score, its length given; with one walk per query term when documents
    // come in ascending order.
    Result<float> score_with_length(kvs::Transaction& tx, DocId doc, uint64_t dl) const;

    std::shared_ptr<FtIndex> ix_;
    QueryTerms query_;
    TermsDocs docs_;
    std::optional<Bm25Scorer> scorer_;
};

}  // namespace engine::idx::ft
