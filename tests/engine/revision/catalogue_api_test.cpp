// Stored forms of model and config definitions, of DEFINE API as a statement with its actions,
// methods and middleware, and of the stored endpoint with its parsed path, each read from every
// revision into the current shape.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalogue_test_util.hpp"
#include "engine/sql/syntax/statements/define_config.hpp"
#include "engine/sql/syntax/statements/define_function.hpp"

namespace catalogue_api_test {

using namespace cattest;
using sql::Value;

// These three messages are compared without the `de` prefix that the revision, discriminant and
// option-tag errors below carry.
const std::string bad_bool = "Tried to deserialize a boolean value with an invalid byte value.";
const std::string overflow =
    "Encountered integer which doesn't fit the target integer type during deserialization.";
// The index counts from the start of the string, not of the record. Each bad string below has 0x80
// as its only byte, so index 0 fits wherever the string sits.
const std::string bad_utf8 =
    "Invalid UTF-8 characters in string: invalid utf-8 sequence of 1 bytes from index 0";

// A plain string: the length, then the bytes, no revision.
Buffer str(const std::string& s) {
    // The length goes out as a single byte, which matches the stored form only up to 250. From 251
    // on, the first byte is a marker for a wider integer, so longer test strings would need
    // another helper.
    Buffer out = bytes({static_cast<int>(s.size())});
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

Buffer val(const Value& v) {
    // The bytes come from the writer itself, so a golden built with this checks where a value sits
    // in the record, not how the value is encoded.
    return written(v);
}

// Revision 1, then index 1 for Full. None has index 0, and Specific has index 2 followed by its
// value.
const Buffer full_permission = bytes({1, 1});

// ---- Models ---------------------------------------------------------------------------------

// Hash "h1", name "m", version "1.0", comment "c", FULL.
Buffer model_head(int revision) {
    // Stops before the flags. That is a complete record in revision 1, while revision 2 needs one
    // more byte and revision 3 needs two. The lone 1 is the tag of a comment that is present.
    return cat({bytes({revision}), str("h1"), ident("m"), str("1.0"), bytes({1}), ident("c"),
                full_permission});
}

// Pins the current bytes literally, then reads the two older layouts. Revision 2 appended
// if_not_exists and revision 3 appended overwrite, so a flag that the stored revision lacks must
// come back false.
TEST(ModelDefinition, GoldenBytesAndOlderRevisions) {
    sql::DefineModelStatement m;
    m.hash = "h1";
    m.name = "m";
    m.version = "1.0";
    m.comment = "c";
    m.permissions = sql::Permission{sql::Permission::Full{}};
    m.if_not_exists = true;
    // The flags are 1 and 0 in that order. With unequal values, a swap of the two in the writer or
    // the reader would show.
    Buffer golden = cat({model_head(3), bytes({1, 0})});
    // The hash and the version carry no revision of their own.
    EXPECT_EQ(
        golden,
        cat({bytes({3, 2, 'h', '1', 1, 1, 'm', 3, '1', '.', '0', 1, 1, 1, 'c', 1, 1, 1, 0})}));
    EXPECT_EQ(*rev::to_bytes(m), golden);
    EXPECT_TRUE(*rev::from_bytes<sql::DefineModelStatement>(golden) == m);

    auto v1 = read_ok<sql::DefineModelStatement>(model_head(1));
    EXPECT_EQ(v1.version, "1.0");
    EXPECT_EQ(v1.comment, std::optional<std::string>("c"));
    EXPECT_FALSE(v1.if_not_exists || v1.overwrite);
    // The single byte after the head is if_not_exists. Reading a second flag here would run past
    // the end of the input.
    auto v2 = read_ok<sql::DefineModelStatement>(cat({model_head(2), bytes({1})}));
    EXPECT_TRUE(v2.if_not_exists);
    EXPECT_FALSE(v2.overwrite);
}

TEST(ModelDefinition, Failures) {
    struct Case {
        const char* what;
        Buffer in;
        std::string want;
    };
    // Most inputs stop at the faulty byte, so the reader has to reject it before asking for more,
    // or the result would be the end-of-input error. The last case is cut after if_not_exists and
    // expects exactly that error.
    const Case cases[] = {
        {"revision 4", bytes({4}), de + "Invalid revision `4` for type `DefineModelStatement`"},
        {"revision 0", bytes({0}), de + "Invalid revision `0` for type `DefineModelStatement`"},
        {"hash not UTF-8", bytes({3, 1, 0x80}), bad_utf8},
        {"version not UTF-8", cat({bytes({3}), str("h"), ident("m"), bytes({1, 0x80})}), bad_utf8},
        {"comment tag 2", cat({bytes({3}), str("h"), ident("m"), str("v"), bytes({2})}),
         de + "Invalid option value 2"},
        {"flag byte 2", cat({model_head(3), bytes({2})}), bad_bool},
        {"cut before overwrite", cat({model_head(3), bytes({0})}), io},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(rev::from_bytes<sql::DefineModelStatement>(c.in)), c.want) << c.what;
}

// ---- Configs --------------------------------------------------------------------------------

sql::DefineConfigStatement graphql(sql::TablesConfig tables, sql::FunctionsConfig functions) {
    // Both flags keep their defaults, so a test that needs one set does it on the returned
    // statement.
    sql::DefineConfigStatement c;
    c.inner.v = sql::GraphQLConfig{std::move(tables), std::move(functions)};
    return c;
}

TEST(ConfigDefinition, GraphQLGoldenBytes) {
    auto c = graphql(sql::TablesConfig{sql::TablesConfig::Auto{}},
                     sql::FunctionsConfig{sql::FunctionsConfig::None{}});
    // Only the second flag is set, which makes the golden end in 0, 1 and fixes the order
    // if_not_exists, overwrite.
    c.overwrite = true;
    // Definition, ConfigInner GraphQL, GraphQLConfig, tables Auto, functions None, the flags.
    Buffer golden = bytes({1, 1, 0, 1, 1, 1, 1, 0, 0, 1});
    EXPECT_EQ(*rev::to_bytes(c), golden);
    EXPECT_TRUE(*rev::from_bytes<sql::DefineConfigStatement>(golden) == c);

    // Include has index 2 and Exclude index 3 in both the table and the function setting. Each is
    // followed by a count and then the names, here 2 names for the tables and 1 for the functions.
    auto lists = graphql(sql::TablesConfig{sql::TablesConfig::Include{
                             {sql::TableConfig{"a"}, sql::TableConfig{"b"}}}},
                         sql::FunctionsConfig{sql::FunctionsConfig::Exclude{{"f"}}});
    Buffer out = *rev::to_bytes(lists);
    EXPECT_EQ(out, cat({bytes({1, 1, 0, 1, 1, 2, 2}), ident("a"), ident("b"), bytes({1, 3, 1}),
                        ident("f"), bytes({0, 0})}));
    EXPECT_TRUE(*rev::from_bytes<sql::DefineConfigStatement>(out) == lists);

    // A list of table names and a list of function names have the same bytes.
    sql::TablesConfig t{sql::TablesConfig::Include{{sql::TableConfig{"x"}}}};
    sql::FunctionsConfig f{sql::FunctionsConfig::Include{{"x"}}};
    // Both give revision 1, index 2, count 1 and then the name as 1, 1, 'x'. Only the type asked
    // for tells them apart, and a bad name revision is reported as `TableConfig` in one and
    // `Ident` in the other.
    EXPECT_EQ(written(t), written(f));
}

// An Include or Exclude with count 0 must keep its own index. Folding it into None would change
// the variant that the next write stores.
TEST(ConfigDefinition, EmptyIncludeIsNotNone) {
    // After the GraphQLConfig revision come 1, 2, 0 for the tables (revision, Include, no names),
    // 1, 3, 0 for the functions (revision, Exclude, no names) and two clear flags.
    auto c = read_ok<sql::DefineConfigStatement>(bytes({1, 1, 0, 1, 1, 2, 0, 1, 3, 0, 0, 0}));
    const auto& g = std::get<sql::GraphQLConfig>(c.inner.v);
    // The fatal check comes first because std::get throws when the variant holds another
    // alternative.
    ASSERT_EQ(g.tables.v.index(), 2u);
    EXPECT_TRUE(std::get<sql::TablesConfig::Include>(g.tables.v).tables.empty());
    ASSERT_EQ(g.functions.v.index(), 3u);
    EXPECT_TRUE(std::get<sql::FunctionsConfig::Exclude>(g.functions.v).functions.empty());

    // The names are given in reverse alphabetical order to show that reading keeps the stored
    // order and does not sort.
    auto names = read_ok<std::vector<sql::TableConfig>>(cat({bytes({2}), ident("b"), ident("a")}));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].name, "b");
    EXPECT_EQ(names[1].name, "a");
}

