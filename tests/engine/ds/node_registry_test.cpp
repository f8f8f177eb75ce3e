// Node registration, heartbeat refresh, expiry and removal with the live queries of a node.

#include "ds_test_util.hpp"
#include "engine/sys/information.hpp"

namespace ds_test {
namespace {

using engine::revision::Live;

TEST(NodeRecord, StoredForm) {
    // 1000 is 0x03e8, so the heartbeat ends in the bytes e8 03, low byte first. The last byte is
    // the archived flag; it needs an explicit length of 1, since a string built from a bare "\0"
    // would be empty.
    const Node n{uuid(1), Timestamp{1000}, false};
    std::string want = std::string("\x02", 1) + std::string(15, '\0') + "\x01" +
                       "\x01\xfb\xe8\x03" + std::string("\0", 1);
    EXPECT_EQ(stored(n), want);
    EXPECT_EQ(bytes(engine::key::root::Nd(n.id).encode().value()),
              "/!nd" + std::string(15, '\0') + "\x01");
}

class NodeRegistryTest : public DsTest {};

TEST_F(NodeRegistryTest, InsertRefusesAnyExistingRecord) {
    auto nodes = registry();
    const Uuid id = uuid(1);
    ASSERT_OK(nodes.insert_node(id));
    EXPECT_EQ(node(id), (Node{id, Timestamp{now_}, false}));
    // The figures are sampled with the registration.
    EXPECT_GT(engine::sys::information().available_parallelism, 0u);
    EXPECT_EQ(engine::sys::information().threads, 0u);

    // An archived record blocks the insert just as an active one does. The planted heartbeat of 5
    // differs from the clock, so a refused insert that still wrote would show up in the
    // comparison.
    for (bool archived : {false, true}) {
        put_node(Node{id, Timestamp{5}, archived});
        now_ += 10;
        auto r = nodes.insert_node(id);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "The node '" + id.to_string() + "' already exists");
        EXPECT_EQ(node(id), (Node{id, Timestamp{5}, archived}));  // unchanged
    }
}

TEST_F(NodeRegistryTest, UpdateWritesAnActiveRecord) {
    auto nodes = registry();
    const Uuid id = uuid(2);
    ASSERT_OK(nodes.update_node(id));  // no record yet
    EXPECT_EQ(node(id), (Node{id, Timestamp{now_}, false}));
    // An update revives an archived node: heartbeat 7 and the archived flag are both replaced, not
    // merged. The clock moves after the registry was made, so the time has to be read at each
    // call.
    put_node(Node{id, Timestamp{7}, true});
    now_ += 500;
    ASSERT_OK(nodes.update_node(id));
    EXPECT_EQ(node(id), (Node{id, Timestamp{now_}, false}));
}

TEST_F(NodeRegistryTest, DeleteArchivesKeepingTheHeartbeat) {
    auto nodes = registry();
    const Uuid id = uuid(3);
    auto missing = nodes.delete_node(id);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "The node '" + id.to_string() + "' does not exist");
    // The failed delete must not leave an archived record behind for an id that was never
    // registered.
    EXPECT_TRUE(all_keys().empty());

    ASSERT_OK(nodes.insert_node(id));
    // Taken before the clock moves on 99 seconds, because archiving sets the flag only and must
    // not refresh the heartbeat.
    const uint64_t registered = now_;
    now_ += 99'000;
    ASSERT_OK(nodes.delete_node(id));
    EXPECT_EQ(node(id), (Node{id, Timestamp{registered}, true}));
}

TEST_F(NodeRegistryTest, ExpireArchivesOnlyHeartbeatsOlderThanThirtySeconds) {
    auto nodes = registry();
    struct Case {
        uint8_t id;
        uint64_t age_ms;
        bool archived_before, archived_after;
    };
    // The limit itself still counts as alive: an age of 30'000 ms stays active and 30'001 is
    // archived. The ages are subtracted unsigned, so now_ has to be at least 900'000 or the
    // timestamps would wrap.
    const Case cases[] = {
        {1, 0, false, false},      {2, 30'000, false, false}, {3, 30'001, false, true},
        {4, 900'000, false, true}, {5, 900'000, true, true},
    };
    for (const auto& c : cases)
        put_node(Node{uuid(c.id), Timestamp{now_ - c.age_ms}, c.archived_before});
    ASSERT_OK(nodes.expire_nodes());
    for (const auto& c : cases) {
        // The cast prints the id as a number; a uint8_t would be streamed as a character.
        SCOPED_TRACE(int(c.id));
        EXPECT_EQ(node(uuid(c.id)),
                  (Node{uuid(c.id), Timestamp{now_ - c.age_ms}, c.archived_after}));
    }
}

