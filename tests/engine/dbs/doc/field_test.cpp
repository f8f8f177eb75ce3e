// Field definitions applied to the record a statement writes, from the data clause through the
// clean-up, as the pipeline runs them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../dbs_test_util.hpp"
#include "engine/err/dump.hpp"
#include "engine/iam/auth.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/dump/dump_sql.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "shape_test_util.hpp"

namespace shape_test {
namespace {

enum class Session {
    Unchecked,  // permissions need not be checked
    Checked,    // an anonymous session where authentication is enforced
    Import,     // OPTION IMPORT
};

struct FieldCase {
    const char* stored;
    const char* statement;
    std::vector<std::string> defs;
    const char* expected;  // the record written, or "error: " and the message
    Session session = Session::Unchecked;
};

Status apply(const FieldCase& c, Document& d) {
    const Parsed p = statement(c.statement);
    const dbs::StatementView view = p.view();
    const auto defs = fields(c.defs);
    dbs_test::TestServices services;
    sql::Context ctx;
    ctx.set_services(services);
    sql::Options opt;
    opt.set_ns("n").set_db("d");
    if (c.session == Session::Checked) opt.set_auth_enabled(true);
    if (c.session == Session::Import) opt.set_import(true);
    sql::DefineTableStatement table;
    table.name = "t";
    Status s = d.apply_data(ctx, opt, view.data(), &no_reduce);
    if (s) s = d.apply_field_list(ctx, opt, view, defs, &coerce);
    if (s) s = d.prune_with(opt, table, defs);
    if (s) s = d.reset_reserved_fields();
    return s;
}

std::string write(const FieldCase& c) {
    Document d = make_doc("t:1", c.stored);
    const Status s = apply(c, d);
    return outcome(s, d);
}

void check(const std::vector<FieldCase>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(write(c), c.expected)
            << c.statement << " on " << c.stored << " with " << ::testing::PrintToString(c.defs);
}

TEST(DocFields, DefaultsFillMissingFields) {
    check({
        {"NONE", "CREATE t:1 CONTENT { a: 1 }", {}, "{ a: 1, id: t:1 }"},
        {"NONE", "CREATE t:1", {"DEFINE FIELD n ON t DEFAULT 5"}, "{ id: t:1, n: 5 }"},
        {"NONE", "CREATE t:1 SET n = 1", {"DEFINE FIELD n ON t DEFAULT 5"}, "{ id: t:1, n: 1 }"},
        // An existing record that lacks the field keeps lacking it.
        {"{ id: t:1 }",
         "UPDATE t:1 SET x = 1",
         {"DEFINE FIELD n ON t DEFAULT 5"},
         "{ id: t:1, x: 1 }"},
        {"{ id: t:1, n: 1 }",
         "UPDATE t:1 SET n = NONE",
         {"DEFINE FIELD n ON t DEFAULT ALWAYS 5"},
         "{ id: t:1, n: 5 }"},
        // A literal VALUE stands in for a DEFAULT, so the type check finds a value.
        {"NONE", "CREATE t:1", {"DEFINE FIELD n ON t TYPE int VALUE 3"}, "{ id: t:1, n: 3 }"},
        // A computed VALUE does not: the missing value is checked first.
        {"NONE",
         "CREATE t:1",
         {"DEFINE FIELD n ON t TYPE int VALUE $value + 1"},
         "error: Found NONE for field `n`, with record `t:1`, but expected a int"},
        {"NONE",
         "CREATE t:1",
         {"DEFINE FIELD n ON t TYPE option<int> VALUE $value"},
         "{ id: t:1 }"},
        // A RETURN inside a clause gives its value.
        {"NONE", "CREATE t:1", {"DEFINE FIELD n ON t DEFAULT { RETURN 7; }"}, "{ id: t:1, n: 7 }"},
        // Imported records are stored as given.
        {"NONE",
         "CREATE t:1 SET n = 'x'",
         {"DEFINE FIELD n ON t TYPE int DEFAULT 5 ASSERT $value > 0",
          "DEFINE FIELD m ON t DEFAULT 1"},
         "{ id: t:1, n: 'x' }",
         Session::Import},
    });
}

TEST(DocFields, ValueTypeAndAssert) {
    check({
        {"NONE",
         "CREATE t:1 SET n = 4",
         {"DEFINE FIELD n ON t TYPE int VALUE $value * 2"},
         "{ id: t:1, n: 8 }"},
        {"NONE",
         "CREATE t:1 SET n = 'x'",
         {"DEFINE FIELD n ON t TYPE int"},
         "error: Found 'x' for field `n`, with record `t:1`, but expected a int"},
        // The VALUE clause's result is checked too.
        {"NONE",
         "CREATE t:1 SET n = 1",
         {"DEFINE FIELD n ON t TYPE int VALUE 'x'"},
         "error: Found 'x' for field `n`, with record `t:1`, but expected a int"},
        {"{ id: t:1, n: 1 }",
         "UPDATE t:1 SET n = 2",
         {"DEFINE FIELD n ON t VALUE [$before, $value]"},
         "{ id: t:1, n: [1, 2] }"},
        // $input holds only what the statement changed at the path.
        {"{ a: { b: 1, c: 2 }, id: t:1 }",
         "UPDATE t:1 MERGE { a: { b: 5 } }",
         {"DEFINE FIELD a ON t VALUE $input"},
         "{ a: { b: 5 }, id: t:1 }"},
        {"NONE",
         "CREATE t:1 SET n = 5",
         {"DEFINE FIELD n ON t ASSERT $value > 0"},
         "{ id: t:1, n: 5 }"},
        {"NONE",
         "CREATE t:1 SET n = -5",
         {"DEFINE FIELD n ON t ASSERT $value > 0"},
         "error: Found -5 for field `n`, with record `t:1`, but field must conform to: $value > 0"},
        // An optional field that is absent is not asserted.
        {"NONE",
         "CREATE t:1",
         {"DEFINE FIELD n ON t TYPE option<int> ASSERT $value > 0"},
         "{ id: t:1 }"},
        {"NONE",
         "CREATE t:1",
         {"DEFINE FIELD n ON t ASSERT $value != NONE"},
         "error: Found NONE for field `n`, with record `t:1`, but field must conform to: $value != "
         "NONE"},
        // A wildcard runs once per element, and not at all over an empty array.
        {"NONE",
         "CREATE t:1 SET tags = [1, 2]",
         {"DEFINE FIELD tags[*] ON t ASSERT $value > 0"},
         "{ id: t:1, tags: [1, 2] }"},
        {"NONE",
         "CREATE t:1 SET tags = [1, -1]",
         {"DEFINE FIELD tags[*] ON t ASSERT $value > 0"},
         "error: Found -1 for field `tags[*]`, with record `t:1`, but field must conform to: "
         "$value "
         "> 0"},
        {"NONE",
         "CREATE t:1 SET tags = []",
         {"DEFINE FIELD tags[*] ON t ASSERT $value > 0"},
         "{ id: t:1, tags: [] }"},
        {"NONE",
         "CREATE t:1 SET tags = [1, 2]",
         {"DEFINE FIELD tags[*] ON t VALUE $value * 10"},
         "{ id: t:1, tags: [10, 20] }"},
        // The record id field is checked against the record's key.
        {"NONE", "CREATE t:1", {"DEFINE FIELD id ON t TYPE int"}, "{ id: t:1 }"},
        {"NONE",
         "CREATE t:1",
         {"DEFINE FIELD id ON t TYPE string"},
         "error: Found 1 for field `id`, with record `t:1`, but expected a string"},
    });
}

TEST(DocFields, ReadonlyAndTheRecordId) {
    const std::string readonly =
        "error: Found changed value for field `r`, with record `t:1`, but field is readonly";
    const std::vector<std::string> ro = {"DEFINE FIELD r ON t READONLY"};
    check({
        {"{ id: t:1, r: 1 }", "UPDATE t:1 SET r = 2", ro, readonly.c_str()},
        {"{ id: t:1, r: 1 }", "UPDATE t:1 SET r = 1", ro, "{ id: t:1, r: 1 }"},
        // An equal value in another form is no change, and leaves the stored form.
        {"{ id: t:1, r: 1 }", "UPDATE t:1 SET r = 1f", ro, "{ id: t:1, r: 1 }"},
        {"{ id: t:1, r: { a: [1.0dec, 2..3f] } }", "UPDATE t:1 SET r = { a: [1f, 2dec..3] }", ro,
         "{ id: t:1, r: { a: [1.0dec, 2..3f] } }"},
        {"{ id: t:1, r: 1 }", "UPDATE t:1 CONTENT { r: 1dec }", ro, "{ id: t:1, r: 1 }"},
        {"{ id: t:1, r: 1 }", "UPDATE t:1 UNSET r", ro, readonly.c_str()},
        // CONTENT that leaves the field out keeps it; one that changes it is refused.
        {"{ id: t:1, r: 1 }", "UPDATE t:1 CONTENT { x: 1 }", ro, "{ id: t:1, r: 1, x: 1 }"},
        {"{ id: t:1, r: 1 }", "UPDATE t:1 CONTENT { r: 2 }", ro, readonly.c_str()},
        {"NONE", "CREATE t:1 SET r = 5", ro, "{ id: t:1, r: 5 }"},
        // Its clauses do not run again on an existing record.
        {"{ id: t:1, r: 1 }",
         "UPDATE t:1 SET x = 1",
         {"DEFINE FIELD r ON t READONLY VALUE 99"},
         "{ id: t:1, r: 1, x: 1 }"},
        // A defined `id` cannot change on a stored record, READONLY or not.
        {"{ id: t:1 }",
         "UPDATE t:1 SET x = 1",
         {"DEFINE FIELD id ON t TYPE record"},
         "{ id: t:1, x: 1 }"},
        {"{ id: t:2 }",
         "UPDATE t:1 SET x = 1",
         {"DEFINE FIELD id ON t"},
         "error: Found changed value for field `id`, with record `t:1`, but field is readonly"},
    });
}

// The field of a refused write is the field's path in the error, dumped as the path.
TEST(DocFields, FieldErrorsHoldTheFieldPath) {
    const struct {
        FieldCase c;
        const char* before_field;
        const char* after_field;
    } cases[] = {
        {{"{ id: t:1, r: 1 }", "UPDATE t:1 SET r = 2", {"DEFINE FIELD r ON t READONLY"}, ""},
         "FieldReadonly { thing: \"t:1\", field: ",
         " }"},
        {{"NONE", "CREATE t:1 SET a.b = -5", {"DEFINE FIELD a.b ON t ASSERT $value > 0"}, ""},
         "FieldValue { thing: \"t:1\", value: \"-5\", field: ",
         ", check: \"$value > 0\" }"},
        {{"NONE", "CREATE t:1 SET n = 'x'", {"DEFINE FIELD n ON t TYPE int"}, ""},
         "FieldCheck { thing: \"t:1\", value: \"'x'\", field: ",
         ", check: \"int\" }"},
    };
    for (const auto& k : cases) {
        Document d = make_doc("t:1", k.c.stored);
        const Status s = apply(k.c, d);
        ASSERT_FALSE(s.has_value()) << k.c.statement;
        const std::string path = dump::to_dump(fields(k.c.defs).at(0).name);
        EXPECT_TRUE(path.starts_with("Idiom(")) << path;
        EXPECT_EQ(s.error().dump(), k.before_field + path + k.after_field) << k.c.statement;
    }
}

TEST(DocFields, PermissionsKeepTheOldValueSilently) {
    const std::vector<std::string> no_update = {"DEFINE FIELD p ON t PERMISSIONS FOR update NONE"};
    const std::vector<std::string> big = {
        "DEFINE FIELD p ON t PERMISSIONS FOR update WHERE $value > 10"};
    check({
        {"{ id: t:1, p: 1 }", "UPDATE t:1 SET p = 2", no_update, "{ id: t:1, p: 1 }",
         Session::Checked},
        {"{ id: t:1, p: 1 }", "UPDATE t:1 SET p = 2", no_update, "{ id: t:1, p: 2 }",
         Session::Unchecked},
        {"NONE",
         "CREATE t:1 SET p = 1",
         {"DEFINE FIELD p ON t PERMISSIONS FOR create NONE"},
         "{ id: t:1 }",
         Session::Checked},
        {"{ id: t:1, p: 1 }", "UPDATE t:1 SET p = 5", big, "{ id: t:1, p: 1 }", Session::Checked},
        {"{ id: t:1, p: 1 }", "UPDATE t:1 SET p = 20", big, "{ id: t:1, p: 20 }", Session::Checked},
        // A permission that cannot be evaluated ends the statement.
        {"{ id: t:1, p: 1 }",
         "UPDATE t:1 SET p = 2",
         {"DEFINE FIELD p ON t PERMISSIONS FOR update WHERE <int> 'x'"},
         "error: Expected a int but cannot convert 'x' into a int",
         Session::Checked},
    });
}

TEST(DocFields, ClausesRunWithNoMoreRightsThanTheDefiner) {
    // A root owner edits without permission checks, unless the definer could only view.
    const Parsed p = statement("UPDATE t:1 SET p = 2");
    const dbs::StatementView view = p.view();
    for (const auto& [role, expected] : {std::pair{sql::Role::Owner, "{ id: t:1, p: 2 }"},
                                         std::pair{sql::Role::Viewer, "{ id: t:1, p: 1 }"}}) {
        auto defs = fields({"DEFINE FIELD p ON t PERMISSIONS FOR update NONE"});
        defs.at(0).auth_limit = sql::AuthLimit{sql::Level{sql::Level::Root{}}, role};
        Document d = make_doc("t:1", "{ id: t:1, p: 1 }");
        sql::Context ctx;
        sql::Options opt;
        opt.set_ns("n").set_db("d").set_auth_enabled(true);
        opt.set_auth(iam::for_system(sql::Level{sql::Level::Root{}}, sql::Role::Owner));
        Status s = d.apply_data(ctx, opt, view.data(), &no_reduce);
        if (s) s = d.apply_field_list(ctx, opt, view, defs, &coerce);
        EXPECT_EQ(outcome(s, d), expected);
    }
}

TEST(DocFields, AbsentOptionalFieldsHideTheirNestedDefinitions) {
    check({
        {"NONE",
         "CREATE t:1",
         {"DEFINE FIELD address ON t TYPE option<object>",
          "DEFINE FIELD address.city ON t DEFAULT 'x' ASSERT $value = 'y'"},
         "{ id: t:1 }"},
        // Without a type on the parent, the nested default makes it.
        {"NONE",
         "CREATE t:1",
         {"DEFINE FIELD address ON t", "DEFINE FIELD address.city ON t DEFAULT 'x'"},
         "{ address: { city: 'x' }, id: t:1 }"},
        // A present parent does not hide them.
        {"NONE",
         "CREATE t:1 SET address = {}",
         {"DEFINE FIELD address ON t TYPE option<object>",
          "DEFINE FIELD address.city ON t DEFAULT 'x'"},
         "{ address: { city: 'x' }, id: t:1 }"},
        // The hiding ends at the first definition outside the parent.
        {"NONE",
         "CREATE t:1",
         {"DEFINE FIELD address ON t TYPE option<object>",
          "DEFINE FIELD address.city ON t DEFAULT 'x'", "DEFINE FIELD b ON t DEFAULT 2"},
         "{ b: 2, id: t:1 }"},
    });
}

// Under elements, an absent optional field hides its nested definitions in its own element
// alone, wherever that element stands.
TEST(DocFields, AnAbsentOptionalFieldInAnElementHidesOnlyThatElementsNestedDefinitions) {
    const std::vector<std::string> defs = {"DEFINE FIELD l ON t TYPE array<object>",
                                           "DEFINE FIELD l[*].v ON t TYPE option<object>",
                                           "DEFINE FIELD l[*].v.k ON t TYPE int DEFAULT 1"};
    const std::vector<std::string> deeper = {
        "DEFINE FIELD l ON t TYPE array<object>", "DEFINE FIELD l[*].v ON t TYPE option<object>",
        "DEFINE FIELD l[*].v.o ON t TYPE option<object>", "DEFINE FIELD l[*].v.o.k ON t TYPE int",
        "DEFINE FIELD l[*].v.p ON t TYPE int DEFAULT 2"};
    check({
        {"NONE", "CREATE t:1 SET l = [{}, { v: { k: 'x' } }]", defs,
         "error: Found 'x' for field `l[*].v.k`, with record `t:1`, but expected a int"},
        {"NONE", "CREATE t:1 SET l = [{ v: { k: 'x' } }, {}]", defs,
         "error: Found 'x' for field `l[*].v.k`, with record `t:1`, but expected a int"},
        {"NONE", "CREATE t:1 SET l = [{}, { v: {} }, {}]", defs,
         "{ id: t:1, l: [{  }, { v: { k: 1 } }, {  }] }"},
        {"{ id: t:1, l: [{}, { v: { k: 2 } }] }", "UPDATE t:1 SET l[0].v = { k: 'x' }", defs,
         "error: Found 'x' for field `l[*].v.k`, with record `t:1`, but expected a int"},
        // A place hidden by an outer field stays hidden below an inner one that is present
        // elsewhere; a sibling of the inner one is worked again.
        {"NONE", "CREATE t:1 SET l = [{}, { v: { o: { k: 'x' } } }]", deeper,
         "error: Found 'x' for field `l[*].v.o.k`, with record `t:1`, but expected a int"},
        {"NONE", "CREATE t:1 SET l = [{ v: {} }, {}, { v: { o: { k: 1 } } }]", deeper,
         "{ id: t:1, l: [{ v: { p: 2 } }, {  }, { v: { o: { k: 1 }, p: 2 } }] }"},
    });
}

// A definition ending in a position writes nothing where the record holds nothing: no object
// is made on the way to it.
TEST(DocFields, NothingIsWrittenWhereTheRecordHoldsNothing) {
    check({
        {"NONE",
         "CREATE t:1 SET a = [{ b: 1 }, { c: [2] }]",
         {"DEFINE FIELD a[*].c[0] ON t"},
         "{ a: [{ b: 1 }, { c: [2] }], id: t:1 }"},
        {"NONE",
         "CREATE t:1 SET a = { b: 1 }",
         {"DEFINE FIELD a.c[0] ON t"},
         "{ a: { b: 1 }, id: t:1 }"},
        {"NONE", "CREATE t:1 SET n = 5", {"DEFINE FIELD n.x ON t"}, "{ id: t:1, n: 5 }"},
        // What is there is still replaced by a NONE.
        {"NONE",
         "CREATE t:1 SET a = { c: [1, 2] }",
         {"DEFINE FIELD a.c[0] ON t VALUE NONE"},
         "{ a: { c: [NONE, 2] }, id: t:1 }"},
    });
}

// A READONLY parent that ends its pair on an update, being unchanged, still hides what is
// nested under it while it is absent, as it does on the create of the same record.
TEST(DocFields, AnUnchangedAbsentReadonlyParentHidesItsNestedDefinitions) {
    const std::vector<std::string> defs = {"DEFINE FIELD n ON t TYPE int",
                                           "DEFINE FIELD ro3 ON t TYPE option<object> READONLY",
                                           "DEFINE FIELD ro3.a ON t TYPE int"};
    check({
        {"NONE", "CREATE t:1 SET n = 1", defs, "{ id: t:1, n: 1 }"},
        {"{ id: t:1, n: 1 }", "UPDATE t:1 SET n = 2", defs, "{ id: t:1, n: 2 }"},
        {"{ id: t:1, n: 1 }", "UPDATE t:1 CONTENT { n: 3 }", defs, "{ id: t:1, n: 3 }"},
        {"{ id: t:1, n: 1 }", "UPDATE t:1 MERGE { n: 4 }", defs, "{ id: t:1, n: 4 }"},
        // Its own change is still refused.
        {"{ id: t:1, n: 1 }", "UPDATE t:1 SET ro3 = { a: 1 }", defs,
         "error: Found changed value for field `ro3`, with record `t:1`, but field is readonly"},
        // Once set, the nested field is checked, at create and on later writes.
        {"NONE", "CREATE t:1 SET n = 1, ro3 = {}", defs,
         "error: Found NONE for field `ro3.a`, with record `t:1`, but expected a int"},
        {"NONE", "CREATE t:1 SET n = 1, ro3 = { a: 'x' }", defs,
         "error: Found 'x' for field `ro3.a`, with record `t:1`, but expected a int"},
        {"NONE", "CREATE t:1 SET n = 1, ro3 = { a: 2 }", defs, "{ id: t:1, n: 1, ro3: { a: 2 } }"},
        {"{ id: t:1, n: 1, ro3: { a: 2 } }", "UPDATE t:1 SET n = 2", defs,
         "{ id: t:1, n: 2, ro3: { a: 2 } }"},
        {"{ id: t:1, n: 1, ro3: { a: 'x' } }", "UPDATE t:1 SET n = 2", defs,
         "error: Found 'x' for field `ro3.a`, with record `t:1`, but expected a int"},
        // The hiding ends at the first definition outside the parent.
        {"{ id: t:1, n: 1 }",
         "UPDATE t:1 SET n = 2",
         {"DEFINE FIELD n ON t TYPE int", "DEFINE FIELD ro3 ON t TYPE option<object> READONLY",
          "DEFINE FIELD ro3.a ON t TYPE int", "DEFINE FIELD ro4 ON t TYPE int DEFAULT ALWAYS 7"},
         "{ id: t:1, n: 2, ro4: 7 }"},
    });
}

TEST(DocFields, ReferenceBookkeepingWaitsForTheCapability) {
    // REFERENCE parses only with the capability; the definition is made by hand.
    auto defs = fields({"DEFINE FIELD r ON t"});
    defs.at(0).reference = sql::Reference{};
    const Parsed p = statement("CREATE t:1 SET r = a:1");
    const dbs::StatementView view = p.view();
    for (const bool allowed : {false, true}) {
        Document d = make_doc("t:1", "NONE");
        sql::Context ctx;
        if (allowed)
            ctx.set_capabilities(std::make_shared<const sql::Capabilities>(
                sql::Capabilities().allow_experimental(sql::Targets::every())));
        sql::Options opt;
        ASSERT_TRUE(d.apply_data(ctx, opt, view.data(), &no_reduce).has_value());
        const Status s = d.apply_field_list(ctx, opt, view, defs, &coerce);
        if (!allowed) {
            EXPECT_EQ(outcome(s, d), "{ id: t:1, r: a:1 }");
        } else {
            // With it the reference key is written, which needs a namespace.
            ASSERT_FALSE(s.has_value());
            EXPECT_TRUE(s.error().is(ErrorKind::NsEmpty)) << s.error().message();
        }
    }
}

}  // namespace
}  // namespace shape_test
