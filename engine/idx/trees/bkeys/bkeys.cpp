#include "engine/idx/trees/bkeys/bkeys.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/idx/trees/bkeys/snappy_frame.hpp"
#include "engine/idx/trees/store/unreachable.hpp"

namespace engine::idx::trees {

// ---- TrieKeys ----

namespace {

// Writes `v` little-endian at `at`.
void put_le_chars(char* at, uint64_t v) {
    put_le_at<uint64_t>(reinterpret_cast<uint8_t*>(at), v);
}

// Writes the `n` starts at `in`, each plus `d`, to `out` (which is `in`, or does not overlap
// it), four at a time: a change in a node's middle moves the starts of every entry after it.
void shift_starts(uint32_t* out, const uint32_t* in, size_t n, uint32_t d) {
    using Four = uint32_t __attribute__((vector_size(16)));
    size_t e = 0;
    for (; e + 4 <= n; e += 4) {
        Four v;
        std::memcpy(&v, in + e, sizeof v);
        v += d;
        std::memcpy(out + e, &v, sizeof v);
    }
    for (; e < n; ++e) out[e] = in[e] + d;
}

}  // namespace

void TrieKeys::set_count() {
    put_le_chars(plain_.data(), len());
}

void TrieKeys::clear() {
    plain_.assign(8, '\0');
    starts_.assign(1, 8 + 8);
}

size_t TrieKeys::lower_bound(std::string_view k, size_t lo) const {
    return lower_bound(k, lo, len());
}

size_t TrieKeys::lower_bound(std::string_view k, size_t lo, size_t hi) const {
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (key(mid) < k)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

size_t TrieKeys::gallop(std::string_view k, size_t lo) const {
    const size_t n = len();
    if (lo >= n || !(key(lo) < k)) return lo;
    // key(below) < k throughout; the answer lies past it, within the step.
    size_t below = lo, step = 1;
    while (below + step < n && key(below + step) < k) {
        below += step;
        step *= 2;
    }
    return lower_bound(k, below + 1, std::min(n, below + step));
}

void TrieKeys::set_payload(size_t i, Payload payload) {
    put_le_chars(plain_.data() + starts_[i + 1] - kEntry, payload);
}

void TrieKeys::insert_at(size_t i, std::string_view k, Payload payload) {
    // The entry goes where entry i's length was; the entries after it move along by its size.
    const uint32_t at = starts_[i] - 8;
    const uint32_t size = static_cast<uint32_t>(k.size()) + kEntry;
    plain_.insert(at, size, '\0');
    put_le_chars(plain_.data() + at, k.size());
    if (!k.empty()) std::memcpy(plain_.data() + at + 8, k.data(), k.size());
    put_le_chars(plain_.data() + at + 8 + k.size(), payload);
    starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(i), at + 8);
    shift_starts(starts_.data() + i + 1, starts_.data() + i + 1, starts_.size() - i - 1, size);
    set_count();
}

void TrieKeys::erase_at(size_t i) {
    const uint32_t from = starts_[i] - 8, size = starts_[i + 1] - starts_[i];
    plain_.erase(from, size);
    starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(i));
    shift_starts(starts_.data() + i, starts_.data() + i, starts_.size() - i, 0u - size);
    set_count();
}

void TrieKeys::push(std::string_view k, Payload payload) {
    const size_t at = plain_.size();
    plain_.resize(at + kEntry + k.size());
    put_le_chars(plain_.data() + at, k.size());
    if (!k.empty()) std::memcpy(plain_.data() + at + 8, k.data(), k.size());
    put_le_chars(plain_.data() + at + 8 + k.size(), payload);
    starts_.push_back(static_cast<uint32_t>(plain_.size() + 8));
    set_count();
}