TEST_F(NodeRegistryTest, EmptyRegistryWritesNothing) {
    auto nodes = registry();
    ASSERT_OK(nodes.expire_nodes());
    ASSERT_OK(nodes.remove_nodes());
    EXPECT_TRUE(all_keys().empty());
}

TEST_F(NodeRegistryTest, RemoveDeletesArchivedNodesWithTheirLiveQueries) {
    auto nodes = registry();
    const Uuid gone = uuid(1), live = uuid(2);
    put_node(Node{gone, Timestamp{1}, true});
    put_node(Node{live, Timestamp{now_}, false});

    // More live queries than one batch holds, on two tables.
    const size_t count = engine::cnf::NORMAL_FETCH_SIZE() * 2 + 3;
    // The count forces several rounds with a partial last one: a fetch size of 10 would give 23
    // queries, read as 10, 10 and 3.
    std::vector<KeyVal> kvs;
    std::vector<std::string> removed;
    for (size_t i = 0; i < count; ++i) {
        Uuid lq = Uuid::new_v4();
        std::string tb = i % 2 ? "a" : "b";
        auto [node_side, table_side] = live_keys(gone, lq, tb);
        kvs.emplace_back(node_side, stored(Live{"ns", "db", tb}));
        // Some table-side records are already gone: clearing them is no error.
        if (i % 7 != 0) kvs.emplace_back(table_side, "lv");
        // Both keys are listed even where the table side was never stored (i = 0, 7, 14 and so
        // on), so the final check covers every pair.
        removed.push_back(node_side);
        removed.push_back(table_side);
    }
    // A live query of the active node stays, on both sides.
    auto kept = live_keys(live, uuid(9), "a");
    // It shares table "a" with half of the removed queries, so clearing by table instead of by
    // node would be caught here.
    kvs.emplace_back(kept.first, stored(Live{"ns", "db", "a"}));
    kvs.emplace_back(kept.second, "lv");
    load(kvs);

    ASSERT_OK(nodes.remove_nodes());
    EXPECT_FALSE(node(gone));
    EXPECT_TRUE(node(live));
    // ASSERT stops at the first leftover key instead of reporting each of a long list.
    for (const auto& k : removed) ASSERT_FALSE(committed(k)) << "left behind";
    EXPECT_TRUE(committed(kept.first));
    EXPECT_TRUE(committed(kept.second));
}

TEST_F(NodeRegistryTest, OldRecordReadsArchivedAndIsRemoved) {
    auto nodes = registry();
    const Uuid id = uuid(4);
    // Revision 1: the id as text, then the heartbeat.
    std::string name = id.to_string();
    // The id's text is 36 characters, so its length fits the single byte put before it. This form
    // holds no archived flag.
    std::string old = std::string("\x01", 1) + static_cast<char>(name.size()) + name + "\x01\x05";
    load({{bytes(engine::key::root::Nd(id).encode().value()), old}});
    // Reading the old form yields archived = true, which is why remove_nodes takes the record
    // below without expire_nodes having run.
    EXPECT_EQ(node(id), (Node{id, Timestamp{5}, true}));
    ASSERT_OK(nodes.remove_nodes());
    EXPECT_TRUE(all_keys().empty());
}

TEST_F(NodeRegistryTest, CorruptLiveRecordKeepsTheNode) {
    auto nodes = registry();
    const Uuid id = uuid(5);
    put_node(Node{id, Timestamp{1}, true});
    auto [node_side, table_side] = live_keys(id, uuid(6), "a");
    // Only the node-side value is unreadable. The escape ends at 'j', which is no hex digit, so
    // the value is byte 7 followed by "junk".
    load({{node_side, "\x07junk"}, {table_side, "lv"}});
    auto r = nodes.remove_nodes();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(engine::ErrorKind::Revision)) << r.error().message();
    // The node's transaction was abandoned: everything is still there.
    EXPECT_TRUE(node(id));
    // Node record and live query keys go together or not at all, so a later removal can still find
    // the queries through their node.
    EXPECT_TRUE(committed(node_side));
    EXPECT_TRUE(committed(table_side));
}

}  // namespace
}  // namespace ds_test
