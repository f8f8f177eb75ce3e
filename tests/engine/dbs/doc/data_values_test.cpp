// What a data clause gives a field without being applied, record ids made from values, the
// record ids that errors carry, and objects merged into values.

#include "engine/dbs/doc/data_values.hpp"

#include <cmath>
#include <limits>

#include "engine/dbs/statement_view.hpp"
#include "engine/sql/syntax/statements/insert.hpp"
#include "tests/engine/dbs/dbs_test_util.hpp"

namespace doc_test {
namespace {

using namespace engine;
using dbs_test::parse_value;
using sql::Value;

// The data clause of a statement; for INSERT its ON DUPLICATE KEY UPDATE clause when it has
// one, else its values.
sql::Data data_of(const std::string& text) {
    auto q = syn::parse(text);
    // The streamed text is evaluated just when the check fails, so q.error() isn't touched after a
    // successful parse.
    EXPECT_TRUE(q.has_value()) << text << ": " << q.error().message();
    if (!q.has_value()) return {};
    const sql::Statement& s = q->statements.at(0);
    if (const auto* ins = std::get_if<sql::InsertStatement>(&s.v))
        return ins->update ? *ins->update : ins->data;
    // A statement without a data clause gives a null pointer here, which is recorded as a failure
    // and answered with an empty clause so that the caller can go on.
    const sql::Data* d = dbs::StatementView::of(s).data();
    EXPECT_NE(d, nullptr) << text;
    return d ? *d : sql::Data{};
}

// The result is taken unchecked, so the text has to be a well-formed path such as `a.b`.
sql::Idiom path(const std::string& text) {
    return syn::idiom(text).value();
}

// In a SET list the first assignment to the field counts, so `id = 1, id = 2` gives 1, and `+=`
// gives its right-hand side. NONE counts as nothing given while NULL is a value. Assigning `id.x`
// gives `id` nothing. UNSET, PATCH, the values of an INSERT and its update clause give nothing
// either.
TEST(DataFieldValue, WhatEachClauseGivesAField) {
    struct Case {
        const char* stm;
        const char* field;
        const char* expected;  // "(none)" when the clause gives the field nothing
    };
    const Case cases[] = {
        {"CREATE t SET id = 5, name = 'x'", "id", "5"},
        {"CREATE t SET name = 'x'", "id", "(none)"},
        {"CREATE t SET id += 5", "id", "5"},
        {"CREATE t SET id = 1, id = 2", "id", "1"},
        {"CREATE t SET id = NONE", "id", "(none)"},
        {"CREATE t SET id = NULL", "id", "NULL"},
        {"CREATE t SET id.x = 5", "id", "(none)"},
        {"CREATE t SET a.b = 3 + 4", "a.b", "7"},
        {"CREATE t CONTENT { id: 1 + 1, n: 3 }", "id", "2"},
        {"CREATE t CONTENT { n: 3 }", "id", "(none)"},
        {"CREATE t CONTENT { a: { b: 'deep' } }", "a.b", "'deep'"},
        {"CREATE t CONTENT $data", "id", "'abc'"},
        {"CREATE t CONTENT $data.inner", "id", "(none)"},
        {"CREATE t MERGE { id: 3 }", "id", "3"},
        {"CREATE t REPLACE { id: 'r' }", "id", "'r'"},
        {"UPDATE t UNSET id", "id", "(none)"},
        {"UPDATE t PATCH [{ op: 'add', path: '/id', value: 1 }]", "id", "(none)"},
        {"INSERT INTO t { id: 1 }", "id", "(none)"},
        {"INSERT INTO t (id) VALUES (1)", "id", "(none)"},
        {"INSERT INTO t { a: 1 } ON DUPLICATE KEY UPDATE id = 5", "id", "(none)"},
    };
    sql::Context ctx;
    // `inner` holds an id of its own, so the "(none)" expected for `$data.inner` means that the id
    // there is not picked up, not that it is absent. The plain `$data` does give 'abc'.
    ctx.add_value("data", parse_value("{ id: 'abc', inner: { id: 'no' } }"));
    sql::Options opt;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stm);
        auto r = doc::data_field_value(data_of(c.stm), ctx, opt, path(c.field));
        // A fatal check, since the next line dereferences the result. There are two layers: the
        // outcome of the evaluation, then an optional that is empty when the clause gives the
        // field nothing.
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(*r ? (*r)->to_string() : "(none)", c.expected);
    }
}

