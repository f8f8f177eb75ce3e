#pragma once
// Client: a cheap handle on one connection to the engine; every clone shares one router. When
// the last clone goes, the route channel closes and the router task shuts the engine down.
//
//   auto client = co_await Client::connect(Endpoint::rocksdb("qvr_storage"));
//   co_await client->use_ns("ns").use_db("db").run();
//   auto response = co_await client->query("SELECT * FROM t WHERE a = $a").bind("a", 1).run();
//   auto rows = response->take<engine::sql::Value>(0);

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "client/endpoint.hpp"
#include "client/error.hpp"
#include "client/response.hpp"
#include "client/router.hpp"
#include "client/version.hpp"

namespace client {

struct ClientShared {
    std::unique_ptr<const Router> router;
};

class QueryRequest;
class UseRequest;

class Client {
  public:
    explicit Client(std::shared_ptr<ClientShared> shared) : shared_(std::move(shared)) {}

    // Starts the engine the endpoint names (the local storage engine) on the calling
    // coroutine's executor. `capacity` 0 makes the route channel unbounded. For the network
    // engine kinds the engine's version must be supported (check_supported).
    static boost::asio::awaitable<ClientResult<Client>> connect(Endpoint endpoint,
                                                                size_t capacity = 0);

    // The engine's version (the Version command's reply, parse_engine_version).
    boost::asio::awaitable<ClientResult<SemVer>> version() const;

    // The router, or ConnectionUninitialised.
    ClientResult<const Router*> router() const;
    const std::shared_ptr<ClientShared>& shared() const { return shared_; }

    // Selects the namespace, then (`use_db` on the result) the database, in one request.
    UseRequest use_ns(std::string ns) const;

    // Parses the text with the configuration's capabilities; a failure is kept in the request
    // and reported when it runs.
    QueryRequest query(std::string_view text) const;

  private:
    std::shared_ptr<ClientShared> shared_;
};

class UseRequest {
  public:
    UseRequest use_db(std::string db) && {
        db_ = std::move(db);
        return std::move(*this);
    }
    boost::asio::awaitable<ClientStatus> run() &&;

  private:
    friend class Client;
    UseRequest(Client c, std::string ns) : client_(std::move(c)), ns_(std::move(ns)) {}
    Client client_;
    std::string ns_;
    std::optional<std::string> db_;
};

class QueryRequest {
  public:
    // Binds `name`; a name bound before takes the new value.
    QueryRequest bind(std::string name, engine::sql::Value value) &&;
    // Binds through the structured form, as any binding argument converts: texts, floats and
    // unsigned integers (those beyond 64 signed bits are refused there).
    QueryRequest bind(std::string name, engine::sql::StructuredData value) &&;
    // A name-and-value pair (an array of a string and a value) or an object of several;
    // anything else is InvalidBindings.
    QueryRequest bind(engine::sql::Value argument) &&;

    // Lets the caller stop the query: once `flag` is set, from any thread, the engine ends the
    // query where it next checks (between statements, in loops and iterators, in sleeps), and
    // the statements it did not finish answer that the query was cancelled. A null flag
    // changes nothing.
    QueryRequest cancel_on(std::shared_ptr<std::atomic<bool>> flag) &&;

    // The query keeps nothing it reads in the store's block cache: for a read that passes once
    // over much of the store, whose blocks would only take memory and push out others.
    QueryRequest without_cache_fill() &&;

    // Each statement's rows that are records a plain SELECT * reads in their plain stored form
    // may come as those bytes, a Bytes row each (engine::revision::read_plain_members reads
    // them); every other row as always. For a caller that reads records in bulk itself.
    QueryRequest with_stored_rows() &&;

    // Runs the statements with the bindings as the query's variables, then subscribes the
    // LIVE statements' results as streams.
    boost::asio::awaitable<ClientResult<Response>> run() &&;

    const std::map<std::string, engine::sql::Value>& bindings() const { return bindings_; }

  private:
    friend class Client;
    QueryRequest(Client c, ClientResult<engine::sql::Query> q)
        : client_(std::move(c)), query_(std::move(q)) {}

    Client client_;
    ClientResult<engine::sql::Query> query_;
    std::map<std::string, engine::sql::Value> bindings_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    bool fill_cache_ = true;
    bool stored_rows_ = false;
    bool live = true;
};

// Result indexes of the LIVE statements: BEGIN, CANCEL and COMMIT take no index.
std::vector<uint64_t> live_indexes(const engine::sql::Query& query);

namespace local {
// Makes the route channel, starts the router task and waits for its start-up report.
boost::asio::awaitable<ClientResult<Client>> connect(Endpoint endpoint, size_t capacity);
}  // namespace local

}  // namespace client
