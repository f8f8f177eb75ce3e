#pragma once
// The change-feed writer of one transaction: the mutations its statements made to tables that
// keep a change feed, grouped by namespace, database and table, kept until the commit writes
// them as change-feed entries. Not locked: it lives inside the transaction's lock.
//
// Savepoints mirror the transaction's: rolling back drops the mutations recorded since the
// matching `set_savepoint`, so a record whose writes are undone leaves no change behind.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cf/mutations.hpp"
#include "engine/err/result.hpp"

namespace engine::cf {

class Writer {
  public:
    using Key = std::tuple<std::string, std::string, std::string>;  // namespace, database, table

    // A change of the record `id`: a removal when `current` is NONE or NULL (with the previous
    // value when `store_diff`), else a store (with the operations from `previous` to `current`
    // when `store_diff` and `previous` is not NONE). The diff is work of the writing statement,
    // counted on its `watch`: the watch's error, and nothing recorded, once the statement must
    // stop (the write fails with it). The change goes before the first change of the same
    // record recorded since `since` (a `mark`), if any, else after all: a write recorded once
    // writes it made meanwhile (its events') were recorded still comes first.
    Status record_change(std::string_view ns, std::string_view db, std::string_view tb,
                         const sql::Thing& id, const sql::Value& previous,
                         const sql::Value& current, bool store_diff, sql::Watch& watch,
                         size_t since = SIZE_MAX);
    // Where the mutations recorded so far end.
    size_t mark() const noexcept { return journal_.size(); }
    // A new definition of the table `tb`.
    void record_table_change(std::string_view ns, std::string_view db, std::string_view tb,
                             const sql::DefineTableStatement& def);

    // Each table's mutations, in key order; empty lists are never kept.
    const std::map<Key, TableMutations>& buffer() const noexcept { return buf_; }
    bool empty() const noexcept { return buf_.empty(); }

    void set_savepoint() { savepoints_.push_back(journal_.size()); }
    void rollback_to_savepoint();
    void release_savepoint() {
        if (!savepoints_.empty()) savepoints_.pop_back();
    }

  private:
    void push(std::string_view ns, std::string_view db, std::string_view tb, TableMutation m,
              size_t since = SIZE_MAX);

    std::map<Key, TableMutations> buf_;
    // The table of every mutation, in the order recorded: what a rollback takes back.
    std::vector<std::map<Key, TableMutations>::iterator> journal_;
    std::vector<size_t> savepoints_;
};

}  // namespace engine::cf
