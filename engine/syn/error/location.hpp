#pragma once
// Line and column of a byte offset. Lines are split at "\n" (a "\r" before it belongs to
// the break), counted from 1; columns count characters, not bytes, from 1.

#include <cstddef>
#include <string_view>
#include <utility>

#include "engine/syn/lexer/span.hpp"

namespace engine::syn {

struct Location {
    size_t line = 1;
    size_t column = 1;

    // Start and end of `span` in `source`. Anything at or past the end of the source
    // falls back to the source's end (`source_end_range`).
    static std::pair<Location, Location> span_range(std::string_view source, Span span);
    // The last character of the last line and the place after it.
    static std::pair<Location, Location> source_end_range(std::string_view source);

    bool operator==(const Location&) const = default;
};

}  // namespace engine::syn