void TrieKeys::push_block(const TrieKeys& other, size_t from, size_t to) {
    if (from == to) return;
    const uint32_t shift = static_cast<uint32_t>(plain_.size()) - (other.starts_[from] - 8);
    plain_.append(other.plain_, other.starts_[from] - 8, other.starts_[to] - other.starts_[from]);
    // The starts go across as one block, shifted as they go: a merge moves a leaf's whole
    // list of starts for the few keys it adds.
    const size_t at = starts_.size(), n = to - from;
    starts_.resize(at + n);
    shift_starts(starts_.data() + at, other.starts_.data() + from + 1, n, shift);
    set_count();
}

std::optional<Payload> TrieKeys::get(std::string_view k) const {
    const size_t i = lower_bound(k);
    if (i == len() || key(i) != k) return std::nullopt;
    return payload(i);
}

size_t TrieKeys::get_child_idx(std::string_view k) const {
    return lower_bound(k);
}

std::pair<size_t, std::optional<Payload>> TrieKeys::seek(std::string_view k) const {
    const size_t i = lower_bound(k);
    if (i == len() || key(i) != k) return {i, std::nullopt};
    return {i, payload(i)};
}

std::optional<std::string> TrieKeys::get_key(size_t idx) const {
    if (idx >= len()) return std::nullopt;
    return std::string(key(idx));
}

std::optional<std::pair<std::string, Payload>> TrieKeys::get_first_key() const {
    if (len() == 0) return std::nullopt;
    return entry(0);
}

std::optional<std::pair<std::string, Payload>> TrieKeys::get_last_key() const {
    if (len() == 0) return std::nullopt;
    return entry(len() - 1);
}

std::optional<Payload> TrieKeys::insert(std::string_view k, Payload payload) {
    // Ascending keys (new documents' ids and lengths) go after the last without a search.
    if (len() == 0 || key(len() - 1) < k) {
        push(k, payload);
        return std::nullopt;
    }
    const size_t i = lower_bound(k);
    if (i < len() && key(i) == k) {
        Payload old = this->payload(i);
        set_payload(i, payload);
        return old;
    }
    insert_at(i, k, payload);
    return std::nullopt;
}

void TrieKeys::merge_into(const TrieKeys& from, std::span<const KeyEntry> in, TrieKeys& out) {
    size_t bytes = from.plain_.size();
    for (const auto& e : in) bytes += e.first.size() + kEntry;
    // Room first, then the empty list in it: each buffer is allocated once.
    out.plain_.clear();
    out.starts_.clear();
    out.plain_.reserve(bytes);
    out.starts_.reserve(from.len() + in.size() + 1);
    out.clear();
    // The held entries between two new ones go across as a block. The first new entry may
    // land anywhere, and is searched for over the whole set; each later one mostly lands
    // near the one before it.
    size_t i = 0;
    for (const auto& [k, p] : in) {
        const size_t at = &k == &in.front().first ? from.lower_bound(k) : from.gallop(k, i);
        out.push_block(from, i, at);
        out.push(k, p);
        i = at < from.len() && from.key(at) == k ? at + 1 : at;
    }
    out.push_block(from, i, from.len());
}

