#pragma once
// A set of 64-bit ids, iterated in ascending order, stored in the portable serialisation of
// 64-bit Roaring bitmaps (groups by the upper 32 bits, each a 32-bit bitmap of array and bitmap
// containers; run containers are read but never written). Held in memory as a sorted list.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/err/result.hpp"

namespace engine::idx {

class IdSet {
  public:
    IdSet() = default;
    IdSet(std::initializer_list<uint64_t> ids);
    // The ids in any order, repeats counted once: one sort instead of an insert each.
    explicit IdSet(std::vector<uint64_t> ids);

    bool empty() const noexcept { return ids_.empty(); }
    // Room for `n` ids without growing.
    void reserve(size_t n) { ids_.reserve(n); }
    uint64_t size() const noexcept { return ids_.size(); }
    bool contains(uint64_t id) const;
    // Whether the id was not there.
    bool insert(uint64_t id);
    // Whether the id was there.
    bool remove(uint64_t id);
    std::optional<uint64_t> min() const;
    void intersect(const IdSet& other);

    auto begin() const { return ids_.begin(); }
    auto end() const { return ids_.end(); }
    const std::vector<uint64_t>& ids() const noexcept { return ids_; }

    void write(std::vector<uint8_t>& out) const;
    // Appends the form of the set whose form is `form` (as `write` makes it) with `added`
    // (ascending, each above every id of it) joined, copying what the ids leave as it was
    // rather than encoding it again: the same bytes as `write` of the whole set. False, with
    // `out` as it was, when `form` is not one `write` makes or `added` does not follow it.
    static bool write_appended(std::span<const uint8_t> form, std::span<const uint64_t> added,
                               std::vector<uint8_t>& out);
    std::vector<uint8_t> to_bytes() const;
    // A malformed form is the engine error Io; `consumed`, when given, gets the form's length.
    static Result<IdSet> read(std::span<const uint8_t> in, size_t* consumed = nullptr);

    bool operator==(const IdSet&) const = default;

  private:
    std::vector<uint64_t> ids_;
};

}  // namespace engine::idx
