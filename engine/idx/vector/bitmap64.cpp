/*
 * Splits each 64-bit id into its high 32 bits, which pick a 32-bit Roaring bitmap in an ordered
 * map, and its low 32 bits, which are stored in that bitmap. Lookups and edits touch a single
 * bitmap, while the walks go through the map in key order. Writing puts out the count and then the
 * bitmaps; reading rebuilds the map from those bytes and checks the remaining length before it
 * decodes a part.
 */
#include "engine/idx/vector/bitmap64.hpp"

#include <roaring/roaring.hh>

#include <cstring>
#include <map>

#include "engine/err/error.hpp"
#include "engine/revision/error.hpp"

namespace engine::idx::vector {

// The key is the high half of the ids. Ascending keys make `min`, `each` and `write` run in id
// order, and `empty` and `min` rely on no part being empty.
struct Bitmap64::Impl {
    // Emptied parts are dropped, so that the stored form never lists an empty bitmap.
    std::map<uint32_t, Roaring> parts;
};

Bitmap64::Bitmap64() : impl_(std::make_unique<Impl>()) {}
Bitmap64::~Bitmap64() = default;
Bitmap64::Bitmap64(const Bitmap64& o) : impl_(std::make_unique<Impl>(*o.impl_)) {}
Bitmap64::Bitmap64(Bitmap64&& o) noexcept : impl_(std::move(o.impl_)) {
    // The source gets a new empty set because the methods dereference impl_ without a null check.
    o.impl_ = std::make_unique<Impl>();
}
Bitmap64& Bitmap64::operator=(const Bitmap64& o) {
    if (this != &o) *impl_ = *o.impl_;
    return *this;
}
Bitmap64& Bitmap64::operator=(Bitmap64&& o) noexcept {
    std::swap(impl_, o.impl_);
    return *this;
}

bool Bitmap64::insert(uint64_t id) {
    // Id 0x500000007 goes to part 5 as value 7. A missing part is created here and gets its first
    // value at once, so it is not left empty.
    return impl_->parts[static_cast<uint32_t>(id >> 32)].addChecked(static_cast<uint32_t>(id));
}

bool Bitmap64::remove(uint64_t id) {
    const auto it = impl_->parts.find(static_cast<uint32_t>(id >> 32));
    if (it == impl_->parts.end()) return false;
    const bool removed = it->second.removeChecked(static_cast<uint32_t>(id));
    if (it->second.isEmpty()) impl_->parts.erase(it);
    return removed;
}

bool Bitmap64::contains(uint64_t id) const {
    const auto it = impl_->parts.find(static_cast<uint32_t>(id >> 32));
    return it != impl_->parts.end() && it->second.contains(static_cast<uint32_t>(id));
}

uint64_t Bitmap64::len() const {
    uint64_t n = 0;
    for (const auto& [hi, r] : impl_->parts) n += r.cardinality();
    return n;
}

bool Bitmap64::empty() const {
    return impl_->parts.empty();
}

std::optional<uint64_t> Bitmap64::min() const {
    if (impl_->parts.empty()) return std::nullopt;
    const auto& [hi, r] = *impl_->parts.begin();
    return static_cast<uint64_t>(hi) << 32 | r.minimum();
}

void Bitmap64::each(const std::function<bool(uint64_t)>& f) const {
    for (const auto& [hi, r] : impl_->parts) {
        const uint64_t high = static_cast<uint64_t>(hi) << 32;
        for (auto it = r.begin(); it != r.end(); ++it)
            if (!f(high | *it)) return;
    }
}

void Bitmap64::write(std::vector<uint8_t>& out) const {
    const auto put = [&](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    const uint64_t n = impl_->parts.size();
    put(&n, 8);
    for (const auto& [hi, r] : impl_->parts) {
        put(&hi, 4);
        // An offset is kept instead of a pointer, since the resize may move the buffer.
        const size_t at = out.size();
        out.resize(at + r.getSizeInBytes(true));
        r.write(reinterpret_cast<char*>(out.data() + at), true);
    }
}

namespace {

constexpr uint32_t kNoRunCookie = 12346;
constexpr uint32_t kRunCookie = 12347;

uint32_t le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

engine::Error bitmap_error(std::string text) {
    return revision::to_engine(revision::Error::deserialize(std::move(text)));
}

}  // namespace

Result<Bitmap64> Bitmap64::read(std::span<const uint8_t> in, size_t& used) {
    const size_t total = in.size();
    const auto short_input = [] { return bitmap_error("failed to fill whole buffer"); };
    if (in.size() < 8) return short_input();
    uint64_t n;
    std::memcpy(&n, in.data(), 8);
    in = in.subspan(8);
    Bitmap64 out;
    for (uint64_t i = 0; i < n; ++i) {
        // Eight bytes cover the key and the cookie behind it, so both reads below stay in bounds.
        // A count that outlasts the data ends here as an error.
        if (in.size() < 8) return short_input();
        const uint32_t hi = le32(in.data());
        in = in.subspan(4);
        const uint32_t cookie = le32(in.data());
        if (cookie == kNoRunCookie) {
            if (in.size() < 8) return short_input();
            if (le32(in.data() + 4) > 65536) return bitmap_error("size is greater than supported");
        } else if ((cookie & 0xFFFF) != kRunCookie) {
            return bitmap_error("unknown cookie value");
        }
        const char* p = reinterpret_cast<const char*>(in.data());
        const size_t size = roaring_bitmap_portable_deserialize_size(p, in.size());
        if (size == 0) return short_input();
        roaring_bitmap_t* r = roaring_bitmap_portable_deserialize_safe(p, size);
        if (r == nullptr) return short_input();
        in = in.subspan(size);
        // The wrapper takes ownership of r and frees it on every way out of this pass.
        Roaring part(r);
        // Keeps the map free of empty parts even when the input lists one.
        if (part.isEmpty()) continue;
        // When the key is already there, try_emplace leaves `part` unmoved, so a repeated key is
        // merged by union.
        auto [it, fresh] = out.impl_->parts.try_emplace(hi, std::move(part));
        if (!fresh) it->second |= part;
    }
    used = total - in.size();
    return out;
}

}  // namespace engine::idx::vector
