#include "engine/kvs/rocksdb/table_gates.hpp"

#include <algorithm>

namespace engine::kvs::rocksdb {

namespace {

bool has(uint8_t uses, TableUse use) {
    return (uses & static_cast<uint8_t>(use)) != 0;
}

void raise_to(std::atomic<uint64_t>& at, uint64_t seq) {
    uint64_t now = at.load(std::memory_order_relaxed);
    while (now < seq && !at.compare_exchange_weak(now, seq, std::memory_order_relaxed)) {
    }
}

}  // namespace

size_t TableGates::NamesHash::operator()(const Names& n) const {
    const std::hash<std::string_view> h;
    size_t seed = h(n.tb);
    for (const std::string_view part : {n.db, n.ns})
        seed ^= h(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

std::shared_ptr<TableGate> TableGates::gate(std::string_view ns, std::string_view db,
                                            std::string_view tb) {
    const Names names{ns, db, tb};
    {
        std::shared_lock guard(lock_);
        if (const auto it = gates_.find(names); it != gates_.end()) return it->second;
    }
    std::unique_lock guard(lock_);
    if (const auto it = gates_.find(names); it != gates_.end()) return it->second;
    auto g = std::make_shared<TableGate>(ns, db, tb);
    const uint64_t from = removed_at(names);
    g->written.store(from, std::memory_order_relaxed);
    g->indexed.store(from, std::memory_order_relaxed);
    gates_.emplace(Names{g->ns, g->db, g->tb}, g);
    return g;
}

uint64_t TableGates::removed_at(const Names& names) const {
    if (removed_.empty()) return 0;
    using Level = std::tuple<std::string_view, std::optional<std::string_view>,
                             std::optional<std::string_view>>;
    uint64_t from = 0;
    for (const Level& level : {Level{names.ns, std::nullopt, std::nullopt},
                               Level{names.ns, names.db, std::nullopt},
                               Level{names.ns, names.db, names.tb}})
        if (const auto it = removed_.find(level); it != removed_.end())
            from = std::max(from, it->second);
    return from;
}

void TableGates::retire(std::string_view ns, std::optional<std::string_view> db,
                        std::optional<std::string_view> tb, uint64_t latest, uint64_t oldest) {
    std::unique_lock guard(lock_);
    // A gate starting from a removal refuses only a transaction whose snapshot lies below it.
    std::erase_if(removed_, [&](const auto& r) { return r.second <= oldest; });
    if (latest > oldest) {
        std::optional<std::string> removed_db;
        std::optional<std::string> removed_tb;
        if (db) removed_db.emplace(*db);
        if (db && tb) removed_tb.emplace(*tb);
        uint64_t& at = removed_[{std::string(ns), std::move(removed_db), std::move(removed_tb)}];
        at = std::max(at, latest);
    }
    // Retired under its lock before it is let go of: a commit that took it is refused from then
    // on, and a commit through it that came first is ordered before any through the next one.
    const auto let_go = [](TableGate& g) {
        std::unique_lock commits(g.commits);
        g.retired = true;
    };
    if (db && tb) {
        if (const auto it = gates_.find(Names{ns, *db, *tb}); it != gates_.end()) {
            let_go(*it->second);
            gates_.erase(it);
        }
        return;
    }
    for (auto it = gates_.begin(); it != gates_.end();) {
        if (it->first.ns == ns && (!db || it->first.db == *db)) {
            let_go(*it->second);
            it = gates_.erase(it);
        } else {
            ++it;
        }
    }
}

size_t TableGates::size() const {
    std::shared_lock guard(lock_);
    return gates_.size();
}

void GateUses::add(TableGates& gates, std::string_view ns, std::string_view db, std::string_view tb,
                   TableUse use, uint64_t snapshot) {
    // A transaction writes few tables: a record written looks here, not in the store's list.
    auto it = std::find_if(uses_.begin(), uses_.end(),
                           [&](const Use& u) { return u.gate->is(ns, db, tb); });
    if (it == uses_.end()) {
        uses_.push_back(Use{gates.gate(ns, db, tb)});
        it = uses_.end() - 1;
    }
    if (has(it->uses, use)) return;
    it->uses |= static_cast<uint8_t>(use);
    if (use == TableUse::Write) it->wrote_from = snapshot;
    if (use == TableUse::Build) it->built_from = snapshot;
}

bool GateUses::enter() {
    std::sort(uses_.begin(), uses_.end(),
              [](const Use& a, const Use& b) { return a.gate.get() < b.gate.get(); });
    for (const Use& u : uses_) {
        if (u.alone())
            u.gate->commits.lock();
        else
            u.gate->commits.lock_shared();
    }
    held_ = true;
    for (const Use& u : uses_) {
        const TableGate& g = *u.gate;
        // Records written with the table's indexes as they stood before a later definition;
        // an index built without a record committed since its snapshot.
        const bool missed_index = has(u.uses, TableUse::Write) &&
                                  g.indexed.load(std::memory_order_relaxed) > u.wrote_from;
        const bool missed_write = has(u.uses, TableUse::Build) &&
                                  g.written.load(std::memory_order_relaxed) > u.built_from;
        if (g.retired || missed_index || missed_write) {
            leave();
            return false;
        }
    }
    return true;
}

void GateUses::committed(uint64_t latest) {
    for (Use& u : uses_) {
        if (has(u.uses, TableUse::Write)) raise_to(u.gate->written, latest);
        if (u.alone()) raise_to(u.gate->indexed, latest);
    }
    leave();
}

void GateUses::leave() {
    if (!held_) return;
    held_ = false;
    for (const Use& u : uses_) {
        if (u.alone())
            u.gate->commits.unlock();
        else
            u.gate->commits.unlock_shared();
    }
}

}  // namespace engine::kvs::rocksdb
