// Reading keys back: every kind gives the fields it was built from, names borrow from the key
// bytes, markers are not compared, and short or corrupt keys fail with the reader's message.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/key/change/cf.hpp"
#include "engine/key/database/ml.hpp"
#include "engine/key/database/tb.hpp"
#include "engine/key/database/ti.hpp"
#include "engine/key/database/ts.hpp"
#include "engine/key/database/vs.hpp"
#include "engine/key/graph/graph.hpp"
#include "engine/key/index/head.hpp"
#include "engine/key/index/ia.hpp"
#include "engine/key/namespace/di.hpp"
#include "engine/key/namespace/gr.hpp"
#include "engine/key/node/lq.hpp"
#include "engine/key/ref/ref.hpp"
#include "engine/key/root/nd.hpp"
#include "engine/key/root/ni.hpp"
#include "engine/key/root/ns.hpp"
#include "engine/key/root/tl.hpp"
#include "engine/key/root/version.hpp"
#include "engine/key/table/ix.hpp"
#include "engine/key/table/lq.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/sql/value/value_key.hpp"
#include "engine/syn/parser/entry.hpp"
#include "key_test_util.hpp"

namespace {

namespace key = engine::key;
namespace sql = engine::sql;
using namespace keytest;
using namespace std::string_view_literals;
using sql::Id;

// Each test encodes a key, decodes the bytes and compares the fields, or encodes the result again
// and compares the bytes. Ids are compared through their ordered bytes, which this helper
// produces. A decoded key may hold names that point into the buffer it was read from, so the
// buffer is kept in a variable for as long as those names are used. Failure tests feed in cut or
// altered bytes and expect an exact message, and one test starts from ids in query text to cover
// those that the encoder refuses.
Key id_bytes(const Id& id) {
    return ok(engine::ordalex::to_bytes(id));
}

// One id of each of the seven kinds, in line with the variant indexes 0 to 6 that the reader
// accepts. The array ends in an empty array and the range has one included and one excluded bound,
// so nested ends and bound kinds are read as well.
std::vector<Id> every_id() {
    sql::Object o;
    o.insert("a", sql::Value("b"));
    return {Id::number(-7),
            Id::string("tobie"),
            Id{uuid_of(0xAB)},
            Id{sql::Array({sql::Value(1), sql::Value("x"), sql::Value(sql::Array())})},
            Id{o},
            Id{sql::Gen::Ulid},
            Id{sql::Box<sql::IdRange>(sql::IdRange{sql::Bound<Id>::included(Id::number(1)),
                                                   sql::Bound<Id>::excluded(Id::string("z"))})}};
}

TEST(KeyDecode, RecordKeysGiveTheirNamesAndEveryKindOfId) {
    for (const Id& id : every_id()) {
        Key k = ok(key::thing::Thing("ns", "db", "tb", id).encode());
        auto t = key::thing::decode(k);
        ASSERT_TRUE(t.has_value()) << t.error().message();
        EXPECT_EQ(t->ns, "ns");
        EXPECT_EQ(t->db, "db");
        EXPECT_EQ(t->tb, "tb");
        // The kind is checked on its own so that a mix-up of variants shows plainly, before the
        // bytes are compared in full.
        EXPECT_EQ(t->id.kind(), id.kind());
        EXPECT_EQ(show(id_bytes(t->id)), show(id_bytes(id)));
        // The names point into the key; the id is owned.
        EXPECT_GE(t->tb.data(), reinterpret_cast<const char*>(k.data()));
        // Together with the line before, this shows that the name starts inside the key buffer. A
        // decoder that copied names into its own storage would fail here.
        EXPECT_LT(t->tb.data(), reinterpret_cast<const char*>(k.data() + k.size()));
    }
}

TEST(KeyDecode, EdgeAndReferenceKeysGiveBothIds) {
    for (sql::Dir dir : {sql::Dir::In, sql::Dir::Out, sql::Dir::Both}) {
        // The two ids are of different kinds and the table names differ, so a reader that swapped
        // the near and the far side could not pass.
        Key k = ok(
            key::graph::Graph("n", "d", "t", Id::number(1), dir, "ft", Id::string("x")).encode());
        auto g = key::graph::Graph::decode(k);
        ASSERT_TRUE(g.has_value()) << g.error().message();
        EXPECT_EQ(g->dir, dir);
        EXPECT_EQ(g->foreign_table, "ft");
        EXPECT_EQ(show(id_bytes(g->id)), show(id_bytes(Id::number(1))));
        EXPECT_EQ(show(id_bytes(g->foreign_id)), show(id_bytes(Id::string("x"))));
        // Writing the edge again also covers the namespace, database and table, which are not
        // checked one by one here.
        EXPECT_EQ(show(ok(g->encode())), show(k));
    }
    // A reference key has a table name and a field name between its two ids, so the reader must
    // find the end of the first id by its kind alone before it can read either name.
    Key k = ok(key::ref::Ref("n", "d", "t", Id::number(1), "ft", "ff", Id::number(2)).encode());
    auto r = key::ref::Ref::decode(k);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->tb, "t");
    EXPECT_EQ(r->foreign_table, "ft");
    EXPECT_EQ(r->foreign_field, "ff");
    EXPECT_EQ(show(id_bytes(r->foreign_id)), show(id_bytes(Id::number(2))));
}