// Only the picked part of an object literal is evaluated.
TEST(DataFieldValue, TheRestOfAnObjectIsNotEvaluated) {
    sql::Context ctx;
    sql::Options opt;
    // Casting 'x' to int fails, so a successful result of 1 shows that `n` was never computed.
    auto r = doc::data_field_value(data_of("CREATE t CONTENT { id: 1, n: <int> 'x' }"), ctx, opt,
                                   path("id"));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ((*r)->to_string(), "1");
    // The counterpart: the same cast placed under the requested field does surface as an error,
    // which shows that the cast above would have failed had it been evaluated.
    auto failing =
        doc::data_field_value(data_of("CREATE t CONTENT { id: <int> 'x' }"), ctx, opt, path("id"));
    EXPECT_FALSE(failing.has_value());
}

// A record id keeps its key and takes the given table, so other:1 becomes t:1. Decimals, bools,
// NULL, datetimes and the empty string are refused with an error that quotes the value.
TEST(ToRecordId, KeysFromValues) {
    struct Case {
        const char* name;
        Value value;
        const char* expected;  // the record id, or the error's message
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Floats are cut toward zero, so 3.9 gives 3 and -3.9 gives -3. Beyond the int64 range they
    // stop at its limits, and NaN gives 0. A bare C++ cast of such out-of-range or NaN values is
    // undefined behaviour, so a change to the conversion has to keep handling them explicitly.
    const Case cases[] = {
        {"integer", Value(7), "t:7"},
        {"float", Value(3.9), "t:3"},
        {"negative float", Value(-3.9), "t:-3"},
        {"huge float", Value(1e300), "t:9223372036854775807"},
        {"infinity", Value(inf), "t:9223372036854775807"},
        {"huge negative float", Value(-1e300), "t:-9223372036854775808"},
        {"negative infinity", Value(-inf), "t:-9223372036854775808"},
        {"NaN", Value(std::nan("")), "t:0"},
        {"string", Value("abc"), "t:abc"},
        {"array", parse_value("[1, 'a']"), "t:[1, 'a']"},
        {"object", parse_value("{ a: 1 }"), "t:{ a: 1 }"},
        {"record id of another table", parse_value("other:1"), "t:1"},
        {"uuid", parse_value("u'0190d9f2-7e22-7a3c-8a4e-1c0d3b2a1f00'"),
         "t:u'0190d9f2-7e22-7a3c-8a4e-1c0d3b2a1f00'"},
        {"decimal", parse_value("1.5dec"),
         "Found 1.5dec for the Record ID but this is not a valid id"},
        {"empty string", Value(""), "Found '' for the Record ID but this is not a valid id"},
        {"bool", Value(true), "Found true for the Record ID but this is not a valid id"},
        {"null", Value(sql::Null{}), "Found NULL for the Record ID but this is not a valid id"},
        {"datetime", parse_value("d'2024-01-02T03:04:05Z'"),
         "Found d'2024-01-02T03:04:05Z' for the Record ID but this is not a valid id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = doc::to_record_id(c.value, "t");
        EXPECT_EQ(r ? Value(std::move(r).value()).to_string() : r.error().message(), c.expected);
    }
}

// None is not refused as NULL is; it asks for a new key on each call.
TEST(ToRecordId, NoneGivesAFreshRandomKey) {
    auto a = doc::to_record_id(Value(), "t");
    auto b = doc::to_record_id(Value(), "t");
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_EQ(a->tb, "t");
    // The key has to be held as a string, even if it happened to consist of digits alone.
    const auto* key = std::get_if<std::string>(&a->id.v);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->size(), 20u);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    // With 36 possible characters in 20 places there are about 1.3e31 keys, so two equal ones
    // point to a generator that repeats itself rather than to chance.
    EXPECT_NE(*key, std::get<std::string>(b->id.v));
}

// The id is found whether the error holds it as a value or as text that parses as a record id.
// Text that doesn't parse, or an error without fields, gives an empty result instead of a failure.
TEST(ErrorRecordId, TheRecordIdAnErrorCarries) {
    struct Case {
        const char* name;
        Error error;
        const char* message;
        const char* rid;  // "(none)" when it carries none
    };
    const Case cases[] = {
        {"record id as a value",
         doc::error_with_record_id(ErrorKind::RecordExists,
                                   sql::Thing{"person", sql::Id::string("one")}),
         "Database record `person:one` already exists", "person:one"},
        {"record id as text", Error::make(ErrorKind::RecordExists, "person:one"),
         "Database record `person:one` already exists", "person:one"},
        {"index entry holder",
         Error::make(
             ErrorKind::IndexExists,
             std::make_shared<const sql::ValueDetail>(Value(sql::Thing{"t", sql::Id::number(2)})),
             "uniq", "['x']"),
         "Database index `uniq` already contains ['x'], with record `t:2`", "t:2"},
        {"retry",
         doc::error_with_record_id(ErrorKind::RetryWithId, sql::Thing{"t", sql::Id::number(3)}),
         "This document should be retried with a new ID", "t:3"},
        {"text that is no record id", Error::make(ErrorKind::RecordExists, "not an id"),
         "Database record `not an id` already exists", "(none)"},
        {"no fields", Error(ErrorKind::Ignore), "Conditional clause is not truthy", "(none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first two cases expect the same message, so holding the id as a value must not
        // change how the error reads. The retry message omits the id, which makes the check below
        // the one that proves it is there.
        EXPECT_EQ(c.error.message(), c.message);
        auto t = doc::error_record_id(c.error);
        EXPECT_EQ(t ? Value(std::move(*t)).to_string() : "(none)", c.rid);
    }
}

// Nested objects merge field by field: `{ y: 3 }` into `{ x: 1, y: 2 }` keeps x and replaces y. A
// NONE removes its field, yet an object emptied that way stays as `{  }`. A plain value, or None,
// gives way to the object merged into it, while merging anything but an object, here an array or a
// string, is an error.
TEST(MergeObject, FieldsMergeIntoTheValue) {
    struct Case {
        const char* into;
        const char* obj;
        const char* expected;  // the merged value, or the error's message
    };
    const Case cases[] = {
        {"{ a: 1, b: 2 }", "{ b: 3, c: 4 }", "{ a: 1, b: 3, c: 4 }"},
        {"{ a: { x: 1, y: 2 } }", "{ a: { y: 3 } }", "{ a: { x: 1, y: 3 } }"},
        {"{ a: 1, b: 2 }", "{ a: NONE }", "{ b: 2 }"},
        {"{ a: { x: 1 } }", "{ a: { x: NONE } }", "{ a: {  } }"},
        {"{ a: 5 }", "{ a: { x: 1 } }", "{ a: { x: 1 } }"},
        {"NONE", "{ a: 1 }", "{ a: 1 }"},
        {"{ a: 1 }", "[1]", "Can not use [1] in a MERGE clause"},
        {"{ a: 1 }", "'text'", "Can not use 'text' in a MERGE clause"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.into) + " <- " + c.obj);
        // The merge changes its first argument in place, so each case parses its own copy.
        Value into = parse_value(c.into);
        auto r = doc::merge_object(into, parse_value(c.obj));
        // On success the merged value is read from `into`; `r` tells just whether the merge worked
        // and supplies the message if not.
        EXPECT_EQ(r ? into.to_string() : r.error().message(), c.expected);
    }
}

}  // namespace
}  // namespace doc_test
