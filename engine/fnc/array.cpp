#include "engine/fnc/array.hpp"

#include <algorithm>
#include <compare>
#include <limits>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>

#include "engine/cnf/settings.hpp"
#include "engine/exe/drop_aside.hpp"
#include "engine/fnc/args.hpp"
#include "engine/fnc/bounds.hpp"
#include "engine/fnc/util/rng.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/value/stable_sort.hpp"

namespace engine::fnc::array {

using sql::Array;
using sql::Value;

namespace {

using sql::Context;

// The elements of an array grouped by equality (`Value::eq`), found through their hashes, which
// agree with it. Each group hands out its positions first to last, so "the first equal element
// not taken yet" is a lookup rather than a scan of the array.
class EqualGroups {
  public:
    // Groups `items` under the statement's watch: one step per element hashed, sorted or
    // split off; the statement's error once it must stop.
    static Result<EqualGroups> of(Watch& watch, const std::vector<Value>& items) {
        EqualGroups g(items);
        QVR_CHECK(g.build(watch));
        return g;
    }
    // Whether some element equals `v`.
    bool contains(const Value& v) const { return find(v) != nullptr; }
    // Takes the first element equal to `v` that no earlier call took.
    bool take(const Value& v) {
        Group* g = find(v);
        if (!g || g->next == g->end) return false;
        taken_.resize(items_.size());
        taken_[entries_[g->next++].pos] = true;
        return true;
    }
    bool taken(size_t pos) const { return pos < taken_.size() && taken_[pos]; }

  private:
    struct Entry {
        uint64_t hash;
        size_t pos;
        std::strong_ordering operator<=>(const Entry& o) const = default;
    };

    explicit EqualGroups(const std::vector<Value>& items) : items_(items) {}

    Status build(Watch& watch) {
        entries_.reserve(items_.size());
        for (size_t i = 0; i < items_.size(); ++i) {
            QVR_CHECK(watch.step());
            entries_.push_back({items_[i].hash(), i});
        }
        QVR_CHECK(sql::stable_sort_stepped(
            entries_, [](const Entry& a, const Entry& b) { return a <=> b; },
            [&](size_t n) { return watch.step(n); }));
        for (size_t lo = 0; lo < entries_.size();) {
            size_t hi = lo + 1;
            while (hi < entries_.size() && entries_[hi].hash == entries_[lo].hash) ++hi;
            QVR_CHECK(watch.step(hi - lo));
            // One hash, most often one group; unequal elements of a shared hash are split off
            // in turn, each group keeping its positions in order.
            for (size_t from = lo; from < hi;) {
                const Value& first = items_[entries_[from].pos];
                const auto end =
                    std::stable_partition(entries_.begin() + static_cast<ptrdiff_t>(from + 1),
                                          entries_.begin() + static_cast<ptrdiff_t>(hi),
                                          [&](const Entry& e) { return items_[e.pos].eq(first); });
                const auto to = static_cast<size_t>(end - entries_.begin());
                groups_.push_back({entries_[from].hash, from, to, from});
                from = to;
            }
            lo = hi;
        }
        return {};
    }
    struct Group {
        uint64_t hash;
        size_t begin, end, next;
    };
    Group* find(const Value& v) const {
        const uint64_t h = v.hash();
        auto it = std::lower_bound(groups_.begin(), groups_.end(), h,
                                   [](const Group& g, uint64_t x) { return g.hash < x; });
        for (; it != groups_.end() && it->hash == h; ++it)
            if (items_[entries_[it->begin].pos].eq(v)) return const_cast<Group*>(&*it);
        return nullptr;
    }

