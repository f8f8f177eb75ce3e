#pragma once
// The one message type of the tracker's WebSockets, tagged by "type".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/err/result.hpp"
#include "main/json.hpp"

namespace tracker {

struct WsMessage {
    struct Auth {
        std::string token;
    };
    struct AuthResponse {
        bool success = false;
        std::optional<uint64_t> refresh;
    };
    struct Request {
        std::string action;
        std::string request_id;
        Json payload;
    };
    struct Response {
        std::string action;
        std::string request_id;
        bool success = false;
        Json payload;
    };
    struct Push {
        std::string action;
        Json payload;
    };

    std::variant<Auth, AuthResponse, Request, Response, Push> body;

    // Compact JSON, "type" first, then the fields in declaration order.
    std::string serialize() const;
    // Reads one message; fails with a Serialization error naming the first problem met.
    static engine::Result<WsMessage> deserialize(std::string_view text);
};

}  // namespace tracker
