// The edge stage on a real store: the four graph keys of a relation, the edge fields of its
// record, ENFORCED ends, and the documents it leaves alone.

#include "tests/engine/dbs/doc/doc_test_util.hpp"

namespace doc_test {
namespace {

using sql::Dir;

DocumentExtras relate(Thing in, Thing out) {
    return DocumentExtras{DocumentExtras::Relate{std::move(in), std::move(out), nullptr}};
}

// The keys of e:1 relating a:1 to b:2, as `edges_of({a:1, b:2, e:1})` lists them.
const std::vector<Edge> kFourKeys = {
    {"a:1", Dir::Out, "e:1"},
    {"b:2", Dir::In, "e:1"},
    {"e:1", Dir::In, "a:1"},
    {"e:1", Dir::Out, "b:2"},
};

class EdgeStageTest : public DocTest {};

TEST_F(EdgeStageTest, RelationsGetFourGraphKeysAndTheirEdgeFields) {
    Document doc = document(rid("e", 1), Value(), relate(rid("a", 1), rid("b", 2)));
    // What a data clause left in the reserved fields gives way to the relation's own.
    doc.current.doc.set(obj({{"__", Value(false)}, {"in", Value("x")}, {"note", Value(1)}}));
    ASSERT_OK(doc.write_edges(ctx, opt, table()));
    EXPECT_EQ(edges_of({rid("a", 1), rid("b", 2), rid("e", 1)}), kFourKeys);
    EXPECT_EQ(doc.current.value(), obj({{"__", Value(true)},
                                        {"in", Value(rid("a", 1))},
                                        {"note", Value(1)},
                                        {"out", Value(rid("b", 2))}}));
    EXPECT_TRUE(doc.stored.value().is_none());
    // Relating the same edge again leaves the same keys.
    ASSERT_OK(doc.write_edges(ctx, opt, table()));
    EXPECT_EQ(edges_of({rid("a", 1), rid("b", 2), rid("e", 1)}), kFourKeys);
}

// An edge from a record to itself keeps both of its own keys apart.
TEST_F(EdgeStageTest, SelfRelationsKeepBothDirections) {
    Document doc = document(rid("e", 1), Value(), relate(rid("a", 1), rid("a", 1)));
    ASSERT_OK(doc.write_edges(ctx, opt, table()));
    EXPECT_EQ(edges_of({rid("a", 1), rid("e", 1)}), (std::vector<Edge>{{"a:1", Dir::In, "e:1"},
                                                                       {"a:1", Dir::Out, "e:1"},
                                                                       {"e:1", Dir::In, "a:1"},
                                                                       {"e:1", Dir::Out, "a:1"}}));
}

TEST_F(EdgeStageTest, EnforcedRelationsNeedBothEnds) {
    struct Case {
        const char* what;
        bool enforced;
        bool in_stored;
        bool out_stored;
        const char* outcome;
    };
    const std::vector<Case> cases = {
        {"both missing", true, false, false, "The record 'a:1' does not exist"},
        {"out missing", true, true, false, "The record 'b:2' does not exist"},
        {"in missing", true, false, true, "The record 'a:1' does not exist"},
        {"both stored", true, true, true, "ok"},
        {"not enforced", false, false, false, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        if (c.in_stored) put_record(rid("a", 1), obj({}));
        if (c.out_stored) put_record(rid("b", 2), obj({}));
        Document doc = document(rid("e", 1), Value(), relate(rid("a", 1), rid("b", 2)));
        auto r = doc.write_edges(ctx, opt, table(relation(c.enforced)));
        EXPECT_EQ(describe(r), c.outcome);
        const bool ok = r.has_value();
        if (!ok) {
            EXPECT_EQ(r.error().kind(), ErrorKind::IdNotFound);
        }
        EXPECT_EQ(edges_of({rid("a", 1), rid("b", 2), rid("e", 1)}),
                  ok ? kFourKeys : std::vector<Edge>{});
        EXPECT_EQ(doc.current.value().is_none(), !ok);
    }
}

// Documents of a dropped table write no edge, even of an enforced relation whose ends are
// missing, but hold their ends as an inserted relation's do; documents that relate nothing are
// left as they are.
TEST_F(EdgeStageTest, NothingForDroppedTablesOrPlainRecords) {
    struct Case {
        const char* what;
        DocumentExtras extras;
        bool drop;
    };
    const std::vector<Case> cases = {
        {"dropped table", relate(rid("a", 1), rid("b", 2)), true},
        {"plain record", DocumentExtras{DocumentExtras::Normal{}}, false},
        {"inserted row",
         DocumentExtras{DocumentExtras::Insert{std::make_shared<const Value>(
             obj({{"in", Value(rid("a", 1))}, {"out", Value(rid("b", 2))}}))}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Document doc = document(rid("e", 1), Value(), c.extras);
        doc.current.doc.set(obj({{"note", Value(1)}}));
        ASSERT_OK(
            doc.write_edges(ctx, opt, table(c.drop ? relation(true) : sql::TableType{}, c.drop)));
        EXPECT_TRUE(edges_of({rid("a", 1), rid("b", 2), rid("e", 1)}).empty());
        EXPECT_EQ(doc.current.value(), c.drop ? obj({{"__", Value(true)},
                                                     {"in", Value(rid("a", 1))},
                                                     {"note", Value(1)},
                                                     {"out", Value(rid("b", 2))}})
                                              : obj({{"note", Value(1)}}));
    }
}

TEST_F(EdgeStageTest, NamespaceAndDatabaseMustBeSelected) {
    Document doc = document(rid("e", 1), Value(), relate(rid("a", 1), rid("b", 2)));
    sql::Options no_db;
    no_db.set_ns("n");
    EXPECT_EQ(describe(doc.write_edges(ctx, sql::Options(), table())),
              "Specify a namespace to use");
    EXPECT_EQ(describe(doc.write_edges(ctx, no_db, table())), "Specify a database to use");
    EXPECT_TRUE(edges_of({rid("a", 1), rid("b", 2), rid("e", 1)}).empty());
}

}  // namespace
}  // namespace doc_test
