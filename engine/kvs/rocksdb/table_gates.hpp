#pragma once
// The gates between the writers of a table's records and the statements that index the table
// from their own snapshot. An index built inside a transaction reads the records that
// transaction's snapshot holds, while writers beside it read the table's indexes from theirs,
// where the uncommitted definition is absent; the two share no key, so the store's conflict
// check passes both. The gate makes them meet at commit: a build whose snapshot misses a commit
// that wrote a record of the table is refused (TxRetryable), and so is a writer whose snapshot
// misses a committed build or definition of one of the table's indexes.
//
// A removal of a table, a database or a namespace deletes the keys its snapshot holds under the
// names; a key committed after that snapshot is not among them and, its key its own, raises no
// conflict either. The two meet at the gates as a build and its writers do: a removal whose
// snapshot misses a commit under the names is refused, and so is any use whose snapshot misses
// a committed removal of its names or of the names above them.
//
// A writer passes only the gate of what it writes under: it reads the removals above it and
// writes nothing there, so writers under one namespace share no memory but their table's gate.
// A removal of a database or a namespace passes the gate of every table and database under it
// as well, alone; one made while it is on its way is marked (`closing`), and a commit through it
// then passes the gates above it too, so that the removal meets it there.
//
// A removal, or a definition that reads a table again, run as a statement of its own holds the
// gates of what it covers (GateHolds) before it begins: every commit through them waits from
// then on, those already through them end, and it runs from a snapshot that holds them all, so
// a steady writer cannot refuse it. The waiting commits go on once it has ended, and meet its
// removal as above. A transaction that holds gates of its own is refused at another's instead
// of waiting for it, so that two holders never wait for each other.
//
// An access method has a gate of its own under its namespace or database (or under none, on
// the root): its grants are written through it, and its removal passes it alone.
//
// Writers commit under the gate shared, so they never wait for one another; a build, a
// definition or a removal commits under it alone. The sequence numbers recorded are the store's
// latest right after a commit, at or above the commit's own: a snapshot taken in between may see a
// conflict that is none, never the other way round.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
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

// What a transaction does to a table, a database or a namespace, for its gate.
enum class TableUse : uint8_t {
    // Writes or deletes a table's records.
    Write = 1,
    // Builds one of a table's indexes from the transaction's snapshot.
    Build = 2,
    // Defines an index of a table that a build fills after the commit.
    Define = 4,
    // Writes other keys under the names: a definition, an edge or a reference kept under a
    // record of the table. Meets only the removal of the names or of those above them.
    Under = 8,
    // Removes the names and everything under them, deleting what the transaction's snapshot
    // holds there: refused where a commit through the gate, or through one under it, came after
    // that snapshot, and every other use there whose snapshot misses it is refused in turn.
    Remove = 16,
};

class GateHolds;
struct GateRemoval;

// The gate of a table, a database (`tb` empty) or a namespace (`db` and `tb` empty), or of an
// access method (`tb` its name) of a database, a namespace or the root. A table's gate holds
// its database's, which holds its namespace's: a commit through a table's gate reads their
// removals; an access method's gate holds its owner's.
struct TableGate {
    TableGate(std::string_view ns, std::string_view db, std::string_view tb, uint8_t names,
              uint8_t owner, std::shared_ptr<TableGate> up)
        : ns(ns), db(db), tb(tb), names(names), owner(owner), up(std::move(up)) {}
    bool is(std::string_view n, std::string_view d, std::string_view t) const {
        return names == 3 && tb == t && db == d && ns == n;
    }

