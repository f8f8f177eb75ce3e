#pragma once
// PlannedExecutor: what the planner leaves behind for one table of one statement: the plan's
// iterator entries and the nearest-neighbour conditions that no index serves. Immutable once
// the planner is attached, but for the candidate lists of those conditions, which fill during
// the statement's collection pass. MATCHES and KNN consult it record by record.

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/dbs/planner.hpp"
#include "engine/dbs/planner/knn_search.hpp"
#include "engine/dbs/planner/tree.hpp"

namespace engine::sql {
struct CursorDoc;
}

namespace engine::idx::ft {
class FtIndex;
class FtEntry;
}  // namespace engine::idx::ft

namespace engine::dbs {

// One MATCHES operand with its full-text index read for the statement.
struct FtMatchEntry {
    Shared<sql::Expression> exp;
    IndexOption option;
    // The operand's match reference; none for a MATCHES written without one.
    std::optional<uint8_t> reference;
    std::shared_ptr<idx::ft::FtEntry> entry;
    // The index is this executor's table's own: a record is looked up by its document id.
    // Otherwise (a record link's field) the record's value is analysed.
    bool local = true;
    // The reader's views of the records may lack some of what the index holds of them: each
    // record is matched, scored and highlighted by what its view holds, analysed as the index
    // analyses a record, with the index's own terms and statistics.
    bool on_view = false;
    // Set when the statement orders by this operand's score: its hits then come in that
    // order (descending when true).
    std::optional<bool> by_score;
};

// The record ids kept for one nearest-neighbour condition while its table is measured: the
// nearest records, with every record tied at the boundary distance while dropping them all would
// leave fewer than k. Distances are numbers in the engine's number order.
class KnnCandidateList {
  public:
    explicit KnnCandidateList(uint32_t k) : k_(k) {}
    // Whether a record at `distance` may still enter: fewer than k kept, or not farther than
    // the farthest kept one.
    bool check(const sql::Number& distance) const;
    // Keeps the record when `check` admits it; a record already kept is not counted again.
    void add(const sql::Number& distance, const sql::Thing& rid);
    // The record ids kept, as stored keys, with their distances: the k nearest and every
    // record tied with the farthest of them.
    std::map<std::string, sql::Number> kept() const;

  private:
    mutable std::mutex mu_;
    uint32_t k_;
    std::unordered_set<std::string> docs_;
    std::map<sql::Number, std::vector<std::string>> by_distance_;
};

struct BruteForceKnnEntry {
    sql::Idiom idiom;
    std::shared_ptr<KnnCandidateList> candidates;
    BruteForceKnn::Measure measure;
    bool gives_distance = false;  // BruteForceKnn::gives_distance
    // What a record must satisfy to be measured (knn_rests); none: every record is.
    std::optional<sql::Value> rest;
};

// The records that satisfy each brute-force condition, built after the collection pass.
class KnnBruteForceResults {
  public:
    void insert(std::string table, Shared<sql::Expression> exp,
                std::map<std::string, sql::Number> rids, bool gives_distance);
    bool contains(const sql::Expression& exp, const sql::Thing& rid) const;
    // The distance of `rid` in the `position`-th brute-force condition's results of its table
    // that gives its distances, if kept.
    std::optional<sql::Number> distance(const sql::Thing& rid, uint64_t position) const;

  private:
    struct Entry {
        std::string table;
        Shared<sql::Expression> exp;
        std::map<std::string, sql::Number> rids;
        bool gives_distance;
    };
    std::vector<Entry> entries_;
};

class PlannedExecutor final : public QueryExecutor {
  public:
    // A measured record counts towards the k nearest of a condition only when it satisfies
    // the condition's rest in `rests`.
    PlannedExecutor(std::string table, const SharedNodeMap<sql::Expression, BruteForceKnn>& knn,
                    const KnnRests& rests = {});

    const std::string& table() const { return table_; }
    // Appends an entry; its position is its reference.
    IteratorRef add_entry(IteratorEntry entry);
    const std::vector<IteratorEntry>& entries() const { return entries_; }

    // The iterator of an entry (iterator_factory.cpp); none for a reference beyond the
    // entries or an operator its index does not serve.
    Result<std::unique_ptr<IndexIterator>> new_iterator(const sql::Options& opt,
                                                        IteratorRef ref) const override;
    Result<std::unique_ptr<IndexIterator>> new_index_iterator(const sql::Options& opt,
                                                              IteratorRef ref,
                                                              const IndexOption& option) const;
    // The first column of `ix` holds no regex: lookups of texts there look for none. Kept for
    // a few indexes, inline; past them lookups look.
    void no_first_column_regexes(const IndexRef& ix) {
        if (regex_free_count_ < regex_free_.size())
            regex_free_[regex_free_count_++] = {ix.list.get(), ix.pos};
    }
    bool first_column_regex_free(const IndexRef& ix) const {
        for (uint8_t i = 0; i < regex_free_count_; ++i)
            if (regex_free_[i].first == ix.list.get() && regex_free_[i].second == ix.pos)
                return true;
        return false;
    }
    // Whether the option's index (and those of a join's remote options) is read by entry
    // iterators; full-text and vector indexes are not, and their tables are scanned.
    static bool has_iterator(const IndexOption& option);
    bool covers_condition(IteratorRef ref, const sql::Value& cond) const override;
    // Whether the entry of `ref` was made for `exp`.
    bool is_iterator_expression(IteratorRef ref, const sql::Expression& exp) const;

