#pragma once
// The tracker's own query texts, each parsed once. Parsing runs on an engine thread while the
// caller waits for it, which a network thread should not do for every request; a parsed query
// is copied instead. Only the tracker's constant texts (and the few the snapshot store writes)
// come here, never a text from outside, so what is kept stays a handful.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "client/client.hpp"

namespace tracker {

class PreparedQueries {
  public:
    explicit PreparedQueries(client::Client db) : db_(std::move(db)) {}
    PreparedQueries(const PreparedQueries&) = delete;
    PreparedQueries& operator=(const PreparedQueries&) = delete;

    // A request of `text` with nothing bound, as `Client::query` makes it, parse failure
    // included (reported when it runs).
    client::QueryRequest query(std::string_view text) const;

  private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    const client::Client db_;
    mutable std::mutex m_;
    mutable std::unordered_map<std::string, std::shared_ptr<const client::QueryRequest>, TextHash,
                               std::equal_to<>>
        parsed_;
};

}  // namespace tracker
