#pragma once
// What a change feed keeps: the changes of one transaction to one table (`TableMutations`),
// stored under a `Cf` key that embeds the versionstamp the commit gave them, and what a reader
// of a database's feed assembles for one versionstamp (`ChangeFeedEntry`).

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/key/key.hpp"
#include "engine/revision/writer.hpp"
#include "engine/sql/syntax/operation.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::cf {

using VersionStamp = key::Versionstamp;

// One change, in the variant order of the stored form.
struct TableMutation {
    struct Store {
        sql::Thing id;
        sql::Value value;
    };
    struct Remove {
        sql::Thing id;
    };
    struct DefineTable {
        sql::DefineTableStatement def;
    };
    // The record's new value with the operations that turn its previous value into it.
    struct StoreWithDiff {
        sql::Thing id;
        sql::Value value;
        std::vector<sql::Operation> ops;
    };
    struct RemoveWithOriginal {
        sql::Thing id;
        sql::Value original;
    };
    using Variant = std::variant<Store, Remove, DefineTable, StoreWithDiff, RemoveWithOriginal>;
    Variant v;
};

struct TableMutations {
    std::string tb;
    std::vector<TableMutation> mutations;  // in the order the transaction made them
};

struct ChangeFeedEntry {
    VersionStamp vs{};
    std::vector<TableMutations> changes;
};

// The stored form under a `Cf` key; a failure is the engine error Revision.
Result<revision::Buffer> serialize(const TableMutations& m);
Result<TableMutations> deserialize(std::span<const uint8_t> bytes);

// The query value of one change: {update}, {create} (a Store while
// NIMBRALDB_CHANGE_FEED_LIVE_QUERIES, trimmed, is "true"), {delete: {id}}, {define_table:
// {name, id?}} or {current, update: [operations]}. A removal's original value is not shown.
sql::Value to_value(TableMutation m);
// {changes: [every mutation, table after table], versionstamp}; the versionstamp shows as
// bytes 2 to 9 read as a big-endian integer.
sql::Value to_value(ChangeFeedEntry e);

// The entries of pairs read in key order from a database's feed: one entry per versionstamp,
// holding the tables stored under it in key order. A key that is no `Cf` key is Decode; a
// value that cannot be read is Revision.
Result<std::vector<ChangeFeedEntry>> entries_from(
    std::span<const std::pair<std::string, std::string>> pairs);

}  // namespace engine::cf