    // Prepares the operand of a MATCHES option over a full-text index: its index opened for
    // reading (once per index), its query analysed and its terms' documents read; judged on
    // the records' views when `on_view` (FtMatchEntry::on_view).
    // `DuplicatedMatchRef` when another operand has the same match reference.
    Status add_ft_entry(const sql::Context& ctx, const sql::Options& opt, std::string_view ns,
                        std::string_view db, Shared<sql::Expression> exp, const IndexOption& option,
                        bool on_view);
    // MATCHES for a record of this table, given the operator's evaluated operands; fails when
    // no full-text entry serves `exp`.
    Result<bool> matches(const sql::Context& ctx, const sql::Options& opt,
                         const sql::Expression& exp, const sql::Thing& rid, const sql::Value& l,
                         const sql::Value& r) const;
    // The operand whose match reference is `reference`: a number, taken by the low 8 bits of
    // its integer value (a Float truncated and saturated, NaN as 0; a Decimal truncated, 0 when
    // it exceeds 64 bits). None for any other value or a reference no operand carries.
    const FtMatchEntry* ft_entry(const sql::Value& reference) const;
    // The hits of the MATCHES operand `exp` come in the order of its score.
    void order_by_score(const sql::Expression& exp, bool descending);
    // KNN for a record: measured outside the Iterate stage, else looked up in the results.
    Result<bool> knn(const sql::Context& ctx, const sql::Options& opt, const sql::Thing& rid,
                     const sql::CursorDoc& doc, const sql::Expression& exp,
                     const IterationStage* stage) const;
    // Whether some condition of this table is answered by measuring its records.
    bool measures() const { return !bruteforce_knn_.empty(); }
    // The collection pass for one record: it is measured for every brute-force condition whose
    // rest it satisfies, wherever the condition stands in the WHERE clause (an OR whose other
    // side holds, a NOT, a comparison of its truth).
    Status collect_knn(const sql::Context& ctx, const sql::Options& opt, const sql::Thing& rid,
                       const sql::CursorDoc& doc) const;
    // The kept records of every brute-force condition of this table.
    void collect_knn_results(KnnBruteForceResults& out) const;

    // A condition measured record by record, counted among the records that satisfy `rest`.
    void add_brute_force(Shared<sql::Expression> exp, const BruteForceKnn& bf,
                         std::optional<sql::Value> rest);
    // Whether every record the rest of each brute-force condition lets through satisfies `exp`.
    bool rests_imply(const sql::Expression& exp) const;
    bool measures(const sql::Expression& exp) const {
        return bruteforce_knn_.contains(
            std::shared_ptr<const sql::Expression>(std::shared_ptr<void>(), &exp));
    }

    // The records an index search found for `exp`, searched while the executor was built.
    void add_index_knn(Shared<sql::Expression> exp, std::shared_ptr<const KnnResultList> list);
    const KnnResultList* index_knn(const sql::Expression& exp) const;

  private:
    // Whether the record passed the entry's rest and was measured.
    Result<bool> measure_knn(const sql::Context& ctx, const sql::Options& opt,
                             const sql::Thing& rid, const sql::CursorDoc& doc,
                             const BruteForceKnnEntry& entry) const;
    std::unique_ptr<IndexIterator> with_regex_matches(IteratorRef ref, std::string_view ns,
                                                      std::string_view db, const IndexRef& ix,
                                                      std::span<const sql::Value> members,
                                                      std::unique_ptr<IndexIterator> it) const;

    std::string table_;
    std::vector<IteratorEntry> entries_;
    std::array<std::pair<const IndexList*, uint32_t>, 8> regex_free_{};
    uint8_t regex_free_count_ = 0;
    SharedNodeMap<sql::Expression, BruteForceKnnEntry> bruteforce_knn_;
    std::vector<std::pair<Shared<sql::Expression>, std::shared_ptr<const KnnResultList>>>
        index_knn_;
    std::vector<FtMatchEntry> ft_entries_;
    std::map<std::string, std::shared_ptr<idx::ft::FtIndex>, std::less<>> ft_indexes_;
};

// The match reference a number stands for, as `PlannedExecutor::ft_entry` reads it.
std::optional<uint8_t> match_reference(const sql::Value& v);

// The distance of two vectors as the vector built-ins give it (Hamming an Int); `InvalidArguments`
// naming the measure when their lengths differ.
Result<sql::Number> vector_distance(const sql::Distance& d, const std::vector<sql::Number>& a,
                                    const std::vector<sql::Number>& b);

// Where a MATCHES or KNN operator finds its executor: the statement's planner, the executor of
// the record being processed, the iterator the record came from and the iteration stage.
class StatementPlanner;
struct OperatorScope {
    const StatementPlanner* planner = nullptr;
    const PlannedExecutor* current = nullptr;
    std::optional<IteratorRef> ref;
    const IterationStage* stage = nullptr;
};

// MATCHES, KNN and ANN with both operands evaluated: false without a record or an executor,
// true for a record that this operator's own iterator produced.
Result<sql::Value> index_operator(const sql::Expression& exp, const sql::Value& l,
                                  const sql::Value& r, const sql::Context& ctx,
                                  const sql::Options& opt, const sql::CursorDoc* doc,
                                  const OperatorScope& scope);

}  // namespace engine::dbs
