#pragma once
// `api::invoke` (path, options): the database's endpoint for the path and the options' method
// runs with the request object, through its middleware, and its response comes back as an
// object; NONE when no endpoint or action serves the request.

#include <optional>
#include <string>

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"

namespace engine::fnc {

// The endpoint's action runs with no current document: the caller's record is not its business.
Result<sql::Value> api_invoke(const sql::Context& ctx, const sql::Options* opt, std::string path,
                              std::optional<sql::Object> options);

}  // namespace engine::fnc
