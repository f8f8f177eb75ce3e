#pragma once
// The interface of one key-value transaction of a storage backend.
//
// A backend supplies the required operations (point reads and writes, the four range
// reads, commit, cancel, savepoints and two state queries); BackendTransaction<Tx> adds
// the provided operations on top of them once, for every backend. The backend derives
// from BackendTransaction<itself>, so every call is bound when the program is built.
//
// Keys and values are byte strings. Point operations borrow their arguments; results are
// fresh strings. Keys compare bytewise, a proper prefix sorting before its extensions.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/err/result.hpp"

namespace engine::kvs {

using Key = std::string;
using Val = std::string;
using KeyVal = std::pair<Key, Val>;
// A point in time to read or write at; backends without versions refuse every present one.
using Version = std::optional<uint64_t>;

// Half-open key range: begin included, end excluded. An absent end means no upper bound;
// only the prefix range of a prefix made of 0xFF bytes alone (the empty one included)
// needs it, since no finite key lies above all of that prefix's extensions.
struct KeyRange {
    Key begin;
    std::optional<Key> end;

    // Every key that begins with `prefix`, the prefix itself included.
    static KeyRange prefix(std::string_view prefix);

    bool contains(std::string_view key) const {
        return key >= std::string_view(begin) && (!end || key < std::string_view(*end));
    }
    // True when no key can lie in the range.
    bool is_empty() const { return end && std::string_view(begin) >= std::string_view(*end); }

    friend bool operator==(const KeyRange&, const KeyRange&) = default;
};

// The smallest key above `key`: `key` followed by one zero byte. Batched reads resume there,
// so no key that extends the last key of a batch is skipped.
Key key_after(std::string_view key);

// Byte strings read one after another into one buffer, each found by its place in it: a read
// into one that served before allocates nothing while its bytes fit. An entry may be absent
// (a key without a value).
class Packed {
  public:
    size_t size() const noexcept { return spans_.size(); }
    bool empty() const noexcept { return spans_.empty(); }
    // Whether entry `i` holds bytes.
    bool has(size_t i) const noexcept { return spans_[i].present; }
    // The bytes of entry `i` (none for an absent one), viewed until the next change.
    std::string_view operator[](size_t i) const noexcept {
        return {bytes_.data() + spans_[i].begin, spans_[i].size};
    }
    std::string_view back() const noexcept { return (*this)[size() - 1]; }

    void clear() noexcept {
        bytes_.clear();
        spans_.clear();
    }
    void push(std::string_view s) {
        spans_.push_back(Span{bytes_.size(), s.size(), true});
        bytes_.append(s);
    }
    void push_absent() { spans_.push_back(Span{bytes_.size(), 0, false}); }

  private:
    struct Span {
        size_t begin;
        size_t size;
        bool present;
    };
    std::string bytes_;
    std::vector<Span> spans_;
};

// The order of a database's changes: a 64-bit big-endian counter, then two bytes that the
// counter's first value sets to zero and every later one carries over. Compared as bytes.
using VersionStamp = std::array<uint8_t, 10>;

// One stored version of an entry. No backend of this system keeps versions.
struct VersionedEntry {
    Key key;
    Val val;
    uint64_t version = 0;
    bool deleted = false;