    const std::vector<Value>& items_;
    std::vector<Entry> entries_;
    std::vector<Group> groups_;
    std::vector<bool> taken_;
};

// A negative position counts from the end; what is still negative wraps to a huge unsigned
// position, so one unsigned comparison with the bound rejects both sides.
uint64_t normalise(int64_t pos, size_t len) {
    if (pos < 0) pos += static_cast<int64_t>(len);
    return static_cast<uint64_t>(pos);
}

// The charged sizes of the first i elements, for i = 0 ... length.
std::vector<uint64_t> charged_prefix(const std::vector<Value>& items) {
    std::vector<uint64_t> sums(items.size() + 1, 0);
    for (size_t i = 0; i < items.size(); ++i)
        sums[i + 1] = sat_add(sums[i], charged_size(items[i]));
    return sums;
}

uint64_t charged_sum(const std::vector<Value>& items) {
    return charged_prefix(items).back();
}

// Splices the elements of nested arrays in, one level; refuses a result longer than a call may
// build before it moves anything.
Result<Array> flatten_into(const Context& ctx, std::string_view name, Array&& a) {
    uint64_t count = 0;
    for (const Value& x : a.items) count = sat_add(count, x.array() ? x.array()->size() : 1);
    QVR_CHECK(limit_output(ctx, name, sat_mul(count, kValueCharge)));
    Array out;
    out.items.reserve(static_cast<size_t>(count));
    for (Value& x : a.items) {
        if (Array* inner = x.array())
            for (Value& y : inner->items) out.items.push_back(std::move(y));
        else
            out.items.push_back(std::move(x));
    }
    return out;
}

Status check_generation(std::string_view name, uint64_t count) {
    const uint64_t bytes = sat_mul(count, kValueCharge);
    const uint64_t limit = cnf::GENERATION_ALLOCATION_LIMIT();
    if (bytes > limit)
        return args::invalid(name, "Output must not exceed " + std::to_string(limit) + " bytes.");
    return {};
}

Status positive_size(std::string_view name, int64_t n) {
    if (n > 0) return {};
    return args::invalid(name, "The second argument must be an integer greater than 0");
}

}  // namespace

Result<Value> at(Array a, int64_t i) {
    const uint64_t p = normalise(i, a.items.size());
    if (p >= a.items.size()) return Value();
    return std::move(a.items[p]);
}

Result<Value> len(Array a) {
    return Value(static_cast<int64_t>(a.items.size()));
}

Result<Value> append(Array a, Value v) {
    a.items.push_back(std::move(v));
    return Value(std::move(a));
}

Result<Value> clump(Array a, int64_t n) {
    QVR_CHECK(positive_size("array::clump", n));
    const auto size = static_cast<size_t>(n);
    Array out;
    out.items.reserve((a.items.size() + size - 1) / size);
    sql::Watch watch = sql::call_watch();
    for (size_t i = 0; i < a.items.size(); i += size) {
        const size_t end = std::min(a.items.size(), i + size);
        // A chunk costs its elements and the array made for them.
        QVR_CHECK(watch.step(1 + end - i));
        Array chunk;
        chunk.items.assign(std::make_move_iterator(a.items.begin() + static_cast<ptrdiff_t>(i)),
                           std::make_move_iterator(a.items.begin() + static_cast<ptrdiff_t>(end)));
        out.items.emplace_back(std::move(chunk));
    }
    return Value(std::move(out));
}

namespace {

// The error of work stopped part-way, what it had built or holds freed off the statement's
// path: freeing a large array takes about as long as building it.
template <typename... Built>
Error stopped_with(Error e, Built&&... built) {
    (exe::drop_aside(std::move(built)), ...);
    return e;
}

// A copy of `v` counted on `watch`, a large one copied under it.
Result<Value> copied(const Value& v, Watch& watch) {
    QVR_CHECK(watch.step());
    return v.copy_watched(watch);
}

// What making one pair of `array::combine` counts for on the watch: an array and two copies.
constexpr uint64_t kPairSteps = 8;

}  // namespace

Result<Value> combine(const Context& ctx, Array a, Array b) {
    // Every pair is a new array holding a copy of each of its two elements.
    const uint64_t pairs = sat_mul(a.items.size(), b.items.size());
    const uint64_t bytes = sat_add(sat_mul(pairs, kValueCharge),
                                   sat_add(sat_mul(b.items.size(), charged_sum(a.items)),
                                           sat_mul(a.items.size(), charged_sum(b.items))));
    QVR_CHECK(limit_output(ctx, "array::combine", bytes));
    Watch watch(ctx);
    Array out;
    out.items.reserve(static_cast<size_t>(pairs));
    // Each pair is counted (one element of `a` pairs with every element of `b`, which may be
    // many) as the array and the two copies it is made of. Stopped, the pairs made so far and
    // the copy of `b` are freed off the statement's path.
    for (const Value& x : a.items) {
        for (const Value& y : b.items) {
            if (Status s = watch.step(kPairSteps); !s) [[unlikely]] {
                exe::drop_aside(std::move(out));
                exe::drop_aside(std::move(b));
                return std::move(s).error();
            }
            out.items.emplace_back(Array({x, y}));
        }
    }
    return Value(std::move(out));
}

Result<Value> complement(const Context& ctx, Array a, Array b) {
    Watch watch(ctx);
    const EqualGroups in_b = QVR_TRY(EqualGroups::of(watch, b.items));
    Array out;
    for (Value& x : a.items) {
        QVR_CHECK(watch.step());
        if (!in_b.contains(x)) out.items.push_back(std::move(x));
    }
    return Value(std::move(out));
}

Result<Value> difference(const Context& ctx, Array a, Array b) {
    // Each element of `a` cancels the first equal element of `b` not cancelled yet; what is
    // left of both follows, `a` first, each in its order.
    Watch watch(ctx);
    EqualGroups pool = QVR_TRY(EqualGroups::of(watch, b.items));
    Array out;
    for (Value& x : a.items) {
        QVR_CHECK(watch.step());
        if (!pool.take(x)) out.items.push_back(std::move(x));
    }
    for (size_t i = 0; i < b.items.size(); ++i)
        if (!pool.taken(i)) out.items.push_back(std::move(b.items[i]));
    return Value(std::move(out));
}

Result<Value> intersect(const Context& ctx, Array a, Array b) {
    Watch watch(ctx);
    EqualGroups pool = QVR_TRY(EqualGroups::of(watch, b.items));
    Array out;
    for (Value& x : a.items) {
        QVR_CHECK(watch.step());
        if (pool.take(x)) out.items.push_back(std::move(x));
    }
    return Value(std::move(out));
}

Result<Value> matches(Array a, Value v) {
    Array out;
    out.items.reserve(a.items.size());
    for (const Value& x : a.items) out.items.emplace_back(x.eq(v));
    return Value(std::move(out));
}

Result<Value> flatten(const Context& ctx, Array a) {
    return Value(QVR_TRY(flatten_into(ctx, "array::flatten", std::move(a))));
}

Result<Value> transpose(const Context& ctx, Array a) {
    // A plain element is a row of one.
    size_t width = 0;
    for (const Value& row : a.items) width = std::max(width, row.array() ? row.array()->size() : 1);
    // Every column holds a copy of its element of each row, or NONE where a row is short.
    const uint64_t cells = sat_mul(width, a.items.size());
    QVR_CHECK(
        limit_output(ctx, "array::transpose",
                     sat_add(sat_mul(sat_add(cells, width), kValueCharge), charged_sum(a.items))));
    Watch watch(ctx);
    Array out;
    out.items.reserve(width);
    for (size_t i = 0; i < width; ++i) {
        QVR_CHECK(watch.step(a.items.size()));
        Array col;
        col.items.reserve(a.items.size());
        for (Value& row : a.items) {
            if (Array* r = row.array())
                col.items.push_back(i < r->items.size() ? r->items[i] : Value());
            else
                col.items.push_back(i == 0 ? row : Value());
        }
        out.items.emplace_back(std::move(col));
    }
    return Value(std::move(out));
}

Result<Value> distinct(const Context& ctx, Array a) {
    Watch watch(ctx);
    if (Status u = a.uniq(watch); !u) [[unlikely]]
        return stopped_with(std::move(u).error(), std::move(a));
    return Value(std::move(a));
}

Result<Value> is_empty(Array a) {
    return Value(a.items.empty());
}

Result<Value> first(Array a) {
    if (a.items.empty()) return Value();
    return std::move(a.items.front());
}

Result<Value> last(Array a) {
    if (a.items.empty()) return Value();
    return std::move(a.items.back());
}

Result<Value> pop(Array a) {
    return last(std::move(a));
}

Result<Value> join(const Context& ctx, Array a, std::string sep) {
    // The separators are known before anything is rendered; the texts are counted as they come.
    const uint64_t seps = sat_mul(a.items.empty() ? 0 : a.items.size() - 1, sep.size());
    QVR_CHECK(limit_output(ctx, "array::join", seps));
    const uint64_t limit = cnf::FUNCTION_OUTPUT_LIMIT();
    // The texts are known but for the other values' renderings, mostly short: room for them is
    // made at once, so that a long result is not copied again and again as it grows.
    uint64_t texts = seps, others = 0;
    for (const Value& v : a.items) {
        if (const sql::Strand* s = v.strand())
            texts = sat_add(texts, s->size());
        else
            ++others;
    }
    if (texts > limit) return limit_output(ctx, "array::join", texts).error();
    std::string out;
    out.reserve(static_cast<size_t>(std::min(limit, sat_add(texts, sat_mul(others, 8)))));
    Watch watch(ctx);
    for (size_t i = 0; i < a.items.size(); ++i) {
        if (i > 0) QVR_CHECK(append_watched(out, sep, watch));
        const Value& v = a.items[i];
        if (const sql::Strand* s = v.strand()) {
            QVR_CHECK(append_watched(out, *s, watch));
        } else {
            QVR_CHECK(watch.step());
            QVR_CHECK(v.append_raw_string(out, watch));
            if (out.size() > limit) return limit_output(ctx, "array::join", out.size()).error();
        }
    }
    QVR_CHECK(limit_output(ctx, "array::join", out.size() - seps));
    return Value(std::move(out));
}

Result<Value> push(Array a, Value v) {
    return append(std::move(a), std::move(v));
}

Result<Value> prepend(Array a, Value v) {
    a.items.insert(a.items.begin(), std::move(v));
    return Value(std::move(a));
}

Result<Value> add(const Context& ctx, Array a, Value v) {
    Array* more = v.array();
    if (!more) {
        const bool present =
            std::any_of(a.items.begin(), a.items.end(), [&](const Value& x) { return x.eq(v); });
        if (!present) a.items.push_back(std::move(v));
        return Value(std::move(a));
    }
    // Positions stand for the elements, those added in this call included.
    struct Hash {
        const std::vector<Value>* items;
        size_t operator()(size_t i) const { return static_cast<size_t>((*items)[i].hash()); }
    };
    struct Eq {
        const std::vector<Value>* items;
        bool operator()(size_t x, size_t y) const { return (*items)[x].eq((*items)[y]); }
    };
    std::vector<Value>& items = a.items;
    std::unordered_set<size_t, Hash, Eq> present(items.size() + more->items.size(), Hash{&items},
                                                 Eq{&items});
    Watch watch(ctx);
    for (size_t i = 0; i < items.size(); ++i) {
        QVR_CHECK(watch.step());
        present.insert(i);
    }
    items.reserve(items.size() + more->items.size());
    for (Value& x : more->items) {
        QVR_CHECK(watch.step());
        items.push_back(std::move(x));
        if (!present.insert(items.size() - 1).second) items.pop_back();
    }
    return Value(std::move(a));
}

Result<Value> insert(Array a, Value v, std::optional<int64_t> at) {
    if (!at) {
        a.items.push_back(std::move(v));
        return Value(std::move(a));
    }
    const uint64_t p = normalise(*at, a.items.size());
    if (p <= a.items.size())
        a.items.insert(a.items.begin() + static_cast<ptrdiff_t>(p), std::move(v));
    return Value(std::move(a));
}

Result<Value> remove(Array a, int64_t at) {
    const uint64_t p = normalise(at, a.items.size());
    if (p < a.items.size()) a.items.erase(a.items.begin() + static_cast<ptrdiff_t>(p));
    return Value(std::move(a));
}

Result<Value> swap(Array a, int64_t i, int64_t j) {
    const auto n = static_cast<int64_t>(a.items.size());
    auto check = [&](int64_t pos, std::string_view which) -> Status {
        if (pos >= -n && pos < n) return {};
        return args::invalid("array::swap", std::string(which) +
                                                " is out of range. Expected a number between " +
                                                std::to_string(-n) + " and " + std::to_string(n));
    };
    QVR_CHECK(check(i, "Argument 1"));
    QVR_CHECK(check(j, "Argument 2"));
    std::swap(a.items[normalise(i, a.items.size())], a.items[normalise(j, a.items.size())]);
    return Value(std::move(a));
}

Result<Value> range(const sql::Context& ctx, int64_t start, int64_t count) {
    if (count < 0)
        return args::invalid(
            "array::range", "Argument 1 was the wrong type. Expected a positive number but found " +
                                std::to_string(count));
    int64_t end = 0;
    if (__builtin_add_overflow(start, count - 1, &end))
        return args::invalid("array::range",
                             "The range overflowed the maximum value for an integer");
    // The generation limit does not apply here, only the bound of every built output; a long fill
    // watches the deadline.
    QVR_CHECK(
        limit_output(ctx, "array::range", sat_mul(static_cast<uint64_t>(count), kValueCharge)));
    Watch watch(ctx);
    Array out;
    out.items.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        QVR_CHECK(watch.step());
        out.items.emplace_back(start + i);
    }
    return Value(std::move(out));
}

