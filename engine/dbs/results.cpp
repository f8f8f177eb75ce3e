/*
 * Holds the rows a statement produces and hands them back in the order its clauses ask for.
 * `prepare` picks one store from the statement: a plain list, a shuffled list, a full sort, a
 * bounded heap, files or groups. Rows enter through the `push` overloads, which route them to that
 * store and, for some stores, charge their size to the statement first. Grouped rows need
 * `finish_group` before `take`, as it swaps the collector for a store that can order its output.
 * `take` finishes the ordering and yields the answer, while `drain` empties the store so that rows
 * can be pushed again.
 */
#include "engine/dbs/results.hpp"

#include <algorithm>
#include <span>

#include "engine/cnf/settings.hpp"
#include "engine/dbs/file_collector.hpp"
#include "engine/dbs/group.hpp"
#include "engine/dbs/random.hpp"
#include "engine/fnc/bounds.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/syntax/statements/select.hpp"
#include "engine/sql/value/order_cmp.hpp"
#include "engine/sql/value/stable_sort.hpp"

namespace engine::dbs {

std::string_view results_kind_name(ResultsKind kind) {
    switch (kind) {
        case ResultsKind::None:
            return "None";
        case ResultsKind::Memory:
            return "Memory";
        case ResultsKind::MemoryRandom:
            return "MemoryRandom";
        case ResultsKind::MemoryOrdered:
            return "MemoryOrdered";
        case ResultsKind::MemoryOrderedLimit:
            return "MemoryOrderedLimit";
        case ResultsKind::TempFiles:
            return "TempFiles";
        case ResultsKind::Group:
            return "Group";
    }
    // The switch has no default label, so a kind added to the enum without a name above ends here
    // instead of returning a wrong name.
    fatal("results_kind_name: unknown kind");
}

ResultsConfig ResultsConfig::from_settings(
    std::optional<std::filesystem::path> temporary_directory) {
    // The values are matched to the fields of `ResultsConfig` by position, so this list has to
    // follow the order in which the struct declares them.
    return ResultsConfig{cnf::MAX_ORDER_LIMIT_PRIORITY_QUEUE_SIZE(), std::move(temporary_directory),
                         cnf::EXTERNAL_SORTING_BUFFER_LIMIT()};
}

namespace {

// Null both without an ORDER BY and with a random one, so a non-null result alone means there are
// keys to sort by.
const sql::OrderList* order_list(const sql::SelectStatement& s) {
    if (!s.order) return nullptr;
    return std::get_if<sql::OrderList>(&s.order->v);
}

bool random_order(const sql::SelectStatement& s) {
    return s.order && std::holds_alternative<sql::Ordering::Random>(s.order->v);
}

// START + LIMIT in 64 bits: the rows a bounded store must keep.
uint64_t bound_of(std::optional<uint32_t> start, uint32_t limit) {
    // Widening both operands before the addition matters: LIMIT 4294967295 with START 10 would
    // wrap to 9 in 32 bits, and the heap would then drop rows the answer needs.
    return uint64_t{limit} + uint64_t{start.value_or(0)};
}

}  // namespace

// The order of the tests sets the precedence. Grouping wins over everything, since its ordering
// can only be applied to the finished groups, and files win over both in-memory orderings.
// TEMPFILES without a configured directory falls through to the memory stores.
ResultsKind choose_results(const sql::SelectStatement* select, std::optional<uint32_t> start,
                           std::optional<uint32_t> limit, const ResultsConfig& config) {
    if (select == nullptr) return ResultsKind::Memory;
    if (select->group) return ResultsKind::Group;
    if (select->tempfiles && config.temporary_directory) return ResultsKind::TempFiles;
    if (random_order(*select)) return ResultsKind::MemoryRandom;
    if (order_list(*select) != nullptr) {
        // START 10 LIMIT 5 needs the first 15 rows in order, so the heap is chosen when the
        // configured maximum is at least 15. Without a limit, with SPLIT or above that maximum,
        // every row is kept and sorted.
        if (limit && !select->split &&
            bound_of(start, *limit) <= config.max_order_limit_priority_queue_size)
            return ResultsKind::MemoryOrderedLimit;
        return ResultsKind::MemoryOrdered;
    }
    return ResultsKind::Memory;
}

// ---- OrderKeys ----

OrderKeys::OrderKeys(const sql::OrderList& ordering) : ordering_(&ordering) {
    // One flag per ORDER BY item: true when its path is made of field steps only, which `find` can
    // follow by itself. An empty path counts as plain too and reaches the row itself.
    plain_.reserve(ordering.items.size());
    for (const sql::Order& item : ordering.items)
        plain_.push_back(std::all_of(
            item.value.parts.begin(), item.value.parts.end(),
            [](const sql::Part& p) { return std::holds_alternative<sql::Part::Field>(p.v); }));
}

// Writes one pointer per ORDER BY item, so `out` needs room for as many as there are items. The
// pointers lead into `row` and hold only while it stays where it is. For the path a.b, the row {
// a: { b: 3 } } gives a pointer to 3, while { a: 5 } gives null, as 5 is not an object.
void OrderKeys::find(const sql::Value& row, const sql::Value** out) const {
    for (size_t i = 0; i < plain_.size(); ++i) {
        const sql::Value* v = nullptr;
        if (plain_[i]) {
            v = &row;
            for (const sql::Part& part : ordering_->items[i].value.parts) {
                const sql::Object* o = v->object();
                v = o ? o->get(std::get<sql::Part::Field>(part.v).name) : nullptr;
                if (!v) break;
            }
        }
        out[i] = v;
    }
}

namespace {

// Two reached values of one of the kinds rows are mostly ordered by, datetimes and numbers, as
// the walk compares them: with no path left, by the values' own ordering, which collation
// leaves alone. None for any other pair.
std::optional<std::partial_ordering> compare_plain(const sql::Value& x, const sql::Value& y) {
    if (const auto* dx = x.get_if<sql::Datetime>())
        if (const auto* dy = y.get_if<sql::Datetime>()) return *dx <=> *dy;
    if (const sql::Number* nx = x.number())
        if (const sql::Number* ny = y.number()) return sql::Number::cmp(*nx, *ny);
    return std::nullopt;
}

}  // namespace

// Items are compared in turn and the first that differs decides. Where either row has no reached
// value for an item, both whole rows are compared along the item's path instead, so a null key is
// a valid input here as long as the rows are the real ones.
std::weak_ordering OrderKeys::compare(const sql::Value& a, const sql::Value* const* ka,
                                      const sql::Value& b, const sql::Value* const* kb) const {
    for (size_t i = 0; i < plain_.size(); ++i) {
        const sql::Order& item = ordering_->items[i];
        // Both rows reach the item's value through objects all the way: the walk would compare
        // just these two.
        const bool reached = ka[i] && kb[i];
        const sql::Value& x = reached ? *ka[i] : a;
        const sql::Value& y = reached ? *kb[i] : b;
        // A descending item swaps the operands instead of negating the result: for 1 against 2 it
        // compares 2 with 1 and answers greater, which puts 2 first.
        const sql::Value& first = item.direction ? x : y;
        const sql::Value& second = item.direction ? y : x;
        std::optional<std::partial_ordering> plain;
        if (reached) plain = compare_plain(first, second);
        const std::partial_ordering c =
            plain ? *plain
                  : first.compare(second,
                                  reached ? std::span<const sql::Part>()
                                          : std::span<const sql::Part>(item.value.parts),
                                  item.collate, item.numeric);
        // An unordered result is neither below nor above zero, so it passes both tests and the
        // next item decides, just as with an equal one.
        if (c < 0) return std::weak_ordering::less;
        if (c > 0) return std::weak_ordering::greater;
    }
    return std::weak_ordering::equivalent;
}

// ---- GatheredRows ----

bool GatheredRows::is_empty() const {
    // Once the output exists it alone is counted, because `emit` has moved the rows out of
    // `values_`.
    if (output_) return output_->empty();
    return values_.empty() && batch_.empty();
}

size_t GatheredRows::len() const {
    if (output_) return output_->size();
    return values_.size() + batch_.size();
}

// Entry k of `order_` names the position of the row that comes out k-th: values a, b, c with the
// order 2, 0, 1 come out as c, a, b. Rows still in `batch_` are not looked at, so callers flush
// first, and a position listed twice would yield a moved-from row the second time.
void GatheredRows::emit() {
    Rows out;
    out.reserve(order_.size());
    for (uint64_t pos : order_) out.push_back(std::move(values_[pos]));
    values_.clear();
    order_.clear();
    output_ = std::move(out);
}

// Gives the rows in their output order if one was made, otherwise in order of arrival: the pending
// permutation is dropped without being applied.
Rows GatheredRows::drain() {
    Rows out;
    if (output_) {
        out = std::move(*output_);
        // Resetting the output, not just moving from it, lets `is_empty` and `len` count newly
        // pushed rows again.
        output_.reset();
    }
    out.reserve(out.size() + values_.size() + batch_.size());
    for (auto& r : values_) out.push_back(std::move(r));
    for (auto& r : batch_) out.push_back(std::move(r));
    values_.clear();
    batch_.clear();
    order_.clear();
    return out;
}

// ---- MemoryRandom ----

void MemoryRandom::push(sql::Value row) {
    batch_.push_back(std::move(row));
    if (batch_.size() >= kBatchSize) flush();
}

void MemoryRandom::flush() {
    Rows moved;
    moved.reserve(kBatchSize);
    // The swap leaves `batch_` empty but with the reserved capacity, so the next batch fills
    // without reallocating.
    moved.swap(batch_);
    // The number of rows already in the permutation, which is also the position the first row of
    // this batch gets in `values_`.
    const uint64_t e = order_.size();
    const uint64_t k = moved.size();
    for (uint64_t i = 0; i < k; ++i) order_.push_back(e + i);
    values_.insert(values_.end(), std::make_move_iterator(moved.begin()),
                   std::make_move_iterator(moved.end()));
    // Both branches draw from a range that includes `i`, so a row may stay where it is; leaving
    // that out would bias the shuffle. For a later row, take the order 2, 0, 1 with position 3
    // appended: a draw of 1 swaps the last two places named, giving 2, 3, 1, 0.
    if (e == 0) {
        // A first flush shuffles everything (Fisher-Yates from the back).
        for (uint64_t i = order_.size(); i-- > 1;) std::swap(order_[i], order_[draw_up_to(i)]);
    } else {
        // Later rows are inserted into the permutation one by one, which keeps it uniform.
        for (uint64_t i = e; i < e + k; ++i) std::swap(order_[i], order_[draw_up_to(i)]);
    }
}

// The last, partly filled batch has to join the permutation first, or its rows would be missing
// from the output.
void MemoryRandom::take() {
    if (!batch_.empty()) flush();
    emit();
}

// ---- MemoryOrdered ----

MemoryOrdered::MemoryOrdered(sql::OrderList ordering)
    : ordering_(std::make_shared<const sql::OrderList>(std::move(ordering))) {}

// Adopts rows that are already complete, such as the output of grouping. They start in the
// identity order, so `sort` can treat them like rows that were pushed and flushed.
MemoryOrdered::MemoryOrdered(sql::OrderList ordering, Rows rows)
    : MemoryOrdered(std::move(ordering)) {
    values_ = std::move(rows);
    order_.reserve(values_.size());
    for (uint64_t i = 0; i < values_.size(); ++i) order_.push_back(i);
}

void MemoryOrdered::push(sql::Value row) {
    batch_.push_back(std::move(row));
    if (batch_.size() >= kBatchSize) flush();
}

void MemoryOrdered::flush() {
    for (auto& row : batch_) {
        // The position is read before the row is appended, so it is the index the row is about to
        // take.
        order_.push_back(values_.size());
        values_.push_back(std::move(row));
    }
    batch_.clear();
}

// Does nothing once the output exists, so it may be called again. Only positions are sorted, and
// the rows move in `emit` at the end: a stop by the watch before that leaves them in `values_`.
Status MemoryOrdered::sort(sql::Watch& watch) {
    if (output_) return {};
    flush();
    const OrderKeys keys(*ordering_);
    const size_t w = keys.width();
    // The reached values of all rows in one flat array, `w` to a row: with two ORDER BY items, row
    // 3 has entries 6 and 7. Finding them once spares each comparison the walk, and they stay
    // valid through the sort because the rows stay put.
    std::vector<const sql::Value*> reached(values_.size() * w);
    for (size_t i = 0; i < values_.size(); ++i) {
        QVR_CHECK(watch.step());
        keys.find(values_[i], reached.data() + i * w);
    }
    // The comparison may answer "incomparable", which counts as equal: only a stable merge sort
    // is sound for it, and it keeps equal rows in arrival order.
    QVR_CHECK(sql::stable_sort_stepped(
        order_,
        [&](uint64_t a, uint64_t b) {
            return keys.compare(values_[a], reached.data() + a * w, values_[b],
                                reached.data() + b * w);
        },
        [&](size_t n) { return watch.step(n); }));
    emit();
    return {};
}

// ---- MemoryOrderedLimit ----

MemoryOrderedLimit::MemoryOrderedLimit(sql::OrderList ordering, uint64_t bound)
    : ordering_(std::make_shared<const sql::OrderList>(std::move(ordering))),
      order_keys_(*ordering_),
      width_(order_keys_.width()),
      probe_(width_),
      bound_(bound) {
    // The heap grows to bound + 1 for a moment before its greatest entry is dropped; a large
    // bound is not reserved up front, as few rows may come.
    heap_.reserve(static_cast<size_t>(std::min<uint64_t>(bound_, 1024) + 1));
}

// Ties are broken by arrival, the later row being the greater. As sequence numbers are distinct,
// no two entries compare equal, which makes the heap keep the earlier of two equal rows and output
// equal rows in arrival order.
bool MemoryOrderedLimit::greater(const Entry& a, const Entry& b) const {
    const auto c =
        order_keys_.compare(rows_[a.slot], keys_of(a.slot), rows_[b.slot], keys_of(b.slot));
    if (c != 0) return c > 0;
    return a.seq > b.seq;
}

// Restores the max-heap after an entry was placed at `i`, provided that entry is the only one that
// may be out of place.
void MemoryOrderedLimit::sift_up(size_t i) {
    while (i > 0) {
        const size_t parent = (i - 1) / 2;
        if (!greater(heap_[i], heap_[parent])) return;
        std::swap(heap_[i], heap_[parent]);
        i = parent;
    }
}

// Removes the greatest entry and puts its slot on the free list; the row itself is left for the
// caller to move out or clear. The heap must not be empty.
void MemoryOrderedLimit::pop_root() {
    const size_t freed = heap_.front().slot;
    const Entry last = heap_.back();
    heap_.pop_back();
    free_.push_back(freed);
    if (heap_.empty()) return;
    // Move the hole at the root down along the greater children, then put the last entry into
    // it and let it rise to its place.
    const size_t n = heap_.size();
    size_t hole = 0;
    // Going down needs one comparison a level, between the two children. The last entry usually
    // belongs near the bottom, so the rise afterwards tends to be short.
    for (size_t child = 1; child < n; child = 2 * hole + 1) {
        if (child + 1 < n && !greater(heap_[child], heap_[child + 1])) ++child;
        heap_[hole] = heap_[child];
        hole = child;
    }
    heap_[hole] = last;
    sift_up(hole);
}

// Keeps the `bound_` least rows. While rows arrive already in order, `heap_` is an ascending run
// that costs one comparison a row; the first row out of order turns it into a max-heap.
void MemoryOrderedLimit::push(sql::Value row) {
    const bool full = heap_.size() >= bound_;
    // Dropped rows use up a number too, so the numbers follow arrival across everything that was
    // pushed.
    const uint64_t seq = next_seq_++;
    if (full) {
        // Once the store is full most rows order after its greatest: one comparison drops them,
        // without the sift up and the pop they would cost inside the heap. A later arrival
        // that compares equal orders after it too.
        if (heap_.empty()) return;
        // The keys go to a scratch array because the row has no slot yet, and most rows are
        // dropped before they need one.
        order_keys_.find(row, probe_.data());
        const Entry& top = greatest();
        const auto c = order_keys_.compare(rows_[top.slot], keys_of(top.slot), row, probe_.data());
        if (c < 0 || (c == 0 && top.seq < seq)) return;
    }
    size_t slot;
    // A slot is taken before the greatest entry is dropped, so a store with bound 3 grows to 4
    // slots and from then on reuses the one that the previous drop freed.
    if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
        rows_[slot] = std::move(row);
    } else {
        slot = rows_.size();
        rows_.push_back(std::move(row));
        keys_.resize(keys_.size() + width_);
    }
    // The keys are found afresh even if the probe held them, since the row has moved and pointers
    // must lead to where it is now.
    order_keys_.find(rows_[slot], keys_.data() + slot * width_);
    const Entry entry{slot, seq};
    // With bound 3, rows 1, 2, 3 form a run and a 4 is dropped above. A 0 then reverses the run to
    // 3, 2, 1, joins the heap, and the 3 is popped, leaving 2, 0, 1 as a valid heap.
    if (run_) {
        // A row that comes after the whole run extends it; a full store got past the check
        // above only with a row before its greatest, which breaks the run.
        if (!full && (heap_.empty() || greater(entry, heap_.back()))) {
            heap_.push_back(entry);
            return;
        }
        // Descending, the run is a max-heap as it stands.
        std::reverse(heap_.begin(), heap_.end());
        run_ = false;
    }
    heap_.push_back(entry);
    sift_up(heap_.size() - 1);
    if (full) {
        // The slot is read before the pop, which overwrites the root. Clearing the row afterwards
        // frees what it held at once instead of when the slot is next used.
        const size_t dropped = heap_.front().slot;
        pop_root();
        rows_[dropped] = sql::Value();
    }
}

