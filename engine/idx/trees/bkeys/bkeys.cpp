#include "engine/idx/trees/bkeys/bkeys.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/idx/trees/bkeys/snappy_frame.hpp"
#include "engine/idx/trees/store/unreachable.hpp"

namespace engine::idx::trees {

// ---- TrieKeys ----

namespace {

bool key_below(const std::pair<std::string, Payload>& e, std::string_view key) {
    return std::string_view(e.first) < key;
}

}  // namespace

TrieKeys::Entries::const_iterator TrieKeys::lower_bound(std::string_view key) const {
    return std::lower_bound(entries_.begin(), entries_.end(), key, key_below);
}

TrieKeys::Entries::iterator TrieKeys::lower_bound(std::string_view key) {
    return std::lower_bound(entries_.begin(), entries_.end(), key, key_below);
}

std::optional<Payload> TrieKeys::get(std::string_view key) const {
    auto it = lower_bound(key);
    if (it == entries_.end() || it->first != key) return std::nullopt;
    return it->second;
}

size_t TrieKeys::get_child_idx(std::string_view key) const {
    return static_cast<size_t>(lower_bound(key) - entries_.begin());
}

std::optional<std::string> TrieKeys::get_key(size_t idx) const {
    if (idx >= entries_.size()) return std::nullopt;
    return entries_[idx].first;
}

std::optional<std::pair<std::string, Payload>> TrieKeys::get_first_key() const {
    if (entries_.empty()) return std::nullopt;
    return entries_.front();
}

std::optional<std::pair<std::string, Payload>> TrieKeys::get_last_key() const {
    if (entries_.empty()) return std::nullopt;
    return entries_.back();
}

std::optional<Payload> TrieKeys::insert(std::string key, Payload payload) {
    auto it = lower_bound(key);
    if (it != entries_.end() && it->first == key) {
        Payload old = it->second;
        it->second = payload;
        return old;
    }
    entries_.emplace(it, std::move(key), payload);
    return std::nullopt;
}

std::optional<Payload> TrieKeys::remove(std::string_view key) {
    auto it = lower_bound(key);
    if (it == entries_.end() || it->first != key) return std::nullopt;
    Payload p = it->second;
    entries_.erase(it);
    return p;
}

void TrieKeys::append(const TrieKeys& other) {
    for (const auto& [k, v] : other.entries_) {
        if (entries_.empty() || entries_.back().first < k)
            entries_.emplace_back(k, v);
        else
            insert(k, v);
    }
}

Result<SplitKeys<TrieKeys>> TrieKeys::split_keys() && {
    if (entries_.empty()) return unreachable("BKeys/TrieKeys::split_keys");
    SplitKeys<TrieKeys> s;
    s.median_idx = entries_.size() / 2;
    auto mid = entries_.begin() + static_cast<std::ptrdiff_t>(s.median_idx);
    s.left.entries_.assign(std::make_move_iterator(entries_.begin()), std::make_move_iterator(mid));
    s.median_key = std::move(mid->first);
    s.median_payload = mid->second;
    s.right.entries_.assign(std::make_move_iterator(std::next(mid)),
                            std::make_move_iterator(entries_.end()));
    entries_.clear();
    return s;
}

Status TrieKeys::write(std::vector<uint8_t>& out) const {
    // Sized once and filled in place: every changed node of a write passes through here.
    size_t size = 8;
    for (const auto& e : entries_) size += 16 + e.first.size();
    std::vector<uint8_t> plain(size);
    uint8_t* at = put_le_at<uint64_t>(plain.data(), entries_.size());
    for (const auto& [k, v] : entries_) {
        at = put_le_at<uint64_t>(at, k.size());
        if (!k.empty()) std::memcpy(at, k.data(), k.size());
        at += k.size();
        at = put_le_at<uint64_t>(at, v);
    }
    // The stream goes straight after its length, which is filled in once known.
    const size_t len_at = out.size();
    out.resize(len_at + 8);
    QVR_CHECK(snappy_frame_compress(plain, out));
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
    keys.entries_.reserve(std::min<uint64_t>(n, c.remaining() / 16));
    bool ordered = true;
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t kl = QVR_TRY(c.le<uint64_t>());
        auto kb = QVR_TRY(c.take(kl));
        Payload p = QVR_TRY(c.le<uint64_t>());
        std::string k(kb.begin(), kb.end());
        if (ordered && !keys.entries_.empty() && !(keys.entries_.back().first < k)) ordered = false;
        if (ordered)
            keys.entries_.emplace_back(std::move(k), p);
        else
            keys.insert(std::move(k), p);  // a later entry of a key wins, as it always did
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

FstKeys::Mapped::Mapped(FstMap m, const TrieKeys::Entries& entries) : map(std::move(m)) {
    payloads.reserve(entries.size());
    ends.reserve(entries.size());
    for (const auto& [k, v] : entries) push(k, v);
}

void FstKeys::Mapped::push(std::string_view k, Payload v) {
    keys.append(k);
    ends.push_back(static_cast<uint32_t>(keys.size()));
    payloads.push_back(v);
}

size_t FstKeys::Mapped::lower_bound(std::string_view k) const {
    size_t lo = 0, hi = payloads.size();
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

size_t FstKeys::get_child_idx(std::string_view key) const {
    auto* m = std::get_if<Mapped>(&form_);
    if (!m) return std::get<TrieKeys>(form_).get_child_idx(key);
    return m->lower_bound(key);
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

std::optional<Payload> FstKeys::insert(std::string key, Payload payload) {
    return trie().insert(std::move(key), payload);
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
    for (const auto& [k, v] : t->entries()) QVR_CHECK(b.insert(k, v));
    FstMap m = QVR_TRY(FstMap::open(b.finish()));
    // Built before the list it reads is replaced.
    Mapped mapped(std::move(m), t->entries());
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
