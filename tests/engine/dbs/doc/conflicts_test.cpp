// What INSERT and UPSERT make of the errors of their new-record branch: a second attempt on the
// record holding the key or unique entry, a skip, or the error as it came.

#include "engine/dbs/doc/data_values.hpp"
#include "engine/sql/syntax/statements/insert.hpp"
#include "engine/sql/syntax/statements/upsert.hpp"
#include "tests/engine/dbs/dbs_test_util.hpp"
#include "tests/engine/dbs/doc/doc_test_util.hpp"

namespace doc_test {
namespace {

using dbs::RecordStrategy;
using dbs::StatementView;
using dbs_test::parse_value;

// A text that doesn't parse is recorded as a failure and yields a default statement, because a
// fatal ASSERT can't be used in a function that returns a value.
sql::Statement statement(const std::string& text) {
    auto q = syn::parse(text);
    EXPECT_TRUE(q.has_value()) << text;
    return q.has_value() ? q->statements.at(0) : sql::Statement{};
}

// The two kinds carry the holder differently. An index error takes it as its first field, ahead of
// the index name and the entry, though the message prints it last: holder 2 reads "`uniq` already
// contains ['x'], with record `t:2`".
Error exists(ErrorKind kind, int64_t holder) {
    if (kind == ErrorKind::IndexExists)
        return Error::make(kind, std::make_shared<const sql::ValueDetail>(Value(rid("t", holder))),
                           "uniq", "['x']");
    return doc::error_with_record_id(kind, rid("t", holder));
}

// The fields are record, found value, field name and expected kind, in that order; field_msg in
// the upsert test spells out the resulting message.
Error field_error(ErrorKind kind) {
    return Error::make(kind, "t:9", "1", "a", "string");
}

// A retry error's own message is a fixed sentence that names no record, so the id is read out of
// the error instead: holder 1 shows as "retry t:1". Other errors show their message unchanged.
std::string shown(const Error& e) {
    if (!e.is(ErrorKind::RetryWithId)) return e.message();
    auto t = doc::error_record_id(e);
    return "retry " + (t ? Value(std::move(*t)).to_string() : "(none)");
}

// A new record t:9; made here (generate_table) or named by the statement.
Document new_record(DocumentExtras extras, bool generated) {
    // The id is t:9 in both cases; `generated` decides just whether the document also carries the
    // table name. The stored value is None, as for a record that doesn't exist yet.
    return Document(generated ? std::optional<std::string>("t") : std::nullopt,
                    std::make_shared<const sql::Thing>(rid("t", 9)), nullptr, shared(Value()),
                    std::move(extras), false, RecordStrategy::KeysAndValues);
}

// This content, not the text of the statement, is where a case states whether the row names its
// own id.
DocumentExtras inserted(const char* content) {
    return {DocumentExtras::Insert{shared(parse_value(content))}};
}

const char* const kOdku = "INSERT INTO t { a: 1 } ON DUPLICATE KEY UPDATE a = 2";
const char* const kIgnore = "INSERT IGNORE INTO t { a: 1 }";
const char* const kPlain = "INSERT INTO t { a: 1 }";
const char* const kBoth = "INSERT IGNORE INTO t { a: 1 } ON DUPLICATE KEY UPDATE a = 2";

// `expected` may point into a std::string local to the test, so those strings have to be declared
// before the cases and outlive them.
struct Case {
    const char* name;
    const char* stm;
    DocumentExtras extras;
    bool generated;
    Error error;
    const char* expected;
};

// With an update clause, a taken key is retried on its holder. A taken index entry is retried too,
// unless the content names an id: without one, holder t:2 gives "retry t:2", while `id: 5` gives
// the index error back. A NULL id counts as not named. IGNORE turns either conflict into a skip,
// also where the update clause doesn't retry, but leaves unrelated errors alone.
TEST(InsertConflict, KeyAndIndexConflictsOfANewRecord) {
    const std::string exists_msg = "Database record `t:1` already exists";
    const std::string index_msg = "Database index `uniq` already contains ['x'], with record `t:2`";
    const std::vector<Case> cases = {
        {"key taken, update clause", kOdku, inserted("{ a: 1 }"), false,
         exists(ErrorKind::RecordExists, 1), "retry t:1"},
        {"key taken, ignore", kIgnore, inserted("{ a: 1 }"), false,
         exists(ErrorKind::RecordExists, 1), "Conditional clause is not truthy"},
        {"key taken, plain", kPlain, inserted("{ a: 1 }"), false,
         exists(ErrorKind::RecordExists, 1), exists_msg.c_str()},
        {"entry taken, content without id", kOdku, inserted("{ a: 1 }"), false,
         exists(ErrorKind::IndexExists, 2), "retry t:2"},
        {"entry taken, content with a null id", kOdku, inserted("{ id: NULL, a: 1 }"), false,
         exists(ErrorKind::IndexExists, 2), "retry t:2"},
        {"entry taken, content naming its id", kOdku, inserted("{ id: 5, a: 1 }"), false,
         exists(ErrorKind::IndexExists, 2), index_msg.c_str()},
        {"entry taken, content naming its id, ignore", kBoth, inserted("{ id: 5 }"), false,
         exists(ErrorKind::IndexExists, 2), "Conditional clause is not truthy"},
        {"entry taken, relation",
         kOdku,
         {DocumentExtras::Relate{rid("a", 1), rid("b", 1), nullptr}},
         false,
         exists(ErrorKind::IndexExists, 2),
         "retry t:2"},
        {"entry taken, plain", kPlain, inserted("{ a: 1 }"), false,
         exists(ErrorKind::IndexExists, 2), index_msg.c_str()},
        {"another error, update clause", kOdku, inserted("{ a: 1 }"), false,
         Error::make(ErrorKind::Thrown, "boom"), "An error occurred: boom"},
        {"another error, ignore", kIgnore, inserted("{ a: 1 }"), false,
         Error::make(ErrorKind::Thrown, "boom"), "An error occurred: boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const sql::Statement s = statement(c.stm);
        const Document doc = new_record(c.extras, c.generated);
        // std::get throws if the parsed statement is not an INSERT, so each text used in these
        // cases has to be one.
        EXPECT_EQ(shown(doc.insert_conflict(std::get<sql::InsertStatement>(s.v), c.error)),
                  c.expected);
    }
}

// A taken key is retried even though the id was given. A taken index entry is retried just for a
// generated id; with a given id the index error comes back. Field and other errors pass through
// unchanged.
TEST(UpsertConflict, KeyAndIndexConflictsOfANewRecord) {
    const std::string index_msg = "Database index `uniq` already contains ['x'], with record `t:2`";
    const std::string field_msg = "Found 1 for field `a`, with record `t:9`, but expected a string";
    const std::vector<Case> cases = {
        {"key taken",
         "UPSERT t:9 SET a = 1",
         {},
         false,
         exists(ErrorKind::RecordExists, 1),
         "retry t:1"},
        {"entry taken, generated id",
         "UPSERT t SET a = 1",
         {},
         true,
         exists(ErrorKind::IndexExists, 2),
         "retry t:2"},
        {"entry taken, given id",
         "UPSERT t:9 SET a = 1",
         {},
         false,
         exists(ErrorKind::IndexExists, 2),
         index_msg.c_str()},
        // Whether such an error meant a stored record is asked of the store (retry_if_stored).
        {"field check, SET",
         "UPSERT t:9 SET a = 1",
         {},
         false,
         field_error(ErrorKind::FieldCheck),
         field_msg.c_str()},
        {"readonly field, SET",
         "UPSERT t:9 SET a = 1",
         {},
         false,
         Error::make(ErrorKind::FieldReadonly, "t:9", "a"),
         "Found changed value for field `a`, with record `t:9`, but field is readonly"},
        {"another error",
         "UPSERT t:9 SET a = 1",
         {},
         false,
         Error::make(ErrorKind::Thrown, "boom"),
         "An error occurred: boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The two index cases pass the same error, so their different outcomes come from
        // `generated` alone.
        const Document doc = new_record(c.extras, c.generated);
        EXPECT_EQ(shown(doc.upsert_conflict(c.error)), c.expected);
    }
}

}  // namespace
}  // namespace doc_test
