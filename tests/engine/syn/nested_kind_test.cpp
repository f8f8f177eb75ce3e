// Types of nested field definitions, read from DEFINE FIELD texts: which nested fields a typed
// field admits, the mismatch error, element types and the rendering of field names.

#include "engine/sql/syntax/nested_kind.hpp"

#include <gtest/gtest.h>

#include <string>

#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/entry.hpp"

namespace {

using namespace engine;

// Turns a short text into a parsed definition by splitting it at its first space and putting a
// table between the halves: "a.b TYPE int" is parsed as "DEFINE FIELD a.b ON t TYPE int". The
// field name must therefore hold no space, and a space must follow it; the type text after that
// may hold spaces freely.
sql::DefineFieldStatement field(const std::string& name_and_type) {
    auto q = syn::parse("DEFINE FIELD " + name_and_type.substr(0, name_and_type.find(' ')) +
                        " ON t" + name_and_type.substr(name_and_type.find(' ')));
    // The message operands are evaluated only when the check fails, so the error is not read from
    // a successful parse.
    EXPECT_TRUE(q.has_value()) << name_and_type << ": " << q.error().message();
    const auto& d = std::get<sql::DefineStatement>(q->statements.at(0).v);
    // Returned by value because `d` refers into `q`, which ends with this function.
    return std::get<sql::DefineFieldStatement>(d.v);
}

sql::Kind kind(const std::string& text) {
    return *field("f TYPE " + text).kind;
}

// Both texts are in the form `field` takes. The name in `nested` must begin with the whole name in
// `existing`, because the test drops that many leading parts without comparing them.
struct Case {
    const char* existing;
    const char* nested;
    bool allowed;
};

TEST(NestedFieldTypes, ATypedFieldAdmitsOnlyNestedFieldsItsTypeCanHold) {
    // Indexes count from zero, so `array<string, 2>` admits [1] but not [2], while an array
    // without a length admits [99]. For a union every alternative must agree: `v` as int fails
    // when one alternative holds a string, yet `kind` as string passes because 'a' and 'b' are
    // both strings.
    const Case cases[] = {
        {"a TYPE any", "a.b TYPE int", true},
        {"a TYPE string", "a.b TYPE any", true},
        {"address TYPE object", "address.city TYPE int", true},
        {"address TYPE option<object>", "address.city TYPE string", true},
        {"tags TYPE array<string>", "tags[*] TYPE string", true},
        {"tags TYPE array<string>", "tags[*] TYPE int", false},
        {"tags TYPE array<string>", "tags.name TYPE string", false},
        {"tags TYPE array<option<string>>", "tags[*] TYPE option<string>", false},
        {"tags TYPE array<option<string>>", "tags[*] TYPE string", true},
        {"tags TYPE array<string, 2>", "tags[1] TYPE string", true},
        {"tags TYPE array<string, 2>", "tags[2] TYPE string", false},
        {"tags TYPE array<string>", "tags[99] TYPE string", true},
        {"tags TYPE set<array<int>>", "tags[*][0] TYPE int", true},
        {"tags TYPE array<any>", "tags[0].x.y TYPE int", true},
        {"a TYPE object | string", "a.b TYPE string", false},
        {"x TYPE { a: string }", "x.a TYPE string", true},
        {"x TYPE { a: string }", "x.b TYPE string", false},
        {"x TYPE { a: string, b: string }", "x.* TYPE string", true},
        {"x TYPE [int, string]", "x[1] TYPE string", true},
        {"x TYPE [int, string]", "x[2] TYPE string", false},
        {"x TYPE [int, string]", "x[*] TYPE int", false},
        {"x TYPE { kind: 'a', v: int } | { kind: 'b', v: string }", "x.v TYPE int", false},
        {"x TYPE { kind: 'a', v: int } | { kind: 'b', v: string }", "x.kind TYPE string", true},
        {"x TYPE { kind: 'a', v: int } | { kind: 'b', v: int }", "x.v TYPE int", true},
        {"x TYPE { a: 'yes' }", "x.a TYPE 'yes'", true},
        {"x TYPE { a: 'yes' }", "x.a TYPE 'no'", false},
        {"n TYPE int", "n.a TYPE int", false},
    };
    for (const Case& c : cases) {
        const auto outer = field(c.existing);
        const auto inner = field(c.nested);
        // What is left is the path below the outer field: `tags[*][0]` under `tags` leaves
        // `[*][0]`. The span views the parts of `inner`, so `inner` has to stay a named local.
        const std::span<const sql::Part> rest =
            std::span<const sql::Part>(inner.name.parts).subspan(outer.name.parts.size());
        EXPECT_EQ(sql::allows_at_path(*outer.kind, rest, *inner.kind), c.allowed)
            << c.existing << " / " << c.nested;
    }
}

TEST(NestedFieldTypes, AMismatchNamesBothFieldsAndTypes) {
    const auto outer = field("tags TYPE array<string>");
    const auto inner = field("tags[*] TYPE int");
    const Status s = sql::check_nested_field_type(inner.name, *inner.kind, outer.name, *outer.kind);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(),
              "Cannot set field `tags[*]` with type `int` as it mismatched with field `tags` "
              "with type `array<string>`");
    // Only fields strictly above are compared.
    const auto other = field("title TYPE int");
    // `title` does not lie below `tags`, so int against array<string> is no mismatch.
    EXPECT_TRUE(sql::check_nested_field_type(other.name, *other.kind, outer.name, *outer.kind));
    // The same path on both sides is not strictly above itself, so even a different type passes.
    EXPECT_TRUE(sql::check_nested_field_type(outer.name, kind("int"), outer.name, *outer.kind));
}

TEST(NestedFieldTypes, ElementKindsAndFieldNames) {
    EXPECT_EQ(sql::to_text(*sql::element_kind(kind("option<array<int>>"))), "int");
    // The string alternative has no elements and drops out, leaving a union with the single member
    // int rather than a plain int.
    EXPECT_EQ(sql::to_text(*sql::element_kind(kind("array<int> | string"))),
              sql::to_text(sql::Kind{sql::Kind::Either{{kind("int")}}}));
    EXPECT_EQ(sql::to_text(*sql::element_kind(kind("set<string, 3>"))), "string");
    EXPECT_FALSE(sql::element_kind(kind("string")));

    EXPECT_EQ(sql::render_parts(field("address.city TYPE string").name.parts), "address.city");
    EXPECT_EQ(sql::render_parts(field("tags[*].name TYPE string").name.parts), "tags[*].name");
    // Kept in a local because the span on the next line would otherwise view parts of a destroyed
    // temporary.
    const auto parts = field("a[0].b TYPE string").name.parts;
    EXPECT_EQ(sql::render_parts(std::span<const sql::Part>(parts).subspan(1)), "[0].b");
    EXPECT_EQ(sql::render_parts({}), "");
}

}  // namespace
