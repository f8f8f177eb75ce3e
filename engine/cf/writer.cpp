#include "engine/cf/writer.hpp"

#include <algorithm>
#include <cstddef>
#include <variant>

#include "engine/sql/value/same_form.hpp"
#include "engine/sql/value/value_diff.hpp"

namespace engine::cf {

namespace {

// The record a mutation changes; none for a definition.
const sql::Thing* record_of(const TableMutation& m) {
    return std::visit(
        [](const auto& x) -> const sql::Thing* {
            if constexpr (requires { x.id; })
                return &x.id;
            else
                return nullptr;
        },
        m.v);
}

}  // namespace

void Writer::push(std::string_view ns, std::string_view db, std::string_view tb, TableMutation m,
                  size_t since) {
    auto [it, fresh] =
        buf_.try_emplace(Key{std::string(ns), std::string(db), std::string(tb)}, TableMutations{});
    if (fresh) it->second.tb = std::string(tb);
    std::vector<TableMutation>& list = it->second.mutations;
    // The table's mutations since the mark are its last ones: the first of them that changes
    // the same record is where this one goes. A rollback takes back a savepoint's mutations of
    // each table from its end, all of them at once, so the one put among them goes with them.
    size_t at = list.size();
    if (since < journal_.size()) {
        const auto later = static_cast<size_t>(
            std::count(journal_.begin() + static_cast<std::ptrdiff_t>(since), journal_.end(), it));
        const sql::Thing* id = record_of(m);
        for (size_t k = list.size() - later; id && k < list.size(); ++k)
            if (const sql::Thing* other = record_of(list[k]);
                other && other->tb == id->tb && sql::same_form(other->id, id->id)) {
                at = k;
                break;
            }
    }
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(m));
    journal_.push_back(it);
}

Status Writer::record_change(std::string_view ns, std::string_view db, std::string_view tb,
                             const sql::Thing& id, const sql::Value& previous,
                             const sql::Value& current, bool store_diff, sql::Watch& watch,
                             size_t since) {
    TableMutation m;
    if (current.is_none() || current.is_null()) {
        if (store_diff)
            m.v = TableMutation::RemoveWithOriginal{id.clone(), previous};
        else
            m.v = TableMutation::Remove{id.clone()};
    } else if (store_diff && !previous.is_none()) {
        m.v = TableMutation::StoreWithDiff{id.clone(), current,
                                           QVR_TRY(sql::diff(previous, current, watch))};
    } else {
        m.v = TableMutation::Store{id.clone(), current};
    }
    push(ns, db, tb, std::move(m), since);
    return {};
}

void Writer::record_table_change(std::string_view ns, std::string_view db, std::string_view tb,
                                 const sql::DefineTableStatement& def) {
    push(ns, db, tb, TableMutation{TableMutation::DefineTable{def}});
}

void Writer::rollback_to_savepoint() {
    if (savepoints_.empty()) return;
    const size_t keep = savepoints_.back();
    savepoints_.pop_back();
    while (journal_.size() > keep) {
        auto it = journal_.back();
        journal_.pop_back();
        it->second.mutations.pop_back();
        if (it->second.mutations.empty()) buf_.erase(it);
    }
}

}  // namespace engine::cf
