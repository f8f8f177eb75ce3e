// The purge stage on a real store: a deleted edge record takes its four graph keys along, a
// deleted node the edge records attached to it; records that were never stored leave nothing
// to do.

#include "engine/key/ref/ref.hpp"
#include "tests/engine/dbs/doc/doc_test_util.hpp"

namespace doc_test {
namespace {

using sql::Dir;

Value edge_value(const Thing& id, Value meta, Value in, Value out) {
    return obj({{"__", std::move(meta)},
                {"id", Value(id)},
                {"in", std::move(in)},
                {"out", std::move(out)}});
}

class PurgeStageTest : public DocTest {
  protected:
    void SetUp() override {
        DocTest::SetUp();
        build_graph();
    }
    // a:1 -> e:1 -> b:1 and a:1 -> e:2 -> b:1, the records and their graph keys.
    void build_graph() {
        put_record(rid("a", 1), obj({}));
        put_record(rid("b", 1), obj({}));
        for (int64_t n : {1, 2}) relate(rid("e", n), rid("a", 1), rid("b", 1));
    }
    void relate(const Thing& e, const Thing& in, const Thing& out) {
        put_record(e, edge_value(e, Value(true), Value(in), Value(out)));
        put_edge(in, Dir::Out, e);
        put_edge(e, Dir::In, in);
        put_edge(e, Dir::Out, out);
        put_edge(out, Dir::In, e);
    }
    // The document of a DELETE of `id`: the stored value, and NONE after the change.
    Document deleted(const Thing& id) {
        Document doc = document(id, record(id));
        doc.current.doc.set(Value());
        return doc;
    }
    std::vector<Edge> all_edges() {
        return edges_of({rid("a", 1), rid("b", 1), rid("e", 1), rid("e", 2)});
    }
};

TEST_F(PurgeStageTest, EdgeRecordsLeaveWithTheirGraphKeys) {
    // A cached value goes with the record.
    tx->set_record_cache("n", "d", "e", Id::number(1), std::make_shared<const Value>(obj({})));
    Document doc = deleted(rid("e", 1));
    ASSERT_OK(doc.purge(ctx, opt));
    EXPECT_EQ(record(rid("e", 1)), Value());
    auto cached = tx->get_record("n", "d", "e", Id::number(1));
    ASSERT_TRUE(cached.has_value());
    EXPECT_TRUE((*cached)->is_none());
    // The ends and the other edge between them stay.
    EXPECT_EQ(record(rid("a", 1)), obj({}));
    EXPECT_EQ(record(rid("b", 1)), obj({}));
    EXPECT_EQ(record(rid("e", 2)),
              edge_value(rid("e", 2), Value(true), Value(rid("a", 1)), Value(rid("b", 1))));
    EXPECT_EQ(all_edges(), (std::vector<Edge>{{"a:1", Dir::Out, "e:2"},
                                              {"b:1", Dir::In, "e:2"},
                                              {"e:2", Dir::In, "a:1"},
                                              {"e:2", Dir::Out, "b:1"}}));
}

// Records the stage has nothing to remove for: unchanged ones (never stored: NONE before and
// after) and documents without a record id.
TEST_F(PurgeStageTest, NothingToRemove) {
    const auto before = all_edges();
    Document unchanged = document(rid("e", 1), Value());
    ASSERT_OK(unchanged.purge(ctx, opt));
    Document no_id = document(std::nullopt, record(rid("e", 1)));
    no_id.current.doc.set(Value());
    ASSERT_OK(no_id.purge(ctx, opt));
    EXPECT_EQ(record(rid("e", 1)),
              edge_value(rid("e", 1), Value(true), Value(rid("a", 1)), Value(rid("b", 1))));
    EXPECT_EQ(all_edges(), before);
}

TEST_F(PurgeStageTest, NamespaceAndDatabaseMustBeSelected) {
    Document doc = deleted(rid("e", 1));
    sql::Options no_db;
    no_db.set_ns("n");
    EXPECT_EQ(describe(doc.purge(ctx, sql::Options())), "Specify a namespace to use");
    EXPECT_EQ(describe(doc.purge(ctx, no_db)), "Specify a database to use");
    EXPECT_NE(record(rid("e", 1)), Value());
}

// A record with no graph keys of its own leaves alone; the graph around it stays.
TEST_F(PurgeStageTest, NodesWithoutEdgesLeaveAlone) {
    put_record(rid("c", 1), obj({{"n", Value(1)}}));
    const auto before = all_edges();
    Document doc = deleted(rid("c", 1));
    ASSERT_OK(doc.purge(ctx, opt));
    EXPECT_EQ(record(rid("c", 1)), Value());
    EXPECT_EQ(record(rid("a", 1)), obj({}));
    EXPECT_EQ(all_edges(), before);
}

// A node takes the edge records attached to it, in both directions, and with them their graph
// keys; a record whose edge fields are incomplete counts as a node.
TEST_F(PurgeStageTest, NodesTakeTheirAttachedEdges) {
    struct Case {
        const char* what;
        Thing deleted;
        Value stored;  // null: as stored
    };
    const std::vector<Case> cases = {
        {"out end", rid("a", 1), Value(sql::Null{})},
        {"in end", rid("b", 1), Value(sql::Null{})},
        {"edge without its marker", rid("e", 1),
         edge_value(rid("e", 1), Value(), Value(rid("a", 1)), Value(rid("b", 1)))},
        {"edge whose out is no record", rid("e", 1),
         edge_value(rid("e", 1), Value(true), Value(rid("a", 1)), Value("b:1"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        build_graph();
        Document doc = c.stored.is_null() ? deleted(c.deleted) : document(c.deleted, c.stored);
        doc.current.doc.set(Value());
        auto r = doc.purge(ctx, opt);
        EXPECT_EQ(record(c.deleted), Value());
        ASSERT_TRUE((r).has_value()) << describe(r);
        ASSERT_OK(r);
        if (c.deleted.tb == "e") {
            // Its DELETE went through its graph keys to its ends.
            EXPECT_EQ(record(rid("a", 1)), Value());
            EXPECT_EQ(record(rid("b", 1)), Value());
        } else {
            EXPECT_EQ(record(rid("e", 1)), Value());
            EXPECT_EQ(record(rid("e", 2)), Value());
            EXPECT_EQ(record(c.deleted.tb == "a" ? rid("b", 1) : rid("a", 1)), obj({}));
            EXPECT_EQ(all_edges(), std::vector<Edge>{});
        }
    }
}

// Without the record-references capability, reference keys are neither read nor removed.
TEST_F(PurgeStageTest, ReferenceKeysStayWithoutTheCapability) {
    const auto ref = kvs::to_key(
        key::ref::Ref("n", "d", "e", Id::number(1), "c", "link", Id::number(9)).encode().value());
    ASSERT_OK(tx->set(ref, std::string()));
    Document doc = deleted(rid("e", 1));
    ASSERT_OK(doc.purge(ctx, opt));
    auto kept = tx->get(ref);
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->has_value());
}

}  // namespace
}  // namespace doc_test
