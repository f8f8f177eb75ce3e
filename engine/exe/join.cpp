/*
 * Parses a width from the environment on first use and keeps it, so later changes to the variable
 * go unseen.
 */
#include "engine/exe/join.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace engine::exe {

namespace {

std::size_t read_width() noexcept {
    constexpr std::size_t fallback = 64;
    const char* raw = std::getenv("NIMBRAL_MAX_CONCURRENT_TASKS");
    if (!raw) return fallback;
    std::string_view t(raw);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return fallback;
    std::size_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return fallback;
        // "12" gives 1, then 1 * 10 + 2 = 12; a number too big for size_t yields 64 instead of
        // wrapping.
        if (__builtin_mul_overflow(v, std::size_t{10}, &v) ||
            __builtin_add_overflow(v, static_cast<std::size_t>(c - '0'), &v))
            return fallback;
    }
    // An explicit zero ("0", "+00") becomes 1, not the fallback.
    return v == 0 ? 1 : v;
}

}  // namespace

std::size_t max_concurrent_tasks() noexcept {
    static const std::size_t width = read_width();
    return width;
}

}  // namespace engine::exe