TEST(ConfigDefinition, ApiConfigReadsAsInAnEndpoint) {
    sql::DefineConfigStatement c;
    c.inner.v = sql::ApiConfig{};
    // Index 1 selects the API form. Its own revision and two absent tags follow, and the last two
    // zeros are the statement's flags.
    Buffer golden = bytes({1, 1, 1, 1, 0, 0, 0, 0});
    EXPECT_EQ(*rev::to_bytes(c), golden);
    EXPECT_TRUE(*rev::from_bytes<sql::DefineConfigStatement>(golden) == c);

    sql::ApiConfig api;
    api.middleware = sql::RequestMiddleware{{{"api::req::max_body", {Value(1)}}}};
    api.permissions = sql::Permission{sql::Permission::Full{}};
    c.inner.v = api;
    Buffer out = *rev::to_bytes(c);
    Buffer inner = written(api);
    // The embedded configuration has to be byte for byte what it is when written alone, framed
    // only by the three leading bytes and the two flags. A change to ApiConfig therefore reaches
    // both stored places.
    EXPECT_EQ(out, cat({bytes({1, 1, 1}), inner, bytes({0, 0})}));
    // Both results are temporaries that live until the end of the whole expression, so the
    // reference taken by std::get stays valid during the comparison.
    EXPECT_TRUE(
        std::get<sql::ApiConfig>(rev::from_bytes<sql::DefineConfigStatement>(out)->inner.v) ==
        *rev::from_bytes<sql::ApiConfig>(inner));
}

