#pragma once
// A full-text index opened in a transaction: its analyzer, its totals, and its four trees
// (document ids, document lengths, postings, terms) with the term documents and offsets.
//
// Opened for writing, it is the transaction's one writer of the index: every later opening
// for writing in the transaction gets it again, and it keeps the changed tree nodes and term
// documents in memory, writing each once when it is finished, which happens before the
// transaction commits at the latest. Opening the index for reading in the transaction
// finishes its writer first, so reads see every write before them. A writer whose index was
// removed or rebuilt meanwhile (its totals changed under it) writes nothing.
//
// The writer follows the transaction's savepoints: a rollback to one takes the writer's totals,
// trees and term documents back to what they were when it was set, finished or not since (the
// rollback takes back what finishing wrote too); a writer opened after it is dropped.
//
// Opened for reading it serves statistics, lookups, scores and highlights.

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/idx/ft/analyzer/analyzer.hpp"
#include "engine/idx/ft/ft_state.hpp"
#include "engine/idx/ft/postings.hpp"
#include "engine/kvs/savepoints.hpp"

namespace engine::idx::ft {

struct FtStatistics {
    trees::BTreeStatistics doc_ids, doc_lengths, postings, terms;
    sql::Value to_value() const;
};

struct Bm25Params {
    float k1;
    float b;
};

class FtIndex final : public kvs::SavepointFollower {
  public:
    static Result<std::shared_ptr<FtIndex>> open(kvs::Transaction& tx, IndexStores& stores,
                                                 std::string_view ns, std::string_view db,
                                                 const key::index::IndexKeyBase& base,
                                                 const sql::SearchParams& params,
                                                 trees::StoreMode mode);

    Status index_document(kvs::Transaction& tx, const sql::Thing& rid,
                          const std::vector<sql::Value>& values, const AnalyzerFunction* fn);
    Status remove_document(kvs::Transaction& tx, const sql::Thing& rid);
    // Writes what the writer holds back; nothing when it is no writer or its index went.
    Status finish(kvs::Transaction& tx);
    Result<FtStatistics> statistics(kvs::Transaction& tx);

    const Analyzer& analyzer() const { return analyzer_; }
    const State& state() const { return state_; }
    bool highlighting() const { return highlighting_; }
    const std::optional<Bm25Params>& bm25() const { return bm25_; }
    const key::index::IndexKeyBase& base() const { return base_; }

    // The parts, each behind its own lock; the query side takes read locks one at a time.
    template <typename T>
    struct Locked {
        std::shared_mutex mutex;
        T value;
    };
    Locked<DocIds>& doc_ids() { return *doc_ids_; }
    Locked<DocLengths>& doc_lengths() { return *doc_lengths_; }
    Locked<Postings>& postings() { return *postings_; }
    Locked<Terms>& terms() { return *terms_; }
    TermDocs& term_docs() { return term_docs_; }
    Offsets& offsets() { return offsets_; }

    // The stored form of a record id, as the document ids key records.
    static Result<std::string> record_key(const sql::Thing& rid);

    void savepoint_set() override;
    void savepoint_rolled_back() override;
    void savepoint_released() override;
    void savepoint_abandoned() override;

  private:
    FtIndex(Analyzer az, key::index::IndexKeyBase base, DocIds d, DocLengths l, Postings p, Terms t,
            IdKeys term_docs, IdKeys term_lists);
    // Registers the index as the transaction's writer of it.
    static void hold_back(kvs::Transaction& tx, const std::shared_ptr<FtIndex>& ix);
    Status check_writable() const;
    Status write_state(kvs::Transaction& tx);
    Status note_state(kvs::Transaction& tx);
    Status finish_locked(kvs::Transaction& tx);

    Analyzer analyzer_;
    bool highlighting_ = false;
    key::Key state_key_;
    key::index::IndexKeyBase base_;
    std::optional<Bm25Params> bm25_;
    State state_;
    std::unique_ptr<Locked<DocIds>> doc_ids_;
    std::unique_ptr<Locked<DocLengths>> doc_lengths_;
    std::unique_ptr<Locked<Postings>> postings_;
    std::unique_ptr<Locked<Terms>> terms_;
    TermDocs term_docs_;
    // The datastore's committed term document sets, for a writer.
    std::shared_ptr<TermDocsCaches> term_docs_caches_;
    // Each document's key to the list of its terms.
    IdKeys term_lists_;
    Offsets offsets_;
    // Serialises whole-document changes, finishing and savepoints. Recursive: an analyzer's
    // function runs inside `index_document`, and a statement it runs may set, release or roll
    // back a savepoint, which this writer follows.
    std::recursive_mutex write_mutex_;
    // Whether this is the transaction's writer, with changes not yet written.
    bool held_back_ = false;
    // The stored totals as this index last read or wrote them: a writer finds out from them
    // whether its index is still the one it opened.
    std::optional<std::string> stored_state_;
    // The transaction's catalogue generation when the stored totals were last found to be
    // `stored_state_`: until it moves on, nothing else can have changed them.
    static constexpr uint64_t kNeverChecked = UINT64_MAX;
    uint64_t state_checked_at_ = kNeverChecked;
    // Whether the writer has stored its totals: it has changed the index.
    bool state_written_ = false;
    // The fields above as they were when each open savepoint was set.
    struct Mark {
        State state;
        bool held_back;
        std::optional<std::string> stored_state;
        bool state_written;
    };
    std::vector<Mark> marks_;
};

}  // namespace engine::idx::ft
