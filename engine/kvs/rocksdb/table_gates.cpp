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

std::shared_ptr<TableGate> TableGates::gate(std::string_view ns, std::string_view db,
                                            std::string_view tb) {
    std::lock_guard guard(lock_);
    for (const auto& g : gates_)
        if (g->is(ns, db, tb)) return g;
    return gates_.emplace_back(std::make_shared<TableGate>(ns, db, tb));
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
        if (missed_index || missed_write) {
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
