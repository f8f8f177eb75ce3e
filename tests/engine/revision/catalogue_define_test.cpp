// Stored forms of the catalogue: node, heartbeat and live-query records, and the namespace,
// database, table, field, event, param and function definitions, each read from every revision
// into the current shape.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "catalogue_test_util.hpp"
#include "engine/revision/catalogue_records.hpp"

namespace catalogue_define_test {

using namespace cattest;
using sql::Value;

Buffer uuid_bytes(int first) {
    Buffer out;
    for (int i = 0; i < 16; ++i) out.push_back(static_cast<uint8_t>(first + i));
    return out;
}

sql::Uuid uuid_of(int first) {
    sql::Uuid u;
    for (int i = 0; i < 16; ++i) u.bytes[i] = static_cast<uint8_t>(first + i);
    return u;
}

const std::string bad_bool = "Tried to deserialize a boolean value with an invalid byte value.";

// ---- Records --------------------------------------------------------------------------------

TEST(NodeRecord, CurrentAndOlderRevision) {
    rev::Node node{uuid_of(1), rev::Timestamp{1000}, false};
    Buffer current = cat({bytes({2}), uuid_bytes(1), bytes({1, 251, 0xE8, 0x03, 0})});
    EXPECT_EQ(*rev::to_bytes(node), current);
    EXPECT_EQ(*rev::from_bytes<rev::Node>(current), node);

    std::string text = uuid_of(1).to_string();
    Buffer old = cat({bytes({1, static_cast<int>(text.size())}), Buffer(text.begin(), text.end()),
                      bytes({1, 7})});
    rev::Node converted = *rev::from_bytes<rev::Node>(old);
    EXPECT_EQ(converted, (rev::Node{uuid_of(1), rev::Timestamp{7}, true}));

    EXPECT_EQ(failure(rev::from_bytes<rev::Node>(bytes({1, 2, 'n', 'o', 1, 7}))),
              de + "invalid node name: not a UUID");
    EXPECT_EQ(failure(rev::from_bytes<rev::Node>(cat({bytes({2}), Buffer(15, 0)}))), io);
    EXPECT_EQ(
        failure(rev::from_bytes<rev::Node>(cat({bytes({2}), uuid_bytes(0), bytes({1, 0, 2})}))),
        bad_bool);
    auto refused = rev::from_bytes<rev::Node>(bytes({3}));
    EXPECT_EQ(failure(refused), de + "Invalid revision `3` for type `Node`");
    EXPECT_EQ(refused.error().message(),
              "Versioned error: A deserialization error occured: Invalid revision `3` for type "
              "`Node`");
    EXPECT_EQ(
        failure(rev::from_bytes<rev::Node>(cat({bytes({2}), uuid_bytes(0), bytes({2, 0, 0})}))),
        de + "Invalid revision `2` for type `Timestamp`");
}

TEST(LiveRecord, ThreeNamesAndAShortOne) {
    rev::Live live{"n", "d", "t"};
    EXPECT_EQ(*rev::to_bytes(live), bytes({1, 1, 'n', 1, 'd', 1, 't'}));
    EXPECT_EQ(*rev::from_bytes<rev::Live>(bytes({1, 1, 'n', 1, 'd', 1, 't', 9})), live);
    EXPECT_EQ(failure(rev::from_bytes<rev::Live>(bytes({1, 1, 'n', 1, 'd', 2, 't'}))), io);
    EXPECT_EQ(failure(rev::from_bytes<rev::Live>(bytes({2}))),
              de + "Invalid revision `2` for type `Live`");
}

// ---- Namespaces and databases ---------------------------------------------------------------

TEST(NamespaceDefinition, GoldenBytesAndOlderRevisions) {
    sql::DefineNamespaceStatement ns;
    ns.name = "test";
    Buffer golden = cat({bytes({3, 0}), ident("test"), bytes({0, 0, 0})});
    EXPECT_EQ(golden.size(), 11u);
    EXPECT_EQ(*rev::to_bytes(ns), golden);
    ns.id = 300;
    Buffer with_id = *rev::to_bytes(ns);
    EXPECT_EQ(Buffer(with_id.begin(), with_id.begin() + 5), bytes({3, 1, 251, 44, 1}));

    auto v1 = *rev::from_bytes<sql::DefineNamespaceStatement>(
        cat({bytes({1, 1, 7}), ident("a"), bytes({1}), ident("c")}));
    EXPECT_EQ(v1.id, 7u);
    EXPECT_EQ(v1.comment, std::optional<std::string>("c"));
    EXPECT_FALSE(v1.if_not_exists);
    EXPECT_FALSE(v1.overwrite);
    auto v2 = *rev::from_bytes<sql::DefineNamespaceStatement>(
        cat({bytes({2, 0}), ident("a"), bytes({0, 1})}));
    EXPECT_TRUE(v2.if_not_exists);
    EXPECT_FALSE(v2.overwrite);
    EXPECT_EQ(failure(rev::from_bytes<sql::DefineNamespaceStatement>(bytes({4}))),
              de + "Invalid revision `4` for type `DefineNamespaceStatement`");
    EXPECT_EQ(
        failure(rev::from_bytes<sql::DefineNamespaceStatement>(cat({bytes({3, 0}), bytes({2})}))),
        de + "Invalid revision `2` for type `Ident`");
}

TEST(DatabaseDefinition, ChangeFeedInEveryRevision) {
    sql::DefineDatabaseStatement db;
    db.id = 1;
    db.name = "d";
    db.comment = "c";
    db.changefeed = sql::ChangeFeed{sql::Duration{60, 0}, true};
    db.overwrite = true;
    EXPECT_TRUE(*rev::from_bytes<sql::DefineDatabaseStatement>(*rev::to_bytes(db)) == db);

    auto v1 = *rev::from_bytes<sql::DefineDatabaseStatement>(
        cat({bytes({1, 0}), ident("d"), bytes({0, 1, 1, 60, 0})}));
    EXPECT_TRUE(v1.changefeed == (sql::ChangeFeed{sql::Duration{60, 0}, false}));
    EXPECT_FALSE(v1.if_not_exists);
    auto v2 = *rev::from_bytes<sql::DefineDatabaseStatement>(
        cat({bytes({2, 0}), ident("d"), bytes({0, 0, 1})}));
    EXPECT_TRUE(v2.if_not_exists);
    EXPECT_FALSE(v2.overwrite);
    EXPECT_EQ(failure(rev::from_bytes<sql::DefineDatabaseStatement>(bytes({4}))),
              de + "Invalid revision `4` for type `DefineDatabaseStatement`");
}

// ---- Tables ---------------------------------------------------------------------------------

// Fields 1 to 8 of a table "t" with no id, view, change feed or comment, all permissions NONE.
Buffer table_head(int revision) {
    return cat(
        {bytes({revision, 0}), ident("t"), bytes({0, 0, 0}), permissions_bytes(0), bytes({0, 0})});
}

sql::DefineTableStatement plain_table() {
    sql::DefineTableStatement tb;
    tb.name = "t";
    return tb;
}

TEST(TableDefinition, CurrentRevisionGoldenAndRoundTrip) {
    Buffer golden = cat({table_head(6), bytes({0, 1, 0, 0}), Buffer(64, 0)});
    EXPECT_EQ(*rev::to_bytes(plain_table()), golden);

    sql::DefineTableStatement tb = plain_table();
    tb.id = 4294967295u;
    tb.drop = true;
    tb.full = true;
    tb.view = sql::View{sql::Fields{{sql::Field{sql::Field::All{}}}, false},
                        sql::Tables{{sql::Table{"a"}, sql::Table{"b"}}}, sql::Cond{Value(true)},
                        sql::Groups{}};
    tb.permissions = all_permissions(sql::Permission{sql::Permission::Full{}});
    tb.permissions.delete_ = sql::Permission{sql::Permission::Specific{Value(false)}};
    tb.changefeed = sql::ChangeFeed{sql::Duration{1, 2}, true};
    tb.comment = "c";
    tb.if_not_exists = true;
    tb.kind = sql::TableType{sql::Relation{sql::Kind{sql::Kind::Any{}}, std::nullopt, true}};
    tb.overwrite = true;
    tb.cache_fields_ts = uuid_of(1);
    tb.cache_events_ts = uuid_of(2);
    tb.cache_tables_ts = uuid_of(3);
    tb.cache_indexes_ts = uuid_of(4);
    Buffer out = *rev::to_bytes(tb);
    // The stamps close the record, raw.
    EXPECT_EQ(Buffer(out.end() - 16, out.end()), uuid_bytes(4));
    EXPECT_TRUE(*rev::from_bytes<sql::DefineTableStatement>(out) == tb);
}

TEST(TableDefinition, OlderRevisionsGetDefaults) {
    sql::TableType relation{sql::Relation{}};
    struct Case {
        const char* what;
        Buffer in;
        bool if_not_exists;
        sql::TableType kind;
        bool overwrite;
    };
    const Case cases[] = {
        {"revision 1", table_head(1), false, {}, false},
        {"revision 2", cat({table_head(2), bytes({1})}), true, {}, false},
        {"revision 3 keeps a relation", cat({table_head(3), bytes({1, 1, 2, 1, 0, 0})}), true,
         relation, false},
        {"revision 4", cat({table_head(4), bytes({0, 1, 1, 1})}), false,
         sql::TableType{sql::TableType::Normal{}}, true},
    };
    for (const Case& c : cases) {
        auto got = rev::from_bytes<sql::DefineTableStatement>(c.in);
        ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().message();
        EXPECT_EQ(got->if_not_exists, c.if_not_exists) << c.what;
        EXPECT_TRUE(got->kind == c.kind) << c.what;
        EXPECT_EQ(got->overwrite, c.overwrite) << c.what;
        EXPECT_EQ(got->cache_fields_ts, sql::Uuid::nil()) << c.what;
        EXPECT_EQ(got->cache_indexes_ts, sql::Uuid::nil()) << c.what;
        EXPECT_EQ(got->name, "t") << c.what;
    }
}

TEST(TableDefinition, RevisionFiveHadAFifthStamp) {
    Buffer in = cat({table_head(5), bytes({0, 1, 0, 0}), uuid_bytes(1), uuid_bytes(2),
                     uuid_bytes(3), uuid_bytes(4), uuid_bytes(5), bytes({0x42})});
    sql::DefineTableStatement tb = read_ok<sql::DefineTableStatement>(in, 1);
    EXPECT_EQ(tb.cache_fields_ts, uuid_of(1));
    EXPECT_EQ(tb.cache_events_ts, uuid_of(2));
    EXPECT_EQ(tb.cache_tables_ts, uuid_of(3));
    EXPECT_EQ(tb.cache_indexes_ts, uuid_of(4));

    Buffer cut(in.begin(), in.end() - 2);
    EXPECT_EQ(failure(rev::from_bytes<sql::DefineTableStatement>(cut)), io);
}

TEST(TableDefinition, Failures) {
    Buffer head = table_head(6);
    struct Case {
        const char* what;
        Buffer in;
        std::string want;
    };
    const Case cases[] = {
        {"revision 0", bytes({0}), de + "Invalid revision `0` for type `DefineTableStatement`"},
        {"revision 7", bytes({7}), de + "Invalid revision `7` for type `DefineTableStatement`"},
        {"drop byte 2", cat({bytes({6, 0}), ident("t"), bytes({2})}), bad_bool},
        {"id beyond 32 bits", bytes({6, 1, 253, 0, 0, 0, 0, 1, 0, 0, 0}),
         "Encountered integer which doesn't fit the target integer type during "
         "deserialization."},
        {"view tag 2", cat({bytes({6, 0}), ident("t"), bytes({0, 0, 2})}),
         de + "Invalid option value 2"},
        {"view revision 2", cat({bytes({6, 0}), ident("t"), bytes({0, 0, 1, 2})}),
         de + "Invalid revision `2` for type `View`"},
        {"cut inside the last stamp", cat({head, bytes({0, 1, 0, 0}), Buffer(63, 0)}), io},
        {"empty", Buffer{}, io},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(rev::from_bytes<sql::DefineTableStatement>(c.in)), c.want) << c.what;
    auto id = rev::from_bytes<sql::DefineTableStatement>(
        cat({bytes({6, 1, 252, 0xFF, 0xFF, 0xFF, 0xFF}), Buffer(head.begin() + 2, head.end()),
             bytes({0, 1, 0, 0}), Buffer(64, 0)}));
    ASSERT_TRUE(id.has_value()) << id.error().message();
    EXPECT_EQ(id->id, 4294967295u);
}


TEST(TableDefinition, EveryPrefixOfAFullRecordFails) {
    sql::DefineTableStatement tb = plain_table();
    tb.id = 9;
    tb.view =
        sql::View{sql::Fields{{sql::Field{sql::Field::Single{Value(1), field_idiom("x")}}}, true},
                  sql::Tables{{sql::Table{"a"}}}, sql::Cond{Value(true)},
                  sql::Groups{{sql::Group{field_idiom("g")}}}};
    tb.changefeed = sql::ChangeFeed{sql::Duration{70000, 3}, true};
    tb.comment = "c";
    tb.kind = sql::TableType{
        sql::Relation{sql::Kind{sql::Kind::Any{}}, sql::Kind{sql::Kind::Int{}}, false}};
    every_prefix_fails<sql::DefineTableStatement>(*rev::to_bytes(tb));
}

TEST(ViewForm, SourceTablesMayBeEmpty) {
    sql::View view = read_ok<sql::View>(bytes({1, 1, 0, 0, 1, 0, 0, 0}));
    EXPECT_TRUE(view.what.items.empty());
    EXPECT_FALSE(view.cond.has_value());
    EXPECT_EQ(failure(rev::from_bytes<sql::View>(bytes({1, 1, 0, 0, 2}))),
              de + "Invalid revision `2` for type `Tables`");
}

// ---- Fields ---------------------------------------------------------------------------------

// A field "a" of table "t": every option absent, all permissions FULL, `readonly` from
// revision 2.
Buffer field_head(int revision) {
    Buffer out = cat({bytes({revision}), field_idiom_bytes("a"), ident("t"), bytes({0, 0})});
    if (revision >= 2) out.push_back(1);
    return cat({out, bytes({0, 0, 0}), permissions_bytes(1), bytes({0})});
}

TEST(FieldDefinition, EveryRevisionReadsIntoTheCurrentShape) {
    struct Case {
        const char* what;
        Buffer in;
        bool readonly, if_not_exists, overwrite, reference, default_always;
        sql::AuthLimit auth_limit;
    };
    sql::AuthLimit stored{sql::Level{sql::Level::No{}}, std::nullopt};
    const Case cases[] = {
        {"revision 1", field_head(1), false, false, false, false, false, least_rights()},
        {"revision 2 reads readonly after kind", field_head(2), true, false, false, false, false,
         least_rights()},
        {"revision 4", cat({field_head(4), bytes({1, 1})}), true, true, true, false, false,
         least_rights()},
        {"revision 5 without reference", cat({field_head(5), bytes({0, 0, 0})}), true, false, false,
         false, false, least_rights()},
        {"revision 6", cat({field_head(6), bytes({0, 0, 1, 1, 1, 1, 1})}), true, false, false, true,
         true, least_rights()},
        {"revision 7 keeps the limit", cat({field_head(7), bytes({0, 0, 0, 0, 1, 1, 0, 0})}), true,
         false, false, false, false, stored},
    };
    for (const Case& c : cases) {
        auto got = rev::from_bytes<sql::DefineFieldStatement>(c.in);
        ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().message();
        EXPECT_TRUE(got->name == field_idiom("a")) << c.what;
        EXPECT_EQ(got->what, "t") << c.what;
        EXPECT_EQ(got->readonly, c.readonly) << c.what;
        EXPECT_EQ(got->if_not_exists, c.if_not_exists) << c.what;
        EXPECT_EQ(got->overwrite, c.overwrite) << c.what;
        EXPECT_EQ(got->reference.has_value(), c.reference) << c.what;
        EXPECT_EQ(got->default_always, c.default_always) << c.what;
        EXPECT_TRUE(got->auth_limit == c.auth_limit) << c.what;
        EXPECT_TRUE(got->permissions == all_permissions(sql::Permission{sql::Permission::Full{}}))
            << c.what;
    }
    EXPECT_EQ(failure(rev::from_bytes<sql::DefineFieldStatement>(bytes({8}))),
              de + "Invalid revision `8` for type `DefineFieldStatement`");
}

TEST(FieldDefinition, CurrentRevisionRoundTripsWithAReference) {
    sql::DefineFieldStatement fd;
    fd.name = field_idiom("a");
    fd.what = "t";
    fd.kind = sql::Kind{sql::Kind::String{}};
    fd.value = Value(1);
    fd.default_ = Value(true);
    fd.reference = sql::Reference{
        sql::ReferenceDeleteStrategy{sql::ReferenceDeleteStrategy::Custom{Value(false)}}};
    fd.auth_limit = root_owner();
    Buffer out = *rev::to_bytes(fd);
    EXPECT_TRUE(*rev::from_bytes<sql::DefineFieldStatement>(out) == fd);
    // reference present, Reference revision 1, strategy revision 1, Custom, the value false,
    // then default_always and the limit.
    Buffer tail = cat({bytes({1, 1, 1, 4, 2, 2, 0, 0}), *rev::to_bytes(root_owner())});
    EXPECT_EQ(Buffer(out.end() - static_cast<std::ptrdiff_t>(tail.size()), out.end()), tail);

    EXPECT_EQ(failure(rev::from_bytes<sql::ReferenceDeleteStrategy>(bytes({1, 5}))),
              de + "Invalid discriminant `5` for enum `ReferenceDeleteStrategy` revision `1`");
    EXPECT_EQ(failure(rev::from_bytes<sql::Reference>(bytes({2}))),
              de + "Invalid revision `2` for type `Reference`");
}

// ---- Events, params, functions --------------------------------------------------------------

TEST(EventDefinition, RevisionsAndDefaults) {
    Buffer v1 = cat({bytes({1}), ident("e"), ident("t"), bytes({2, 2, 1, 1, 0, 0})});
    auto ev = *rev::from_bytes<sql::DefineEventStatement>(v1);
    EXPECT_TRUE(ev.when == Value(true));
    EXPECT_TRUE(ev.then.items.empty());
    EXPECT_TRUE(ev.auth_limit == least_rights());
    EXPECT_FALSE(ev.if_not_exists || ev.overwrite);
    Buffer v3 = cat({v1, bytes({1, 1})});
    v3[0] = 3;
    auto ev3 = *rev::from_bytes<sql::DefineEventStatement>(v3);
    EXPECT_TRUE(ev3.if_not_exists && ev3.overwrite);
    EXPECT_TRUE(ev3.auth_limit == least_rights());

    sql::DefineEventStatement cur;
    cur.name = "e";
    cur.what = "t";
    cur.then.items = {Value(1), Value(sql::Null{})};
    cur.comment = "c";
    cur.auth_limit = sql::AuthLimit{sql::Level{sql::Level::Namespace{"n"}}, sql::Role::Viewer};
    EXPECT_TRUE(*rev::from_bytes<sql::DefineEventStatement>(*rev::to_bytes(cur)) == cur);
    EXPECT_EQ(failure(rev::from_bytes<sql::DefineEventStatement>(bytes({5}))),
              de + "Invalid revision `5` for type `DefineEventStatement`");
}

TEST(ParamDefinition, RevisionsAndDefaults) {
    Buffer v2 = cat({bytes({2}), ident("p"), bytes({2, 1, 0, 1, 1, 1})});
    auto p = *rev::from_bytes<sql::DefineParamStatement>(v2);
    EXPECT_TRUE(p.value == Value(sql::Null{}));
    EXPECT_TRUE(p.permissions == sql::Permission{sql::Permission::Full{}});
    EXPECT_TRUE(p.if_not_exists);
    EXPECT_FALSE(p.overwrite);

    sql::DefineParamStatement cur;
    cur.name = "p";
    cur.value = Value(1);
    cur.overwrite = true;
    Buffer out = *rev::to_bytes(cur);
    EXPECT_EQ(out, cat({bytes({3}), ident("p"), bytes({2, 3, 1, 0, 2, 0, 1, 1, 0, 1})}));
    EXPECT_TRUE(*rev::from_bytes<sql::DefineParamStatement>(out) == cur);
    EXPECT_EQ(failure(rev::from_bytes<sql::DefineParamStatement>(bytes({4}))),
              de + "Invalid revision `4` for type `DefineParamStatement`");
}

TEST(FunctionDefinition, RevisionsAndDefaults) {
    // Name, no arguments, an empty block, no comment, FULL.
    Buffer v1 = cat({bytes({1}), ident("f"), bytes({0, 1, 0, 0, 1, 1})});
    auto f1 = *rev::from_bytes<sql::DefineFunctionStatement>(v1);
    EXPECT_EQ(f1.name, "f");
    EXPECT_FALSE(f1.if_not_exists || f1.overwrite);
    EXPECT_FALSE(f1.returns.has_value());
    EXPECT_TRUE(f1.auth_limit == least_rights());

    Buffer v4 = v1;
    v4[0] = 4;
    Buffer rest = bytes({0, 1, 1, 2, 12});  // flags, then returns: a string kind
    v4.insert(v4.end(), rest.begin(), rest.end());
    auto f4 = *rev::from_bytes<sql::DefineFunctionStatement>(v4);
    EXPECT_TRUE(f4.overwrite);
    EXPECT_TRUE(f4.returns == sql::Kind{sql::Kind::String{}});
    EXPECT_TRUE(f4.auth_limit == least_rights());

    sql::DefineFunctionStatement cur;
    cur.name = "f";
    cur.args = {{"a", sql::Kind{sql::Kind::Int{}}}, {"b", sql::Kind{sql::Kind::Any{}}}};
    cur.block.entries.push_back(sql::Entry{Value(1)});
    cur.auth_limit = root_owner();
    Buffer out = *rev::to_bytes(cur);
    // The arguments are (Ident, Kind) pairs without a header of their own.
    EXPECT_EQ(Buffer(out.begin(), out.begin() + 12),
              cat({bytes({5}), ident("f"), bytes({2}), ident("a"), bytes({2, 8, 1, 1})}));
    EXPECT_TRUE(*rev::from_bytes<sql::DefineFunctionStatement>(out) == cur);
    EXPECT_EQ(failure(rev::from_bytes<sql::DefineFunctionStatement>(bytes({6}))),
              de + "Invalid revision `6` for type `DefineFunctionStatement`");
}

}  // namespace catalogue_define_test