Result<Value> repeat(const Context& ctx, Value v, uint64_t count) {
    QVR_CHECK(check_generation("array::repeat", count));
    // The generation limit counts elements only; copies of a large value count in full.
    QVR_CHECK(limit_output(ctx, "array::repeat", sat_mul(count, charged_size(v))));
    Array out;
    if (count == 0) return Value(std::move(out));
    out.items.reserve(static_cast<size_t>(count));
    Watch watch(ctx);
    for (uint64_t i = 1; i < count; ++i) {
        Result<Value> copy = copied(v, watch);
        if (!copy) [[unlikely]]
            return stopped_with(std::move(copy).error(), std::move(out));
        out.items.push_back(std::move(*copy));
    }
    out.items.push_back(std::move(v));
    return Value(std::move(out));
}

Result<Value> concat(std::vector<Array> arrays) {
    if (arrays.empty()) return args::invalid("array::concat", "Expected at least one argument");
    size_t total = 0;
    for (const Array& a : arrays) total += a.items.size();
    Array out;
    out.items.reserve(total);
    sql::Watch watch = sql::call_watch();
    for (Array& a : arrays) {
        for (Value& x : a.items) {
            QVR_CHECK(watch.step());
            out.items.push_back(std::move(x));
        }
    }
    return Value(std::move(out));
}

