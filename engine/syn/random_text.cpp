#include "engine/syn/random_text.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/sql/value/uuid.hpp"

namespace engine::syn {

std::string random_alnum_string(size_t n) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Words at or above 62 * 2^26 are redrawn, so the top six bits pick a character without
    // bias.
    constexpr uint32_t kBound = 0xF8000000u;
    std::array<uint32_t, 64> words{};
    size_t used = words.size();
    auto draw = [&] {
        if (used == words.size()) {
            sql::fill_random(reinterpret_cast<uint8_t*>(words.data()), sizeof(words));
            used = 0;
        }
        return words[used++];
    };
    std::string out;
    out.reserve(n);
    while (out.size() < n) {
        const uint32_t w = draw();
        if (w < kBound) out.push_back(kAlphabet[w >> 26]);
    }
    return out;
}

}  // namespace engine::syn
