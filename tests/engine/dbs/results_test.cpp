/*
 * Checks the stores that collect SELECT rows against answers worked out independently. Typically a
 * test turns a list of keys into rows, pushes them into a store from `Results::prepare` or
 * straight into a `MemoryOrderedLimit`, empties it, and compares the arrival numbers with a stable
 * sort of the same keys, so that both the rows kept and the order of ties are seen. The calls run
 * prepare, push, take, then `apply_start_limit`, because a taken result can still hold the rows
 * before START. Rows of irregular shape are compared with `sql::order_cmp` over whole rows
 * instead, and a table of cases pins the store kind that `choose_results` picks. Random input
 * comes from fixed seeds.
 */
#include "engine/dbs/results.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "engine/sql/ctx/context.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/order_cmp.hpp"
#include "engine/sql/value/stable_sort.hpp"

namespace engine::dbs {
namespace {

using sql::Object;
using sql::Order;
using sql::OrderList;
using sql::Part;
using sql::SelectStatement;
using sql::Value;

// A row {k: key, i: arrival}; `i` tells rows apart that compare equal on `k`.
Value row(int64_t k, int64_t i) {
    Object o;
    o.insert("i", Value(i));
    o.insert("k", Value(k));
    return Value(std::move(o));
}

// Each step is dereferenced untested, so `v` must be an object with an integer under `name`. Rows
// from `mixed_row` may break that, which is why their test compares whole values.
int64_t field(const Value& v, const char* name) {
    return v.object()->get(name)->number()->int_value();
}

// Reduces rows to their arrival numbers in output order. Comparing these rather than the keys
// shows when two rows with equal keys have been swapped.
std::vector<int64_t> arrivals(const Rows& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows) out.push_back(field(r, "i"));
    return out;
}

// One order item on `k`, with the two flags ahead of the direction switched off.
OrderList by_k(bool ascending) {
    return OrderList{{Order{sql::Idiom({Part{Part::Field{"k"}}}), false, false, ascending}}};
}

SelectStatement ordered_select(std::optional<sql::Ordering> order) {
    SelectStatement s;
    s.order = std::move(order);
    return s;
}

// The reference: rows in arrival order, stably sorted on `k`, then cut to START and LIMIT.
std::vector<int64_t> reference(const std::vector<int64_t>& keys, std::optional<bool> ascending,
                               std::optional<uint32_t> start, std::optional<uint32_t> limit) {
    std::vector<int64_t> idx(keys.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<int64_t>(i);
    // Without an order the indices stay in arrival order, which is what the unordered and random
    // tests need.
    if (ascending)
        std::stable_sort(idx.begin(), idx.end(), [&](int64_t a, int64_t b) {
            // Descending uses `>` instead of reversing an ascending sort, so that ties stay in
            // arrival order in both directions. Keys {2, 1, 2} give 1, 0, 2 ascending and 0, 2, 1
            // descending.
            return *ascending ? keys[a] < keys[b] : keys[a] > keys[b];
        });
    // A START past the end is clamped to the row count and gives an empty range. With 9 rows,
    // start 11 and limit 2, `from` is 9 and `to` is min(9, 11) = 9.
    const size_t from = std::min<size_t>(start.value_or(0), idx.size());
    size_t to = idx.size();
    // The sum is taken in `size_t`, as `from` has that type, and is then clamped to the number of
    // rows.
    if (limit) to = std::min<size_t>(to, from + *limit);
    return std::vector<int64_t>(idx.begin() + from, idx.begin() + to);
}

// Keys with many ties, in a fixed pseudo-random order.
std::vector<int64_t> generated_keys(size_t n, uint64_t seed) {
    // The output of `mt19937_64` for a given seed is fixed by the C++ standard, so the keys are
    // the same on every platform.
    std::mt19937_64 g(seed);
    std::vector<int64_t> keys(n);
    // The remainder is made signed before 3 is taken off, which gives keys from -3 to 3;
    // subtracting first would wrap in unsigned arithmetic.
    for (auto& k : keys) k = static_cast<int64_t>(g() % 7) - 3;
    return keys;
}

// Drives a store through one full cycle: the index of each key becomes the row's arrival number,
// the store is emptied with `take`, and the cut is applied last. `start` and `limit` must be those
// given to `prepare`, or the store may already have dropped rows that the cut needs.
Rows run(Results& store, const std::vector<int64_t>& keys, std::optional<uint32_t> start,
         std::optional<uint32_t> limit) {
    // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one.
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_TRUE(store.push(row(keys[i], static_cast<int64_t>(i))).has_value());
    Rows out = store.take(sql::Context()).value();
    // The bounded heap has cut the rows after START + LIMIT already; cutting again is the
    // output stage's step and must give the same rows.
    Results::apply_start_limit(out, start, limit);
    return out;
}

TEST(ResultStores, OrderedStoresMatchAStableSortForEveryStartAndLimit) {
    const ResultsConfig config;
    for (size_t n : {0u, 1u, 9u, 40u}) {
        const auto keys = generated_keys(n, n + 1);
        std::vector<std::optional<uint32_t>> cuts = {std::nullopt};
        // The cuts run two past the row count, so START and LIMIT are tried as absent, zero,
        // inside, exactly at the end and beyond it. For 40 rows that is 44 choices for each of the
        // two.
        for (uint32_t c = 0; c <= n + 2; ++c) cuts.push_back(c);
        for (bool asc : {true, false}) {
            for (auto start : cuts) {
                for (auto limit : cuts) {
                    SCOPED_TRACE(testing::Message() << "n=" << n << " asc=" << asc
                                                    << " start=" << (start ? int(*start) : -1)
                                                    << " limit=" << (limit ? int(*limit) : -1));
                    const SelectStatement s = ordered_select(sql::Ordering{by_k(asc)});
                    auto store = Results::prepare(&s, start, limit, config);
                    ASSERT_TRUE(store.has_value());
                    // The presence of a LIMIT decides the kind here, even a LIMIT of 0. START +
                    // LIMIT reaches at most 42 + 42 = 84, well under the default bound for the
                    // heap.
                    EXPECT_EQ(store->kind(),
                              limit ? ResultsKind::MemoryOrderedLimit : ResultsKind::MemoryOrdered);
                    EXPECT_EQ(arrivals(run(*store, keys, start, limit)),
                              reference(keys, asc, start, limit));
                }
            }
        }
    }
}

TEST(ResultStores, FullSortAndBoundedHeapAgreeAcrossTheBatchSize) {
    // More rows than one batch, so that flushes happen mid-way; a heap bound in the thousands.
    const auto keys = generated_keys(2600, 7);
    const SelectStatement s = ordered_select(sql::Ordering{by_k(false)});
    ResultsConfig big;
    // Raised so that 1500 + 1200 = 2700 still selects the heap. That bound exceeds the 2600 rows,
    // so in this case nothing is dropped by the heap and START leaves 1100 rows.
    big.max_order_limit_priority_queue_size = 5000;
    for (auto [start, limit] : {std::pair<uint32_t, uint32_t>{0, 1}, {10, 990}, {1500, 1200}}) {
        auto heap = Results::prepare(&s, start, limit, big);
        auto full = Results::prepare(&s, start, limit, ResultsConfig{});
        ASSERT_TRUE(heap && full);
        ASSERT_EQ(heap->kind(), ResultsKind::MemoryOrderedLimit);
        // The first operand is widened before the addition, so the expected bound is computed in
        // 64 bits.
        ASSERT_EQ(heap->limit(), uint64_t{start} + limit);
        const auto expected = reference(keys, false, start, limit);
        EXPECT_EQ(arrivals(run(*heap, keys, start, limit)), expected);
        // Under the default configuration the sums 1 and 1000 still select the heap, so the full
        // sort is required just for 2700.
        if (uint64_t{start} + limit > 1000) {
            ASSERT_EQ(full->kind(), ResultsKind::MemoryOrdered);
        }
        EXPECT_EQ(arrivals(run(*full, keys, start, limit)), expected);
    }
}

// A reader that hands rows on out of their arrival order numbers each one: the heap then keeps
// the rows of pushing them in order, ties by arrival, and `admits` says ahead of a push whether
// the row would stay.
TEST(ResultStores, BoundedHeapKeepsTheSameRowsWhenNumberedRowsComeOutOfOrder) {
    // 300 keys over seven values mean that some value occurs at least 43 times, so ties matter to
    // which rows are kept.
    const auto keys = generated_keys(300, 11);
    std::vector<size_t> shuffled(keys.size());
    for (size_t i = 0; i < shuffled.size(); ++i) shuffled[i] = i;
    // How `std::shuffle` draws from its generator is left to the library, so this order may differ
    // between platforms. The expected rows come from `keys` alone and do not depend on it.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(5));
    for (bool asc : {true, false})
        for (uint32_t limit : {1u, 7u, 60u}) {
            SCOPED_TRACE(testing::Message() << "asc=" << asc << " limit=" << limit);
            MemoryOrderedLimit heap(by_k(asc), limit);
            std::vector<int64_t> refused;
            for (size_t i : shuffled) {
                const Value k(keys[i]);
                // `admits` takes a pointer to an array of key pointers, one for each order item;
                // with a single item the address of one pointer is enough.
                const Value* key = &k;
                if (!heap.admits(&key, i)) refused.push_back(static_cast<int64_t>(i));
                // The number must be set before the push, as it decides ties. Otherwise the row
                // would be ranked by its place in the shuffled sequence and the kept ties would
                // differ from the reference. Refused rows are pushed as well, to show that the
                // push itself leaves them out.
                heap.set_next_seq(i);
                heap.push(row(keys[i], static_cast<int64_t>(i)));
            }
            const std::vector<int64_t> kept = arrivals(heap.drain());
            EXPECT_EQ(kept, reference(keys, asc, std::nullopt, limit));
            // The heap only gets better: a row it refused is never among those it keeps.
            for (int64_t i : refused)
                EXPECT_EQ(std::count(kept.begin(), kept.end(), i), 0) << "row " << i;
        }
}

// Rows that come already in order are kept as a run until one breaks it; the rows kept, and
// their order, are those of the heap and of a stable sort either way: a run broken at its
// first, middle or last row, by a tie or a smaller key, before and after the store is full.
TEST(ResultStores, BoundedHeapAgreesWhenRowsComeInOrderAndTheRunBreaks) {
    // `ties` is the number of neighbouring rows that share a key: 30 rows with 3 ties give 0, 0,
    // 0, 1, 1, 1 and so on up to 9. It must not be zero, as it is a divisor.
    auto ascending_run = [](size_t n, size_t ties) {
        std::vector<int64_t> keys;
        for (size_t i = 0; i < n; ++i) keys.push_back(static_cast<int64_t>(i / ties));
        return keys;
    };
    std::vector<std::pair<const char*, std::vector<int64_t>>> cases;
    cases.push_back({"ascending", ascending_run(30, 1)});
    cases.push_back({"ascending with ties", ascending_run(30, 3)});
    std::vector<int64_t> descending = ascending_run(30, 1);
    std::reverse(descending.begin(), descending.end());
    cases.push_back({"descending", descending});
    // Positions start at 1 because the tie below copies the key before it; 29 is the last row.
    for (size_t at : {1u, 5u, 12u, 29u}) {
        std::vector<int64_t> smaller = ascending_run(30, 2);
        // -1 is below all other keys of the run, so this late row must move to the very front.
        smaller[at] = -1;
        cases.push_back({"broken by a smaller key", smaller});
        std::vector<int64_t> tie = ascending_run(30, 1);
        // At 5 the keys read 3, 4, 4, 6: still not decreasing, but with two equal neighbours whose
        // arrival order must survive.
        tie[at] = tie[at - 1];
        cases.push_back({"broken by a tie", tie});
    }
    std::vector<int64_t> then_random = ascending_run(20, 2);
    // The run ends at 9 and the shifted keys lie between 2 and 8, so the order breaks at row 20
    // and the later rows belong among the earlier ones.
    for (int64_t k : generated_keys(20, 3)) then_random.push_back(k + 5);
    cases.push_back({"in order, then not", then_random});
    for (const auto& [name, keys] : cases)
        for (bool asc : {true, false})
            for (uint32_t limit : {0u, 1u, 4u, 12u, 30u, 45u}) {
                SCOPED_TRACE(testing::Message()
                             << name << " asc=" << asc << " limit=" << limit);
                // Descending order sees the keys negated, so that every case is a run there too.
                std::vector<int64_t> ks = keys;
                if (!asc) {
                    for (int64_t& k : ks) k = -k;
                }
                MemoryOrderedLimit heap(by_k(asc), limit);
                for (size_t i = 0; i < ks.size(); ++i) {
                    const Value k(ks[i]);
                    const Value* key = &k;
                    // Asked with the number that the coming push will use, and before it, since
                    // the answer concerns the store as it stands without this row.
                    const bool admitted = heap.admits(&key, heap.next_seq());
                    const size_t before = heap.len();
                    heap.push(row(ks[i], static_cast<int64_t>(i)));
                    // A row refused ahead of its push is one the push drops.
                    if (!admitted) {
                        // Length is tested for refused rows only. An admitted row may replace
                        // another in a full store, so an unchanged length would prove nothing
                        // there.
                        EXPECT_EQ(heap.len(), before) << "row " << i;
                    }
                }
                EXPECT_EQ(arrivals(heap.drain()), reference(ks, asc, std::nullopt, limit));
                // Emptied, the store starts a new run.
                for (int64_t i = 0; i < 3; ++i) heap.push(row(2 - i, i));
                // Keys 2, 1, 0 arrive as rows 0, 1, 2, so ascending gives 2, 1, 0 and descending
                // 0, 1, 2, each cut to the limit. A row or an ordering state left over from the
                // first drain would show up here.
                EXPECT_EQ(arrivals(heap.drain()), reference({2, 1, 0}, asc, std::nullopt, limit));
            }
}

// Rows of mixed shapes under `a.b`: reached through objects, missing at either step, reaching
// a non-object, arrays, and rows that are no objects at all.
Value mixed_row(std::mt19937_64& g, int64_t i) {
    // Small ranges make equal values frequent, so that the second order item and the arrival order
    // come into play.
    auto leaf = [&]() -> Value {
        switch (g() % 4) {
            case 0:
                return Value(static_cast<int64_t>(g() % 5));
            case 1:
                return Value(sql::Strand(std::string(1, static_cast<char>('a' + g() % 3))));
            case 2:
                return Value(sql::Null{});
            default:
                return Value(sql::Array(std::vector<Value>{Value(static_cast<int64_t>(g() % 3))}));
        }
    };
    Object inner;
    // One time in five `inner` stays empty, so `a` can be an object without `b`.
    if (g() % 5 != 0) inner.insert("b", leaf());
    Object o;
    o.insert("i", Value(i));
    o.insert("k", Value(static_cast<int64_t>(g() % 3)));
    switch (g() % 6) {
        case 0:
            break;  // no `a`
        case 1:
            o.insert("a", leaf());
            break;
        default:
            o.insert("a", Value(std::move(inner)));
    }
    // One row in ten is replaced by a bare leaf, with neither `i` nor `k`, so neither order item
    // finds its field.
    if (g() % 10 == 0) return leaf();
    return Value(std::move(o));
}

TEST(ResultStores, OrderedStoresAgreeWithTheWalkOnRowsOfEveryShape) {
    std::mt19937_64 g(23);
    std::vector<Value> rows;
    for (int64_t i = 0; i < 300; ++i) rows.push_back(mixed_row(g, i));
    const sql::Idiom ab({Part{Part::Field{"a"}}, Part{Part::Field{"b"}}});
    const sql::Idiom k({Part{Part::Field{"k"}}});
    for (bool asc : {true, false}) {
        // The second item runs opposite to the first, so a store that applied one direction to the
        // whole list would fail.
        const OrderList list{{Order{ab, false, false, asc}, Order{k, false, false, !asc}}};
        std::vector<size_t> idx(rows.size());
        for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
        // Sorts indices by comparing the whole rows, without extracted keys; `idx[i]` is then the
        // row expected at position i.
        sql::stable_sort(
            idx, [&](size_t a, size_t b) { return sql::order_cmp(rows[a], rows[b], list); });
        const SelectStatement s = ordered_select(sql::Ordering{list});
        for (std::optional<uint32_t> limit : {std::optional<uint32_t>(), std::optional<uint32_t>(7),
                                              std::optional<uint32_t>(120)}) {
            SCOPED_TRACE(testing::Message() << "asc=" << asc << " limit=" << limit.value_or(0));
            auto store = Results::prepare(&s, std::nullopt, limit, ResultsConfig{});
            ASSERT_TRUE(store.has_value());
            // Pushes a copy, as `rows` is still needed for the comparison and for the next limit.
            for (const Value& r : rows) ASSERT_TRUE(store->push(Value(r)).has_value());
            Rows out = store->take(sql::Context()).value();
            Results::apply_start_limit(out, std::nullopt, limit);
            const size_t n = limit ? std::min<size_t>(*limit, rows.size()) : rows.size();
            ASSERT_EQ(out.size(), n);
            // Whole values are compared because a bare leaf carries no arrival number to read.
            for (size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], rows[idx[i]]) << "position " << i;
        }
    }
}

// Values reached under an order item compare as the walk over whole rows compares them, for
// the kinds compared straight (datetimes, numbers of each kind and mixed, NaN) and the others,
// under either direction, collation and numeric order.
TEST(ResultStores, ReachedValuesCompareAsTheWalkComparesTheirRows) {
    std::mt19937_64 g(31);
    const auto value = [&]() -> Value {
        switch (g() % 9) {
            case 0:
                return Value(*sql::Datetime::from_timestamp(static_cast<int64_t>(g() % 5) - 2,
                                                            static_cast<uint32_t>(g() % 3)));
            case 1:
                return Value(static_cast<int64_t>(g() % 5) - 2);
            case 2: {
                const double fs[] = {-1.5, 0.0, -0.0, 2.0, 1.0 / 0.0, std::nan("")};
                // The doubles overlap the integers above at 0 and 2, which brings up equal numbers
                // of different kinds, next to both zeros, infinity and NaN.
                return Value(fs[g() % 6]);
            }
            case 3:
                return Value(sql::Number(*sql::Decimal::from_parts(g() % 30, 1, g() % 2 == 0)));
            case 4:
                // These two strings change places with the options. By bytes "A9" comes first, as
                // 'A' is 65 and 'a' is 97; ignoring case alone puts "a10" first, as '1' precedes
                // '9'; reading the digits as numbers puts 9 before 10.
                return Value(sql::Strand(g() % 2 ? "a10" : "A9"));
            case 5:
                return Value(sql::Null{});
            case 6:
                return Value(sql::Duration{g() % 3, 0});
            default:
                // Two of the nine draws land here, giving either true or a default-constructed
                // value.
                return g() % 2 ? Value(true) : Value();
        }
    };
    const sql::Idiom k({Part{Part::Field{"k"}}});
    for (int round = 0; round < 3000; ++round) {
        const Value x = value();
        const Value y = value();
        const OrderList list{{Order{k, g() % 2 == 0, g() % 2 == 0, g() % 2 == 0}}};
        const OrderKeys keys(list);
        Object rx, ry;
        rx.insert("k", x);
        ry.insert("k", y);
        // The pointers refer to `x` and `y`, not to the copies inside `rx` and `ry`, so they stay
        // valid when those objects are moved away below.
        const Value* kx = &x;
        const Value* ky = &y;
        // Empty values stand in the places of the rows, so the result has to come from the reached
        // keys alone.
        EXPECT_EQ(keys.compare(Value(), &kx, Value(), &ky),
                  sql::order_cmp(Value(std::move(rx)), Value(std::move(ry)), list))
            << x.to_string() << " against " << y.to_string();
    }
}

TEST(ResultStores, BoundedHeapKeepsOnlyStartPlusLimitRows) {
    const SelectStatement s = ordered_select(sql::Ordering{by_k(true)});
    auto store = Results::prepare(&s, 5, 10, ResultsConfig{});
    ASSERT_TRUE(store.has_value());
    for (int64_t i = 0; i < 100; ++i) {
        // Keys fall from 99 to 0, so each new row sorts ahead of all those before it. Once 15 rows
        // are held, every push must put one out.
        EXPECT_TRUE(store->push(row(99 - i, i)).has_value());
        EXPECT_LE(store->len(), 15u);
    }
    Rows out = store->take(sql::Context()).value();
    // The store returns START + LIMIT = 15 rows, keys 0 to 14. The first five are dropped only by
    // the cut that follows, which leaves 5 to 14.
    ASSERT_EQ(out.size(), 15u);
    Results::apply_start_limit(out, 5, 10);
    std::vector<int64_t> ks;
    for (const auto& r : out) ks.push_back(field(r, "k"));
    EXPECT_EQ(ks, (std::vector<int64_t>{5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));

    // With a LIMIT of 0 a push still succeeds, but the store stays empty.
    auto none = Results::prepare(&s, std::nullopt, 0, ResultsConfig{});
    ASSERT_TRUE(none.has_value());
    for (int64_t i = 0; i < 5; ++i) EXPECT_TRUE(none->push(row(i, i)).has_value());
    EXPECT_TRUE(none->is_empty());
    EXPECT_TRUE(none->take(sql::Context())->empty());
}

TEST(ResultStores, RandomOrderKeepsEveryRowOnce) {
    const SelectStatement s = ordered_select(sql::Ordering{sql::Ordering::Random{}});
    for (size_t n : {0u, 3u, 1024u, 3000u}) {
        // The LIMIT of 3 must not bound this store: the length checked below is the full `n`, and
        // the cut to three rows comes after `take`.
        auto store = Results::prepare(&s, std::nullopt, 3, ResultsConfig{});
        ASSERT_TRUE(store.has_value());
        ASSERT_EQ(store->kind(), ResultsKind::MemoryRandom);
        for (size_t i = 0; i < n; ++i)
            EXPECT_TRUE(store->push(row(0, static_cast<int64_t>(i))).has_value());
        // Rows still in the pending batch count.
        EXPECT_EQ(store->is_empty(), n == 0);
        EXPECT_EQ(store->len(), n);
        Rows out = store->take(sql::Context()).value();
        auto got = arrivals(out);
        std::sort(got.begin(), got.end());
        // The order is random, so the arrival numbers are sorted first. Equality with 0 to n - 1
        // then shows that no row was lost or repeated.
        EXPECT_EQ(got, reference(std::vector<int64_t>(n, 0), std::nullopt, {}, {}));
        Results::apply_start_limit(out, std::nullopt, 3);
        EXPECT_EQ(out.size(), std::min<size_t>(n, 3));
    }
}

TEST(ResultStores, MemoryKeepsArrivalOrder) {
    const auto keys = generated_keys(30, 3);
    // The first element names the pair type, from which the bare braces after it take theirs. With
    // 30 rows, start 31 gives nothing, start 29 with limit 5 gives just row 29, and limit 0 gives
    // nothing.
    for (auto [start, limit] :
         {std::pair<std::optional<uint32_t>, std::optional<uint32_t>>{std::nullopt, std::nullopt},
          {0, std::nullopt},
          {31, 2},
          {29, 5},
          {3, 0}}) {
        auto store = Results::prepare(nullptr, start, limit, ResultsConfig{});
        ASSERT_TRUE(store.has_value());
        EXPECT_EQ(arrivals(run(*store, keys, start, limit)),
                  reference(keys, std::nullopt, start, limit));
    }
    // A default-constructed store has the kind None: it accepts a push without error and keeps no
    // row.
    Results unprepared;
    EXPECT_TRUE(unprepared.push(row(1, 1)).has_value());
    EXPECT_TRUE(unprepared.is_empty());
    EXPECT_EQ(unprepared.kind(), ResultsKind::None);
}

TEST(ResultStores, ChoiceFollowsTheClauses) {
    auto select = [](auto&& change) {
        SelectStatement s;
        change(s);
        return s;
    };
    const auto ordered = [](SelectStatement& s) { s.order = sql::Ordering{by_k(true)}; };
    const ResultsConfig plain;
    ResultsConfig with_tmp;
    // The same statement expects TempFiles with this path and Memory without one, so the choice
    // turns on a directory being set.
    with_tmp.temporary_directory = "/nonexistent";
    struct Case {
        const char* what;
        SelectStatement s;
        std::optional<uint32_t> start, limit;
        ResultsConfig config;
        ResultsKind expected;
    };
    // The cases fix which clause wins. GROUP beats ORDER with a LIMIT, and SPLIT rules out the
    // heap even for a LIMIT of 1. At the default bound 10 + 990 = 1000 still takes the heap, while
    // 10 + 991 = 1001 takes the full sort.
    const std::vector<Case> cases = {
        {"no clauses", SelectStatement{}, {}, {}, plain, ResultsKind::Memory},
        {"group and order",
         select([&](auto& s) {
             ordered(s);
             // An empty list is enough: the presence of the clause decides, not its contents.
             s.group = sql::Groups{};
         }),
         {},
         1,
         plain,
         ResultsKind::Group},
        {"tempfiles with a directory",
         select([](auto& s) { s.tempfiles = true; }),
         {},
         {},
         with_tmp,
         ResultsKind::TempFiles},
        {"tempfiles without a directory",
         select([](auto& s) { s.tempfiles = true; }),
         {},
         {},
         plain,
         ResultsKind::Memory},
        {"random",
         select([](auto& s) { s.order = sql::Ordering{sql::Ordering::Random{}}; }),
         {},
         3,
         plain,
         ResultsKind::MemoryRandom},
        {"order, limit 990 start 10", select(ordered), 10, 990, plain,
         ResultsKind::MemoryOrderedLimit},
        {"order, limit 991 start 10", select(ordered), 10, 991, plain, ResultsKind::MemoryOrdered},
        {"order, start and limit past 32 bits", select(ordered), UINT32_MAX, UINT32_MAX, plain,
         ResultsKind::MemoryOrdered},
        {"order without limit", select(ordered), 2, {}, plain, ResultsKind::MemoryOrdered},
        {"order with split",
         select([&](auto& s) {
             ordered(s);
             s.split = sql::Splits{};
         }),
         {},
         1,
         plain,
         ResultsKind::MemoryOrdered},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_results(&c.s, c.start, c.limit, c.config), c.expected) << c.what;
    // Without a statement there is no order to follow, so even a LIMIT of 1 leads to the plain
    // store.
    EXPECT_EQ(choose_results(nullptr, {}, 1, plain), ResultsKind::Memory);
    EXPECT_EQ(results_kind_name(ResultsKind::MemoryOrderedLimit), "MemoryOrderedLimit");
}

}  // namespace
}  // namespace engine::dbs