Result<Value> fill(const Context& ctx, Array a, Value v, std::optional<int64_t> start,
                   std::optional<int64_t> end) {
    const auto n = static_cast<int64_t>(a.items.size());
    auto position = [n](std::optional<int64_t> p, int64_t absent) {
        if (!p) return absent;
        if (*p < 0) return std::max(n + *p, int64_t{0});
        return std::min(*p, n);
    };
    const int64_t s = position(start, 0);
    const int64_t e = position(end, n);
    // An end before the start selects nothing, like an empty range.
    if (s >= e) return Value(std::move(a));
    // Every filled place but the last holds a copy of the value.
    const uint64_t size = charged_size(v);
    QVR_CHECK(limit_output(ctx, "array::fill", sat_mul(static_cast<uint64_t>(e - s - 1), size)));
    Watch watch(ctx);
    for (int64_t i = s; i < e - 1; ++i) {
        Result<Value> copy = copied(v, watch);
        if (!copy) [[unlikely]]
            return stopped_with(std::move(copy).error(), std::move(a));
        a.items[static_cast<size_t>(i)] = std::move(*copy);
    }
    a.items[static_cast<size_t>(e - 1)] = std::move(v);
    return Value(std::move(a));
}

Result<Value> slice(Array a, std::optional<int64_t> start, std::optional<int64_t> len) {
    const uint64_t n = a.items.size();
    auto magnitude = [](int64_t x) { return static_cast<uint64_t>(0) - static_cast<uint64_t>(x); };
    uint64_t skip = 0;
    if (start)
        skip = *start < 0 ? (magnitude(*start) >= n ? 0 : n - magnitude(*start))
                          : static_cast<uint64_t>(*start);
    uint64_t take = std::numeric_limits<uint64_t>::max();
    if (len) {
        if (*len < 0) {
            const uint64_t rest = skip >= n ? 0 : n - skip;
            take = magnitude(*len) >= rest ? 0 : rest - magnitude(*len);
        } else {
            take = static_cast<uint64_t>(*len);
        }
    }
    if (skip >= n) return Value(Array());
    const uint64_t stop = n - skip <= take ? n : skip + take;
    Array out;
    out.items.assign(std::make_move_iterator(a.items.begin() + static_cast<ptrdiff_t>(skip)),
                     std::make_move_iterator(a.items.begin() + static_cast<ptrdiff_t>(stop)));
    return Value(std::move(out));
}

