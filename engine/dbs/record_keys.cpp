#include "engine/dbs/record_keys.hpp"

#include "engine/key/thing/thing.hpp"
#include "engine/sql/value/value_key.hpp"

namespace engine::dbs {

Result<const key::Key*> RecordKeys::of(const sql::Thing& rid) {
    if (!ready_ || rid.tb != tb_) {
        // The table's records begin after its part and one 0x00.
        key::Key prefix = QVR_TRY(key::thing::prefix(ns_, db_, rid.tb));
        prefix.pop_back();
        buf_ = std::move(prefix);
        table_part_ = buf_.size();
        tb_ = rid.tb;
        ready_ = true;
    }
    buf_.resize(table_part_);
    ordalex::encode::Serializer s(buf_);
    QVR_CHECK(ordalex::Form<sql::Id>::write(s, rid.id));
    return &buf_;
}

}  // namespace engine::dbs
