#include "engine/dbs/record_keys.hpp"

#include <cstring>

#include "engine/key/thing/thing.hpp"
#include "engine/sql/value/value_key.hpp"

namespace engine::dbs {

Status RecordKeys::set_table(const std::string& tb) {
    // The table's records begin after its part and one 0x00.
    key::Key prefix = QVR_TRY(key::thing::prefix(ns_, db_, tb));
    prefix.pop_back();
    buf_ = std::move(prefix);
    table_part_ = buf_.size();
    tb_ = tb;
    ready_ = true;
    return {};
}

Result<const key::Key*> RecordKeys::of(const sql::Thing& rid) {
    QVR_CHECK(table(rid.tb));
    buf_.resize(table_part_);
    ordalex::encode::Serializer s(buf_);
    QVR_CHECK(ordalex::Form<sql::Id>::write(s, rid.id));
    return &buf_;
}

Status RecordKeys::append(const sql::Thing& rid, key::Key& out) {
    QVR_CHECK(table(rid.tb));
    const auto part = buf_.begin() + static_cast<std::ptrdiff_t>(table_part_);
    out.insert(out.end(), buf_.begin(), part);
    ordalex::encode::Serializer s(out);
    return ordalex::Form<sql::Id>::write(s, rid.id);
}

namespace {

std::span<const uint8_t> key_bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::optional<sql::Id> RecordIds::id_in_table(std::string_view key) const {
    if (part_.empty() || !key.starts_with(part_)) return std::nullopt;
    // The id is the key's last field, read at the depth the whole key's decoding reads it.
    Result<sql::Id> id = ordalex::from_bytes<sql::Id>(key_bytes_of(key.substr(part_.size())));
    if (!id) return std::nullopt;
    return std::move(id).value();
}

bool RecordIds::id_in_table_into(std::string_view key, sql::Id& out) const {
    if (part_.empty() || !key.starts_with(part_)) return false;
    ordalex::decode::Deserializer d(key_bytes_of(key.substr(part_.size())));
    return ordalex::Form<sql::Id>::read_into(d, out).has_value();
}

Result<sql::Thing> RecordIds::decode_all(std::string_view key) {
    key::thing::Thing k = QVR_TRY(key::thing::decode(key_bytes_of(key)));
    key::Key part = QVR_TRY(key::thing::prefix(k.ns, k.db, k.tb));
    // Up to the mark before the id, as RecordKeys writes it.
    part.pop_back();
    part_.assign(part.begin(), part.end());
    tb_ = k.tb;
    return sql::Thing{std::string(k.tb), std::move(k.id)};
}

Result<std::shared_ptr<const sql::Thing>> RecordIds::of(std::string_view key) {
    // The id made for the key before, once nothing else holds it, takes this key's id in
    // place: a scan whose records are let go one by one makes one for them all.
    if (last_ && last_.use_count() == 1 && last_->tb == tb_) {
        if (id_in_table_into(key, last_->id)) return std::shared_ptr<const sql::Thing>(last_);
    } else if (std::optional<sql::Id> id = id_in_table(key)) {
        last_ = std::make_shared<sql::Thing>(sql::Thing{tb_, std::move(*id)});
        return std::shared_ptr<const sql::Thing>(last_);
    }
    return std::make_shared<const sql::Thing>(QVR_TRY(decode_all(key)));
}

bool RecordIds::number_id_in_table(std::string_view key) const {
    // The id's kind as four big-endian bytes, then eight that read as a number whatever they
    // hold: what reading the id in place accepts first.
    constexpr size_t kNumberId = sizeof(uint32_t) + sizeof(int64_t);
    static_assert(static_cast<uint32_t>(sql::Id::Kind::Number) == 0);
    if (part_.empty() || key.size() != part_.size() + kNumberId || !key.starts_with(part_))
        return false;
    uint32_t kind;
    std::memcpy(&kind, key.data() + part_.size(), sizeof(kind));
    return kind == 0;
}

Status RecordIds::check(std::string_view key) {
    // A scan checks every key it reads: the number ids most tables hold need no decoding.
    if (number_id_in_table(key) || id_in_table_into(key, checked_)) return {};
    QVR_TRY(decode_all(key));
    return {};
}

}  // namespace engine::dbs
