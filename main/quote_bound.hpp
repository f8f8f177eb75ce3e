#pragma once
// What the tracker's own log lines and protocol error texts quote of their input.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/err/excerpt.hpp"

namespace tracker {

// The most of its input one log line or one error text sent to a runner quotes, over all the
// texts it quotes; an error text is answered to every request that fails.
inline constexpr size_t kQuoteBytes = engine::kLineQuoteBytes;

// One text as a line quotes it.
inline std::string line_excerpt(std::string_view text) {
    return engine::excerpt(text, kQuoteBytes);
}

// Several texts of one line, sharing its bound.
template <size_t N>
std::array<std::string, N> line_excerpt(const std::array<std::string_view, N>& texts) {
    std::array<size_t, N> sizes{};
    std::array<size_t, N> shares{};
    for (size_t i = 0; i < N; ++i) sizes[i] = texts[i].size();
    engine::excerpt_shares(sizes, kQuoteBytes, shares);
    std::array<std::string, N> out;
    for (size_t i = 0; i < N; ++i) engine::append_excerpt(out[i], texts[i], shares[i]);
    return out;
}

}  // namespace tracker
