#pragma once
// Compiling and matching the regular expressions that Regex values hold. Compiled forms are
// shared through one process-wide cache keyed by the source text.

#include <cstddef>
#include <optional>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

// The expression compiled from `source`, which it keeps as its text. A pattern that does not
// compile, or whose compiled form passes NIMBRAL_REGEX_SIZE_LIMIT, is InvalidRegex with the
// compiler's message. Safe from any thread.
Result<Regex> make_regex(std::string_view source);

// Whether the expression matches anywhere in `text`, under its own anchors and flags.
bool regex_matches(const Regex& re, std::string_view text);

// The first match that starts at or after byte `from` of `text`, as {start, end} byte offsets;
// none when there is no match (or no compiled form).
struct RegexMatch {
    size_t start;
    size_t end;
};
std::optional<RegexMatch> regex_find(const Regex& re, std::string_view text, size_t from);

}  // namespace engine::sql