std::weak_ordering MemoryOrderedLimit::compare_keys(const sql::Value* const* a,
                                                    const sql::Value* const* b) const {
    // With every value reached the rows themselves are not looked at.
    static const sql::Value unused;
    // Every key on both sides must be non-null: a null one would send the comparison to the
    // placeholder row, which says nothing about the real rows.
    return order_keys_.compare(unused, a, unused, b);
}

// Lets a caller holding only the keys ask whether a row could still enter, so that a hopeless one
// need not be built. The keys must all be reached. True may be a cautious answer, as `push`
// decides again with the whole row; false is final.
bool MemoryOrderedLimit::admits(const sql::Value* const* keys, uint64_t seq) const {
    if (heap_.size() < bound_) return true;
    if (heap_.empty()) return false;
    const Entry& top = greatest();
    const sql::Value* const* kept = keys_of(top.slot);
    // A kept row that does not reach a value is compared by the walk, which needs a row.
    for (size_t i = 0; i < width_; ++i)
        if (kept[i] == nullptr) return true;
    const auto c = compare_keys(kept, keys);
    // A row with equal keys enters only if it arrived before the greatest kept one, the same tie
    // rule that `greater` applies.
    return c > 0 || (c == 0 && seq < top.seq);
}

void MemoryOrderedLimit::take() {
    Rows out;
    out.reserve(heap_.size());
    if (run_) {
        // A run is already in ascending order, so its rows leave as they stand.
        for (const Entry& e : heap_) out.push_back(std::move(rows_[e.slot]));
        heap_.clear();
    } else {
        while (!heap_.empty()) {
            // The row can be moved out before the pop because `pop_root` overwrites the root entry
            // without comparing it. Rows leave greatest first, hence the reversal after the loop.
            out.push_back(std::move(rows_[heap_.front().slot]));
            pop_root();
        }
        std::reverse(out.begin(), out.end());
    }
    // An empty store counts as a run again, so rows pushed after a drain start over on the cheap
    // path.
    run_ = true;
    rows_.clear();
    keys_.clear();
    free_.clear();
    output_ = std::move(out);
}

