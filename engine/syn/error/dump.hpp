#pragma once
// Quoting for the diagnostic dumps of the error types.

#include <string>
#include <string_view>

namespace engine::syn {

// `text` between double quotes with backslash escapes.
void dump_quoted(std::string& out, std::string_view text);

}  // namespace engine::syn
