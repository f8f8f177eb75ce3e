// DEFINE USER and DEFINE ACCESS: levels, roles, lifetimes, JWT settings and the keys and codes
// drawn for what the text leaves open.

#include <algorithm>
#include <cctype>

#include "engine/sql/render/render.hpp"
#include "engine/syn/parser/entry.hpp"
#include "engine/syn/password_hash.hpp"
#include "stmt_test_util.hpp"

namespace {

using namespace stmt_test;

// Starts from the shared test settings and switches on bearer access alone. Texts with TYPE BEARER
// or WITH REFRESH need it; under plain settings() they fail at the word BEARER or REFRESH.
ParserSettings with_bearer() {
    ParserSettings s = settings();
    s.bearer_access_enabled = true;
    return s;
}

// Parses a text that must hold exactly one statement. A parse error or another count is recorded
// as a non-fatal failure and an empty DefineStatement comes back, so the calling test goes on. A
// single statement that is no DEFINE makes std::get throw std::bad_variant_access instead.
sql::DefineStatement define(std::string_view text, ParserSettings s = settings()) {
    auto r = parse_query(text, s);
    if (!r || r->size() != 1) {
        // error() may be read only when r holds no value, so a wrong statement count needs its own
        // wording.
        ADD_FAILURE() << text << ": " << (r ? "not one statement" : r.error().message());
        return sql::DefineStatement{};
    }
    return std::get<sql::DefineStatement>((*r)[0].v);
}

sql::DefineUserStatement user_of(std::string_view text) {
    return std::get<sql::DefineUserStatement>(define(text).v);
}

// Returns by value. Tests that keep references into the access, such as its RecordAccess, must
// first store the result in a named variable, or the reference dangles once the statement ends.
sql::DefineAccessStatement define_access_of(std::string_view text, ParserSettings s = settings()) {
    return std::get<sql::DefineAccessStatement>(define(text, s).v);
}

// Accepts exactly 128 ASCII letters and digits in the default locale. Keys written in these tests,
// such as 'k', fail on length, so a pass also shows that the key was drawn and not taken from the
// text. The lambda takes unsigned char because std::isalnum is undefined for negative values.
bool is_alnum_key(const std::string& k) {
    return k.size() == 128 &&
           std::all_of(k.begin(), k.end(), [](unsigned char c) { return std::isalnum(c); });
}

// The reference points into j, so j must outlive it. Throws std::bad_variant_access when j
// verifies through a URL (JwtAccessVerifyJwks) and so holds no key.
const sql::JwtAccessVerifyKey& verify_key(const sql::JwtAccess& j) {
    return std::get<sql::JwtAccessVerifyKey>(j.verify.v);
}

// HS512 verify and issue under one random key.
void expect_fresh(const sql::JwtAccess& j) {
    const auto& k = verify_key(j);
    EXPECT_EQ(k.alg, sql::Algorithm::Hs512);
    EXPECT_TRUE(is_alnum_key(k.key));
    // Guards the two reads through issue below. A fatal assertion returns from this helper only,
    // so the test that called it still runs its remaining checks.
    ASSERT_TRUE(j.issue);
    EXPECT_EQ(j.issue->alg, sql::Algorithm::Hs512);
    EXPECT_EQ(j.issue->key, k.key);
}

// Takes just the words that follow TYPE JWT and puts them in a database-level definition. The
// JwtAccess is copied out, so it stays valid after the local statement is gone.
sql::JwtAccess jwt_of(std::string_view settings_text) {
    const auto a = define_access_of(std::string("DEFINE ACCESS a ON DB TYPE JWT ") +
                                    std::string(settings_text));
    return std::get<sql::JwtAccess>(a.kind.v);
}

// A text and the exact message its parse must give. In JwtSettings the text is only the tail after
// TYPE JWT; elsewhere it is the whole statement.
struct AccessErrorCase {
    const char* text;
    const char* message;
};

TEST(ParserUser, DefaultsAndDrawnCode) {
    const auto u = user_of("DEFINE USER u ON ROOT");
    EXPECT_EQ(u.name, "u");
    EXPECT_TRUE(std::holds_alternative<sql::Base::Root>(u.base.v));
    EXPECT_TRUE(u.hash.empty());
    EXPECT_EQ(u.roles, std::vector<std::string>{"Viewer"});
    EXPECT_EQ(u.duration.token, sql::Duration::from_secs(3600));
    // An unset session lifetime is an empty optional, not a zero duration, whereas the token
    // lifetime has a default of one hour.
    EXPECT_FALSE(u.duration.session);
    EXPECT_TRUE(is_alnum_key(u.code));
    // Two parses of the same text give different codes. This is why the read-back tests further
    // down copy the code across before they compare whole statements.
    EXPECT_NE(user_of("DEFINE USER u ON ROOT").code, u.code);

    EXPECT_TRUE(user_of("DEFINE USER IF NOT EXISTS u ON ROOT").if_not_exists);
    const auto ow = user_of("DEFINE USER OVERWRITE u ON DB");
    EXPECT_TRUE(ow.overwrite);
    EXPECT_TRUE(std::holds_alternative<sql::Base::Db>(ow.base.v));
    EXPECT_TRUE(std::holds_alternative<sql::Base::Ns>(user_of("DEFINE USER u ON NS").base.v));
    // KV is read as another word for ROOT and leaves no trace of its own in the base.
    EXPECT_TRUE(std::holds_alternative<sql::Base::Root>(user_of("DEFINE USER u ON KV").base.v));
}

// A PASSWORD clause is kept as a secret to hash when the statement runs: parsing makes no hash,
// and the text shows only as a placeholder. A PASSHASH clause's text is the hash as given; the
// later of the two clauses wins, either way round.
TEST(ParserUser, PasswordIsKeptUnhashedPasshashIsKept) {
    // The count is taken before the first parse and compared after the last one, so hashes made
    // earlier in the process do not matter and a hash made by any parse in between is found.
    const uint64_t hashes = engine::syn::argon2id_hashes_made();
    const auto pw = user_of("DEFINE USER u ON ROOT PASSWORD 'secret'");
    ASSERT_TRUE(pw.password.held());
    EXPECT_EQ(pw.password.text(), "secret");
    EXPECT_TRUE(pw.hash.empty());
    const std::string shown = sql::to_text(sql::Statement{sql::DefineStatement{pw}});
    EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
    EXPECT_NE(shown.find("PASSWORD '<redacted>'"), std::string::npos) << shown;

    // The text is no well-formed hash and is still stored as it stands: the parser does not check
    // the form of a PASSHASH.
    const auto hash = user_of("DEFINE USER u ON ROOT PASSHASH 'not a hash'");
    EXPECT_EQ(hash.hash, "not a hash");
    EXPECT_FALSE(hash.password.held());
    // The losing clause is cleared, not merely outranked: after PASSWORD 'a' PASSHASH 'h' no
    // password is held, and in the opposite order the hash is empty. Exactly one of the two is
    // left set.
    const auto passhash_last = user_of("DEFINE USER u ON ROOT PASSWORD 'a' PASSHASH 'h'");
    EXPECT_EQ(passhash_last.hash, "h");
    EXPECT_FALSE(passhash_last.password.held());
    const auto password_last = user_of("DEFINE USER u ON ROOT PASSHASH 'h' PASSWORD 'a'");
    EXPECT_TRUE(password_last.hash.empty());
    ASSERT_TRUE(password_last.password.held());
    EXPECT_EQ(password_last.password.text(), "a");

    // Through the parse entry, and for a text whose last statement fails to parse, too.
    std::string text;
    // Builds twenty statements, u0 with 'p0' up to u19 with 'p19', so that work done per password
    // would show up many times in the count.
    for (int i = 0; i < 20; ++i)
        text += "DEFINE USER u" + std::to_string(i) + " ON ROOT PASSWORD 'p" + std::to_string(i) +
                "'; ";
    EXPECT_TRUE(engine::syn::parse(text));
    // The twenty definitions come before the broken SELECT, so their passwords have been read by
    // the time the parse fails. The count below covers this path as well.
    EXPECT_FALSE(engine::syn::parse(text + "SELECT FROM;"));
    EXPECT_EQ(engine::syn::argon2id_hashes_made(), hashes);
}

TEST(ParserUser, RolesAndLifetimes) {
    // Role names match in any case but keep the spelling of the text: OWNER stays upper case and
    // editor lower case. Code that compares roles has to allow for that.
    EXPECT_EQ(user_of("DEFINE USER u ON ROOT ROLES OWNER, editor").roles,
              (std::vector<std::string>{"OWNER", "editor"}));
    // A second ROLES clause replaces the list and does not add to it, so viewer is gone. It also
    // replaces the default Viewer role in the same way.
    EXPECT_EQ(user_of("DEFINE USER u ON ROOT ROLES viewer ROLES Owner").roles,
              std::vector<std::string>{"Owner"});
    const auto d = user_of("DEFINE USER u ON ROOT DURATION FOR TOKEN 15m, FOR SESSION 12h");
    EXPECT_EQ(d.duration.token, sql::Duration::from_secs(900));
    EXPECT_EQ(d.duration.session, sql::Duration::from_secs(12 * 3600));
    // The comma between the FOR items is optional; without it the second item is still read as
    // part of the same DURATION clause.
    const auto no_comma = user_of("DEFINE USER u ON ROOT DURATION FOR TOKEN 1h FOR SESSION 2h");
    EXPECT_EQ(no_comma.duration.session, sql::Duration::from_secs(7200));
    // NONE in the later clause clears the 2h set by the earlier one. Were NONE simply skipped, the
    // session would still be 7200 seconds.
    EXPECT_FALSE(user_of("DEFINE USER u ON ROOT DURATION FOR SESSION 2h DURATION FOR SESSION NONE")
                     .duration.session);
}

TEST(ParserUser, Errors) {
    // Messages are compared in full, so any change to the parser's wording, down to a single
    // letter, has to be made here too.
    const AccessErrorCase cases[] = {
        {"DEFINE USER u ON ROOT ROLES admin",
         "Unexpected token `an identifier`, expected an existent role"},
        {"DEFINE USER u ON ROOT DURATION FOR TOKEN NONE",
         "Unexpected token `NONE`, expected a token duration"},
        {"DEFINE USER u ON SCOPE x",
         "Unexpected token `SCOPE`, expected a scope is not allowed here"},
        {"DEFINE USER u ON TABLE",
         "Unexpected token `TABLE`, expected 'NAMEPSPACE', 'DATABASE' or 'ROOT'"},
        {"DEFINE USER u ON", "Unexpected end of file, expected 'NAMEPSPACE', 'DATABASE' or 'ROOT'"},
        {"DEFINE USER u ROOT", "Unexpected token `ROOT`, expected ON"},
        {"DEFINE USER IF u ON ROOT", "Unexpected token `an identifier`, expected NOT"},
        {"DEFINE USER u ON ROOT PASSWORD 1", "Unexpected token `a number`, expected a strand"},
    };
    for (const AccessErrorCase& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;
    // error_of also gives the place and the marked source line. The role viewer is accepted, so
    // the error falls on admin, which starts at column 37 and gets five carets, one for each
    // letter.
    EXPECT_EQ(error_of("DEFINE USER u ON ROOT ROLES viewer, admin"),
              "Unexpected token `an identifier`, expected an existent role\n --> [1:37]\n  |\n1 | "
              "DEFINE USER u ON ROOT ROLES viewer, admin\n  |                                     "
              "^^^^^ \n");
}

TEST(ParserAccess, DefaultsAreARecordAccessWithFreshKeys) {
    // With no TYPE clause a database-level access becomes a record access. The same text at root
    // or namespace level is an error, as LevelsLifetimesAndTheClauseLoop shows.
    const auto a = define_access_of("DEFINE ACCESS a ON DATABASE");
    EXPECT_EQ(a.name, "a");
    const auto& r = std::get<sql::RecordAccess>(a.kind.v);
    EXPECT_FALSE(r.signup || r.signin || r.bearer);
    expect_fresh(r.jwt);
    // 2592000 seconds is 30 days (30 * 86400). Grant and token have defaults, while session stays
    // unset.
    EXPECT_EQ(a.duration.grant, sql::Duration::from_secs(2592000));
    EXPECT_EQ(a.duration.token, sql::Duration::from_secs(3600));
    EXPECT_FALSE(a.duration.session || a.authenticate || a.comment);
    const auto again = define_access_of("DEFINE ACCESS a ON DATABASE");
    // The key is drawn anew for each parse. A constant or cached default would pass expect_fresh
    // and fail only here.
    EXPECT_NE(verify_key(std::get<sql::RecordAccess>(again.kind.v).jwt).key, verify_key(r.jwt).key);
}

TEST(ParserAccess, RecordAccess) {
    const auto a = define_access_of(
        "DEFINE ACCESS a ON DB TYPE RECORD SIGNIN (SELECT * FROM user WHERE name = $n) SIGNUP "
        "(CREATE user SET name = $n) AUTHENTICATE verified");
    const auto& r = std::get<sql::RecordAccess>(a.kind.v);
    // A fatal check, since authenticate is dereferenced right below and would be undefined to read
    // when unset.
    ASSERT_TRUE(r.signin && r.signup && a.authenticate);
    // Bare words in these expressions are fields of the record.
    EXPECT_NE(a.authenticate->get_if<sql::Idiom>(), nullptr);

    const auto jwt =
        define_access_of("DEFINE ACCESS a ON DB TYPE RECORD WITH JWT ALGORITHM HS256 KEY 'k'");
    const auto& rj = std::get<sql::RecordAccess>(jwt.kind.v).jwt;
    EXPECT_EQ(verify_key(rj).alg, sql::Algorithm::Hs256);
    // HS256 is symmetric, so the one KEY given for verifying is also the issuer key.
    EXPECT_EQ(rj.issue->key, "k");

    // REFRESH copies the record's settings; a later WITH JWT replaces both.
    const auto refresh = define_access_of(
        "DEFINE ACCESS a ON DB TYPE RECORD WITH REFRESH, WITH JWT ALGORITHM HS384 KEY 'k2'",
        with_bearer());
    const auto& rr = std::get<sql::RecordAccess>(refresh.kind.v);
    ASSERT_TRUE(rr.bearer);
    EXPECT_EQ(rr.bearer->kind, sql::BearerAccessType::Refresh);
    EXPECT_EQ(rr.bearer->subject, sql::BearerAccessSubject::Record);
    EXPECT_EQ(verify_key(rr.jwt).key, "k2");
    // At the time REFRESH is read the record still has its drawn key, and that is what the bearer
    // part copies. The later WITH JWT must therefore update the copy as well, or refresh would go
    // on using a key that the record no longer has.
    EXPECT_EQ(verify_key(rr.bearer->jwt).key, "k2");
    const auto only_refresh =
        define_access_of("DEFINE ACCESS a ON DB TYPE RECORD WITH REFRESH", with_bearer());
    const auto& orr = std::get<sql::RecordAccess>(only_refresh.kind.v);
    // Both parts hold the same drawn key. Drawing one for the record and another for the bearer
    // part would break this equality.
    EXPECT_EQ(verify_key(orr.bearer->jwt).key, verify_key(orr.jwt).key);

    // SIGNIN after a WITH item is no part of the record type.
    EXPECT_EQ(message_of("DEFINE ACCESS a ON DB TYPE RECORD WITH JWT ALGORITHM HS256 KEY 'k' "
                         "SIGNIN true"),
              "Unexpected token `SIGNIN`, expected Eof");
}

TEST(ParserAccess, BearerAccess) {
    const auto user =
        define_access_of("DEFINE ACCESS a ON ROOT TYPE BEARER FOR USER", with_bearer());
    const auto& b = std::get<sql::BearerAccess>(user.kind.v);
    EXPECT_EQ(b.kind, sql::BearerAccessType::Bearer);
    EXPECT_EQ(b.subject, sql::BearerAccessSubject::User);
    // Without WITH JWT a bearer access gets the same kind of default as a record access: HS512
    // with one random key for verifying and issuing.
    expect_fresh(b.jwt);
    const auto rec = define_access_of(
        "DEFINE ACCESS a ON DB TYPE BEARER FOR RECORD WITH JWT URL 'https://x/jwks'",
        with_bearer());
    const auto& br = std::get<sql::BearerAccess>(rec.kind.v);
    EXPECT_EQ(br.subject, sql::BearerAccessSubject::Record);
    EXPECT_EQ(std::get<sql::JwtAccessVerifyJwks>(br.jwt.verify.v).url, "https://x/jwks");

    const AccessErrorCase disabled[] = {
        {"DEFINE ACCESS a ON DB TYPE BEARER FOR USER",
         "Unexpected token `BEARER`, expected the experimental bearer access feature to be "
         "enabled"},
        {"DEFINE ACCESS a ON DB TYPE RECORD WITH REFRESH",
         "Unexpected token `REFRESH`, expected the experimental bearer access feature to be "
         "enabled"},
    };
    // These run with the plain settings. The error is placed on the word that needs the feature,
    // BEARER or REFRESH, and not on the start of the statement.
    for (const AccessErrorCase& c : disabled) EXPECT_EQ(message_of(c.text), c.message) << c.text;
    const AccessErrorCase enabled[] = {
        {"DEFINE ACCESS a ON NS TYPE BEARER FOR RECORD",
         "Unexpected token `RECORD`, expected USER"},
        {"DEFINE ACCESS a ON DB TYPE BEARER FOR x",
         "Unexpected token `an identifier`, expected either USER or RECORD"},
        {"DEFINE ACCESS a ON DB TYPE BEARER FOR",
         "Unexpected end of file, expected either USER or RECORD"},
        {"DEFINE ACCESS a ON DB TYPE BEARER USER", "Unexpected token `USER`, expected FOR"},
        {"DEFINE ACCESS a ON DB TYPE BEARER FOR USER WITH URL 'u'",
         "Unexpected token `URL`, expected JWT"},
    };
    // With the feature on, the remaining errors are about grammar. FOR RECORD is taken only on a
    // database, so at namespace level the message offers USER alone.
    for (const AccessErrorCase& c : enabled)
        EXPECT_EQ(message_of(c.text, with_bearer()), c.message) << c.text;
}

TEST(ParserAccess, LevelsLifetimesAndTheClauseLoop) {
    EXPECT_EQ(message_of("DEFINE ACCESS a ON ROOT TYPE RECORD"),
              "Unexpected token `RECORD`, expected a valid access type at this level");
    EXPECT_EQ(message_of("DEFINE ACCESS a ON NS TYPE RECORD"),
              "Unexpected token `RECORD`, expected a valid access type at this level");
    // Nor is a record access taken by default there: its text could not be read back.
    const AccessErrorCase untyped[] = {
        {"DEFINE ACCESS a ON ROOT",
         "Unexpected end of file, expected a valid access type at this level"},
        {"DEFINE ACCESS a ON NAMESPACE;",
         "Unexpected token `;`, expected a valid access type at this level"},
        {"DEFINE ACCESS a ON NS DURATION FOR TOKEN 2h COMMENT 'c'",
         "Unexpected end of file, expected a valid access type at this level"},
        {"DEFINE ACCESS a ON NS TYPE",
         "Unexpected end of file, expected a valid access type at this level"},
        {"DEFINE ACCESS a ON ROOT TYPE foo",
         "Unexpected token `an identifier`, expected a valid access type at this level"},
    };
    // The missing type is reported only once the other clauses have been read: with DURATION and
    // COMMENT present, the error names the end of the file and not the word DURATION.
    for (const AccessErrorCase& c : untyped) EXPECT_EQ(message_of(c.text), c.message) << c.text;
    // After one valid TYPE the level's demand is met, so a second TYPE with an unknown word just
    // ends the statement and foo is left over. With no valid type before it, the same word gives
    // the access type message instead.
    EXPECT_EQ(message_of("DEFINE ACCESS a ON NS TYPE JWT ALGORITHM HS256 KEY 'k' TYPE foo"),
              "Unexpected token `an identifier`, expected Eof");
    // message_of gives "ok" for a text that parses. JWT is accepted at all three levels, unlike
    // RECORD.
    for (const char* level : {"ROOT", "NAMESPACE", "DATABASE"})
        EXPECT_EQ(message_of(std::string("DEFINE ACCESS a ON ") + level +
                             " TYPE JWT ALGORITHM HS256 KEY 'k'"),
                  "ok")
            << level;

    const auto d =
        define_access_of("DEFINE ACCESS a ON DB DURATION FOR GRANT NONE, FOR SESSION 2h");
    // NONE removes the 30 day default, which is different from leaving GRANT out. The token
    // lifetime was not named and keeps its default of 3600 seconds.
    EXPECT_FALSE(d.duration.grant);
    EXPECT_EQ(d.duration.session, sql::Duration::from_secs(7200));
    EXPECT_EQ(d.duration.token, sql::Duration::from_secs(3600));
    // A token lifetime can't be switched off: NONE is refused here although GRANT and SESSION both
    // take it.
    EXPECT_EQ(message_of("DEFINE ACCESS a ON DB DURATION FOR TOKEN NONE"),
              "Unexpected token `NONE`, expected a token duration");
    // TYPE followed by another word ends the statement after TYPE.
    EXPECT_EQ(message_of("DEFINE ACCESS a ON DB TYPE foo"),
              "Unexpected token `an identifier`, expected Eof");
    EXPECT_EQ(define_access_of("DEFINE ACCESS a ON DB COMMENT 'x' COMMENT 'y'").comment, "y");
    EXPECT_EQ(message_of("DEFINE ACCESS a ON SCOPE s"),
              "Unexpected token `SCOPE`, expected a scope is not allowed here");
}

TEST(ParserAccess, JwtSettings) {
    const auto hs = jwt_of("ALGORITHM HS256 KEY 'secret'");
    EXPECT_EQ(verify_key(hs).alg, sql::Algorithm::Hs256);
    EXPECT_EQ(verify_key(hs).key, "secret");
    ASSERT_TRUE(hs.issue);
    EXPECT_EQ(hs.issue->alg, sql::Algorithm::Hs256);
    EXPECT_EQ(hs.issue->key, "secret");

    // With an asymmetric algorithm the verify key is not reused for issuing, so without WITH
    // ISSUER the access only verifies.
    EXPECT_FALSE(jwt_of("ALGORITHM RS256 KEY 'public'").issue);
    const auto rs_key = jwt_of("ALGORITHM RS256 KEY 'public' WITH ISSUER KEY 'private'");
    EXPECT_EQ(rs_key.issue->alg, sql::Algorithm::Rs256);
    EXPECT_EQ(rs_key.issue->key, "private");
    // A bare WITH ISSUER takes over the algorithm of the verify key, RS256 here, and draws a
    // random key, since the public key can't serve.
    const auto rs_bare = jwt_of("ALGORITHM RS256 KEY 'public' WITH ISSUER");
    EXPECT_EQ(rs_bare.issue->alg, sql::Algorithm::Rs256);
    EXPECT_TRUE(is_alnum_key(rs_bare.issue->key));

    const auto url = jwt_of("URL 'https://x/jwks'");
    EXPECT_EQ(std::get<sql::JwtAccessVerifyJwks>(url.verify.v).url, "https://x/jwks");
    EXPECT_FALSE(url.issue);
    // A URL names no algorithm for the issuer to take over, so WITH ISSUER may name any of its
    // own, here PS256.
    const auto url_ps = jwt_of("URL 'u' WITH ISSUER ALGORITHM PS256 KEY 'k'");
    EXPECT_EQ(url_ps.issue->alg, sql::Algorithm::Ps256);
    EXPECT_EQ(url_ps.issue->key, "k");
    // With neither a verify algorithm nor one in the issuer clause, the issuer falls back to HS512
    // and a drawn key.
    const auto url_bare = jwt_of("URL 'u' WITH ISSUER");
    EXPECT_EQ(url_bare.issue->alg, sql::Algorithm::Hs512);
    EXPECT_TRUE(is_alnum_key(url_bare.issue->key));
    // KEY and ALGORITHM may come in either order after WITH ISSUER, and for a symmetric algorithm
    // they may repeat the verify settings. Values that differ from those are refused, as the first
    // two cases below show.
    EXPECT_EQ(jwt_of("ALGORITHM HS512 KEY 'k' WITH ISSUER KEY 'k' ALGORITHM HS512").issue->key,
              "k");

    const AccessErrorCase cases[] = {
        {"ALGORITHM HS512 KEY 'k' WITH ISSUER KEY 'other'",
         "Unexpected token `KEY`, expected a symmetric key or no key"},
        {"ALGORITHM HS512 KEY 'k' WITH ISSUER ALGORITHM HS256",
         "Unexpected token `HS256`, expected a compatible algorithm or no algorithm"},
        {"ALGORITHM HS512 'k'", "Unexpected token `a strand`, expected a key"},
        {"ALGORITHM KEY 'k'", "Unexpected token `KEY`, expected a valid algorithm"},
        {"ALGORITHM", "Unexpected end of file, expected a valid algorithm"},
        {"KEY 'k'", "Unexpected token `KEY`, expected `ALGORITHM`, or `URL`"},
        {"", "Unexpected end of file, expected `ALGORITHM`, or `URL`"},
        {"URL 'u' WITH KEY 'k'", "Unexpected token `KEY`, expected ISSUER"},
    };
    for (const AccessErrorCase& c : cases)
        EXPECT_EQ(message_of(std::string("DEFINE ACCESS a ON DB TYPE JWT ") + c.text), c.message)
            << c.text;
}

TEST(ParserLegacyAccess, ScopeIsARecordAccessOnTheDatabase) {
    const auto a = define_access_of(
        "DEFINE SCOPE account SESSION 24h SIGNUP (CREATE user) SIGNIN (SELECT * FROM user)");
    // The scope name becomes the access name, and SESSION sets only the session lifetime; token
    // and grant keep the defaults of DEFINE ACCESS.
    EXPECT_EQ(a.name, "account");
    EXPECT_TRUE(std::holds_alternative<sql::Base::Db>(a.base.v));
    EXPECT_EQ(a.duration.session, sql::Duration::from_secs(24 * 3600));
    EXPECT_EQ(a.duration.token, sql::Duration::from_secs(3600));
    EXPECT_EQ(a.duration.grant, sql::Duration::from_secs(2592000));
    const auto& r = std::get<sql::RecordAccess>(a.kind.v);
    EXPECT_TRUE(r.signup && r.signin);
    EXPECT_FALSE(r.bearer || a.authenticate);
    expect_fresh(r.jwt);

    const auto bare = define_access_of("DEFINE SC s");
    const auto& br = std::get<sql::RecordAccess>(bare.kind.v);
    EXPECT_FALSE(br.signin || br.signup || bare.duration.session);
    // Only the drawn key tells two parses apart.
    auto again = define_access_of("DEFINE SC s");
    auto& ar = std::get<sql::RecordAccess>(again.kind.v);
    EXPECT_NE(verify_key(ar.jwt).key, verify_key(br.jwt).key);
    // Gives the second parse the first one's key and issuer, so that the whole-statement
    // comparison below covers everything else.
    ar.jwt = br.jwt;
    EXPECT_TRUE(again == bare);
    // The legacy SESSION clause wants a real duration. NONE is accepted only in the DURATION FOR
    // SESSION form.
    EXPECT_EQ(message_of("DEFINE SCOPE s SESSION NONE"),
              "Unexpected token `NONE`, expected a duration");
}

TEST(ParserLegacyAccess, TokenIsAJwtAccessOrAScopeRecordAccess) {
    const auto db = define_access_of("DEFINE TOKEN t ON DATABASE TYPE HS256 VALUE 'secret'");
    EXPECT_TRUE(std::holds_alternative<sql::Base::Db>(db.base.v));
    const auto& j = std::get<sql::JwtAccess>(db.kind.v);
    EXPECT_EQ(verify_key(j).alg, sql::Algorithm::Hs256);
    EXPECT_EQ(verify_key(j).key, "secret");
    // This is where a legacy token differs from TYPE JWT ALGORITHM HS256 KEY 'secret', which would
    // take the same key for issuing too.
    EXPECT_FALSE(j.issue);

    // ON SCOPE gives a record access at database level, so the JWT settings sit one step deeper,
    // in r.jwt. The record has neither signup nor signin.
    const auto sc = define_access_of("DEFINE TOKEN t ON SCOPE s TYPE JWKS VALUE 'https://x/jwks'");
    EXPECT_TRUE(std::holds_alternative<sql::Base::Db>(sc.base.v));
    const auto& r = std::get<sql::RecordAccess>(sc.kind.v);
    EXPECT_EQ(std::get<sql::JwtAccessVerifyJwks>(r.jwt.verify.v).url, "https://x/jwks");
    EXPECT_FALSE(r.jwt.issue || r.signin || r.signup || r.bearer);

    const auto ns = define_access_of("DEFINE TOKEN t ON NAMESPACE COMMENT 'c'");
    EXPECT_TRUE(std::holds_alternative<sql::Base::Ns>(ns.base.v));
    const auto& nj = std::get<sql::JwtAccess>(ns.kind.v);
    // With no TYPE clause the token still verifies with HS512 and a drawn key, but no issuer is
    // set, so expect_fresh would not hold for it.
    EXPECT_EQ(verify_key(nj).alg, sql::Algorithm::Hs512);
    EXPECT_TRUE(is_alnum_key(verify_key(nj).key));
    EXPECT_FALSE(nj.issue);
    EXPECT_EQ(ns.comment, "c");

    const AccessErrorCase cases[] = {
        {"DEFINE TOKEN t ON DB TYPE foo VALUE 'k'",
         "Unexpected token `an identifier`, expected a token algorithm or 'JWKS'"},
        {"DEFINE TOKEN t ON DB TYPE",
         "Unexpected end of file, expected a token algorithm or 'JWKS'"},
        {"DEFINE TOKEN t ON DB TYPE HS256 'k'", "Unexpected token `a strand`, expected VALUE"},
        {"DEFINE TOKEN t DB", "Unexpected token `DATABASE`, expected ON"},
        {"DEFINE TOKEN t ON TABLE",
         "Unexpected token `TABLE`, expected 'NAMEPSPACE', 'DATABASE', 'ROOT' or 'SCOPE'"},
        {"DEFINE TOKEN t ON",
         "Unexpected end of file, expected 'NAMEPSPACE', 'DATABASE', 'ROOT' or 'SCOPE'"},
    };
    // The messages name the keyword and not the spelling typed: the text with DB reports
    // `DATABASE`.
    for (const AccessErrorCase& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;
}

// Each parse draws a new user code, so the code is carried over before comparing. Roles
// match without regard to case and render in upper case, so they compare upper-cased.
TEST(ParserAccess, RenderedDefinitionsReadBackAsThemselves) {
    for (const char* text : {
             "DEFINE USER u ON ROOT PASSHASH 'h' ROLES OWNER, EDITOR DURATION FOR TOKEN 15m, FOR "
             "SESSION 12h COMMENT 'c'",
             "DEFINE USER OVERWRITE `odd name` ON DATABASE PASSWORD 'p\\'w' DURATION FOR SESSION "
             "NONE",
             "DEFINE ACCESS a ON DB TYPE RECORD SIGNUP (CREATE user SET n = $n) SIGNIN (SELECT * "
             "FROM user WHERE n = $n) WITH JWT ALGORITHM HS256 KEY 'k' AUTHENTICATE $auth.ok "
             "DURATION FOR SESSION 1h",
             "DEFINE ACCESS IF NOT EXISTS a ON NS TYPE JWT URL 'https://x/jwks' COMMENT 'c'",
             "DEFINE ACCESS a ON ROOT TYPE JWT ALGORITHM RS256 KEY 'pub' WITH ISSUER KEY 'priv'",
             "DEFINE ACCESS a ON ROOT TYPE JWT ALGORITHM HS512 KEY 'k' DURATION FOR TOKEN 5m",
             "DEFINE SCOPE s SESSION 1h SIGNIN (SELECT * FROM user) COMMENT 'c'",
             "DEFINE ACCESS a ON ROOT TYPE JWT URL 'u' WITH ISSUER ALGORITHM PS256 KEY 'k'",
             "DEFINE ACCESS a ON DB TYPE BEARER FOR RECORD",
             "DEFINE ACCESS a ON DB TYPE BEARER FOR USER WITH JWT ALGORITHM RS256 KEY 'pub' WITH "
             "ISSUER KEY 'priv'",
             "DEFINE TOKEN t ON SCOPE s TYPE RS256 VALUE 'pub'",
             "DEFINE TOKEN t ON DATABASE TYPE HS256 VALUE 'x'",
             "DEFINE TOKEN IF NOT EXISTS t ON ROOT TYPE HS512 VALUE 'k' COMMENT 'c'",
             "DEFINE TOKEN OVERWRITE `odd t` ON NS TYPE HS384 VALUE \"it's\"",
             "DEFINE TOKEN t ON SCOPE s TYPE HS256 VALUE 'x'",
             "DEFINE TOKEN t ON NAMESPACE",
         }) {
        // Each text is parsed, rendered and parsed again. Parts that cannot survive the trip are
        // set equal first, and the rest must match as a whole. Bearer access is on for every text,
        // as some of them need it.
        sql::DefineStatement first = define(text, with_bearer());
        const std::string again = sql::to_text(first);
        sql::DefineStatement second = define(again, with_bearer());
        auto* a = std::get_if<sql::DefineUserStatement>(&first.v);
        auto* b = std::get_if<sql::DefineUserStatement>(&second.v);
        // Both pointers are set only if both parses gave a user. If the kind changed on the way,
        // nothing is evened out and the comparison below fails, as it should.
        if (a && b) {
            b->code = a->code;
            for (auto* u : {a, b})
                for (std::string& role : u->roles)
                    for (char& c : role) c = static_cast<char>(std::toupper(c));
        }
        // A bearer access's text leaves its keys out, and reading it draws new ones.
        auto* x = std::get_if<sql::DefineAccessStatement>(&first.v);
        auto* y = std::get_if<sql::DefineAccessStatement>(&second.v);
        if (x && y) {
            auto* bx = std::get_if<sql::BearerAccess>(&x->kind.v);
            auto* by = std::get_if<sql::BearerAccess>(&y->kind.v);
            if (bx && by) {
                // Checked before the copy, because the copy takes keys and algorithms out of the
                // comparison. It holds even for the text that spells out 'pub' and 'priv'.
                EXPECT_EQ(again.find("KEY"), std::string::npos) << again;
                by->jwt = bx->jwt;
            }
        }
        EXPECT_TRUE(first == second) << text << "\nrendered: " << again;
    }
}

// Every kind of access method, at every level that takes it, with each lifetime clause: its text
// reads back as the same definition, but for the lifetimes that its kind has no use for (the
// grant of any method but a bearer one or a record one with refresh, the token of a JWT method
// that issues none), which the text leaves out. Those are named and set equal before the two
// are compared whole, so a lifetime dropped from a kind that uses it is found.
TEST(ParserAccess, EveryKindLevelAndLifetimeReadsBackAsItself) {
    // One form of the TYPE clause with the levels that accept it. The two flags say which
    // lifetimes its text must write. A flag wrongly false hides a lost lifetime, because the test
    // then sets the two sides equal.
    struct Kind {
        const char* type;  // the TYPE clause, empty for the default record access
        std::vector<const char*> levels;
        bool grant;  // makes grants
        bool token;  // issues tokens
    };
    const std::vector<const char*> all = {"ROOT", "NAMESPACE", "DATABASE"};
    const std::vector<const char*> db = {"DATABASE"};
    // HS256 alone issues, as its key serves both ways, while RS512 with only 'pub' does not. A
    // record access keeps its token lifetime even with just an RS256 'pub' key, so its flag is
    // true. Seven kinds at three levels and six at one, times eight lifetimes, make 216 texts.
    const Kind kinds[] = {
        {"TYPE JWT ALGORITHM HS256 KEY 'k'", all, false, true},
        {"TYPE JWT ALGORITHM RS512 KEY 'pub'", all, false, false},
        {"TYPE JWT ALGORITHM RS256 KEY 'pub' WITH ISSUER KEY 'priv'", all, false, true},
        {"TYPE JWT URL 'https://x/jwks'", all, false, false},
        {"TYPE JWT URL 'https://x/jwks' WITH ISSUER ALGORITHM PS256 KEY 'k'", all, false, true},
        {"", db, false, true},
        {"TYPE RECORD SIGNIN (SELECT * FROM user WHERE n = $n)", db, false, true},
        {"TYPE RECORD WITH JWT ALGORITHM RS256 KEY 'pub'", db, false, true},
        {"TYPE RECORD WITH REFRESH", db, true, true},
        {"TYPE RECORD WITH REFRESH, WITH JWT ALGORITHM HS384 KEY 'k2'", db, true, true},
        {"TYPE BEARER FOR USER", all, true, true},
        {"TYPE BEARER FOR RECORD", db, true, true},
        {"TYPE BEARER FOR USER WITH JWT ALGORITHM RS256 KEY 'pub' WITH ISSUER KEY 'priv'", all,
         true, true},
    };
    // The empty entry covers the defaults. The NONE entries check that an unset lifetime is
    // written out: if GRANT NONE were dropped from the text, reading it back would give the 30 day
    // default.
    const char* lifetimes[] = {
        "",
        " DURATION FOR GRANT 1h",
        " DURATION FOR GRANT NONE",
        " DURATION FOR TOKEN 10m",
        " DURATION FOR SESSION 2h",
        " DURATION FOR SESSION NONE",
        " DURATION FOR GRANT 3d, FOR TOKEN 5m, FOR SESSION 1w",
        " DURATION FOR GRANT NONE, FOR TOKEN 90s, FOR SESSION NONE",
    };
    for (const Kind& k : kinds) {
        for (const char* level : k.levels) {
            for (const char* lifetime : lifetimes) {
                // The comment clause comes last, so each text also shows that reading goes on
                // properly after the lifetimes. An empty type merely leaves extra blanks.
                const std::string text = std::string("DEFINE ACCESS a ON ") + level + " " +
                                         k.type + lifetime + " COMMENT 'c'";
                const auto first = define_access_of(text, with_bearer());
                const std::string again = sql::to_text(sql::DefineStatement{first});
                auto second = define_access_of(again, with_bearer());
                std::string unwritten;
                // For example, RS512 with GRANT 1h has 3600 seconds in first, but its text omits
                // the grant, so second comes back with the default of 2592000.
                if (!k.grant) {
                    second.duration.grant = first.duration.grant;
                    unwritten += " grant";
                }
                if (!k.token) {
                    second.duration.token = first.duration.token;
                    unwritten += " token";
                }
                // A bearer method's text leaves its keys out, and reading it draws new ones.
                auto* bx = std::get_if<sql::BearerAccess>(&first.kind.v);
                auto* by = std::get_if<sql::BearerAccess>(&second.kind.v);
                // Record methods get no such copy. A key drawn for one of them has to come back
                // from the rendered text, or the comparison fails.
                if (bx && by) by->jwt = bx->jwt;
                EXPECT_TRUE(first == second) << text << "\nrendered: " << again
                                             << "\nlifetimes set equal:" << unwritten;
            }
        }
    }
}

// DEFINE USER keeps each of its lifetimes, and a legacy DEFINE TOKEN, which has none of its own,
// reads back as itself.
TEST(ParserAccess, UserAndTokenLifetimesReadBackAsThemselves) {
    const char* texts[] = {
        "DEFINE USER u ON ROOT PASSHASH 'h'",
        "DEFINE USER u ON NAMESPACE PASSHASH 'h' DURATION FOR TOKEN 10m",
        "DEFINE USER u ON DATABASE PASSHASH 'h' DURATION FOR SESSION 2h",
        "DEFINE USER u ON ROOT PASSHASH 'h' DURATION FOR SESSION NONE",
        "DEFINE USER u ON DATABASE PASSHASH 'h' DURATION FOR TOKEN 5m, FOR SESSION 1w",
        "DEFINE TOKEN t ON ROOT TYPE HS256 VALUE 'x'",
        "DEFINE TOKEN t ON NAMESPACE TYPE RS256 VALUE 'pub'",
        "DEFINE TOKEN t ON DATABASE TYPE HS512 VALUE 'x' COMMENT 'c'",
    };
    for (const char* text : texts) {
        const sql::DefineStatement first = define(text);
        const std::string again = sql::to_text(first);
        sql::DefineStatement second = define(again);
        auto* a = std::get_if<sql::DefineUserStatement>(&first.v);
        auto* b = std::get_if<sql::DefineUserStatement>(&second.v);
        if (a && b) {
            // The code is drawn per parse and roles come back in upper case, the default Viewer
            // included. Neither is the subject here, so both are copied across whole.
            b->code = a->code;
            b->roles = a->roles;
            // Compared on their own first, so that a lost lifetime can be told from any other
            // difference found by the whole comparison below. Token texts skip this block and are
            // compared as they are.
            EXPECT_TRUE(a->duration.token == b->duration.token &&
                        a->duration.session == b->duration.session)
                << text << "\nrendered: " << again;
        }
        EXPECT_TRUE(first == second) << text << "\nrendered: " << again;
    }
}

// A legacy token verifies with its key and issues nothing. DEFINE ACCESS reads a symmetric
// verify key as the issuer key as well, so the text must be one that keeps it verify-only.
TEST(ParserLegacyAccess, SymmetricTokenRendersAsTextThatIssuesNothing) {
    // The source text and the exact text it must render to.
    struct Case {
        const char* text;
        const char* rendered;
    };
    const Case cases[] = {
        {"DEFINE TOKEN t ON DATABASE TYPE HS256 VALUE 'x'",
         "DEFINE TOKEN t ON DATABASE TYPE HS256 VALUE 'x'"},
        {"DEFINE TOKEN t ON ROOT TYPE HS512 VALUE 'x' COMMENT 'c'",
         "DEFINE TOKEN t ON ROOT TYPE HS512 VALUE 'x' COMMENT 'c'"},
        // The scope's name is not kept; the token's stands in for it.
        {"DEFINE TOKEN t ON SCOPE s TYPE HS384 VALUE 'x'",
         "DEFINE TOKEN t ON SCOPE t TYPE HS384 VALUE 'x'"},
    };
    for (const Case& c : cases) {
        const sql::DefineStatement first = define(c.text);
        const std::string text = sql::to_text(first);
        EXPECT_EQ(text, c.rendered);
        const auto again = std::get<sql::DefineAccessStatement>(define(text).v);
        const auto* j = std::get_if<sql::JwtAccess>(&again.kind.v);
        // A token on a scope reads back as a record access, for which the get_if above gives null;
        // its JWT settings are then taken from inside the record. The pointer refers into again,
        // which therefore has to be a named variable.
        if (const auto* r = std::get_if<sql::RecordAccess>(&again.kind.v)) j = &r->jwt;
        ASSERT_NE(j, nullptr) << text;
        EXPECT_EQ(verify_key(*j).key, "x") << text;
        // This is the point of keeping the DEFINE TOKEN form: written as DEFINE ACCESS, the key
        // 'x' would come back as an issuer key too.
        EXPECT_FALSE(j->issue) << text;
    }
    // An access method that issues renders as DEFINE ACCESS and keeps its issuer key.
    const auto issuing = define("DEFINE ACCESS a ON DATABASE TYPE JWT ALGORITHM HS256 KEY 'x'");
    const std::string text = sql::to_text(issuing);
    // Only the beginning is fixed here. The issuer key is written out although the source text
    // left it implied; whatever clauses follow are covered by the read-back comparison below.
    EXPECT_TRUE(
        text.starts_with("DEFINE ACCESS a ON DATABASE TYPE JWT ALGORITHM HS256 KEY 'x' "
                         "WITH ISSUER KEY 'x'"))
        << text;
    EXPECT_TRUE(define(text) == issuing) << text;
}

}  // namespace
