#pragma once
// The gates between the writers of a table's records and the statements that index the table
// from their own snapshot. An index built inside a transaction reads the records that
// transaction's snapshot holds, while writers beside it read the table's indexes from theirs,
// where the uncommitted definition is absent; the two share no key, so the store's conflict
// check passes both. The gate makes them meet at commit: a build whose snapshot misses a commit
// that wrote a record of the table is refused (TxRetryable), and so is a writer whose snapshot
// misses a committed build or definition of one of the table's indexes.
//
// Writers commit under the gate shared, so they never wait for one another; a build or a
// definition commits under it alone. The sequence numbers recorded are the store's latest
// right after a commit, at or above the commit's own: a snapshot taken in between may see a
// conflict that is none, never the other way round.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace engine::kvs::rocksdb {

// What a transaction does to a table, for its gate.
enum class TableUse : uint8_t {
    // Writes or deletes records.
    Write = 1,
    // Builds one of its indexes from the transaction's snapshot.
    Build = 2,
    // Defines an index that a build fills after the commit.
    Define = 4,
};

struct TableGate {
    TableGate(std::string_view ns, std::string_view db, std::string_view tb)
        : ns(ns), db(db), tb(tb) {}
    bool is(std::string_view n, std::string_view d, std::string_view t) const {
        return tb == t && db == d && ns == n;
    }

    const std::string ns, db, tb;
    std::shared_mutex commits;
    // After the last commit that wrote a record of the table; after the last one that built or
    // defined one of its indexes.
    std::atomic<uint64_t> written{0};
    std::atomic<uint64_t> indexed{0};
    // Set, under `commits` held alone, once the table's removal has committed: the name has
    // another gate from then on, which a commit through this one would not meet.
    bool retired = false;
};

// One store's gates, made on first use and kept until the store closes or the table's removal
// commits: one per table written, found by its names in constant time.
class TableGates {
  public:
    std::shared_ptr<TableGate> gate(std::string_view ns, std::string_view db, std::string_view tb);
    // Lets go of the gates of a removed table, database (no `tb`) or namespace (no `db`), the
    // removal having committed at or below `latest`, while no snapshot older than `oldest` is
    // open.
    void retire(std::string_view ns, std::optional<std::string_view> db,
                std::optional<std::string_view> tb, uint64_t latest, uint64_t oldest);
    // How many gates the store holds.
    size_t size() const;

  private:
    // The names of a gate, viewing the gate's own strings while it is held here.
    struct Names {
        std::string_view ns, db, tb;
        friend bool operator==(const Names&, const Names&) = default;
    };
    struct NamesHash {
        size_t operator()(const Names& n) const;
    };

    // The removal's sequence a new gate of the table starts from: the latest of the table's,
    // its database's and its namespace's removals; under lock_.
    uint64_t removed_at(const Names& names) const;

    mutable std::shared_mutex lock_;
    std::unordered_map<Names, std::shared_ptr<TableGate>, NamesHash> gates_;
    // By the names of a removed namespace, database (`tb` unset) or table, at or above the
    // removal's commit: a gate made again under them starts from there, since it cannot tell
    // what the one before it saw; a gate of any other table starts from nothing. A removal
    // that every open snapshot follows is forgotten: no transaction left can miss it.
    std::map<std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>,
             uint64_t, std::less<>>
        removed_;
};

// A table, a database (no `tb`) or a namespace (no `db`) that a transaction removes: the gates
// of its tables go once the removal has committed.
struct GateRemoval {
    std::string ns;
    std::optional<std::string> db;
    std::optional<std::string> tb;
};

// The gates one transaction passes at its commit, with what it did to each table and the
// snapshot it did so from.
class GateUses {
  public:
    bool empty() const { return uses_.empty(); }
    // Records the use; the first use of each kind keeps its snapshot.
    void add(TableGates& gates, std::string_view ns, std::string_view db, std::string_view tb,
             TableUse use, uint64_t snapshot);

    // Holds every gate (in one order for all transactions), shared where the transaction only
    // writes; false, with nothing held, where a use meets a commit its snapshot misses or a
    // gate its table's removal let go of.
    bool enter();
    // Records the commit made after `enter`, at or below `latest`, and lets the gates go.
    void committed(uint64_t latest);
    // Lets the gates go.
    void leave();

  private:
    struct Use {
        std::shared_ptr<TableGate> gate;
        uint8_t uses = 0;
        uint64_t wrote_from = 0;
        uint64_t built_from = 0;
        bool alone() const { return (uses & ~static_cast<uint8_t>(TableUse::Write)) != 0; }
    };
    std::vector<Use> uses_;
    bool held_ = false;
};

}  // namespace engine::kvs::rocksdb