// The rows come out sorted and at most `bound_` of them, unlike the drain of the other memory
// stores, which does not sort.
Rows MemoryOrderedLimit::drain() {
    if (!output_) take();
    Rows out = std::move(*output_);
    output_.reset();
    return out;
}

// ---- Results ----

namespace {

// True for the stores held by pointer, which the visitors below have to reach through `->`.
template <typename S>
constexpr bool kOwned = std::is_same_v<S, std::unique_ptr<FileCollector>> ||
                        std::is_same_v<S, std::unique_ptr<GroupCollector>>;

}  // namespace

// The special members are defaulted here, where the collectors' headers are included, because
// destroying a `unique_ptr` needs the complete type it points to.
Results::Results() = default;
Results::Results(Store s) : store_(std::move(s)) {}
Results::Results(Results&&) noexcept = default;
Results& Results::operator=(Results&&) noexcept = default;
Results::~Results() = default;

Result<Results> Results::prepare(const sql::SelectStatement* select, std::optional<uint32_t> start,
                                 std::optional<uint32_t> limit, const ResultsConfig& config) {
    switch (choose_results(select, start, limit, config)) {
        case ResultsKind::None:
        case ResultsKind::Memory:
            return Results(Store(std::in_place_type<Rows>));
        case ResultsKind::MemoryRandom:
            return Results(Store(std::in_place_type<MemoryRandom>));
        case ResultsKind::MemoryOrdered:
            return Results(Store(std::in_place_type<MemoryOrdered>, *order_list(*select)));
        // The dereferences here and in the neighbouring cases rest on `choose_results`: it answers
        // with this kind only when there is a limit and an order list, and with files only when a
        // directory is set.
        case ResultsKind::MemoryOrderedLimit:
            return Results(Store(std::in_place_type<MemoryOrderedLimit>, *order_list(*select),
                                 bound_of(start, *limit)));
        case ResultsKind::TempFiles: {
            auto fc = QVR_TRY(FileCollector::create(*config.temporary_directory,
                                                    config.external_sorting_buffer_limit));
            return Results(Store(std::move(fc)));
        }
        case ResultsKind::Group:
            return Results(Store(std::make_unique<GroupCollector>(*select)));
    }
    fatal("Results::prepare: unknown kind");
}

