/*
 * Covers the pipeline's entry, its statement paths and some of its steps, along with two free
 * functions on data clauses and record ids. Each one answers with an Unimplemented error from
 * `pending` and touches neither its arguments nor any state. The statement paths each carry a text
 * of their own, so the message alone tells which path was taken.
 */
#include "engine/dbs/doc/data_values.hpp"
#include "engine/dbs/doc/document.hpp"

// Placeholder bodies, replaced as the pipeline's steps are built.

namespace engine::doc {

namespace {
Error pending(const char* what) {
    return Error::make(ErrorKind::Unimplemented, what);
}
}  // namespace

// The record is taken by value, so one moved in by the caller is gone after the call, even though
// the call fails.
Result<Value> Document::process(const Context&, const Options&, const StatementView&, ProcessedRecord) {
    return pending("the document pipeline");
}

Result<Shared<sql::DefineTableStatement>> Document::table_def(const Context&, const Options&) const {
    return pending("table definitions of documents");
}

Result<std::shared_ptr<const std::vector<sql::DefineFieldStatement>>> Document::field_defs(const Context&, const Options&) const {
    return pending("field definitions of documents");
}

Result<Value> Document::select(const Context&, const Options&, const StatementView&) {
    return pending("the select path");
}

Result<Value> Document::create(const Context&, const Options&, const StatementView&) {
    return pending("the create path");
}

Result<Value> Document::upsert(const Context&, const Options&, const StatementView&) {
    return pending("the upsert path");
}

Result<Value> Document::update(const Context&, const Options&, const StatementView&) {
    return pending("the update path");
}

Result<Value> Document::relate(const Context&, const Options&, const StatementView&) {
    return pending("the relate path");
}

// The trailing underscore is needed because `delete` is a C++ keyword.
Result<Value> Document::delete_(const Context&, const Options&, const StatementView&) {
    return pending("the delete_ path");
}

Result<Value> Document::insert(const Context&, const Options&, const StatementView&) {
    return pending("the insert path");
}

Status Document::generate_record_id(const Context&, const Options&, const StatementView&) {
    return pending("record ids of new records");
}

Status Document::verify_record_exists(const Context&, const Options&, const StatementView&) const {
    return pending("record checks");
}

Status Document::merge_source_content(const Context&, const Options&) {
    return pending("inserted content");
}

Status Document::remove_record_references(const Context&, const Options&) {
    return pending("record references");
}

// The return type separates three outcomes: an error, success without a value, and success with
// one. Only the error occurs here, so a caller must test the `Result` before it looks at the
// optional.
Result<std::optional<sql::Value>> data_field_value(const sql::Data&, const sql::Context&,
                                                   const sql::Options&, const sql::Idiom&) {
    return pending("data clause values");
}

Result<sql::Thing> to_record_id(sql::Value, std::string_view) {
    return pending("record ids from values");
}

}  // namespace engine::doc
