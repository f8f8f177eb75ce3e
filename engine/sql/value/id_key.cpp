#include "engine/sql/value/id_key.hpp"

#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/uuid.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

namespace {

Result<Bound<Id>> bound_key(Bound<Value> b) {
    if (b.is_unbounded()) return Bound<Id>::unbounded();
    Id id = QVR_TRY(Id::from_value(std::move(*b.value)));
    return Bound<Id>{static_cast<Bound<Id>::Kind>(b.kind), Box<Id>(std::move(id))};
}

bool over_range(const Bound<Id>& b) {
    return !b.is_unbounded() && b.value->kind() == Id::Kind::Range;
}

}  // namespace

namespace {

// The system's random bytes for record keys, drawn a page at a time per thread: a key takes
// about 20 bytes, and a system call for each key costs more than making the rest of it. Keys
// are not secrets (they are shown with every record), so holding bytes ahead is harmless;
// secrets call fill_random directly.
class KeyBytes {
  public:
    // The bytes not used yet, never none: a spent page is drawn again first.
    std::span<const uint8_t> ahead() {
        if (pos_ == pool_.size()) {
            fill_random(pool_.data(), pool_.size());
            pos_ = 0;
        }
        return std::span<const uint8_t>(pool_).subspan(pos_);
    }
    void use(size_t n) { pos_ += n; }

  private:
    std::array<uint8_t, 4096> pool_{};
    size_t pos_ = pool_.size();
};

// Each byte's character of [0-9a-z], or 0 for the four values from 252 (seven times 36) up,
// which are passed over: a byte below 252 gives every character equally often.
constexpr std::array<char, 256> kKeyChars = [] {
    constexpr std::string_view alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::array<char, 256> chars{};
    for (size_t b = 0; b < 7 * alphabet.size(); ++b) chars[b] = alphabet[b % alphabet.size()];
    return chars;
}();

}  // namespace

std::string random_record_key() {
    thread_local KeyBytes bytes;
    char key[20];
    for (size_t n = 0; n < sizeof key;) {
        const std::span<const uint8_t> ahead = bytes.ahead();
        size_t used = 0;
        // A passed-over byte's 0 is written and then written over by the next character.
        while (used < ahead.size() && n < sizeof key) {
            const char c = kKeyChars[ahead[used++]];
            key[n] = c;
            n += c != 0;
        }
        bytes.use(used);
    }
    return std::string(key, sizeof key);
}

Thing Thing::new_random(std::string_view tb) {
    return Thing{std::string(tb), Id::string(random_record_key())};
}

Result<Id> Id::from_value(Value v) {
    switch (v.kind()) {
        case ValueKind::Number:
            if (v.number()->is_int()) return Id::number(v.number()->int_value());
            break;
        case ValueKind::Strand:
            return Id::string(std::move(*v.get_if<Strand>()));
        case ValueKind::Uuid:
            return Id{*v.get_if<Uuid>()};
        case ValueKind::Array:
            return Id{std::move(*v.array())};
        case ValueKind::Object:
            return Id{std::move(*v.object())};
        case ValueKind::Range: {
            Range& r = **v.get_if<Box<Range>>();
            IdRange ir = QVR_TRY(IdRange::from_bounds(std::move(r.beg), std::move(r.end)));
            return Id{Box<IdRange>(std::move(ir))};
        }
        default:
            break;
    }
    return Error::make(ErrorKind::IdInvalid, v.kind_name());
}

Result<IdRange> IdRange::from_bounds(Bound<Value> beg, Bound<Value> end) {
    Bound<Id> b = QVR_TRY(bound_key(std::move(beg)));
    Bound<Id> e = QVR_TRY(bound_key(std::move(end)));
    return IdRange::try_new(std::move(b), std::move(e));
}

Result<IdRange> IdRange::try_new(Bound<Id> beg, Bound<Id> end) {
    if (over_range(beg) || over_range(end)) return Error::make(ErrorKind::IdInvalid, "range");
    return IdRange{std::move(beg), std::move(end)};
}

}  // namespace engine::sql
