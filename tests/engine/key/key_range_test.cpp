// What each range holds: groups are contiguous, never mix with their neighbours, and lie in
// their logical order.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "engine/key/change/cf.hpp"
#include "engine/key/database/gr.hpp"
#include "engine/key/database/head.hpp"
#include "engine/key/database/tb.hpp"
#include "engine/key/database/ts.hpp"
#include "engine/key/database/us.hpp"
#include "engine/key/graph/graph.hpp"
#include "engine/key/index/head.hpp"
#include "engine/key/namespace/head.hpp"
#include "engine/key/namespace/us.hpp"
#include "engine/key/node/lq.hpp"
#include "engine/key/ref/ref.hpp"
#include "engine/key/root/nd.hpp"
#include "engine/key/root/ni.hpp"
#include "engine/key/root/ns.hpp"
#include "engine/key/root/tl.hpp"
#include "engine/key/root/version.hpp"
#include "engine/key/table/fd.hpp"
#include "engine/key/table/head.hpp"
#include "engine/key/table/lq.hpp"
#include "engine/key/thing/thing.hpp"
#include "key_test_util.hpp"

namespace {

namespace key = engine::key;
namespace sql = engine::sql;
using namespace keytest;
using key::graph::Graph;
using key::ref::Ref;
using sql::Dir;
using sql::Id;

// The three helpers fix namespace n and database d, and the last two also table t. Keys made with
// them differ only in the parts a test is about.
Key record(std::string_view tb, const Id& id) {
    return ok(key::thing::Thing("n", "d", tb, id).encode());
}
Key edge(const Id& id, Dir dir, std::string_view ft, const Id& fk) {
    return ok(Graph("n", "d", "t", id, dir, ft, fk).encode());
}
Key reference(const Id& id, std::string_view ft, std::string_view ff, const Id& fk) {
    return ok(Ref("n", "d", "t", id, ft, ff, fk).encode());
}

// The version key starts with '!' (0x21) and the other encoded keys with '/' (0x2F), which alone
// puts it first.
TEST(KeyRanges, TheStorageVersionComesFirst) {
    Key v = ok(key::StorageVersion().encode());
    // The last entry comes from no encoder. It is a raw key close to the top of the key space, to
    // show that the range below reaches almost to 0xFF.
    const std::vector<Key> others = {
        ok(key::root::Ni().encode()),
        ok(key::root::Ns({}, "").encode()),
        ok(key::root::Nd(uuid_of(0xFF)).encode()),
        ok(key::root::Tl(1).encode()),
        record("t", Id::number(1)),
        Key{0xFE, 0xFF},
    };
    // Appending 0x00 gives the smallest key greater than v, so a range starting there leaves out v
    // and nothing else above it.
    Key begin = v + Key{0x00}, end = Key{0xFF};
    for (const Key& k : others) {
        EXPECT_TRUE(before(v, k)) << show(k);
        EXPECT_TRUE(within(k, begin, end)) << show(k);
    }
    EXPECT_FALSE(within(v, begin, end));
}

TEST(KeyRanges, NameGroupsHoldTheEmptyNameAndNothingOfTheNextCode) {
    // The range runs from "/!ns\0" to "/!ns\xFF". The key of the empty name equals the start
    // exactly, so it is held only because a range includes its start. The second name is C3 BF F4
    // 8F BF BF in UTF-8, below 0xFF from its first byte. The codes "ni" and "nd" both sort below
    // "ns" and fall before the start.
    Key begin = ok(key::root::Ns::prefix()), end = ok(key::root::Ns::suffix());
    EXPECT_TRUE(within(ok(key::root::Ns({}, "").encode()), begin, end));
    EXPECT_TRUE(within(ok(key::root::Ns({}, "\u00FF\U0010FFFF").encode()), begin, end));
    EXPECT_FALSE(within(ok(key::root::Ni().encode()), begin, end));
    EXPECT_FALSE(within(ok(key::root::Nd(uuid_of(0)).encode()), begin, end));
}

TEST(KeyRanges, IdGroupsHoldTheAllOnesId) {
    sql::Uuid all = uuid_of(0xFF), none = uuid_of(0x00), node = uuid_of(0x42);
    // Tries both extremes. The zero id begins with the same 0x00 as the range start but is longer,
    // so it sorts after it. The id of 0xFF bytes is held because the end repeats those sixteen
    // bytes and adds 0x00.
    for (const sql::Uuid& u : {all, none}) {
        EXPECT_TRUE(within(ok(key::root::Nd(u).encode()), ok(key::root::Nd::prefix()),
                           ok(key::root::Nd::suffix())));
        key::node::Head nh(node);
        EXPECT_TRUE(within(ok(key::node::Lq(nh, u).encode()), ok(key::node::Lq::prefix(nh)),
                           ok(key::node::Lq::suffix(nh))));
        key::table::Head th("n", "d", "t");
        EXPECT_TRUE(within(ok(key::table::Lq(th, u).encode()), ok(key::table::Lq::prefix(th)),
                           ok(key::table::Lq::suffix(th))));
    }
    // Another node's live queries stay out.
    key::node::Head other(uuid_of(0x43));
    // Uses the highest live query id under node 0x43. The keys already differ in the first byte of
    // the node id, 43 against 42, so the id behind it cannot bring the key into the range.
    EXPECT_FALSE(within(ok(key::node::Lq(other, all).encode()),
                        ok(key::node::Lq::prefix(key::node::Head(node))),
                        ok(key::node::Lq::suffix(key::node::Head(node)))));
}

TEST(KeyRanges, ANameThatExtendsAnotherNeverFallsUnderItsHead) {
    Key a = ok(key::encode_ns_prefix("a"));
    Key under_ab = ok(key::thing::Thing("ab", "d", "t", Id::number(1)).encode());
    EXPECT_FALSE(std::equal(a.begin(), a.end(), under_ab.begin()));
    Key t = ok(key::table::encode("n", "d", "t"));
    Key under_tt = record("tt", Id::number(1));
    EXPECT_FALSE(std::equal(t.begin(), t.end(), under_tt.begin()));
    EXPECT_FALSE(within(under_tt, ok(key::thing::prefix("n", "d", "t")),
                        ok(key::thing::suffix("n", "d", "t"))));
    // Grants of access "a" and of access "ab".
    key::database::Head db("n", "d");
    EXPECT_FALSE(within(ok(key::database::Gr(db, "ab", "g").encode()),
                        ok(key::database::Gr::prefix(db, "a")),
                        ok(key::database::Gr::suffix(db, "a"))));
    // The matching case shows that the range is not simply empty, which would make the refusal of
    // "ab" above meaningless.
    EXPECT_TRUE(within(ok(key::database::Gr(db, "a", "g").encode()),
                       ok(key::database::Gr::prefix(db, "a")),
                       ok(key::database::Gr::suffix(db, "a"))));
}

TEST(KeyRanges, EverythingOfALevelLiesUnderItsHead) {
    Key db = ok(key::database::encode("n", "d"));
    Key tb = ok(key::table::encode("n", "d", "t"));
    Key ix = ok(key::index::encode("n", "d", "t", "i"));
    // The size is tested first because std::equal would otherwise read past the end of a key
    // shorter than the head.
    auto begins = [](const Key& head, const Key& k) {
        return k.size() >= head.size() && std::equal(head.begin(), head.end(), k.begin());
    };
    key::Versionstamp vs{};
    EXPECT_TRUE(begins(db, ok(key::change::Cf("n", "d", vs, "t").encode())));
    EXPECT_TRUE(begins(db, ok(key::database::Ts("n", "d", 1).encode())));
    EXPECT_TRUE(begins(db, ok(key::database::Tb({"n", "d"}, "t").encode())));
    // One key of each group below a table: records, edges, references, definitions and the index
    // head, which is itself an extension of the table head.
    for (const Key& k :
         {record("t", Id::number(1)), edge(Id::number(1), Dir::In, "f", Id::number(2)),
          reference(Id::number(1), "f", "g", Id::number(2)),
          ok(key::table::Fd({"n", "d", "t"}, "x").encode()), ix})
        EXPECT_TRUE(begins(tb, k)) << show(k);
}

TEST(KeyRanges, UsersOfANamespaceAndOfItsDatabasesNeverMix) {
    key::namespace_::Head ns("n");
    Key begin = ok(key::namespace_::Us::prefix(ns)), end = ok(key::namespace_::Us::suffix(ns));
    EXPECT_TRUE(within(ok(key::namespace_::Us(ns, "u").encode()), begin, end));
    EXPECT_FALSE(within(ok(key::database::Us({"n", "d"}, "u").encode()), begin, end));
}

TEST(KeyRanges, ATablesKeysSortCatalogueReferencesRecordsIndexesEdges) {
    // The order comes from the single byte after the table head: '!' 21, '&' 26, '*' 2A, '+' 2B
    // and '~' 7E. Choosing another marker byte for a group would move it here and could put it
    // inside a neighbour's range.
    const std::vector<Key> in_order = {
        ok(key::table::Fd({"n", "d", "t"}, "x").encode()),
        reference(Id::number(1), "f", "g", Id::number(2)),
        record("t", Id::number(1)),
        ok(key::index::encode("n", "d", "t", "i")),
        edge(Id::number(1), Dir::In, "f", Id::number(2)),
    };
    for (size_t i = 1; i < in_order.size(); ++i)
        EXPECT_TRUE(before(in_order[i - 1], in_order[i])) << i;
    // So the record range holds none of the others.
    Key begin = ok(key::thing::prefix("n", "d", "t")), end = ok(key::thing::suffix("n", "d", "t"));
    // Index 2 is the record in the list above, so the list and this number must change together.
    for (size_t i = 0; i < in_order.size(); ++i)
        EXPECT_EQ(within(in_order[i], begin, end), i == 2) << i;
}

TEST(KeyRanges, RecordsLieInTheirIdsOrder) {
    sql::Uuid u1 = uuid_of(1), u2 = uuid_of(2);
    sql::Object o;
    o.insert("a", sql::Value(1));
    // Numbers come first, then strings, uuids, arrays and objects, as the kind is encoded before
    // the value. With the sign bit flipped, the lowest int64 becomes eight 00 bytes, -1 becomes 7F
    // FF and so on, and 0 becomes 80 00 and so on. Note that the array [1] sorts before the empty
    // array, unlike strings, where the empty one is first.
    const std::vector<Id> ids = {
        Id::number(std::numeric_limits<int64_t>::min()),
        Id::number(-1),
        Id::number(0),
        Id::number(1),
        Id::number(std::numeric_limits<int64_t>::max()),
        Id::string(""),
        Id::string("a"),
        Id::string("b"),
        Id{u1},
        Id{u2},
        Id{sql::Array({sql::Value(1)})},
        Id{sql::Array()},
        Id{o},
    };
    Key begin = ok(key::thing::prefix("n", "d", "t")), end = ok(key::thing::suffix("n", "d", "t"));
    for (size_t i = 0; i < ids.size(); ++i) {
        Key k = record("t", ids[i]);
        EXPECT_TRUE(within(k, begin, end)) << i;
        if (i > 0) {
            EXPECT_TRUE(before(record("t", ids[i - 1]), k)) << i;
        }
    }
}

TEST(KeyRanges, ARangeOfRecordIdsCoversItsIdsOnly) {
    // Excluded(5) .. Included(9): begin is the key of 5 + 0x00, end the key of 9 + 0x00.
    Key begin = record("t", Id::number(5)) + Key{0x00};
    Key end = record("t", Id::number(9)) + Key{0x00};
    // Number ids have a fixed width, so no other number's key fits between a key and the same key
    // with 0x00 added. Starting at 5 + 0x00 thus drops only 5, and ending at 9 + 0x00 keeps 9,
    // leaving 6 to 9. Values from 3 to 11 cover both sides of each bound.
    for (int64_t n = 3; n <= 11; ++n)
        EXPECT_EQ(within(record("t", Id::number(n)), begin, end), n > 5 && n <= 9) << n;
    EXPECT_FALSE(within(record("u", Id::number(7)), begin, end));
    // An edge of record 7 in the same table stays out because '~' (0x7E) replaces '*' (0x2A) after
    // the table head, before the id is reached.
    EXPECT_FALSE(within(edge(Id::number(7), Dir::In, "t", Id::number(7)), begin, end));
    // Included(5) .. Excluded(9).
    begin = record("t", Id::number(5));
    end = record("t", Id::number(9));
    // With no byte added, the key of 5 is the start itself and is held, while the key of 9 equals
    // the exclusive end and is not. That leaves 5 to 8.
    for (int64_t n = 3; n <= 11; ++n)
        EXPECT_EQ(within(record("t", Id::number(n)), begin, end), n >= 5 && n < 9) << n;
}

TEST(KeyRanges, EdgesGroupByRecordDirectionAndForeignTable) {
    // The two ids differ only in their last letter, making them close neighbours in key order. The
    // foreign tables "a" and "ab" do the same for names, where one begins with the other.
    Id me = Id::string("me"), other = Id::string("mf");
    Key in_a = edge(me, Dir::In, "a", Id::number(1));
    Key in_ab = edge(me, Dir::In, "ab", Id::number(1));
    Key out_a = edge(me, Dir::Out, "a", Id::number(1));
    Key both_a = edge(me, Dir::Both, "a", Id::string("z"));
    Key theirs = edge(other, Dir::In, "a", Id::number(1));
    struct Case {
        const char* what;
        Key begin, end;
        std::vector<bool> holds;  // in_a, in_ab, out_a, both_a, theirs
    };
    // Each range narrows the one before by a further key part, except the last. It shows that Both
    // is a stored direction of its own: its range holds neither the In nor the Out edge to the
    // same table.
    const std::vector<Case> cases = {
        {"record",
         ok(Graph::record_prefix("n", "d", "t", me)),
         ok(Graph::record_suffix("n", "d", "t", me)),
         {true, true, true, true, false}},
        {"direction In",
         ok(Graph::dir_prefix("n", "d", "t", me, Dir::In)),
         ok(Graph::dir_suffix("n", "d", "t", me, Dir::In)),
         {true, true, false, false, false}},
        {"In to table a",
         ok(Graph::table_prefix("n", "d", "t", me, Dir::In, "a")),
         ok(Graph::table_suffix("n", "d", "t", me, Dir::In, "a")),
         {true, false, false, false, false}},
        {"Both to table a",
         ok(Graph::table_prefix("n", "d", "t", me, Dir::Both, "a")),
         ok(Graph::table_suffix("n", "d", "t", me, Dir::Both, "a")),
         {false, false, false, true, false}},
    };
    // The order here must match the flags in holds, which are looked up by the same index.
    const std::vector<Key> keys = {in_a, in_ab, out_a, both_a, theirs};
    for (const Case& c : cases)
        for (size_t i = 0; i < keys.size(); ++i)
            EXPECT_EQ(within(keys[i], c.begin, c.end), c.holds[i]) << c.what << " key " << i;
}

TEST(KeyRanges, ReferencesGroupByRecordForeignTableAndField) {
    Id me = Id::number(1);
    // The first key is the target, and each later one differs in a single part: the field, the
    // foreign table, then the record. "fg" and "ab" extend the target's names, so they would slip
    // in if a name were not closed by 0x00.
    const std::vector<Key> keys = {
        reference(me, "a", "f", Id::number(1)),
        reference(me, "a", "fg", Id::number(1)),
        reference(me, "ab", "f", Id::number(1)),
        reference(Id::number(2), "a", "f", Id::number(1)),
    };
    struct Case {
        const char* what;
        Key begin, end;
        std::vector<bool> holds;
    };
    // Adding the table and then the field to the range leaves three, two and finally one of the
    // keys.
    const std::vector<Case> cases = {
        {"record",
         ok(Ref::record_prefix("n", "d", "t", me)),
         ok(Ref::record_suffix("n", "d", "t", me)),
         {true, true, true, false}},
        {"table a",
         ok(Ref::table_prefix("n", "d", "t", me, "a")),
         ok(Ref::table_suffix("n", "d", "t", me, "a")),
         {true, true, false, false}},
        {"field a.f",
         ok(Ref::field_prefix("n", "d", "t", me, "a", "f")),
         ok(Ref::field_suffix("n", "d", "t", me, "a", "f")),
         {true, false, false, false}},
    };
    for (const Case& c : cases)
        for (size_t i = 0; i < keys.size(); ++i)
            EXPECT_EQ(within(keys[i], c.begin, c.end), c.holds[i]) << c.what << " key " << i;
}

TEST(KeyRanges, TheChangeFeedLiesInVersionstampThenTableOrder) {
    // The stamps compare as big-endian bytes. In two the 1 stands one byte higher than in one,
    // like 256 against 1, so it sorts later although its last byte is smaller.
    key::Versionstamp zero{}, one{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, two{0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    auto cf = [](const key::Versionstamp& vs, std::string_view tb) {
        return ok(key::change::Cf("n", "d", vs, tb).encode());
    };
    // "z" at zero comes before "a" at one, which shows that the stamp decides before the table
    // name. The two entries at one are then ordered by table.
    const std::vector<Key> in_order = {cf(zero, "z"), cf(one, "a"), cf(one, "b"), cf(two, "a")};
    for (size_t i = 1; i < in_order.size(); ++i) EXPECT_TRUE(before(in_order[i - 1], in_order[i]));
    Key all_from = ok(key::change::prefix_from("n", "d", zero));
    Key end = ok(key::change::end("n", "d"));
    for (const Key& k : in_order) EXPECT_TRUE(within(k, all_from, end));
    // From a versionstamp: the entries at or after it.
    Key from_one = ok(key::change::prefix_from("n", "d", one));
    EXPECT_FALSE(within(in_order[0], from_one, end));
    EXPECT_TRUE(within(in_order[1], from_one, end));
    // The cleanup range below a versionstamp, and the empty one.
    Key below_two = ok(key::change::prefix_from("n", "d", two));
    // The same start key serves as an exclusive end: entries at one lie below it, while the entry
    // at two is longer than the bare stamp and falls outside.
    EXPECT_TRUE(within(in_order[2], all_from, below_two));
    EXPECT_FALSE(within(in_order[3], all_from, below_two));
    // With equal stamps the start is not below the end, so such a range holds nothing.
    EXPECT_FALSE(before(all_from, ok(key::change::prefix_from("n", "d", zero))));
    // Nothing of another database.
    EXPECT_FALSE(within(ok(key::change::Cf("n", "e", one, "a").encode()), all_from, end));
}

TEST(KeyRanges, TimestampsLieInTimeOrder) {
    Key begin = ok(key::database::Ts::prefix("n", "d")),
        end = ok(key::database::Ts::suffix("n", "d"));
    // The end byte 0xFF bounds every time whose top byte is below 0xFF, far past any clock.
    uint64_t times[] = {0, 1, 255, 256, 1'700'000'000'000'000'000, 0xFEFF'FFFF'FFFF'FFFF};
    // Time 0 is eight 00 bytes, longer than the single 0x00 of the start, so it is inside. The
    // last value begins with FE and stays below the end. The step from 255 to 256 would sort the
    // wrong way if the low byte came first.
    for (size_t i = 0; i < std::size(times); ++i) {
        Key k = ok(key::database::Ts("n", "d", times[i]).encode());
        EXPECT_TRUE(within(k, begin, end));
        if (i > 0) {
            EXPECT_TRUE(before(ok(key::database::Ts("n", "d", times[i - 1]).encode()), k));
        }
    }
}

}  // namespace