TEST(ConfigDefinition, Failures) {
    struct Case {
        const char* what;
        Buffer in;
        std::string want;
    };
    // The cases walk down the nesting one level at a time, each with valid bytes up to the fault,
    // and the error names the innermost type. In the last one the count promises 200 table names
    // but only one follows, so the read must end in the end-of-input error.
    const Case cases[] = {
        {"definition revision 2", bytes({2}),
         de + "Invalid revision `2` for type `DefineConfigStatement`"},
        {"inner revision 2", bytes({1, 2}), de + "Invalid revision `2` for type `ConfigInner`"},
        {"inner index 2", bytes({1, 1, 2}),
         de + "Invalid discriminant `2` for enum `ConfigInner` revision `1`"},
        {"GraphQLConfig revision 2", bytes({1, 1, 0, 2}),
         de + "Invalid revision `2` for type `GraphQLConfig`"},
        {"TablesConfig revision 2", bytes({1, 1, 0, 1, 2}),
         de + "Invalid revision `2` for type `TablesConfig`"},
        {"TablesConfig index 4", bytes({1, 1, 0, 1, 1, 4}),
         de + "Invalid discriminant `4` for enum `TablesConfig` revision `1`"},
        {"TableConfig revision 0", bytes({1, 1, 0, 1, 1, 2, 2, 1, 1, 'a', 0}),
         de + "Invalid revision `0` for type `TableConfig`"},
        {"table name not UTF-8", bytes({1, 1, 0, 1, 1, 3, 1, 1, 1, 0x80}), bad_utf8},
        {"FunctionsConfig revision 2", bytes({1, 1, 0, 1, 1, 1, 2}),
         de + "Invalid revision `2` for type `FunctionsConfig`"},
        {"FunctionsConfig index 4", bytes({1, 1, 0, 1, 1, 1, 1, 4}),
         de + "Invalid discriminant `4` for enum `FunctionsConfig` revision `1`"},
        {"function name revision 2", bytes({1, 1, 0, 1, 1, 1, 1, 2, 1, 2}),
         de + "Invalid revision `2` for type `Ident`"},
        {"API config revision 2", bytes({1, 1, 1, 2}),
         de + "Invalid revision `2` for type `ApiConfig`"},
        {"flag byte 2", bytes({1, 1, 0, 1, 1, 1, 1, 1, 2}), bad_bool},
        {"no overwrite flag", bytes({1, 1, 0, 1, 1, 1, 1, 1, 0}), io},
        {"count beyond the input", bytes({1, 1, 0, 1, 1, 2, 200, 1, 1, 'a'}), io},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(rev::from_bytes<sql::DefineConfigStatement>(c.in)), c.want) << c.what;
}