ResultsKind Results::kind() const {
    return std::visit(
        []<typename S>(const S&) {
            if constexpr (std::is_same_v<S, Rows>) return ResultsKind::Memory;
            if constexpr (std::is_same_v<S, MemoryRandom>) return ResultsKind::MemoryRandom;
            if constexpr (std::is_same_v<S, MemoryOrdered>) return ResultsKind::MemoryOrdered;
            if constexpr (std::is_same_v<S, MemoryOrderedLimit>)
                return ResultsKind::MemoryOrderedLimit;
            if constexpr (std::is_same_v<S, std::unique_ptr<FileCollector>>)
                return ResultsKind::TempFiles;
            if constexpr (std::is_same_v<S, std::unique_ptr<GroupCollector>>)
                return ResultsKind::Group;
            return ResultsKind::None;
        },
        store_);
}

// The size is charged before the row is stored, so a row that would pass the statement's bound is
// refused and not kept.
Status Results::push(const sql::Context& ctx, const sql::Options& opt, RecordStrategy strategy,
                     sql::Value&& row) {
    if (auto* g = std::get_if<std::unique_ptr<GroupCollector>>(&store_))
        return (*g)->push(ctx, opt, strategy, std::move(row));
    // The stores that keep every row until the statement's end count them in its bound; the
    // plain list is the statement's answer itself, the bounded heap keeps few rows.
    if (std::holds_alternative<MemoryRandom>(store_) ||
        std::holds_alternative<MemoryOrdered>(store_))
        QVR_CHECK(held_.hold(ctx, fnc::charged_size(row)));
    return push(std::move(row));
}

