#pragma once
// The tracker's JSON value: keys kept in insertion order; numbers held as unsigned, signed
// (negative only) or float, as written.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <optional>
#include <vector>

namespace tracker {

using Json = nlohmann::ordered_json;

// Compact text with the standard escapes; non-ASCII written as UTF-8.
std::string to_json_text(const Json& j);
void append_json_text(std::string& out, const Json& j);
void append_json_string(std::string& out, std::string_view s);

// One JSON value from text; whitespace around it allowed, nothing else after it. Nesting at the
// 128th level fails. A later duplicate key replaces the earlier value in place. `root_keys`, when
// given, receives every key of a root object in order, duplicates included.
std::optional<Json> parse_json(std::string_view text, std::string* error,
                               std::vector<std::string>* root_keys = nullptr);

}  // namespace tracker
