// The record-data steps on hand-built documents: record ids for new records, the existence
// check, clearing a record's data, and the reference step's early ends.

#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/syntax/statements/create.hpp"
#include "tests/engine/dbs/dbs_test_util.hpp"
#include "tests/engine/dbs/doc/doc_test_util.hpp"

namespace doc_test {
namespace {

using dbs::RecordStrategy;
using dbs::StatementView;
using dbs_test::parse_value;

// Steps of Document are called one at a time on documents built in memory, with no store or
// transaction behind them. make_doc supplies the document, taking one value from which its stored
// and current views both start. Each test runs a step and then reads its effect from the returned
// result or from the document: the record id it now has, or how the current value differs from the
// stored one. The context and options are default ones, except where the reference step needs a
// namespace and database.
Document make_doc(std::optional<std::string> generate_table, std::shared_ptr<const sql::Thing> id,
                  Value value, DocumentExtras extras = {}) {
    return Document(std::move(generate_table), std::move(id), nullptr, shared(std::move(value)),
                    std::move(extras), false, RecordStrategy::KeysAndValues);
}

std::shared_ptr<const sql::Thing> id_of(sql::Thing t) {
    return std::make_shared<const sql::Thing>(std::move(t));
}

sql::CreateStatement create_of(const std::string& text) {
    auto q = syn::parse(text);
    EXPECT_TRUE(q.has_value()) << text;
    // The text must hold a CREATE as its first statement, since std::get throws for another kind.
    // The statement is returned by value, so it does not depend on the parsed query.
    return std::get<sql::CreateStatement>(q->statements.at(0).v);
}

TEST(GenerateRecordId, NewRecordsTakeTheIdTheirDataNames) {
    struct Case {
        const char* stm;
        std::optional<std::string> generate_table;
        std::shared_ptr<const sql::Thing> given;
        DocumentExtras extras;
        const char* expected;  // the record id, "random", or the error's message
    };
    // With a table to generate for, the key comes from the data and the table from the document:
    // other:7 becomes t:7. The table is swapped before the key is checked, which is why the range
    // other:1..5 is reported as t:1..5. An id given beforehand wins over the statement's data and
    // over inserted content: t:4 stays although these name 5 and 9.
    const std::vector<Case> cases = {
        {"CREATE t SET id = 5", "t", nullptr, {}, "t:5"},
        {"CREATE t CONTENT { id: 'abc', n: 1 }", "t", nullptr, {}, "t:abc"},
        {"CREATE t SET id = other:7", "t", nullptr, {}, "t:7"},
        {"CREATE t SET name = 'x'", "t", nullptr, {}, "random"},
        {"CREATE t", "t", nullptr, {}, "random"},
        {"CREATE t SET id = 1.5dec",
         "t",
         nullptr,
         {},
         "Found 1.5dec for the Record ID but this is not a valid id"},
        {"CREATE t SET id = other:1..5",
         "t",
         nullptr,
         {},
         "Found t:1..5 for the Record ID but this is not a valid id"},
        // Records that already have their ids keep them.
        {"CREATE t SET id = 5", std::nullopt, id_of(rid("t", 3)), {}, "t:3"},
        {"CREATE t SET id = 5",
         "t",
         id_of(rid("t", 4)),
         {DocumentExtras::Insert{shared(parse_value("{ id: 9 }"))}},
         "t:4"},
        {"CREATE t SET id = 5",
         "t",
         id_of(rid("e", 1)),
         {DocumentExtras::Relate{rid("a", 1), rid("b", 1), nullptr}},
         "e:1"},
    };
    sql::Context ctx;
    sql::Options opt;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stm);
        const sql::CreateStatement stm = create_of(c.stm);
        Document doc = make_doc(c.generate_table, c.given, Value(), c.extras);
        auto r = doc.generate_record_id(ctx, opt, StatementView::of(stm));
        if (!r) {
            EXPECT_EQ(r.error().message(), c.expected);
            // A refused id leaves the document's record id as it was.
            EXPECT_EQ(doc.record_id, c.given);
            continue;
        }
        ASSERT_NE(doc.record_id, nullptr);
        // Only a key the generator drew is known to be new without a look at the store.
        EXPECT_EQ(doc.random_key, std::string_view(c.expected) == "random");
        if (std::string_view(c.expected) == "random") {
            EXPECT_EQ(doc.record_id->tb, "t");
            const auto* key = std::get_if<std::string>(&doc.record_id->id.v);
            // A drawn key is a string of 20 characters.
            ASSERT_NE(key, nullptr);
            EXPECT_EQ(key->size(), 20u);
        } else {
            EXPECT_EQ(Value(doc.record_id->clone()).to_string(), c.expected);
        }
        // The views keep the id the document was built with.
        EXPECT_EQ(doc.current.rid, c.given);
        EXPECT_EQ(doc.stored.rid, c.given);
    }
}

TEST(VerifyRecordExists, OnlyAMissingRecordIsSkipped) {
    struct Case {
        const char* name;
        bool with_id;
        Value current;
        bool skipped;
    };
    // NONE means that no record is there, while NULL counts as a value. Without a record id there
    // is nothing to look for, so even NONE passes.
    const Case cases[] = {
        {"none", true, Value(), true},
        {"null", true, Value(sql::Null{}), false},
        {"object", true, parse_value("{ a: 1 }"), false},
        {"no record id", false, Value(), false},
    };
    sql::Context ctx;
    sql::Options opt;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc = make_doc(std::nullopt, c.with_id ? id_of(rid("t", 1)) : nullptr, c.current);
        auto r = doc.verify_record_exists(ctx, opt, StatementView{});
        EXPECT_EQ(!r.has_value() && r.error().is(ErrorKind::Ignore), c.skipped);
        // Only Ignore counts as skipped, so an error of another kind must not pass for a record
        // that exists.
        if (!c.skipped) {
            EXPECT_TRUE(r.has_value());
        }
    }
}

TEST(ClearRecordData, OnlyTheCurrentValueIsCleared) {
    Document doc = make_doc(std::nullopt, id_of(rid("t", 1)), parse_value("{ a: 1 }"));
    // A second owner of the value: clearing must give the document a new value, not empty the
    // shared one in place.
    auto held = doc.current.doc.share_value();
    doc.clear_record_data();
    EXPECT_TRUE(doc.current.value().is_none());
    EXPECT_EQ(doc.stored.value().to_string(), "{ a: 1 }");
    EXPECT_EQ(doc.current_reduced.value().to_string(), "{ a: 1 }");
    EXPECT_EQ(held->to_string(), "{ a: 1 }");
}

// Without the experimental capability, or under an import, nothing is read: the context here
// has no transaction to read through.
TEST(RemoveRecordReferences, NothingToDoWithoutTheCapabilityOrUnderAnImport) {
    sql::Context ctx;
    sql::Options opt;
    opt.set_ns("n").set_db("d");
    Document doc = make_doc(std::nullopt, id_of(rid("t", 1)), parse_value("{ r: other:1 }"));
    EXPECT_TRUE(doc.remove_record_references(ctx, opt).has_value());

    Document no_id = make_doc(std::nullopt, nullptr, Value());
    // The import flag is set on a copy, so opt is still without it for the next call.
    EXPECT_TRUE(
        no_id.remove_record_references(ctx, sql::Options(opt).set_import(true)).has_value());
    // The capability is as absent as in the first call, yet this one fails: a record id is
    // required before the capability is considered, but not under an import.
    auto r = no_id.remove_record_references(ctx, opt);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(ErrorKind::Unreachable));
}

}  // namespace
}  // namespace doc_test
