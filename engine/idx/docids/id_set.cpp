#include "engine/idx/docids/id_set.hpp"

#include <algorithm>
#include <string>

#include "engine/idx/trees/bkeys/byte_cursor.hpp"

namespace engine::idx {
namespace {

constexpr uint32_t kCookieNoRun = 12346;
constexpr uint32_t kCookieRun = 12347;
constexpr uint32_t kArrayMax = 4096;
constexpr uint32_t kNoOffsetThreshold = 4;

Error io(std::string text) {
    return Error::make(ErrorKind::Io, std::move(text));
}

// Reads with the reader's own message for input that ends early.
class In {
  public:
    explicit In(std::span<const uint8_t> b) : c_(b) {}
    template <typename U>
    Result<U> le() {
        auto r = c_.le<U>();
        if (!r) return io("failed to fill whole buffer");
        return *r;
    }
    Status skip(uint64_t n) {
        if (!c_.take(n)) return io("failed to fill whole buffer");
        return {};
    }
    Result<const uint8_t*> take(uint64_t n) {
        auto r = c_.take(n);
        if (!r) return io("failed to fill whole buffer");
        return r->data();
    }
    size_t remaining() const { return c_.remaining(); }

  private:
    ByteCursor c_;
};

// One 32-bit bitmap: adds its values, with `high` as the upper 32 bits.
Status read_bitmap32(In& in, uint64_t high, std::vector<uint64_t>& out) {
    uint32_t cookie = QVR_TRY(in.le<uint32_t>());
    uint32_t size;
    std::vector<uint8_t> run_flags;
    bool has_run = false;
    if (cookie == kCookieNoRun) {
        size = QVR_TRY(in.le<uint32_t>());
    } else if ((cookie & 0xFFFF) == kCookieRun) {
        has_run = true;
        size = (cookie >> 16) + 1;
        run_flags.resize((size + 7) / 8);
        for (auto& f : run_flags) f = QVR_TRY(in.le<uint8_t>());
    } else {
        return io("unknown cookie value");
    }
    if (size > 65536) return io("size is greater than supported");
    std::vector<std::pair<uint16_t, uint32_t>> heads(size);
    for (auto& [key, card] : heads) {
        key = QVR_TRY(in.le<uint16_t>());
        card = uint32_t{QVR_TRY(in.le<uint16_t>())} + 1;
    }
    if (!has_run || size >= kNoOffsetThreshold) QVR_CHECK(in.skip(uint64_t{4} * size));
    for (uint32_t i = 0; i < size; ++i) {
        uint64_t base = (high << 32) | (uint64_t{heads[i].first} << 16);
        bool run = has_run && (run_flags[i / 8] >> (i % 8)) & 1;
        if (run) {
            uint16_t runs = QVR_TRY(in.le<uint16_t>());
            for (uint16_t r = 0; r < runs; ++r) {
                uint32_t start = QVR_TRY(in.le<uint16_t>());
                uint32_t len = QVR_TRY(in.le<uint16_t>());
                if (start + len > 0xFFFF) return io("run container out of range");
                for (uint32_t v = start; v <= start + len; ++v) out.push_back(base | v);
            }
        } else if (heads[i].second <= kArrayMax) {
            if (in.remaining() / 2 < heads[i].second) return io("failed to fill whole buffer");
            const uint8_t* p = QVR_TRY(in.take(uint64_t{2} * heads[i].second));
            const size_t from = out.size();
            out.resize(from + heads[i].second);
            for (uint32_t k = 0; k < heads[i].second; ++k, p += 2)
                out[from + k] = base | (uint32_t{p[0]} | uint32_t{p[1]} << 8);
        } else {
            const uint8_t* p = QVR_TRY(in.take(8192));
            out.reserve(out.size() + heads[i].second);
            for (uint32_t w = 0; w < 1024; ++w, p += 8) {
                uint64_t word = 0;
                for (int k = 0; k < 8; ++k) word |= uint64_t{p[k]} << (8 * k);
                while (word) {
                    int bit = __builtin_ctzll(word);
                    out.push_back(base | (uint64_t{w} * 64 + static_cast<uint64_t>(bit)));
                    word &= word - 1;
                }
            }
        }
    }
    return {};
}

}  // namespace

IdSet::IdSet(std::initializer_list<uint64_t> ids) : ids_(ids) {
    std::sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
}

bool IdSet::contains(uint64_t id) const {
    return std::binary_search(ids_.begin(), ids_.end(), id);
}

bool IdSet::insert(uint64_t id) {
    if (ids_.empty() || ids_.back() < id) {
        ids_.push_back(id);
        return true;
    }
    auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
    if (it != ids_.end() && *it == id) return false;
    ids_.insert(it, id);
    return true;
}

bool IdSet::remove(uint64_t id) {
    auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
    if (it == ids_.end() || *it != id) return false;
    ids_.erase(it);
    return true;
}

std::optional<uint64_t> IdSet::min() const {
    if (ids_.empty()) return std::nullopt;
    return ids_.front();
}

void IdSet::intersect(const IdSet& other) {
    std::vector<uint64_t> out;
    std::set_intersection(ids_.begin(), ids_.end(), other.ids_.begin(), other.ids_.end(),
                          std::back_inserter(out));
    ids_ = std::move(out);
}

void IdSet::write(std::vector<uint8_t>& out) const {
    // Groups by the upper 32 bits; containers by the next 16. Each group is sized first and
    // written in place: a term's whole set is written each time a document joins it. The
    // containers' bounds go in the thread's list, and `out` is given room for the array
    // containers of one group at once.
    thread_local std::vector<std::pair<size_t, size_t>> conts;
    if (const size_t need = out.size() + 28 + 2 * ids_.size(); out.capacity() < need)
        out.reserve(std::max(need, 2 * out.capacity()));
    size_t groups = 0;
    for (size_t i = 0; i < ids_.size();) {
        size_t j = i;
        while (j < ids_.size() && (ids_[j] >> 32) == (ids_[i] >> 32)) ++j;
        ++groups;
        i = j;
    }
    put_le<uint64_t>(out, groups);
    for (size_t gb = 0; gb < ids_.size();) {
        size_t ge = gb;
        while (ge < ids_.size() && (ids_[ge] >> 32) == (ids_[gb] >> 32)) ++ge;
        conts.clear();
        size_t body = 0;
        for (size_t i = gb; i < ge;) {
            size_t j = i;
            while (j < ge && ((ids_[j] >> 16) & 0xFFFF) == ((ids_[i] >> 16) & 0xFFFF)) ++j;
            conts.emplace_back(i, j);
            body += j - i > kArrayMax ? 8192 : 2 * (j - i);
            i = j;
        }
        const size_t from = out.size();
        out.resize(from + 12 + 8 * conts.size() + body);
        uint8_t* at = put_le_at<uint32_t>(out.data() + from, static_cast<uint32_t>(ids_[gb] >> 32));
        at = put_le_at<uint32_t>(at, kCookieNoRun);
        at = put_le_at<uint32_t>(at, static_cast<uint32_t>(conts.size()));
        for (auto [cb, ce] : conts) {
            at = put_le_at<uint16_t>(at, static_cast<uint16_t>((ids_[cb] >> 16) & 0xFFFF));
            at = put_le_at<uint16_t>(at, static_cast<uint16_t>(ce - cb - 1));
        }
        uint32_t offset = 8 + 8 * static_cast<uint32_t>(conts.size());
        for (auto [cb, ce] : conts) {
            at = put_le_at<uint32_t>(at, offset);
            offset += ce - cb > kArrayMax ? 8192 : 2 * static_cast<uint32_t>(ce - cb);
        }
        for (auto [cb, ce] : conts) {
            if (ce - cb > kArrayMax) {
                // 1024 little-endian words, bit n of the container at bit n % 8 of byte n / 8;
                // the bytes are zero from the resize.
                for (size_t k = cb; k < ce; ++k) {
                    const uint32_t low = ids_[k] & 0xFFFF;
                    at[low / 8] |= static_cast<uint8_t>(1u << (low % 8));
                }
                at += 8192;
            } else {
                for (size_t k = cb; k < ce; ++k)
                    at = put_le_at<uint16_t>(at, static_cast<uint16_t>(ids_[k] & 0xFFFF));
            }
        }
        gb = ge;
    }
}

std::vector<uint8_t> IdSet::to_bytes() const {
    std::vector<uint8_t> out;
    write(out);
    return out;
}

Result<IdSet> IdSet::read(std::span<const uint8_t> bytes, size_t* consumed) {
    In in(bytes);
    uint64_t groups = QVR_TRY(in.le<uint64_t>());
    if (groups > bytes.size()) return io("size is greater than supported");
    IdSet s;
    for (uint64_t g = 0; g < groups; ++g) {
        uint32_t high = QVR_TRY(in.le<uint32_t>());
        QVR_CHECK(read_bitmap32(in, high, s.ids_));
    }
    if (consumed) *consumed = bytes.size() - in.remaining();
    if (!std::is_sorted(s.ids_.begin(), s.ids_.end())) std::sort(s.ids_.begin(), s.ids_.end());
    s.ids_.erase(std::unique(s.ids_.begin(), s.ids_.end()), s.ids_.end());
    return s;
}

}  // namespace engine::idx
