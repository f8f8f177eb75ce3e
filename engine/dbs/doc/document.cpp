#include "engine/dbs/doc/document.hpp"

namespace engine::doc {

Shared<Value> CowValue::share_value() {
    if (!shared_) {
        shared_ = std::make_shared<const Value>(std::move(owned_));
        owned_ = Value();
    }
    return shared_;
}

Value& CowValue::writable_value() {
    if (shared_) {
        Shared<Value> taken = std::move(shared_);
        owned_ = *taken;
    }
    return owned_;
}

Status CowValue::own(sql::Watch& watch) {
    if (!shared_) return {};
    // The record a CREATE starts from, NONE, has nothing to copy.
    if (shared_->is_none()) {
        shared_.reset();
        owned_ = Value();
        return {};
    }
    owned_ = QVR_TRY(shared_->copy_watched(watch));
    shared_.reset();
    return {};
}

Document::Document(std::optional<std::string> generate_table, Shared<sql::Thing> record_id,
                   Shared<IndexRecordInfo> index_record_info, Shared<Value> value,
                   DocumentExtras extras, bool retry, RecordStrategy record_strategy)
    // Every view starts out sharing the one record value; built in place, once per record.
    : record_id(record_id),
      extras(std::move(extras)),
      stored{CowValue(value), record_id, index_record_info},
      current{CowValue(value), record_id, index_record_info},
      stored_reduced{CowValue(value), record_id, index_record_info},
      current_reduced{CowValue(std::move(value)), std::move(record_id),
                      std::move(index_record_info)},
      generate_table(std::move(generate_table)),
      retry(retry),
      record_strategy(record_strategy) {}

std::optional<Value> Document::take_current() {
    const Shared<Value>& s = current.doc.shared();
    // The four views the document was built with, and nothing else, hold it.
    if (!owns_value || !s || s.use_count() != 4) return std::nullopt;
    owns_value = false;
    // Made changeable (ProcessedRecord::value_is_own); no one else can see it.
    return std::move(const_cast<Value&>(*s));
}

namespace {

Error missing_id() {
    return Error::make(ErrorKind::Unreachable,
                       "doc/document: Expected a document id to be present");
}

}  // namespace

Result<Shared<sql::Thing>> Document::require_id() const {
    if (!record_id) return missing_id();
    return record_id;
}

Result<sql::Thing> Document::owned_id() const {
    if (!record_id) return missing_id();
    return record_id->clone();
}

const std::string* Document::table_name() const {
    if (generate_table) return &*generate_table;
    return record_id ? &record_id->tb : nullptr;
}

}  // namespace engine::doc
