#pragma once
// The key sets of B-tree nodes: ordered maps from byte-string keys to 64-bit payloads.
// `TrieKeys` is a plain ordered map (a sorted list, so that a child's position is a binary
// search away), stored as a Snappy-framed list of entries. It is held as that list's
// uncompressed stream, so that writing a node compresses the bytes it holds with no encoding,
// and reading one takes the stream as it is; copying it for a write, and dropping it,
// allocates and frees a few blocks rather than one per key. `FstKeys` is
// a transducer map while it is only read and becomes a `TrieKeys` at its first change; only
// its map form is stored, rebuilt by `to_map` before a changed node is written. A map is read
// through a sorted table of its entries, decoded once when the node is loaded: a child's
// position is then a binary search rather than a walk of the transducer.

#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/idx/trees/bkeys/byte_cursor.hpp"
#include "engine/idx/trees/bkeys/fst_map.hpp"

namespace engine::idx::trees {

using Payload = uint64_t;
// An entry given to a key set from outside it: its key is the caller's.
using KeyEntry = std::pair<std::string_view, Payload>;

template <typename K>
struct SplitKeys {
    K left;
    K right;
    size_t median_idx = 0;
    std::string median_key;
    Payload median_payload = 0;
};

class TrieKeys {
  public:
    TrieKeys() = default;
    size_t len() const noexcept { return starts_.size() - 1; }
    std::optional<Payload> get(std::string_view key) const;
    size_t get_child_idx(std::string_view key) const;
    // `get_child_idx` of a key that every key before position `lo` lies below: the search
    // starts there, in steps that double, as the next of ascending keys mostly lands near.
    size_t get_child_idx_from(std::string_view key, size_t lo) const { return gallop(key, lo); }
    // `get_child_idx` and `get` in one search: the position and, when held there, the payload.
    std::pair<size_t, std::optional<Payload>> seek(std::string_view key) const;
    std::optional<std::string> get_key(size_t idx) const;
    std::optional<std::pair<std::string, Payload>> get_first_key() const;
    std::optional<std::pair<std::string, Payload>> get_last_key() const;
    std::optional<Payload> insert(std::string_view key, Payload payload);
    // Inserts entries given in strictly ascending key order in one pass over the set (a key
    // already held takes the new payload), as inserting them one by one would.
    void merge(std::span<const KeyEntry> entries);
    // `from` with the entries merged in, made in one pass without copying `from` first.
    static TrieKeys merged(const TrieKeys& from, std::span<const KeyEntry> entries);
    std::optional<Payload> remove(std::string_view key);
    void append(const TrieKeys& other);
    Result<SplitKeys<TrieKeys>> split_keys() &&;
    Status to_map() { return {}; }
    Status write(std::vector<uint8_t>& out) const;
    static Result<TrieKeys> read(ByteCursor& in);

    template <typename F>
    void for_each(F&& f) const {
        for (size_t i = 0; i < len(); ++i)
            if (!f(key(i), payload(i))) return;
    }
    std::string_view key(size_t i) const {
        return std::string_view(plain_.data() + starts_[i], starts_[i + 1] - kEntry - starts_[i]);
    }
    Payload payload(size_t i) const { return le_at(plain_.data() + starts_[i + 1] - kEntry); }
    // The entries in key order, as copies; for inspection.
    std::vector<std::pair<std::string, Payload>> entries() const {
        std::vector<std::pair<std::string, Payload>> out;
        out.reserve(len());
        for (size_t i = 0; i < len(); ++i) out.push_back(entry(i));
        return out;
    }

