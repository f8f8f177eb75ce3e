#pragma once
// A small set of 64-bit document ids: up to eight inline in insertion order, more in a
// compressed bitmap (ascending); removing the ninth returns to the inline form.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/idx/vector/bitmap64.hpp"
#include "engine/revision/reader.hpp"
#include "engine/revision/writer.hpp"

namespace engine::idx::vector {

using DocId = uint64_t;

class Ids64 {
  public:
    static constexpr size_t kInline = 8;

    size_t len() const { return bitmap_ ? bitmap_->len() : n_; }
    bool empty() const { return len() == 0; }
    bool is_bitmap() const { return bitmap_.has_value(); }
    bool contains(DocId id) const;
    // Whether the set changed.
    bool insert(DocId id);
    bool remove(DocId id);
    // Inline ids in their order, a bitmap's ascending.
    template <typename F>
    void each(F&& f) const {
        if (bitmap_) {
            bitmap_->each([&](uint64_t id) {
                f(id);
                return true;
            });
            return;
        }
        for (size_t i = 0; i < n_; ++i) f(inline_[i]);
    }
    std::vector<DocId> to_vec() const;
    // The same set with its inline ids in ascending order, as a bitmap holds them.
    Ids64 ascending() const;

    // The versioned record form: revision 1, the variant (0 for none, 1 to 8 inline counts, 9 a
    // bitmap), then the inline ids as varints or the bitmap's portable form. A stored set is
    // read as it was written: a small bitmap stays a bitmap, inline ids stay in their order.
    void write(revision::Writer& w) const;
    static Result<Ids64> read(revision::Reader& r);

  private:
    std::array<DocId, kInline> inline_{};
    uint8_t n_ = 0;
    std::optional<Bitmap64> bitmap_;
};

}  // namespace engine::idx::vector
