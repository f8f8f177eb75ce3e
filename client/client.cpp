/*
 * Turns client calls into commands for a shared router and awaits the replies as coroutines.
 * Requests are built first and send nothing until their run, which consumes them. A query request
 * carries either the parsed query or the first error met while building it, so a parse or binding
 * failure surfaces only from run. For live statements, run makes a second round trip each, tying
 * the returned id to a notification stream.
 */
#include "client/client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "engine/sql/syntax/statement.hpp"
#include "engine/syn/parser/entry.hpp"

namespace client {

namespace asio = boost::asio;
using engine::sql::Value;

// The pointer is borrowed: the shared state keeps ownership, so it must outlive every use. A
// client without shared state and one whose state has no router yet give the same error.
ClientResult<const Router*> Client::router() const {
    if (!shared_ || !shared_->router) return api::Error(api::ErrorKind::ConnectionUninitialised);
    return shared_->router.get();
}

asio::awaitable<ClientResult<Client>> Client::connect(Endpoint endpoint, size_t capacity) {
    // Read before the endpoint is moved into local::connect, after which its scheme can no longer
    // be relied on.
    const bool network = Endpoint::engine(endpoint.scheme()).is_network();
    auto client = co_await local::connect(std::move(endpoint), capacity);
    // Engines that are not on the network skip the version check. For a network one, a version
    // that cannot be fetched or is not supported fails the connect itself, not a later query.
    if (!client || !network) co_return client;
    auto version = co_await client->version();
    if (!version) co_return std::move(version).error();
    auto supported = check_supported(std::move(version).value());
    if (!supported) co_return std::move(supported).error();
    co_return client;
}

asio::awaitable<ClientResult<SemVer>> Client::version() const {
    auto router = this->router();
    if (!router) co_return std::move(router).error();
    Command version = command::Version{};
    auto reply = co_await (*router)->execute_value(std::move(version));
    if (!reply) co_return std::move(reply).error();
    co_return parse_engine_version(*reply);
}

UseRequest Client::use_ns(std::string ns) const {
    return UseRequest(*this, std::move(ns));
}

asio::awaitable<ClientStatus> UseRequest::run() && {
    auto router = client_.router();
    if (!router) co_return std::move(router).error();
    // Commands are named before they are awaited: gcc 12 destroys temporaries of an awaited
    // expression twice.
    Command use = command::Use{std::move(ns_), std::move(db_)};
    co_return co_await (*router)->execute_unit(std::move(use));
}

QueryRequest Client::query(std::string_view text) const {
    auto router = this->router();
    // Parsing needs the capabilities in the router's config, so without a router the text is not
    // parsed and the router's error takes the query's place.
    if (!router) return QueryRequest(*this, std::move(router).error());
    return QueryRequest(
        *this, engine::syn::parse_with_capabilities(text, (*router)->config().capabilities));
}

QueryRequest QueryRequest::bind(std::string name, Value value) && {
    // The last value bound to a name wins: binding x to 1 and then to 2 sends 2. After an earlier
    // error the binding is dropped, as the query will not run.
    if (query_) bindings_.insert_or_assign(std::move(name), std::move(value));
    return std::move(*this);
}

QueryRequest QueryRequest::bind(std::string name, engine::sql::StructuredData value) && {
    if (!query_) return std::move(*this);
    auto v = Value::from_structured(std::move(value));
    if (!v) {
        // The conversion error replaces the parsed query, and the check at the top of each bind
        // then keeps it from being overwritten by a later one.
        query_ = std::move(v).error();
        return std::move(*this);
    }
    return std::move(*this).bind(std::move(name), std::move(v).value());
}

QueryRequest QueryRequest::bind(Value argument) && {
    if (!query_) return std::move(*this);
    // Two shapes are accepted. The array ["x", 5] binds x to 5, and an object binds each of its
    // entries by key. Anything else, such as ["x"] or [1, 2], becomes an invalid-bindings error
    // that holds the argument.
    if (auto* arr = argument.array(); arr && arr->size() == 2 && arr->items[0].strand()) {
        std::string name = arr->items[0].as_string();
        return std::move(*this).bind(std::move(name), std::move(arr->items[1]));
    }
    if (auto* obj = argument.object()) {
        for (auto& [k, v] : *obj) bindings_.insert_or_assign(k, std::move(v));
        return std::move(*this);
    }
    query_ = api::Error::invalid_bindings(std::move(argument));
    return std::move(*this);
}

QueryRequest QueryRequest::cancel_on(std::shared_ptr<std::atomic<bool>> flag) && {
    cancel_ = std::move(flag);
    return std::move(*this);
}

QueryRequest QueryRequest::without_cache_fill() && {
    fill_cache_ = false;
    return std::move(*this);
}

QueryRequest QueryRequest::with_stored_rows() && {
    stored_rows_ = true;
    return std::move(*this);
}

// Positions of the LIVE statements, counted as the response numbers its results: BEGIN, CANCEL and
// COMMIT take no number. For BEGIN; CREATE; LIVE; COMMIT the CREATE is 0 and the LIVE is 1, so the
// answer is {1}.
std::vector<uint64_t> live_indexes(const engine::sql::Query& query) {
    using namespace engine::sql;
    std::vector<uint64_t> out;
    uint64_t index = 0;
    for (const auto& stmt : query.statements) {
        if (std::holds_alternative<BeginStatement>(stmt.v) ||
            std::holds_alternative<CancelStatement>(stmt.v) ||
            std::holds_alternative<CommitStatement>(stmt.v))
            continue;
        if (std::holds_alternative<LiveStatement>(stmt.v)) out.push_back(index);
        ++index;
    }
    return out;
}

asio::awaitable<ClientResult<Response>> QueryRequest::run() && {
    auto router_r = client_.router();
    if (!router_r) co_return std::move(router_r).error();
    const Router& router = **router_r;
    // Must come before the query is dereferenced below, since it may hold an error instead.
    if (!query_) co_return std::move(query_).error();
    std::vector<uint64_t> live;
    // Collected now because the query is moved into the command further down. Without the live
    // flag the list stays empty, so neither the feature check nor any subscription takes place.
    if (this->live) live = live_indexes(*query_);
    if (!live.empty() && !router.has_feature(ExtraFeatures::LiveQueries))
        co_return api::Error(api::ErrorKind::LiveQueriesNotSupported);

    engine::sql::Object variables;
    for (auto& [k, v] : bindings_) variables.insert(k, std::move(v));
    Command query = command::Query{std::move(query_).value(), std::move(variables),
                                   std::move(cancel_), fill_cache_, stored_rows_};
    auto response = co_await router.execute_query(std::move(query));
    if (!response) co_return std::move(response).error();

    for (const uint64_t index : live) {
        auto it = response->results.find(index);
        if (it == response->results.end()) continue;
        auto& outcome = it->second.second;
        // A failed live statement does not fail the call. Its own error stays in results, and
        // live_queries gets a NotLiveQuery error under the same index.
        if (!outcome) {
            response->live_queries.emplace(
                index, api::Error::indexed(api::ErrorKind::NotLiveQuery, index));
            continue;
        }
        // A success that carries no uuid leaves nothing to subscribe to, and here the whole call
        // fails, not just this entry.
        const auto* id = outcome->get_if<engine::sql::Uuid>();
        if (!id) co_return api::Error::internal("successfull live query did not return a uuid");
        // Capacity 0 is unbounded, so a slow reader makes the queue grow and never blocks the
        // sending side. Notifications that arrive before the Stream exists wait in the channel. If
        // subscribing fails, the receiver goes at the end of this pass, which closes the channel.
        auto notifications = make_channel<Notification>(0);
        Command subscribe = command::SubscribeLive{*id, std::move(notifications.sender)};
        auto subscribed = co_await router.execute_unit(std::move(subscribe));
        if (!subscribed) {
            response->live_queries.emplace(index, std::move(subscribed).error());
        } else {
            response->live_queries.emplace(
                index,
                std::make_shared<Stream>(client_.shared(), *id, std::move(notifications.receiver)));
        }
    }
    co_return std::move(response).value();
}

}  // namespace client
