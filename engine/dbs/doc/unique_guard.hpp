#pragma once
// The guards of unique indexes (key::index::Ug): the key where every form of one value list
// meets, so that a write finds a holder of its values in any numeric form with one read.

#include <optional>
#include <span>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/key/index/head.hpp"
#include "engine/key/key.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct DefineIndexStatement;
}

namespace engine::kvs {
class Transaction;
}

namespace engine::doc {

// The canonical form of a value among those equal to it (`=`): every number, bare or inside
// arrays, objects, ranges and record ids, as an Int where it is a whole number in the 64-bit
// range, else as the shortest Decimal of exactly its value where there is one, else as the Float
// it is (a NaN keeps its bits: it equals only itself); every zero coordinate of a geometry +0.0.
// So two values are equal exactly when their canonical forms are the same. None for a value
// holding a geometry with a NaN coordinate, which equals nothing. Other values stay as they are.
std::optional<sql::Value> canonical_form(const sql::Value& v);

// The guard key of a unique index's value list, or none when the list equals no other (a value
// of it holds a geometry with a NaN coordinate): only its own entry can meet it then.
Result<std::optional<key::Key>> guard_key(const key::index::Head& head,
                                          std::span<const sql::Value> values);

// Marks a unique index whose entries are built afresh in `tx`: each will have its guard.
Status mark_guards_kept(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                        const sql::DefineIndexStatement& def);

}  // namespace engine::doc
