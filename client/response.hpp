#pragma once
// Response: the per-statement outcome of one query, numbered 0, 1, 2, ... in the order of the
// statements' responses, with the live-query streams of its LIVE statements. `take` removes one
// statement's result and reads it as a list of the caller's type through the structured form.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "client/channel.hpp"
#include "client/error.hpp"
#include "engine/dbs/executor.hpp"
#include "engine/sql/ctx/notification.hpp"
#include "engine/sql/value/duration.hpp"
#include "engine/sql/value/structured.hpp"
#include "engine/sql/value/uuid.hpp"
#include "engine/sql/value/value.hpp"

namespace client {

struct ClientShared;

struct Stats {
    std::optional<engine::sql::Duration> execution_time;
};

using Notification = ClientResult<engine::sql::Notification>;

// One live query's handle. Dropping it while it still holds its receiver kills the live query
// in the engine, from a detached task, without waiting.
class Stream {
  public:
    Stream(std::shared_ptr<ClientShared> client, engine::sql::Uuid id,
           Receiver<Notification> notifications);
    Stream(Stream&&) noexcept = default;
    Stream& operator=(Stream&&) noexcept;
    ~Stream();

    const engine::sql::Uuid& id() const { return id_; }
    Receiver<Notification>& notifications() { return rx_; }

  private:
    friend bool debug_fmt(engine::dump::Sink& s, const Stream& st);
    void kill();

    std::shared_ptr<ClientShared> client_;
    engine::sql::Uuid id_;
    Receiver<Notification> rx_;
};

// Reads a T from its structured form: `T::from_structured(StructuredData) -> Result<T>`, as
// engine::sql::Value itself provides.
template <typename T>
concept FromStructured = requires(engine::sql::StructuredData d) {
    { T::from_structured(std::move(d)) } -> std::same_as<engine::Result<T>>;
};

struct Response {
    using Outcome = ClientResult<engine::sql::Value>;
    std::map<uint64_t, std::pair<Stats, Outcome>> results;
    std::map<uint64_t, ClientResult<std::shared_ptr<Stream>>> live_queries;

    // The executor's responses, numbered in order; a failed statement keeps its engine error.
    static Response from_engine(std::vector<engine::dbs::Response> responses);

    // Removes the result at `index`: no entry gives an empty list, a failed statement its error,
    // an array its elements and any other value a list of that one value.
    ClientResult<std::vector<engine::sql::Value>> take_values(uint64_t index);

    template <FromStructured T>
    ClientResult<std::vector<T>> take(uint64_t index) {
        auto values = take_values(index);
        if (!values) return std::move(values).error();
        std::vector<T> out;
        out.reserve(values->size());
        for (auto& v : *values) {
            auto node = std::move(v).into_structured();
            if (!node) return std::move(node).error();
            auto item = T::from_structured(std::move(node).value());
            if (!item) return std::move(item).error();
            out.push_back(std::move(item).value());
        }
        return out;
    }
};

}  // namespace client