// Charges rows for the plain list as well, which `push` leaves uncounted. The other stores are
// left to `push`, so no row is charged twice.
Status Results::push_made(const sql::Context& ctx, const sql::Options& opt,
                          RecordStrategy strategy, sql::Value&& row) {
    if (std::holds_alternative<Rows>(store_)) QVR_CHECK(held_.hold(ctx, fnc::charged_size(row)));
    return push(ctx, opt, strategy, std::move(row));
}

// Stores the row without charging it. Grouping evaluates against the statement, so a group store
// here is a programming error and stops the process.
Status Results::push(sql::Value&& row) {
    return std::visit(
        [&]<typename S>(S& s) -> Status {
            if constexpr (std::is_same_v<S, Rows>) {
                s.push_back(std::move(row));
            } else if constexpr (std::is_same_v<S, std::unique_ptr<FileCollector>>) {
                return s->push(row);
            } else if constexpr (std::is_same_v<S, std::unique_ptr<GroupCollector>>) {
                fatal("Results::push: the group store needs the statement's context");
            } else if constexpr (!std::is_same_v<S, std::monostate>) {
                s.push(std::move(row));
            }
            return {};
        },
        store_);
}

bool Results::is_empty() const {
    return std::visit(
        []<typename S>(const S& s) {
            if constexpr (std::is_same_v<S, std::monostate>)
                return true;
            else if constexpr (std::is_same_v<S, Rows>)
                return s.empty();
            else if constexpr (kOwned<S>)
                return s->is_empty();
            else
                return s.is_empty();
        },
        store_);
}

