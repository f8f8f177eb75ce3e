#pragma once
// The result store of one statement's iteration: every row the statement produces is pushed
// into it, and when iteration ends it hands the rows back, ordered, for START and LIMIT.
//
// The store is chosen once per statement (`Results::prepare`) from its clauses. Ordered rows
// compare along the statement's order list (sql::order_cmp); rows that no item tells apart keep
// their arrival order in every store, so the bounded heap and the full sort give the same rows.
// A store belongs to one iterator and takes no lock; the in-memory stores cannot fail.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/fnc/bounds.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
class Context;
class Options;
struct OrderList;
struct Ordering;
struct SelectStatement;
}  // namespace engine::sql

namespace engine::dbs {

class FileCollector;
class GroupCollector;
enum class RecordStrategy : uint8_t;  // iterable.hpp

using Rows = std::vector<sql::Value>;

// The kinds of store in their declaration order; `name` is what EXPLAIN prints.
enum class ResultsKind : uint8_t {
    None,
    Memory,
    MemoryRandom,
    MemoryOrdered,
    MemoryOrderedLimit,
    TempFiles,
    Group,
};
std::string_view results_kind_name(ResultsKind kind);

// What the choice of a store needs beyond the statement.
struct ResultsConfig {
    // NIMBRAL_MAX_ORDER_LIMIT_PRIORITY_QUEUE_SIZE: the largest START + LIMIT the bounded heap
    // serves.
    uint64_t max_order_limit_priority_queue_size = 1000;
    // The context's temporary directory, without which TEMPFILES collects in memory.
    std::optional<std::filesystem::path> temporary_directory;
    // NIMBRAL_EXTERNAL_SORTING_BUFFER_LIMIT: the most rows an in-memory chunk of the
    // temporary-file store's sort holds.
    uint64_t external_sorting_buffer_limit = 50000;

    // The bounds from the engine settings.
    static ResultsConfig from_settings(std::optional<std::filesystem::path> temporary_directory);
};

// The store that a statement's clauses call for. `select` is null for every statement kind but
// SELECT; START and LIMIT are the evaluated clauses.
ResultsKind choose_results(const sql::SelectStatement* select, std::optional<uint32_t> start,
                           std::optional<uint32_t> limit, const ResultsConfig& config);

// The values an order list's items reach in a row, found once per row so that comparing two
// rows walks no path. An item whose path is not a chain of field names, or that either row does
// not reach to its end, is compared by the walk of sql::order_cmp, which then decides as ever.
class OrderKeys {
  public:
    explicit OrderKeys(const sql::OrderList& ordering);
    // The reached values per row: one per item.
    size_t width() const { return plain_.size(); }
    // Writes the values `row` reaches into `out[0 .. width())`, null where it reaches none.
    void find(const sql::Value& row, const sql::Value** out) const;
    // `a` and `b` under the order list, `ka` and `kb` their values from `find`.
    std::weak_ordering compare(const sql::Value& a, const sql::Value* const* ka,
                               const sql::Value& b, const sql::Value* const* kb) const;

  private:
    const sql::OrderList* ordering_;  // outlives this: held by the store
    std::vector<bool> plain_;
};

// Rows gathered in batches of 1024, with positions into them that say their output order:
// what the random and the fully sorted store share.
class GatheredRows {
  public:
    static constexpr uint64_t kBatchSize = 1024;

    // Before the output is built: no row kept or pending; afterwards: no row in the output.
    bool is_empty() const;
    size_t len() const;
    Rows* output() { return output_ ? &*output_ : nullptr; }
    // Every row kept or pending, in arrival order, leaving the store empty and unfinished.
    Rows drain();

  protected:
    GatheredRows() { batch_.reserve(kBatchSize); }
    // Moves the kept rows into a new output, in the order of `order_`.
    void emit();

