// Copies of values that may be large (a parameter's array, a record's text) made under the
// statement's watch, so that copying alone never carries a statement past its deadline.

#include <cstring>

#include "engine/exe/drop_aside.hpp"
#include "engine/exe/stack.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

namespace {

// Text and bytes are copied in blocks of this many bytes, each a step for every 64 of them:
// a block costs about what copying as many values of an array would.
constexpr size_t kBlock = size_t{1} << 16;
constexpr uint64_t kBlockSteps = kBlock / 64;

// Copies `n` bytes from `from` to `to` block by block; false once the watch says stop.
bool copy_blocks(const char* from, char* to, size_t n, Watch& watch) {
    for (size_t at = 0; at < n; at += kBlock) {
        if (!watch.keep_going(kBlockSteps)) return false;
        std::memcpy(to + at, from + at, std::min(kBlock, n - at));
    }
    return true;
}

Result<std::string> copy_text(const std::string& s, Watch& watch) {
    if (s.size() <= kBlock) return s;
    std::string out;
    bool whole = true;
    out.resize_and_overwrite(s.size(), [&](char* to, size_t n) {
        whole = copy_blocks(s.data(), to, n, watch);
        return whole ? n : 0;
    });
    if (!whole) return watch.check_done().error();
    return out;
}

Result<Bytes> copy_bytes(const Bytes& b, Watch& watch) {
    if (b.data.size() <= kBlock) return b;
    Bytes out;
    out.data.reserve(b.data.size());
    for (size_t at = 0; at < b.data.size(); at += kBlock) {
        if (!watch.keep_going(kBlockSteps)) return watch.check_done().error();
        const auto from = b.data.begin() + static_cast<ptrdiff_t>(at);
        out.data.insert(out.data.end(), from,
                        from + static_cast<ptrdiff_t>(std::min(kBlock, b.data.size() - at)));
    }
    return out;
}

// Whether copying `v` may take long enough to watch: what holds other values, text or bytes.
bool may_be_long(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Array:
        case ValueKind::Object:
        case ValueKind::Strand:
        case ValueKind::Bytes:
            return true;
        default:
            return false;
    }
}

// Values are copied in runs of this many, each run a step for every value in it.
constexpr size_t kRun = 1024;

// The error of a copy stopped part-way; what it had copied is freed off the statement's path
// when it is more than a run, since freeing many values takes about as long as copying them.
size_t count_of(const std::vector<Value>& items) {
    return items.size();
}
size_t count_of(const Object& o) {
    return o.entries.size();
}

template <typename Copied, typename R>
Error stopped(Copied&& copied, R& r) {
    if (count_of(copied) > kRun) exe::drop_aside(std::move(copied));
    return std::move(r).error();
}

Result<Value> copy_in(const Value& v, Watch& watch) {
    if (!exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return copy_in(v, watch); });
    if (const Array* a = v.array()) {
        const std::vector<Value>& items = a->items;
        std::vector<Value> out;
        out.reserve(items.size());
        for (size_t i = 0; i < items.size();) {
            const size_t run = std::min(items.size(), i + kRun);
            if (Status s = watch.step(run - i); !s) return stopped(std::move(out), s);
            for (; i < run; ++i) {
                const Value& e = items[i];
                if (!may_be_long(e)) {
                    out.push_back(e);
                    continue;
                }
                Result<Value> copy = copy_in(e, watch);
                if (!copy) return stopped(std::move(out), copy);
                out.push_back(std::move(*copy));
            }
        }
        return Value(Array(std::move(out)));
    }
    if (const Object* o = v.object()) {
        const auto& entries = o->entries;
        Object out;
        out.entries.reserve(entries.size());
        for (size_t i = 0; i < entries.size();) {
            const size_t run = std::min(entries.size(), i + kRun);
            if (Status s = watch.step(run - i); !s) return stopped(std::move(out), s);
            for (; i < run; ++i) {
                const auto& [k, e] = entries[i];
                if (!may_be_long(e)) {
                    out.entries.emplace_back(k, e);
                    continue;
                }
                Result<Value> copy = copy_in(e, watch);
                if (!copy) return stopped(std::move(out), copy);
                out.entries.emplace_back(k, std::move(*copy));
            }
        }
        return Value(std::move(out));
    }
    if (const Strand* s = v.strand()) return Value(QVR_TRY(copy_text(*s, watch)));
    if (const Bytes* b = v.get_if<Bytes>()) return Value(QVR_TRY(copy_bytes(*b, watch)));
    QVR_CHECK(watch.step());
    return v;
}

// Whether `v` holds so little (values, and bytes of text counted as `kBlockSteps` do) that
// copying it needs no watch: most values an expression gives. Looks at no more than `budget`.
bool cheap_to_copy(const Value& v, int64_t& budget) {
    if (const Array* a = v.array()) {
        budget -= 1;
        for (const Value& e : a->items)
            if (budget <= 0 || !cheap_to_copy(e, budget)) return false;
    } else if (const Object* o = v.object()) {
        budget -= 1;
        for (const auto& entry : o->entries)
            if (budget <= 0 || !cheap_to_copy(entry.second, budget)) return false;
    } else if (const Strand* s = v.strand()) {
        budget -= 1 + static_cast<int64_t>(s->size() / 64);
    } else if (const Bytes* b = v.get_if<Bytes>()) {
        budget -= 1 + static_cast<int64_t>(b->data.size() / 64);
    } else {
        budget -= 1;
    }
    return budget > 0;
}

}  // namespace

Result<Value> Value::copy_watched(Watch& watch) const {
    // Small values, most of what is copied, are copied as they are: a look at them costs less
    // than the watched copy's steps.
    int64_t budget = 256;
    if (cheap_to_copy(*this, budget)) return *this;
    return copy_in(*this, watch);
}

}  // namespace engine::sql