void TrieKeys::merge(std::span<const KeyEntry> in) {
    if (in.empty()) return;
    if (len() == 0 || key(len() - 1) < in.front().first) {
        for (const auto& [k, p] : in) push(k, p);
        return;
    }
    // In place: the new entries' positions first (a key held takes its new payload there),
    // then, from the back, each run of held entries moves along once by the room the new
    // entries before it take, and the new entry goes in front of it. Only the entries past
    // the first new one move; those before it stay where they are.
    thread_local std::vector<std::pair<uint32_t, uint32_t>> adds;  // (position, entry)
    adds.clear();
    size_t grow = 0;
    size_t i = 0;
    for (size_t j = 0; j < in.size(); ++j) {
        const std::string_view k = in[j].first;
        const size_t at = j == 0 ? lower_bound(k) : gallop(k, i);
        if (at < len() && key(at) == k) {
            set_payload(at, in[j].second);
            i = at + 1;
            continue;
        }
        adds.emplace_back(static_cast<uint32_t>(at), static_cast<uint32_t>(j));
        grow += k.size() + kEntry;
        i = at;
    }
    if (adds.empty()) return;
    const size_t n = len(), a = adds.size();
    size_t src_end = plain_.size();
    plain_.resize(src_end + grow);
    starts_.resize(n + 1 + a);
    size_t dst_end = plain_.size();
    // The start after every entry, then each run from the back.
    starts_[n + a] = starts_[n] + static_cast<uint32_t>(grow);
    size_t hi = n;
    for (size_t t = a; t-- > 0;) {
        const auto [at, j] = adds[t];
        const size_t from = starts_[at] - 8;
        const size_t shift = dst_end - src_end;
        std::memmove(plain_.data() + from + shift, plain_.data() + from, src_end - from);
        uint32_t* moved = starts_.data() + at + t + 1;
        std::memmove(moved, starts_.data() + at, (hi - at) * sizeof(uint32_t));
        shift_starts(moved, moved, hi - at, static_cast<uint32_t>(shift));
        const std::string_view k = in[j].first;
        const size_t put = from + shift - (k.size() + kEntry);
        put_le_chars(plain_.data() + put, k.size());
        if (!k.empty()) std::memcpy(plain_.data() + put + 8, k.data(), k.size());
        put_le_chars(plain_.data() + put + 8 + k.size(), in[j].second);
        starts_[at + t] = static_cast<uint32_t>(put + 8);
        src_end = from;
        dst_end = put;
        hi = at;
    }
    set_count();
}

TrieKeys TrieKeys::merged(const TrieKeys& from, std::span<const KeyEntry> in) {
    TrieKeys out(Empty{});
    merge_into(from, in, out);
    return out;
}

std::optional<Payload> TrieKeys::remove(std::string_view k) {
    const size_t i = lower_bound(k);
    if (i == len() || key(i) != k) return std::nullopt;
    Payload p = payload(i);
    erase_at(i);
    return p;
}

void TrieKeys::append(const TrieKeys& other) {
    if (other.len() == 0) return;
    if (len() == 0 || key(len() - 1) < other.key(0)) return push_block(other, 0, other.len());
    for (size_t i = 0; i < other.len(); ++i) insert(other.key(i), other.payload(i));
}

Result<SplitKeys<TrieKeys>> TrieKeys::split_keys() && {
    if (len() == 0) return unreachable("BKeys/TrieKeys::split_keys");
    SplitKeys<TrieKeys> s;
    s.median_idx = len() / 2;
    const size_t m = s.median_idx;
    s.left.push_block(*this, 0, m);
    s.median_key = std::string(key(m));
    s.median_payload = payload(m);
    s.right.push_block(*this, m + 1, len());
    *this = TrieKeys{};
    return s;
}

Status TrieKeys::write(std::vector<uint8_t>& out) const {
    // The stream goes straight after its length, which is filled in once known.
    const size_t len_at = out.size();
    out.resize(len_at + 8);
    QVR_CHECK(snappy_frame_compress(
        std::span(reinterpret_cast<const uint8_t*>(plain_.data()), plain_.size()), out));
    put_le_at<uint64_t>(out.data() + len_at, out.size() - len_at - 8);
    return {};
}

