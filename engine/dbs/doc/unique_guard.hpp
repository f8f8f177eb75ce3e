#pragma once
// The guards of unique indexes (key::index::Ug): the key where every form of one value list
// meets, so that a write finds a holder of its values in any numeric form with one read.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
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

// The class of a value among the values equal to it (`=`), in which every number, bare or inside
// arrays, objects, ranges and record ids, stands as an Int where it is a whole number in the
// 64-bit range, else as the bytes that numbers equal to it share (sql::Number::hash_bytes); every
// zero coordinate of a geometry as +0.0; other values as they are. Equal values have one class;
// values of one class are nearly always equal, which the holders of a guard are checked for.
// None for a value holding a geometry with a NaN coordinate, which equals nothing.
std::optional<sql::Value> guard_class(const sql::Value& v);

// The guard key of a unique index's value list, or none when the list equals no other (a value
// of it holds a geometry with a NaN coordinate): only its own entry can meet it then.
Result<std::optional<key::Key>> guard_key(const key::index::Head& head,
                                          std::span<const sql::Value> values);

// What a guard stores: each record holding a list of its class, with that list. Stored as the
// holders' forms (the record id, then the list) one after another in byte order, so that the
// same holders always give the same bytes.
class GuardHolders {
  public:
    GuardHolders() = default;
    // The stored form; a form that does not read is the revision error.
    static Result<GuardHolders> read(std::span<const uint8_t> stored);

    // The record of a holder whose list equals `values` (`=`), or null.
    const sql::Thing* equal_to(std::span<const sql::Value> values) const;
    Status add(const sql::Thing& rid, const std::vector<sql::Value>& values);
    // Drops the holder of this record and list (in the same form); whether there was one.
    Result<bool> remove(const sql::Thing& rid, const std::vector<sql::Value>& values);
    bool empty() const { return holders_.empty(); }
    std::vector<uint8_t> bytes() const;

  private:
    struct Holder {
        std::vector<uint8_t> form;
        sql::Thing rid;
        std::vector<sql::Value> values;
    };
    std::vector<Holder> holders_;
};

// Marks a unique index whose entries are built afresh in `tx`: each will have its guard.
Status mark_guards_kept(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                        const sql::DefineIndexStatement& def);

}  // namespace engine::doc
