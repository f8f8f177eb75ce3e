#pragma once
// The storage keys of records of one table, read one after another: the table's part of the
// key is written once and each record id's key form after it, as the record key's fields are
// written in turn, in one buffer that is reused.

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

  private:
    std::string_view ns_;
    std::string_view db_;
    std::string tb_;
    size_t table_part_ = 0;
    bool ready_ = false;
    key::Key buf_;
};

}  // namespace engine::dbs