TEST(ConfigKindForm, TwoKinds) {
    // The indexes agree with those of ConfigInner, 0 for GraphQL and 1 for the API, although this
    // enum carries no content.
    EXPECT_EQ(*rev::from_bytes<sql::ConfigKind>(bytes({1, 1})), sql::ConfigKind::Api);
    EXPECT_EQ(*rev::from_bytes<sql::ConfigKind>(bytes({1, 0})), sql::ConfigKind::GraphQL);
    EXPECT_EQ(failure(rev::from_bytes<sql::ConfigKind>(bytes({1, 2}))),
              de + "Invalid discriminant `2` for enum `ConfigKind` revision `1`");
    EXPECT_EQ(failure(rev::from_bytes<sql::ConfigKind>(bytes({2, 0}))),
              de + "Invalid revision `2` for type `ConfigKind`");
}

// ---- API configurations and actions ---------------------------------------------------------

TEST(ApiConfigForm, MiddlewareInCallOrder) {
    // An empty configuration is its revision and two absent tags, one for the middleware and one
    // for the permissions.
    EXPECT_EQ(*rev::to_bytes(sql::ApiConfig{}), bytes({1, 0, 0}));
    auto none = *rev::from_bytes<sql::ApiConfig>(bytes({1, 0, 0}));
    EXPECT_FALSE(none.middleware.has_value());
    EXPECT_FALSE(none.permissions.has_value());

    sql::ApiConfig c;
    // The same name appears twice with different arguments. The middleware must stay an ordered
    // list, since a container keyed by name would lose one of the calls.
    c.middleware = sql::RequestMiddleware{
        {{"api::req::max_body", {Value(1), Value(true)}}, {"api::req::max_body", {}}}};
    c.permissions = sql::Permission{sql::Permission::Specific{Value(false)}};
    // The head reads revision 1, middleware present, middleware revision 1, two calls. Each call
    // is a plain name, an argument count and the arguments. After the second call, 0 is its
    // argument count and 1, 1, 2 mean permission present, revision 1, Specific.
    Buffer golden =
        cat({bytes({1, 1, 1, 2}), str("api::req::max_body"), bytes({2}), val(Value(1)),
             val(Value(true)), str("api::req::max_body"), bytes({0, 1, 1, 2}), val(Value(false))});
    EXPECT_EQ(*rev::to_bytes(c), golden);
    auto back = *rev::from_bytes<sql::ApiConfig>(golden);
    EXPECT_TRUE(back == c);
    ASSERT_EQ(back.middleware->items.size(), 2u);
    EXPECT_EQ(back.middleware->items[0].second.size(), 2u);
    EXPECT_TRUE(back.middleware->items[1].second.empty());

    // An empty list is present, not absent.
    auto empty = *rev::from_bytes<sql::ApiConfig>(bytes({1, 1, 1, 0, 0}));
    // The bytes are the revision, the present tag, the middleware revision, a count of 0 and
    // absent permissions. Present but empty and absent differ by the tag alone, so the reader must
    // not merge them.
    ASSERT_TRUE(empty.middleware.has_value());
    EXPECT_TRUE(empty.middleware->items.empty());

    // An optional record adds one tag in front, so absent is the single byte 0 and an empty
    // configuration is 1 followed by its usual 1, 0, 0.
    EXPECT_FALSE(rev::from_bytes<std::optional<sql::ApiConfig>>(bytes({0}))->has_value());
    EXPECT_TRUE(*rev::from_bytes<std::optional<sql::ApiConfig>>(bytes({1, 1, 0, 0})) ==
                std::optional<sql::ApiConfig>(sql::ApiConfig{}));
}

