#pragma once
// The storage keys of records of one table, read one after another: the table's part of the
// key is written once and each record id's key form after it, as the record key's fields are
// written in turn, in one buffer that is reused.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/key/key.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::dbs {

class RecordKeys {
  public:
    RecordKeys(std::string_view ns, std::string_view db) : ns_(ns), db_(db) {}

    // The key of `rid`, valid until the next call.
    Result<const key::Key*> of(const sql::Thing& rid);
    // The key of `rid` appended to `out`: the keys of a batch in one buffer.
    Status append(const sql::Thing& rid, key::Key& out);

  private:
    // Makes `buf_` begin with the table part of `tb`'s record keys.
    Status table(const std::string& tb) {
        if (ready_ && tb == tb_) return {};
        return set_table(tb);
    }
    Status set_table(const std::string& tb);

    std::string_view ns_;
    std::string_view db_;
    std::string tb_;
    size_t table_part_ = 0;
    bool ready_ = false;
    key::Key buf_;
};

// The record ids of record keys read one after another, as a scan reads them: a key that
// begins with the table part of the key decoded in full before it has only its id decoded,
// which reads the same bytes as decoding it all. Any other key is decoded in full.
class RecordIds {
  public:
    Result<std::shared_ptr<const sql::Thing>> of(std::string_view key);
    // Fails as `of` would, without making the id.
    Status check(std::string_view key);

  private:
    // The id of a key in the last table, if it is one whose id decodes.
    std::optional<sql::Id> id_in_table(std::string_view key) const;
    // Reads the id of a key in the last table into `out`; false, `out` unchanged, when the key
    // is not one or its id does not decode.
    bool id_in_table_into(std::string_view key, sql::Id& out) const;
    // Whether a key in the last table holds a number id, which then decodes.
    bool number_id_in_table(std::string_view key) const;
    Result<sql::Thing> decode_all(std::string_view key);

    std::string part_;
    std::string tb_;
    // The last id `of` made in the last table, which it may reuse.
    std::shared_ptr<sql::Thing> last_;
    // Where `check` reads the ids it checks.
    sql::Id checked_;
};

}  // namespace engine::dbs