  private:
    // The stream: the entry count, then each entry's key length, key and payload, eight-byte
    // fields little-endian. Entry i's key starts at starts_[i]; the last start is where a key
    // after every entry would start, so that a key ends `kEntry` bytes before the next start.
    static constexpr uint32_t kEntry = 16;
    static uint64_t le_at(const char* at) {
        uint64_t v = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&v, at, sizeof v);
        } else {
            for (size_t b = 0; b < 8; ++b) v |= uint64_t{static_cast<uint8_t>(at[b])} << (8 * b);
        }
        return v;
    }

    // The position of the first entry from `lo` on whose key is not below `key`.
    size_t lower_bound(std::string_view key, size_t lo = 0) const;
    size_t lower_bound(std::string_view key, size_t lo, size_t hi) const;
    // `lower_bound` from `lo` for a key at or just past it, as a merged entry mostly lands
    // where the one before it did: steps that double, then a search within the last.
    size_t gallop(std::string_view key, size_t lo) const;
    void insert_at(size_t i, std::string_view key, Payload payload);
    void erase_at(size_t i);
    void set_payload(size_t i, Payload payload);
    // Adds an entry after every other.
    void push(std::string_view key, Payload payload);
    // Makes `out` the entries of `from` with `in` merged in.
    static void merge_into(const TrieKeys& from, std::span<const KeyEntry> in, TrieKeys& out);
    // Adds entries [from, to) of `other`, which all follow this set's, in one copy.
    void push_block(const TrieKeys& other, size_t from, size_t to);
    void set_count();
    void clear();
    std::pair<std::string, Payload> entry(size_t i) const {
        return {std::string(key(i)), payload(i)};
    }

    // A set with no buffers at all, for a merge to fill: not a valid set until it has.
    struct Empty {};
    explicit TrieKeys(Empty) : plain_(), starts_() {}

    std::string plain_ = std::string(8, '\0');
    std::vector<uint32_t> starts_{8 + 8};
};

class FstKeys {
  public:
    FstKeys() : form_(TrieKeys{}) {}

    bool is_map() const noexcept { return std::holds_alternative<Mapped>(form_); }
    size_t len() const;
    std::optional<Payload> get(std::string_view key) const;
    size_t get_child_idx(std::string_view key) const;
    size_t get_child_idx_from(std::string_view key, size_t lo) const;
    // Entry i's key, in place; i below `len()`.
    std::string_view key(size_t i) const;
    std::pair<size_t, std::optional<Payload>> seek(std::string_view key) const;
    std::optional<std::string> get_key(size_t idx) const;
    std::optional<std::pair<std::string, Payload>> get_first_key() const;
    std::optional<std::pair<std::string, Payload>> get_last_key() const;
    std::optional<Payload> insert(std::string_view key, Payload payload);
    void merge(std::span<const KeyEntry> entries);
    static FstKeys merged(const FstKeys& from, std::span<const KeyEntry> entries);
    std::optional<Payload> remove(std::string_view key);
    void append(const FstKeys& other);
    Result<SplitKeys<FstKeys>> split_keys() &&;
    Status to_map();
    Status write(std::vector<uint8_t>& out) const;
    static Result<FstKeys> read(ByteCursor& in);

    template <typename F>
    void for_each(F&& f) const {
        if (auto* m = std::get_if<Mapped>(&form_)) {
            for (size_t i = 0; i < m->payloads.size(); ++i)
                if (!f(m->key(i), m->payloads[i])) return;
        } else {
            std::get<TrieKeys>(form_).for_each(f);
        }
    }

  private:
    // The stored map with its entries in key order: all keys in one buffer, entry i's key
    // ending at ends[i].
    struct Mapped {
        FstMap map;
        std::string keys;
        std::vector<uint32_t> ends;
        std::vector<Payload> payloads;

        explicit Mapped(FstMap m);
        Mapped(FstMap m, const TrieKeys& entries);
        void push(std::string_view k, Payload v);
        std::string_view key(size_t i) const {
            size_t from = i == 0 ? 0 : ends[i - 1];
            return std::string_view(keys).substr(from, ends[i] - from);
        }
        size_t lower_bound(std::string_view k, size_t lo = 0) const;
        std::pair<std::string, Payload> entry(size_t i) const {
            return {std::string(key(i)), payloads[i]};
        }
    };

    TrieKeys& trie();
    std::variant<TrieKeys, Mapped> form_;
};

}  // namespace engine::idx::trees
