#pragma once
// The string built-ins, the string predicates and `time::format`. Each body takes its converted
// arguments (args.hpp) by value; text is UTF-8 counted in Unicode scalar values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
class Context;
}

namespace engine::fnc {

// Success when `bytes` fits the generation allocation limit, else `InvalidArguments` naming
// `name` with "Output must not exceed <limit> bytes.". Callers saturate their sums.
Status limit_output_size(std::string_view name, uint64_t bytes);

namespace string {
// The variadic pair receive the raw argument list.
// With a watch, values that are not texts render under its statement's deadline and cancel.
Result<sql::Value> concat(std::vector<sql::Value> args, sql::Watch* watch = nullptr);
Result<sql::Value> join(std::vector<sql::Value> args, sql::Watch* watch = nullptr);
Result<sql::Value> contains(std::string text, std::string other);
Result<sql::Value> starts_with(std::string text, std::string prefix);
Result<sql::Value> ends_with(std::string text, std::string suffix);
Result<sql::Value> html_encode(std::string text);
// Keeps the allowed elements, attributes and URL schemes of an HTML fragment. Start tags that
// would nest deeper than 512 are left out; the parse stops, failing with the statement's
// timeout or cancellation, once the statement is done.
Result<sql::Value> html_sanitize(const sql::Context& ctx, std::string text);
namespace detail {
// The same with the text before its first markup parsed in pieces of about `piece` bytes.
Result<sql::Value> html_sanitize(const sql::Context& ctx, std::string text, size_t piece);
// The sizes of the pieces that call parses, in order.
std::vector<size_t> html_pieces(std::string_view text, size_t piece);
}  // namespace detail
Result<sql::Value> len(std::string text);
Result<sql::Value> lowercase(std::string text);
Result<sql::Value> uppercase(std::string text);
Result<sql::Value> matches(std::string text, sql::Regex pattern);
Result<sql::Value> repeat(std::string text, uint64_t count);
// `search` is a string or a regex; any other kind fails on argument 2. The matches of a regex
// are searched for under the context's deadline and cancel flag.
Result<sql::Value> replace(const sql::Context& ctx, std::string text, sql::Value search,
                           std::string with);
Result<sql::Value> reverse(std::string text);
Result<sql::Value> slice(std::string text, std::optional<int64_t> start,
                         std::optional<int64_t> length);
// Transliterates to ASCII under the context's deadline and cancel flag.
Result<sql::Value> slug(const sql::Context& ctx, std::string text);
// The pieces of a text (split at a separator, or its words): their number and size count as the
// output of the call and of the statement, refused past their bounds before they are built.
Result<sql::Value> split(const sql::Context& ctx, std::string text, std::string separator);
Result<sql::Value> trim(std::string text);
Result<sql::Value> words(const sql::Context& ctx, std::string text);

// Edit distances and similarities over characters (code points, compared exactly). Those that
// take the context compare every pair of characters and stop at the statement's deadline.
Result<sql::Value> distance_levenshtein(const sql::Context& ctx, std::string a, std::string b);
Result<sql::Value> distance_damerau_levenshtein(const sql::Context& ctx, std::string a,
                                                std::string b);
Result<sql::Value> distance_osa(const sql::Context& ctx, std::string a, std::string b);
// Fails unless both hold as many characters.
Result<sql::Value> distance_hamming(std::string a, std::string b);
Result<sql::Value> distance_normalized_levenshtein(const sql::Context& ctx, std::string a,
                                                   std::string b);
Result<sql::Value> distance_normalized_damerau_levenshtein(const sql::Context& ctx, std::string a,
                                                           std::string b);
Result<sql::Value> similarity_jaro(const sql::Context& ctx, std::string a, std::string b);
Result<sql::Value> similarity_jaro_winkler(const sql::Context& ctx, std::string a, std::string b);
// Whitespace removed first; bigrams of characters.
Result<sql::Value> similarity_sorensen_dice(const sql::Context& ctx, std::string a, std::string b);
// The score of the pattern's characters found in order, case ignored; 0 when they are not.
Result<sql::Value> similarity_fuzzy(const sql::Context& ctx, std::string text, std::string pattern);

namespace is {
Result<sql::Value> alpha(std::string text);
Result<sql::Value> alphanum(std::string text);
Result<sql::Value> ascii(std::string text);
Result<sql::Value> datetime(std::string text, std::optional<std::string> format);
Result<sql::Value> domain(std::string text);
Result<sql::Value> email(std::string text);
Result<sql::Value> hexadecimal(std::string text);
Result<sql::Value> ip(std::string text);
Result<sql::Value> ipv4(std::string text);
Result<sql::Value> ipv6(std::string text);
Result<sql::Value> latitude(std::string text);
Result<sql::Value> longitude(std::string text);
Result<sql::Value> numeric(std::string text);
Result<sql::Value> record(std::string text, std::optional<sql::Value> table);
Result<sql::Value> ulid(std::string text);
Result<sql::Value> uuid(std::string text);
}  // namespace is
}  // namespace string

namespace time {
// strftime-style rendering in UTC; an unknown directive is `InvalidArguments`.
Result<sql::Value> format(sql::Datetime d, std::string pattern);
}  // namespace time

}  // namespace engine::fnc
