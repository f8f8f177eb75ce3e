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

uint8_t level_of(std::optional<std::string_view> db, std::optional<std::string_view> tb) {
    return !db ? 1 : !tb ? 2 : 3;
}

}  // namespace

size_t TableGates::NamesHash::operator()(const Names& n) const {
    const std::hash<std::string_view> h;
    size_t seed = h(n.tb) + n.names + (size_t{n.owner} << 4);
    for (const std::string_view part : {n.db, n.ns})
        seed ^= h(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

TableGates::Names TableGates::names_of(std::string_view ns, std::optional<std::string_view> db,
                                       std::optional<std::string_view> tb) {
    const uint8_t level = level_of(db, tb);
    return Names{ns, level > 1 ? *db : std::string_view(), level > 2 ? *tb : std::string_view(),
                 level, level};
}

TableGates::Names TableGates::access_names(std::optional<std::string_view> ns,
                                           std::optional<std::string_view> db,
                                           std::string_view ac) {
    const uint8_t owner = !ns ? 0 : !db ? 1 : 2;
    return Names{owner > 0 ? *ns : std::string_view(), owner > 1 ? *db : std::string_view(), ac, 4,
                 owner};
}

bool TableGates::under(const Names& g, const Names& removed) {
    if (removed.names > 2) return g == removed;
    return g.owner >= removed.owner && g.ns == removed.ns &&
           (removed.owner == 1 || g.db == removed.db);
}

std::shared_ptr<TableGate> TableGates::find_or_make(const Names& names) {
    {
        std::shared_lock guard(lock_);
        if (const auto it = gates_.find(names); it != gates_.end()) return it->second;
    }
    std::unique_lock guard(lock_);
    return gate_locked(names);
}

std::shared_ptr<TableGate> TableGates::gate(std::string_view ns, std::optional<std::string_view> db,
                                            std::optional<std::string_view> tb) {
    return find_or_make(names_of(ns, db, tb));
}

std::shared_ptr<TableGate> TableGates::access_gate(std::optional<std::string_view> ns,
                                                   std::optional<std::string_view> db,
                                                   std::string_view ac) {
    return find_or_make(access_names(ns, db, ac));
}

std::shared_ptr<TableGate> TableGates::gate_locked(const Names& names) {
    if (const auto it = gates_.find(names); it != gates_.end()) return it->second;
    std::shared_ptr<TableGate> up;
    // A table's gate hangs under its database's, which hangs under its namespace's; an access
    // method's under its owner's.
    const uint8_t above = names.names == 4 ? names.owner : names.names - 1;
    if (above == 2) up = gate_locked(Names{names.ns, names.db, {}, 2, 2});
    if (above == 1) up = gate_locked(Names{names.ns, {}, {}, 1, 1});
    auto g = std::make_shared<TableGate>(names.ns, names.db, names.tb, names.names, names.owner,
                                         std::move(up));
    const uint64_t from = removed_at(names);
    for (std::atomic<uint64_t>* at : {&g->written, &g->indexed, &g->touched, &g->removed})
        at->store(from, std::memory_order_relaxed);
    gates_.emplace(Names{g->ns, g->db, g->tb, g->names, g->owner}, g);
    if (names.names == 3) ++tables_;
    return g;
}

uint64_t TableGates::removed_at(const Names& names) const {
    if (removed_.empty()) return 0;
    using Level =
        std::tuple<std::string_view, std::string_view, std::string_view, uint8_t, uint8_t>;
    const Level levels[] = {Level{names.ns, {}, {}, 1, 1}, Level{names.ns, names.db, {}, 2, 2}};
    uint64_t from = 0;
    const auto at = [&](const Level& l) {
        if (const auto it = removed_.find(l); it != removed_.end())
            from = std::max(from, it->second);
    };
    for (uint8_t i = 0; i < std::min<uint8_t>(names.owner, 2); ++i) at(levels[i]);
    if (names.names > 2) at(Level{names.ns, names.db, names.tb, names.names, names.owner});
    return from;
}

TableGates::Names TableGates::names_of(const GateRemoval& r) {
    const auto view = [](const std::optional<std::string>& s) {
        return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    if (r.ac)
        return access_names(r.root ? std::nullopt : std::optional<std::string_view>(r.ns),
                            view(r.db), *r.ac);
    return names_of(r.ns, view(r.db), view(r.tb));
}

void TableGates::retire(const GateRemoval& removal, const std::function<uint64_t()>& latest,
                        uint64_t oldest) {
    const Names removed = names_of(removal);
    std::unique_lock guard(lock_);
    // A gate starting from a removal refuses only a transaction whose snapshot lies below it.
    std::erase_if(removed_, [&](const auto& r) { return r.second <= oldest; });
    // Retired under its lock before it is let go of: a commit that took it is refused from then
    // on, and a commit through it that came first has ended before the gate made next starts.
    const auto let_go = [&](auto it) {
        {
            std::unique_lock commits(it->second->commits);
            it->second->retired = true;
        }
        if (it->first.names == 3) --tables_;
        return gates_.erase(it);
    };
    if (removed.names > 2) {
        if (const auto it = gates_.find(removed); it != gates_.end()) let_go(it);
    } else {
        for (auto it = gates_.begin(); it != gates_.end();) {
            if (under(it->first, removed))
                it = let_go(it);
            else
                ++it;
        }
    }
    // Read after every commit through the gates let go of has ended: a gate made again starts
    // above them all.
    const uint64_t at_or_above = latest();
    if (at_or_above > oldest) {
        uint64_t& at = removed_[{std::string(removed.ns), std::string(removed.db),
                                 std::string(removed.tb), removed.names, removed.owner}];
        at = std::max(at, at_or_above);
    }
}

std::vector<std::shared_ptr<TableGate>> TableGates::close(std::string_view ns,
                                                          std::optional<std::string_view> db) {
    const Names removed = names_of(ns, db, std::nullopt);
    std::unique_lock guard(lock_);
    std::vector<std::shared_ptr<TableGate>> gates{gate_locked(removed)};
    // Marked before the gates under it are listed, under the lock a gate is made under: one
    // made after the list sees the mark.
    gates.front()->closing.fetch_add(1, std::memory_order_relaxed);
    for (const auto& [names, g] : gates_)
        if (names.names > removed.names && under(names, removed)) gates.push_back(g);
    return gates;
}

size_t TableGates::size() const {
    std::shared_lock guard(lock_);
    return tables_;
}

void GateUses::add(TableGates& gates, std::string_view ns, std::string_view db, std::string_view tb,
                   TableUse use, uint64_t snapshot) {
    // A transaction writes few tables: a record written looks here, not in the store's list.
    auto it = std::find_if(uses_.begin(), uses_.end(),
                           [&](const Use& u) { return u.gate->is(ns, db, tb); });
    if (it != uses_.end() && has(it->uses, use)) {
        it->from = std::min(it->from, snapshot);
        return;
    }
    add(it != uses_.end() ? it->gate : gates.gate(ns, db, tb), use, snapshot);
}

void GateUses::add(TableGates& gates, std::string_view ns, std::optional<std::string_view> db,
                   std::optional<std::string_view> tb, TableUse use, uint64_t snapshot) {
    if (db && tb) return add(gates, ns, *db, *tb, use, snapshot);
    if (use != TableUse::Remove) {
        add(gates.gate(ns, db, std::nullopt), use, snapshot);
        return;
    }
    const std::vector<std::shared_ptr<TableGate>> closed = gates.close(ns, db);
    ++add(closed.front(), use, snapshot).closes;
    for (size_t i = 1; i < closed.size(); ++i) add(closed[i], use, snapshot);
}

void GateUses::add_access(TableGates& gates, std::optional<std::string_view> ns,
                          std::optional<std::string_view> db, std::string_view ac, TableUse use,
                          uint64_t snapshot) {
    add(gates.access_gate(ns, db, ac), use, snapshot);
}

GateUses::Use& GateUses::add(const std::shared_ptr<TableGate>& gate, TableUse use,
                             uint64_t snapshot) {
    const auto it =
        std::find_if(uses_.begin(), uses_.end(), [&](const Use& u) { return u.gate == gate; });
    Use& u = it != uses_.end() ? *it : uses_.emplace_back(Use{gate});
    u.from = std::min(u.from, snapshot);
    if (has(u.uses, use)) return u;
    u.uses |= static_cast<uint8_t>(use);
    if (use == TableUse::Write) u.wrote_from = snapshot;
    if (use == TableUse::Build) u.built_from = snapshot;
    if (use == TableUse::Remove) u.removed_from = snapshot;
    return u;
}

void GateUses::add_closing() {
    // Whatever is written under a table or a database is written under the names above it. A
    // removal of those that listed this gate meets the commit at it; one that came too late to
    // list it is still closing them, and meets the commit at their gate.
    constexpr auto kRemove = static_cast<uint8_t>(TableUse::Remove);
    for (size_t i = 0, n = uses_.size(); i < n; ++i) {
        if ((uses_[i].uses & ~kRemove) == 0) continue;
        // Each pointer is into a gate, not into the list that `add` may grow.
        for (const std::shared_ptr<TableGate>* up = &uses_[i].gate->up; *up; up = &(*up)->up)
            if ((*up)->closing.load(std::memory_order_acquire) != 0)
                add(*up, TableUse::Under, uses_[i].from);
    }
    std::sort(uses_.begin(), uses_.end(), [](const Use& a, const Use& b) {
        return a.gate->names != b.gate->names ? a.gate->names < b.gate->names
                                              : a.gate.get() < b.gate.get();
    });
}

bool GateUses::enter(const GateHolds* mine) {
    constexpr auto kRemove = static_cast<uint8_t>(TableUse::Remove);
    for (;;) {
        add_closing();
        for (const Use& u : uses_) {
            if (u.alone())
                u.gate->commits.lock();
            else
                u.gate->commits.lock_shared();
        }
        held_ = true;
        // Read under the gates' locks: a holder marks a gate before it waits for the commits
        // through it, so one that is not seen here waits for this commit to end.
        TableGate* held_off = nullptr;
        const GateHolds* holder = nullptr;
        for (const Use& u : uses_) {
            holder = u.gate->holder.load(std::memory_order_acquire);
            if (holder != nullptr && holder != mine) {
                held_off = u.gate.get();
                break;
            }
        }
        if (held_off == nullptr) break;
        unlock();
        if (mine != nullptr && !mine->empty()) {
            open();
            return false;
        }
        std::unique_lock wait(held_off->hold_lock);
        held_off->hold_freed.wait(
            wait, [&] { return held_off->holder.load(std::memory_order_relaxed) != holder; });
    }
    for (const Use& u : uses_) {
        const TableGate& g = *u.gate;
        // Records written with the table's indexes as they stood before a later definition;
        // an index built without a record committed since its snapshot; anything done under
        // names removed since, or under names above them; a removal that did not delete what
        // was committed under the names since its snapshot.
        const bool missed_index = has(u.uses, TableUse::Write) &&
                                  g.indexed.load(std::memory_order_relaxed) > u.wrote_from;
        const bool missed_write = has(u.uses, TableUse::Build) &&
                                  g.written.load(std::memory_order_relaxed) > u.built_from;
        bool missed_removal = g.removed.load(std::memory_order_relaxed) > u.from;
        if ((u.uses & ~kRemove) != 0)
            for (const TableGate* up = g.up.get(); up && !missed_removal; up = up->up.get())
                missed_removal = up->removed.load(std::memory_order_acquire) > u.from;
        const bool missed_use =
            has(u.uses, TableUse::Remove) &&
            std::max({g.written.load(std::memory_order_relaxed),
                      g.indexed.load(std::memory_order_relaxed),
                      g.touched.load(std::memory_order_relaxed)}) > u.removed_from;
        if (g.retired || missed_index || missed_write || missed_removal || missed_use) {
            leave();
            return false;
        }
    }
    return true;
}

void GateUses::committed(uint64_t latest) {
    constexpr auto kIndexing =
        static_cast<uint8_t>(TableUse::Build) | static_cast<uint8_t>(TableUse::Define);
    for (Use& u : uses_) {
        if (has(u.uses, TableUse::Write)) raise_to(u.gate->written, latest);
        if ((u.uses & kIndexing) != 0) raise_to(u.gate->indexed, latest);
        if (has(u.uses, TableUse::Under)) raise_to(u.gate->touched, latest);
        if (has(u.uses, TableUse::Remove)) raise_to(u.gate->removed, latest);
    }
    leave();
}

void GateUses::leave() {
    // The removal raised before the mark goes: a commit that finds it gone reads the removal.
    open();
    unlock();
}

void GateUses::unlock() {
    if (!held_) return;
    held_ = false;
    for (const Use& u : uses_) {
        if (u.alone())
            u.gate->commits.unlock();
        else
            u.gate->commits.unlock_shared();
    }
}

void GateUses::open() {
    for (Use& u : uses_) {
        if (u.closes != 0) u.gate->closing.fetch_sub(u.closes, std::memory_order_release);
        u.closes = 0;
    }
}

bool GateHolds::holds(const TableGate* g) const {
    return std::any_of(held_.begin(), held_.end(),
                       [&](const std::shared_ptr<TableGate>& h) { return h.get() == g; });
}

bool GateHolds::hold(TableGates& gates, std::string_view ns, std::optional<std::string_view> db,
                     std::optional<std::string_view> tb) {
    if (db && tb) return take({gates.gate(ns, db, tb)});
    const std::shared_ptr<TableGate> top = gates.gate(ns, db, std::nullopt);
    if (holds(top.get())) return false;
    // Marked closing for as long as it is held: a gate made under it meanwhile sends its
    // commits through it, where they wait.
    std::vector<std::shared_ptr<TableGate>> listed = gates.close(ns, db);
    closed_.push_back(listed.front());
    return take(std::move(listed));
}

bool GateHolds::hold_access(TableGates& gates, std::optional<std::string_view> ns,
                            std::optional<std::string_view> db, std::string_view ac) {
    return take({gates.access_gate(ns, db, ac)});
}

bool GateHolds::take(std::vector<std::shared_ptr<TableGate>> more) {
    std::erase_if(more, [&](const std::shared_ptr<TableGate>& g) { return holds(g.get()); });
    if (more.empty()) return false;
    // What is held is let go of and taken again with the rest, in the order every holder
    // takes gates in: each waits only for holders of gates after those it holds, so no two
    // wait for each other.
    std::vector<std::shared_ptr<TableGate>> all;
    all.swap(held_);
    for (const std::shared_ptr<TableGate>& g : all) free(*g);
    all.insert(all.end(), std::make_move_iterator(more.begin()),
               std::make_move_iterator(more.end()));
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        return a->names != b->names ? a->names < b->names : a.get() < b.get();
    });
    all.erase(std::unique(all.begin(), all.end()), all.end());
    for (const std::shared_ptr<TableGate>& g : all) {
        std::unique_lock guard(g->hold_lock);
        g->hold_freed.wait(guard,
                           [&] { return g->holder.load(std::memory_order_relaxed) == nullptr; });
        g->holder.store(this, std::memory_order_release);
        held_.push_back(g);
    }
    // Every commit already through them ends; those after see the mark and wait.
    for (const std::shared_ptr<TableGate>& g : held_) {
        g->commits.lock();
        g->commits.unlock();
    }
    return true;
}

void GateHolds::free(TableGate& g) {
    std::lock_guard guard(g.hold_lock);
    g.holder.store(nullptr, std::memory_order_release);
    g.hold_freed.notify_all();
}

void GateHolds::release() {
    for (const std::shared_ptr<TableGate>& g : held_) free(*g);
    held_.clear();
    for (const std::shared_ptr<TableGate>& g : closed_)
        g->closing.fetch_sub(1, std::memory_order_release);
    closed_.clear();
}

}  // namespace engine::kvs::rocksdb