    const std::string ns, db, tb;
    // How many of the names are set: 1 for a namespace, 2 for a database, 3 for a table; 4 for
    // an access method. Gates are entered in this order, namespaces first.
    const uint8_t names;
    // How many of `ns` and `db` name what the gate lies under, itself included: `names` but for
    // an access method, whose owner is the root (0), a namespace (1) or a database (2).
    const uint8_t owner;
    // The GateHolds that holds the gate's commits off, or none; changed under `hold_lock`,
    // and `hold_freed` told when it goes.
    std::atomic<const GateHolds*> holder{nullptr};
    std::mutex hold_lock;
    std::condition_variable hold_freed;
    // How many removals of the names have listed the gates under them and not yet let them go:
    // a commit through a gate made since then passes this one too. Changed under the store's
    // lock of its gates, so that a gate made there sees it.
    std::atomic<uint32_t> closing{0};
    const std::shared_ptr<TableGate> up;
    std::shared_mutex commits;
    // After the last commit that wrote a record of the table; after the last one that built or
    // defined one of its indexes; after the last one that wrote other keys under the names;
    // after the last removal of the names.
    std::atomic<uint64_t> written{0};
    std::atomic<uint64_t> indexed{0};
    std::atomic<uint64_t> touched{0};
    std::atomic<uint64_t> removed{0};
    // Set, under `commits` held alone, once the names' removal has committed: the names have
    // another gate from then on, which a commit through this one would not meet.
    bool retired = false;
};

// One store's gates, made on first use and kept until the store closes or the removal of their
// names commits: one per table, database and namespace used, found by its names in constant
// time.
class TableGates {
  public:
    // The gate of a table, or of a database (no `tb`) or a namespace (no `db`), with the gates
    // above it.
    std::shared_ptr<TableGate> gate(std::string_view ns, std::optional<std::string_view> db,
                                    std::optional<std::string_view> tb);
    // The gate of access method `ac` of a database, a namespace (no `db`) or the root (no `ns`).
    std::shared_ptr<TableGate> access_gate(std::optional<std::string_view> ns,
                                           std::optional<std::string_view> db, std::string_view ac);
    // Lets go of the gates of a removed table, database, namespace or access method, and of
    // every gate under them, while no snapshot older than `oldest` is open. `latest` gives the
    // store's latest sequence: read once every commit through the gates let go of has ended, a
    // gate made again under the names starts from it.
    void retire(const GateRemoval& removal, const std::function<uint64_t()>& latest,
                uint64_t oldest);
    // The gate of a database (no `tb`) or a namespace that a transaction removes, then the gate
    // of every table and database under it, the first marked `closing` until the removal's
    // commit lets go of it (GateUses).
    std::vector<std::shared_ptr<TableGate>> close(std::string_view ns,
                                                  std::optional<std::string_view> db);
    // How many tables' gates the store holds.
    size_t size() const;

  private:
    // The names of a gate, viewing the gate's own strings while it is held here.
    struct Names {
        std::string_view ns, db, tb;
        uint8_t names = 3;
        uint8_t owner = 3;
        friend bool operator==(const Names&, const Names&) = default;
    };
    static Names names_of(std::string_view ns, std::optional<std::string_view> db,
                          std::optional<std::string_view> tb);
    static Names access_names(std::optional<std::string_view> ns,
                              std::optional<std::string_view> db, std::string_view ac);
    static Names names_of(const GateRemoval& r);
    // Whether the gate of `g` lies under (or is) what `removed` names: the gates a removal of
    // a namespace or a database lists and lets go of.
    static bool under(const Names& g, const Names& removed);
    std::shared_ptr<TableGate> find_or_make(const Names& names);
    struct NamesHash {
        size_t operator()(const Names& n) const;
    };

    // The gate under lock_ held alone.
    std::shared_ptr<TableGate> gate_locked(const Names& names);
    // The removal's sequence a new gate under the names starts from: the latest of the
    // removals of its names and of the names above them; under lock_.
    uint64_t removed_at(const Names& names) const;

    mutable std::shared_mutex lock_;
    std::unordered_map<Names, std::shared_ptr<TableGate>, NamesHash> gates_;
    size_t tables_ = 0;
    // By the names (and their count and owner) of a removed namespace, database, table or
    // access method, at or above the removal's commit: a gate made again under them starts from
    // there, since it cannot tell what the one before it saw; a gate of any other names starts
    // from nothing. A removal that every open snapshot follows is forgotten: no transaction left
    // can miss it.
    std::map<std::tuple<std::string, std::string, std::string, uint8_t, uint8_t>, uint64_t,
             std::less<>>
        removed_;
};

