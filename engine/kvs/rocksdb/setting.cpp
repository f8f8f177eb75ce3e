#include "engine/kvs/rocksdb/setting.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <type_traits>

namespace engine::kvs {
namespace {

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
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
            return false;
        }
        if (s.size() - i < len) return false;
        for (size_t j = 1; j < len; ++j) {
            auto cc = static_cast<unsigned char>(s[i + j]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

template <typename T>
std::optional<T> parse_integer(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || (std::is_signed_v<T> && s.front() == '-'))) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulate towards the sign so that the most negative value parses too.
    T value = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return std::nullopt;
        T digit = static_cast<T>(ch - '0');
        if (__builtin_mul_overflow(value, T{10}, &value)) return std::nullopt;
        if (negative ? __builtin_sub_overflow(value, digit, &value)
                     : __builtin_add_overflow(value, digit, &value))
            return std::nullopt;
    }
    return value;
}

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

EnvLookup process_env() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    };
}

std::optional<std::string> env_text(const EnvLookup& env, std::string_view name) {
    auto v = env(name);
    if (!v || !valid_utf8(*v)) return std::nullopt;
    return v;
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

std::optional<double> parse_number(std::string_view s) {
    // from_chars takes no leading '+'; a second sign after it stays an error.
    if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    double d = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return d;
}

std::optional<uint64_t> parse_size(std::string_view s) {
    s = trim(s);
    size_t digits = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;  // no number (a sign is not accepted)
    unsigned __int128 number = 0;
    for (size_t i = 0; i < digits; ++i) {
        if (__builtin_mul_overflow(number, 10, &number) ||
            __builtin_add_overflow(number, s[i] - '0', &number))
            return std::nullopt;
    }
    std::string unit(trim(s.substr(digits)));
    std::transform(unit.begin(), unit.end(), unit.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    uint64_t mult;
    if (unit.empty() || unit == "b")
        mult = 1;
    else if (unit == "k" || unit == "kb" || unit == "kib")
        mult = 1ull << 10;
    else if (unit == "m" || unit == "mb" || unit == "mib")
        mult = 1ull << 20;
    else if (unit == "g" || unit == "gb" || unit == "gib")
        mult = 1ull << 30;
    else
        return std::nullopt;  // unknown suffix
    unsigned __int128 bytes;
    if (__builtin_mul_overflow(number, mult, &bytes)) return std::nullopt;
    if (bytes > std::numeric_limits<uint64_t>::max()) return std::nullopt;
    return static_cast<uint64_t>(bytes);
}

uint32_t batch_size_setting(const EnvLookup& env, std::string_view name, uint32_t fallback) {
    uint32_t v = fallback;
    if (auto text = env_text(env, name)) v = parse_u32(*text).value_or(fallback);
    return std::max<uint32_t>(v, 1);
}

uint32_t normal_fetch_size() {
    static const uint32_t v = batch_size_setting(process_env(), "NIMBRAL_NORMAL_FETCH_SIZE", 500);
    return v;
}

uint32_t count_batch_size() {
    static const uint32_t v = batch_size_setting(process_env(), "NIMBRAL_COUNT_BATCH_SIZE", 10000);
    return v;
}

}  // namespace engine::kvs
