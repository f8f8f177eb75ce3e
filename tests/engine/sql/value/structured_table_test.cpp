/*
 * Checks the readers that turn StructuredData trees into ALTER TABLE statements and table options
 * such as permissions and relations. Small helpers build a tree, one of the read functions takes
 * it, and the test then inspects the fields of the result or compares the whole error message. An
 * optional field may be left out or given as none, which mean the same. changefeed and comment
 * have a third state on top of that, kept in a nested option, for a field that is given but empty.
 */
#include "engine/sql/value/structured_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "tests/engine/sql/value/structured_test_util.hpp"

namespace engine::sql::structured {
namespace structured_table_test {

using namespace structured_test;

// The record is bare, with no newtype struct around it; Refusals shows that a change feed rejects
// the wrapped one. Nanoseconds are zero, so the duration is whole seconds.
SD duration_record(uint64_t secs) {
    return map({{str("secs"), SD{secs}}, {str("nanos"), SD{uint32_t{0}}}});
}

SD change_feed(uint64_t secs) {
    return map({{str("expiry"), duration_record(secs)}, {str("store_diff"), SD{true}}});
}

// Starts with name and if_exists, the two fields read_alter_table requires, and appends the extra
// entries in order without looking for repeats. Passing drop twice therefore gives a tree with two
// drop entries.
SD alter(std::vector<std::pair<SD, SD>> extra) {
    std::vector<std::pair<SD, SD>> entries = {{str("name"), str("person")},
                                              {str("if_exists"), SD{false}}};
    for (auto& e : extra) entries.push_back(std::move(e));
    return map(std::move(entries));
}

TEST(AlterTableReading, OptionalAndDoubleOptionalElements) {
    Result<AlterTableStatement> bare = read_alter_table(alter({}));
    ASSERT_TRUE(bare) << bare.error().message();
    EXPECT_EQ(bare->name, "person");
    // An optional converts to whether it holds something, so drop given as false would count as
    // present here.
    EXPECT_FALSE(bare->drop || bare->full || bare->permissions || bare->kind);
    EXPECT_FALSE(bare->changefeed.has_value());
    EXPECT_FALSE(bare->comment.has_value());

    // changefeed and comment: not given, given as none, given.
    struct Case {
        SD node;
        int state;  // 0 not given, 1 given as none, 2 given
    };
    // A lone none is the outer option and means not given; some(none) fills the outer option and
    // leaves the inner one empty. A real change feed may come with two, one or no option layers,
    // and all three read alike.
    const Case cases[] = {
        {SD::none(), 0},
        {SD::some(SD::none()), 1},
        {SD::some(SD::some(change_feed(5))), 2},
        {SD::some(change_feed(5)), 2},
        {change_feed(5), 2},
    };
    for (const Case& c : cases) {
        Result<AlterTableStatement> a = read_alter_table(alter({{str("changefeed"), c.node}}));
        ASSERT_TRUE(a) << a.error().message();
        // Adds one for the outer option and one for the inner: some(none) gives 1 + 0 = 1, a
        // change feed 1 + 1 = 2. The && keeps an empty outer option from being dereferenced.
        EXPECT_EQ(a->changefeed.has_value() + (a->changefeed && a->changefeed->has_value()),
                  c.state);
        if (c.state == 2) {
            EXPECT_EQ((*a->changefeed)->expiry.secs, 5u);
        }
    }
    Result<AlterTableStatement> commented =
        read_alter_table(alter({{str("comment"), SD::some(SD::wrapper("Strand", str("note")))},
                                {str("drop"), SD::some(SD{true})},
                                {str("full"), SD{false}},
                                {str("kind"), SD::some(str("Normal"))},
                                {str("permissions"), map({{str("select"), str("Full")},
                                                          {str("create"), str("None")},
                                                          {str("update"), str("Full")},
                                                          {str("delete"), str("None")}})}}));
    ASSERT_TRUE(commented) << commented.error().message();
    EXPECT_EQ(commented->comment, std::optional<std::optional<Strand>>(Strand("note")));
    EXPECT_EQ(commented->drop, std::optional<bool>(true));
    EXPECT_EQ(commented->full, std::optional<bool>(false));
    ASSERT_TRUE(commented->kind.has_value());
    EXPECT_TRUE(std::holds_alternative<TableType::Normal>(commented->kind->v));
    ASSERT_TRUE(commented->permissions.has_value());
    EXPECT_TRUE(std::holds_alternative<Permission::Full>(commented->permissions->update.v));
    EXPECT_TRUE(std::holds_alternative<Permission::None>(commented->permissions->delete_.v));
}

TEST(AlterTableReading, Refusals) {
    const std::string p = "Serialization error: ";
    struct Case {
        SD node;
        std::string error;
    };
    // drop appears first as none and is still refused as a duplicate, so the check goes by key and
    // not by value. The texts with a NUL are built with a length of 3, since a plain literal would
    // end at the NUL.
    const Case cases[] = {
        {map({{str("if_exists"), SD{true}}}), p + "missing field `name`"},
        {map({{str("name"), str("t")}}), p + "missing field `if_exists`"},
        {alter({{str("drop"), SD::none()}, {str("drop"), SD{true}}}), p + "duplicate field `drop`"},
        {alter({{str("drop"), str("yes")}}),
         p + "failed to deserialize; expected a boolean, found string \"yes\""},
        {alter({{str("comment"), str(std::string("a\0b", 3))}}), p + "contained NUL byte"},
        {map({{str("name"), str(std::string("a\0b", 3))}, {str("if_exists"), SD{true}}}),
         p + "contained NUL byte"},
        {alter({{str("permissions"),
                 map({{str("select"), str("Full")}, {str("create"), str("Full")}})}}),
         p + "missing field `update`"},
        {alter(
             {{str("changefeed"), map({{str("expiry"), SD::wrapper("Duration", duration_record(1))},
                                       {str("store_diff"), SD{false}}})}}),
         p + "failed to deserialize; expected an object-like struct named Duration, found "
             "newtype struct"},
        {alter({{str("changefeed"), map({{str("expiry"), duration_record(1)}})}}),
         p + "missing field `store_diff`"},
        {alter({{str("kind"), map({{str("Relation"), map({{str("from"), SD::none()}})}})}}),
         p + "missing field `enforced`"},
        {alter({{str("kind"), str("Relation")}}),
         p + "failed to deserialize; expected a newtype enum variant of TableType, found unit "
             "value"},
        {seq({}), p + "failed to deserialize; expected an object-like struct named "
                      "AlterTableStatement, found sequence"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(read_alter_table(c.node)), c.error);

    // read_alter reads an enum with the single variant Table, whose payload is the statement
    // itself.
    EXPECT_EQ(failure(read_alter(str("Index"))), p + "unknown variant `Index`, expected `Table`");
    Result<AlterStatement> a = read_alter(map({{str("Table"), alter({})}}));
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(std::get<AlterTableStatement>(a->v).name, "person");
}

TEST(TableOptionReading, PermissionsAndRelations) {
    // The condition is stored in the tagged form of a Value, so write_structured supplies the
    // payload.
    Result<Permission> specific =
        read_permission(map({{str("Specific"), Value(true).write_structured(false).value()}}));
    ASSERT_TRUE(specific) << specific.error().message();
    EXPECT_EQ(std::get<Permission::Specific>(specific->v).cond, Value(true));
    // The name is known but carries no payload, which is a different error from the unknown Some
    // below.
    EXPECT_EQ(failure(read_permission(str("Specific"))),
              "Serialization error: failed to deserialize; expected a newtype enum variant of "
              "Permission, found unit value");
    // A required enum does not look through an option layer, unlike the optional kind field of the
    // statement.
    EXPECT_EQ(failure(read_permission(SD::some(str("Full")))),
              "Serialization error: failed to deserialize; expected an enum variant of "
              "Permission, found Option value");
    EXPECT_EQ(failure(read_permission(str("Some"))),
              "Serialization error: unknown variant `Some`, expected one of `None`, `Full`, "
              "`Specific`");

    // from and to may be left out, enforced may not, as the kind case in Refusals shows.
    Result<Relation> only_enforced = read_relation(map({{str("enforced"), SD{true}}}));
    ASSERT_TRUE(only_enforced) << only_enforced.error().message();
    EXPECT_FALSE(only_enforced->from || only_enforced->to);
    EXPECT_TRUE(only_enforced->enforced);
    Result<Relation> typed = read_relation(map({{str("from"), SD::some(str("Int"))},
                                                {str("to"), SD::none()},
                                                {str("enforced"), SD{false}}}));
    ASSERT_TRUE(typed) << typed.error().message();
    ASSERT_TRUE(typed->from.has_value());
    EXPECT_TRUE(std::holds_alternative<Kind::Int>(typed->from->v));
    EXPECT_FALSE(typed->to.has_value());
}

}  // namespace structured_table_test
}  // namespace engine::sql::structured
