/*
 * Reads typed settings through a lookup function, falling back to a default when the text is no
 * use. The `read_` functions get their text from `env_text`, which drops invalid UTF-8, and then
 * apply the parser for their type. One decoder, `utf8_sequence`, underlies validation, lossy
 * conversion and white-space trimming, so they agree on what a valid sequence is.
 */
#include "engine/cnf/env.hpp"

#include <cstdlib>
#include <system_error>
#include <type_traits>

namespace engine::cnf {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
size_t utf8_sequence(std::string_view s, uint32_t* out = nullptr) {
    // Reads the first byte unchecked, so `s` must not be empty; the callers test that before each
    // call.
    auto c = static_cast<unsigned char>(s[0]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
        if (out) *out = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    for (size_t j = 1; j < len; ++j) {
        auto cc = static_cast<unsigned char>(s[j]);
        if ((cc & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point that needs each length, indexed by length. It refuses overlong
    // forms: C0 80 decodes to 0, below the 0x80 that two bytes require. Surrogates and values past
    // 0x10FFFF are refused too.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    if (out) *out = cp;
    return len;
}

template <typename T>
std::optional<T> parse_integer(std::string_view s) {
    bool negative = false;
    // For unsigned types a "-" is not taken off here, so the digit test below refuses it.
    if (!s.empty() && (s.front() == '+' || (std::is_signed_v<T> && s.front() == '-'))) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Catches both empty text and a sign with nothing after it.
    if (s.empty()) return std::nullopt;
    // Accumulate towards the sign so that the most negative value parses too.
    T value = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return std::nullopt;
        T digit = static_cast<T>(ch - '0');
        // For "-2147483648" as int32_t the value goes from -214748364 to -2147483640, and
        // subtracting 8 just fits; built up as a positive number it would overflow.
        if (__builtin_mul_overflow(value, T{10}, &value)) return std::nullopt;
        if (negative ? __builtin_sub_overflow(value, digit, &value)
                     : __builtin_add_overflow(value, digit, &value))
            return std::nullopt;
    }
    return value;
}

// Unicode White_Space.
bool is_white_space(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Trims Unicode white space from both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view s) {
    while (!s.empty()) {
        uint32_t cp = 0;
        size_t n = utf8_sequence(s, &cp);
        // A length of 0 has to stop the loop, as removing nothing would repeat forever.
        if (n == 0 || !is_white_space(cp)) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        // Step back over continuation bytes to the start of the last sequence.
        size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        uint32_t cp = 0;
        size_t n = utf8_sequence(s.substr(start), &cp);
        if (n == 0 || !is_white_space(cp)) break;
        // Drops the whole sequence at once, for example the three bytes of U+3000.
        s.remove_suffix(s.size() - start);
    }
    return s;
}

}  // namespace

EnvLookup process_env() {
    return [](std::string_view name) -> std::optional<std::string> {
        // `getenv` needs a terminated string, which a string_view does not promise, hence the copy
        // of the name.
        const char* v = std::getenv(std::string(name).c_str());
        if (v == nullptr) return std::nullopt;
        // Copied, because a later change to the environment may invalidate the pointer.
        return std::string(v);
    };
}

std::optional<std::string> env_text(const EnvLookup& env, std::string_view name) {
    auto v = env(name);
    if (!v || !valid_utf8(*v)) return std::nullopt;
    return v;
}

bool valid_utf8(std::string_view s) {
    while (!s.empty()) {
        size_t n = utf8_sequence(s);
        if (n == 0) return false;
        s.remove_prefix(n);
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        size_t n = utf8_sequence(s);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so decoding resumes at the very next one. A cut-off E2 82
            // at the end thus yields two replacement characters.
            n = 1;
        } else {
            out.append(s.substr(0, n));
        }
        s.remove_prefix(n);
    }
    return out;
}

std::optional<bool> parse_bool(std::string_view s) {
    if (s == "true") return true;
    if (s == "false") return false;
    return std::nullopt;
}

std::optional<int32_t> parse_i32(std::string_view s) {
    return parse_integer<int32_t>(s);
}
std::optional<uint32_t> parse_u32(std::string_view s) {
    return parse_integer<uint32_t>(s);
}
std::optional<uint64_t> parse_u64(std::string_view s) {
    return parse_integer<uint64_t>(s);
}

uint32_t read_u32(const EnvLookup& env, std::string_view name, uint32_t fallback) {
    auto text = env_text(env, name);
    // Unset, invalid and out-of-range text all end at the same fallback.
    return text ? parse_u32(*text).value_or(fallback) : fallback;
}

uint64_t read_u64(const EnvLookup& env, std::string_view name, uint64_t fallback) {
    auto text = env_text(env, name);
    return text ? parse_u64(*text).value_or(fallback) : fallback;
}

bool read_bool(const EnvLookup& env, std::string_view name, bool fallback) {
    auto text = env_text(env, name);
    return text ? parse_bool(*text).value_or(fallback) : fallback;
}

bool read_presence(const EnvLookup& env, std::string_view name) {
    return env_text(env, name).has_value();
}

uint64_t read_power_of_two(const EnvLookup& env, std::string_view name,
                           uint32_t fallback_exponent) {
    uint32_t exponent = read_u32(env, name, fallback_exponent);
    // Shifting a 64-bit value by 64 or more is undefined. The fallback is not checked itself, so
    // callers must pass one below 64; 20 gives 1048576.
    if (exponent >= 64) exponent = fallback_exponent;
    return uint64_t{1} << exponent;
}

std::vector<std::filesystem::path> read_path_list(const EnvLookup& env, std::string_view name) {
    std::vector<std::filesystem::path> out;
    auto text = env_text(env, name);
    if (!text) return out;
    std::string_view rest(*text);
    while (true) {
        // Without a further ";" `cut` is npos and `substr` takes all that is left, so the last
        // piece is handled before the loop ends. "/a; ;/b" gives "/a", a blank piece that is
        // dropped, and "/b".
        size_t cut = rest.find(';');
        std::string_view piece = trim_white_space(rest.substr(0, cut));
        if (!piece.empty()) {
            std::error_code ec;
            // Follows symbolic links and resolves relative pieces against the current directory.
            // The error code keeps a missing path from throwing.
            auto resolved = std::filesystem::canonical(std::filesystem::path(piece), ec);
            if (!ec) out.push_back(std::move(resolved));
        }
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return out;
}

}  // namespace engine::cnf
