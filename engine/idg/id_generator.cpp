/*
 * Allocates ids from a free set first and a rising counter second, and converts that state to and
 * from bytes. The set is a map of runs that are merged on insertion; its encoder cuts the runs
 * into containers of 65536 ids, and the decoder feeds every container form back through the same
 * insertion, so both directions meet in one normal form. A generator is built from stored bytes,
 * asked for ids, and then finished, which gives bytes to store only if an id was drawn.
 */
#include "engine/idg/id_generator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

namespace engine::idg {

// ---- IdSet ----

IdSet::IdSet(std::initializer_list<uint32_t> ids) {
    for (uint32_t id : ids) insert(id);
}

void IdSet::insert(uint32_t id) {
    insert_run(id, id);
}

// Keeps the runs disjoint and never touching, so equal sets have equal maps and the defaulted
// comparison works. Inserting 4..6 into {1..3, 7..9}: the run before touches, as 3 + 1 >= 4, which
// widens the new run to 1..6; then 7 <= 6 + 1 absorbs the next, leaving 1..9. An inverted range is
// ignored.
void IdSet::insert_run(uint32_t first, uint32_t last) {
    if (first > last) return;
    auto it = runs_.upper_bound(first);
    if (it != runs_.begin()) {
        auto prev = std::prev(it);
        // Widened to 64 bits because a run ending at 4294967295 would wrap to 0 when 1 is added.
        if (uint64_t{prev->second} + 1 >= first) {
            first = prev->first;
            last = std::max(last, prev->second);
            it = runs_.erase(prev);
        }
    }
    // A loop, since one wide run can swallow several stored ones.
    while (it != runs_.end() && uint64_t{it->first} <= uint64_t{last} + 1) {
        last = std::max(last, it->second);
        it = runs_.erase(it);
    }
    runs_.emplace(first, last);
}

bool IdSet::contains(uint32_t id) const {
    // Only the last run that starts at or before id can hold it.
    auto it = runs_.upper_bound(id);
    return it != runs_.begin() && std::prev(it)->second >= id;
}

uint64_t IdSet::size() const {
    uint64_t n = 0;
    // 64 bits are needed: the full set has 4294967296 ids.
    for (const auto& [first, last] : runs_) n += uint64_t{last} - first + 1;
    return n;
}

uint32_t IdSet::pop_min() {
    auto it = runs_.begin();
    const uint32_t id = it->first;
    if (it->first == it->second) {
        runs_.erase(it);
    } else {
        // Moves the start of the run up by one, so 5..9 gives 5 and becomes 6..9. Reusing the map
        // node avoids an allocation. The new key cannot overflow or pass the next run, because the
        // run has at least one more id.
        auto node = runs_.extract(it);
        node.key() = id + 1;
        runs_.insert(std::move(node));
    }
    return id;
}

// ---- the compressed bitmap ----

namespace {

constexpr uint32_t kCookieNoRuns = 12346;
constexpr uint32_t kCookieRuns = 12347;
// One container for each possible high half of an id.
constexpr uint32_t kMaxContainers = 65536;
// The break-even size: 4096 ids of 2 bytes take 8192 bytes, the same as the 1024 words of a
// bitmap.
constexpr uint32_t kMaxArray = 4096;
constexpr size_t kBitmapWords = 1024;
// With run containers, offsets are written only from this many containers on.
constexpr uint32_t kNoOffsetThreshold = 4;

Error serial_error(std::string reason) {
    return Error::make(ErrorKind::BinarySerialiser, std::move(reason));
}

Error short_input() {
    return serial_error("failed to fill whole buffer");
}

// Shifts the value out byte by byte, so the result does not depend on the byte order of the host.
template <typename T>
void put_le(std::string& out, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Little-endian reads over a byte span; every read checks what is left.
class Reader {
  public:
    explicit Reader(std::span<const uint8_t> b) : b_(b) {}

    template <typename T>
    Result<T> read() {
        if (b_.size() - pos_ < sizeof(T)) return short_input();
        T v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(T{b_[pos_ + i]} << (8 * i));
        pos_ += sizeof(T);
        return v;
    }
    // Compared by subtraction because n can be a length read from the input, and pos_ + n could
    // overflow. pos_ never passes the end, so the subtraction cannot go below zero.
    Result<std::span<const uint8_t>> take(uint64_t n) {
        if (b_.size() - pos_ < n) return short_input();
        auto s = b_.subspan(pos_, static_cast<size_t>(n));
        pos_ += static_cast<size_t>(n);
        return s;
    }
    Status skip(uint64_t n) { return take(n).has_value() ? Status() : Status(short_input()); }

  private:
    std::span<const uint8_t> b_;
    size_t pos_ = 0;
};

// One container of the writer: the ids under one high half, as runs of low halves.
struct Container {
    uint16_t key = 0;
    // A full container has 65536 ids, one more than 16 bits can hold.
    uint32_t card = 0;
    std::vector<std::pair<uint16_t, uint16_t>> runs;
};

std::vector<Container> containers_of(const IdSet& ids) {
    std::vector<Container> out;
    for (auto [first, last] : ids.runs()) {
        uint64_t lo = first;
        while (lo <= last) {
            const uint64_t key = lo >> 16;
            const uint64_t hi = std::min<uint64_t>(last, (key << 16) | 0xFFFF);
            // Runs arrive in ascending order, so a container for the same key can only be the last
            // one.
            if (out.empty() || out.back().key != key)
                out.push_back(Container{uint16_t(key), 0, {}});
            out.back().runs.emplace_back(uint16_t(lo & 0xFFFF), uint16_t(hi & 0xFFFF));
            out.back().card += static_cast<uint32_t>(hi - lo + 1);
            lo = hi + 1;
        }
    }
    return out;
}

// The body carries no mark of its form: a run flag selects runs, otherwise the cardinality alone
// decides between array and bitmap. A run container takes its extent from its own run count and
// does not use `card`.
Status read_container(Reader& r, uint16_t key, uint32_t card, bool run, IdSet& out) {
    const uint32_t base = uint32_t{key} << 16;
    if (run) {
        const uint16_t n = QVR_TRY(r.read<uint16_t>());
        for (uint16_t i = 0; i < n; ++i) {
            const uint16_t start = QVR_TRY(r.read<uint16_t>());
            const uint16_t len = QVR_TRY(r.read<uint16_t>());
            // The second number is the length less one, so start 10 with 4 covers 10..14. A run
            // past 65535 would spill out of this container's high half, hence the check.
            if (uint32_t{start} + len > 0xFFFF) return serial_error("run container out of range");
            out.insert_run(base | start, base | (uint32_t{start} + len));
        }
    } else if (card <= kMaxArray) {
        for (uint32_t i = 0; i < card; ++i) out.insert(base | QVR_TRY(r.read<uint16_t>()));
    } else {
        for (uint32_t w = 0; w < kBitmapWords; ++w) {
            uint64_t word = QVR_TRY(r.read<uint64_t>());
            // Visits set bits only, clearing the lowest each round. Word 2 with bits 1 and 3 set
            // gives low halves 129 and 131. The loop condition also keeps zero away from
            // __builtin_ctzll, which is undefined for it.
            while (word != 0) {
                const int bit = __builtin_ctzll(word);
                out.insert(base | (w * 64 + static_cast<uint32_t>(bit)));
                word &= word - 1;
            }
        }
    }
    return {};
}

}  // namespace

// Writes array and bitmap containers, never run containers, so the cookie without runs always
// fits. An empty set is just the cookie and a zero count.
std::string encode_id_set(const IdSet& ids) {
    const std::vector<Container> cs = containers_of(ids);
    const auto n = static_cast<uint32_t>(cs.size());
    std::string out;
    put_le<uint32_t>(out, kCookieNoRuns);
    put_le<uint32_t>(out, n);
    for (const auto& c : cs) {
        put_le<uint16_t>(out, c.key);
        // Stored less one so that 65536 fits in 16 bits; a container is created only for a run, so
        // it is never empty.
        put_le<uint16_t>(out, static_cast<uint16_t>(c.card - 1));
    }
    // Offsets count from the start of the output: 8 bytes of cookie and count, then 4 bytes of
    // head and 4 of offset per container. With two containers the first body is at 24, and if it
    // is an array of 3 ids the second is at 30.
    uint32_t offset = 8 * n + 8;
    for (const auto& c : cs) {
        put_le<uint32_t>(out, offset);
        offset += c.card <= kMaxArray ? 2 * c.card : 8 * kBitmapWords;
    }
    for (const auto& c : cs) {
        if (c.card <= kMaxArray) {
            // The counter has 32 bits because a 16-bit one would wrap at 65535 and never end the
            // loop.
            for (auto [lo, hi] : c.runs)
                for (uint32_t v = lo; v <= hi; ++v) put_le<uint16_t>(out, static_cast<uint16_t>(v));
        } else {
            std::array<uint64_t, kBitmapWords> words{};
            for (auto [lo, hi] : c.runs)
                for (uint32_t v = lo; v <= hi; ++v) words[v / 64] |= uint64_t{1} << (v % 64);
            for (uint64_t w : words) put_le<uint64_t>(out, w);
        }
    }
    return out;
}

Result<IdSet> decode_id_set(std::span<const uint8_t> bytes) {
    Reader r(bytes);
    const uint32_t cookie = QVR_TRY(r.read<uint32_t>());
    uint32_t n = 0;
    std::vector<bool> run_flags;
    if ((cookie & 0xFFFF) == kCookieRuns) {
        // In this form the count, less one, sits in the cookie's upper half. One flag bit per
        // container follows, lowest bit first, so 10 containers take 2 bytes.
        n = (cookie >> 16) + 1;
        auto flags = QVR_TRY(r.take((n + 7) / 8));
        run_flags.resize(n);
        for (uint32_t i = 0; i < n; ++i) run_flags[i] = (flags[i / 8] >> (i % 8)) & 1;
    } else if (cookie == kCookieNoRuns) {
        n = QVR_TRY(r.read<uint32_t>());
        // Checked before anything is sized by n, so a damaged count cannot ask for a huge
        // allocation.
        if (n > kMaxContainers) return serial_error("size is greater than supported");
        run_flags.assign(n, false);
    } else {
        return serial_error("unknown cookie value");
    }
    std::vector<std::pair<uint16_t, uint32_t>> heads;
    heads.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t key = QVR_TRY(r.read<uint16_t>());
        const uint16_t card = QVR_TRY(r.read<uint16_t>());
        heads.emplace_back(key, uint32_t{card} + 1);
    }
    // Offsets only help a reader that jumps; containers follow one another.
    if (cookie == kCookieNoRuns || n >= kNoOffsetThreshold) QVR_CHECK(r.skip(uint64_t{4} * n));
    IdSet out;
    for (uint32_t i = 0; i < n; ++i)
        QVR_CHECK(read_container(r, heads[i].first, heads[i].second, run_flags[i], out));
    return out;
}

// ---- IdGenerator ----

namespace {

// The state key as text for a message: printable bytes as they are, others as \xNN.
std::string show_key(std::string_view key) {
    std::string out;
    for (unsigned char c : key) {
        if (c >= 0x20 && c < 0x7F)
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("\\x{:02x}", c);
    }
    return out;
}

}  // namespace

// No stored value means a fresh generator whose first id is 0. With one, the fields are read in
// the order encode_state writes them.
Result<IdGenerator> IdGenerator::make(std::string state_key,
                                      std::optional<std::string_view> stored) {
    if (!stored) return IdGenerator(std::move(state_key), std::nullopt, 0);
    Reader r(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(stored->data()), stored->size()));
    const uint8_t present = QVR_TRY(r.read<uint8_t>());
    if (present > 1)
        return serial_error(fmt::format("invalid marker of the free-id set: {}", present));
    std::optional<IdSet> free_ids;
    if (present == 1) {
        const uint64_t len = QVR_TRY(r.read<uint64_t>());
        free_ids = QVR_TRY(decode_id_set(QVR_TRY(r.take(len))));
    }
    const uint32_t next = QVR_TRY(r.read<uint32_t>());
    return IdGenerator(std::move(state_key), std::move(free_ids), next);
}

