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

// Keys read one after another, as a scan reads them, give what decoding each in full gives:
// every kind of id, tables and databases in turn, a table whose name begins another's, and
// keys of the last table cut short, with bytes that no id reads or with bytes after the id,
// which fail alike.
TEST(RecordIds, GiveWhatDecodingTheWholeKeyGives) {
    auto key_of = [](const char* ns, const char* db, const char* text) {
        Result<sql::Thing> rid = exe::run_on_big_stack([&] { return syn::thing(text); });
        EXPECT_TRUE(rid.has_value()) << text;
        std::string out;
        if (!rid) return out;
        Result<key::Key> k = key::thing::Thing(ns, db, rid->tb, rid->id).encode();
        EXPECT_TRUE(k.has_value()) << text;
        if (k) out.assign(k->begin(), k->end());
        return out;
    };
    std::vector<std::string> keys;
    for (const char* text : {"t:1", "t:2", "t:abc", "t:u'0191d9a4-7b6c-7c3e-a000-000000000001'",
                             "t:[1, 'a', [2]]", "t:{ a: 1 }", "tt:1", "t:3", "u:`é`", "t:-7"})
        keys.push_back(key_of("n", "d", text));
    keys.push_back(key_of("n", "e", "t:4"));
    keys.push_back(key_of("n", "d", "t:5"));
    const std::string last = key_of("n", "d", "t:abc");
    keys.push_back(last.substr(0, last.size() - 2));
    keys.push_back(last.substr(0, last.size() - 4) + "\xff\xff");
    keys.push_back(key_of("n", "d", "t:6").substr(0, 8));
    // Number ids, which are checked without decoding: cut short, one byte too many, and the
    // kind of a text id in front of a number's bytes.
    keys.push_back(key_of("n", "d", "t:7"));
    const std::string number = key_of("n", "d", "t:8");
    keys.push_back(number.substr(0, number.size() - 1));
    keys.push_back(number + std::string(1, '\0'));
    keys.push_back(number + "\x01");
    std::string text_kind = number;
    text_kind[text_kind.size() - 9] = '\x01';
    keys.push_back(text_kind);
    keys.push_back(key_of("n", "d", "t:9"));
    keys.push_back("");

    RecordIds ids;
    for (const std::string& k : keys) {
        SCOPED_TRACE(testing::PrintToString(k));
        auto whole =
            key::thing::decode(std::span(reinterpret_cast<const uint8_t*>(k.data()), k.size()));
        auto got = ids.of(k);
        Status checked = ids.check(k);
        ASSERT_EQ(got.has_value(), whole.has_value());
        EXPECT_EQ(checked.has_value(), whole.has_value());
        if (!whole) {
            EXPECT_EQ(got.error().message(), whole.error().message());
            continue;
        }
        EXPECT_EQ((*got)->tb, whole->tb);
        EXPECT_EQ((*got)->id, whole->id);
    }
}

}  // namespace
}  // namespace engine::dbs
