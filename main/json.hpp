#pragma once
// The tracker's JSON value: keys kept in insertion order; numbers held as unsigned, signed
// (negative only) or float, as written.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "engine/err/result.hpp"

namespace tracker {

using Json = nlohmann::ordered_json;

// Compact text with the standard escapes; non-ASCII written as UTF-8. Floats in their shortest
// round-trip digits, laid out as JSON.stringify does (plain from 1e-6 up to below 1e21, an
// exponent beyond), a whole value with ".0" so that it reads back as a float; -0 as "-0.0".
std::string to_json_text(const Json& j);
void append_json_text(std::string& out, const Json& j);
void append_json_string(std::string& out, std::string_view s);
void append_json_float(std::string& out, double d);

// One JSON value from text, in time linear in its length; whitespace around it allowed, nothing
// else after it (a NUL byte or a leading byte-order mark fails). Nesting at the 128th level fails.
// A later duplicate key replaces the earlier value in place. `root_duplicates`, when given,
// receives each key that a root object holds more than once, in the order of their first repeat.
// Failures are Serialization errors.
engine::Result<Json> parse_json(std::string_view text,
                                std::vector<std::string>* root_duplicates = nullptr);

}  // namespace tracker
