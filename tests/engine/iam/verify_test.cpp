/*
 * Builds JSON Web Tokens from claims, signs them and passes them to token() with a Session, then
 * compares the outcome text and the rendered session with exact strings. The fixture defines users
 * and access methods in its store before each test, and a test that needs another key or clause
 * redefines or adds a method first. Which optional claims are set decides the path a token takes,
 * so the tables vary claims, algorithm and key independently. Accepted tokens are judged by the
 * identity they leave in the session, refused ones by their message and, in most tables, by what
 * the session still holds.
 */
#include "engine/iam/verify.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "engine/iam/signin.hpp"
#include "engine/iam/token.hpp"
#include "tests/engine/iam/access_test_util.hpp"
#include "tests/engine/iam/keys_test_util.hpp"

namespace engine::iam::verify {
namespace {

using iam_test::claim;
using iam_test::identity;
using iam_test::object;
using iam_test::outcome;
using iam_test::text;
using sql::Algorithm;

// Several unrelated refusals are expected to give this same text, among them a bad signature, a
// malformed token and an unknown user. A case that expects it therefore doesn't show by itself
// which check refused the token.
constexpr const char* kInvalidAuth = "There was a problem with authentication";

// Whole seconds since the Unix epoch, the unit JWT uses for iat, exp and nbf. duration_cast drops
// the fraction, so 100.9 s becomes 100.
int64_t now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// A nullopt argument leaves that claim unset, and the combination selects the path: ns, db and ac
// together reach a method of the database, ns and ac without db one of the namespace, and ac
// without ns one of the root, even if db is given. With no ac, the same pattern applied to id
// reaches a user at each level.
Claims claims(std::optional<std::string> ns, std::optional<std::string> db,
              std::optional<std::string> ac, std::optional<std::string> id) {
    Claims c;
    c.iat = now();
    // The clock is read a second time here, so exp can be 3601 after iat when a second boundary
    // falls between the two calls. Tests that need the exact value read it back from the token.
    c.exp = now() + 3600;
    c.ns = std::move(ns);
    c.db = std::move(db);
    c.ac = std::move(ac);
    c.id = std::move(id);
    return c;
}

std::string sign(const Claims& c, Algorithm alg, std::string_view key) {
    auto k = token::encoding_key(alg, key);
    EXPECT_TRUE(k.has_value());
    auto t = token::encode(token::header_for(alg), c, *k);
    EXPECT_TRUE(t.has_value());
    // An encoding failure has already been recorded by the EXPECT above, and the empty string lets
    // the calling test carry on. ASSERT macros can't be used here because they return without a
    // value, which needs a void function.
    return t ? *t : std::string();
}

// The same header and claims signed as HS256 with `secret`, whatever the header says.
std::string forged(const Claims& c, Algorithm alg, std::string_view secret) {
    const std::string input = token::base64url_encode(token::header_for(alg).to_json()) + "." +
                              token::base64url_encode(c.to_json());
    const std::string hs = sign(c, Algorithm::Hs256, secret);
    return input + hs.substr(hs.rfind('.'));
}

// Ties one algorithm and one key to a method name. The definition carries no level: the
// define_db_access, define_ns_access or define_root_access call it is passed to decides that. The
// authenticate clause is left alone, and a test that wants one sets it on the returned value.
sql::DefineAccessStatement jwt_method(std::string name, Algorithm alg, std::string key) {
    sql::DefineAccessStatement def;
    def.name = std::move(name);
    def.kind.v = sql::JwtAccess{sql::JwtAccessVerify{sql::JwtAccessVerifyKey{alg, std::move(key)}},
                                std::nullopt};
    return def;
}

class VerifyTest : public iam_test::AccessTest {
  protected:
    void SetUp() override {
        // The override hides the base version, and C++ doesn't chain the two, so the base setup
        // has to be called explicitly before anything is defined.
        AccessTest::SetUp();
        define_root_user(user("root", "rootpw", {"Owner"}));
        define_ns_user("test", user("nsuser", "nspw", {"Editor"}));
        // No roles are passed for this user, yet its token is later expected to give [Viewer].
        define_db_user("test", "test", user("dbuser", "dbpw"));
        // The three issuers share a key but not an algorithm: the database one takes Hs384, the
        // other two Hs256. Tokens for them must be signed accordingly. Since this runs before each
        // test, issuer is back to Hs384 even after a test has redefined it.
        define_db_access(jwt_method("issuer", Algorithm::Hs384, "shared"));
        define_ns_access(jwt_method("nsissuer", Algorithm::Hs256, "shared"));
        define_root_access(jwt_method("rootissuer", Algorithm::Hs256, "shared"));
        // Defined for the database alone, which is why a token naming it with ns but no db is
        // expected to report a missing method.
        auto account = iam_test::record_method("account", "recsecret");
        std::get<sql::RecordAccess>(account.kind.v).signin = text("signin");
        define_db_access(account);
    }
    // A session that holds a record identity, to show what each authentication replaces.
    static Session record_session() {
        Session s;
        s.ns = "test";
        s.db = "test";
        s.ac = "account";
        // Tokens in these tests name user:one and the swap clause answers user:two, so user:old in
        // a result can only have survived from this session.
        s.rd = sql::Value(iam_test::thing("user:old"));
        return s;
    }
};

TEST_F(VerifyTest, IssuersOfEveryAlgorithmAreVerifiedWithTheirOwnKeyOnly) {
    struct Case {
        Algorithm alg;
        iam_test::Pem pem;
    };
    // An HMAC secret both signs and verifies, so the first two rows repeat one string. The other
    // rows hold a real key pair, and the comparison of the two halves further down tells the two
    // kinds apart.
    const Case cases[] = {
        {Algorithm::Hs256, {"a secret", "a secret"}},
        {Algorithm::Hs512, {"a secret", "a secret"}},
        {Algorithm::Rs256, iam_test::rsa_key()},
        {Algorithm::Ps384, iam_test::rsa_key()},
        {Algorithm::Es256, iam_test::ec_key("P-256")},
        {Algorithm::Es384, iam_test::ec_key("P-384")},
        {Algorithm::Es512, iam_test::ec_key("P-521")},
        {Algorithm::EdDSA, iam_test::ed_key()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(token::alg_name(c.alg)));
        // Reusing the name replaces the issuer of the previous round, so each algorithm is checked
        // against a single current definition.
        define_db_access(jwt_method("issuer", c.alg, c.pem.public_key));
        const Claims cl = claims("test", "test", "issuer", std::nullopt);

        Session s = record_session();
        ASSERT_EQ(outcome(token(store(), s, sign(cl, c.alg, c.pem.private_key))), "ok");
        // The claims carry no roles, which yields [Viewer], and the old record stays because a
        // token of this kind doesn't set one.
        EXPECT_EQ(identity(s),
                  "issuer [Viewer] /ns:test/db:test/ ns=test db=test ac=issuer rd=user:old");

        // A token that names another algorithm, or is signed with the verifying key's text as
        // an HMAC secret, is not the issuer's.
        const Algorithm other = c.alg == Algorithm::Hs256 ? Algorithm::Hs384 : Algorithm::Hs256;
        std::vector<std::string> refused = {forged(cl, other, c.pem.public_key)};
        if (c.pem.public_key != c.pem.private_key)
            refused.push_back(forged(cl, c.alg, c.pem.public_key));
        for (const std::string& t : refused) {
            // A default session starts out anonymous, so a refused token must leave it that way.
            // Using a new one per token keeps an earlier acceptance from showing through.
            Session fresh;
            EXPECT_EQ(outcome(token(store(), fresh, t)), kInvalidAuth);
            EXPECT_TRUE(iam::is_anon(*fresh.au));
        }
    }
}

TEST_F(VerifyTest, AnEs512IssuerNeedsAnEs512Header) {
    // ES512 is paired with the curve P-521, not with a 512-bit curve.
    const auto& pem = iam_test::ec_key("P-521");
    define_db_access(jwt_method("issuer", Algorithm::Es512, pem.public_key));
    const Claims cl = claims("test", "test", "issuer", std::nullopt);
    std::string t = sign(cl, Algorithm::Es512, pem.private_key);
    EXPECT_EQ(token::base64url_decode(t.substr(0, t.find('.'))), R"({"typ":"JWT","alg":"ES512"})");
    // The same signature under a header that says ES384.
    const std::string relabelled =
        token::base64url_encode(R"({"typ":"JWT","alg":"ES384"})") + t.substr(t.find('.'));
    Session s;
    EXPECT_EQ(outcome(token(store(), s, relabelled)), kInvalidAuth);
    // Accepting the untouched token with the same definition and session shows that the key pair
    // works and that the changed header caused the refusal.
    EXPECT_EQ(outcome(token(store(), s, t)), "ok");
}

TEST_F(VerifyTest, TokensThatDoNotNameAValidIdentityAreRefused) {
    // Takes the claims by value, so each case alters its own copy and db_method stays valid for
    // the rest of the table.
    auto with = [](Claims c, auto change) {
        change(c);
        return c;
    };
    const Claims db_method = claims("test", "test", "issuer", std::nullopt);
    struct Case {
        const char* name;
        std::string token;
        const char* result;
    };
    // The expected texts also pin the order of checks. A token for the method 'nope' with an
    // expiry reports that the method doesn't exist, but without an expiry it gets the general
    // message, so the expiry is checked before the lookup. An unknown user, unlike an unknown
    // method, isn't named in the answer. A null result stands for a parse error whose wording is
    // left open.
    const Case cases[] = {
        {"expired",
         sign(with(db_method, [](Claims& c) { c.exp = now() - 10; }), Algorithm::Hs384, "shared"),
         "The token has expired"},
        {"not valid yet",
         sign(with(db_method, [](Claims& c) { c.nbf = now() + 120; }), Algorithm::Hs384, "shared"),
         kInvalidAuth},
        {"no expiry",
         sign(with(db_method, [](Claims& c) { c.exp.reset(); }), Algorithm::Hs384, "shared"),
         kInvalidAuth},
        {"no expiry for a method that does not exist",
         sign(with(claims("test", "test", "nope", std::nullopt), [](Claims& c) { c.exp.reset(); }),
              Algorithm::Hs384, "shared"),
         kInvalidAuth},
        {"another secret", sign(db_method, Algorithm::Hs384, "not shared"), kInvalidAuth},
        {"malformed", "abc.def", kInvalidAuth},
        {"not base64", "a*b.c.d", kInvalidAuth},
        {"namespace and database only",
         sign(claims("test", "test", std::nullopt, std::nullopt), Algorithm::Hs384, "shared"),
         kInvalidAuth},
        {"no identity claims",
         sign(claims(std::nullopt, std::nullopt, std::nullopt, std::nullopt), Algorithm::Hs384,
              "shared"),
         kInvalidAuth},
        {"missing database method",
         sign(claims("test", "test", "nope", std::nullopt), Algorithm::Hs384, "shared"),
         "The access method 'nope' does not exist in the database 'test'"},
        {"missing namespace method",
         sign(claims("test", std::nullopt, "nope", "x"), Algorithm::Hs384, "shared"),
         "The access method 'nope' does not exist in the namespace 'test'"},
        {"missing root method",
         sign(claims(std::nullopt, "test", "nope", std::nullopt), Algorithm::Hs384, "shared"),
         "The root access method 'nope' does not exist"},
        {"missing user",
         sign(claims("test", "test", std::nullopt, "ghost"), Algorithm::Hs512, "code-of-ghost"),
         kInvalidAuth},
        {"user token with another code",
         sign(claims("test", "test", std::nullopt, "dbuser"), Algorithm::Hs512, "code-of-root"),
         kInvalidAuth},
        {"record id that is no record id",
         sign(claims("test", "test", "account", "not a record"), Algorithm::Hs512, "recsecret"),
         nullptr},
        {"record method without AUTHENTICATE and no record",
         sign(claims("test", "test", "account", std::nullopt), Algorithm::Hs512, "recsecret"),
         "The access method cannot be used in the requested operation"},
        {"record method at the namespace",
         sign(claims("test", std::nullopt, "account", std::nullopt), Algorithm::Hs512, "recsecret"),
         "The access method 'account' does not exist in the namespace 'test'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s = record_session();
        // token() receives the session by reference, so its full rendering is saved first.
        // Comparing it afterwards catches a partial write made before the refusal.
        const std::string before = s.value().to_string();
        const std::string result = outcome(token(store(), s, c.token));
        if (c.result)
            EXPECT_EQ(result, c.result);
        else
            EXPECT_EQ(result.rfind("Parse error", 0), 0u) << result;
        EXPECT_EQ(s.value().to_string(), before) << "a refused token changed the session";
    }
}

TEST_F(VerifyTest, RolesOfAccessMethodTokensComeFromRl) {
    // An absent list and an empty one differ: the first gives Viewer, the second no roles at all.
    // Names match whatever their case and are shown in a fixed spelling, so "eDiToR" becomes
    // Editor. One unknown name refuses the whole token, even after a valid "viewer".
    const std::pair<std::optional<std::vector<std::string>>, const char*> cases[] = {
        {std::nullopt, "issuer [Viewer]"},
        {std::vector<std::string>{"eDiToR", "OWNER"}, "issuer [Editor,Owner]"},
        {std::vector<std::string>{}, "issuer []"},
        {std::vector<std::string>{"viewer", "admin"}, "IAM error: Invalid role 'admin'"},
    };
    for (const auto& [roles, expected] : cases) {
        SCOPED_TRACE(expected);
        Claims c = claims("test", "test", "issuer", std::nullopt);
        c.roles = roles;
        Session s;
        auto r = token(store(), s, sign(c, Algorithm::Hs384, "shared"));
        // The expected text serves both outcomes, as the complete error message or as the start of
        // the identity. A token that goes the wrong way still fails, because neither comparison
        // can match the other kind of text.
        if (!r) {
            EXPECT_EQ(r.error().message(), expected);
            EXPECT_TRUE(iam::is_anon(*s.au));
        } else {
            EXPECT_EQ(identity(s).rfind(expected, 0), 0u) << identity(s);
        }
    }
}

// Each path writes its own fields; the access method and record of an earlier identity stay
// where the path sets none.
TEST_F(VerifyTest, EachPathWritesItsOwnIdentity) {
    struct Case {
        const char* name;
        std::string token;
        const char* session;
    };
    // The values spelled "ignored" must leave no trace: an id has no effect on a namespace method,
    // nor a db claim on a root method. In the root rows ns=test and db=test come from the starting
    // session, while the bare / shows the level that was actually granted.
    const Case cases[] = {
        {"namespace method",
         sign(claims("test", std::nullopt, "nsissuer", "ignored"), Algorithm::Hs256, "shared"),
         "nsissuer [Viewer] /ns:test/ ns=test db=test ac=nsissuer rd=user:old"},
        {"root method",
         sign(claims(std::nullopt, "ignored", "rootissuer", std::nullopt), Algorithm::Hs256,
              "shared"),
         "rootissuer [Viewer] / ns=test db=test ac=rootissuer rd=user:old"},
        {"database user",
         sign(claims("test", "test", std::nullopt, "dbuser"), Algorithm::Hs512, "code-of-dbuser"),
         "dbuser [Viewer] /ns:test/db:test/ ns=test db=test ac=account rd=user:old"},
        {"namespace user",
         sign(claims("test", std::nullopt, std::nullopt, "nsuser"), Algorithm::Hs512,
              "code-of-nsuser"),
         "nsuser [Editor] /ns:test/ ns=test db=test ac=account rd=user:old"},
        {"root user",
         sign(claims(std::nullopt, "test", std::nullopt, "root"), Algorithm::Hs512, "code-of-root"),
         "root [Owner] / ns=test db=test ac=account rd=user:old"},
        {"record user",
         sign(claims("test", "test", "account", "user:one"), Algorithm::Hs512, "recsecret"),
         "user:one [] /ns:test/db:test/id:user:one/ ns=test db=test ac=account rd=user:one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s = record_session();
        ASSERT_EQ(outcome(token(store(), s, c.token)), "ok");
        EXPECT_EQ(identity(s), c.session);
        ASSERT_TRUE(s.tk);
        // The expected expiry is read from the token itself, since computing it anew could differ
        // once the clock has moved on.
        EXPECT_EQ(claim(s, "exp"), std::to_string(*token::peek_claims(c.token)->claims.exp));
    }
}

TEST_F(VerifyTest, AuthenticateDecidesForMethodsAndMayReplaceTheRecord) {
    auto gated = jwt_method("gated", Algorithm::Hs256, "shared");
    gated.authenticate = text("gate");
    define_db_access(gated);
    auto account = iam_test::record_method("swap", "recsecret");
    account.authenticate = text("swap");
    define_db_access(account);

    // Captured by reference below, so the loop can change the clause's answer without installing a
    // new callback. It must be declared before the callback and outlive its use.
    sql::Value gate_answer;
    // Stands in for evaluating an AUTHENTICATE clause and picks the answer by the clause's text.
    // The error for an absent tk makes the first gate case fail unless tk is set before the clause
    // runs.
    store().answer = [&](const sql::Value& clause, const Session& s) -> Result<sql::Value> {
        if (clause.as_string() == "swap") return sql::Value(iam_test::thing("user:two"));
        if (!s.tk) return Error::make(ErrorKind::Unreachable, "no token");
        return gate_answer;
    };
    const std::string gated_token =
        sign(claims("test", "test", "gated", std::nullopt), Algorithm::Hs256, "shared");
    // For a method without a record, a default-constructed value lets the token pass. Both true
    // and an explicit Null refuse it, so Null and the default value aren't interchangeable here.
    const std::pair<sql::Value, const char*> gates[] = {
        {sql::Value(), "ok"},
        {sql::Value(true), kInvalidAuth},
        {sql::Value(sql::Null{}), kInvalidAuth},
    };
    for (const auto& [answer, result] : gates) {
        SCOPED_TRACE(answer.to_string());
        gate_answer = answer;
        Session s;
        EXPECT_EQ(outcome(token(store(), s, gated_token)), result);
    }
    // The last recorded call belongs to the Null case. The clause ran as system_auth with Editor,
    // with ns and db already filled in but ac and rd still unset, so it doesn't run under the
    // identity being authenticated.
    const auto& gate_call = store().calls.back();
    EXPECT_EQ(identity(gate_call.session), "system_auth [Editor] / ns=test db=test ac=- rd=-");

    // The clause's answer decides the record in both rounds: user:one is replaced by user:two, and
    // a token with no id also ends as user:two. The account method, which has no clause, refuses
    // such a token.
    for (const auto& id : {std::optional<std::string>("user:one"), std::optional<std::string>()}) {
        SCOPED_TRACE(id ? "with a record" : "without a record");
        Session s;
        ASSERT_EQ(
            outcome(token(store(), s,
                          sign(claims("test", "test", "swap", id), Algorithm::Hs512, "recsecret"))),
            "ok");
        EXPECT_EQ(identity(s),
                  "user:two [] /ns:test/db:test/id:user:two/ ns=test db=test ac=swap rd=user:two");
        // The clause sees a record exactly when the token named one, which lets it tell the two
        // rounds apart.
        EXPECT_EQ(store().calls.back().session.rd.has_value(), id.has_value());
    }
}

TEST_F(VerifyTest, KeySetVerificationIsNotSupported) {
    auto def = iam_test::record_method("jwks");
    // Replaces the verification alternative inside the record method and keeps the rest. The token
    // does name a record, so a missing id can't explain the refusal, although the message is the
    // same as in that case.
    std::get<sql::RecordAccess>(def.kind.v).jwt.verify.v =
        sql::JwtAccessVerifyJwks{"https://example.com/jwks.json"};
    define_db_access(def);
    Session s;
    EXPECT_EQ(outcome(token(
                  store(), s,
                  sign(claims("test", "test", "jwks", "user:one"), Algorithm::Hs512, "s3cr3t"))),
              "The access method cannot be used in the requested operation");
}

}  // namespace
}  // namespace engine::iam::verify