size_t Results::len() const {
    return std::visit(
        []<typename S>(const S& s) -> size_t {
            if constexpr (std::is_same_v<S, std::monostate>)
                return 0;
            else if constexpr (std::is_same_v<S, Rows>)
                return s.size();
            else if constexpr (kOwned<S>)
                return static_cast<size_t>(s->len());
            else
                return s.len();
        },
        store_);
}

// The number of rows the heap keeps, which includes START: 15 for START 10 LIMIT 5.
std::optional<uint64_t> Results::limit() const {
    if (const auto* s = std::get_if<MemoryOrderedLimit>(&store_)) return s->bound();
    return std::nullopt;
}

// Borrowed from the store: the pointer dangles once `finish_group` has replaced the collector.
const GroupCollector* Results::group() const {
    const auto* g = std::get_if<std::unique_ptr<GroupCollector>>(&store_);
    return g ? g->get() : nullptr;
}

// Only the file store is told its ordering and range after creation; the memory stores receive
// theirs in `prepare` or `finish_group`, so for them this does nothing.
void Results::set_ordering(const sql::Ordering& ordering) {
    if (auto* f = std::get_if<std::unique_ptr<FileCollector>>(&store_))
        (*f)->set_ordering(ordering);
}

void Results::set_start_limit(std::optional<uint32_t> start, std::optional<uint32_t> limit) {
    if (auto* f = std::get_if<std::unique_ptr<FileCollector>>(&store_))
        (*f)->set_start_limit(start, limit);
}

