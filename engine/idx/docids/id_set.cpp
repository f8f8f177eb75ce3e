#include "engine/idx/docids/id_set.hpp"

#include <algorithm>
#include <cstring>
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

IdSet::IdSet(std::initializer_list<uint64_t> ids) : IdSet(std::vector<uint64_t>(ids)) {}

IdSet::IdSet(std::vector<uint64_t> ids) : ids_(std::move(ids)) {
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

namespace {

// The stored size of a container of `card` ids.
size_t body_size(size_t card) {
    return card > kArrayMax ? 8192 : 2 * card;
}

// The end of the run of `ids` from `i` on that shares the upper bits above `shift` with ids[i].
size_t run_end(std::span<const uint64_t> ids, size_t i, int shift) {
    const uint64_t top = ids[i] >> shift;
    // Most runs are long: a search rather than a step per id.
    return static_cast<size_t>(
        std::upper_bound(ids.begin() + static_cast<std::ptrdiff_t>(i), ids.end(), top,
                         [shift](uint64_t t, uint64_t id) { return t < (id >> shift); }) -
        ids.begin());
}

// Sets the ids' bits (the ids all with the same upper 48 bits) in a bitmap container's body:
// 1024 little-endian words, bit n of the container at bit n % 8 of byte n / 8.
void put_bits(uint8_t* at, std::span<const uint64_t> ids) {
    for (uint64_t id : ids) {
        const uint32_t low = id & 0xFFFF;
        at[low / 8] |= static_cast<uint8_t>(1u << (low % 8));
    }
}

uint8_t* put_array(uint8_t* at, std::span<const uint64_t> ids) {
    for (uint64_t id : ids) at = put_le_at<uint16_t>(at, static_cast<uint16_t>(id & 0xFFFF));
    return at;
}

// Writes the body of the container of `ids` at `at`, which holds `body_size` zero bytes.
uint8_t* put_body(uint8_t* at, std::span<const uint64_t> ids) {
    if (ids.size() <= kArrayMax) return put_array(at, ids);
    put_bits(at, ids);
    return at + 8192;
}

// Writes the groups of `ids` (ascending) after the group count. The containers' bounds go in
// the thread's list, and `out` is given room for one group at a time.
void put_groups(std::span<const uint64_t> ids, std::vector<uint8_t>& out) {
    thread_local std::vector<std::pair<size_t, size_t>> conts;
    for (size_t gb = 0; gb < ids.size();) {
        const size_t ge = run_end(ids, gb, 32);
        conts.clear();
        size_t body = 0;
        for (size_t i = gb; i < ge;) {
            const size_t j = run_end(ids.first(ge), i, 16);
            conts.emplace_back(i, j);
            body += body_size(j - i);
            i = j;
        }
        const size_t from = out.size();
        out.resize(from + 12 + 8 * conts.size() + body);
        uint8_t* at = put_le_at<uint32_t>(out.data() + from, static_cast<uint32_t>(ids[gb] >> 32));
        at = put_le_at<uint32_t>(at, kCookieNoRun);
        at = put_le_at<uint32_t>(at, static_cast<uint32_t>(conts.size()));
        for (auto [cb, ce] : conts) {
            at = put_le_at<uint16_t>(at, static_cast<uint16_t>((ids[cb] >> 16) & 0xFFFF));
            at = put_le_at<uint16_t>(at, static_cast<uint16_t>(ce - cb - 1));
        }
        uint32_t offset = 8 + 8 * static_cast<uint32_t>(conts.size());
        for (auto [cb, ce] : conts) {
            at = put_le_at<uint32_t>(at, offset);
            offset += static_cast<uint32_t>(body_size(ce - cb));
        }
        for (auto [cb, ce] : conts) at = put_body(at, ids.subspan(cb, ce - cb));
        gb = ge;
    }
}

size_t group_count(std::span<const uint64_t> ids) {
    size_t groups = 0;
    for (size_t i = 0; i < ids.size(); i = run_end(ids, i, 32)) ++groups;
    return groups;
}

// One group of a stored form, as `write` lays it out; its containers' keys and cardinalities
// are in the thread's list `conts`, reused from call to call.
struct StoredGroup {
    size_t start = 0;  // where its upper bits are
    uint32_t high = 0;
    std::vector<std::pair<uint16_t, uint32_t>>& conts;
    size_t bodies = 0;  // where its first container is
    size_t end = 0;
};

std::vector<std::pair<uint16_t, uint32_t>>& stored_containers() {
    thread_local std::vector<std::pair<uint16_t, uint32_t>> conts;
    return conts;
}

// The last group of a form that `write` made; none when the form is not one it makes.
std::optional<StoredGroup> last_group(std::span<const uint8_t> form, uint64_t& groups) {
    ByteCursor in(form);
    auto count = in.le<uint64_t>();
    if (!count || *count == 0 || *count > form.size()) return std::nullopt;
    groups = *count;
    StoredGroup g{.conts = stored_containers()};
    std::optional<uint32_t> previous;
    for (uint64_t n = 0; n < groups; ++n) {
        g.start = form.size() - in.remaining();
        auto high = in.le<uint32_t>();
        auto cookie = in.le<uint32_t>();
        auto size = in.le<uint32_t>();
        if (!high || !cookie || !size || *cookie != kCookieNoRun || *size == 0 || *size > 65536 ||
            (previous && *high <= *previous) || in.remaining() / 8 < *size)
            return std::nullopt;
        previous = *high;
        g.high = *high;
        g.conts.resize(*size);
        for (auto& [key, card] : g.conts) {
            key = *in.le<uint16_t>();
            card = uint32_t{*in.le<uint16_t>()} + 1;
        }
        uint32_t offset = 8 + 8 * *size;
        for (size_t i = 0; i < g.conts.size(); ++i) {
            if (i > 0 && g.conts[i].first <= g.conts[i - 1].first) return std::nullopt;
            if (*in.le<uint32_t>() != offset) return std::nullopt;
            offset += static_cast<uint32_t>(body_size(g.conts[i].second));
        }
        g.bodies = form.size() - in.remaining();
        if (!in.take(offset - 8 - 8 * *size)) return std::nullopt;
        g.end = form.size() - in.remaining();
    }
    if (in.remaining() != 0) return std::nullopt;
    return g;
}

// The largest low 16 bits in a stored container body.
uint32_t body_max(std::span<const uint8_t> body, uint32_t card) {
    if (card <= kArrayMax) return uint32_t{body[body.size() - 2]} | uint32_t{body.back()} << 8;
    for (size_t b = body.size(); b-- > 0;)
        if (body[b]) return static_cast<uint32_t>(b * 8 + 31 - __builtin_clz(uint32_t{body[b]}));
    return 0;
}

}  // namespace

void IdSet::write(std::vector<uint8_t>& out) const {
    // Each group is sized first and written in place: a term's whole set is written each time
    // a document joins it.
    if (const size_t need = out.size() + 28 + 2 * ids_.size(); out.capacity() < need)
        out.reserve(std::max(need, 2 * out.capacity()));
    put_le<uint64_t>(out, group_count(ids_));
    put_groups(ids_, out);
}

bool IdSet::write_appended(std::span<const uint8_t> form, std::span<const uint64_t> added,
                           std::vector<uint8_t>& out) {
    uint64_t groups = 0;
    std::optional<StoredGroup> last = last_group(form, groups);
    if (!last) return false;
    const auto [lkey, lcard] = last->conts.back();
    const std::span<const uint8_t> lbody = form.subspan(last->end - body_size(lcard));
    const uint64_t max = uint64_t{last->high} << 32 | uint64_t{lkey} << 16 | body_max(lbody, lcard);
    if (!added.empty() && added.front() <= max) return false;
    if (!std::is_sorted(added.begin(), added.end()) ||
        std::adjacent_find(added.begin(), added.end()) != added.end())
        return false;
    // The ids that join the last group, and those that make groups of their own.
    const size_t joining =
        added.empty() || (added.front() >> 32) != last->high ? 0 : run_end(added, 0, 32);
    const std::span<const uint64_t> rest = added.subspan(joining);
    const std::span<const uint64_t> in_last = added.first(joining);
    // The ids that go into the last container.
    const size_t into =
        joining > 0 && (in_last.front() >> 16 & 0xFFFF) == lkey ? run_end(in_last, 0, 16) : 0;
    // Room for the most the form can grow by: a header and two bytes an id added, a group
    // header for each new group, and the rest of a bitmap when the last container becomes
    // one. No more: the form is kept as the set's committed one, room and all.
    const size_t new_groups = group_count(rest);
    const bool to_bitmap = lcard <= kArrayMax && lcard + into > kArrayMax;
    out.reserve(out.size() + form.size() + 10 * added.size() + 12 * new_groups +
                (to_bitmap ? 8192 - 2 * lcard : 0));
    put_le<uint64_t>(out, groups + new_groups);
    if (joining == 0) {
        out.insert(out.end(), form.begin() + 8, form.end());
        put_groups(rest, out);
        return true;
    }
    // Every group but the last, as it was; the last with its containers grown and added to.
    out.insert(out.end(), form.begin() + 8,
               form.begin() + static_cast<std::ptrdiff_t>(last->start));
    // The last group's containers go on from the stored ones, in the same list.
    std::vector<std::pair<uint16_t, uint32_t>>& conts = last->conts;
    const size_t held = conts.size();
    conts.back().second += static_cast<uint32_t>(into);
    for (size_t i = into; i < in_last.size();) {
        const size_t j = run_end(in_last, i, 16);
        conts.emplace_back(static_cast<uint16_t>(in_last[i] >> 16 & 0xFFFF),
                           static_cast<uint32_t>(j - i));
        i = j;
    }
    size_t body = 0;
    for (const auto& c : conts) body += body_size(c.second);
    const size_t from = out.size();
    out.resize(from + 12 + 8 * conts.size() + body);
    uint8_t* at = put_le_at<uint32_t>(out.data() + from, last->high);
    at = put_le_at<uint32_t>(at, kCookieNoRun);
    at = put_le_at<uint32_t>(at, static_cast<uint32_t>(conts.size()));
    for (const auto& [key, card] : conts) {
        at = put_le_at<uint16_t>(at, key);
        at = put_le_at<uint16_t>(at, static_cast<uint16_t>(card - 1));
    }
    uint32_t offset = 8 + 8 * static_cast<uint32_t>(conts.size());
    for (const auto& c : conts) {
        at = put_le_at<uint32_t>(at, offset);
        offset += static_cast<uint32_t>(body_size(c.second));
    }
    // The bodies of the containers left as they were go across in one piece.
    const size_t kept = last->end - last->bodies - lbody.size();
    std::memcpy(at, form.data() + last->bodies, kept);
    at += kept;
    const std::span<const uint64_t> grows = in_last.first(into);
    if (lcard > kArrayMax) {
        std::memcpy(at, lbody.data(), lbody.size());
        put_bits(at, grows);
        at += 8192;
    } else if (lcard + into <= kArrayMax) {
        std::memcpy(at, lbody.data(), lbody.size());
        at = put_array(at + lbody.size(), grows);
    } else {
        // An array container that outgrows its form becomes a bitmap.
        for (size_t b = 0; b < lbody.size(); b += 2) {
            const uint32_t low = uint32_t{lbody[b]} | uint32_t{lbody[b + 1]} << 8;
            at[low / 8] |= static_cast<uint8_t>(1u << (low % 8));
        }
        put_bits(at, grows);
        at += 8192;
    }
    for (size_t i = into, c = held; c < conts.size(); i += conts[c++].second)
        at = put_body(at, in_last.subspan(i, conts[c].second));
    put_groups(rest, out);
    return true;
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
