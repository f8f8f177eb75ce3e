#pragma once
// A compressed set of 64-bit ids, read and written in the portable Roaring serialisation of its
// 64-bit form: the count of 32-bit bitmaps (u64 little-endian), then per bitmap its high 32 bits
// (u32 little-endian) and the 32-bit bitmap in the portable form.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/err/result.hpp"

namespace engine::idx::vector {

class Bitmap64 {
  public:
    Bitmap64();
    ~Bitmap64();
    Bitmap64(const Bitmap64& o);
    Bitmap64(Bitmap64&& o) noexcept;
    Bitmap64& operator=(const Bitmap64& o);
    Bitmap64& operator=(Bitmap64&& o) noexcept;

    // Whether the id was absent (added) or present (removed).
    bool insert(uint64_t id);
    bool remove(uint64_t id);
    bool contains(uint64_t id) const;
    uint64_t len() const;
    bool empty() const;
    std::optional<uint64_t> min() const;
    // Every id in ascending order; `f` returns false to stop.
    void each(const std::function<bool(uint64_t)>& f) const;

    void write(std::vector<uint8_t>& out) const;
    // Reads one bitmap from the front of `in` and sets `used` to its length; a short or
    // malformed buffer is a `Revision` error, as it is only ever read from stored records.
    static Result<Bitmap64> read(std::span<const uint8_t> in, size_t& used);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace engine::idx::vector
