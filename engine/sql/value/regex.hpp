#pragma once
// Compiling and matching the regular expressions that Regex values hold. Compiled forms are
// shared through one process-wide cache keyed by the source text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

class Context;

// Sources at least this long that are not in the cache compile on the CPU pool when a
// statement waits for them: the compiler reads a source whole before it refuses its size, at
// tens of milliseconds a megabyte, and cannot be stopped part-way.
inline constexpr size_t kPooledRegexSource = size_t{16} << 10;

// The expression compiled from `source`, which it keeps as its text. A pattern that does not
// compile, or whose compiled form passes NIMBRAL_REGEX_SIZE_LIMIT, is InvalidRegex with the
// compiler's message. Safe from any thread.
//
// With the context of a statement, the compile is work of that statement: a long source
// (kPooledRegexSource) compiles on the CPU pool while the statement waits under its deadline
// and cancel, and a compile not found in the cache is followed by a look at them; once the
// statement must stop, `QueryTimedout` or `QueryCancelled` (a compile left running on the pool
// finishes there and is dropped).
Result<Regex> make_regex(std::string_view source, const Context* ctx = nullptr);

// The same for a text the caller gives up, which the expression keeps, and which goes to the
// pool with a long compile instead of a copy of it. After an error that does not stop the
// statement `source` holds the text again; after one that does, nothing of it is left.
Result<Regex> make_regex_taking(std::string& source, const Context* ctx);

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
