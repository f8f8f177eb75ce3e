#pragma once
// Matching request paths against the path templates of API definitions. The request path is
// split at every "/" with empty pieces dropped; the segments are compared as they are (no
// percent-decoding, no case folding).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/syntax/api_definition.hpp"

namespace engine::api {

std::vector<std::string> split_path(std::string_view path);

// The captured parameters when `path` fits the segments; a failed kind conversion is no fit.
std::optional<sql::Object> fit(const sql::Path& path, std::span<const std::string> segments);

// 3 per fixed segment, 2 per dynamic one, 1 for a rest segment.
uint8_t specificity(const sql::Path& path);

struct Found {
    const sql::ApiDefinition* definition = nullptr;
    sql::Object params;
};

// The most specific definition that fits and serves `method` (a fallback serves every method);
// of equally specific ones the first listed. A path without segments scores 0 and so never wins.
std::optional<Found> find_api(std::span<const sql::ApiDefinition> defs,
                              std::span<const std::string> segments, sql::Method method);

}  // namespace engine::api
