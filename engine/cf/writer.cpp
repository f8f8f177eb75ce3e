#include "engine/cf/writer.hpp"

#include "engine/sql/value/value_diff.hpp"

namespace engine::cf {

void Writer::push(std::string_view ns, std::string_view db, std::string_view tb, TableMutation m) {
    auto [it, fresh] =
        buf_.try_emplace(Key{std::string(ns), std::string(db), std::string(tb)}, TableMutations{});
    if (fresh) it->second.tb = std::string(tb);
    it->second.mutations.push_back(std::move(m));
    journal_.push_back(it);
}

Status Writer::record_change(std::string_view ns, std::string_view db, std::string_view tb,
                             const sql::Thing& id, const sql::Value& previous,
                             const sql::Value& current, bool store_diff, sql::Watch& watch) {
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
    push(ns, db, tb, std::move(m));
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
