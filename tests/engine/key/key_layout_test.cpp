// The exact bytes of every key kind, head and range end, and the refusal of names that hold
// 0x00 on every road into a key.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/key/change/cf.hpp"
#include "engine/key/database/ac.hpp"
#include "engine/key/database/ap.hpp"
#include "engine/key/database/az.hpp"
#include "engine/key/database/cg.hpp"
#include "engine/key/database/fc.hpp"
#include "engine/key/database/gr.hpp"
#include "engine/key/database/head.hpp"
#include "engine/key/database/ml.hpp"
#include "engine/key/database/pa.hpp"
#include "engine/key/database/tb.hpp"
#include "engine/key/database/ti.hpp"
#include "engine/key/database/ts.hpp"
#include "engine/key/database/us.hpp"
#include "engine/key/database/vs.hpp"
#include "engine/key/graph/graph.hpp"
#include "engine/key/index/head.hpp"
#include "engine/key/index/ia.hpp"
#include "engine/key/namespace/ac.hpp"
#include "engine/key/namespace/db.hpp"
#include "engine/key/namespace/di.hpp"
#include "engine/key/namespace/gr.hpp"
#include "engine/key/namespace/head.hpp"
#include "engine/key/namespace/us.hpp"
#include "engine/key/node/head.hpp"
#include "engine/key/node/lq.hpp"
#include "engine/key/ref/ref.hpp"
#include "engine/key/root/ac.hpp"
#include "engine/key/root/gr.hpp"
#include "engine/key/root/nd.hpp"
#include "engine/key/root/ni.hpp"
#include "engine/key/root/ns.hpp"
#include "engine/key/root/tl.hpp"
#include "engine/key/root/us.hpp"
#include "engine/key/root/version.hpp"
#include "engine/key/table/ev.hpp"
#include "engine/key/table/fd.hpp"
#include "engine/key/table/ft.hpp"
#include "engine/key/table/head.hpp"
#include "engine/key/table/ix.hpp"
#include "engine/key/table/lq.hpp"
#include "engine/key/thing/thing.hpp"
#include "key_test_util.hpp"