    Rows values_;
    std::vector<uint64_t> order_;
    Rows batch_;
    std::optional<Rows> output_;
};

// ORDER BY RAND(): every row is kept, in a permutation that is uniformly random after every
// flush; START and LIMIT cut the permuted list afterwards.
class MemoryRandom : public GatheredRows {
  public:
    MemoryRandom() = default;
    // A store already holding `rows`, to be permuted when taken.
    explicit MemoryRandom(Rows rows) { batch_ = std::move(rows); }
    void push(sql::Value row);
    // Moves the pending rows into the kept list and draws their places.
    void flush();
    // Flushes, then builds the output in permutation order, replacing an earlier one.
    void take();
};

// ORDER BY a list: rows are gathered in arrival order and sorted once, stably, at the end.
class MemoryOrdered : public GatheredRows {
  public:
    explicit MemoryOrdered(sql::OrderList ordering);
    // A store already holding `rows`, in their arrival order.
    MemoryOrdered(sql::OrderList ordering, Rows rows);
    void push(sql::Value row);
    void flush();
    // Sorts the rows into the output under the statement's watch; a store already taken is
    // left as it is. Once the statement must stop, its error, and no output.
    Status sort(sql::Watch& watch);

  private:
    std::shared_ptr<const sql::OrderList> ordering_;
};

// ORDER BY a list with a small LIMIT: a max-heap that keeps only the `bound` least rows seen.
// Between rows that compare equal the earlier arrival counts as less, so the kept rows and
// their order are those of a stable full sort. Kept rows stay in place (slots) with the values
// their items reach; the heap orders small entries that name them.
//
// Rows often come already in order (an index read along the ordered column, or a reader that
// sorts its candidates first): while each row orders after the one before, the entries are kept
// as that sorted run, one comparison per row, and the output is the run itself. The first row
// that breaks the run turns it into the heap (a run read backwards is one) and the heap goes on.
class MemoryOrderedLimit {
  public:
    MemoryOrderedLimit(sql::OrderList ordering, uint64_t bound);
    void push(sql::Value row);
    // Empties the heap into the output, least first.
    void take();
    bool is_empty() const { return heap_.empty(); }
    size_t len() const { return output_ ? output_->size() : heap_.size(); }
    uint64_t bound() const { return bound_; }
    Rows* output() { return output_ ? &*output_ : nullptr; }
    // The kept rows, least first, leaving the store empty and unfinished.
    Rows drain();

    // Values per row under the order list, as OrderKeys::find gives them.
    size_t width() const { return width_; }
    // Two rows' values under the order list, every one of them reached (none null).
    std::weak_ordering compare_keys(const sql::Value* const* a, const sql::Value* const* b) const;
    // Whether order item `i` sorts its values ascending.
    bool ascending(size_t i) const { return ordering_->items[i].direction; }
    // Whether a row whose values are `keys` (all reached) and that arrives as `seq` would stay
    // if pushed now: false once the store is full and its greatest row orders before it, so
    // that the row can be passed over before it is built.
    bool admits(const sql::Value* const* keys, uint64_t seq) const;
    // The arrival number of the next push. Rows may be pushed out of their arrival order when
    // each is numbered so before its push: the kept rows are the same either way.
    uint64_t next_seq() const { return next_seq_; }
    void set_next_seq(uint64_t seq) { next_seq_ = seq; }

  private:
    struct Entry {
        size_t slot;
        uint64_t seq;
    };
    const sql::Value* const* keys_of(size_t slot) const { return keys_.data() + slot * width_; }
    // The greatest kept row's entry: the run's last, or the heap's root.
    const Entry& greatest() const { return run_ ? heap_.back() : heap_.front(); }
    bool greater(const Entry& a, const Entry& b) const;
    void sift_up(size_t i);
    // Removes the root, whose slot becomes free.
    void pop_root();