Result<TrieKeys> TrieKeys::read(ByteCursor& in) {
    uint64_t len = QVR_TRY(in.le<uint64_t>());
    auto stream = QVR_TRY(in.take(len));
    std::vector<uint8_t> plain = QVR_TRY(snappy_frame_decompress(stream));
    ByteCursor c(plain);
    uint64_t n = QVR_TRY(c.le<uint64_t>());
    TrieKeys keys;
    const uint64_t most = std::min<uint64_t>(n, c.remaining() / 16);
    // The list starts with the first key's start; each entry read adds the start of the one
    // after it.
    keys.starts_.reserve(most + 1);
    // Entries in ascending order, as a writer leaves them, are taken as they stand; a stream
    // whose keys are not is built entry by entry, a later entry of a key winning.
    bool ascending = true;
    std::string_view last;
    for (uint64_t i = 0; i < n && ascending; ++i) {
        uint64_t kl = QVR_TRY(c.le<uint64_t>());
        auto kb = QVR_TRY(c.take(kl));
        QVR_TRY(c.le<uint64_t>());
        const std::string_view k(reinterpret_cast<const char*>(kb.data()), kb.size());
        if (i > 0 && !(last < k)) ascending = false;
        last = k;
        keys.starts_.push_back(static_cast<uint32_t>(plain.size() - c.remaining() + 8));
    }
    if (ascending) {
        // Bytes after the last entry are no part of the list.
        const size_t used = plain.size() - c.remaining();
        if (used > UINT32_MAX - 2 * kEntry) return binary_encoding("key list too long");
        keys.plain_.assign(reinterpret_cast<const char*>(plain.data()), used);
        return keys;
    }
    keys = TrieKeys{};
    ByteCursor again(plain);
    QVR_TRY(again.le<uint64_t>());
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t kl = QVR_TRY(again.le<uint64_t>());
        auto kb = QVR_TRY(again.take(kl));
        Payload p = QVR_TRY(again.le<uint64_t>());
        keys.insert(std::string_view(reinterpret_cast<const char*>(kb.data()), kb.size()), p);
    }
    return keys;
}

// ---- FstKeys ----

FstKeys::Mapped::Mapped(FstMap m) : map(std::move(m)) {
    payloads.reserve(map.len());
    ends.reserve(map.len());
    map.for_each([&](std::string_view k, uint64_t v) {
        push(k, v);
        return true;
    });
}

FstKeys::Mapped::Mapped(FstMap m, const TrieKeys& entries) : map(std::move(m)) {
    payloads.reserve(entries.len());
    ends.reserve(entries.len());
    entries.for_each([&](std::string_view k, Payload v) {
        push(k, v);
        return true;
    });
}

void FstKeys::Mapped::push(std::string_view k, Payload v) {
    keys.append(k);
    ends.push_back(static_cast<uint32_t>(keys.size()));
    payloads.push_back(v);
}

