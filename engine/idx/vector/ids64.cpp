/*
 * Keeps a set of ids in one of two forms, with bitmap_ deciding which: while it is engaged, n_ is
 * 0 and inline_ holds leftovers that must not be read. Insertion and removal move the set between
 * the forms, and the record's tag keeps the form across a write and a read.
 */
#include "engine/idx/vector/ids64.hpp"

#include <algorithm>

#include "engine/err/error.hpp"
#include "engine/idx/vector/stored_revision.hpp"
#include "engine/revision/error.hpp"

namespace engine::idx::vector {

bool Ids64::contains(DocId id) const {
    if (bitmap_) return bitmap_->contains(id);
    return std::find(inline_.begin(), inline_.begin() + n_, id) != inline_.begin() + n_;
}

bool Ids64::insert(DocId id) {
    if (bitmap_) return bitmap_->insert(id);
    if (contains(id)) return false;
    if (n_ < kInline) {
        inline_[n_++] = id;
        return true;
    }
    // Here n_ is 8, so the whole of inline_ is valid. The insertion order is lost with the move.
    Bitmap64 b;
    for (DocId x : inline_) b.insert(x);
    b.insert(id);
    bitmap_ = std::move(b);
    n_ = 0;
    return true;
}

Ids64 Ids64::ascending() const {
    Ids64 out = *this;
    if (!bitmap_) std::sort(out.inline_.begin(), out.inline_.begin() + out.n_);
    return out;
}

bool Ids64::remove(DocId id) {
    if (bitmap_) {
        if (!bitmap_->remove(id)) return false;
        // Only a fall to exactly eight converts, which also fits inline_: a stored bitmap of five
        // ids that loses one stays a bitmap.
        if (bitmap_->len() == kInline) {
            size_t i = 0;
            bitmap_->each([&](uint64_t x) {
                inline_[i++] = x;
                return true;
            });
            n_ = kInline;
            bitmap_.reset();
        }
        return true;
    }
    const auto end = inline_.begin() + n_;
    const auto it = std::find(inline_.begin(), end, id);
    if (it == end) return false;
    // Shifts the tail down to keep the insertion order: 5, 9, 2 without 9 is 5, 2.
    std::move(it + 1, end, it);
    --n_;
    return true;
}

std::vector<DocId> Ids64::to_vec() const {
    std::vector<DocId> out;
    out.reserve(len());
    each([&](DocId id) { out.push_back(id); });
    return out;
}

void Ids64::write(revision::Writer& w) const {
    revision::write_varint(w, 1);
    if (bitmap_) {
        w.put(9);
        bitmap_->write(w.buffer());
        return;
    }
    w.put(n_);
    for (size_t i = 0; i < n_; ++i) revision::write_varint(w, inline_[i]);
}

Result<Ids64> Ids64::read(revision::Reader& r) {
    QVR_CHECK(expect_revision_1(r, "Ids64"));
    const uint32_t tag = QVR_TRY(revision::read_u32(r));
    // Also bounds the inline loop below, which after the bitmap case runs at most eight times.
    if (tag > 9) return revision::to_engine(revision::Error::invalid_discriminant(tag, "Ids64", 1));
    Ids64 out;
    if (tag == 9) {
        size_t used = 0;
        // The bitmap is handed all remaining bytes and reports how many it used; the reader then
        // skips those, so that whatever follows the set is read from its own start.
        out.bitmap_ = QVR_TRY(Bitmap64::read(r.rest(), used));
        (void)r.take(used);
        return out;
    }
    for (uint32_t i = 0; i < tag; ++i) out.inline_[i] = QVR_TRY(revision::read_varint(r));
    out.n_ = static_cast<uint8_t>(tag);
    return out;
}

}  // namespace engine::idx::vector
