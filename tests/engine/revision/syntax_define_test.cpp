// Definitions and ALTER TABLE inside stored statements: a definition is its catalogue record
// behind the statement's and DefineStatement's variant indexes; older DefineStatement
// revisions number their variants apart.

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "catalogue_test_util.hpp"
#include "engine/sql/render/render.hpp"

namespace syntax_define_test {

using namespace cattest;
using sql::Statement;

Statement define(sql::DefineStatement::Variant v) {
    sql::DefineStatement d;
    d.v = std::move(v);
    return Statement{std::move(d)};
}

sql::DefineNamespaceStatement namespace_def() {
    sql::DefineNamespaceStatement ns;
    ns.name = "ns";
    ns.comment = "c";
    ns.overwrite = true;
    return ns;
}

// The hash is set and no PASSWORD text is held, so writing this user hashes nothing and gives the
// same bytes each time, which the byte comparisons need.
sql::DefineUserStatement user_def() {
    sql::DefineUserStatement u;
    u.name = "admin";
    u.base.v = sql::Base::Db{};
    u.hash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";
    u.code = "code";
    u.roles = {"Owner", "editor"};
    u.duration.session = sql::Duration::from_secs(60);
    return u;
}

// The statement reads back as itself, also inside a block entry and as a subquery value.
void expect_stored_round_trip(const Statement& s) {
    EXPECT_TRUE(read_ok<Statement>(written(s)) == s) << sql::to_text(s);
    // std::get throws when the statement holds anything but a DefineStatement, so this helper is
    // for definitions only. The block entry and the subquery take the DefineStatement without the
    // Statement around it.
    const sql::Value in_block(
        sql::Box<sql::Block>(sql::Block({sql::Entry{std::get<sql::DefineStatement>(s.v)}})));
    EXPECT_TRUE(read_ok<sql::Value>(written(in_block)) == in_block) << sql::to_text(s);
    const sql::Value sub(
        sql::Box<sql::Subquery>(sql::Subquery{std::get<sql::DefineStatement>(s.v)}));
    EXPECT_TRUE(read_ok<sql::Value>(written(sub)) == sub) << sql::to_text(s);
}

TEST(DefineInStatement, IsTheCatalogueRecordBehindTwoIndexes) {
    const auto ns = namespace_def();
    // The four bytes are Statement revision 5, variant 8 for a definition, DefineStatement
    // revision 4 and variant 0 for a namespace. The record follows just as it is written alone.
    EXPECT_EQ(written(define(ns)), cat({bytes({5, 8, 4, 0}), written(ns)}));
    // A user is followed by the text of a PASSWORD clause not hashed yet, here none; revision 3
    // ended with the user.
    const auto user = user_def();
    EXPECT_EQ(written(define(user)), cat({bytes({5, 8, 4, 9}), written(user), bytes({0})}));
    // The same user under revision 3, without the closing byte. A reader that looked for that byte
    // whatever the revision would run out of input here.
    EXPECT_TRUE(read_ok<Statement>(cat({bytes({5, 8, 3, 9}), written(user)})) == define(user));
}

TEST(DefineInStatement, EveryParsedKindRoundTrips) {
    // Equality after reading says little about a field left at its default, since a reader that
    // skipped it would give the same. So a new field should get another value here to be covered.
    sql::DefineDatabaseStatement db;
    db.name = "db";
    db.changefeed = sql::ChangeFeed{sql::Duration::from_secs(3600), true};

    sql::DefineTableStatement table;
    table.name = "t";
    table.full = true;
    table.drop = true;
    table.kind.v =
        sql::Relation{sql::Kind{sql::Kind::Record{{sql::Table{"a"}}}}, std::nullopt, true};
    table.permissions.select.v = sql::Permission::Specific{sql::Value(true)};

    sql::DefineFunctionStatement fn;
    fn.name = "a::b";
    fn.args.emplace_back("x", sql::Kind{sql::Kind::Int{}});
    fn.returns = sql::Kind{sql::Kind::Int{}};
    fn.permissions.v = sql::Permission::None{};

    sql::DefineParamStatement param;
    param.name = "p";
    param.value = sql::Value(sql::Strand("v"));

    sql::DefineAccessStatement access;
    access.name = "ac";
    access.base.v = sql::Base::Db{};
    access.kind.v = sql::JwtAccess{
        sql::JwtAccessVerify{sql::JwtAccessVerifyJwks{"https://example.com/jwks"}}, std::nullopt};
    access.duration.grant.reset();

    sql::DefineEventStatement event;
    event.name = "e";
    event.what = "t";
    event.when = sql::Value(false);
    event.then.items = {sql::Value(1), field_idiom("a")};
    event.comment = "c";
    event.overwrite = true;

    sql::DefineFieldStatement field;
    field.name = field_idiom("f");
    field.what = "t";
    field.flex = true;
    field.kind = sql::Kind{sql::Kind::Record{{sql::Table{"u"}}}};
    field.readonly = true;
    field.value = field_idiom("v");
    field.assert = sql::Value(true);
    field.default_ = sql::Value(sql::Strand("d"));
    field.default_always = true;
    field.permissions.update.v = sql::Permission::Specific{field_idiom("owner")};
    field.permissions.create.v = sql::Permission::None{};
    field.reference = sql::Reference{sql::ReferenceDeleteStrategy{
        sql::ReferenceDeleteStrategy::Custom{sql::Value(sql::Strand("gone"))}}};
    field.if_not_exists = true;

    // Only the name and the table are set, so the other fields are stored in the state a new
    // DefineFieldStatement starts with, next to the filled one above.
    sql::DefineFieldStatement fresh_field;
    fresh_field.name = field_idiom("g");
    fresh_field.what = "t";

    sql::DefineConfigStatement graphql;
    graphql.inner.v = sql::GraphQLConfig{sql::TablesConfig{sql::TablesConfig::Include{
                                             {sql::TableConfig{"a"}, sql::TableConfig{"b"}}}},
                                         sql::FunctionsConfig{sql::FunctionsConfig::Auto{}}};
    graphql.overwrite = true;

    sql::ApiConfig api_config;
    api_config.middleware = sql::RequestMiddleware{
        {{"api::req::max_body", {sql::Value(1024)}}, {"api::res::header", {}}}};
    api_config.permissions = sql::Permission{sql::Permission::Specific{field_idiom("admin")}};
    sql::DefineConfigStatement api_defaults;
    api_defaults.inner.v = api_config;
    api_defaults.if_not_exists = true;
    sql::DefineConfigStatement api_empty;
    api_empty.inner.v = sql::ApiConfig{};

    sql::DefineApiStatement endpoint;
    endpoint.path = sql::Value(sql::Strand("/users/:id"));
    endpoint.actions.push_back(sql::ApiAction{
        {sql::Method::Get, sql::Method::Post, sql::Method::Get}, field_idiom("a"), std::nullopt});
    endpoint.actions.push_back(sql::ApiAction{{sql::Method::Trace}, sql::Value(2), api_config});
    endpoint.fallback = sql::Value(3);
    endpoint.config = sql::ApiConfig{sql::RequestMiddleware{}, std::nullopt};
    sql::DefineApiStatement bare_endpoint;
    bare_endpoint.path = sql::Value(sql::Strand("/x"));
    bare_endpoint.overwrite = true;

    const Statement statements[] = {define(namespace_def()),
                                    define(db),
                                    define(table),
                                    define(fn),
                                    define(param),
                                    define(user_def()),
                                    define(access),
                                    define(event),
                                    define(sql::DefineEventStatement{}),
                                    define(field),
                                    define(fresh_field),
                                    define(graphql),
                                    define(api_defaults),
                                    define(api_empty),
                                    define(endpoint),
                                    define(bare_endpoint)};
    for (const Statement& s : statements) expect_stored_round_trip(s);
}

// Every index kind with parameters drawn at random, so that no field can be written in the
// place of another and still read back equal.
TEST(DefineInStatement, IndexDefinitionsOfEveryKindRoundTrip) {
    std::mt19937 rng(7);
    auto u32 = [&] { return static_cast<uint32_t>(rng()); };
    auto u16 = [&] { return static_cast<uint16_t>(rng()); };
    auto f32 = [&] { return std::uniform_real_distribution<float>(-10, 10)(rng); };
    auto coin = [&] { return (rng() & 1) != 0; };
    for (int round = 0; round < 20; ++round) {
        sql::SearchParams search;
        search.az = "az" + std::to_string(rng() % 100);
        search.hl = coin();
        if (coin())
            search.sc.v = sql::Scoring::Bm{f32(), f32()};
        else
            search.sc.v = sql::Scoring::Vs{};
        // Eight fields of one type, each with its own 32-bit draw: if the reader took two of them
        // in another order than the writer, the values would almost surely differ and the
        // comparison would fail.
        for (uint32_t* n : {&search.doc_ids_order, &search.doc_lengths_order,
                            &search.postings_order, &search.terms_order, &search.doc_ids_cache,
                            &search.doc_lengths_cache, &search.postings_cache, &search.terms_cache})
            *n = u32();

        sql::MTreeParams mtree;
        mtree.dimension = u16();
        mtree.distance.v = sql::Distance::Minkowski{sql::Number{static_cast<int64_t>(rng() % 9)}};
        mtree.vector_type = static_cast<sql::VectorType>(rng() % 5);
        mtree.capacity = u16();
        mtree.doc_ids_order = u32();
        mtree.doc_ids_cache = u32();
        mtree.mtree_cache = u32();

        sql::HnswParams hnsw;
        hnsw.dimension = u16();
        hnsw.distance.v = sql::Distance::Cosine{};
        hnsw.vector_type = static_cast<sql::VectorType>(rng() % 5);
        // 2 plus 0 to 125 gives 2 to 127, which fits the byte. It must not be 1: ml below is 1 /
        // ln(m), and ln(1) is 0, which would make ml infinite. For m = 2 it is about 1.44.
        hnsw.m = static_cast<uint8_t>(2 + rng() % 126);
        hnsw.m0 = static_cast<uint8_t>(rng());
        hnsw.ef_construction = u16();
        hnsw.extend_candidates = coin();
        hnsw.keep_pruned_connections = coin();
        hnsw.ml = sql::Number{1.0 / std::log(static_cast<double>(hnsw.m))};

        for (sql::Index::Variant kind :
             {sql::Index::Variant{sql::Index::Idx{}}, sql::Index::Variant{sql::Index::Uniq{}},
              sql::Index::Variant{search}, sql::Index::Variant{mtree}, sql::Index::Variant{hnsw},
              sql::Index::Variant{sql::Index::Count{}}}) {
            sql::DefineIndexStatement ix;
            ix.name = "i" + std::to_string(round);
            ix.what = "t";
            if (!std::holds_alternative<sql::Index::Count>(kind))
                ix.cols.items = {field_idiom("a"), field_idiom("b")};
            ix.index.v = std::move(kind);
            if (coin()) ix.comment = "c";
            ix.if_not_exists = coin();
            // Overwrite is drawn only without if_not_exists, and below, defer only for an index
            // that is not Uniq, so those pairs never occur together. A false left side also skips
            // the draw, which shifts the random values after it.
            ix.overwrite = !ix.if_not_exists && coin();
            ix.concurrently = coin();
            ix.defer = !std::holds_alternative<sql::Index::Uniq>(ix.index.v) && coin();
            expect_stored_round_trip(define(std::move(ix)));
        }
    }
}

TEST(DefineInStatement, OlderRevisionsNumberTheirVariantsApart) {
    sql::DefineParamStatement param;
    param.name = "p";
    const Buffer p = written(param);
    // Revision 1 had TOKEN and SCOPE where PARAM and TABLE are now; PARAM was 6.
    EXPECT_TRUE(read_ok<Statement>(cat({bytes({5, 8, 1, 6}), p})) == define(param));
    // PARAM moved from 6 to 4, but CONFIG below only from 13 to 12, so a later index cannot be had
    // by taking a fixed number from a revision 1 index.
    EXPECT_TRUE(read_ok<Statement>(cat({bytes({5, 8, 2, 4}), p})) == define(param));
    sql::DefineConfigStatement config;
    const Buffer c = written(config);
    EXPECT_TRUE(read_ok<Statement>(cat({bytes({5, 8, 1, 13}), c})) == define(config));
    EXPECT_TRUE(read_ok<Statement>(cat({bytes({5, 8, 3, 12}), c})) == define(config));

    // 14 is refused in revision 1, right after CONFIG at 13. 13 is still good there but refused in
    // revision 2, so the limit has to go with the revision that was read.
    EXPECT_EQ(read_failure<Statement>(bytes({5, 8, 1, 14})),
              de + "Invalid discriminant `14` for enum `DefineStatement` revision `1`");
    EXPECT_EQ(read_failure<Statement>(bytes({5, 8, 2, 13})),
              de + "Invalid discriminant `13` for enum `DefineStatement` revision `2`");
    EXPECT_EQ(read_failure<Statement>(bytes({5, 8, 5, 0})),
              de + "Invalid revision `5` for type `DefineStatement`");
}

// Revision 1's token and scope definitions come back as the access methods they stand for.
TEST(DefineInStatement, OldTokensAndScopesReadAsAccessMethods) {
    const auto comment = [](const char* c) { return cat({bytes({1}), ident(c)}); };
    // A plain string: its length, its bytes.
    const auto text = [](const std::string& t) {
        // ident puts one byte before the length and the text; dropping it leaves the plain string.
        const Buffer b = ident(t);
        return Buffer(b.begin() + 1, b.end());
    };
    // Of the three durations only the session can come from the old bytes. The reader fills in the
    // other two: 2592000 seconds, which is 30 days, and 3600, which is one hour. A token stored no
    // session, so it passes none.
    const auto durations = [](std::optional<sql::Duration> session) {
        return sql::AccessDuration{sql::Duration::from_secs(2592000),
                                   sql::Duration::from_secs(3600), session};
    };

    sql::Base ns;
    ns.v = sql::Base::Ns{};
    const Buffer token_fields = cat({ident("tok"), written(ns), written(sql::Algorithm::Rs256),
                                     text("PUBLIC KEY"), comment("c")});
    sql::DefineAccessStatement token;
    token.name = "tok";
    token.base = ns;
    token.kind.v = sql::JwtAccess{
        sql::JwtAccessVerify{sql::JwtAccessVerifyKey{sql::Algorithm::Rs256, "PUBLIC KEY"}},
        std::nullopt};
    token.duration = durations(std::nullopt);
    token.comment = "c";
    EXPECT_TRUE(read_ok<Statement>(cat({bytes({5, 8, 1, 4, 1}), token_fields})) == define(token));
    token.if_not_exists = true;
    // Token revision 2 adds one closing byte for the if_not_exists flag behind the fields of
    // revision 1, which has no such byte and leaves the flag unset.
    EXPECT_TRUE(read_ok<Statement>(cat({bytes({5, 8, 1, 4, 2}), token_fields, bytes({1})})) ==
                define(token));

    const sql::Value signin(sql::Param{"creds"});
    // After the name and the code come tagged options: 1 and a session of 60 seconds, 0 for the
    // absent value before signin, 1 and signin itself, and 0 for no comment. There is no base
    // among them; the reader supplies Db.
    const Buffer scope_fields =
        cat({ident("users"), text("secret"), bytes({1}), written(sql::Duration::from_secs(60)),
             bytes({0, 1}), written(signin), bytes({0})});
    sql::DefineAccessStatement scope;
    scope.name = "users";
    scope.base.v = sql::Base::Db{};
    // The one stored code serves twice, as the Hs512 key to verify with and as the key to issue
    // with. The token above fills only the verifying half.
    scope.kind.v = sql::RecordAccess{
        std::nullopt, signin,
        sql::JwtAccess{
            sql::JwtAccessVerify{sql::JwtAccessVerifyKey{sql::Algorithm::Hs512, "secret"}},
            sql::JwtAccessIssue{sql::Algorithm::Hs512, "secret"}},
        std::nullopt};
    scope.duration = durations(sql::Duration::from_secs(60));
    EXPECT_TRUE(read_ok<Statement>(cat({bytes({5, 8, 1, 5, 1}), scope_fields})) == define(scope));
    // The access method is what later revisions store in its place.
    EXPECT_TRUE(read_ok<Statement>(written(define(scope))) == define(scope));

    // Both inputs end right after the inner revision and the error still names it, so it is
    // checked before any field is read; otherwise these would fail as short input.
    EXPECT_EQ(read_failure<Statement>(bytes({5, 8, 1, 4, 3})),
              de + "Invalid revision `3` for type `DefineTokenStatement`");
    EXPECT_EQ(read_failure<Statement>(bytes({5, 8, 1, 5, 0})),
              de + "Invalid revision `0` for type `DefineScopeStatement`");
    EXPECT_EQ(read_failure<Statement>(cat({bytes({5, 8, 1, 4, 1}), ident("tok")})), io);
}

// A body written by an earlier writer kept a PASSWORD clause's clear text after the user;
// reading it holds the text as a clause not run yet, and writing the body again hashes it, so
// the body holds no text once written again. A clause parsed and never run is written the same.
TEST(DefineInStatement, APasswordNotRunYetIsHashedWhenTheBodyIsWritten) {
    auto user = user_def();
    user.hash.clear();
    // The clause as it was stored: 1 for present, the length 7 and the text, in the place where a
    // user without one has a single 0. The hash was cleared above, so this user has nothing but
    // the text.
    const Buffer old =
        cat({bytes({5, 8, 4, 9}), written(user), bytes({1, 7, 'h', 'u', 'n', 't', 'e', 'r', '2'})});
    const Statement back = read_ok<Statement>(old);
    const auto& read = std::get<sql::DefineUserStatement>(std::get<sql::DefineStatement>(back.v).v);
    ASSERT_TRUE(read.password.held());
    EXPECT_EQ(read.password.text(), "hunter2");
    EXPECT_TRUE(read.hash.empty());
    auto parsed = user;
    parsed.password = sql::Secret("hunter2");
    // back came from stored bytes and parsed was built in memory; the writer must treat both
    // alike, so they go through the same checks.
    for (const Statement& s : {back, define(parsed)}) {
        const Buffer again = written(s);
        // old.end() - 7 is where the seven letters of the text begin. A search that ends at
        // again.end() means that they occur nowhere in the new bytes.
        EXPECT_EQ(std::search(again.begin(), again.end(), old.end() - 7, old.end()), again.end());
        const Statement stored = read_ok<Statement>(again);
        const auto& u =
            std::get<sql::DefineUserStatement>(std::get<sql::DefineStatement>(stored.v).v);
        EXPECT_FALSE(u.password.held());
        // rfind from position 0 can match only at the start, so this is a prefix test. What
        // follows the prefix is not compared with a literal.
        EXPECT_EQ(u.hash.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << u.hash;
        auto expected = user;
        expected.hash = u.hash;
        // With the stored hash put into the expected user, everything else must match byte for
        // byte, up to the closing 0 that says no clause is left to run.
        EXPECT_EQ(again, cat({bytes({5, 8, 4, 9}), written(expected), bytes({0})}));
    }
}

TEST(AlterInStatement, GoldenBytesAndGeneratedRoundTrips) {
    sql::AlterTableStatement none;
    none.name = "t";
    Statement plain{sql::AlterStatement{none}};
    // Statement revision 5 and variant 29, AlterStatement revision 1 and variant 0, then revision
    // 1 of the table statement and the name as 1, 1 and t. The seven zeros are if_exists and the
    // six settings left alone, one byte each.
    const Buffer golden = bytes({5, 29, 1, 0, 1, 1, 1, 't', 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(written(plain), golden);
    EXPECT_TRUE(read_ok<Statement>(golden) == plain);

    // Every combination of the settings that have an absent, a removing and a setting state.
    using OptFeed = std::optional<std::optional<sql::ChangeFeed>>;
    using OptText = std::optional<std::optional<std::string>>;
    // std::in_place makes the outer optional present with an empty one inside, which is the
    // removing state. Passing std::nullopt instead would leave the outer one empty and repeat the
    // first entry.
    const OptFeed feeds[] = {std::nullopt, OptFeed(std::in_place),
                             OptFeed(sql::ChangeFeed{sql::Duration::from_secs(86400), true})};
    const OptText comments[] = {std::nullopt, OptText(std::in_place), OptText("x")};
    const std::optional<bool> flags[] = {std::nullopt, false, true};
    for (const auto& feed : feeds)
        for (const auto& comment : comments)
            for (const auto& flag : flags) {
                sql::AlterTableStatement a;
                a.name = "t";
                // if_exists is a plain bool, so an absent flag and a false one both give false
                // here; drop and full keep the three states apart.
                a.if_exists = flag.value_or(false);
                a.drop = flag;
                a.full = flag;
                a.changefeed = feed;
                a.comment = comment;
                if (flag) a.kind = sql::TableType{sql::TableType::Normal{}};
                // The comparison is false for an absent flag as well, while the test above only
                // asks whether there is one, so a false flag gets a kind but no permissions. Full
                // and None alternate so that swapped neighbours would be noticed.
                if (flag == true)
                    a.permissions = sql::Permissions{{sql::Permission::Full{}},
                                                     {sql::Permission::None{}},
                                                     {sql::Permission::Full{}},
                                                     {sql::Permission::None{}}};
                const Statement s{sql::AlterStatement{a}};
                EXPECT_TRUE(read_ok<Statement>(written(s)) == s) << sql::to_text(s);
            }
}

}  // namespace syntax_define_test