    std::shared_ptr<const sql::OrderList> ordering_;
    OrderKeys order_keys_;
    size_t width_;
    // Ascending while `run_`, a max-heap otherwise.
    std::vector<Entry> heap_;
    bool run_ = true;
    std::deque<sql::Value> rows_;          // by slot; a deque, so that kept rows never move
    std::vector<const sql::Value*> keys_;  // width_ per slot
    std::vector<size_t> free_;
    std::vector<const sql::Value*> probe_;  // the keys of a row not kept yet
    std::optional<Rows> output_;
    uint64_t bound_;
    uint64_t next_seq_ = 0;
};

class Results {
  public:
    // A store that is not prepared yet: rows pushed into it are dropped.
    Results();
    Results(Results&&) noexcept;
    Results& operator=(Results&&) noexcept;
    ~Results();

    // The store the statement calls for. Fails only when the temporary-file store cannot make
    // its directory or files (Io).
    static Result<Results> prepare(const sql::SelectStatement* select,
                                   std::optional<uint32_t> start, std::optional<uint32_t> limit,
                                   const ResultsConfig& config);

    ResultsKind kind() const;
    // Adds one row. The temporary-file store fails when a write fails, the group store when
    // evaluating the row fails. `ctx` and `opt` serve the group store's evaluation, `strategy`
    // says whether a number stands for a count of rows. What the ordering and group stores
    // keep counts in the statement's bound while they keep it (fnc::HeldBytes), refused past it.
    // The row is taken by reference, so that it moves once, into the store.
    Status push(const sql::Context& ctx, const sql::Options& opt, RecordStrategy strategy,
                sql::Value&& row);
    // A row the statement made rather than read (one SPLIT gives): counted in the statement's
    // bound by every store that keeps it in memory, the plain list too, since one record may
    // make any number of them.
    Status push_made(const sql::Context& ctx, const sql::Options& opt, RecordStrategy strategy,
                     sql::Value&& row);
    // The same for a store that evaluates nothing: every store but the group store.
    Status push(sql::Value&& row);
    bool is_empty() const;
    // Rows held: pushed so far, or in the output once taken; written rows for the
    // temporary-file store, groups for the group store.
    size_t len() const;
    // The limit of a bounded store, for EXPLAIN.
    std::optional<uint64_t> limit() const;
    // The group store, for EXPLAIN; null for the other kinds.
    const GroupCollector* group() const;
    // The bounded heap, for readers that pass over rows it would drop; null for other kinds.
    MemoryOrderedLimit* ordered_limit() { return std::get_if<MemoryOrderedLimit>(&store_); }

    // The ordering and START and LIMIT that the temporary-file store applies when its rows are
    // read back; the other stores ignore them.
    void set_ordering(const sql::Ordering& ordering);
    void set_start_limit(std::optional<uint32_t> start, std::optional<uint32_t> limit);

    // Turns the groups of a group store into rows and hands them to a store that orders them
    // as the statement's ORDER BY asks (none: kept in group-key order), so that the ordering
    // and START and LIMIT steps treat grouped rows like any others. Other stores are left.
    Status finish_group(const sql::Context& ctx, const sql::Options& opt,
                        const sql::SelectStatement& select);

    // Finishes the store (permutes, sorts, empties the heap or reads the files back) and moves
    // its rows out; a sort keeps to the deadline of `ctx`. START and LIMIT are applied here
    // only by the temporary-file store. The group store gives nothing: its rows come from
    // `finish_group`.
    Result<Rows> take(const sql::Context& ctx);

    // Moves the rows out as they stand, before any ordering, START or LIMIT, and leaves the
    // store empty to take rows again: what reshaping the collected rows (SPLIT) needs. The
    // group store gives nothing.
    Result<Rows> drain(const sql::Context& ctx);

    // Cuts `rows` in place to START .. START + LIMIT; START past the end leaves nothing.
    static void apply_start_limit(Rows& rows, std::optional<uint32_t> start,
                                  std::optional<uint32_t> limit);

  private:
    using Store =
        std::variant<std::monostate, Rows, MemoryRandom, MemoryOrdered, MemoryOrderedLimit,
                     std::unique_ptr<FileCollector>, std::unique_ptr<GroupCollector>>;
    explicit Results(Store s);
    Store store_;
    fnc::HeldBytes held_;  // the rows the ordering stores keep
};

}  // namespace engine::dbs
