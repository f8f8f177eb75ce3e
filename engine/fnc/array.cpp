#include "engine/fnc/array.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "engine/cnf/settings.hpp"
#include "engine/fnc/args.hpp"
#include "engine/fnc/util/rng.hpp"
#include "engine/sql/ctx/context.hpp"

namespace engine::fnc::array {

using sql::Array;
using sql::Value;

namespace {
// Removes and reports the first element of `pool` equal to `v`.
bool take_equal(std::vector<Value>& pool, const Value& v) {
    auto it = std::find_if(pool.begin(), pool.end(), [&](const Value& p) { return p.eq(v); });
    if (it == pool.end()) return false;
    pool.erase(it);
    return true;
}

bool contains(const Array& a, const Value& v) {
    return std::any_of(a.items.begin(), a.items.end(), [&](const Value& x) { return x.eq(v); });
}

// A negative position counts from the end; what is still negative wraps to a huge unsigned
// position, so one unsigned comparison with the bound rejects both sides.
uint64_t normalise(int64_t pos, size_t len) {
    if (pos < 0) pos += static_cast<int64_t>(len);
    return static_cast<uint64_t>(pos);
}

// Splices the elements of nested arrays in, one level.
void flatten_into(Array& out, Array&& a) {
    out.items.reserve(a.items.size());
    for (Value& x : a.items) {
        if (Array* inner = x.array())
            for (Value& y : inner->items) out.items.push_back(std::move(y));
        else
            out.items.push_back(std::move(x));
    }
}

// Generated arrays are charged this many bytes per element against the allocation limit.
constexpr uint64_t kValueCharge = 56;

Status check_generation(std::string_view name, uint64_t count) {
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(count, kValueCharge, &bytes))
        bytes = std::numeric_limits<uint64_t>::max();
    const uint64_t limit = cnf::GENERATION_ALLOCATION_LIMIT();
    if (bytes > limit)
        return args::invalid(name, "Output must not exceed " + std::to_string(limit) + " bytes.");
    return {};
}

// Half the machine's memory: more than any one generated array may take.
uint64_t memory_bound() {
    static const uint64_t bound = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long size = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || size <= 0) return uint64_t{1} << 32;
        return static_cast<uint64_t>(pages) / 2 * static_cast<uint64_t>(size);
    }();
    return bound;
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
    for (size_t i = 0; i < a.items.size(); i += size) {
        const size_t end = std::min(a.items.size(), i + size);
        Array chunk;
        chunk.items.assign(std::make_move_iterator(a.items.begin() + static_cast<ptrdiff_t>(i)),
                           std::make_move_iterator(a.items.begin() + static_cast<ptrdiff_t>(end)));
        out.items.emplace_back(std::move(chunk));
    }
    return Value(std::move(out));
}

Result<Value> combine(Array a, Array b) {
    Array out;
    out.items.reserve(a.items.size() * b.items.size());
    for (const Value& x : a.items)
        for (const Value& y : b.items) out.items.emplace_back(Array({x, y}));
    return Value(std::move(out));
}

Result<Value> complement(Array a, Array b) {
    Array out;
    for (Value& x : a.items) {
        const bool found =
            std::any_of(b.items.begin(), b.items.end(), [&](const Value& y) { return y.eq(x); });
        if (!found) out.items.push_back(std::move(x));
    }
    return Value(std::move(out));
}

Result<Value> difference(Array a, Array b) {
    Array out;
    for (Value& x : a.items)
        if (!take_equal(b.items, x)) out.items.push_back(std::move(x));
    for (Value& y : b.items) out.items.push_back(std::move(y));
    return Value(std::move(out));
}

Result<Value> intersect(Array a, Array b) {
    Array out;
    for (Value& x : a.items)
        if (take_equal(b.items, x)) out.items.push_back(std::move(x));
    return Value(std::move(out));
}

Result<Value> matches(Array a, Value v) {
    Array out;
    out.items.reserve(a.items.size());
    for (const Value& x : a.items) out.items.emplace_back(x.eq(v));
    return Value(std::move(out));
}

Result<Value> flatten(Array a) {
    Array out;
    flatten_into(out, std::move(a));
    return Value(std::move(out));
}

