#pragma once
// The errors of reading a capability target (a network target or a function target) from
// text. Which texts are accepted belongs to the parser of targets; these are what it refuses
// with.

#include <cstdint>
#include <string>

namespace engine {

// The text is not a host name, an IP address or a CIDR block.
struct ParseNetTargetError {
    void fmt(std::string& out) const;
    std::string message() const;
    std::string dump() const;
    bool operator==(const ParseNetTargetError&) const = default;
};

struct ParseFuncTargetError {
    enum class Kind : uint8_t { InvalidWildcardFamily, InvalidName };
    Kind kind = Kind::InvalidName;

    void fmt(std::string& out) const;
    std::string message() const;
    // The variant name.
    std::string dump() const;
    bool operator==(const ParseFuncTargetError&) const = default;
};

}  // namespace engine
