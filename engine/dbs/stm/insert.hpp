#pragma once
// The two steps of INSERT that turn one value into one source of the iteration.

#include <string>

#include "engine/dbs/iterable.hpp"
#include "engine/err/result.hpp"

namespace engine::dbs::stm {

// The record id of a value to insert. Under INTO `into`, a key made from its "id" (a record
// id keeps its key but moves into `into`; none gives a random key; `IdInvalid` for what
// cannot be a key). Without INTO, its "id" must be a record id with a made key
// (`InsertStatementId` otherwise).
Result<sql::Thing> insert_record_id(const sql::Value& value, const std::string* into);

// `Mergeable` for a record; with RELATION `Relatable` from the record ids in "in" and "out"
// (`InsertStatementIn` / `InsertStatementOut` when one is not a record id).
Result<Iterable> insert_source(sql::Thing rid, sql::Value value, bool relation);

}  // namespace engine::dbs::stm
