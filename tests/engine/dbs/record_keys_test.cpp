#include "engine/dbs/record_keys.hpp"

#include <gtest/gtest.h>

#include "engine/exe/stack.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/syn/parser/entry.hpp"

namespace engine::dbs {
namespace {

// Every kind of record id, tables in turn: the reused buffer gives the record key itself.
TEST(RecordKeys, GiveTheRecordKeyOfEveryKindOfId) {
    RecordKeys keys("n", "d");
    for (const char* text : {"t:1", "t:-7", "t:9223372036854775807", "t:abc", "t:⟨a b⟩",
                             "u:⟨x\u0001y⟩", "t:`é`", "t:u'0191d9a4-7b6c-7c3e-a000-000000000001'",
                             "u:[1, 'a', [2]]", "t:{ a: 1, b: 'x' }", "t:1", "t:[]"}) {
        SCOPED_TRACE(text);
        Result<sql::Thing> rid = exe::run_on_big_stack([&] { return syn::thing(text); });
        ASSERT_TRUE(rid.has_value()) << rid.error().message();
        Result<key::Key> expected = key::thing::Thing("n", "d", rid->tb, rid->id).encode();
        ASSERT_TRUE(expected.has_value());
        Result<const key::Key*> got = keys.of(*rid);
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(**got, *expected);
    }
}

}  // namespace
}  // namespace engine::dbs
