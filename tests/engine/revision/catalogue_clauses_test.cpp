// Stored forms of the clauses and of the types that statements and definitions share:
// permissions, change feeds, table types, identities, projections, conditions, orderings and
// the other selection clauses, data and RETURN clauses, with their older revisions.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalogue_test_util.hpp"
#include "engine/revision/catalogue_records.hpp"

namespace catalogue_clauses_test {

using namespace cattest;
using sql::Value;

// ---- Permissions, change feeds, table types -------------------------------------------------

TEST(PermissionForm, GoldenBytesAndFailures) {
    // The helper's argument is the permission index repeated for every operation, 1 being Full.
    EXPECT_EQ(*rev::to_bytes(all_permissions(sql::Permission{sql::Permission::Full{}})),
              permissions_bytes(1));
    sql::Permissions mixed = all_permissions(sql::Permission{sql::Permission::None{}});
    // Only one of the four operations differs, so the bytes reveal its position.
    mixed.update = sql::Permission{sql::Permission::Specific{Value(true)}};
    // After the record's revision come four permissions, each with its own revision. The third is
    // the update one: 1, 2 for Specific and 2, 2, 1 for the value true. The others are 1, 0 for
    // None.
    Buffer in = bytes({1, 1, 0, 1, 0, 1, 2, 2, 2, 1, 1, 0});
    EXPECT_EQ(*rev::to_bytes(mixed), in);
    EXPECT_TRUE(rev::from_bytes<sql::Permissions>(in)->update == mixed.update);

    EXPECT_EQ(read_failure<sql::Permission>(bytes({1, 3})),
              de + "Invalid discriminant `3` for enum `Permission` revision `1`");
    // The first permission, 1, 1, is complete and the second starts with revision 2, so the error
    // names the inner type and not the record.
    EXPECT_EQ(read_failure<sql::Permissions>(bytes({1, 1, 1, 2, 0})),
              de + "Invalid revision `2` for type `Permission`");
    EXPECT_EQ(read_failure<sql::Permissions>(bytes({2})),
              de + "Invalid revision `2` for type `Permissions`");
    // Two of the four permissions are there and the input ends. The missing ones are not assumed.
    EXPECT_EQ(read_failure<sql::Permissions>(bytes({1, 1, 1, 1, 1})), io);
}

TEST(ChangeFeedForm, PlainSpanAndOlderRevision) {
    // Tag 1, revision 2, then the seconds: 251 announces two bytes, low byte first, and 0x0E10 is
    // 3600. The last two bytes are the nanoseconds and store_diff.
    std::optional<sql::ChangeFeed> hour = sql::ChangeFeed{sql::Duration{3600, 0}, false};
    EXPECT_EQ(written(hour), bytes({1, 2, 251, 0x10, 0x0E, 0, 0}));
    // 86400 does not fit in two bytes, so 252 announces four, and 0x00015180 follows with its low
    // byte first.
    EXPECT_EQ(*rev::to_bytes(sql::ChangeFeed{sql::Duration{86400, 0}, true}),
              bytes({2, 252, 0x80, 0x51, 0x01, 0x00, 0, 1}));

    struct Case {
        const char* what;
        Buffer in;
        std::optional<sql::ChangeFeed> want;
    };
    // In the carry case 0x9502F900 is 2500000000 nanoseconds. Added to the stored 1 second, that
    // gives 3 seconds and 500000000 nanoseconds, so a reader that kept the parts as stored would
    // compare unequal.
    const Case cases[] = {
        {"absent", bytes({0}), std::nullopt},
        {"revision 1 has no store_diff", bytes({1, 1, 251, 0x10, 0x0E, 0}),
         sql::ChangeFeed{sql::Duration{3600, 0}, false}},
        {"revision 2 keeps store_diff", bytes({1, 2, 5, 0, 1}),
         sql::ChangeFeed{sql::Duration{5, 0}, true}},
        {"nanoseconds carry into seconds", bytes({1, 2, 1, 252, 0x00, 0xF9, 0x02, 0x95, 0}),
         sql::ChangeFeed{sql::Duration{3, 500000000}, false}},
    };
    for (const Case& c : cases) {
        auto got = rev::from_bytes<std::optional<sql::ChangeFeed>>(c.in);
        // The outer result says whether the read worked and the inner optional whether a feed was
        // stored. An absent feed is therefore a successful read of an empty optional.
        ASSERT_TRUE(got.has_value()) << c.what;
        EXPECT_TRUE(*got == c.want) << c.what;
    }
    EXPECT_EQ(failure(rev::from_bytes<std::optional<sql::ChangeFeed>>(bytes({1, 3, 0, 0}))),
              de + "Invalid revision `3` for type `ChangeFeed`");
    EXPECT_EQ(failure(rev::from_bytes<std::optional<sql::ChangeFeed>>(bytes({2}))),
              de + "Invalid option value 2");
    EXPECT_EQ(failure(rev::from_bytes<std::optional<sql::ChangeFeed>>(bytes({1, 2, 0, 0, 2}))),
              "Tried to deserialize a boolean value with an invalid byte value.");
}

TEST(TableTypeForm, RelationRevisionsAndFailures) {
    sql::TableType plain{sql::Relation{}};
    // Tag, type revision, index 2 for a relation, relation revision 2, then two absent kinds and a
    // clear enforced flag.
    EXPECT_EQ(written(std::optional<sql::TableType>(plain)), bytes({1, 1, 2, 2, 0, 0, 0}));

    sql::Relation typed{sql::Kind{sql::Kind::Record{{sql::Table{"a"}}}}, std::nullopt, true};
    // The first kind is present: kind revision 2, index 15 for Record, one table, and the table as
    // revision, length and 'a'. The 0 is the absent second kind and the final 1 is the enforced
    // flag.
    Buffer typed_bytes = bytes({1, 2, 2, 1, 2, 15, 1, 1, 1, 'a', 0, 1});
    EXPECT_EQ(*rev::to_bytes(sql::TableType{typed}), typed_bytes);
    EXPECT_TRUE(*rev::from_bytes<sql::TableType>(typed_bytes) == sql::TableType{typed});

    // Revision 1 of a relation ends after its two kinds, and is not enforced.
    sql::TableType old = read_ok<sql::TableType>(bytes({1, 2, 1, 0, 0, 9}), 1);
    EXPECT_TRUE(old == plain);
    // Index 1 carries no content, so two bytes are the whole record.
    EXPECT_EQ(read_ok<sql::TableType>(bytes({1, 1})).v.index(), 1u);

    EXPECT_EQ(read_failure<sql::TableType>(bytes({1, 2, 3, 0, 0, 0})),
              de + "Invalid revision `3` for type `Relation`");
    EXPECT_EQ(read_failure<sql::TableType>(bytes({1, 3})),
              de + "Invalid discriminant `3` for enum `TableType` revision `1`");
    EXPECT_EQ(read_failure<sql::TableType>(bytes({1, 2, 2, 0, 0, 2})),
              "Tried to deserialize a boolean value with an invalid byte value.");
}

// ---- Identities -----------------------------------------------------------------------------

TEST(AuthForm, GoldenBytesOfALiveQueryIdentity) {
    sql::Auth auth{sql::Actor{
        sql::Resource{"u", sql::ResourceKind{sql::ResourceKind::Config{sql::ConfigKind::Api}},
                      sql::Level{sql::Level::Root{}}},
        {sql::Role::Owner}}};
    // Auth, Actor and Resource each open with revision 1. The id 'u' follows, then resource kind
    // revision 3 with index 15 and its config kind 1, 1, the level 1, 1, a role count of 1, and
    // the role 1, 2 for Owner.
    Buffer want = bytes({1, 1, 1, 1, 'u', 3, 15, 1, 1, 1, 1, 1, 1, 2});
    EXPECT_EQ(*rev::to_bytes(auth), want);
    EXPECT_TRUE(*rev::from_bytes<sql::Auth>(want) == auth);

    sql::Level db{sql::Level::Database{"n", "d"}};
    // The namespace and database names are plain strings with a length and no revision, unlike the
    // scope name in Base, which is stored as an Ident.
    Buffer db_bytes = bytes({1, 3, 1, 'n', 1, 'd'});
    EXPECT_EQ(*rev::to_bytes(db), db_bytes);
    EXPECT_TRUE(*rev::from_bytes<sql::Level>(db_bytes) == db);
    EXPECT_EQ(failure(rev::from_bytes<sql::Level>(bytes({1, 3, 1, 'n', 1, 0xFF}))),
              "Invalid UTF-8 characters in string: invalid utf-8 sequence of 1 bytes from index 0");
    EXPECT_EQ(failure(rev::from_bytes<sql::Level>(bytes({1, 5}))),
              de + "Invalid discriminant `5` for enum `Level` revision `1`");
    EXPECT_EQ(failure(rev::from_bytes<sql::Role>(bytes({1, 3}))),
              de + "Invalid discriminant `3` for enum `Role` revision `1`");
}

TEST(AuthForm, ResourceKindIndexesOfEveryRevision) {
    struct Case {
        Buffer in;
        size_t want;
    };
    // The expected number is the position in the current variant, where Config is 15, Api 16 and
    // Actor 17. Each revision that inserted a kind moved Actor up by one, so stored index 15 means
    // Actor in revision 1 but Config in revision 2. Using the stored index directly would turn old
    // actors into something else.
    const Case cases[] = {
        {bytes({1, 14}), 14},       {bytes({1, 15}), 17},  // revision 1: 15 is Actor
        {bytes({2, 15, 1, 0}), 15}, {bytes({2, 16}), 17},  // revision 2: Config, then Actor
        {bytes({3, 16}), 16},       {bytes({3, 17}), 17},  // revision 3: Api, then Actor
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_ok<sql::ResourceKind>(c.in).v.index(), c.want) << int(c.in[0]);
    // Index 16 is valid in revision 3 but lies past the end in revision 1, so the upper limit
    // depends on the revision that was read.
    EXPECT_EQ(read_failure<sql::ResourceKind>(bytes({1, 16})),
              de + "Invalid discriminant `16` for enum `ResourceKind` revision `1`");
    EXPECT_EQ(read_failure<sql::ResourceKind>(bytes({3, 18})),
              de + "Invalid discriminant `18` for enum `ResourceKind` revision `3`");
    EXPECT_EQ(read_failure<sql::ResourceKind>(bytes({4})),
              de + "Invalid revision `4` for type `ResourceKind`");
}

TEST(AuthLimitForm, RoleIsOptional) {
    sql::AuthLimit none{sql::Level{sql::Level::No{}}, std::nullopt};
    // Revision, level revision, index 0 for No, and an absent role. No role at all is a state of
    // its own, distinct from the lowest one.
    EXPECT_EQ(*rev::to_bytes(none), bytes({1, 1, 0, 0}));
    EXPECT_EQ(*rev::to_bytes(root_owner()), bytes({1, 1, 1, 1, 1, 2}));
    // The level is complete after 1, 1, 1, so the 3 stands at the role's tag.
    EXPECT_EQ(failure(rev::from_bytes<sql::AuthLimit>(bytes({1, 1, 1, 3}))),
              de + "Invalid option value 3");
}

// ---- Projections and the clauses of one value -----------------------------------------------

TEST(FieldsForm, GoldenBytes) {
    // Revision, a field count of 0 and the value flag, which is stored after the list even when
    // the list is empty.
    EXPECT_EQ(*rev::to_bytes(sql::Fields{}), bytes({1, 0, 0}));
    EXPECT_EQ(*rev::to_bytes(sql::Fields{{sql::Field{sql::Field::All{}}}, false}),
              bytes({1, 1, 1, 0, 0}));
    sql::Fields single{{sql::Field{sql::Field::Single{Value(1), std::nullopt}}}, true};
    // The bytes 2, 3, 1, 0, 2 are the value 1: value revision and index, number revision and
    // index, and the integer in zigzag form, where 1 becomes 2. The 0 after them is the absent
    // alias and the last 1 is the value flag.
    Buffer single_bytes = bytes({1, 1, 1, 1, 2, 3, 1, 0, 2, 0, 1});
    EXPECT_EQ(*rev::to_bytes(single), single_bytes);
    EXPECT_TRUE(*rev::from_bytes<sql::Fields>(single_bytes) == single);

    sql::Fields aliased{{sql::Field{sql::Field::Single{Value(1), field_idiom("x")}}}, false};
    EXPECT_TRUE(*rev::from_bytes<sql::Fields>(*rev::to_bytes(aliased)) == aliased);

    // The reader takes the value flag even with no fields, so it does not enforce that a single
    // field goes with it.
    EXPECT_TRUE(read_ok<sql::Fields>(bytes({1, 0, 1})).value);
    EXPECT_EQ(read_failure<sql::Fields>(bytes({1, 0, 2})),
              "Tried to deserialize a boolean value with an invalid byte value.");
    EXPECT_EQ(read_failure<sql::Fields>(bytes({1, 1, 1, 2})),
              de + "Invalid discriminant `2` for enum `Field` revision `1`");
    // The value ends after the bytes 2, 1, which leaves the last 2 at the alias tag.
    EXPECT_EQ(read_failure<sql::Fields>(bytes({1, 1, 1, 1, 2, 1, 2})),
              de + "Invalid option value 2");
}

TEST(ClauseForm, OptionalClausesAndTheirRevisions) {
    // In these optional forms the first 1 is the present tag and the second the clause's revision.
    EXPECT_EQ(written(std::optional<sql::Explain>(sql::Explain{true})), bytes({1, 1, 1}));
    EXPECT_EQ(written(std::optional<sql::Explain>(sql::Explain{false})), bytes({1, 1, 0}));
    // The duration in a timeout has a revision of its own before the seconds and nanoseconds. In a
    // change feed the same two numbers follow the feed's revision directly.
    EXPECT_EQ(written(std::optional<sql::Timeout>(sql::Timeout{sql::Duration{5, 0}})),
              bytes({1, 1, 1, 5, 0}));
    EXPECT_EQ(written(std::optional<sql::With>(sql::With{sql::With::NoIndex{}})), bytes({1, 1, 0}));
    // Index 1, one name, then "ix" as a plain string.
    EXPECT_EQ(written(std::optional<sql::With>(sql::With{sql::With::Index{{"ix"}}})),
              bytes({1, 1, 1, 1, 2, 'i', 'x'}));
    // A present clause without groups keeps its revision and a count of 0, so it cannot be
    // confused with the absent clause on the next line.
    EXPECT_EQ(written(std::optional<sql::Groups>(sql::Groups{})), bytes({1, 1, 0}));
    EXPECT_EQ(written(std::optional<sql::Groups>()), bytes({0}));
    EXPECT_EQ(written(std::optional<sql::Ordering>(sql::Ordering{sql::Ordering::Random{}})),
              bytes({1, 1, 0}));
    // Cond, Limit and Start share a form; Version is at revision 2.
    EXPECT_EQ(*rev::to_bytes(sql::Cond{Value(true)}), bytes({1, 2, 2, 1}));
    EXPECT_EQ(*rev::to_bytes(sql::Limit{Value(true)}), bytes({1, 2, 2, 1}));
    EXPECT_EQ(*rev::to_bytes(sql::Version{Value(true)}), bytes({2, 2, 2, 1}));
    // The list is at revision 1 while its element is at revision 2. Each level is versioned on its
    // own, so raising one does not touch the other.
    EXPECT_EQ(*rev::to_bytes(sql::Fetchs{{sql::Fetch{Value(true)}}}), bytes({1, 1, 2, 2, 2, 1}));

    // Once the tag says absent, nothing more belongs to the clause, and the 7 is left for whatever
    // follows.
    EXPECT_FALSE(read_ok<std::optional<sql::Start>>(bytes({0, 7}), 1).has_value());
    EXPECT_EQ(read_failure<std::optional<sql::Cond>>(bytes({2})), de + "Invalid option value 2");
    // The leading 1 is the present tag, so the condition itself claims revision 2. Without the
    // tag, the first byte would be read as the revision.
    EXPECT_EQ(read_failure<std::optional<sql::Cond>>(bytes({1, 2, 2, 1})),
              de + "Invalid revision `2` for type `Cond`");
    EXPECT_EQ(read_failure<sql::Limit>(bytes({2, 2, 1})),
              de + "Invalid revision `2` for type `Limit`");
    EXPECT_EQ(read_failure<sql::Explain>(bytes({1, 2})),
              "Tried to deserialize a boolean value with an invalid byte value.");
    EXPECT_EQ(read_failure<sql::Subject>(bytes({2})),
              de + "Invalid revision `2` for type `Subject`");
    EXPECT_EQ(read_failure<sql::Base>(bytes({1, 4})),
              de + "Invalid discriminant `4` for enum `Base` revision `1`");
    // The timeout's revision 1 is valid and the 2 belongs to the duration inside.
    EXPECT_EQ(read_failure<sql::Timeout>(bytes({1, 2, 0, 0})),
              de + "Invalid revision `2` for type `Duration`");
}

TEST(ClauseForm, ScopeAndUserNamesAreIdents) {
    sql::Base sc{sql::Base::Sc{"s"}};
    // Index 3 is followed by 1, 1, 's', where the first 1 is the revision of the name and the
    // second its length.
    EXPECT_EQ(*rev::to_bytes(sc), bytes({1, 3, 1, 1, 's'}));
    EXPECT_TRUE(*rev::from_bytes<sql::Base>(bytes({1, 3, 1, 1, 's'})) == sc);
    sql::Subject user{sql::Subject::User{"u"}};
    EXPECT_EQ(*rev::to_bytes(user), bytes({1, 1, 1, 1, 'u'}));
    EXPECT_TRUE(*rev::from_bytes<sql::Subject>(bytes({1, 1, 1, 1, 'u'})) == user);
    sql::Subject rec{sql::Subject::Record{sql::Thing{"t", sql::Id::number(1)}}};
    // Index 0 holds a record id: revision 1 and table "t", then id revision 2, index 0 for a
    // number, and 2 as the zigzag form of 1.
    EXPECT_EQ(*rev::to_bytes(rec), bytes({1, 0, 1, 1, 't', 2, 0, 2}));
}

TEST(VersionForm, RevisionOneHeldADatetime) {
    sql::Datetime at = *sql::Datetime::from_timestamp(10, 5);
    // Version revision 1, datetime revision 1, then the seconds in zigzag form, 20 for 10, and 5
    // nanoseconds. The reader has to wrap the datetime in a value, because the current shape holds
    // any value, such as the parameter below.
    sql::Version v = read_ok<sql::Version>(bytes({1, 1, 20, 5}));
    EXPECT_TRUE(v.value == Value(at));
    sql::Version param{Value(sql::Param{"p"})};
    EXPECT_TRUE(*rev::from_bytes<sql::Version>(*rev::to_bytes(param)) == param);
    EXPECT_EQ(read_failure<sql::Version>(bytes({3})),
              de + "Invalid revision `3` for type `Version`");
    // 0x3B9ACA00 is 1000000000 nanoseconds, a full second. A datetime refuses that, while a
    // duration carries it over into the seconds.
    EXPECT_EQ(read_failure<sql::Version>(bytes({1, 1, 20, 252, 0x00, 0xCA, 0x9A, 0x3B})),
              de + "invalid datetime");
}

TEST(FetchForm, RevisionOneHeldAnIdiom) {
    // An idiom with no parts becomes the empty value and not a value that holds an empty idiom.
    EXPECT_TRUE(read_ok<sql::Fetch>(bytes({1, 1, 0})).value == Value());
    // An idiom with parts is kept as it is and only wrapped in a value.
    EXPECT_TRUE(read_ok<sql::Fetch>(cat({bytes({1}), field_idiom_bytes("a")})).value ==
                Value(field_idiom("a")));
    sql::Fetchs list =
        read_ok<sql::Fetchs>(cat({bytes({1, 2, 1}), field_idiom_bytes("a"), bytes({2, 2, 2, 0})}));
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_TRUE(list.items[1].value == Value(false));
}

// ---- Orderings ------------------------------------------------------------------------------

TEST(OrderForm, GoldenBytesAndFailures) {
    sql::Order desc{field_idiom("a"), false, true, false};
    // The three flags are stored as collate, numeric and direction. A direction of 0 means
    // descending.
    Buffer desc_bytes = cat({bytes({1}), field_idiom_bytes("a"), bytes({0, 1, 0})});
    EXPECT_EQ(*rev::to_bytes(desc), desc_bytes);
    sql::Ordering ordering{sql::OrderList{{desc}}};
    // Ordering revision, index 1 for a list, list revision, and one key. Index 0 is the random
    // ordering, which has no content.
    Buffer ordering_bytes = cat({bytes({1, 1, 1, 1}), desc_bytes});
    EXPECT_EQ(*rev::to_bytes(ordering), ordering_bytes);
    EXPECT_TRUE(*rev::from_bytes<sql::Ordering>(ordering_bytes) == ordering);

    EXPECT_EQ(read_failure<sql::Ordering>(bytes({1, 2})),
              de + "Invalid discriminant `2` for enum `Ordering` revision `1`");
    EXPECT_EQ(read_failure<sql::Order>(cat({bytes({1}), field_idiom_bytes("a"), bytes({2})})),
              "Tried to deserialize a boolean value with an invalid byte value.");
    EXPECT_EQ(read_failure<sql::OrderList>(bytes({2})),
              de + "Invalid revision `2` for type `OrderList`");
}

rev::OldOrder old_order(const std::string& name, bool random, bool collate, bool numeric,
                        bool direction) {
    // In the old form random is a property of each key and comes before the other flags. In the
    // current form it is a separate kind of ordering.
    return rev::OldOrder{field_idiom(name), random, collate, numeric, direction};
}

TEST(OldOrderForm, ReadAndConvertedToTheCurrentOrdering) {
    // a: collate, not numeric, descending; b: random.
    Buffer two = cat({bytes({1, 2, 1}), field_idiom_bytes("a"), bytes({0, 1, 0, 0, 1}),
                      field_idiom_bytes("b"), bytes({1, 0, 0, 1})});
    // In the first group of flags above, the fifth byte is already the revision of the second
    // item.
    rev::OldOrders old = read_ok<rev::OldOrders>(two);
    ASSERT_EQ(old.items.size(), 2u);
    EXPECT_TRUE(old.items[1].random);
    // One random item makes the whole ordering random and drops the key "a". The old value is
    // passed without being moved, because the test goes on to change and convert it again.
    EXPECT_TRUE(*rev::into_ordering(old) == sql::Ordering{sql::Ordering::Random{}});

    old.items[1].random = false;
    // With no random item left, the keys carry over in their stored order with the other three
    // flags unchanged.
    std::optional<sql::Ordering> keys = rev::into_ordering(old);
    sql::Ordering want{sql::OrderList{{sql::Order{field_idiom("a"), true, false, false},
                                       sql::Order{field_idiom("b"), false, false, true}}}};
    EXPECT_TRUE(keys == want);

    EXPECT_FALSE(rev::into_ordering(std::nullopt).has_value());
    // An old clause with no items gives an empty key list. It remains present, unlike the missing
    // clause on the previous line.
    EXPECT_TRUE(rev::into_ordering(rev::OldOrders{}) == sql::Ordering{sql::OrderList{}});
    std::vector<rev::OldOrder> random_first;
    random_first.push_back(old_order("a", true, false, false, true));
    random_first.push_back(old_order("b", false, true, true, false));
    // Here the random item comes first and is followed by an ordinary one, so the conversion must
    // look at all items and not just at the last.
    EXPECT_TRUE(rev::into_ordering(rev::OldOrders{std::move(random_first)}) ==
                sql::Ordering{sql::Ordering::Random{}});
    EXPECT_EQ(read_failure<rev::OldOrders>(bytes({1, 1, 2})),
              de + "Invalid revision `2` for type `OldOrder`");
}

// ---- Data and RETURN clauses ----------------------------------------------------------------

TEST(DataForm, EveryShapeRoundTrips) {
    EXPECT_EQ(*rev::to_bytes(sql::Data{sql::Data::UnsetExpression{}}), bytes({1, 2, 0}));
    sql::Data set{sql::Data::SetExpression{
        {sql::Assignment{field_idiom("a"), sql::Operator{sql::Operator::Inc{}}, Value(1)}}}};
    // Revision 1, index 1 for SET and one assignment, made of the idiom, the operator (revision 2,
    // index 11) and the value 1. An assignment has no revision of its own.
    Buffer set_bytes =
        cat({bytes({1, 1, 1}), field_idiom_bytes("a"), bytes({2, 11}), bytes({2, 3, 1, 0, 2})});
    EXPECT_EQ(*rev::to_bytes(set), set_bytes);
    EXPECT_TRUE(*rev::from_bytes<sql::Data>(set_bytes) == set);

    // Two rows, the second empty.
    sql::Data::ValuesExpression rows;
    rows.rows.push_back({{field_idiom("a"), Value(true)}});
    // An empty row has to survive as a row with count 0, otherwise the number of rows would
    // change.
    rows.rows.push_back({});
    const sql::Data cases[] = {
        sql::Data{sql::Data::EmptyExpression{}},
        sql::Data{sql::Data::MergeExpression{Value(true)}},
        sql::Data{sql::Data::ContentExpression{Value(1)}},
        sql::Data{sql::Data::SingleExpression{Value(sql::Null{})}},
        sql::Data{rows},
        sql::Data{sql::Data::UpdateExpression{{sql::Assignment{
            field_idiom("b"), sql::Operator{sql::Operator::Matches{3}}, Value(false)}}}},
    };
    for (const sql::Data& d : cases) {
        // Only the round trip is checked here, so an index that changed in both the writer and the
        // reader would go unnoticed. The variant index is printed to tell the shapes apart on
        // failure.
        auto back = rev::from_bytes<sql::Data>(*rev::to_bytes(d));
        ASSERT_TRUE(back.has_value()) << d.v.index();
        EXPECT_TRUE(*back == d) << d.v.index();
    }
    // Fixes the position of the rows form in the current variant, which the round trips above do
    // not pin.
    EXPECT_EQ(read_ok<sql::Data>(*rev::to_bytes(sql::Data{rows})).v.index(), 8u);
    EXPECT_EQ(read_failure<sql::Data>(bytes({1, 10})),
              de + "Invalid discriminant `10` for enum `Data` revision `1`");
}

TEST(OutputForm, VariantsAndProjection) {
    EXPECT_EQ(*rev::to_bytes(sql::Output{sql::Output::Diff{}}), bytes({1, 2}));
    sql::Output fields{sql::Fields{{sql::Field{sql::Field::All{}}}, false}};
    // Index 5 is followed by a complete projection with its own revision, so RETURN with fields
    // uses the same bytes as the Fields type alone.
    EXPECT_EQ(*rev::to_bytes(fields), bytes({1, 5, 1, 1, 1, 0, 0}));
    EXPECT_TRUE(*rev::from_bytes<sql::Output>(bytes({1, 5, 1, 1, 1, 0, 0})) == fields);
    EXPECT_EQ(read_failure<sql::Output>(bytes({1, 6})),
              de + "Invalid discriminant `6` for enum `Output` revision `1`");
}

TEST(ListClauseForm, WrappersRoundTrip) {
    sql::Values values{{Value(1), Value(true)}};
    EXPECT_TRUE(*rev::from_bytes<sql::Values>(*rev::to_bytes(values)) == values);
    sql::Idioms idioms{{field_idiom("a"), field_idiom("b")}};
    EXPECT_TRUE(*rev::from_bytes<sql::Idioms>(*rev::to_bytes(idioms)) == idioms);
    // The wrapper adds a revision and a count, and each table then has its own revision before its
    // name.
    EXPECT_EQ(*rev::to_bytes(sql::Tables{{sql::Table{"a"}}}), bytes({1, 1, 1, 1, 'a'}));
    EXPECT_TRUE(read_ok<sql::Tables>(bytes({1, 0})).items.empty());
    sql::Splits splits{{sql::Split{field_idiom("a")}}};
    // The third 1 is the revision of the split itself, and the idiom follows it.
    EXPECT_EQ(*rev::to_bytes(splits), cat({bytes({1, 1, 1}), field_idiom_bytes("a")}));
    EXPECT_TRUE(*rev::from_bytes<sql::Splits>(*rev::to_bytes(splits)) == splits);
    sql::Groups groups{{sql::Group{field_idiom("a")}}};
    EXPECT_TRUE(*rev::from_bytes<sql::Groups>(*rev::to_bytes(groups)) == groups);
    EXPECT_EQ(read_failure<sql::Groups>(bytes({1, 1, 2})),
              de + "Invalid revision `2` for type `Group`");
    // The count promises two values. The first is the two bytes 2, 1, and the input ends before
    // the second.
    EXPECT_EQ(read_failure<sql::Values>(bytes({1, 2, 2, 1})), io);
    // With no bytes at all even the revision is missing, which is an end-of-input error and not an
    // empty list.
    EXPECT_EQ(failure(rev::from_bytes<sql::Values>(Buffer{})), io);
}

}  // namespace catalogue_clauses_test
