#pragma once
// A 16-byte UUID of any version.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace engine::sql {

struct Uuid {
    std::array<uint8_t, 16> bytes{};

    auto operator<=>(const Uuid&) const = default;
    bool operator==(const Uuid&) const = default;

    // Lower-case hyphenated form, e.g. "0190a0c0-0000-7000-8000-000000000000".
    std::string to_string() const;
    // Accepts the hyphenated form, the 32-digit simple form, a braced form and a "urn:uuid:"
    // prefix, digits of either case.
    static std::optional<Uuid> parse(std::string_view text);
    static Uuid nil() { return Uuid{}; }
    // Version 4 (random) and version 7 (time-ordered) UUIDs from the system's random source.
    static Uuid new_v4();
    static Uuid new_v7();
};

// Fills `n` bytes from the system's random source; ends the process if it fails.
void fill_random(uint8_t* p, size_t n);

}  // namespace engine::sql
