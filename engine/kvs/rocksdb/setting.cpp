/*
 * Turns the text of a storage setting into a floating-point number or a byte count, and keeps
 * batch sizes above zero. Both parsers must use up the whole text and otherwise give nullopt, so a
 * caller can put its default in place of a bad value.
 */
#include "engine/kvs/rocksdb/setting.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace engine::kvs {
namespace {

// Space, or one of the contiguous codes from tab to carriage return, whatever the locale.
bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

// Nothing is trimmed here, unlike in `parse_size`: for "0.5 " from_chars stops at the space, `end`
// falls short of the text's end and the result is nullopt. A number too large for a double fails
// through `ec`.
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
        // Checked at each digit, as the text may have any number of them.
        if (__builtin_mul_overflow(number, 10, &number) ||
            __builtin_add_overflow(number, s[i] - '0', &number))
            return std::nullopt;
    }
    // Trimmed again, so that "64 MB" reads like "64mb".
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
    // "17179869184g" is 2^34 * 2^30 = 2^64: it fits the 128-bit product but is one past the
    // largest result, and is refused rather than wrapped to 0.
    if (bytes > std::numeric_limits<uint64_t>::max()) return std::nullopt;
    return static_cast<uint64_t>(bytes);
}

uint32_t batch_size_setting(const EnvLookup& env, std::string_view name, uint32_t fallback) {
    return std::max<uint32_t>(cnf::read_u32(env, name, fallback), 1);
}

}  // namespace engine::kvs
