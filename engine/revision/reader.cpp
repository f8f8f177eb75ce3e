/*
 * Decodes the primitives of the stored record form from a Reader's cursor: integers, floats,
 * flags, options, byte vectors, text, revisions and variant indexes. The bounds checks rest on the
 * cursor's take and byte, and a failure passes straight up through QVR_TRY, leaving consumed bytes
 * consumed. Varints underlie the lengths, narrower integers, revisions and variant indexes, while
 * floats are fixed-width little-endian. The read_long functions take what the inline fast paths in
 * the header decline; those consume nothing when they decline, so the general form starts again at
 * the first byte.
 */
#include "engine/revision/reader.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <limits>

namespace engine::revision {
namespace {

template <typename U>
Result<U> read_le(Reader& r) {
    const uint8_t* p = QVR_TRY(r.take(sizeof(U)));
    U v;
    // Copied rather than read through a cast pointer, since a value may start at any offset and
    // `p` need not be aligned for U.
    std::memcpy(&v, p, sizeof(U));
    if constexpr (std::endian::native == std::endian::big && sizeof(U) > 1) v = std::byteswap(v);
    return v;
}

template <typename U>
Result<U> read_narrow(Reader& r) {
    uint64_t v = QVR_TRY(read_varint(r));
    // The range is checked before the cast, which would otherwise wrap: 65536 read as a uint16_t
    // would become 0.
    if (v > std::numeric_limits<U>::max()) return to_engine(Error::integer_overflow());
    return static_cast<U>(v);
}

}  // namespace

engine::Error Reader::short_input() {
    // The pointer moves before left_ is cleared, as the distance to the end is known only from
    // left_.
    cur_ += left_;
    left_ = 0;
    return to_engine(Error::short_input());
}

engine::Error Reader::too_deep() const {
    return to_engine(
        Error::deserialize(fmt::format("nesting deeper than {} levels", depth_limit_)));
}

Result<uint64_t> read_long_varint(Reader& r) {
    // Empty input also comes here from read_varint, and this read turns it into the short-input
    // error.
    uint8_t b = QVR_TRY(r.byte());
    if (b < 251) return uint64_t{b};
    switch (b) {
        // The bytes 251, 44, 1 give 300: the marker, then 44 + 1 * 256.
        case 251:
            return uint64_t{QVR_TRY(read_le<uint16_t>(r))};
        case 252:
            return uint64_t{QVR_TRY(read_le<uint32_t>(r))};
        case 253:
            return read_le<uint64_t>(r);
        case 254:
            return to_engine(Error::integer_overflow());
        default:
            return to_engine(Error::invalid_integer_encoding());
    }
}

Result<uint16_t> read_u16(Reader& r) {
    return read_narrow<uint16_t>(r);
}
Result<uint32_t> read_u32(Reader& r) {
    return read_narrow<uint32_t>(r);
}

Result<int64_t> read_zigzag(Reader& r) {
    uint64_t u = QVR_TRY(read_varint(r));
    // The low bit carries the sign: 0 - 1 is all ones and inverts the shifted value, so 3 gives
    // -2, while 4 gives 2.
    return static_cast<int64_t>((u >> 1) ^ (0 - (u & 1)));
}

Result<uint8_t> read_u8(Reader& r) {
    return r.byte();
}

Result<bool> read_bool(Reader& r) {
    uint8_t b = QVR_TRY(r.byte());
    if (b > 1) return to_engine(Error::invalid_bool(b));
    return b == 1;
}

Result<double> read_f64(Reader& r) {
    return std::bit_cast<double>(QVR_TRY(read_le<uint64_t>(r)));
}
Result<float> read_f32(Reader& r) {
    return std::bit_cast<float>(QVR_TRY(read_le<uint32_t>(r)));
}

Result<std::vector<uint8_t>> decode_vec(Reader& r) {
    uint64_t n = QVR_TRY(read_varint(r));
    // A count beyond what is left fails before anything is reserved.
    if (n > r.remaining()) return r.short_input();
    const uint8_t* p = QVR_TRY(r.take(static_cast<size_t>(n)));
    return std::vector<uint8_t>(p, p + n);
}

Result<std::string_view> read_long_string_view(Reader& r) {
    uint64_t n = QVR_TRY(read_varint(r));
    if (n > r.remaining()) return r.short_input();
    const uint8_t* p = QVR_TRY(r.take(static_cast<size_t>(n)));
    std::span<const uint8_t> bytes(p, static_cast<size_t>(n));
    if (auto bad = check_utf8(bytes)) return to_engine(Error::utf8(*bad));
    // The view borrows the reader's input and is valid only as long as those bytes are.
    return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

Status read_string_into(Reader& r, std::string& out) {
    out.assign(QVR_TRY(read_string_view(r)));
    return {};
}

Result<std::string> read_string(Reader& r) {
    std::string s;
    QVR_CHECK(read_string_into(r, s));
    return s;
}

Result<bool> read_option_tag(Reader& r) {
    uint8_t b = QVR_TRY(r.byte());
    if (b > 1) return to_engine(Error::deserialize(fmt::format("Invalid option value {}", b)));
    return b == 1;
}

Result<std::optional<uint32_t>> decode_option(Reader& r) {
    if (!QVR_TRY(read_option_tag(r))) return std::optional<uint32_t>();
    return std::optional<uint32_t>(QVR_TRY(read_u32(r)));
}

Result<std::optional<uint64_t>> read_option_u64(Reader& r) {
    if (!QVR_TRY(read_option_tag(r))) return std::optional<uint64_t>();
    return std::optional<uint64_t>(QVR_TRY(read_varint(r)));
}

Result<std::optional<bool>> decode_option_bool(Reader& r) {
    if (!QVR_TRY(read_option_tag(r))) return std::optional<bool>();
    return std::optional<bool>(QVR_TRY(read_bool(r)));
}

Result<uint16_t> read_long_revision(Reader& r, std::string_view type, uint16_t newest) {
    uint16_t rev = QVR_TRY(read_u16(r));
    // Revisions count from 1, so 0 is refused as well as one newer than this code knows.
    if (rev == 0 || rev > newest) return to_engine(Error::invalid_revision(rev, type));
    return rev;
}

Result<uint32_t> read_long_discriminant(Reader& r, std::string_view type, uint16_t revision,
                                        uint32_t known) {
    uint32_t index = QVR_TRY(read_u32(r));
    if (index >= known) return to_engine(Error::invalid_discriminant(index, type, revision));
    return index;
}

std::optional<Error::Utf8> check_utf8(std::span<const uint8_t> s) {
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        // Stored text is mostly ASCII: eight bytes without a high bit pass at once.
        while (n - i >= 8) {
            uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            // The high bit may be in any of the eight bytes, so the code below steps over the
            // ASCII ones before it.
            if ((w & 0x8080808080808080ull) != 0) break;
            i += 8;
        }
        // The loop above can end exactly at the end, where s[i] would read past the input.
        if (i == n) break;
        uint8_t b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The sequence length and the range of its second byte, which rules out overlong
        // forms, surrogates and code points past U+10FFFF.
        size_t len;
        uint8_t lo = 0x80, hi = 0xBF;
        // C0 and C1 are left out because they could only begin overlong forms of ASCII.
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return Error::Utf8{i, 1};
        }
        for (size_t k = 1; k < len; ++k) {
            // No length means that the input ended inside a sequence that was valid so far, as
            // with E2 82 at the end.
            if (i + k >= n) return Error::Utf8{i, std::nullopt};
            uint8_t c = s[i + k];
            bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            // `k` counts the bytes that were valid before the bad one: E2 82 41 reports 2, at the
            // offset of E2.
            if (!ok) return Error::Utf8{i, static_cast<uint8_t>(k)};
        }
        i += len;
    }
    return std::nullopt;
}

}  // namespace engine::revision
