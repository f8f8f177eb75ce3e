#pragma once
// The bearer check of "/query" and "/api/stats".

#include "main/http.hpp"

namespace tracker {

class AppState;

// Whether the first `Authorization` header is "Bearer " (capital B, one blank) followed by the
// token byte for byte, nothing trimmed, with only visible ASCII and tabs in the whole value.
// The token is compared in constant time.
bool bearer_authorized(const AppState& state, const http::Request& req);

}  // namespace tracker