TEST(KeyDecode, ChangeFeedAndTimestampKeysGiveTheirFields) {
    // Ten different bytes, so a stamp that was shifted, reversed or cut short would not compare
    // equal.
    key::Versionstamp vs{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The decoded names point into these bytes, which must outlive them.
    Key cf_key = ok(key::change::Cf("n", "d", vs, "t").encode());
    auto cf = key::change::Cf::decode(cf_key);
    ASSERT_TRUE(cf.has_value()) << cf.error().message();
    EXPECT_EQ(cf->ns, "n");
    EXPECT_EQ(cf->db, "d");
    EXPECT_EQ(cf->vs, vs);
    EXPECT_EQ(cf->tb, "t");
    // The number is larger than 32 bits can hold, so a reader that dropped the upper half of the
    // eight bytes would return something else.
    Key ts_key = ok(key::database::Ts("n", "d", 1234567890123).encode());
    auto ts = key::database::Ts::decode(ts_key);
    ASSERT_TRUE(ts.has_value()) << ts.error().message();
    EXPECT_EQ(ts->ns, "n");
    EXPECT_EQ(ts->db, "d");
    EXPECT_EQ(ts->ts, 1234567890123u);
}

// Every kind reads back to a key of the same bytes.
template <typename K>
void expect_round_trip(const K& k) {
    // The bytes stay in a variable until the end because the decoded key may point into them when
    // it is encoded again. A failed ASSERT leaves this helper only, and the calling test goes on
    // to its next kind.
    Key bytes = ok(k.encode());
    auto back = K::decode(bytes);
    ASSERT_TRUE(back.has_value()) << show(bytes) << ": " << back.error().message();
    EXPECT_EQ(show(ok(back->encode())), show(bytes));
}

// The list runs from the root keys, two of which are built without any field, down to index keys.
// Large values such as 0xFFFFFFFF and a uuid of FF bytes check that numbers and uuids are read by
// their width and not up to some closing byte.
TEST(KeyDecode, EveryKindReadsBack) {
    sql::Uuid u = uuid_of(7), w = uuid_of(0xFF);
    expect_round_trip(key::StorageVersion());
    expect_round_trip(key::root::Nd(u));
    expect_round_trip(key::root::Ns({}, "ns"));
    expect_round_trip(key::root::Ni());
    expect_round_trip(key::root::Tl(1));
    expect_round_trip(key::node::Lq(key::node::Head(u), w));
    expect_round_trip(key::namespace_::Di(0xFFFFFFFF));
    expect_round_trip(key::namespace_::Gr(key::namespace_::Head("n"), "a", "g"));
    expect_round_trip(key::database::Tb({"n", "d"}, "t"));
    expect_round_trip(key::database::Ml("n", "d", "m", "v"));
    expect_round_trip(key::database::Vs("n", "d"));
    expect_round_trip(key::database::Ti(1, 2));
    expect_round_trip(key::table::Ix({"n", "d", "t"}, "i"));
    expect_round_trip(key::table::Lq({"n", "d", "t"}, u));
    expect_round_trip(key::index::Head("n", "d", "t", "i"));
    expect_round_trip(key::index::Ia(key::index::Head("n", "d", "t", "i"), 0xFFFFFFFE));
}

TEST(KeyDecode, MarkerBytesAreReadNotCompared) {
    Key k = ok(key::thing::Thing("n", "d", "t", Id::string("x")).encode());
    // Neither the names nor the string id contain an asterisk, so this loop changes markers and
    // nothing else. The leading slash is replaced separately below.
    for (uint8_t& b : k) {
        if (b == '*') b = 'X';
    }
    k[0] = '?';
    auto t = key::thing::decode(k);
    ASSERT_TRUE(t.has_value()) << t.error().message();
    EXPECT_EQ(t->ns, "n");
    EXPECT_EQ(t->tb, "t");
    // The decoded key reports the byte that was found, not the marker that belongs there. A caller
    // that needs to know which kind of key it has must therefore look at the marker itself.
    EXPECT_EQ(t->mark, 'X');
    EXPECT_EQ(show(id_bytes(t->id)), show(id_bytes(Id::string("x"))));
}

TEST(KeyDecode, BytesAfterTheLastFieldAreIgnored) {
    // The timestamp is complete before the two added bytes, and the reader stops after its last
    // field. A successful decode is therefore no proof that the key had exactly the right length.
    Key k = ok(key::database::Ts("n", "d", 5).encode()) + Key{0xDE, 0xAD};
    auto ts = key::database::Ts::decode(k);
    ASSERT_TRUE(ts.has_value());
    EXPECT_EQ(ts->ts, 5u);
}

// The decoder is held as a plain function pointer so that one table can mix several key types. The
// message is stored without the common prefix, which the loop adds.
struct Corrupt {
    const char* what;
    std::string (*decode)(const Key&);
    Key bytes;
    std::string message;
};

// Reduces any key type to the same signature for the table. A key that decodes without an error
// gives an empty string, which matches no expected message, so wrongly accepted bytes fail the
// test too.
template <typename K>
std::string decode_error(const Key& bytes) {
    auto r = K::decode(bytes);
    return r.has_value() ? "" : r.error().message();
}

TEST(KeyDecode, ShortAndCorruptKeysFailWithTheReadersMessage) {
    using Thing = key::thing::Thing;
    using Graph = key::graph::Graph;
    using Ts = key::database::Ts;
    using Cf = key::change::Cf;
    const Key record = ok(Thing("n", "d", "t", Id::number(1)).encode());
    // Everything in an edge key up to and including the first id. The cases append their own
    // direction, table and far id to it, which places the damage at a known field.
    const Key edge_head = text("/*n\0*d\0*t\0~"sv) + id_bytes(Id::number(1));
    const Key ts = ok(Ts("n", "d", 9).encode());
    const std::string eof = "Encountered unexpected EOF when deserializing UTF8";
    // The cut at 13 bytes falls inside the id: 11 bytes of names and markers, then two of the four
    // bytes of the kind. In the invalid name, C3 opens a two-byte character but 28 cannot continue
    // it. The change-feed cases give 9 of the 10 stamp bytes, and then all 10 with no table after
    // the marker.
    const std::vector<Corrupt> cases = {
        {"empty record key", decode_error<Thing>, {}, "failed to fill whole buffer"},
        {"record key cut after the namespace", decode_error<Thing>, text("/*n\0"sv),
         "failed to fill whole buffer"},
        {"record key cut inside a name", decode_error<Thing>, text("/*n\0*da"sv), eof},
        {"record key cut in the id's index", decode_error<Thing>,
         Key(record.begin(), record.begin() + 13), "failed to fill whole buffer"},
        {"record key cut in the id's number", decode_error<Thing>,
         Key(record.begin(), record.end() - 1), "failed to fill whole buffer"},
        {"record key with a name not UTF-8", decode_error<Thing>,
         text("/*n\0*\xC3\x28\0*t\0*"sv) + id_bytes(Id::number(1)),
         "Attempted to deserialize invalid UTF8"},
        {"record key with an id index of 7", decode_error<Thing>,
         text("/*n\0*d\0*t\0*"sv) + hex("00 00 00 07"),
         "invalid value: integer `7`, expected variant index 0 <= i < 7"},
        {"edge key with direction 3", decode_error<Graph>,
         edge_head + hex("00 00 00 03") + text("f\0"sv) + id_bytes(Id::number(2)),
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {"edge key cut in the direction", decode_error<Graph>, edge_head + hex("00 00"),
         "failed to fill whole buffer"},
        {"edge key without its foreign table's end", decode_error<Graph>,
         edge_head + hex("00 00 00 01") + text("f"), eof},
        {"edge key without its foreign id", decode_error<Graph>,
         edge_head + hex("00 00 00 01") + text("f\0"sv), "failed to fill whole buffer"},
        {"reference key without its foreign field", decode_error<key::ref::Ref>,
         text("/*n\0*d\0*t\0&"sv) + id_bytes(Id::number(1)) + text("f\0"sv), eof},
        {"timestamp key of seven bytes", decode_error<Ts>, Key(ts.begin(), ts.end() - 1),
         "failed to fill whole buffer"},
        {"change-feed key cut in the versionstamp", decode_error<Cf>,
         text("/*n\0*d\0#"sv) + Key(9, 0x01), "failed to fill whole buffer"},
        {"change-feed key without its table", decode_error<Cf>,
         text("/*n\0*d\0#"sv) + Key(10, 0x01) + text("*"), eof},
    };
    for (const Corrupt& c : cases)
        EXPECT_EQ(c.decode(c.bytes), "Key decoding error: " + c.message) << c.what;
}

// Record ids parsed from query text: their record keys read back as the same id, or are
// refused when the id holds an object key or list element that opens with the end byte (the
// reader would end the object or list there and give another id, or fail).
TEST(KeyDecode, RecordIdsFromQueryTextReadBackOrAreRefused) {
    // The refusal doubles as the switch between the two outcomes: a text means that encoding must
    // fail with it, and null means that the id must survive the trip.
    struct Case {
        const char* text;
        const char* refusal;  // null: reads back
    };
    // A large negative float can open with the end byte: -1e301 starts with FE, and flipping its
    // bits for ordering gives 01. As the first coordinate of the first point in a line it opens a
    // list element and is refused. As the second coordinate, or in a lone point, it is not at the
    // start of an element and passes. In the same way, a 01 at the end of an object key or in a
    // value does no harm.
    const Case cases[] = {
        {R"(t:{ "\u0001k": 1 })", "Key encoding error: map key begins with the end byte"},
        {"t:[{ type: 'LineString', coordinates: [[-1e301, 0], [1, 1]] }]",
         "Key encoding error: sequence element begins with the end byte"},
        {R"(t:{ "k\u0001": 1, "": "\u0001" })", nullptr},
        {"t:[{ type: 'LineString', coordinates: [[1e301, 0], [1, -1e301]] }]", nullptr},
        {"t:[{ type: 'Point', coordinates: [-1e301, 0] }]", nullptr},
    };
    for (const Case& c : cases) {
        auto thing = engine::syn::thing(c.text);
        ASSERT_TRUE(thing.has_value()) << c.text << ": " << thing.error().message();
        auto k = key::thing::Thing("ns", "db", thing->tb, thing->id).encode();
        // A refused id must fail while the key is being written, with an error of the encoding
        // kind, so that no ambiguous key is ever produced.
        if (c.refusal) {
            ASSERT_FALSE(k.has_value()) << c.text << " wrote " << show(*k);
            EXPECT_TRUE(k.error().is(engine::ErrorKind::Encode)) << c.text;
            EXPECT_EQ(k.error().message(), c.refusal) << c.text;
            continue;
        }
        ASSERT_TRUE(k.has_value()) << c.text << ": " << k.error().message();
        auto back = key::thing::decode(*k);
        ASSERT_TRUE(back.has_value()) << c.text << ": " << back.error().message();
        // The table name is copied into a string because the decoded one is a view of the key.
        // Both sides become values so that eq compares the table and the id together.
        const sql::Value read(sql::Thing{std::string(back->tb), back->id});
        EXPECT_TRUE(read.eq(sql::Value(thing->clone())))
            << c.text << " read back as " << read.to_string();
    }
}

TEST(KeyDecode, DirectionTwoIsBoth) {
    // The key is put together by hand, so the meaning of index 2 is checked without relying on the
    // encoder. A round trip alone would still pass if writer and reader had both changed the
    // number in the same way.
    Key k = text("/*n\0*d\0*t\0~"sv) + id_bytes(Id::number(1)) + hex("00 00 00 02") +
            text("f\0"sv) + id_bytes(Id::number(2));
    auto g = key::graph::Graph::decode(k);
    ASSERT_TRUE(g.has_value()) << g.error().message();
    EXPECT_EQ(g->dir, sql::Dir::Both);
}

}  // namespace
