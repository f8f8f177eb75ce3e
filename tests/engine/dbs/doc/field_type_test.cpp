// The field type check: a value coerced to a field definition's TYPE, with the record named in
// the refusal, and the rules of the record's own `id` field.

#include <ostream>

#include "engine/sql/ctx/watch.hpp"
#include "tests/engine/dbs/doc/check_test_util.hpp"

namespace check_test {
namespace {

// The three source texts are parsed only when the test runs, so a row is plain text. A kept value
// and a refusal share `expected`, because both are compared as rendered text: the value 2 under
// TYPE float comes back as `2f`, a refusal as a line that starts with `error: `.
struct TypeCase {
    // Becomes the last part of the test's name, so it has to be unique within its instantiation
    // and hold only letters, digits and underscores, as googletest demands.
    const char* name;
    std::string def;
    // Parsed as a record id, so a table name such as a-b needs its backticks here as well as in
    // the expected message.
    const char* rid;
    std::string value;
    std::string expected;

    // googletest finds this by argument-dependent lookup. Without it, a failing row would be shown
    // as a dump of the struct's bytes.
    friend void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }
};

// Holds no state of its own. The two instantiations below share the test body and are told apart
// by their prefix, as in Ordinary/FieldType.Check/Fits.
class FieldType : public testing::TestWithParam<TypeCase> {};

TEST_P(FieldType, Check) {
    const TypeCase& c = GetParam();
    const auto def = parse_define<sql::DefineFieldStatement>(c.def);
    // Kept in a local because the check is handed only the raw pointer from get(), which has to
    // stay valid during the call.
    const auto rid = thing(c.rid);
    sql::Watch unbounded;
    EXPECT_EQ(
        value_text(Document::check_field_type(def, rid.get(), parse_value(c.value), unbounded)),
        c.expected);
}

// Numbers convert but strings are not parsed: 2 fits float as `2f`, while '3' is refused by int.
INSTANTIATE_TEST_SUITE_P(
    Ordinary, FieldType,
    testing::Values(
        TypeCase{"NoTypeKeepsAnything", "DEFINE FIELD age ON t", "t:1", "'x'", "'x'"},
        TypeCase{"NoTypeKeepsNone", "DEFINE FIELD age ON t", "t:1", "NONE", "NONE"},
        TypeCase{"Fits", "DEFINE FIELD age ON t TYPE int", "t:1", "3", "3"},
        TypeCase{"StringIsNotParsed", "DEFINE FIELD age ON t TYPE int", "t:1", "'3'",
                 "error: Found '3' for field `age`, with record `t:1`, but expected a int"},
        TypeCase{"NoneIsRefusedByAPlainType", "DEFINE FIELD age ON t TYPE int", "t:1", "NONE",
                 "error: Found NONE for field `age`, with record `t:1`, but expected a int"},
        TypeCase{"NoneFitsAnOption", "DEFINE FIELD age ON t TYPE option<int>", "t:1", "NONE",
                 "NONE"},
        TypeCase{"Converts", "DEFINE FIELD n ON t TYPE float", "t:1", "2", "2f"},
        // The message shows the element that failed and the whole declared type.
        TypeCase{"NestedKindNamesTheFailingElement", "DEFINE FIELD tags ON t TYPE array<int>",
                 "t:1", "[1, 'x']",
                 "error: Found 'x' for field `tags`, with record `t:1`, but expected a "
                 "array<int>"},
        TypeCase{"RecordOfTable", "DEFINE FIELD owner ON t TYPE record<person>", "t:1", "person:1",
                 "person:1"},
        TypeCase{"RecordOfOtherTable", "DEFINE FIELD owner ON t TYPE record<person>", "t:1",
                 "pet:1",
                 "error: Found pet:1 for field `owner`, with record `t:1`, but expected a "
                 "record<person>"},
        TypeCase{"RecordIdIsEscaped", "DEFINE FIELD age ON t TYPE int", "`a-b`:1", "true",
                 "error: Found true for field `age`, with record ``a-b`:1`, but expected a "
                 "int"},
        // Only the top-level `id` is the record's own.
        TypeCase{"NestedIdIsOrdinary", "DEFINE FIELD a.id ON t TYPE int", "t:1", "'x'",
                 "error: Found 'x' for field `a.id`, with record `t:1`, but expected a int"}),
    [](const auto& info) { return std::string(info.param.name); });

// With TYPE int, the value t:1 is judged by its key 1 yet returned whole, and t:abc is refused
// with 'abc' in the message. A record type here ignores the table, so t:1 passes record<other>,
// which an ordinary field would refuse.
INSTANTIATE_TEST_SUITE_P(
    RecordId, FieldType,
    testing::Values(
        TypeCase{"NoTypeKeepsAString", "DEFINE FIELD id ON t", "t:1", "'x'", "'x'"},
        TypeCase{"RecordTypeTakesAnyTable", "DEFINE FIELD id ON t TYPE record<other>", "t:1", "t:1",
                 "t:1"},
        // The key is checked, the record id itself is kept.
        TypeCase{"KeyFits", "DEFINE FIELD id ON t TYPE int", "t:1", "t:1", "t:1"},
        TypeCase{"KeyDoesNotFit", "DEFINE FIELD id ON t TYPE int", "t:abc", "t:abc",
                 "error: Found 'abc' for field `id`, with record `t:abc`, but expected a int"},
        TypeCase{"ArrayKeyNamesTheFailingElement", "DEFINE FIELD id ON t TYPE array<int>",
                 "t:[1, 'x']", "t:[1, 'x']",
                 "error: Found 'x' for field `id`, with record `t:[1, 'x']`, but expected a "
                 "array<int>"},
        TypeCase{"NotARecordId", "DEFINE FIELD id ON t TYPE int", "t:1", "'x'",
                 "error: Found 'x' for field `id`, with record `t:1`, but expected a int"},
        TypeCase{"NotARecordIdEvenForRecordType", "DEFINE FIELD id ON t TYPE record", "t:1", "1",
                 "error: Found 1 for field `id`, with record `t:1`, but expected a record"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace check_test