Status Results::finish_group(const sql::Context& ctx, const sql::Options& opt,
                             const sql::SelectStatement& select) {
    auto* g = std::get_if<std::unique_ptr<GroupCollector>>(&store_);
    if (!g) return {};
    // The groups are moved into a local before any `emplace`, which destroys the collector that
    // `g` points to. A failure here leaves the group store in place.
    Rows rows = QVR_TRY((*g)->output(ctx, opt));
    if (random_order(select))
        store_.emplace<MemoryRandom>(std::move(rows));
    else if (const sql::OrderList* list = order_list(select))
        store_.emplace<MemoryOrdered>(*list, std::move(rows));
    else
        store_.emplace<Rows>(std::move(rows));
    return {};
}

// Orders the rows if that is still to be done and moves them out. Unlike `drain`, it keeps their
// size charged to the statement, since they are now its answer.
Result<Rows> Results::take(const sql::Context& ctx) {
    return std::visit(
        [&]<typename S>(S& s) -> Result<Rows> {
            if constexpr (std::is_same_v<S, std::monostate>) {
                return Rows{};
            } else if constexpr (std::is_same_v<S, Rows>) {
                return std::move(s);
            } else if constexpr (std::is_same_v<S, std::unique_ptr<FileCollector>>) {
                sql::Watch watch(ctx);
                return s->take(watch);
            } else if constexpr (std::is_same_v<S, std::unique_ptr<GroupCollector>>) {
                // Groups come out only through `finish_group`; a collector still in place at this
                // point yields no rows.
                return Rows{};
            } else {
                if constexpr (std::is_same_v<S, MemoryOrdered>) {
                    sql::Watch watch(ctx);
                    QVR_CHECK(s.sort(watch));
                } else if (s.output() == nullptr) {
                    s.take();
                }
                return std::move(*s.output());
            }
        },
        store_);
}

Result<Rows> Results::drain(const sql::Context& ctx) {
    // The rows leave the store, and what it held of them leaves the statement's count: whoever
    // pushes them back counts them again.
    held_.release();
    return std::visit(
        [&]<typename S>(S& s) -> Result<Rows> {
            if constexpr (std::is_same_v<S, std::monostate> ||
                          std::is_same_v<S, std::unique_ptr<GroupCollector>>) {
                return Rows{};
            } else if constexpr (std::is_same_v<S, Rows>) {
                Rows out = std::move(s);
                // A moved-from vector has no promised content, so it is cleared explicitly before
                // rows are pushed again.
                s.clear();
                return out;
            } else if constexpr (std::is_same_v<S, std::unique_ptr<FileCollector>>) {
                // A take reads the rows back as written; the next push starts new files.
                sql::Watch watch(ctx);
                return s->take(watch);
            } else {
                return s.drain();
            }
        },
        store_);
}

// START is cut first, so the limit counts from the first remaining row: of 7 rows, START 2 LIMIT 3
// keeps those at indexes 2 to 4. A start past the end is clamped to the row count and leaves
// nothing.
void Results::apply_start_limit(Rows& rows, std::optional<uint32_t> start,
                                std::optional<uint32_t> limit) {
    const size_t from = std::min<size_t>(start.value_or(0), rows.size());
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(from));
    if (limit && *limit < rows.size())
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*limit), rows.end());
}

}  // namespace engine::dbs
