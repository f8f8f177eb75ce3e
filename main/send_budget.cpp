#include "main/send_budget.hpp"

#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tracker::http {

struct SendBudget::State {
    explicit State(size_t limit_) : limit(limit_) {}

    struct Body {
        size_t bytes = 0;
        // When it was first held: the budget lets the oldest go first.
        uint64_t age = 0;
        // Whether it may be shared (a snapshot version), not an answer's own.
        bool shared = true;
        std::unordered_set<uint64_t> holds;
    };
    struct Held {
        const void* body = nullptr;
        std::shared_ptr<Client> client;
    };

    const size_t limit;
    mutable std::mutex m;
    std::unordered_map<const void*, Body> bodies;
    // The shared bodies, and apart from them the answers' own, by age.
    std::map<uint64_t, const void*> by_age;
    std::map<uint64_t, const void*> own_by_age;
    std::unordered_map<uint64_t, Held> holds;
    // The holds of each client, by the client.
    std::unordered_map<const Client*, std::unordered_set<uint64_t>> of_client;
    std::shared_ptr<const void> kept;
    size_t counted = 0;
    uint64_t last_id = 0;
    uint64_t last_age = 0;
    uint64_t resets = 0;

    bool is_kept(const void* body) const { return kept && kept.get() == body; }

    // Takes the hold `id` off its body, and the body off the books once nobody holds it.
    void unhold(uint64_t id, const void* body) {
        auto b = bodies.find(body);
        b->second.holds.erase(id);
        if (!b->second.holds.empty()) return;
        if (!is_kept(body)) counted -= b->second.bytes;
        (b->second.shared ? by_age : own_by_age).erase(b->second.age);
        bodies.erase(b);
    }

    // Lets `client` go with every hold it has; gives its reset to `out`.
    void let_go(Client& client, std::vector<std::function<void()>>& out) {
        client.let_go_ = true;
        if (client.reset_) out.push_back(std::move(client.reset_));
        ++resets;
        auto c = of_client.find(&client);
        if (c == of_client.end()) return;
        for (uint64_t id : c->second) {
            auto h = holds.find(id);
            unhold(id, h->second.body);
            holds.erase(h);
        }
        of_client.erase(c);
    }

    // The oldest counted shared body, or without one the oldest answer's own; null when none
    // is counted.
    const Body* oldest_counted() const {
        auto oldest = by_age.begin();
        if (oldest != by_age.end() && is_kept(oldest->second)) ++oldest;
        if (oldest == by_age.end()) oldest = own_by_age.begin();
        if (oldest == own_by_age.end()) return nullptr;
        return &bodies.find(oldest->second)->second;
    }

    // Lets go of the clients of the oldest counted bodies until the rest fit, the shared ones
    // first: letting go of their holders frees what the budget is over, while an answer's own
    // memory is little. Gives the resets to call once the lock is released.
    std::vector<std::function<void()>> trim() {
        std::vector<std::function<void()>> out;
        while (counted > limit) {
            const Body* oldest = oldest_counted();
            if (oldest == nullptr) break;
            // Its holders go one by one, each with all it holds, and the body with the last.
            const uint64_t first = *oldest->holds.begin();
            let_go(*holds.find(first)->second.client, out);
        }
        return out;
    }
};

namespace {

void call_all(std::vector<std::function<void()>>& resets) {
    for (auto& reset : resets) reset();
}

}  // namespace

SendBudget::SendBudget(size_t limit) : state_(std::make_shared<State>(limit)) {}

SendBudget::~SendBudget() = default;

std::shared_ptr<SendBudget::Client> SendBudget::client(std::function<void()> reset) {
    return std::make_shared<Client>(std::move(reset));
}

SendBudget::Hold::Hold(Hold&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

SendBudget::Hold& SendBudget::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        Hold gone(std::move(*this));
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

SendBudget::Hold::~Hold() {
    if (!state_) return;
    std::shared_ptr<Client> client;  // let go outside the lock
    std::lock_guard lock(state_->m);
    State& s = *state_;
    auto h = s.holds.find(id_);
    // A hold whose client the budget let go counts no more.
    if (h == s.holds.end()) return;
    client = std::move(h->second.client);
    s.unhold(id_, h->second.body);
    s.holds.erase(h);
    auto c = s.of_client.find(client.get());
    c->second.erase(id_);
    if (c->second.empty()) s.of_client.erase(c);
}

SendBudget::Hold SendBudget::hold(const std::shared_ptr<Client>& client, const void* body,
                                  size_t bytes) {
    return take(client, body, bytes, true);
}

SendBudget::Hold SendBudget::hold_own(const std::shared_ptr<Client>& client, const void* answer,
                                      size_t bytes) {
    return take(client, answer, bytes, false);
}

SendBudget::Hold SendBudget::take(const std::shared_ptr<Client>& client, const void* body,
                                  size_t bytes, bool shared) {
    std::vector<std::function<void()>> resets;
    uint64_t id = 0;
    {
        std::lock_guard lock(state_->m);
        State& s = *state_;
        if (client->let_go_) return Hold();
        id = ++s.last_id;
        auto [it, fresh] = s.bodies.try_emplace(body);
        if (fresh) {
            it->second.bytes = bytes;
            it->second.age = ++s.last_age;
            it->second.shared = shared;
            (shared ? s.by_age : s.own_by_age).emplace(it->second.age, body);
            if (!s.is_kept(body)) s.counted += bytes;
        }
        it->second.holds.insert(id);
        s.holds.emplace(id, State::Held{body, client});
        s.of_client[client.get()].insert(id);
        resets = s.trim();
    }
    call_all(resets);
    return Hold(state_, id);
}

void SendBudget::set_kept(std::shared_ptr<const void> body) {
    std::vector<std::function<void()>> resets;
    {
        std::lock_guard lock(state_->m);
        State& s = *state_;
        if (s.kept == body) return;
        if (s.kept)
            if (auto it = s.bodies.find(s.kept.get()); it != s.bodies.end())
                s.counted += it->second.bytes;
        if (body)
            if (auto it = s.bodies.find(body.get()); it != s.bodies.end())
                s.counted -= it->second.bytes;
        // The one kept before is let go outside the lock: it can be large.
        body.swap(s.kept);
        resets = s.trim();
    }
    call_all(resets);
}

size_t SendBudget::limit() const {
    return state_->limit;
}

size_t SendBudget::counted() const {
    std::lock_guard lock(state_->m);
    return state_->counted;
}

uint64_t SendBudget::resets() const {
    std::lock_guard lock(state_->m);
    return state_->resets;
}

}  // namespace tracker::http