Result<Value> windows(const Context& ctx, Array a, int64_t n) {
    QVR_CHECK(positive_size("array::windows", n));
    const auto size = static_cast<uint64_t>(n);
    Array out;
    if (size > a.items.size()) return Value(std::move(out));
    const size_t count = a.items.size() - size + 1;
    // Window i copies elements i to i + size - 1.
    const std::vector<uint64_t> sums = charged_prefix(a.items);
    uint64_t bytes = sat_mul(count, kValueCharge);
    for (size_t i = 0; i < count; ++i) bytes = sat_add(bytes, sums[i + size] - sums[i]);
    QVR_CHECK(limit_output(ctx, "array::windows", bytes));
    Watch watch(ctx);
    out.items.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        QVR_CHECK(watch.step(size));
        Array w;
        w.items.assign(a.items.begin() + static_cast<ptrdiff_t>(i),
                       a.items.begin() + static_cast<ptrdiff_t>(i + size));
        out.items.emplace_back(std::move(w));
    }
    return Value(std::move(out));
}

Result<Value> group(const Context& ctx, Array a) {
    Array out = QVR_TRY(flatten_into(ctx, "array::group", std::move(a)));
    Watch watch(ctx);
    QVR_CHECK(out.uniq(watch));
    return Value(std::move(out));
}

Result<Value> union_(const Context& ctx, Array a, Array b) {
    a.items.reserve(a.items.size() + b.items.size());
    for (Value& x : b.items) a.items.push_back(std::move(x));
    Watch watch(ctx);
    if (Status u = a.uniq(watch); !u) [[unlikely]]
        return stopped_with(std::move(u).error(), std::move(a));
    return Value(std::move(a));
}

Result<Value> reverse(Array a) {
    std::reverse(a.items.begin(), a.items.end());
    return Value(std::move(a));
}

Result<Value> shuffle(const Context& ctx, Array a) {
    auto& rng = thread_rng();
    Watch watch(ctx);
    for (size_t k = a.items.size(); k > 1; --k) {
        if (Status st = watch.step(); !st) [[unlikely]]
            return stopped_with(std::move(st).error(), std::move(a));
        const size_t j = std::uniform_int_distribution<size_t>(0, k - 1)(rng);
        std::swap(a.items[k - 1], a.items[j]);
    }
    return Value(std::move(a));
}

}  // namespace engine::fnc::array
