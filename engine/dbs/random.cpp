#include "engine/dbs/random.hpp"

#include <array>
#include <string_view>

namespace engine::dbs {

std::mt19937_64& thread_rng() {
    thread_local std::mt19937_64 rng = [] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }();
    return rng;
}

uint64_t draw_up_to(uint64_t n) {
    return std::uniform_int_distribution<uint64_t>(0, n)(thread_rng());
}

std::string random_record_key() {
    static constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
    std::string key(20, '0');
    for (char& c : key) c = kAlphabet[pick(thread_rng())];
    return key;
}

}  // namespace engine::dbs
