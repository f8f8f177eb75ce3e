/*
 * Strings are cast to record kinds through the value layer alone, after the parser hooks are
 * registered. One cast succeeds, one fails on the table and one fails because the text is no
 * record id.
 */
#include <gtest/gtest.h>

#include "engine/sql/syntax/kind.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/syn/parser/register_hooks.hpp"

namespace engine::syn {
namespace {

TEST(ComputeRecordIdText, CastsReadRecordIdsOnceTheParserIsRegistered) {
    register_hooks();
    Result<sql::Value> r =
        sql::Value(sql::Strand("user:1")).convert_to(sql::Kind{sql::Kind::Record{}});
    ASSERT_TRUE(r) << r.error().message();
    // Shows that the result holds a record id and is not the string passed through.
    ASSERT_NE(r->thing(), nullptr);
    EXPECT_EQ(r->to_string(), "user:1");
    // `user:1` is a readable record id, but its table is not the one the kind admits, so the cast
    // fails and the message names the kind with its table.
    Result<sql::Value> typed = sql::Value(sql::Strand("user:1"))
                                   .convert_to(sql::Kind{sql::Kind::Record{{sql::Table{"post"}}}});
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().message(),
              "Expected a record<post> but cannot convert 'user:1' into a record<post>");
    Result<sql::Value> bad =
        sql::Value(sql::Strand("not a record")).convert_to(sql::Kind{sql::Kind::Record{}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(),
              "Expected a record but cannot convert 'not a record' into a record");
}

}  // namespace
}  // namespace engine::syn