Result<uint32_t> IdGenerator::next_id() {
    if (free_ids_ && !free_ids_->empty()) {
        updated_ = true;
        const uint32_t id = free_ids_->pop_min();
        // An emptied set is dropped, so the state is then stored with marker 0 and not with an
        // empty bitmap.
        if (free_ids_->empty()) free_ids_.reset();
        return id;
    }
    // Tested before the counter moves: 4294967294 is the last id given from the sequence, and
    // after it every call without free ids fails and changes nothing.
    if (next_id_ == kExhausted) return Error::make(ErrorKind::IdsExhausted, show_key(state_key_));
    updated_ = true;
    return next_id_++;
}

std::optional<std::pair<std::string, std::string>> IdGenerator::finish() {
    if (!updated_) return std::nullopt;
    // Encoded before the set is dropped, or the remaining free ids would be missing from the
    // stored state.
    std::pair<std::string, std::string> out(state_key_, encode_state());
    free_ids_.reset();
    return out;
}

// A fresh generator that has given out id 0 encodes to five bytes: 00, then 01 00 00 00.
std::string IdGenerator::encode_state() const {
    std::string out;
    if (free_ids_) {
        out.push_back('\x01');
        const std::string set = encode_id_set(*free_ids_);
        put_le<uint64_t>(out, set.size());
        out += set;
    } else {
        out.push_back('\x00');
    }
    put_le<uint32_t>(out, next_id_);
    return out;
}

}  // namespace engine::idg
