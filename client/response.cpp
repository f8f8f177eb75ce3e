/*
 * Numbers the executor's responses into a map that take_values empties entry by entry, and posts a
 * Kill through the client's router when a Stream is destroyed or overwritten.
 */
#include "client/response.hpp"

#include "client/client.hpp"

namespace client {

using engine::sql::Value;

Stream::Stream(std::shared_ptr<ClientShared> client, engine::sql::Uuid id,
               Receiver<Notification> notifications)
    : client_(std::move(client)), id_(id), rx_(std::move(notifications)) {}

Stream& Stream::operator=(Stream&& o) noexcept {
    if (this != &o) {
        kill();
        client_ = std::move(o.client_);
        id_ = o.id_;
        rx_ = std::move(o.rx_);
    }
    return *this;
}

Stream::~Stream() {
    kill();
}

void Stream::kill() {
    // A moved-from stream has a null client_, so its destructor stops here and the live query
    // stays with the new owner.
    if (!rx_ || !client_ || !client_->router) return;
    // The outcome is not observed: the kill runs in the engine and its reply goes nowhere.
    (void)client_->router->post(command::Kill{id_});
    rx_ = Receiver<Notification>();
}

Response Response::from_engine(std::vector<engine::dbs::Response> responses) {
    Response out;
    uint64_t index = 0;
    for (auto& r : responses) {
        Stats stats{r.time};
        out.results.emplace(index++, std::make_pair(stats, Outcome(std::move(r.result))));
    }
    return out;
}

ClientResult<std::vector<Value>> Response::take_values(uint64_t index) {
    // Extracting removes the entry even when its outcome is an error, so a second take of the same
    // index gives an empty list. An array [1, 2] yields two values, a plain 5 a list of one.
    auto node = results.extract(index);
    if (node.empty()) return std::vector<Value>{};
    auto& outcome = node.mapped().second;
    if (!outcome) return std::move(outcome).error();
    Value v = std::move(outcome).value();
    if (auto* arr = v.array()) return std::move(arr->items);
    std::vector<Value> one;
    one.push_back(std::move(v));
    return one;
}

}  // namespace client
