#pragma once
// Line and column of a byte offset. Lines are split at "\n" (a "\r" before it belongs to
// the break), counted from 1; columns count characters, not bytes, from 1.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/sql/ctx/watch.hpp"
#include "engine/syn/lexer/span.hpp"

namespace engine::syn {

// Sources up to this length are rendered in one go; longer ones a block at a time, under the
// watch of the statement that parses.
inline constexpr size_t kShortSource = size_t{1} << 16;

struct Location {
    size_t line = 1;
    size_t column = 1;

    // Start and end of `span` in `source`. Anything at or past the end of the source
    // falls back to the source's end (`source_end_range`).
    static std::pair<Location, Location> span_range(std::string_view source, Span span);
    // The last character of the last line and the place after it.
    static std::pair<Location, Location> source_end_range(std::string_view source);
    // The same, reading the source a block at a time, each counted on `watch`: none once the
    // statement must stop.
    static std::optional<std::pair<Location, Location>> span_range(std::string_view source,
                                                                   Span span, sql::Watch& watch);
    static std::optional<std::pair<Location, Location>> source_end_range(std::string_view source,
                                                                         sql::Watch& watch);

    bool operator==(const Location&) const = default;
};

}  // namespace engine::syn
