#pragma once
// API middleware: the chains of the database's API configuration, the definition and the
// action, flattened into one list and run in order over the settings of one invocation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/api/http_objects.hpp"
#include "engine/err/result.hpp"
#include "engine/sql/syntax/statements/define_config.hpp"

namespace engine::api {

struct InvocationSettings {
    std::optional<uint64_t> req_max_body;
    bool req_raw_body = false;
    std::optional<HeaderMap> res_headers;
    bool res_raw_body = false;
    std::optional<sql::Duration> timeout;

    // Sets the header, or with NONE removes it.
    Status set_header(std::string_view name, sql::Value value);
};

class MiddlewareChain {
  public:
    // Only `api::` names are accepted here; custom (`fn::`) and other names are refused.
    static Result<MiddlewareChain> try_from(
        const std::vector<const sql::RequestMiddleware*>& lists);
    // Runs every entry in order; the first failure stops the chain, earlier changes stay.
    Status invoke(InvocationSettings& settings) const;

  private:
    std::vector<const std::pair<std::string, std::vector<sql::Value>>*> entries_;
};

// "2mb", "1kb1b": a sum of numbers with binary units; InvalidBytesize or ArithmeticOverflow.
Result<uint64_t> parse_bytesize(std::string_view text);

}  // namespace engine::api