Result<Value> transpose(Array a) {
    // A plain element is a row of one.
    size_t width = 0;
    for (const Value& row : a.items) width = std::max(width, row.array() ? row.array()->size() : 1);
    Array out;
    out.items.reserve(width);
    for (size_t i = 0; i < width; ++i) {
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

Result<Value> distinct(Array a) {
    a.uniq();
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

Result<Value> join(Array a, std::string sep) {
    std::string out;
    for (size_t i = 0; i < a.items.size(); ++i) {
        if (i > 0) out += sep;
        out += std::move(a.items[i]).to_raw_string();
    }
    return Value(std::move(out));
}

Result<Value> push(Array a, Value v) {
    return append(std::move(a), std::move(v));
}

Result<Value> prepend(Array a, Value v) {
    a.items.insert(a.items.begin(), std::move(v));
    return Value(std::move(a));
}

Result<Value> add(Array a, Value v) {
    if (Array* more = v.array()) {
        for (Value& x : more->items)
            if (!contains(a, x)) a.items.push_back(std::move(x));
    } else if (!contains(a, v)) {
        a.items.push_back(std::move(v));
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
    // No generation limit applies here; a result larger than the memory the process can ever
    // have would only end it, so that is refused, and a long fill watches the deadline.
    const uint64_t bound = memory_bound();
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(count), uint64_t{sizeof(Value)}, &bytes) ||
        bytes > bound)
        return args::invalid("array::range",
                             "Output must not exceed " + std::to_string(bound) + " bytes.");
    Array out;
    out.items.reserve(static_cast<size_t>(count));
    constexpr int64_t kStride = 1 << 16;
    for (int64_t i = 0; i < count; ++i) {
        if (i % kStride == kStride - 1) QVR_CHECK(ctx.check_done());
        out.items.emplace_back(start + i);
    }
    return Value(std::move(out));
}

Result<Value> repeat(Value v, uint64_t count) {
    QVR_CHECK(check_generation("array::repeat", count));
    Array out;
    if (count == 0) return Value(std::move(out));
    out.items.reserve(static_cast<size_t>(count));
    for (uint64_t i = 1; i < count; ++i) out.items.push_back(v);
    out.items.push_back(std::move(v));
    return Value(std::move(out));
}

Result<Value> concat(std::vector<Array> arrays) {
    if (arrays.empty()) return args::invalid("array::concat", "Expected at least one argument");
    size_t total = 0;
    for (const Array& a : arrays) total += a.items.size();
    Array out;
    out.items.reserve(total);
    for (Array& a : arrays)
        for (Value& x : a.items) out.items.push_back(std::move(x));
    return Value(std::move(out));
}

Result<Value> fill(Array a, Value v, std::optional<int64_t> start, std::optional<int64_t> end) {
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
    for (int64_t i = s; i < e - 1; ++i) a.items[static_cast<size_t>(i)] = v;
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

Result<Value> windows(Array a, int64_t n) {
    QVR_CHECK(positive_size("array::windows", n));
    const auto size = static_cast<uint64_t>(n);
    Array out;
    if (size > a.items.size()) return Value(std::move(out));
    out.items.reserve(a.items.size() - size + 1);
    for (size_t i = 0; i + size <= a.items.size(); ++i) {
        Array w;
        w.items.assign(a.items.begin() + static_cast<ptrdiff_t>(i),
                       a.items.begin() + static_cast<ptrdiff_t>(i + size));
        out.items.emplace_back(std::move(w));
    }
    return Value(std::move(out));
}

Result<Value> group(Array a) {
    Array out;
    flatten_into(out, std::move(a));
    out.uniq();
    return Value(std::move(out));
}

Result<Value> union_(Array a, Array b) {
    a.items.reserve(a.items.size() + b.items.size());
    for (Value& x : b.items) a.items.push_back(std::move(x));
    a.uniq();
    return Value(std::move(a));
}

Result<Value> reverse(Array a) {
    std::reverse(a.items.begin(), a.items.end());
    return Value(std::move(a));
}

Result<Value> shuffle(Array a) {
    auto& rng = thread_rng();
    for (size_t k = a.items.size(); k > 1; --k) {
        const size_t j = std::uniform_int_distribution<size_t>(0, k - 1)(rng);
        std::swap(a.items[k - 1], a.items[j]);
    }
    return Value(std::move(a));
}

}  // namespace engine::fnc::array