    friend bool operator==(const VersionedEntry&, const VersionedEntry&) = default;
};

// One batch of a batched range read. `next` is the rest of the range, present only when
// the batch came back full.
template <typename T>
struct Batch {
    std::vector<T> result;
    std::optional<KeyRange> next;
};

// What a backend must supply.
template <typename Tx>
concept RequiredOperations = requires(Tx& tx, const Tx& ctx, std::string_view k, const KeyRange& r,
                                      std::optional<std::string_view> chk, uint32_t limit,
                                      Version v) {
    { ctx.is_done() } -> std::same_as<bool>;
    { ctx.is_writable() } -> std::same_as<bool>;
    { tx.cancel() } -> std::same_as<Status>;
    { tx.commit() } -> std::same_as<Status>;
    { tx.exists(k, v) } -> std::same_as<Result<bool>>;
    { tx.get(k, v) } -> std::same_as<Result<std::optional<Val>>>;
    { tx.set(k, k, v) } -> std::same_as<Status>;
    { tx.put(k, k, v) } -> std::same_as<Status>;
    { tx.putc(k, k, chk) } -> std::same_as<Status>;
    { tx.del(k) } -> std::same_as<Status>;
    { tx.delc(k, chk) } -> std::same_as<Status>;
    { tx.keys(r, limit, v) } -> std::same_as<Result<std::vector<Key>>>;
    { tx.keysr(r, limit, v) } -> std::same_as<Result<std::vector<Key>>>;
    { tx.scan(r, limit, v) } -> std::same_as<Result<std::vector<KeyVal>>>;
    { tx.scanr(r, limit, v) } -> std::same_as<Result<std::vector<KeyVal>>>;
    { tx.set_savepoint() } -> std::same_as<Status>;
    { tx.rollback_to_savepoint() } -> std::same_as<Status>;
    { tx.release_savepoint() } -> std::same_as<Status>;
};

// The provided operations. They keep no state between calls and never end the
// transaction; a failure leaves in place what was written or deleted before it.
// Range work goes in batches: NIMBRAL_NORMAL_FETCH_SIZE entries (getr, delr, clrr and so
// delp, clrp) or NIMBRAL_COUNT_BATCH_SIZE keys (count) per backend call.
template <typename Tx>
class BackendTransaction {
  public:
    // `set` without a version; the backend's own checks apply.
    Status replace(std::string_view key, std::string_view val);
    // `del`; on a backend without versions removing every version is deleting the key.
    Status clr(std::string_view key);
    // Every pair of the range, ascending.
    Result<std::vector<KeyVal>> getr(const KeyRange& rng, Version version = std::nullopt);
    // Removes every key that begins with `prefix`.
    Status delp(std::string_view prefix);
    Status delr(const KeyRange& rng);
    Status clrp(std::string_view prefix);
    Status clrr(const KeyRange& rng);
    // Number of keys in the range.
    Result<size_t> count(const KeyRange& rng);
    // Refused: no backend of this system keeps versions.
    Result<std::vector<VersionedEntry>> scan_all_versions(const KeyRange& rng, uint32_t limit);
    // At most `batch` entries from the front of the range, and where to go on from.
    Result<Batch<Key>> batch_keys(const KeyRange& rng, uint32_t batch,
                                  Version version = std::nullopt);
    Result<Batch<KeyVal>> batch_keys_vals(const KeyRange& rng, uint32_t batch,
                                          Version version = std::nullopt);
    Result<Batch<VersionedEntry>> batch_keys_vals_versions(const KeyRange& rng, uint32_t batch);

    // The versionstamp after the one stored under the counter key `key` (counter 1 when
    // nothing is stored), written back under it. A stored value that is not 10 bytes is
    // CorruptedVersionstampInKey; a counter at its largest value has no successor (Internal).
    // Either way nothing is written.
    Result<VersionStamp> get_timestamp(std::string_view key);
    // `val` under `prefix` + the next versionstamp of `ts_key` + `suffix`.
    Status set_versionstamp(std::string_view ts_key, std::string_view prefix,
                            std::string_view suffix, std::string_view val);

  protected:
    BackendTransaction() = default;
    ~BackendTransaction() = default;
    BackendTransaction(const BackendTransaction&) = default;
    BackendTransaction(BackendTransaction&&) noexcept = default;
    BackendTransaction& operator=(const BackendTransaction&) = default;
    BackendTransaction& operator=(BackendTransaction&&) noexcept = default;

  private:
    Tx& self() { return static_cast<Tx&>(*this); }
    const Tx& self() const { return static_cast<const Tx&>(*this); }
    // The shared loop of delr and clrr; `clear` picks clr over del.
    Status remove_range(const KeyRange& rng, bool clear);
};

}  // namespace engine::kvs