TEST(ApiConfigForm, Failures) {
    struct Case {
        const char* what;
        Buffer in;
        std::string want;
    };
    // Both tags are tested with values other than 0 and 1, which must be refused and not taken as
    // present. In the case with cut arguments, the call "a" announces one argument and the input
    // ends there.
    const Case cases[] = {
        {"revision 2", bytes({2}), de + "Invalid revision `2` for type `ApiConfig`"},
        {"middleware tag 2", bytes({1, 2}), de + "Invalid option value 2"},
        {"middleware revision 2", bytes({1, 1, 2}),
         de + "Invalid revision `2` for type `RequestMiddleware`"},
        {"name not UTF-8", bytes({1, 1, 1, 1, 1, 0x80}), bad_utf8},
        {"arguments cut short", bytes({1, 1, 1, 1, 1, 'a', 1}), io},
        {"permissions tag 3", bytes({1, 0, 3}), de + "Invalid option value 3"},
        {"permission revision 2", bytes({1, 0, 1, 2}),
         de + "Invalid revision `2` for type `Permission`"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(rev::from_bytes<sql::ApiConfig>(c.in)), c.want) << c.what;
    // Read on its own, the type reports the same error as inside an ApiConfig, so messages do not
    // depend on the enclosing record.
    EXPECT_EQ(failure(rev::from_bytes<sql::RequestMiddleware>(bytes({2}))),
              de + "Invalid revision `2` for type `RequestMiddleware`");
}

sql::ApiAction get_post() {
    // Shared by the action, statement and endpoint tests. With two methods and no configuration it
    // ends in an absent tag, so a change here alters the expected bytes of all of them.
    return sql::ApiAction{{sql::Method::Get, sql::Method::Post}, Value(true), std::nullopt};
}

TEST(ApiActionForm, MethodsAndConfig) {
    // Two methods, each with its own revision: GET 1, POST 3.
    Buffer golden = cat({bytes({1, 2, 1, 1, 1, 3}), val(Value(true)), bytes({0})});
    EXPECT_EQ(*rev::to_bytes(get_post()), golden);
    EXPECT_TRUE(*rev::from_bytes<sql::ApiAction>(golden) == get_post());

    sql::ApiAction configured = get_post();
    configured.config = sql::ApiConfig{};
    // Only the last tag changes from the plain form. It becomes 1 and is followed by the empty
    // configuration 1, 0, 0.
    EXPECT_EQ(*rev::to_bytes(configured),
              cat({bytes({1, 2, 1, 1, 1, 3}), val(Value(true)), bytes({1, 1, 0, 0})}));

    // Reading accepts an action that lists no methods, so code that uses a stored action cannot
    // count on there being at least one.
    auto no_methods = read_ok<sql::ApiAction>(cat({bytes({1, 0}), val(Value(1)), bytes({0})}));
    EXPECT_TRUE(no_methods.methods.empty());

    // The position in this array is the stored index, from 0 for Delete to 5 for Trace. Reordering
    // the enum's stored indexes would turn existing endpoints into other methods.
    const sql::Method all[] = {sql::Method::Delete, sql::Method::Get, sql::Method::Patch,
                               sql::Method::Post,   sql::Method::Put, sql::Method::Trace};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(*rev::from_bytes<sql::Method>(bytes({1, i})), all[i]) << i;

    // Nothing separates or measures the elements, so the second action is found only if reading
    // the first consumed exactly its own bytes.
    auto list = *rev::from_bytes<std::vector<sql::ApiAction>>(cat({bytes({2}), golden, golden}));
    EXPECT_EQ(list.size(), 2u);
}

TEST(ApiActionForm, Failures) {
    // Revision 1, one method, then the method's revision and index 1 for GET. The action value has
    // to come next.
    Buffer head = bytes({1, 1, 1, 1});
    struct Case {
        const char* what;
        Buffer in;
        std::string want;
    };
    // Index 6 is the first one past Trace and is placed in the second method, so the first has
    // already been read when the error comes up. The bare head at the end stops where the action
    // value should start.
    const Case cases[] = {
        {"revision 2", bytes({2}), de + "Invalid revision `2` for type `ApiAction`"},
        {"method index 6", bytes({1, 2, 1, 1, 1, 6}),
         de + "Invalid discriminant `6` for enum `Method` revision `1`"},
        {"method revision 2", bytes({1, 1, 2, 1}), de + "Invalid revision `2` for type `Method`"},
        {"config tag 2", cat({head, val(Value(1)), bytes({2})}), de + "Invalid option value 2"},
        {"no action", head, io},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(rev::from_bytes<sql::ApiAction>(c.in)), c.want) << c.what;
    // The 1 is the list count and the 2 is the revision of its first element.
    EXPECT_EQ(failure(rev::from_bytes<std::vector<sql::ApiAction>>(bytes({1, 2}))),
              de + "Invalid revision `2` for type `ApiAction`");
}

// ---- DEFINE API as a statement --------------------------------------------------------------

TEST(ApiStatement, FlagsFirstAndBareEnd) {
    sql::DefineApiStatement s;
    // Setting only overwrite gives 0, 1 right after the revision. In this statement the flags
    // precede the path, whereas a config definition stores them last.
    s.overwrite = true;
    s.path = Value(std::string("/users/:id"));
    s.actions = {get_post()};
    // After the path come the action count, the one action, and two absent tags for the fallback
    // and the configuration.
    Buffer golden =
        cat({bytes({1, 0, 1}), val(s.path), bytes({1}), *rev::to_bytes(get_post()), bytes({0, 0})});
    EXPECT_EQ(*rev::to_bytes(s), golden);
    EXPECT_TRUE(*rev::from_bytes<sql::DefineApiStatement>(golden) == s);

    // A fallback of Null is a present value. It is stored as tag 1 and the Null, and must not be
    // confused with the 0 of a missing fallback.
    s.fallback = Value(sql::Null{});
    s.config = sql::ApiConfig{std::nullopt, sql::Permission{sql::Permission::None{}}};
    Buffer out = *rev::to_bytes(s);
    // The tail covers the fallback and then the configuration, whose bytes are present, revision
    // 1, no middleware, permission present, revision 1 and None.
    Buffer tail = cat({bytes({1}), val(Value(sql::Null{})), bytes({1, 1, 0, 1, 1, 0})});
    // The next line steps back from the end by the tail's size. If the output were shorter, that
    // iterator would lie before the beginning, so the test has to stop here.
    ASSERT_GT(out.size(), tail.size());
    EXPECT_EQ(Buffer(out.end() - static_cast<std::ptrdiff_t>(tail.size()), out.end()), tail);
    EXPECT_TRUE(*rev::from_bytes<sql::DefineApiStatement>(out) == s);

    EXPECT_EQ(failure(rev::from_bytes<sql::DefineApiStatement>(bytes({2}))),
              de + "Invalid revision `2` for type `DefineApiStatement`");
    EXPECT_EQ(failure(rev::from_bytes<sql::DefineApiStatement>(bytes({1, 2}))), bad_bool);
    // The path is the integer 1 and still passes the reader, as the error comes only from the
    // configuration tag at the very end. Reading checks the form of the path expression, not its
    // type.
    EXPECT_EQ(failure(rev::from_bytes<sql::DefineApiStatement>(
                  cat({bytes({1, 0, 0}), val(Value(1)), bytes({0, 0, 2})}))),
              de + "Invalid option value 2");
}

// ---- Stored endpoints -----------------------------------------------------------------------

sql::Kind int_kind() {
    return sql::Kind{sql::Kind::Int{}};
}

// /users/:id<int>/*rest
sql::Path users_path() {
    // Holds one segment of each kind, with indexes 0, 1 and 2, and a typed dynamic segment so that
    // the optional kind is stored too.
    return sql::Path{{sql::Segment{sql::Segment::Fixed{"users"}},
                      sql::Segment{sql::Segment::Dynamic{"id", int_kind()}},
                      sql::Segment{sql::Segment::Rest{"rest"}}}};
}

Buffer users_path_bytes() {
    // The leading 1, 3 are the path's revision and segment count. Each segment then has its own
    // revision and index before its text, and the lone 1 after "id" marks the kind as present. The
    // texts are plain strings without a revision.
    return cat({bytes({1, 3, 1, 0}), str("users"), bytes({1, 1}), str("id"), bytes({1}),
                written(int_kind()), bytes({1, 2}), str("rest")});
}

sql::ApiDefinition endpoint() {
    // Every optional field of the definition is filled, so the golden and the prefix test pass
    // through the content of each and not just through absent tags.
    sql::ApiDefinition d;
    d.id = 7;
    d.path = users_path();
    d.actions = {get_post()};
    d.fallback = Value(1);
    d.config = sql::ApiConfig{};
    d.auth_limit = sql::AuthLimit{sql::Level{sql::Level::Namespace{"n"}}, sql::Role::Viewer};
    return d;
}

// Fields 1 to 5 of endpoint().
Buffer endpoint_head(int revision) {
    // The bytes 1, 7 are the present tag and the id, and the final 1, 1, 0, 0 is a present but
    // empty configuration. The auth limit is left out, which makes this a whole record in revision
    // 1 and an incomplete one in revision 2.
    return cat({bytes({revision, 1, 7}), users_path_bytes(), bytes({1}), written(get_post()),
                bytes({1}), val(Value(1)), bytes({1, 1, 0, 0})});
}

TEST(ApiDefinitionForm, CurrentRevisionGoldenAndRoundTrip) {
    sql::ApiDefinition d = endpoint();
    Buffer golden = cat({endpoint_head(2), written(d.auth_limit)});
    EXPECT_EQ(*rev::to_bytes(d), golden);
    EXPECT_EQ(*rev::from_bytes<sql::ApiDefinition>(golden), d);
    // The path written alone gives the same bytes as inside the definition.
    EXPECT_EQ(*rev::to_bytes(d.path), users_path_bytes());

    // The path is not optional. Even with no segments it takes two bytes, its revision 1 and a
    // count of 0.
    sql::ApiDefinition bare;
    bare.auth_limit = root_owner();
    // No id, no segments, no actions, fallback or config; the root owner.
    EXPECT_EQ(*rev::to_bytes(bare), bytes({2, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2}));
}

TEST(ApiDefinitionForm, RevisionOneRunsWithTheLeastRights) {
    sql::ApiDefinition d = read_ok<sql::ApiDefinition>(endpoint_head(1));
    sql::ApiDefinition want = endpoint();
    // Revision 1 stored no auth limit, so the reader has to supply one. The fill-in is the least
    // rights and not the root owner, otherwise old endpoints would gain rights merely by being
    // read.
    want.auth_limit = least_rights();
    EXPECT_EQ(d, want);
    // Revision 1 ends after the config: what follows is not read.
    read_ok<sql::ApiDefinition>(cat({endpoint_head(1), bytes({9})}), 1);
}

TEST(ApiDefinitionForm, IdsAndSegments) {
    // The last six bytes are the auth limit: its revision, level revision, Root, role present,
    // role revision and Owner.
    Buffer tail = bytes({0, 0, 0, 1, 1, 1, 1, 1, 2});  // no actions, fallback, config; root
    // Only the id and the path vary between the checks. Revision 2 goes in front and the fixed
    // tail behind, so the caller's id bytes must include the present or absent tag.
    auto with = [&](Buffer id, Buffer path) { return cat({bytes({2}), id, path, tail}); };
    Buffer empty_path = bytes({1, 0});

    EXPECT_FALSE(read_ok<sql::ApiDefinition>(with(bytes({0}), empty_path)).id.has_value());
    // 252 announces a four-byte integer, and four 0xFF bytes give 4294967295, the largest id that
    // fits in 32 bits.
    EXPECT_EQ(
        read_ok<sql::ApiDefinition>(with(bytes({1, 252, 0xFF, 0xFF, 0xFF, 0xFF}), empty_path)).id,
        std::optional<uint32_t>(4294967295u));
    EXPECT_TRUE(read_ok<sql::ApiDefinition>(with(bytes({0}), empty_path)).path.segments.empty());

    // The final 0 says that the dynamic segment has no kind. It has to stay absent after reading
    // and not be replaced by some general kind.
    Buffer untyped = cat({bytes({1, 1, 1, 1}), str("id"), bytes({0})});
    auto d = read_ok<sql::ApiDefinition>(with(bytes({0}), untyped));
    // Stops the test before the element access below if the list came back empty.
    ASSERT_EQ(d.path.segments.size(), 1u);
    // The extra parentheses keep the macro from splitting the braced value at its comma.
    EXPECT_EQ(d.path.segments[0], (sql::Segment{sql::Segment::Dynamic{"id", std::nullopt}}));
    // Path rules are not checked on reading: a rest segment first, an empty text.
    Buffer odd = cat({bytes({1, 2, 1, 2}), str("r"), bytes({1, 0}), str("")});
    auto o = read_ok<sql::ApiDefinition>(with(bytes({0}), odd));
    EXPECT_EQ(o.path.to_string(), "/*r/");
}

TEST(ApiDefinitionForm, Failures) {
    Buffer tail = bytes({0, 0, 0, 1, 1, 1, 1, 1, 2});
    // Puts the path after revision 2 and an absent id, and adds a complete tail so that a path
    // error cannot be mistaken for a short input.
    auto at_path = [&](Buffer path) { return cat({bytes({2, 0}), path, tail}); };
    struct Case {
        const char* what;
        Buffer in;
        std::string want;
    };
    // The wide id is 253 with eight bytes, low byte first, and equals 4294967296, one more than
    // fits. The input without an auth limit would be complete under revision 1, which shows that
    // the default applies to the old revision only.
    const Case cases[] = {
        {"revision 3", bytes({3}), de + "Invalid revision `3` for type `ApiDefinition`"},
        {"revision 0", bytes({0}), de + "Invalid revision `0` for type `ApiDefinition`"},
        {"id tag 2", bytes({2, 2}), de + "Invalid option value 2"},
        {"id beyond 32 bits", bytes({2, 1, 253, 0, 0, 0, 0, 1, 0, 0, 0}), overflow},
        {"path revision 2", at_path(bytes({2})), de + "Invalid revision `2` for type `Path`"},
        {"segment revision 2", at_path(bytes({1, 1, 2})),
         de + "Invalid revision `2` for type `Segment`"},
        {"segment index 3", at_path(bytes({1, 1, 1, 3})),
         de + "Invalid discriminant `3` for enum `Segment` revision `1`"},
        {"segment text not UTF-8", at_path(bytes({1, 1, 1, 0, 1, 0x80})), bad_utf8},
        {"kind tag 2", at_path(bytes({1, 1, 1, 1, 1, 'a', 2})), de + "Invalid option value 2"},
        {"fallback tag 2", bytes({2, 0, 1, 0, 0, 2}), de + "Invalid option value 2"},
        {"config tag 2", bytes({2, 0, 1, 0, 0, 0, 2}), de + "Invalid option value 2"},
        {"no auth limit in revision 2", bytes({2, 0, 1, 0, 0, 0, 0}), io},
        {"empty", Buffer{}, io},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(rev::from_bytes<sql::ApiDefinition>(c.in)), c.want) << c.what;
    EXPECT_EQ(failure(rev::from_bytes<sql::Segment>(bytes({1, 3}))),
              de + "Invalid discriminant `3` for enum `Segment` revision `1`");
}

TEST(ApiDefinitionForm, EveryPrefixOfAFullRecordFails) {
    // Cuts the record at every length from 0 to one byte short of full. No cut may pass as a
    // shorter valid record, so a missing field at the end is an error and is not filled with a
    // default.
    Buffer full = *rev::to_bytes(endpoint());
    for (size_t n = 0; n < full.size(); ++n) {
        // Iterator offsets are signed, hence the conversion from size_t.
        Buffer cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(rev::from_bytes<sql::ApiDefinition>(cut).has_value()) << n;
    }
}

}  // namespace catalogue_api_test
