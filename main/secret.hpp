#pragma once
// Comparison of presented credentials with the server's own.

#include <string_view>

namespace tracker {

// True when `given` equals `expected`. The time taken depends on the length of `given` only,
// never on where the two texts first differ nor on the length of `expected`, so a caller
// cannot learn the secret byte by byte from response times.
bool secret_equals(std::string_view given, std::string_view expected) noexcept;

}  // namespace tracker
