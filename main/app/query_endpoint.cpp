#include "main/app/query_endpoint.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/err/wrapped.hpp"
#include "engine/revision/reader.hpp"
#include "main/app/app_state.hpp"
#include "main/app/bearer.hpp"
#include "main/app/store_failure.hpp"
#include "main/json.hpp"
#include "main/records.hpp"

namespace tracker {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kInfo = "Query executed. Use execution/suite/test tables for results.";

// Where the text stops being UTF-8, described; none when it is valid.
std::optional<std::string> utf8_problem(std::string_view s) {
    auto fault = engine::revision::check_utf8(
        std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    if (!fault) return std::nullopt;
    return engine::utf8_fault_text(*fault);
}

// Only ASCII letters are lowered: full Unicode lower-casing maps no other character to the
// ASCII letters of "execution", "suite" or "test" (the dotted capital I lowers to "i" plus a
// combining dot, which breaks the word), so the words are found exactly where they would be.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

http::Response json_reply(std::string text) {
    return http::Response::text(200, "application/json", std::move(text));
}

http::Response json_reply(const Json& body) {
    return json_reply(to_json_text(body));
}

// Statement 0's rows as records, all or nothing: a row that does not convert gives no rows.
// Each record is written out as it is converted, and its row let go, so that the rows, the
// records and the answer are never all held at once.
template <typename R>
http::Response records_reply(client::Response& response) {
    auto values = response.take_values(0);
    if (!values) return json_reply(std::string("[]"));
    std::string out = "[";
    for (engine::sql::Value& v : *values) {
        auto node = std::move(v).into_structured();
        v = engine::sql::Value();
        if (!node) return json_reply(std::string("[]"));
        auto record = R::deserialize(std::move(node).value());
        if (!record) return json_reply(std::string("[]"));
        if (out.size() > 1) out += ',';
        append_json_text(out, record->serialize());
    }
    out += ']';
    return json_reply(std::move(out));
}

http::Response error_reply(const client::ClientError& failure) {
    end_if_store_failed(failure);
    Json error = Json::object();
    error["error"] = failure.message();
    return json_reply(error);
}

}  // namespace

asio::awaitable<http::Response> post_query(std::shared_ptr<AppState> state,
                                           const http::Request& req) {
    // The body's own rejection comes before the credentials are looked at.
    if (auto problem = utf8_problem(req.body))
        co_return http::Response::text(400, "text/plain; charset=utf-8",
                                       "Request body didn't contain valid UTF-8: " + *problem);
    if (!bearer_authorized(*state, req)) co_return http::Response::empty(401);

    const std::string lower = ascii_lower(req.body);
    // A caller that goes away stops its query: nobody would read the rows, and a long or
    // endless one would hold an engine thread.
    auto request = state->db.query(req.body).cancel_on(req.abandoned);
    auto run = std::move(request).run();
    auto response = co_await std::move(run);
    // Any text can write anything: the snapshot reads every table again.
    state->snapshots->mark_all();
    if (!response) co_return error_reply(response.error());
    // A statement that failed (a conflict, a storage fault, a THROW) is answered as a failed
    // text is, with the first failure's message: rows without it, or the info text, would pass
    // off a failure as success.
    for (const auto& [index, result] : response->results)
        if (!result.second) co_return error_reply(result.second.error());
    if (lower.find("execution") != std::string::npos) co_return records_reply<Execution>(*response);
    if (lower.find("suite") != std::string::npos) co_return records_reply<Suite>(*response);
    if (lower.find("test") != std::string::npos) co_return records_reply<Test>(*response);
    Json info = Json::object();
    info["info"] = kInfo;
    co_return json_reply(info);
}

}  // namespace tracker
