#include "engine/fnc/args.hpp"
#include "engine/fnc/bounds.hpp"
#include "engine/fnc/builtins_more.hpp"

namespace engine::fnc {

namespace {
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The bytes base64 encodes in one piece: whole groups of three.
constexpr size_t kBase64Piece = 3 * (kTextBlock / 4);

// The 6-bit value of a character of the standard alphabet, -1 for any other byte.
int sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// `ArithmeticOverflow` with the call's text, e.g. "duration::from::days(18446744073709551615)".
Result<sql::Value> counted(std::optional<sql::Duration> d, std::string_view fn, uint64_t n) {
    if (!d) {
        std::string text(fn);
        text += '(';
        text += std::to_string(n);
        text += ')';
        return Error::make(ErrorKind::ArithmeticOverflow, std::move(text));
    }
    return sql::Value(*d);
}
}  // namespace

namespace encoding {

// Unpadded: a last group of one or two bytes gives two or three characters. Read in pieces of
// whole groups under the statement's watch, so that only the last piece ends in a short group.
Result<sql::Value> base64_encode(sql::Bytes b) {
    const std::string_view in(reinterpret_cast<const char*>(b.data.data()), b.data.size());
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    const auto encode = [&out](std::string_view piece) {
        const auto at = [&](size_t i) {
            return static_cast<uint32_t>(static_cast<uint8_t>(piece[i]));
        };
        size_t i = 0;
        for (; i + 3 <= piece.size(); i += 3) {
            const uint32_t w = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
            for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(w >> s) & 63];
        }
        const size_t rest = piece.size() - i;
        if (rest > 0) {
            uint32_t w = at(i) << 16;
            if (rest == 2) w |= at(i + 1) << 8;
            out += kAlphabet[(w >> 18) & 63];
            out += kAlphabet[(w >> 12) & 63];
            if (rest == 2) out += kAlphabet[(w >> 6) & 63];
        }
    };
    sql::Watch watch = sql::call_watch();
    QVR_CHECK(each_block<kBase64Piece>(in, watch, encode));
    return sql::Value(sql::Strand(std::move(out)));
}

// Strict: standard alphabet only, no padding, and the unused low bits of the last character zero,
// so that every byte string has exactly one accepted text. Read in pieces under the statement's
// watch; the bits not yet written carry over from one piece to the next.
Result<sql::Value> base64_decode(std::string text) {
    const auto fail = [] { return args::invalid("encoding::base64::decode", "invalid base64"); };
    if (text.size() % 4 == 1) return fail();
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    const auto decode = [&](std::string_view piece) -> Status {
        for (char ch : piece) {
            const int v = sextet(static_cast<unsigned char>(ch));
            if (v < 0) return fail();
            acc = (acc << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out.push_back(static_cast<uint8_t>(acc >> bits));
            }
        }
        return {};
    };
    sql::Watch watch = sql::call_watch();
    QVR_CHECK(each_block(text, watch, decode));
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return fail();
    return sql::Value(sql::Bytes{std::move(out)});
}

}  // namespace encoding

namespace duration {
Result<sql::Value> from_mins(uint64_t n) {
    return counted(sql::Duration::from_mins(n), "duration::from::mins", n);
}
Result<sql::Value> from_hours(uint64_t n) {
    return counted(sql::Duration::from_hours(n), "duration::from::hours", n);
}
Result<sql::Value> from_days(uint64_t n) {
    return counted(sql::Duration::from_days(n), "duration::from::days", n);
}
Result<sql::Value> from_weeks(uint64_t n) {
    return counted(sql::Duration::from_weeks(n), "duration::from::weeks", n);
}
}  // namespace duration

}  // namespace engine::fnc
