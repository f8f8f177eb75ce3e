#pragma once
// Parse entries: a whole query, or one value of a kind. Each parses one whole text with its own
// parser on an engine thread (deep nesting needs its big stack) and fails with QueryTooLarge or
// InvalidQuery (the syntax error rendered against the text). Reentrant; the two depth settings
// are read from the environment once per process.

#include <optional>
#include <string>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct Block;
struct Kind;
class Capabilities;
}  // namespace engine::sql

namespace engine::syn {

// The statements of a query text. The capabilities decide which experimental statements and
// clauses are read.
Result<sql::Query> parse_with_capabilities(std::string_view text,
                                           const sql::Capabilities& capabilities);
// With no experimental feature allowed.
Result<sql::Query> parse(std::string_view text);

// The experimental targets that gate parts of the language besides record references.
inline constexpr std::string_view kExperimentalBearerAccess = "bearer_access";
inline constexpr std::string_view kExperimentalDefineApi = "define_api";

// One expression; plain strands that read as a record id, datetime or uuid become one.
Result<sql::Value> value(std::string_view text);
// One JSON-like literal value; strings stay strings.
Result<sql::Value> json(std::string_view text);
// A record id without ranges.
Result<sql::Thing> thing(std::string_view text);
// The same where `thing` succeeds, none where it fails: no error is rendered, which for a long
// text reads it again whole. The error is the statement's, where the built-in call parsing had
// to stop.
Result<std::optional<sql::Thing>> thing_or_none(std::string_view text);
// None there too.
std::optional<sql::Thing> thing_if_valid(std::string_view text);
// A record id whose key may be a range.
Result<sql::Thing> thing_with_range(std::string_view text);
Result<sql::Idiom> idiom(std::string_view text);
// A type as it follows TYPE or sits in a cast: `string`, `array<int, 3> | none`.
Result<sql::Kind> kind(std::string_view text);
// `{`, the entries, `}`.
Result<sql::Block> block(std::string_view text);
// A bare datetime text, nothing around it.
Result<sql::Datetime> datetime(std::string_view text);
// One duration literal (`1h30m`), whitespace around it allowed, no other token after it.
Result<sql::Duration> duration(std::string_view text);

// NIMBRAL_MAX_QUERY_PARSING_DEPTH and NIMBRAL_MAX_OBJECT_PARSING_DEPTH.
uint32_t max_query_parsing_depth();
uint32_t max_object_parsing_depth();

}  // namespace engine::syn
