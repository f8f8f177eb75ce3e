#pragma once
// Passes over a long source for a rendered error, a block at a time, each block counted on the
// watch of the statement that parses: none of them answers once that statement must stop. Each
// gives what its plain form in location.cpp and snippet.cpp gives (defined in location.cpp).

#include <cstddef>
#include <optional>
#include <string_view>

#include "engine/sql/ctx/watch.hpp"

namespace engine::syn::long_source {

inline constexpr size_t npos = std::string_view::npos;

// utf8::count_chars.
std::optional<size_t> count_chars(std::string_view text, sql::Watch& watch);
// The number of "\n" in `text`.
std::optional<size_t> count_breaks(std::string_view text, sql::Watch& watch);
// text.find('\n', from).
std::optional<size_t> find_break(std::string_view text, size_t from, sql::Watch& watch);
// The last "\n" before `end`, or npos.
std::optional<size_t> last_break_before(std::string_view text, size_t end, sql::Watch& watch);
// Where the segment at 0-based `index` begins when `text` is split at every "\n"; npos when
// there is none.
std::optional<size_t> segment_start(std::string_view text, size_t index, sql::Watch& watch);

}  // namespace engine::syn::long_source