namespace {

namespace key = engine::key;
namespace sql = engine::sql;
using namespace keytest;
using namespace std::string_view_literals;

// One row of a layout table: a label for failure output, the result of an encoder call and the
// bytes it must give. The expected bytes are put together by hand from literals rather than by
// another encoder, so an encoder cannot agree with its own mistake. A refused encode is stored as
// an error here and reported only when the row is checked.
struct Layout {
    const char* what;
    engine::Result<Key> built;
    Key bytes;
};

// Checks the rows in order. An encode error ends the call at that row, while wrong bytes are
// reported and the loop goes on, so one run can list several layout mismatches but only the first
// refusal.
void expect_layouts(const std::vector<Layout>& cases) {
    for (const Layout& c : cases) {
        // ASSERT returns from this function on failure, so the dereference below is reached only
        // when the row holds a key. The error message is read only in the failing branch, where an
        // error exists.
        ASSERT_TRUE(c.built.has_value()) << c.what << ": " << c.built.error().message();
        EXPECT_EQ(show(*c.built), show(c.bytes)) << c.what;
    }
}

const Key N = text("/*n\0"sv);
const Key D = text("/*n\0*d\0"sv);
const Key T = text("/*n\0*d\0*t\0"sv);
const Key kFF16 = Key(16, 0xFF);
// Exclusive end of a group keyed by 16-byte ids. The id of sixteen 0xFF bytes is a proper prefix
// of this value and so sorts just below it. A lone 0xFF would not do: the id key starts with that
// byte and is longer, so it would fall past the end.
const Key kIdEnd = Key(16, 0xFF) + Key{0x00};
// The typed counterparts of D, T and N below the same names n, d and t. The tables pair an encoder
// given kDb, kTb or kNs with the matching byte constant, so a name changed on one side must be
// changed on the other.
const key::database::Head kDb("n", "d");
const key::table::Head kTb("n", "d", "t");
const key::namespace_::Head kNs("n");

TEST(KeyLayout, RecordKeyOfAStringId) {
    // This key is spelled in hex from the first byte, without T, so it also checks the shared head
    // constants. After the table head come 2A for the record group, 00 00 00 01 as the kind of a
    // string id, then 61 62 63 and the closing 00.
    expect_layouts(
        {{"record n/d/t:abc", key::thing::Thing("n", "d", "t", sql::Id::string("abc")).encode(),
          hex("2F 2A 6E 00 2A 64 00 2A 74 00 2A 00 00 00 01 61 62 63 00")}});
}

TEST(KeyLayout, HeadsOfEveryLevel) {
    sql::Uuid nd = uuid_of(0x11);
    // A name has no fixed length and so is closed by 0x00. The node head carries a 16-byte id
    // instead and needs no closing byte. The index head continues the table head with '+', the
    // index name and its 0x00.
    expect_layouts({
        {"node", key::node::encode(nd), text("/$") + Key(16, 0x11)},
        {"namespace", key::encode_ns_prefix("n"), N},
        {"database", key::database::encode("n", "d"), D},
        {"table", key::table::encode("n", "d", "t"), T},
        {"index", key::index::encode("n", "d", "t", "i"), T + text("+i\0"sv)},
    });
}

TEST(KeyLayout, IndexQueueEntriesSortByPosition) {
    // The position 0x0102 is 258 and fills four bytes with the high byte first: 00 00 01 02. It
    // has a fixed width, so nothing closes it.
    expect_layouts(
        {{"queue entry 258", key::index::Ia(key::index::Head("n", "d", "t", "i"), 0x0102).encode(),
          T + text("+i\0!ia"sv) + hex("00 00 01 02")}});
    // Positions are big-endian, so byte order is queue order, across byte boundaries too.
    const uint32_t positions[] = {0, 1, 255, 256, 65535, 65536, 0xFFFFFFFF};
    // Comparing neighbours is enough, since strict order carries along the list. The pairs 255,
    // 256 and 65535, 65536 are the telling ones: 00 00 00 FF sorts below 00 00 01 00, while low
    // byte first would give FF 00 00 00 above 00 01 00 00.
    for (size_t i = 1; i < std::size(positions); ++i) {
        EXPECT_LT(
            ok(key::index::Ia(key::index::Head("n", "d", "t", "i"), positions[i - 1]).encode()),
            ok(key::index::Ia(key::index::Head("n", "d", "t", "i"), positions[i]).encode()))
            << positions[i];
    }
}

TEST(KeyLayout, RootAndNodeKeys) {
    sql::Uuid nd = uuid_of(0x11), lq = uuid_of(0x22);
    // Named root definitions are "/!", a two-letter code, the name and 0x00; a grant starts with
    // "/&" instead and puts the access name before its code. The last two rows sit under "/+" and
    // use four-byte numbers in place of names: 00 00 00 07, then '*' and 01 02 03 04 for the
    // second, with the code "!di" or "!ti" at the end.
    expect_layouts({
        {"storage version", key::StorageVersion().encode(), text("!v")},
        {"node", key::root::Nd(nd).encode(), text("/!nd") + Key(16, 0x11)},
        {"namespace", key::root::Ns({}, "n").encode(), text("/!nsn\0"sv)},
        {"root user", key::root::Us({}, "u").encode(), text("/!usu\0"sv)},
        {"root access", key::root::Ac({}, "a").encode(), text("/!aca\0"sv)},
        {"namespace ids", key::root::Ni().encode(), text("/!ni")},
        {"task lease", key::root::Tl(key::root::Tl::kIndexCompaction).encode(),
         text("/!tl\0\x01"sv)},
        {"root grant", key::root::Gr({}, "a", "g").encode(), text("/&a\0!grg\0"sv)},
        {"node live query", key::node::Lq(key::node::Head(nd), lq).encode(),
         text("/$") + Key(16, 0x11) + text("!lq") + Key(16, 0x22)},
        {"database ids", key::namespace_::Di(7).encode(), hex("2F 2B 00 00 00 07 21 64 69")},
        {"table ids", key::database::Ti(7, 0x01020304).encode(),
         hex("2F 2B 00 00 00 07 2A 01 02 03 04 21 74 69")},
    });
    // Keys built from ids alone have a fixed size, which follows from their parts: 4 + 16 = 20 for
    // the node definition, 2 + 16 + 3 + 16 = 37 for the live query and 2 + 16 = 18 for the head.
    EXPECT_EQ(ok(key::root::Nd(nd).encode()).size(), 20u);
    EXPECT_EQ(ok(key::node::Lq(key::node::Head(nd), lq).encode()).size(), 37u);
    EXPECT_EQ(ok(key::node::encode(nd)).size(), 18u);
}

TEST(KeyLayout, CatalogueKeysOfNamespacesDatabasesAndTables) {
    sql::Uuid lq = uuid_of(0x33);
    // A versionstamp is ten raw bytes that go into the change feed key unchanged. The last two
    // differ, so a reversed or shortened copy would show up.
    key::Versionstamp vs{0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02};
    // Most rows are a head, '!' with a two-letter code, the name and 0x00. The code can differ
    // from the type name, as with Fc and "!fn". An API path keeps its slashes, colon and star,
    // because only 0x00 marks the end of a name. The model row splits its literal in two since
    // "\01" would be read as one octal escape instead of 0x00 followed by the digit 1. The
    // timestamp is eight big-endian bytes, and the versionstamp key ends at its code.
    expect_layouts({
        {"database", key::namespace_::Db(kNs, "x").encode(), N + text("!dbx\0"sv)},
        {"namespace user", key::namespace_::Us(kNs, "x").encode(), N + text("!usx\0"sv)},
        {"namespace access", key::namespace_::Ac(kNs, "x").encode(), N + text("!acx\0"sv)},
        {"namespace grant", key::namespace_::Gr(kNs, "a", "g").encode(), N + text("&a\0!grg\0"sv)},
        {"table", key::database::Tb(kDb, "x").encode(), D + text("!tbx\0"sv)},
        {"function", key::database::Fc(kDb, "x").encode(), D + text("!fnx\0"sv)},
        {"param", key::database::Pa(kDb, "x").encode(), D + text("!pax\0"sv)},
        {"database access", key::database::Ac(kDb, "x").encode(), D + text("!acx\0"sv)},
        {"api", key::database::Ap(kDb, "/users/:id/*rest").encode(),
         D + text("!ap/users/:id/*rest\0"sv)},
        {"analyzer", key::database::Az(kDb, "x").encode(), D + text("!azx\0"sv)},
        {"database user", key::database::Us(kDb, "x").encode(), D + text("!usx\0"sv)},
        {"graphql config", key::database::Cg(kDb, "graphql").encode(), D + text("!cggraphql\0"sv)},
        {"api config", key::database::Cg(kDb, "api").encode(), D + text("!cgapi\0"sv)},
        {"model", key::database::Ml("n", "d", "m", "1.0").encode(),
         D + text("!mlm\0"
                  "1.0\0"sv)},
        {"timestamp", key::database::Ts("n", "d", 0x0102).encode(),
         D + text("!ts") + hex("00 00 00 00 00 00 01 02")},
        {"versionstamp", key::database::Vs("n", "d").encode(), D + text("!vs")},
        {"database grant", key::database::Gr(kDb, "a", "g").encode(), D + text("&a\0!grg\0"sv)},
        {"change feed", key::change::Cf("n", "d", vs, "t").encode(),
         D + text("#") + hex("00 00 00 00 00 00 00 00 01 02") + text("*t\0"sv)},
        {"event", key::table::Ev(kTb, "x").encode(), T + text("!evx\0"sv)},
        {"field", key::table::Fd(kTb, "x").encode(), T + text("!fdx\0"sv)},
        {"view", key::table::Ft(kTb, "x").encode(), T + text("!ftx\0"sv)},
        {"index", key::table::Ix(kTb, "x").encode(), T + text("!ixx\0"sv)},
        {"table live query", key::table::Lq(kTb, lq).encode(), T + text("!lq") + Key(16, 0x33)},
    });
}

TEST(KeyLayout, EdgeAndReferenceKeys) {
    // A number id is a zero four-byte kind and eight big-endian bytes with the sign bit flipped,
    // so 1 becomes 80 00 00 00 00 00 00 01 and negative numbers sort below zero. The edge then
    // holds the direction, 00 00 00 01 for Out, the foreign table and the foreign id. A reference
    // has no direction and holds the foreign table and field, each closed by 0x00.
    expect_layouts({
        {"edge",
         key::graph::Graph("n", "d", "t", sql::Id::number(1), sql::Dir::Out, "f",
                           sql::Id::string("x"))
             .encode(),
         T + text("~") + hex("00 00 00 00 80 00 00 00 00 00 00 01 00 00 00 01") + text("f\0"sv) +
             hex("00 00 00 01 78 00")},
        {"reference",
         key::ref::Ref("n", "d", "t", sql::Id::number(1), "f", "g", sql::Id::string("x")).encode(),
         T + text("&") + hex("00 00 00 00 80 00 00 00 00 00 00 01") + text("f\0g\0"sv) +
             hex("00 00 00 01 78 00")},
    });
}

TEST(KeyLayout, RangeEnds) {
    sql::Uuid nd = uuid_of(0x11);
    sql::Id id = sql::Id::number(1);
    // The encoded form of the number id 1, kind included, which the edge and reference ranges
    // below place right after '~' or '&'.
    const Key I = hex("00 00 00 00 80 00 00 00 00 00 00 01");
    key::Versionstamp vs{0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    using key::database::Ts;
    using key::graph::Graph;
    using key::ref::Ref;
    // A range start appends 0x00 and an end appends 0xFF, a byte that UTF-8 text does not contain,
    // so the names of a group lie between them. Groups keyed by ids end in kIdEnd instead. The
    // direction rows fix the values 0 for In, 1 for Out and 2 for Both. The change feed start adds
    // no byte after the versionstamp, and its tail is a bare "*t\0" without a head, the part of a
    // feed key that follows the versionstamp.
    expect_layouts({
        {"nodes from", key::root::Nd::prefix(), text("/!nd\0"sv)},
        {"nodes to", key::root::Nd::suffix(), text("/!nd") + kIdEnd},
        {"namespaces from", key::root::Ns::prefix(), text("/!ns\0"sv)},
        {"namespaces to", key::root::Ns::suffix(), text("/!ns\xFF"sv)},
        {"root users to", key::root::Us::suffix(), text("/!us\xFF"sv)},
        {"root access from", key::root::Ac::prefix(), text("/!ac\0"sv)},
        {"root grants from", key::root::Gr::prefix("a"), text("/&a\0!gr\0"sv)},
        {"root grants to", key::root::Gr::suffix("a"), text("/&a\0!gr\xFF"sv)},
        {"node live queries from", key::node::Lq::prefix(key::node::Head(nd)),
         text("/$") + Key(16, 0x11) + text("!lq\0"sv)},
        {"node live queries to", key::node::Lq::suffix(key::node::Head(nd)),
         text("/$") + Key(16, 0x11) + text("!lq") + kIdEnd},
        {"databases from", key::namespace_::Db::prefix(kNs), N + text("!db\0"sv)},
        {"databases to", key::namespace_::Db::suffix(kNs), N + text("!db\xFF"sv)},
        {"namespace users to", key::namespace_::Us::suffix(kNs), N + text("!us\xFF"sv)},
        {"namespace access from", key::namespace_::Ac::prefix(kNs), N + text("!ac\0"sv)},
        {"namespace grants from", key::namespace_::Gr::prefix(kNs, "a"), N + text("&a\0!gr\0"sv)},
        {"namespace grants to", key::namespace_::Gr::suffix(kNs, "a"), N + text("&a\0!gr\xFF"sv)},
        {"tables from", key::database::Tb::prefix(kDb), D + text("!tb\0"sv)},
        {"tables to", key::database::Tb::suffix(kDb), D + text("!tb\xFF"sv)},
        {"functions from", key::database::Fc::prefix(kDb), D + text("!fn\0"sv)},
        {"params to", key::database::Pa::suffix(kDb), D + text("!pa\xFF"sv)},
        {"database access from", key::database::Ac::prefix(kDb), D + text("!ac\0"sv)},
        {"apis from", key::database::Ap::prefix(kDb), D + text("!ap\0"sv)},
        {"analyzers to", key::database::Az::suffix(kDb), D + text("!az\xFF"sv)},
        {"database users from", key::database::Us::prefix(kDb), D + text("!us\0"sv)},
        {"configs to", key::database::Cg::suffix(kDb), D + text("!cg\xFF"sv)},
        {"models from", key::database::Ml::prefix("n", "d"), D + text("!ml\0"sv)},
        {"models to", key::database::Ml::suffix("n", "d"), D + text("!ml\xFF"sv)},
        {"timestamps from", Ts::prefix("n", "d"), D + text("!ts\0"sv)},
        {"timestamps to", Ts::suffix("n", "d"), D + text("!ts\xFF"sv)},
        {"database grants from", key::database::Gr::prefix(kDb, "a"), D + text("&a\0!gr\0"sv)},
        {"change feed from", key::change::prefix_from("n", "d", vs),
         D + text("#") + hex("00 00 00 00 00 00 00 00 00 09")},
        {"change feed end", key::change::end("n", "d"), D + text("#\xFF"sv)},
        {"change feed tail", key::change::table_suffix("t"), text("*t\0"sv)},
        {"events from", key::table::Ev::prefix(kTb), T + text("!ev\0"sv)},
        {"fields to", key::table::Fd::suffix(kTb), T + text("!fd\xFF"sv)},
        {"views from", key::table::Ft::prefix(kTb), T + text("!ft\0"sv)},
        {"indexes to", key::table::Ix::suffix(kTb), T + text("!ix\xFF"sv)},
        {"table live queries from", key::table::Lq::prefix(kTb), T + text("!lq\0"sv)},
        {"table live queries to", key::table::Lq::suffix(kTb), T + text("!lq") + kIdEnd},
        {"records from", key::thing::prefix("n", "d", "t"), T + text("*\0"sv)},
        {"records to", key::thing::suffix("n", "d", "t"), T + text("*\xFF"sv)},
        {"edges of a record from", Graph::record_prefix("n", "d", "t", id),
         T + text("~") + I + Key{0x00}},
        {"edges of a record to", Graph::record_suffix("n", "d", "t", id),
         T + text("~") + I + Key{0xFF}},
        {"edges in a direction from", Graph::dir_prefix("n", "d", "t", id, sql::Dir::Both),
         T + text("~") + I + hex("00 00 00 02 00")},
        {"edges in a direction to", Graph::dir_suffix("n", "d", "t", id, sql::Dir::In),
         T + text("~") + I + hex("00 00 00 00 FF")},
        {"edges to a table from", Graph::table_prefix("n", "d", "t", id, sql::Dir::Out, "f"),
         T + text("~") + I + hex("00 00 00 01") + text("f\0\0"sv)},
        {"edges to a table to", Graph::table_suffix("n", "d", "t", id, sql::Dir::Out, "f"),
         T + text("~") + I + hex("00 00 00 01") + text("f\0\xFF"sv)},
        {"references from", Ref::record_prefix("n", "d", "t", id), T + text("&") + I + Key{0x00}},
        {"references to", Ref::record_suffix("n", "d", "t", id), T + text("&") + I + Key{0xFF}},
        {"references from a table from", Ref::table_prefix("n", "d", "t", id, "f"),
         T + text("&") + I + text("f\0\0"sv)},
        {"references from a table to", Ref::table_suffix("n", "d", "t", id, "f"),
         T + text("&") + I + text("f\0\xFF"sv)},
        {"references from a field from", Ref::field_prefix("n", "d", "t", id, "f", "g"),
         T + text("&") + I + text("f\0g\0\0"sv)},
        {"references from a field to", Ref::field_suffix("n", "d", "t", id, "f", "g"),
         T + text("&") + I + text("f\0g\0\xFF"sv)},
    });
    // The exclusive end is one byte longer than a node key: 4 + 16 + 1 = 21, the extra byte being
    // the 0x00 that keeps the id of sixteen 0xFF bytes inside.
    EXPECT_EQ(ok(key::root::Nd::suffix()).size(), 21u);
}

// Every road by which a name reaches a key refuses a name holding 0x00: it would end the name
// early and could forge a key of another range.
TEST(KeyNames, ANameHoldingNulIsRefusedEverywhere) {
    // The explicit length 3 keeps the 0x00 and the b. Built from the pointer alone the string
    // would be just "a", a valid name, and the rows below would encode without error.
    const std::string z = std::string("a\0b", 3);
    sql::Uuid u = uuid_of(1);
    sql::Id id = sql::Id::number(1);
    // Ten zero bytes are valid here, because the refusal concerns names and string ids, not
    // fixed-width fields. In the rows that use this value the bad name is therefore the only cause
    // of an error.
    key::Versionstamp vs{};
    using key::graph::Graph;
    using key::ref::Ref;
    // Each row puts z in one position and valid values in the others, so a refusal can only come
    // from that position. The heads and keys holding z are constructed without complaint; the
    // error appears in the Result of encode, prefix, suffix or a similar call. String record ids
    // count as names too, since they are also closed by 0x00.
    const std::vector<std::pair<const char*, engine::Result<Key>>> cases = {
        {"namespace head", key::encode_ns_prefix(z)},
        {"database head", key::database::encode("n", z)},
        {"table head", key::table::encode(z, "d", "t")},
        {"index head", key::index::encode("n", "d", "t", z)},
        {"root definition", key::root::Ns({}, z).encode()},
        {"root grant", key::root::Gr({}, "a", z).encode()},
        {"root grants", key::root::Gr::prefix(z)},
        {"namespace definition", key::namespace_::Db(key::namespace_::Head(z), "x").encode()},
        {"namespace definitions", key::namespace_::Us::suffix(key::namespace_::Head(z))},
        {"namespace grant", key::namespace_::Gr(kNs, z, "g").encode()},
        {"database definition", key::database::Tb(kDb, z).encode()},
        {"database definitions", key::database::Fc::prefix({"n", z})},
        {"model", key::database::Ml("n", "d", "m", z).encode()},
        {"models", key::database::Ml::prefix(z, "d")},
        {"timestamp", key::database::Ts("n", z, 1).encode()},
        {"timestamps", key::database::Ts::suffix(z, "d")},
        {"versionstamp", key::database::Vs(z, "d").encode()},
        {"database grants", key::database::Gr::suffix(kDb, z)},
        {"change feed", key::change::Cf("n", "d", vs, z).encode()},
        {"change feed from", key::change::prefix_from(z, "d", vs)},
        {"change feed end", key::change::end("n", z)},
        {"change feed tail", key::change::table_suffix(z)},
        {"table definition", key::table::Ix(kTb, z).encode()},
        {"table definitions", key::table::Ev::prefix({"n", "d", z})},
        {"table live query", key::table::Lq({z, "d", "t"}, u).encode()},
        {"record", key::thing::Thing("n", "d", z, id).encode()},
        {"record id", key::thing::Thing("n", "d", "t", sql::Id::string(z)).encode()},
        {"records", key::thing::prefix("n", z, "t")},
        {"edge", Graph("n", "d", "t", id, sql::Dir::In, z, id).encode()},
        {"edges to a table", Graph::table_suffix("n", "d", "t", id, sql::Dir::In, z)},
        {"edges of a record", Graph::record_prefix(z, "d", "t", id)},
        {"reference", Ref("n", "d", "t", id, "f", z, id).encode()},
        {"references from a field", Ref::field_prefix("n", "d", "t", id, "f", z)},
        {"references to a record", Ref::record_suffix("n", "d", "t", sql::Id::string(z))},
    };
    for (const auto& [what, r] : cases) {
        // The check must come before error() is read, because a result that holds a key has no
        // error to give. It also ends the test at the first name that was let through, naming the
        // row.
        ASSERT_FALSE(r.has_value()) << what;
        // The full message is compared, so a key refused for some other reason does not pass as a
        // refusal of the null byte. Rewording the encoder's error means changing this text as
        // well.
        EXPECT_EQ(r.error().message(),
                  "Key encoding error: to be serialized string contained a null byte")
            << what;
    }
}

}  // namespace