// A table, a database (no `tb`) or a namespace (no `db`) that a transaction removes, from its
// snapshot at `snapshot`: its commit passes the names' gate as their removal, and lets go of
// the gates under them once it has committed.
struct GateRemoval {
    std::string ns;
    std::optional<std::string> db;
    std::optional<std::string> tb;
    // An access method's removal: its name, `ns` and `db` naming its owner (`ns` empty and
    // `root` set for the root's).
    std::optional<std::string> ac;
    bool root = false;
    uint64_t snapshot = 0;
    // Another use of a table's gate that a rollback to a savepoint takes back as it takes back a
    // removal (RocksdbTransaction::use_table_undoably): it lets go of nothing.
    TableUse use = TableUse::Remove;
};

// The gates a removal or a re-scan holds from its first attempt to the end of its last
// (table_gates.hpp's head says why). Let go of when it goes.
class GateHolds {
  public:
    GateHolds() = default;
    GateHolds(const GateHolds&) = delete;
    GateHolds& operator=(const GateHolds&) = delete;
    ~GateHolds() { release(); }

    bool empty() const { return held_.empty(); }
    // Holds the gate of a table, or of a database (no `tb`) or a namespace (no `db`) with every
    // gate under it, or (`hold_access`) of an access method; waits for any other holder of them,
    // then for every commit already through them. False where all were held already: the attempt
    // goes on; true where the holder must begin again from a fresh snapshot.
    bool hold(TableGates& gates, std::string_view ns, std::optional<std::string_view> db,
              std::optional<std::string_view> tb);
    bool hold_access(TableGates& gates, std::optional<std::string_view> ns,
                     std::optional<std::string_view> db, std::string_view ac);
    // Lets every gate go, waking the commits that wait there.
    void release();

  private:
    bool holds(const TableGate* g) const;
    // Holds `more` too: what is held goes first, and all is taken again in the order gates are
    // entered in, so that two holders never wait for each other.
    bool take(std::vector<std::shared_ptr<TableGate>> more);
    static void free(TableGate& g);
    std::vector<std::shared_ptr<TableGate>> held_;
    // The gates whose `closing` mark this holds.
    std::vector<std::shared_ptr<TableGate>> closed_;
};

// The gates one transaction passes at its commit, with what it did under each and the
// snapshot it did so from.
class GateUses {
  public:
    bool empty() const { return uses_.empty(); }
    // Records the use of a table; the first use of each kind keeps its snapshot.
    void add(TableGates& gates, std::string_view ns, std::string_view db, std::string_view tb,
             TableUse use, uint64_t snapshot);
    // Records a use of a table, a database (no `tb`) or a namespace (no `db`).
    void add(TableGates& gates, std::string_view ns, std::optional<std::string_view> db,
             std::optional<std::string_view> tb, TableUse use, uint64_t snapshot);
    // Records a use of an access method's gate (TableGates::access_gate).
    void add_access(TableGates& gates, std::optional<std::string_view> ns,
                    std::optional<std::string_view> db, std::string_view ac, TableUse use,
                    uint64_t snapshot);

    // Holds every gate (in one order for all transactions), shared where the transaction only
    // writes under it, and those above them that a removal is closing; false, with nothing held,
    // where a use meets a commit its snapshot misses, a removal of the names above it, or a gate
    // its names' removal let go of. A gate that another holds off waits first, and is entered
    // once it is let go of; a transaction that holds gates itself (`mine`) is refused there.
    bool enter(const GateHolds* mine = nullptr);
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
        uint64_t removed_from = 0;
        // The oldest snapshot of its uses.
        uint64_t from = UINT64_MAX;
        // How many of the gate's `closing` marks the transaction's removals made.
        uint32_t closes = 0;
        bool alone() const {
            return (uses & ~static_cast<uint8_t>(TableUse::Write) &
                    ~static_cast<uint8_t>(TableUse::Under)) != 0;
        }
    };
    Use& add(const std::shared_ptr<TableGate>& gate, TableUse use, uint64_t snapshot);
    // Adds the gates above those used that a removal is closing, and sorts the list in the order
    // gates are entered in.
    void add_closing();
    // Takes back the transaction's `closing` marks.
    void open();
    // Lets the gates held go.
    void unlock();
    std::vector<Use> uses_;
    bool held_ = false;
};

}  // namespace engine::kvs::rocksdb
