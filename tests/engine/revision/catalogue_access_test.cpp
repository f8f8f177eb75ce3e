// Stored forms of user and access-method definitions, their access types and token settings,
// and access grants: golden bytes of the current revisions, every older revision read into the
// current shape, and damaged input with the exact failure text.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "catalogue_test_util.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"

namespace catalogue_access_test {

using namespace cattest;
using sql::Value;

// Used bare in the tables: unlike failures over a revision, a discriminant or an option tag, this
// one has no `de` in front.
const std::string bad_bool = "Tried to deserialize a boolean value with an invalid byte value.";
// The refusal for record accesses stored at revision 2. The tests put different prefixes before
// it, depending on the layer whose text they check.
const std::string moved = R"(The "AUTHENTICATE" clause has been moved to "DEFINE ACCESS")";

// One hour: Duration revision 1, 3600 as a 3-byte varint, no nanoseconds.
const Buffer hour = bytes({1, 251, 0x10, 0x0E, 0});
// Reads back as Value(true). Where the field is optional, the tests put the present tag 1 in front
// of these three bytes.
const Buffer true_value = bytes({2, 2, 1});

// A plain string: length, then the characters, with no revision number, unlike the names built
// with `ident`. The length is written as a single byte, so s must stay below 251, the value that
// opens a longer varint in `hour`.
Buffer text(const std::string& s) {
    Buffer out = bytes({static_cast<int>(s.size())});
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

// Revision 1, then 16 consecutive byte values with no length in front. uuid_of with the same
// argument gives the matching value.
Buffer uuid_bytes(int first) {
    Buffer out = bytes({1});
    for (int i = 0; i < 16; ++i) out.push_back(static_cast<uint8_t>(first + i));
    return out;
}

sql::Uuid uuid_of(int first) {
    sql::Uuid u;
    for (int i = 0; i < 16; ++i) u.bytes[i] = static_cast<uint8_t>(first + i);
    return u;
}

// The result is dereferenced unchecked, so secs and nanos have to make a valid time.
sql::Datetime at(int64_t secs, uint32_t nanos = 0) {
    return *sql::Datetime::from_timestamp(secs, nanos);
}

// ---- Users ----------------------------------------------------------------------------------

sql::DefineUserStatement plain_user() {
    // Roles and lifetimes are left at the statement's defaults, which the golden bytes below show
    // to be the role "Viewer" and a token lifetime of one hour with no session lifetime.
    sql::DefineUserStatement u;
    u.name = "u";
    u.base = sql::Base{sql::Base::Root{}};
    u.hash = "h";
    u.code = "c";
    return u;
}

// name "u", base Root, hash "h", code "c", roles ["Viewer"]: the fields every revision has.
Buffer user_head(int revision) {
    // Only the outer revision varies. The 1, 0 after the name is Base revision 1, variant 0, and
    // the 1 before "Viewer" is the number of roles. Each test appends the tail that its revision
    // expects.
    return cat({bytes({revision}), ident("u"), bytes({1, 0}), text("h"), text("c"), bytes({1}),
                ident("Viewer")});
}

TEST(UserDefinition, CurrentRevisionGoldenBytes) {
    // After the head: lifetimes at revision 1, token present and one hour long, then four zeros
    // for no session lifetime, no comment, if_not_exists false and overwrite false.
    Buffer golden = cat({user_head(4), bytes({1, 1}), hour, bytes({0, 0, 0, 0})});
    EXPECT_EQ(*rev::to_bytes(plain_user()), golden);
    EXPECT_TRUE(*rev::from_bytes<sql::DefineUserStatement>(golden) == plain_user());

    // No roles and no lifetimes: the count 0, and 1, 0, 0 for the lifetimes.
    sql::DefineUserStatement bare = plain_user();
    // Both defaults are cleared here, so reading has to keep an empty role list and an absent
    // token lifetime instead of putting the defaults back.
    bare.roles.clear();
    bare.duration = sql::UserDuration{std::nullopt, std::nullopt};
    Buffer out = *rev::to_bytes(bare);
    EXPECT_EQ(out, cat({bytes({4}), ident("u"), bytes({1, 0}), text("h"), text("c"),
                        bytes({0, 1, 0, 0, 0, 0, 0})}));
    sql::DefineUserStatement back = *rev::from_bytes<sql::DefineUserStatement>(out);
    EXPECT_TRUE(back.roles.empty());
    EXPECT_FALSE(back.duration.token.has_value());
}

TEST(UserDefinition, RoundTripOfEveryField) {
    sql::DefineUserStatement u = plain_user();
    // The values differ from the defaults of plain_user, so a field dropped in writing or reading
    // makes the comparison fail.
    u.base = sql::Base{sql::Base::Db{}};
    u.hash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";
    u.code = std::string(128, 'x');
    u.roles = {"Owner", "Editor"};
    u.duration = sql::UserDuration{sql::Duration{7, 8}, sql::Duration{9, 10}};
    u.comment = "c";
    u.if_not_exists = true;
    u.overwrite = true;
    // Offsets 4 to 7 are checked next: byte 0 is the revision and bytes 1 to 3 are the name
    // (revision, length, 'u'), so the base starts at 4 and the length of the hash sits at 6. The
    // hash is 44 characters long, which fits in one byte.
    Buffer out = *rev::to_bytes(u);
    // The hash is a plain string right after the base: its length, no revision number.
    EXPECT_EQ(Buffer(out.begin() + 4, out.begin() + 8),
              bytes({1, 2, static_cast<int>(u.hash.size()), '$'}));
    EXPECT_TRUE(*rev::from_bytes<sql::DefineUserStatement>(out) == u);
}

TEST(UserDefinition, OlderRevisionsGetDefaults) {
    // Revisions 1 and 2 store no lifetimes, and the reader fills in the one-hour token lifetime
    // that a new user gets.
    sql::UserDuration one_hour{sql::Duration{3600, 0}, std::nullopt};
    sql::UserDuration none{std::nullopt, std::nullopt};
    struct Case {
        const char* what;
        Buffer in;
        sql::UserDuration duration;
        bool if_not_exists;
        bool overwrite;
    };
    // The tail grows with the revision. Revision 1 ends with the comment, 2 adds if_not_exists, 3
    // puts the lifetimes before the comment, and 4 adds overwrite at the end. In the revision 3
    // row the lifetimes are stored and absent, so they must stay absent: the default stands in for
    // a missing field, not for an empty one. In the revision 4 row, 1, 0, 1 is lifetimes revision
    // 1, no token, session present.
    const Case cases[] = {
        {"revision 1", cat({user_head(1), bytes({0})}), one_hour, false, false},
        {"revision 2", cat({user_head(2), bytes({0, 1})}), one_hour, true, false},
        {"revision 3 keeps absent lifetimes", cat({user_head(3), bytes({1, 0, 0, 0, 1})}), none,
         true, false},
        {"revision 4", cat({user_head(4), bytes({1, 0, 1}), hour, bytes({0, 0, 1})}),
         sql::UserDuration{std::nullopt, sql::Duration{3600, 0}}, false, true},
    };
    for (const Case& c : cases) {
        auto got = rev::from_bytes<sql::DefineUserStatement>(c.in);
        // Has to be an ASSERT, since the lines after it dereference `got`. It also ends the test,
        // so later rows are not reached once one fails to read.
        ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().message();
        EXPECT_EQ(got->name, "u") << c.what;
        EXPECT_EQ(got->hash, "h") << c.what;
        EXPECT_EQ(got->code, "c") << c.what;
        EXPECT_EQ(got->roles, std::vector<std::string>{"Viewer"}) << c.what;
        EXPECT_EQ(got->duration.token, c.duration.token) << c.what;
        EXPECT_EQ(got->duration.session, c.duration.session) << c.what;
        EXPECT_EQ(got->if_not_exists, c.if_not_exists) << c.what;
        EXPECT_EQ(got->overwrite, c.overwrite) << c.what;
    }
}

TEST(UserDefinition, DamagedInput) {
    struct Case {
        const char* what;
        Buffer in;
        std::string error;
    };
    // A complete tail for revision 4: lifetimes at revision 1 with both absent, no comment, both
    // flags false. With it the UTF-8 row is whole apart from the hash, so the text is the only
    // thing that can fail.
    Buffer tail4 = bytes({1, 0, 0, 0, 0, 0});
    // Most rows stop right at the bad byte, so they also show that the reader reports it before
    // asking for more input. In "flag byte 2" the tail is lifetimes 1, 0, 0, comment 0, then 2
    // where if_not_exists belongs. In "hash longer than the input" the length says 9 and one
    // character follows, which counts as running out of input.
    const Case cases[] = {
        {"revision 5", bytes({5}), de + "Invalid revision `5` for type `DefineUserStatement`"},
        {"lifetimes of revision 2", cat({user_head(4), bytes({2, 0, 0, 0, 0, 0})}),
         de + "Invalid revision `2` for type `UserDuration`"},
        {"hash not UTF-8",
         cat({bytes({4}), ident("u"), bytes({1, 0, 1, 0xFF}), text("c"), bytes({0}), tail4}),
         "Invalid UTF-8 characters in string: invalid utf-8 sequence of 1 bytes from index 0"},
        {"role with a bad revision",
         cat({bytes({4}), ident("u"), bytes({1, 0}), text("h"), text("c"), bytes({1, 2, 1, 'r'})}),
         de + "Invalid revision `2` for type `Ident`"},
        {"token tag 2", cat({user_head(4), bytes({1, 2})}), de + "Invalid option value 2"},
        {"comment tag 3", cat({user_head(4), bytes({1, 0, 0, 3})}), de + "Invalid option value 3"},
        {"flag byte 2", cat({user_head(4), bytes({1, 0, 0, 0, 2, 0})}), bad_bool},
        {"ends before overwrite", cat({user_head(4), bytes({1, 0, 0, 0, 0})}), io},
        {"hash longer than the input", cat({bytes({4}), ident("u"), bytes({1, 0, 9, 'h'})}), io},
        {"base variant 4", cat({bytes({4}), ident("u"), bytes({1, 4})}),
         de + "Invalid discriminant `4` for enum `Base` revision `1`"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(rev::from_bytes<sql::DefineUserStatement>(c.in)), c.error) << c.what;
}

// ---- Token settings -------------------------------------------------------------------------

TEST(JwtSettings, VerifyAndIssueForms) {
    // The verify part has two shapes, an address to fetch keys from or a key held in the
    // definition. The issue part is optional and absent here, which is the closing 0.
    sql::JwtAccess jwks{sql::JwtAccessVerify{sql::JwtAccessVerifyJwks{"https://k"}}, std::nullopt};
    // Four nested headers come first: JwtAccess revision 1, JwtAccessVerify revision 1, variant 1,
    // JwtAccessVerifyJwks revision 1.
    Buffer jwks_bytes = cat({bytes({1, 1, 1, 1}), text("https://k"), bytes({0})});
    EXPECT_EQ(*rev::to_bytes(jwks), jwks_bytes);
    EXPECT_TRUE(*rev::from_bytes<sql::JwtAccess>(jwks_bytes) == jwks);

    sql::JwtAccess keyed{sql::JwtAccessVerify{sql::JwtAccessVerifyKey{sql::Algorithm::Rs256, "p"}},
                         sql::JwtAccessIssue{sql::Algorithm::EdDSA, "s"}};
    // In order: JwtAccess 1, verify 1, variant 0, key 1, algorithm revision 1 and index 10
    // (Rs256), "p" with its length, then the present tag, issue 1, algorithm revision 1 and index
    // 0 (EdDSA), and "s" with its length. The algorithm carries its own revision both times.
    Buffer keyed_bytes = bytes({1, 1, 0, 1, 1, 10, 1, 'p', 1, 1, 1, 0, 1, 's'});
    EXPECT_EQ(*rev::to_bytes(keyed), keyed_bytes);
    EXPECT_TRUE(*rev::from_bytes<sql::JwtAccess>(keyed_bytes) == keyed);
}

// The stored form holds an algorithm's index, not its name. Moving an entry in that order would
// make definitions already stored name another algorithm.
TEST(JwtSettings, AlgorithmsByIndex) {
    EXPECT_EQ(*rev::from_bytes<sql::Algorithm>(bytes({1, 6})), sql::Algorithm::Hs512);
    EXPECT_EQ(*rev::from_bytes<sql::Algorithm>(bytes({1, 12})), sql::Algorithm::Rs512);
    EXPECT_EQ(*rev::to_bytes(sql::Algorithm::Ps384), bytes({1, 8}));
    // 12 is the last valid index, so 13 is the first one refused.
    EXPECT_EQ(failure(rev::from_bytes<sql::Algorithm>(bytes({1, 13}))),
              de + "Invalid discriminant `13` for enum `Algorithm` revision `1`");
    EXPECT_EQ(failure(rev::from_bytes<sql::Algorithm>(bytes({2, 0}))),
              de + "Invalid revision `2` for type `Algorithm`");
}

TEST(JwtSettings, DamagedInput) {
    struct Case {
        const char* what;
        Buffer in;
        std::string error;
    };
    // The rows go one level deeper at a time, each with valid headers up to the byte at fault. The
    // two issue rows use an empty address (length 0) to reach the issue tag quickly. In "key not
    // UTF-8" the byte E2 opens a three-byte sequence that the one-byte text cuts off, hence
    // "incomplete" where the FF in the user table gives "invalid".
    const Case cases[] = {
        {"revision 2", bytes({2}), de + "Invalid revision `2` for type `JwtAccess`"},
        {"verify revision 2", bytes({1, 2}),
         de + "Invalid revision `2` for type `JwtAccessVerify`"},
        {"verify variant 2", bytes({1, 1, 2}),
         de + "Invalid discriminant `2` for enum `JwtAccessVerify` revision `1`"},
        {"key revision 2", bytes({1, 1, 0, 2}),
         de + "Invalid revision `2` for type `JwtAccessVerifyKey`"},
        {"jwks revision 2", bytes({1, 1, 1, 2}),
         de + "Invalid revision `2` for type `JwtAccessVerifyJwks`"},
        {"issue revision 2", bytes({1, 1, 1, 1, 0, 1, 2}),
         de + "Invalid revision `2` for type `JwtAccessIssue`"},
        {"issue tag 2", bytes({1, 1, 1, 1, 0, 2}), de + "Invalid option value 2"},
        {"key not UTF-8", bytes({1, 1, 0, 1, 1, 4, 1, 0xE2}),
         "Invalid UTF-8 characters in string: incomplete utf-8 byte sequence from index 0"},
        {"url cut short", bytes({1, 1, 1, 1, 5, 'h'}), io},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(rev::from_bytes<sql::JwtAccess>(c.in)), c.error) << c.what;
}

// ---- Access types ---------------------------------------------------------------------------

const Buffer jwks_jwt = cat({bytes({1, 1, 1, 1}), text("u"), bytes({0})});

// The value that `jwks_jwt` encodes. The two have to change together, as the tests below use them
// as a pair.
sql::JwtAccess jwks_access() {
    return sql::JwtAccess{sql::JwtAccessVerify{sql::JwtAccessVerifyJwks{"u"}}, std::nullopt};
}

TEST(AccessTypeForm, GoldenBytesOfEachVariant) {
    sql::AccessType jwt{jwks_access()};
    EXPECT_EQ(*rev::to_bytes(jwt), cat({bytes({2, 1}), jwks_jwt}));

    // Bytes 2, 0 are AccessType revision 2, variant 0; then RecordAccess revision 4, no signup, no
    // signin, the token settings and no bearer.
    sql::AccessType record{sql::RecordAccess{std::nullopt, std::nullopt, jwks_access(), {}}};
    EXPECT_EQ(*rev::to_bytes(record), cat({bytes({2, 0, 4, 0, 0}), jwks_jwt, bytes({0})}));

    sql::AccessType bearer{sql::BearerAccess{sql::BearerAccessType::Refresh,
                                             sql::BearerAccessSubject::Record, jwks_access()}};
    // AccessType revision 2, variant 2, BearerAccess revision 1, then two enums that each bring
    // their own revision: kind 1, 1 (Refresh) and subject 1, 0 (Record).
    Buffer bearer_bytes = cat({bytes({2, 2, 1, 1, 1, 1, 0}), jwks_jwt});
    EXPECT_EQ(*rev::to_bytes(bearer), bearer_bytes);
    EXPECT_TRUE(*rev::from_bytes<sql::AccessType>(bearer_bytes) == bearer);

    // Fills both optional clauses and the nested bearer, which the golden record above leaves
    // absent. Signup and signin differ, so swapping them would be noticed.
    sql::RecordAccess full{Value(true), Value(false), jwks_access(),
                           sql::BearerAccess{sql::BearerAccessType::Bearer,
                                             sql::BearerAccessSubject::User, jwks_access()}};
    sql::AccessType rich{full};
    EXPECT_TRUE(*rev::from_bytes<sql::AccessType>(*rev::to_bytes(rich)) == rich);
}

TEST(AccessTypeForm, BearerOnlyFromRevisionTwo) {
    // Which variants are valid depends on the revision read first: index 2 is refused under
    // revision 1 although it means a bearer access under revision 2. The rest of the buffer is
    // never reached.
    EXPECT_EQ(failure(rev::from_bytes<sql::AccessType>(cat({bytes({1, 2, 1, 0, 0}), jwks_jwt}))),
              de + "Invalid discriminant `2` for enum `AccessType` revision `1`");
    // A JWT access has the same index and layout in both revisions, so the old form reads into the
    // current type unchanged.
    auto jwt = rev::from_bytes<sql::AccessType>(cat({bytes({1, 1}), jwks_jwt}));
    ASSERT_TRUE(jwt.has_value()) << jwt.error().message();
    EXPECT_TRUE(*jwt == sql::AccessType{jwks_access()});
    EXPECT_EQ(failure(rev::from_bytes<sql::AccessType>(bytes({2, 3}))),
              de + "Invalid discriminant `3` for enum `AccessType` revision `2`");
    EXPECT_EQ(failure(rev::from_bytes<sql::AccessType>(bytes({3, 0}))),
              de + "Invalid revision `3` for type `AccessType`");
}

TEST(BearerAccessForm, DamagedInput) {
    struct Case {
        const char* what;
        Buffer in;
        std::string error;
    };
    // Kind and subject have two variants each, so 2 is the first bad index for both. In the last
    // row 1, 0 and 1, 1 are a valid kind and subject, and the input ends where the token settings
    // should begin.
    const Case cases[] = {
        {"revision 2", bytes({2}), de + "Invalid revision `2` for type `BearerAccess`"},
        {"kind revision 2", bytes({1, 2, 0}),
         de + "Invalid revision `2` for type `BearerAccessType`"},
        {"kind variant 2", bytes({1, 1, 2}),
         de + "Invalid discriminant `2` for enum `BearerAccessType` revision `1`"},
        {"subject revision 2", bytes({1, 1, 0, 2, 0}),
         de + "Invalid revision `2` for type `BearerAccessSubject`"},
        {"subject variant 2", bytes({1, 1, 0, 1, 2}),
         de + "Invalid discriminant `2` for enum `BearerAccessSubject` revision `1`"},
        {"no jwt", bytes({1, 1, 0, 1, 1}), io},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(rev::from_bytes<sql::BearerAccess>(c.in)), c.error) << c.what;

    // With an optional bearer the tag is read first, so this 2 is a bad option tag, whereas the
    // same byte in the first row above is a bad revision.
    EXPECT_EQ(failure(rev::from_bytes<std::optional<sql::BearerAccess>>(bytes({2}))),
              de + "Invalid option value 2");
    EXPECT_FALSE(rev::from_bytes<std::optional<sql::BearerAccess>>(bytes({0}))->has_value());
}

TEST(RecordAccessForm, EveryRevision) {
    // `refresh` and `refresh_bytes` are the same bearer access as value and as stored bytes. The
    // bytes have no AccessType header, because a record access holds the bearer directly.
    sql::BearerAccess refresh{sql::BearerAccessType::Refresh, sql::BearerAccessSubject::Record,
                              jwks_access()};
    Buffer refresh_bytes = cat({bytes({1, 1, 1, 1, 0}), jwks_jwt});
    struct Case {
        const char* what;
        Buffer in;
        std::optional<sql::BearerAccess> bearer;
    };
    // Revisions 1 and 3 share one layout: optional signup, optional signin, token settings.
    // Revision 4 adds an optional bearer, which older records get as absent. Revision 2 has no row
    // because reading it fails even when the record is whole, as the next test shows.
    const Case cases[] = {
        {"revision 1", cat({bytes({1, 1}), true_value, bytes({0}), jwks_jwt}), std::nullopt},
        {"revision 3", cat({bytes({3, 1}), true_value, bytes({0}), jwks_jwt}), std::nullopt},
        {"revision 4",
         cat({bytes({4, 1}), true_value, bytes({0}), jwks_jwt, bytes({1}), refresh_bytes}),
         refresh},
    };
    for (const Case& c : cases) {
        auto got = rev::from_bytes<sql::RecordAccess>(c.in);
        ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().message();
        EXPECT_TRUE(got->signup == Value(true)) << c.what;
        EXPECT_FALSE(got->signin.has_value()) << c.what;
        EXPECT_TRUE(got->jwt == jwks_access()) << c.what;
        EXPECT_TRUE(got->bearer == c.bearer) << c.what;
    }
    EXPECT_EQ(failure(rev::from_bytes<sql::RecordAccess>(bytes({5}))),
              de + "Invalid revision `5` for type `RecordAccess`");
}

TEST(RecordAccessForm, RevisionTwoAuthenticateIsRefused) {
    EXPECT_EQ(moved.size(), 59u);
    const std::string conversion = "A user generated conversion error occured: " + moved;
    // Everything a revision 2 record holds before its authenticate clause: no signup, no signin,
    // the token settings.
    Buffer head = cat({bytes({2, 0, 0}), jwks_jwt});
    struct Case {
        const char* what;
        Buffer in;
        std::string error;
    };
    // The refusal applies to the revision, not to the clause: it comes even when the clause is
    // absent. The clause is still read first, so a bad tag or a cut value is reported as such and
    // wins over the refusal. In "clause cut short" the 1 says a value follows, and only its first
    // byte is there.
    const Case cases[] = {
        {"clause absent", cat({head, bytes({0})}), conversion},
        {"clause present", cat({head, bytes({1}), true_value}), conversion},
        {"clause tag 7", cat({head, bytes({7})}), de + "Invalid option value 7"},
        {"clause cut short", cat({head, bytes({1, 2})}), io},
        {"signup tag 3", bytes({2, 3}), de + "Invalid option value 3"},
    };
    for (const Case& c : cases) {
        auto got = rev::from_bytes<sql::RecordAccess>(c.in);
        EXPECT_EQ(failure(got), c.error) << c.what;
    }
    // Looks at the error itself: message() holds the bare text, and the "A user generated
    // conversion error" wording is added around it when the failure is printed.
    auto refused = rev::from_bytes<sql::RecordAccess>(cat({head, bytes({0})}));
    EXPECT_EQ(error_in(refused).kind(), rev::Error::Kind::Conversion);
    EXPECT_EQ(error_in(refused).message(), moved);
}

TEST(AccessDurationForm, ThreeOptionalLifetimes) {
    sql::AccessDuration none{std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(*rev::to_bytes(none), bytes({1, 0, 0, 0}));
    // Grant is absent while token and session are present and differ, so each lifetime is tied to
    // its place in the order grant, token, session.
    sql::AccessDuration some{std::nullopt, sql::Duration{3600, 0}, sql::Duration{1, 1}};
    // After the hour, 1, 1, 1, 1 is the present tag for the session, Duration revision 1, one
    // second, one nanosecond.
    Buffer some_bytes = cat({bytes({1, 0, 1}), hour, bytes({1, 1, 1, 1})});
    EXPECT_EQ(*rev::to_bytes(some), some_bytes);
    auto back = *rev::from_bytes<sql::AccessDuration>(some_bytes);
    EXPECT_FALSE(back.grant.has_value());
    EXPECT_EQ(back.token, some.token);
    EXPECT_EQ(back.session, some.session);
    EXPECT_EQ(failure(rev::from_bytes<sql::AccessDuration>(bytes({2}))),
              de + "Invalid revision `2` for type `AccessDuration`");
    EXPECT_EQ(failure(rev::from_bytes<sql::AccessDuration>(bytes({1, 4}))),
              de + "Invalid option value 4");
    // The first 1 is the revision and the second the present tag for the grant lifetime, so the 2
    // is read as a Duration revision and not as a tag.
    EXPECT_EQ(failure(rev::from_bytes<sql::AccessDuration>(bytes({1, 1, 2, 0, 0}))),
              de + "Invalid revision `2` for type `Duration`");
}

// ---- Access-method definitions --------------------------------------------------------------

sql::DefineAccessStatement jwks_method() {
    sql::DefineAccessStatement ac;
    ac.name = "a";
    ac.base = sql::Base{sql::Base::Db{}};
    ac.kind = sql::AccessType{jwks_access()};
    // Clears the default lifetimes, so that the golden bytes hold just three zeros for them.
    ac.duration = sql::AccessDuration{std::nullopt, std::nullopt, std::nullopt};
    return ac;
}

// name "a", base Db, a JWT kind verified by JWKS address "u".
Buffer method_head(int revision) {
    // The four bytes after the name are Base revision 1, variant 2, and AccessType revision 2,
    // variant 1. Only the outer revision follows the argument; nested types carry their own, so an
    // old statement can hold a newer kind.
    return cat({bytes({revision}), ident("a"), bytes({1, 2, 2, 1}), jwks_jwt});
}

TEST(AccessDefinition, CurrentRevisionGoldenAndRoundTrip) {
    // The tail reads: no authenticate clause, lifetimes at revision 1 with all three absent, no
    // comment, both flags false.
    Buffer golden = cat({method_head(3), bytes({0, 1, 0, 0, 0, 0, 0, 0})});
    EXPECT_EQ(*rev::to_bytes(jwks_method()), golden);
    EXPECT_TRUE(*rev::from_bytes<sql::DefineAccessStatement>(golden) == jwks_method());

    // The default method: a record access with HS512 keys and lifetimes of 30 days and 1 hour.
    sql::DefineAccessStatement ac;
    ac.name = "r";
    ac.authenticate = Value(true);
    ac.comment = "c";
    ac.if_not_exists = true;
    ac.overwrite = true;
    // std::get throws if the default kind is anything but a record access. The reference points
    // into `ac`, so the assignments below change the statement that gets written.
    auto& record = std::get<sql::RecordAccess>(ac.kind.v);
    record.signin = Value(false);
    record.jwt.verify = sql::JwtAccessVerify{sql::JwtAccessVerifyKey{sql::Algorithm::Hs512, "k"}};
    record.jwt.issue = sql::JwtAccessIssue{sql::Algorithm::Hs512, "k"};
    record.bearer = sql::BearerAccess{};
    Buffer out = *rev::to_bytes(ac);
    EXPECT_TRUE(*rev::from_bytes<sql::DefineAccessStatement>(out) == ac);
    // The comment text ends just before the two flags, so these three bytes pin their place at the
    // very end.
    EXPECT_EQ(Buffer(out.end() - 3, out.end()), bytes({'c', 1, 1}));
}

TEST(AccessDefinition, OlderRevisionsGetDefaults) {
    struct Case {
        const char* what;
        Buffer in;
        std::optional<Value> authenticate;
        bool if_not_exists;
        bool overwrite;
    };
    // Revision 1 has neither the authenticate clause nor overwrite, revision 2 adds the clause
    // before the lifetimes, and revision 3 adds overwrite at the end. In the first row 1, 0, 0, 0
    // is the lifetimes, the next 0 the missing comment and the last 1 if_not_exists. Unlike old
    // users, these records do store their lifetimes, so no default takes their place.
    const Case cases[] = {
        {"revision 1", cat({method_head(1), bytes({1, 0, 0, 0, 0, 1})}), std::nullopt, true, false},
        {"revision 2", cat({method_head(2), bytes({1}), true_value, bytes({1, 0, 0, 0, 0, 0})}),
         Value(true), false, false},
        {"revision 3", cat({method_head(3), bytes({0, 1, 0, 0, 0, 0, 1, 1})}), std::nullopt, true,
         true},
    };
    for (const Case& c : cases) {
        auto got = rev::from_bytes<sql::DefineAccessStatement>(c.in);
        ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().message();
        EXPECT_EQ(got->name, "a") << c.what;
        EXPECT_TRUE(got->kind == sql::AccessType{jwks_access()}) << c.what;
        EXPECT_TRUE(got->authenticate == c.authenticate) << c.what;
        EXPECT_FALSE(got->duration.grant.has_value()) << c.what;
        EXPECT_EQ(got->if_not_exists, c.if_not_exists) << c.what;
        EXPECT_EQ(got->overwrite, c.overwrite) << c.what;
    }
}

TEST(AccessDefinition, DamagedInput) {
    struct Case {
        const char* what;
        Buffer in;
        std::string error;
    };
    // A whole RecordAccess of revision 2, with its authenticate clause absent.
    Buffer old_record = cat({bytes({2, 0, 0}), jwks_jwt, bytes({0})});
    // In the second row the statement around the old record is complete and at the current
    // revision, so the nested refusal alone makes the definition unreadable. The overwrite rows
    // differ only in the eighth byte of the tail: 9 is no boolean, and leaving it out runs out of
    // input.
    const Case cases[] = {
        {"revision 4", bytes({4}), de + "Invalid revision `4` for type `DefineAccessStatement`"},
        {"a revision-2 record access",
         cat({bytes({3}), ident("a"), bytes({1, 2, 2, 0}), old_record, bytes({0, 1, 0, 0, 0}),
              bytes({0, 0, 0})}),
         "A user generated conversion error occured: " + moved},
        {"authenticate tag 2", cat({method_head(3), bytes({2})}), de + "Invalid option value 2"},
        {"overwrite byte 9", cat({method_head(3), bytes({0, 1, 0, 0, 0, 0, 0, 9})}), bad_bool},
        {"ends before overwrite", cat({method_head(3), bytes({0, 1, 0, 0, 0, 0, 0})}), io},
        {"name of revision 2", cat({bytes({3, 2})}), de + "Invalid revision `2` for type `Ident`"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(rev::from_bytes<sql::DefineAccessStatement>(c.in)), c.error) << c.what;

    // Through a catalogue getter the refusal reaches the user wrapped once more.
    auto refused = rev::from_bytes<sql::DefineAccessStatement>(
        cat({bytes({3}), ident("a"), bytes({1, 2, 2, 0}), old_record}));
    // The buffer ends right after the old record, yet the refusal is reported and not a shortage
    // of input, since reading stops there. The "Versioned error: " in front belongs to the outer
    // error; the texts compared through `failure` do without it.
    EXPECT_EQ(refused.error().message(),
              "Versioned error: A user generated conversion error occured: " + moved);
}

// ---- Grants ---------------------------------------------------------------------------------

// id "g", ac "a", created at 1 s 2 ns, no expiration, revoked at 5 s, for user "u".
Buffer grant_head(int revision = 1) {
    // Seconds are signed and stored zigzag, so 1 becomes 2 and 5 becomes 10; nanoseconds are
    // stored as they are. The ten bytes are: datetime 1, 2, 2 for the creation, 0 for no
    // expiration, present tag and datetime 1, 1, 10, 0 for the revocation, then Subject revision
    // 1, variant 1.
    return cat({bytes({revision}), ident("g"), ident("a"), bytes({1, 2, 2, 0, 1, 1, 10, 0, 1, 1}),
                ident("u")});
}

// The value that grant_head encodes, with the credential supplied by the caller. A change to
// either has to be made in both.
sql::AccessGrant user_grant(sql::Grant grant) {
    return sql::AccessGrant{"g",
                            "a",
                            at(1, 2),
                            std::nullopt,
                            at(5),
                            sql::Subject{sql::Subject::User{"u"}},
                            std::move(grant)};
}

TEST(AccessGrantForm, GoldenBytesOfEachCredential) {
    struct Case {
        const char* what;
        sql::Grant grant;
        Buffer bytes;
    };
    // The first two bytes are Grant revision 1 and the variant: 0 for a token, 1 for a record
    // grant, 2 for a bearer key. The third is the revision of the credential itself. The record
    // grant's two ids start at 1 and 20 and share no byte value, so writing them in the wrong
    // order would show.
    const Case cases[] = {
        {"bearer key", sql::Grant{sql::GrantBearer{"k", "s"}},
         cat({bytes({1, 2, 1}), ident("k"), ident("s")})},
        {"token without text", sql::Grant{sql::GrantJwt{uuid_of(1), std::nullopt}},
         cat({bytes({1, 0, 1}), uuid_bytes(1), bytes({0})})},
        {"token with text", sql::Grant{sql::GrantJwt{uuid_of(1), "t"}},
         cat({bytes({1, 0, 1}), uuid_bytes(1), bytes({1}), ident("t")})},
        {"record grant", sql::Grant{sql::GrantRecord{uuid_of(1), uuid_of(20), "t"}},
         cat({bytes({1, 1, 1}), uuid_bytes(1), uuid_bytes(20), bytes({1}), ident("t")})},
    };
    for (const Case& c : cases) {
        sql::AccessGrant g = user_grant(c.grant);
        // The credential comes last in a grant, so one head serves every row.
        Buffer golden = cat({grant_head(), c.bytes});
        EXPECT_EQ(*rev::to_bytes(g), golden) << c.what;
        auto back = rev::from_bytes<sql::AccessGrant>(golden);
        ASSERT_TRUE(back.has_value()) << c.what << ": " << back.error().message();
        EXPECT_EQ(*back, g) << c.what;
    }
}

TEST(AccessGrantForm, RecordSubjectAndOpenLifetimes) {
    // Covers what user_grant leaves out: a creation time before the epoch, an expiration, no
    // revocation and a record as the subject.
    sql::AccessGrant g{"g",
                       "a",
                       at(-1, 0),
                       at(1, 0),
                       std::nullopt,
                       sql::Subject{sql::Subject::Record{sql::Thing{"t", sql::Id::number(1)}}},
                       sql::Grant{sql::GrantBearer{"k", "s"}}};
    // The creation time of -1 s is stored as 1 and the expiration of 1 s as 2, both zigzag. In the
    // next group 1, 0 is Subject revision 1, variant 0, followed by the record id: revision 1,
    // table "t", then 2, 0, 2 for an Id of revision 2, variant 0, holding the number 1.
    Buffer golden =
        cat({bytes({1}), ident("g"), ident("a"), bytes({1, 1, 0, 1, 1, 2, 0, 0}),
             bytes({1, 0, 1, 1, 't', 2, 0, 2}), bytes({1, 2, 1}), ident("k"), ident("s")});
    EXPECT_EQ(*rev::to_bytes(g), golden);
    EXPECT_EQ(*rev::from_bytes<sql::AccessGrant>(golden), g);
    auto open = *rev::from_bytes<std::optional<sql::Datetime>>(bytes({0}));
    EXPECT_FALSE(open.has_value());
}

TEST(AccessGrantForm, DamagedInput) {
    // Not part of the table: it completes the grant that is read with an extra byte behind it at
    // the end of this test.
    Buffer bearer = cat({bytes({1, 2, 1}), ident("k"), ident("s")});
    struct Case {
        const char* what;
        Buffer in;
        std::string error;
    };
    // The rows follow the stored order, from the grant's own revision through subject and
    // credential to its dates. In the nanosecond row 252 opens a four-byte little-endian number,
    // 0x77359400 or 2,000,000,000, one more than the largest value a leap second allows. In "jti
    // cut short" three of the 16 id bytes are there.
    const Case cases[] = {
        {"revision 2", bytes({2}), de + "Invalid revision `2` for type `AccessGrant`"},
        {"subject revision 2", cat({bytes({1}), ident("g"), ident("a"), bytes({1, 2, 2, 0, 0, 2})}),
         de + "Invalid revision `2` for type `Subject`"},
        {"subject variant 2",
         cat({bytes({1}), ident("g"), ident("a"), bytes({1, 2, 2, 0, 0, 1, 2})}),
         de + "Invalid discriminant `2` for enum `Subject` revision `1`"},
        {"grant revision 2", cat({grant_head(), bytes({2})}),
         de + "Invalid revision `2` for type `Grant`"},
        {"grant variant 3", cat({grant_head(), bytes({1, 3})}),
         de + "Invalid discriminant `3` for enum `Grant` revision `1`"},
        {"bearer revision 2", cat({grant_head(), bytes({1, 2, 2})}),
         de + "Invalid revision `2` for type `GrantBearer`"},
        {"token grant revision 2", cat({grant_head(), bytes({1, 0, 2})}),
         de + "Invalid revision `2` for type `GrantJwt`"},
        {"record grant revision 2", cat({grant_head(), bytes({1, 1, 2})}),
         de + "Invalid revision `2` for type `GrantRecord`"},
        {"jti revision 2", cat({grant_head(), bytes({1, 0, 1, 2})}),
         de + "Invalid revision `2` for type `Uuid`"},
        {"jti cut short", cat({grant_head(), bytes({1, 0, 1, 1, 0, 0, 0})}), io},
        {"token tag 2", cat({grant_head(), bytes({1, 0, 1}), uuid_bytes(0), bytes({2})}),
         de + "Invalid option value 2"},
        {"creation nanos past a leap second",
         cat({bytes({1}), ident("g"), ident("a"), bytes({1, 2, 252, 0x00, 0x94, 0x35, 0x77})}),
         de + "invalid datetime"},
        {"expiration tag 2", cat({bytes({1}), ident("g"), ident("a"), bytes({1, 2, 2, 2})}),
         de + "Invalid option value 2"},
        {"revocation revision 2",
         cat({bytes({1}), ident("g"), ident("a"), bytes({1, 2, 2, 0, 1, 2})}),
         de + "Invalid revision `2` for type `Datetime`"},
        {"key missing", cat({grant_head(), bytes({1, 2, 1}), ident("k")}), io},
        {"ends after the subject", grant_head(), io},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(rev::from_bytes<sql::AccessGrant>(c.in)), c.error) << c.what;
    // A complete grant is not spoilt by what follows it.
    EXPECT_EQ(read_ok<sql::AccessGrant>(cat({grant_head(), bearer, bytes({0x42})}), 1),
              user_grant(sql::Grant{sql::GrantBearer{"k", "s"}}));
}

// ---- Short input ----------------------------------------------------------------------------


TEST(AccessRecords, EveryPrefixOfAFullRecordFails) {
    sql::DefineUserStatement u = plain_user();
    // 70000 does not fit in 16 bits, so its varint takes more than the three bytes of `hour`, and
    // some of the prefixes end inside a number.
    u.duration.session = sql::Duration{70000, 3};
    u.comment = "c";
    // No prefix can pass for an older, shorter form: the first byte already says revision 4, and
    // that form ends with a mandatory overwrite flag.
    every_prefix_fails<sql::DefineUserStatement>(*rev::to_bytes(u));

    sql::DefineAccessStatement ac;
    ac.name = "a";
    ac.authenticate = Value(true);
    ac.comment = "c";
    auto& record = std::get<sql::RecordAccess>(ac.kind.v);
    // Signup and bearer are filled in so that prefixes also end inside these nested optional
    // parts.
    record.signup = Value(false);
    record.bearer = sql::BearerAccess{sql::BearerAccessType::Refresh,
                                      sql::BearerAccessSubject::Record, jwks_access()};
    every_prefix_fails<sql::DefineAccessStatement>(*rev::to_bytes(ac));

    // The expiration is added below, so with the revocation from user_grant and the token text the
    // optional parts are all present. The token text is the last field, and a prefix lacking even
    // its final byte has to fail.
    sql::AccessGrant g = user_grant(sql::Grant{sql::GrantRecord{uuid_of(1), uuid_of(2), "t"}});
    g.expiration = at(9, 9);
    every_prefix_fails<sql::AccessGrant>(*rev::to_bytes(g));
}

}  // namespace catalogue_access_test