size_t FstKeys::Mapped::lower_bound(std::string_view k, size_t lo) const {
    size_t hi = payloads.size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (key(mid) < k)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

TrieKeys& FstKeys::trie() {
    if (auto* m = std::get_if<Mapped>(&form_)) {
        TrieKeys t;
        for (size_t i = 0; i < m->payloads.size(); ++i)
            t.insert(std::string(m->key(i)), m->payloads[i]);
        form_ = std::move(t);
    }
    return std::get<TrieKeys>(form_);
}

size_t FstKeys::len() const {
    if (auto* m = std::get_if<Mapped>(&form_)) return m->payloads.size();
    return std::get<TrieKeys>(form_).len();
}

std::optional<Payload> FstKeys::get(std::string_view key) const {
    auto* m = std::get_if<Mapped>(&form_);
    if (!m) return std::get<TrieKeys>(form_).get(key);
    size_t i = m->lower_bound(key);
    if (i == m->payloads.size() || m->key(i) != key) return std::nullopt;
    return m->payloads[i];
}

std::pair<size_t, std::optional<Payload>> FstKeys::seek(std::string_view key) const {
    auto* m = std::get_if<Mapped>(&form_);
    if (!m) return std::get<TrieKeys>(form_).seek(key);
    const size_t i = m->lower_bound(key);
    if (i == m->payloads.size() || m->key(i) != key) return {i, std::nullopt};
    return {i, m->payloads[i]};
}

size_t FstKeys::get_child_idx(std::string_view key) const {
    auto* m = std::get_if<Mapped>(&form_);
    if (!m) return std::get<TrieKeys>(form_).get_child_idx(key);
    return m->lower_bound(key);
}

size_t FstKeys::get_child_idx_from(std::string_view key, size_t lo) const {
    auto* m = std::get_if<Mapped>(&form_);
    if (!m) return std::get<TrieKeys>(form_).get_child_idx_from(key, lo);
    return m->lower_bound(key, std::min(lo, m->payloads.size()));
}

std::string_view FstKeys::key(size_t i) const {
    auto* m = std::get_if<Mapped>(&form_);
    if (!m) return std::get<TrieKeys>(form_).key(i);
    return m->key(i);
}

std::optional<std::string> FstKeys::get_key(size_t idx) const {
    auto* m = std::get_if<Mapped>(&form_);
    if (!m) return std::get<TrieKeys>(form_).get_key(idx);
    if (idx >= m->payloads.size()) return std::nullopt;
    return std::string(m->key(idx));
}

std::optional<std::pair<std::string, Payload>> FstKeys::get_first_key() const {
    auto* m = std::get_if<Mapped>(&form_);
    if (!m) return std::get<TrieKeys>(form_).get_first_key();
    if (m->payloads.empty()) return std::nullopt;
    return m->entry(0);
}

std::optional<std::pair<std::string, Payload>> FstKeys::get_last_key() const {
    auto* m = std::get_if<Mapped>(&form_);
    if (!m) return std::get<TrieKeys>(form_).get_last_key();
    if (m->payloads.empty()) return std::nullopt;
    return m->entry(m->payloads.size() - 1);
}

std::optional<Payload> FstKeys::insert(std::string_view key, Payload payload) {
    return trie().insert(key, payload);
}

void FstKeys::merge(std::span<const KeyEntry> entries) {
    trie().merge(entries);
}

FstKeys FstKeys::merged(const FstKeys& from, std::span<const KeyEntry> entries) {
    FstKeys out = from;
    out.merge(entries);
    return out;
}

std::optional<Payload> FstKeys::remove(std::string_view key) {
    return trie().remove(key);
}

void FstKeys::append(const FstKeys& other) {
    TrieKeys& t = trie();
    other.for_each([&](std::string_view k, uint64_t v) {
        t.insert(std::string(k), v);
        return true;
    });
}

Result<SplitKeys<FstKeys>> FstKeys::split_keys() && {
    SplitKeys<TrieKeys> s = QVR_TRY(std::move(trie()).split_keys());
    SplitKeys<FstKeys> out;
    out.left.form_ = std::move(s.left);
    out.right.form_ = std::move(s.right);
    out.median_idx = s.median_idx;
    out.median_key = std::move(s.median_key);
    out.median_payload = s.median_payload;
    return out;
}

Status FstKeys::to_map() {
    auto* t = std::get_if<TrieKeys>(&form_);
    if (!t) return {};
    FstBuilder b;
    for (size_t i = 0; i < t->len(); ++i) QVR_CHECK(b.insert(t->key(i), t->payload(i)));
    FstMap m = FstMap::built(b.finish());
    // Built before the list it reads is replaced.
    Mapped mapped(std::move(m), *t);
    form_ = std::move(mapped);
    return {};
}

Status FstKeys::write(std::vector<uint8_t>& out) const {
    auto* m = std::get_if<Mapped>(&form_);
    if (!m) return binary_encoding("bkeys.to_map() should be called prior serializing");
    const std::vector<uint8_t>& bytes = m->map.bytes();
    put_le<uint64_t>(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
    return {};
}

Result<FstKeys> FstKeys::read(ByteCursor& in) {
    uint64_t len = QVR_TRY(in.le<uint64_t>());
    auto b = QVR_TRY(in.take(len));
    FstKeys k;
    FstMap m = QVR_TRY(FstMap::open(std::vector<uint8_t>(b.begin(), b.end())));
    k.form_.emplace<Mapped>(std::move(m));
    return k;
}

}  // namespace engine::idx::trees
