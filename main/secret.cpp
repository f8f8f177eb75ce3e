#include "main/secret.hpp"

#include <cstddef>

namespace tracker {

bool secret_equals(std::string_view given, std::string_view expected) noexcept {
    // Every byte of `given` is compared, against `expected` repeated (or zeros when it is
    // empty), and the differences are folded without branching.
    const size_t n = expected.size();
    unsigned char diff = n != given.size() ? 1 : 0;
    const unsigned char zero = 0;
    const unsigned char* want = n ? reinterpret_cast<const unsigned char*>(expected.data()) : &zero;
    size_t j = 0;
    for (size_t i = 0; i < given.size(); ++i) {
        diff |= static_cast<unsigned char>(given[i]) ^ want[j];
        // Wraps without a branch or a division, whose timing could vary with `n`.
        size_t next = j + 1;
        j = next & (size_t{0} - static_cast<size_t>(next < n));
        // Keeps the compiler from ending the loop once `diff` is known to be non-zero.
        __asm__ volatile("" : "+r"(diff), "+r"(j));
    }
    return diff == 0;
}

}  // namespace tracker
