/*
 * Drives signin against a store filled by the fixtures, for three kinds of credentials: user name
 * and password, record access through a signin clause, and grant keys. Credentials are an object
 * whose NS, DB and AC keys pick the target; the outcome is compared as text, the session's new
 * identity through identity() and the token's contents through claim(). Clauses are not evaluated
 * for real: the store's answer callback supplies their result, and its calls list records the
 * runs. The record and grant fixtures extend SigninTest and run its SetUp first.
 */
#include "engine/iam/signin.hpp"

#include <gtest/gtest.h>

#include "engine/iam/password.hpp"
#include "engine/iam/verify.hpp"
#include "engine/syn/password_hash.hpp"
#include "tests/engine/iam/access_test_util.hpp"
#include "tests/engine/iam/keys_test_util.hpp"

namespace engine::iam::signin {
namespace {

using iam_test::claim;
using iam_test::identity;
using iam_test::object;
using iam_test::outcome;
using iam_test::text;

constexpr const char* kInvalidAuth = "There was a problem with authentication";

// One user at each level, with different names and passwords, so a right password can be tried at
// a wrong level. The second role of `dbuser` is in lower case, and the tests expect it to be read
// as Editor.
class SigninTest : public iam_test::AccessTest {
  protected:
    void SetUp() override {
        AccessTest::SetUp();
        define_root_user(user("root", "rootpw", {"Owner"}));
        define_ns_user("test", user("nsuser", "nspw", {"Editor"}));
        define_db_user("test", "test", user("dbuser", "dbpw", {"Viewer", "editor"}));
    }
};

// `result` is "ok" or the exact error text; `session` is null where sign-in must fail and is not
// read then.
struct UserCase {
    const char* name;
    sql::Object creds;
    const char* result;
    const char* session;  // identity() after a successful sign-in
};

TEST_F(SigninTest, UsersSignInAtTheirLevelWithTheirPasswordOnly) {
    // NS and DB choose the level where the name is looked up: `root` with NS is sought among the
    // users of that namespace and fails. DB without NS names no target. A numeric DB names a
    // different database from the text one, so the user is not found there. The last row has the
    // right password, yet one uncomputed value anywhere in the object refuses it whole.
    const UserCase cases[] = {
        {"root", object({{"user", text("root")}, {"pass", text("rootpw")}}), "ok",
         "root [Owner] / ns=- db=- ac=- rd=-"},
        {"namespace",
         object({{"NS", text("test")}, {"user", text("nsuser")}, {"pass", text("nspw")}}), "ok",
         "nsuser [Editor] /ns:test/ ns=test db=- ac=- rd=-"},
        {"database",
         object({{"NS", text("test")},
                 {"DB", text("test")},
                 {"user", text("dbuser")},
                 {"pass", text("dbpw")}}),
         "ok", "dbuser [Viewer,Editor] /ns:test/db:test/ ns=test db=test ac=- rd=-"},
        {"upper-case namespace key wins",
         object({{"NS", text("test")},
                 {"ns", text("other")},
                 {"user", text("nsuser")},
                 {"pass", text("nspw")}}),
         "ok", "nsuser [Editor] /ns:test/ ns=test db=- ac=- rd=-"},
        {"wrong root password", object({{"user", text("root")}, {"pass", text("nope")}}),
         kInvalidAuth, nullptr},
        {"no such user", object({{"user", text("ghost")}, {"pass", text("rootpw")}}), kInvalidAuth,
         nullptr},
        {"user of another level",
         object({{"NS", text("test")}, {"user", text("root")}, {"pass", text("rootpw")}}),
         kInvalidAuth, nullptr},
        {"empty password",
         object({{"NS", text("test")},
                 {"DB", text("test")},
                 {"user", text("dbuser")},
                 {"pass", text("")}}),
         kInvalidAuth, nullptr},
        {"database named by a number is another database",
         object({{"NS", text("test")},
                 {"DB", sql::Value(int64_t{1})},
                 {"user", text("dbuser")},
                 {"pass", text("dbpw")}}),
         kInvalidAuth, nullptr},
        {"no password", object({{"user", text("root")}}), "Username or Password was not provided",
         nullptr},
        {"empty credentials", object({}), "Username or Password was not provided", nullptr},
        {"database without namespace",
         object({{"DB", text("test")}, {"user", text("dbuser")}, {"pass", text("dbpw")}}),
         "No signin target to either SC or DB or NS or KV", nullptr},
        {"access method alone", object({{"AC", text("x")}}),
         "No signin target to either SC or DB or NS or KV", nullptr},
        {"an expression under a key nobody reads",
         object({{"user", text("root")},
                 {"pass", text("rootpw")},
                 {"extra", syn::value("$param").value()}}),
         "Found a non-computed value where they are not allowed", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.ip = "10.0.0.1";
        const std::string before = s.value().to_string();
        auto r = signin(store(), s, c.creds);
        EXPECT_EQ(outcome(r), c.result);
        if (r) {
            EXPECT_EQ(identity(s), c.session);
            EXPECT_FALSE(r->refresh);
            EXPECT_EQ(claim(s, "ID"), s.au->actor.res.id);
            EXPECT_EQ(claim(s, "AC"), "-");
            EXPECT_EQ(claim(s, "iss"), "NimbralDB");
            // A fresh session takes the user token it was given.
            Session again;
            ASSERT_TRUE(verify::token(store(), again, r->token).has_value());
            EXPECT_EQ(identity(again), identity(s));
        } else {
            EXPECT_EQ(s.value().to_string(), before) << "a failed sign-in changed the session";
        }
    }
}

TEST_F(SigninTest, ASecondSignInWritesOnlyTheFieldsOfItsKind) {
    Session s;
    s.ns = "test";
    s.db = "test";
    s.ac = "account";
    s.rd = sql::Value(iam_test::thing("user:one"));
    // An old expiry must not outlive the new sign-in; the check below expects it cleared.
    s.exp = 1;
    ASSERT_TRUE(signin(store(), s, object({{"user", text("root")}, {"pass", text("rootpw")}})));
    // A root user sets neither the selection nor the access method and record.
    EXPECT_EQ(identity(s), "root [Owner] / ns=test db=test ac=account rd=user:one");
    EXPECT_FALSE(s.exp);

    // Both selections change first, so the result tells them apart: ns goes back to `test`, db
    // keeps `elsewhere`.
    s.db = "elsewhere";
    s.ns = "another";
    ASSERT_TRUE(
        signin(store(), s,
               object({{"NS", text("test")}, {"user", text("nsuser")}, {"pass", text("nspw")}})));
    // A namespace user sets the namespace only: the selected database stays selected.
    EXPECT_EQ(identity(s), "nsuser [Editor] /ns:test/ ns=test db=elsewhere ac=account rd=user:one");
}

TEST_F(SigninTest, AUserWithARoleThatNamesNoRoleCannotSignIn) {
    // Role names are stored as text and read at sign-in, so a user can exist with a name that is
    // no role; the password is right and the role alone stops the sign-in.
    define_root_user(user("odd", "pw", {"admin"}));
    Session s;
    auto r = signin(store(), s, object({{"user", text("odd")}, {"pass", text("pw")}}));
    EXPECT_EQ(outcome(r), "IAM error: Invalid role 'admin'");
    EXPECT_TRUE(iam::is_anon(*s.au));
}

// ---- record access ----

class RecordSigninTest : public SigninTest {
  protected:
    void SetUp() override {
        SigninTest::SetUp();
        auto def = iam_test::record_method("account");
        // The clause is a plain string. The answer callback receives it as its first argument,
        // which is how a test tells clauses apart.
        std::get<sql::RecordAccess>(def.kind.v).signin = text("signin");
        define_db_access(def);
    }
    // `email` is no target key; it stands for the extra values that a signin clause gets as
    // parameters.
    sql::Object creds(std::string_view ac = "account") {
        return object({{"NS", text("test")},
                       {"DB", text("test")},
                       {"AC", text(ac)},
                       {"email", text("a@b.c")}});
    }
};

TEST_F(RecordSigninTest, TheSigninClauseNamesTheRecord) {
    struct Case {
        const char* name;
        sql::Value value;
        const char* result;
    };
    // A record is accepted bare, as the `id` of an object, or as the single element of an array.
    // An array of two is refused and not cut to its first, and `id` must be a record id: text in
    // its place does not count.
    const Case cases[] = {
        {"a record id", sql::Value(iam_test::thing("user:one")), "ok"},
        {"an object with a record id", syn::value("{ id: user:one, email: 'a@b.c' }").value(),
         "ok"},
        {"one record in an array", syn::value("[{ id: user:one }]").value(), "ok"},
        {"two records", syn::value("[user:one, user:two]").value(), "No record was returned"},
        {"no records", syn::value("[]").value(), "No record was returned"},
        {"a number", sql::Value(int64_t{3}), "No record was returned"},
        {"an object whose id is text", syn::value("{ id: 'not a record' }").value(),
         "No record was returned"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store().answer = [&](const sql::Value&, const Session&) -> Result<sql::Value> {
            return c.value;
        };
        Session s;
        s.ip = "10.0.0.1";
        s.or_ = "https://app";
        auto r = signin(store(), s, creds());
        EXPECT_EQ(outcome(r), c.result);
        if (!r) {
            EXPECT_TRUE(iam::is_anon(*s.au));
            continue;
        }
        // A record signs in without roles: the brackets are empty, and the level ends in the
        // record id.
        EXPECT_EQ(
            identity(s),
            "user:one [] /ns:test/db:test/id:user:one/ ns=test db=test ac=account rd=user:one");
        EXPECT_EQ(claim(s, "ID"), "user:one");
        EXPECT_EQ(claim(s, "AC"), "account");
        // The clause ran once, as the engine's editor in the database, with every credential
        // as a parameter and the caller's address.
        ASSERT_FALSE(store().calls.empty());
        const auto& call = store().calls.back();
        EXPECT_EQ(call.clause, "signin");
        EXPECT_EQ(identity(call.session),
                  "system_auth [Editor] /ns:test/db:test/ ns=test db=test ac=- rd=-");
        EXPECT_EQ(call.session.ip, s.ip);
        EXPECT_EQ(call.session.or_, s.or_);
        ASSERT_TRUE(call.vars);
        EXPECT_EQ(sql::Value(*call.vars).to_string(), sql::Value(creds()).to_string());
    }
}

TEST_F(RecordSigninTest, AuthenticateReplacesTheRecordButNotTheTokensId) {
    auto def = iam_test::record_method("swap");
    std::get<sql::RecordAccess>(def.kind.v).signin = text("signin");
    def.authenticate = text("authenticate");
    define_db_access(def);
    // The callback serves both clauses: signin returns user:one, then authenticate, after checking
    // that the session already carries that record and a token, returns user:two. Were either
    // absent, the error would fail the sign-in.
    store().answer = [](const sql::Value& clause, const Session& s) -> Result<sql::Value> {
        if (clause.as_string() == "signin") return sql::Value(iam_test::thing("user:one"));
        // AUTHENTICATE sees the record and the token.
        if (!s.rd || s.rd->to_string() != "user:one" || !s.tk)
            return Error::make(ErrorKind::Unreachable, "no identity");
        return sql::Value(iam_test::thing("user:two"));
    };
    Session s;
    ASSERT_TRUE(signin(store(), s, creds("swap")));
    EXPECT_EQ(identity(s),
              "user:two [] /ns:test/db:test/id:user:two/ ns=test db=test ac=swap rd=user:two");
    // The claim keeps the record from the signin clause, though level and rd follow the
    // replacement.
    EXPECT_EQ(claim(s, "ID"), "user:one");
}

TEST_F(RecordSigninTest, ATokenThatCannotBeMadeLeavesTheSessionAsItWas) {
    // An ES256 method whose key lies on another curve reads as a key but signs nothing.
    auto def = iam_test::record_method("badcurve");
    auto& rec = std::get<sql::RecordAccess>(def.kind.v);
    rec.signin = text("signin");
    // ES256 needs a P-256 key; with P-384 the failure comes at signing, after the clause has named
    // a record.
    rec.jwt.issue =
        sql::JwtAccessIssue{sql::Algorithm::Es256, iam_test::ec_key("P-384").private_key};
    define_db_access(def);
    store().answer = [](const sql::Value&, const Session&) -> Result<sql::Value> {
        return sql::Value(iam_test::thing("user:one"));
    };
    Session s;
    s.ns = "test";
    // The failure comes late, when a record is already known; the same text before and after shows
    // that the session is not written until the token exists.
    const std::string before = s.value().to_string();
    EXPECT_EQ(outcome(signin(store(), s, creds("badcurve"))),
              "There was an error creating the token");
    EXPECT_EQ(s.value().to_string(), before);
    EXPECT_TRUE(iam::is_anon(*s.au));
}

TEST_F(RecordSigninTest, MethodsThatCannotSignInSayWhy) {
    sql::DefineAccessStatement jwt;
    jwt.name = "jwt";
    jwt.kind.v = sql::JwtAccess{};
    define_db_access(jwt);
    define_db_access(iam_test::record_method("nosignin"));
    auto noissue = iam_test::record_method("noissue");
    // Without issue settings the method has nothing to make a token with, so it is refused
    // although its signin clause is set.
    std::get<sql::RecordAccess>(noissue.kind.v).jwt.issue.reset();
    std::get<sql::RecordAccess>(noissue.kind.v).signin = text("signin");
    define_db_access(noissue);
    sql::DefineAccessStatement bearer;
    bearer.name = "keys";
    bearer.kind.v = sql::BearerAccess{};
    define_db_access(bearer);
    // A record method defined on a namespace: records live in databases, so it cannot be used to
    // sign in there.
    auto nsrecord = iam_test::record_method("nsrecord");
    define_ns_access(nsrecord);

    // `keys` is a bearer method and asks for a key, which creds() does not send; the last row
    // names no DB, so its method is looked up in the namespace.
    const std::pair<sql::Object, const char*> cases[] = {
        {creds("missing"), "The access method does not exist"},
        {creds("jwt"), "The access method cannot be used in the requested operation"},
        {creds("noissue"), "The access method cannot be used in the requested operation"},
        {creds("nosignin"), "This record access method does not allow signin"},
        {creds("keys"), "This bearer access method requires a key to be provided"},
        {object({{"NS", text("test")}, {"AC", text("nsrecord")}}),
         "The access method cannot be used in the requested operation"},
    };
    for (const auto& [c, result] : cases) {
        SCOPED_TRACE(result);
        Session s;
        EXPECT_EQ(outcome(signin(store(), s, c)), result);
    }
    EXPECT_TRUE(store().calls.empty());
}

// ---- grants ----

constexpr const char* kGrantId = "abcdefghijkl";
// Has 24 characters, and kGrantId has 12: the lengths that a key must have.
const std::string kSecret = "0123456789abcdefghijklmn";
const std::string kKey = std::string("nimbral-bearer-") + kGrantId + "-" + kSecret;

TEST(GrantKeys, OnlyPrefixKindIdSecretParses) {
    // The prefix is free (`x` does) but must be one part, so `a-x-` fails. The kind is read
    // without regard to case. An 11-character id or a 25-character secret fails, as does a key
    // with no prefix.
    const std::pair<std::string, bool> cases[] = {
        {kKey, true},
        {std::string("x-BEARER-") + kGrantId + "-" + kSecret, true},
        {std::string("x-refresh-") + kGrantId + "-" + kSecret, true},
        {std::string("x-bear-") + kGrantId + "-" + kSecret, false},
        {std::string("bearer-") + kGrantId + "-" + kSecret, false},
        {std::string("a-x-bearer-") + kGrantId + "-" + kSecret, false},
        {std::string("x-bearer-abcdefghijk-") + kSecret, false},
        {std::string("x-bearer-") + kGrantId + "-" + kSecret + "z", false},
        {"", false},
    };
    for (const auto& [key, ok] : cases) {
        SCOPED_TRACE(key);
        auto id = grant_key_id(key);
        EXPECT_EQ(id.has_value(), ok);
        if (id) {
            EXPECT_EQ(*id, kGrantId);
        }
    }
}

class GrantSigninTest : public SigninTest {
  protected:
    void SetUp() override {
        SigninTest::SetUp();
        sql::DefineAccessStatement def;
        def.name = "api keys";  // needs quoting as an identifier
        // The same HS512 secret signs and verifies, so a token issued for a grant can be checked
        // by the method that made it.
        def.kind.v = sql::BearerAccess{
            sql::BearerAccessType::Bearer, sql::BearerAccessSubject::User,
            sql::JwtAccess{
                sql::JwtAccessVerify{sql::JwtAccessVerifyKey{sql::Algorithm::Hs512, "k"}},
                sql::JwtAccessIssue{sql::Algorithm::Hs512, "k"}}};
        define_db_access(def);
        // Without this the store refuses grant keys; one test below takes the permission away
        // again.
        allow_bearer();
    }
    // `key` replaces the user name and password; the user comes from the grant's subject.
    sql::Object creds(const std::string& key) {
        return object({{"NS", text("test")},
                       {"DB", text("test")},
                       {"AC", text("api keys")},
                       {"key", text(key)}});
    }
};

TEST_F(GrantSigninTest, AValidKeySignsInItsUserWithTheUsersRoles) {
    define_grant("api keys", kGrantId, kKey, sql::Subject{sql::Subject::User{"dbuser"}});
    Session s;
    // A record left from an earlier sign-in; this sign-in sets the access method but does not
    // touch it.
    s.rd = sql::Value(iam_test::thing("user:old"));
    auto r = signin(store(), s, creds(kKey));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->refresh);
    EXPECT_EQ(identity(s),
              "dbuser [Viewer,Editor] /ns:test/db:test/ ns=test db=test ac=`api keys` rd=user:old");
    EXPECT_EQ(claim(s, "AC"), "api keys");
    // The claim repeats the roles as stored, `editor` in lower case, while identity() shows the
    // role as parsed.
    EXPECT_EQ(claim(s, "RL"), "['Viewer', 'editor']");
}

TEST_F(GrantSigninTest, ANamespaceKeySignsInANamespaceUser) {
    sql::DefineAccessStatement def;
    def.name = "nskeys";
    def.kind.v = sql::BearerAccess{
        sql::BearerAccessType::Bearer, sql::BearerAccessSubject::User,
        sql::JwtAccess{sql::JwtAccessVerify{sql::JwtAccessVerifyKey{sql::Algorithm::Hs256, "k"}},
                       sql::JwtAccessIssue{sql::Algorithm::Hs256, "k"}}};
    define_ns_access(def);
    define_grant("nskeys", kGrantId, kKey, sql::Subject{sql::Subject::User{"nsuser"}}, false);
    Session s;
    // Both are preselected. In contrast to a namespace user's password, which leaves the database
    // selected, a namespace key clears it: the result has db=-.
    s.ns = "test";
    s.db = "test";
    auto r = signin(store(), s,
                    object({{"NS", text("test")}, {"AC", text("nskeys")}, {"key", text(kKey)}}));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(identity(s), "nsuser [Editor] /ns:test/ ns=test db=- ac=nskeys rd=-");
    EXPECT_EQ(claim(s, "DB"), "-");
}

TEST_F(GrantSigninTest, KeysThatDoNotMatchALiveGrantAreRefusedAlike) {
    // The grant ids here are 12 characters long and the secret is the same, so these keys parse,
    // and what refuses them is the state of the grant.
    const std::string other_id = "zyxwvutsrqpo";
    define_grant("api keys", kGrantId, kKey, sql::Subject{sql::Subject::User{"dbuser"}});
    define_grant("api keys", other_id, "p-bearer-" + other_id + "-" + kSecret,
                 sql::Subject{sql::Subject::User{"dbuser"}}, true, std::nullopt,
                 sql::Datetime::now());
    const std::string expired_id = "expiredgrant";
    // The expiry is one second after the Unix epoch, so it is long past.
    define_grant("api keys", expired_id, "p-bearer-" + expired_id + "-" + kSecret,
                 sql::Subject{sql::Subject::User{"dbuser"}}, true,
                 *sql::Datetime::from_timestamp(1, 0));
    std::string changed = kKey;
    // Swaps the final `n` for `m`: the id still names a stored grant and the secret has the right
    // length, so only the secret's content is wrong.
    changed.back() = changed.back() == 'n' ? 'm' : 'n';
    // Four rows give the same general error, so the answer does not tell a wrong secret from an
    // unknown, expired or otherwise dead grant. A malformed key is told apart, as that says
    // nothing about the stored grants.
    const std::pair<std::string, const char*> cases[] = {
        {changed, kInvalidAuth},
        {"p-bearer-" + other_id + "-" + kSecret, kInvalidAuth},
        {"p-bearer-" + expired_id + "-" + kSecret, kInvalidAuth},
        {"p-bearer-nosuchgrant0-" + kSecret, kInvalidAuth},
        {"p-bearer-short-" + kSecret, "This bearer access grant has an invalid format"},
    };
    for (const auto& [key, result] : cases) {
        SCOPED_TRACE(key);
        Session s;
        EXPECT_EQ(outcome(signin(store(), s, creds(key))), result);
        EXPECT_TRUE(iam::is_anon(*s.au));
    }
}

TEST_F(GrantSigninTest, GrantKeysNeedTheBearerFeature) {
    define_grant("api keys", kGrantId, kKey, sql::Subject{sql::Subject::User{"dbuser"}});
    // Default capabilities replace those from SetUp; the key and its grant stay as they were, and
    // the error is the same general one.
    store().caps = sql::Capabilities();
    Session s;
    EXPECT_EQ(outcome(signin(store(), s, creds(kKey))), kInvalidAuth);
}

TEST_F(GrantSigninTest, RefreshKeysAreSpentAndReplaced) {
    auto def = iam_test::record_method("account");
    auto& rec = std::get<sql::RecordAccess>(def.kind.v);
    rec.signin = text("signin");
    // The bearer part reuses the method's own token settings, so refreshed tokens are signed like
    // those of the record sign-in.
    rec.bearer = sql::BearerAccess{sql::BearerAccessType::Refresh, sql::BearerAccessSubject::Record,
                                   rec.jwt};
    define_db_access(def);
    store().answer = [](const sql::Value&, const Session&) -> Result<sql::Value> {
        return sql::Value(iam_test::thing("user:one"));
    };
    // Credentials for `account` with the given pairs added after the three target keys; an empty
    // list makes it a plain record sign-in.
    auto account = [](std::vector<std::pair<std::string, sql::Value>> more) {
        std::vector<std::pair<std::string, sql::Value>> e = {
            {"NS", text("test")}, {"DB", text("test")}, {"AC", text("account")}};
        for (auto& m : more) e.push_back(std::move(m));
        return object(std::move(e));
    };

    Session first;
    auto r = signin(store(), first, account({}));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->refresh);

    Session second;
    auto refreshed = signin(store(), second, account({{"refresh", text(*r->refresh)}}));
    ASSERT_TRUE(refreshed) << refreshed.error().message();
    ASSERT_TRUE(refreshed->refresh);
    EXPECT_NE(*refreshed->refresh, *r->refresh);
    EXPECT_EQ(identity(second),
              "user:one [] /ns:test/db:test/id:user:one/ ns=test db=test ac=account rd=user:one");
    // Only the record sign-in ran the clause.
    EXPECT_EQ(store().calls.size(), 1u);

    Session third;
    // Using a key spends it: the second use fails, and that failure does not harm the key that
    // replaced it, which the next statement uses.
    EXPECT_EQ(outcome(signin(store(), third, account({{"refresh", text(*r->refresh)}}))),
              kInvalidAuth);
    EXPECT_TRUE(signin(store(), third, account({{"refresh", text(*refreshed->refresh)}})));

    // Without the feature the record still signs in, without a refresh key.
    store().caps = sql::Capabilities();
    auto plain = signin(store(), third, account({}));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->refresh);
}

// An unknown user name costs what a wrong password costs: one check against a hash of the kind
// and cost new users get, at every level, so the answer's time tells no name apart.
TEST_F(SigninTest, AnUnknownNameRunsTheHashCheckAWrongPasswordRuns) {
    const std::string hash = syn::argon2id_phc("real-pw");
    // Keeps the text up to the `$` that follows the `p=` field: algorithm, version and cost
    // parameters, without salt and output. `$argon2id$v=19$m=8,t=1,p=1$salt$out` would give
    // `$argon2id$v=19$m=8,t=1,p=1`.
    const std::string params = hash.substr(0, hash.find('$', hash.find("p=")));
    for (const char* level : {"root", "namespace", "database"}) {
        SCOPED_TRACE(level);
        sql::DefineUserStatement u = user(std::string("known-") + level, "unused");
        // The hash set by user() is overwritten, so the known user costs exactly what `params`
        // describes.
        u.hash = hash;
        auto creds = [&](std::string_view name) {
            sql::Object o = object({{"user", text(std::string(name))}, {"pass", text("wrong")}});
            // Target keys are added by level: none for root, NS for a namespace, both for a
            // database.
            if (std::string_view(level) != "root") o.insert("NS", text("test"));
            if (std::string_view(level) == "database") o.insert("DB", text("test"));
            return o;
        };
        if (std::string_view(level) == "root") define_root_user(u);
        if (std::string_view(level) == "namespace") define_ns_user("test", u);
        if (std::string_view(level) == "database") define_db_user("test", "test", u);
        for (const std::string& name : {u.name, std::string("ghost")}) {
            SCOPED_TRACE(name);
            Session s;
            // The counter runs on across sign-ins, so the difference is what counts: 1 for the
            // known name and 1 for `ghost`. Zero would mean that an unknown name is answered
            // without hashing, and so sooner.
            const uint64_t before = verify::password_checks_run();
            EXPECT_EQ(outcome(signin(store(), s, creds(name))), kInvalidAuth);
            EXPECT_EQ(verify::password_checks_run() - before, 1u);
            EXPECT_EQ(verify::last_checked_parameters(), params);
        }
    }
}

}  // namespace
}  // namespace engine::iam::signin
