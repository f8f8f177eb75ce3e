#include "engine/sql/ctx/context.hpp"

#include <array>

#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/ctx/services.hpp"

namespace engine::sql {

ContextValueMap::Shared ContextValueMap::insert(std::string name, Shared value) {
    auto [it, inserted] = map_.try_emplace(std::move(name), value);
    if (inserted) return nullptr;
    return std::exchange(it->second, std::move(value));
}

const Value* ContextValueMap::get(std::string_view name) const {
    auto it = map_.find(name);
    return it == map_.end() ? nullptr : it->second.get();
}

namespace {

// Session values that calls see through an isolated context.
bool passes_isolation(std::string_view name) {
    static constexpr std::array<std::string_view, 4> names = {"auth", "token", "access", "session"};
    for (std::string_view n : names)
        if (n == name) return true;
    return false;
}

}  // namespace

Context::Context() : services_(&Services::unavailable()) {}

Context::Context(const Context* parent)
    : parent_(parent),
      deadline_(parent->deadline_),
      cancel_(parent->cancel_),
      caps_(parent->caps_),
      tx_(parent->tx_),
      services_(parent->services_) {}

Context::~Context() = default;

void Context::add_value(std::string name, std::shared_ptr<const Value> value) {
    // The earlier value, if any, is released here.
    (void)values_.insert(std::move(name), std::move(value));
}

const Value* Context::value(std::string_view name) const {
    for (const Context* c = this; c; c = c->parent_) {
        if (const Value* v = c->values_.get(name)) return v;
        if (c->isolated_ && !passes_isolation(name)) return nullptr;
    }
    return nullptr;
}

void Context::add_timeout(Clock::duration d) {
    const Clock::time_point now = Clock::now();
    // Saturate rather than wrap for huge timeouts.
    const Clock::time_point at =
        d > Clock::time_point::max() - now ? Clock::time_point::max() : now + d;
    add_deadline(at);
}

void Context::add_deadline(Clock::time_point at) {
    if (!deadline_ || at < *deadline_) deadline_ = at;
}

bool Context::is_cancelled() const {
    // A child copies the parent's flag; a child's own flag replaces it, so walk the chain.
    for (const Context* c = this; c; c = c->parent_)
        if (c->cancel_ && c->cancel_->load(std::memory_order_relaxed)) return true;
    return false;
}

bool Context::is_timedout() const {
    return deadline_ && Clock::now() >= *deadline_;
}

Status Context::check_done() const {
    if (is_cancelled()) return Error(ErrorKind::QueryCancelled);
    if (is_timedout()) return Error(ErrorKind::QueryTimedout);
    return {};
}

const Capabilities& Context::capabilities() const {
    static const Capabilities none;
    return caps_ ? *caps_ : none;
}

const std::shared_ptr<kvs::Transaction>& Context::tx() const {
    return tx_;
}

}  // namespace engine::sql
